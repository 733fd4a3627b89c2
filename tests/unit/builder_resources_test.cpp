// The finished file's execution level and version resource: --elevate and
// --version-info read and refused, the manifest's level changed and nothing
// else, the version resource laid out as the documented VS_VERSIONINFO tree
// and read back, and finished files from both real stubs shown by info.
#include <filesystem>

#include "builder/commands/build_options.h"
#include "builder/commands/commands.h"
#include "builder/file_io.h"
#include "builder/finished/finished_file.h"
#include "builder/finished/manifest_level.h"
#include "builder/finished/pe_resources.h"
#include "builder/finished/version_resource.h"
#include "builder_test_support.h"

namespace buildertest {
namespace {

using ondrix::BuildError;
using ondrix::ParseBuildArguments;
using ondrix::Resource;
using ondrix::UsageError;
using ondrix::VersionInfo;
using ondrix::VersionNumber;

using Strings = std::vector<std::pair<std::string, std::string>>;

// Puts the output and one source folder before the options under test, so every case parses as a
// whole build; the options given follow the source folder.
std::vector<std::string> WithPacking(std::vector<std::string> extra) {
    extra.insert(extra.begin(), {"-o", "out.exe", "dir"});
    return extra;
}

// ---- The options ---------------------------------------------------------------

TEST(BuilderResourceOptions, ElevateAndVersionInfoAsParsed) {
    // One parse: the options added, the manifest level expected (empty when --elevate is absent),
    // whether a version resource is asked for, its strings in stored order, and the two numbers
    // read from FileVersion and ProductVersion; a number not given stays {} (all parts 0).
    struct Case {
        std::vector<std::string> extra;
        std::string level;
        bool has_version;
        Strings strings;
        VersionNumber file, product;
    };
    // The word after --elevate maps to the manifest's name. A version string also sets its number,
    // with the missing parts as 0: "7" gives {7,0,0,0}. Leading zeros count as digits: "00001" is
    // 1.
    const Case cases[] = {
        {{}, "", false, {}, {}, {}},
        {{"--elevate", "admin"}, "requireAdministrator", false, {}, {}, {}},
        {{"--elevate=highest"}, "highestAvailable", false, {}, {}, {}},
        {{"--version-info", "CompanyName=Acme"}, "", true, {{"CompanyName", "Acme"}}, {}, {}},
        // Kept in the fixed order of the keys, whatever the order given; the
        // value may hold '=' and be empty.
        {{"--version-info", "OriginalFilename=setup.exe", "--version-info=FileDescription=a=b", "--version-info",
          "CompanyName="},
         "",
         true,
         {{"CompanyName", ""}, {"FileDescription", "a=b"}, {"OriginalFilename", "setup.exe"}},
         {},
         {}},
        {{"--version-info", "FileVersion=1.2.3.4", "--version-info", "ProductVersion=7", "--elevate", "admin"},
         "requireAdministrator",
         true,
         {{"FileVersion", "1.2.3.4"}, {"ProductVersion", "7"}},
         {1, 2, 3, 4},
         {7, 0, 0, 0}},
        {{"--version-info", "ProductVersion=65535.0.65535.00001", "--version-info", "LegalCopyright=\xc2\xa9 Acme"},
         "",
         true,
         {{"ProductVersion", "65535.0.65535.00001"}, {"LegalCopyright", "\xc2\xa9 Acme"}},
         {},
         {65535, 0, 65535, 1}},
    };
    // Each case is parsed alone, since a parse that throws would end the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.extra));
        const ondrix::BuildOptions o = ParseBuildArguments(WithPacking(c.extra));
        EXPECT_EQ(o.settings.execution_level, c.level);
        // ASSERT here because a missing version_info would make the -> below read an empty
        // optional. A failing ASSERT leaves the whole test, not only this case.
        ASSERT_EQ(o.settings.version_info.has_value(), c.has_version);
        if (!c.has_version) continue;
        EXPECT_EQ(o.settings.version_info->strings, c.strings);
        EXPECT_EQ(o.settings.version_info->file_version, c.file);
        EXPECT_EQ(o.settings.version_info->product_version, c.product);
    }
}

// Each case must throw a UsageError whose message holds the named fragment. This is how the
// message names the choices, the key list, or the value given.
TEST(BuilderResourceOptions, RefusesBadValuesNamingTheChoicesOrTheValue) {
    struct Case {
        std::vector<std::string> extra;
        const char* named;  // in the message
    };
    // "asInvoker" is refused although manifests use it: only the two words admin and highest are
    // taken. Keys match case by case, so "companyname" is refused. The 40000-character value is
    // under 65535 characters but takes 80000 bytes as UTF-16, more than a node's 16-bit length can
    // hold.
    const Case cases[] = {
        {{"--elevate", "root"}, "admin (requireAdministrator) or highest (highestAvailable), not \"root\""},
        {{"--elevate", "asInvoker"}, "admin (requireAdministrator) or highest"},
        {{"--elevate", ""}, "admin (requireAdministrator) or highest"},
        {{"--elevate", "admin", "--elevate", "highest"}, "--elevate only once"},
        {{"--elevate"}, "--elevate needs a value"},
        {{"--version-info", "Comments=x"}, "CompanyName, ProductName, FileDescription, FileVersion"},
        {{"--version-info", "companyname=x"}, "not companyname=x"},
        {{"--version-info", "CompanyName"}, "KEY=VALUE"},
        {{"--version-info", "=x"}, "KEY=VALUE"},
        {{"--version-info", "CompanyName=a", "--version-info", "CompanyName=b"}, "CompanyName is given twice"},
        {{"--version-info", "FileVersion=1.2.3.4.5"}, "FileVersion=1.2.3.4.5: not a version a[.b[.c[.d]]]"},
        {{"--version-info", "FileVersion=1.65536"}, "FileVersion=1.65536"},
        {{"--version-info", "ProductVersion=1..2"}, "ProductVersion=1..2"},
        {{"--version-info", "ProductVersion=v1"}, "ProductVersion=v1"},
        {{"--version-info", "ProductVersion=1.2-beta"}, "ProductVersion=1.2-beta"},
        {{"--version-info", "ProductVersion="}, "ProductVersion=:"},
        {{"--version-info", "ProductVersion= 1"}, "ProductVersion= 1"},
        {{"--version-info", "CompanyName=\xff"}, "CompanyName is not valid UTF-8"},
        {{"--version-info", "CompanyName=" + std::string(40000, 'a')}, "at most 65535"},
    };
    for (const Case& c : cases) {
        // Cut to 200 characters so that the 40000-character case does not flood the trace.
        SCOPED_TRACE(testing::PrintToString(c.extra).substr(0, 200));
        try {
            (void)ParseBuildArguments(WithPacking(c.extra));
            // Reached only when parsing returned instead of throwing.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

// The same refusals through RunBuildCommand: status 2 and no output file, so the value is checked
// before anything is written.
TEST(BuilderResourceOptions, ABadValueEndsTheBuildWithStatus2AndNoOutput) {
    ScratchDir dir;
    WriteText(dir.path / "src" / "a.txt", "a");
    const std::string out = (dir.path / "out.exe").string();
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--elevate", "everyone"}, {"--version-info", "FileVersion=one"}}) {
        // The bad options come after the source folder, as in WithPacking.
        std::vector<std::string> args = {"-o", out, "--quiet", (dir.path / "src").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        testing::internal::CaptureStderr();
        EXPECT_EQ(ondrix::RunBuildCommand(args), 2);
        const std::string message = testing::internal::GetCapturedStderr();
        // The message must name the option at fault: extra[0] is "--elevate" or "--version-info".
        EXPECT_NE(message.find(extra[0]), std::string::npos) << message;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// ParseVersionNumber takes one to four parts separated by '.'. Each part is at most five decimal
// digits and at most 65535.
TEST(BuilderVersionNumber, ParsesOneToFourPartsOfSixteenBits) {
    struct Case {
        const char* text;
        bool ok;
        VersionNumber v;
    };
    // Length counts digits, not value: "000001" is refused though it means 1, and "007.00000" is
    // taken. Signs, commas, empty parts and a trailing '.' are refused.
    const Case cases[] = {
        {"1", true, {1, 0, 0, 0}},
        {"1.2", true, {1, 2, 0, 0}},
        {"1.2.3", true, {1, 2, 3, 0}},
        {"10.20.30.40", true, {10, 20, 30, 40}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"65535.65535.65535.65535", true, {65535, 65535, 65535, 65535}},
        {"007.00000", true, {7, 0, 0, 0}},
        {"", false, {}},
        {".", false, {}},
        {"1.", false, {}},
        {".1", false, {}},
        {"1.2.3.4.", false, {}},
        {"1.2.3.4.5", false, {}},
        {"65536", false, {}},
        {"000001", false, {}},  // more than five digits
        {"99999999999", false, {}},
        {"1,2", false, {}},
        {"+1", false, {}},
        {"1.-2", false, {}},
    };
    for (const Case& c : cases) {
        // Filled with 9s so that a success must overwrite every part. "1" giving {1,0,0,0} shows
        // that the missing parts are zeroed, not left alone.
        VersionNumber v{9, 9, 9, 9};
        EXPECT_EQ(ondrix::ParseVersionNumber(c.text, &v), c.ok) << c.text;
        // After a failure nothing is said of v, so it is not compared.
        if (c.ok) {
            EXPECT_EQ(v, c.v) << c.text;
        }
    }
}

// ---- The version resource --------------------------------------------------------

// What binutils' windres compiles from this script, a resource made by
// another tool from the same values:
//   1 VERSIONINFO FILEVERSION 1,2,3,0 PRODUCTVERSION 0,0,0,0 FILEFLAGSMASK 0x3f
//   FILEFLAGS 0 FILEOS 0x40004 FILETYPE 1 FILESUBTYPE 0
//   BEGIN BLOCK "StringFileInfo" BEGIN BLOCK "040904B0" BEGIN
//     VALUE "CompanyName", "Acme"  VALUE "ProductName", "Widget"
//     VALUE "FileVersion", "1.2.3" END END
//   BLOCK "VarFileInfo" BEGIN VALUE "Translation", 0x409, 1200 END END
const char kWindresVersion[] =
    "\x64\x01\x34\x00\x00\x00\x56\x00\x53\x00\x5f\x00\x56\x00\x45\x00"
    "\x52\x00\x53\x00\x49\x00\x4f\x00\x4e\x00\x5f\x00\x49\x00\x4e\x00"
    "\x46\x00\x4f\x00\x00\x00\x00\x00\xbd\x04\xef\xfe\x00\x00\x01\x00"
    "\x02\x00\x01\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x3f\x00\x00\x00\x00\x00\x00\x00\x04\x00\x04\x00\x01\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xc4\x00\x00\x00"
    "\x01\x00\x53\x00\x74\x00\x72\x00\x69\x00\x6e\x00\x67\x00\x46\x00"
    "\x69\x00\x6c\x00\x65\x00\x49\x00\x6e\x00\x66\x00\x6f\x00\x00\x00"
    "\xa0\x00\x00\x00\x01\x00\x30\x00\x34\x00\x30\x00\x39\x00\x30\x00"
    "\x34\x00\x42\x00\x30\x00\x00\x00\x2a\x00\x05\x00\x01\x00\x43\x00"
    "\x6f\x00\x6d\x00\x70\x00\x61\x00\x6e\x00\x79\x00\x4e\x00\x61\x00"
    "\x6d\x00\x65\x00\x00\x00\x00\x00\x41\x00\x63\x00\x6d\x00\x65\x00"
    "\x00\x00\x00\x00\x2e\x00\x07\x00\x01\x00\x50\x00\x72\x00\x6f\x00"
    "\x64\x00\x75\x00\x63\x00\x74\x00\x4e\x00\x61\x00\x6d\x00\x65\x00"
    "\x00\x00\x00\x00\x57\x00\x69\x00\x64\x00\x67\x00\x65\x00\x74\x00"
    "\x00\x00\x00\x00\x2c\x00\x06\x00\x01\x00\x46\x00\x69\x00\x6c\x00"
    "\x65\x00\x56\x00\x65\x00\x72\x00\x73\x00\x69\x00\x6f\x00\x6e\x00"
    "\x00\x00\x00\x00\x31\x00\x2e\x00\x32\x00\x2e\x00\x33\x00\x00\x00"
    "\x44\x00\x00\x00\x01\x00\x56\x00\x61\x00\x72\x00\x46\x00\x69\x00"
    "\x6c\x00\x65\x00\x49\x00\x6e\x00\x66\x00\x6f\x00\x00\x00\x00\x00"
    "\x24\x00\x04\x00\x00\x00\x54\x00\x72\x00\x61\x00\x6e\x00\x73\x00"
    "\x6c\x00\x61\x00\x74\x00\x69\x00\x6f\x00\x6e\x00\x00\x00\x00\x00"
    "\x09\x04\xb0\x04";

// The strings are added in neither the script's order nor any sorted order. Equality with the
// windres bytes shows that the builder reorders them into its fixed key order. It also shows that
// FileVersion=1.2.3 sets the fixed FILEVERSION 1,2,3,0.
TEST(BuilderVersionResource, LaidOutAsAnotherResourceCompilerLaysItOut) {
    VersionInfo info;
    ondrix::AddVersionString(info, "ProductName=Widget");
    ondrix::AddVersionString(info, "FileVersion=1.2.3");
    ondrix::AddVersionString(info, "CompanyName=Acme");
    // sizeof counts the literal's closing NUL, which is not part of the resource.
    const Bytes expected(kWindresVersion, kWindresVersion + sizeof kWindresVersion - 1);
    EXPECT_EQ(ondrix::BuildVersionResource(info), expected);
}

// Walks a version resource's tree by the documented rules, independently of
// the builder's reader: every node on a 32-bit boundary inside its parent,
// its key NUL-terminated, its value inside it; returns the nodes as
// "depth key type value_length" and the text values.
void Walk(const Bytes& data, size_t at, size_t end, int depth, std::vector<std::string>* nodes) {
    // Walks the siblings in [at, end). ASSERTs here return from this call of Walk only, so the
    // caller goes on with the next sibling.
    while (at < end) {
        ASSERT_EQ(at % 4, 0u);
        // Every node begins with three 16-bit words: total length, value length and type.
        ASSERT_LE(at + 6, end);
        const uint16_t length = Get16(data, at), value_length = Get16(data, at + 2), type = Get16(data, at + 4);
        // A length under 6 would not even cover the header, and the loop could not advance.
        ASSERT_GE(length, 6u);
        ASSERT_LE(at + length, end);
        size_t p = at + 6;
        std::string key;
        // The key is UTF-16 up to a zero unit. Each unit is narrowed to char, which holds for the
        // ASCII keys used here.
        for (; Get16(data, p) != 0; p += 2) key += static_cast<char>(Get16(data, p));
        // Skips the key's NUL, then the padding that puts the value on a 32-bit boundary.
        p = ondrix::AlignUp(p + 2, 4);
        // A text value (type 1) counts 16-bit units and a binary one (type 0) counts bytes.
        // "CompanyName=A" has value length 2, which is 4 bytes: 'A' and its NUL.
        const size_t value_bytes = type == 1 ? value_length * 2u : value_length;
        ASSERT_LE(p + value_bytes, at + length) << key;
        std::string entry =
            std::to_string(depth) + " " + key + " " + std::to_string(type) + " " + std::to_string(value_length);
        if (type == 1 && value_length > 0) {
            EXPECT_EQ(Get16(data, p + value_bytes - 2), 0u) << key << ": the value ends with its NUL";
            entry += " =";
            // Stops before the final unit, so that only the characters are listed and the NUL is
            // left out.
            for (size_t q = p; q + 2 < p + value_bytes; q += 2) entry += " " + std::to_string(Get16(data, q));
        }
        nodes->push_back(entry);
        // Children fill the rest of the node after its aligned value, bounded by the node's own
        // length.
        Walk(data, ondrix::AlignUp(p + value_bytes, 4), at + length, depth + 1, nodes);
        at = ondrix::AlignUp(at + length, 4);
    }
    // The last sibling's padding may pass an unaligned end, so `at` lands on end rounded up to 4.
    ASSERT_EQ(at, ondrix::AlignUp(end, 4));
}

TEST(BuilderVersionResource, EachCaseLaidOutByTheRulesAndReadBack) {
    struct Case {
        std::vector<std::string> given;
        std::vector<std::string> nodes;  // beneath the string table, as Walk gives them
    };
    // Value lengths count the NUL: "A" gives 2, "AB" gives 3, an empty value gives 1. é, € and
    // U+1F600 give 233, 8364 and the pair 55357 56832, with the NUL that makes 5. "1.2" is 49 46
    // 50 with its NUL, 4 in all.
    const Case cases[] = {
        {{}, {}},
        // Keys and values of odd and even lengths, so that every padding is
        // taken; an empty value is its NUL alone.
        {{"CompanyName=A", "ProductName=AB", "LegalCopyright="},
         {"3 CompanyName 1 2 = 65", "3 ProductName 1 3 = 65 66", "3 LegalCopyright 1 1 ="}},
        // UTF-8 in, UTF-16 out: a character past U+FFFF is a surrogate pair.
        {{"FileDescription=\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"}, {"3 FileDescription 1 5 = 233 8364 55357 56832"}},
        {{"FileVersion=1.2", "ProductVersion=3.4.5.6", "OriginalFilename=a.exe"},
         {"3 FileVersion 1 4 = 49 46 50", "3 ProductVersion 1 8 = 51 46 52 46 53 46 54",
          "3 OriginalFilename 1 6 = 97 46 101 120 101"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.given));
        VersionInfo info;
        for (const std::string& s : c.given) ondrix::AddVersionString(info, s);
        const Bytes data = ondrix::BuildVersionResource(info);
        // The root's first word is its length, which must be the whole resource.
        ASSERT_EQ(Get16(data, 0), data.size());
        std::vector<std::string> nodes;
        Walk(data, 0, data.size(), 0, &nodes);
        // The frame is always there, even with no strings. The root's 52-byte binary value is the
        // fixed file information. Next come StringFileInfo with its single table 040904B0, then
        // VarFileInfo holding a 4-byte Translation.
        std::vector<std::string> expected = {"0 VS_VERSION_INFO 0 52", "1 StringFileInfo 1 0", "2 040904B0 1 0"};
        for (const std::string& n : c.nodes) expected.push_back(n);
        expected.push_back("1 VarFileInfo 1 0");
        expected.push_back("2 Translation 0 4");
        EXPECT_EQ(nodes, expected);
        // The fixed file information, and the Translation: 0x0409, 1200.
        EXPECT_EQ(Get32(data, 40), ondrix::kFixedFileInfoSignature);
        // Two parts per 32-bit word, the first in the high half: version 1.2 puts 0x00010002 at
        // 48.
        EXPECT_EQ(Get32(data, 48), uint32_t{info.file_version[0]} << 16 | info.file_version[1]);
        EXPECT_EQ(Get32(data, 52), uint32_t{info.file_version[2]} << 16 | info.file_version[3]);
        EXPECT_EQ(Get32(data, 56), uint32_t{info.product_version[0]} << 16 | info.product_version[1]);
        EXPECT_EQ(Get32(data, 60), uint32_t{info.product_version[2]} << 16 | info.product_version[3]);
        // The last value is the Translation: 0x0409 then 1200 (0x04B0), read as one little-endian
        // word, 0x04B00409.
        EXPECT_EQ(Get32(data, data.size() - 4), 0x04B00409u);

        VersionInfo read;
        std::string problem;
        // Reading back must give the same VersionInfo, strings and numbers alike.
        ASSERT_TRUE(ondrix::ParseVersionResource(data, &read, &problem)) << problem;
        EXPECT_EQ(read, info);
    }
}

// Where the node keyed `key` begins.
size_t Key(const Bytes& data, const std::u16string& key) {
    Bytes wanted;
    for (char16_t c : key) Append16(wanted, static_cast<uint16_t>(c));
    return ondrix::FindBytes(data, wanted.data(), wanted.size()) - 6;
}

// Each case overwrites one 16-bit word of a good resource. The word at 0 is the root's length, 40
// is the low half of the signature, 6 is the key's first character, Key+2 is a string's value
// length, and Key is a string's length. 0x200 units are 1024 bytes, past the CompanyName node.
TEST(BuilderVersionResource, ADamagedResourceIsToldNotRead) {
    VersionInfo info;
    ondrix::AddVersionString(info, "CompanyName=Acme");
    ondrix::AddVersionString(info, "FileVersion=1.2");
    const Bytes good = ondrix::BuildVersionResource(info);
    struct Case {
        const char* what;
        size_t at;
        uint16_t value;
        const char* problem;
    };
    const Case cases[] = {
        {"the root's length past the data", 0, static_cast<uint16_t>(good.size() + 4), "length"},
        {"the root's length shorter than a header", 0, 4, "length"},
        {"no signature", 40, 0, "0xFEEF04BD"},
        {"another key", 6, 'X', "VS_VERSION_INFO"},
        {"a string's value longer than its node", Key(good, u"CompanyName") + 2, 0x200, "value"},
        {"a string's length past its table", Key(good, u"CompanyName"), 0x400, "length"},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        Set16(bad, c.at, c.value);
        VersionInfo read;
        std::string problem;
        EXPECT_FALSE(ondrix::ParseVersionResource(bad, &read, &problem)) << c.what;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    }
    // Every truncation must fail, the empty one included. A step of 7 lands cuts both on and off
    // 4-byte boundaries.
    for (size_t cut = 0; cut < good.size(); cut += 7) {
        VersionInfo read;
        std::string problem;
        EXPECT_FALSE(ondrix::ParseVersionResource(Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut)),
                                                  &read, &problem))
            << cut;
    }
}

// Both version resources, names 7 and 1, are removed and one with name 1 is added. The new one
// takes the language of the first resource, the icon's 0x0411, not that of the versions removed.
TEST(BuilderVersionResource, TakesThePlaceOfAnyVersionInTheFirstResourcesLanguage) {
    std::vector<Resource> resources(3);
    resources[0].type.id = ondrix::kRtIcon;
    resources[0].language = 0x0411;
    resources[1].type.id = ondrix::kRtVersion;
    resources[1].name.id = 7;
    // A copy renamed, so the two versions differ only by name.
    resources[2] = resources[1];
    resources[2].name.id = 1;
    ondrix::SetVersionResource(resources, B("new"));
    ASSERT_EQ(resources.size(), 2u);
    EXPECT_TRUE(resources[1].type.Is(ondrix::kRtVersion));
    EXPECT_TRUE(resources[1].name.Is(1));
    EXPECT_EQ(resources[1].language, 0x0411u);
    EXPECT_EQ(resources[1].data, B("new"));
}

// ---- The manifest --------------------------------------------------------------

TEST(BuilderManifest, OnlyTheLevelChanges) {
    // The expected result is `before`, then the new level, then everything after the old value.
    // Any change to quoting, attribute order, a namespace prefix or the spaces around '=' would
    // therefore fail.
    struct Case {
        const char* manifest;
        const char* before;  // what precedes the level's value
        const char* old_level;
    };
    const Case cases[] = {
        {"<a><requestedExecutionLevel level=\"asInvoker\"/></a>", "<a><requestedExecutionLevel level=\"", "asInvoker"},
        {"<a><requestedExecutionLevel uiAccess=\"false\" level='asInvoker'></requestedExecutionLevel></a>",
         "<a><requestedExecutionLevel uiAccess=\"false\" level='", "asInvoker"},
        {"<v3:requestedExecutionLevel\n  level = \"highestAvailable\" uiAccess=\"false\" />",
         "<v3:requestedExecutionLevel\n  level = \"", "highestAvailable"},
        // A longer name that begins alike, and the name in a comment's text,
        // are passed over.
        {"<requestedExecutionLevelX level=\"no\"/> requestedExecutionLevel level=\"no\" "
         "<requestedExecutionLevel level=\"asInvoker\"/>",
         "<requestedExecutionLevelX level=\"no\"/> requestedExecutionLevel level=\"no\" "
         "<requestedExecutionLevel level=\"",
         "asInvoker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        const Bytes manifest = B(c.manifest);
        std::string level;
        ASSERT_TRUE(ondrix::FindExecutionLevel(manifest, &level));
        EXPECT_EQ(level, c.old_level);
        // Both levels are written over each manifest, and each result must read back as the level
        // written.
        for (const char* wanted : {ondrix::kLevelRequireAdministrator, ondrix::kLevelHighestAvailable}) {
            const Bytes changed = ondrix::WithExecutionLevel(manifest, wanted);
            const std::string after = std::string(c.manifest).substr(strlen(c.before) + strlen(c.old_level));
            EXPECT_EQ(changed, B(c.before + std::string(wanted) + after));
            ASSERT_TRUE(ondrix::FindExecutionLevel(changed, &level));
            EXPECT_EQ(level, wanted);
        }
    }
    // No element, no level attribute, an unclosed quote, an unquoted value: none has a level to
    // find, and changing one throws rather than adding a level.
    for (const char* without : {"<a/>", "<requestedExecutionLevel uiAccess=\"false\"/>",
                                "<requestedExecutionLevel level=\"asInvoker", "<requestedExecutionLevel level=x/>"}) {
        std::string level;
        EXPECT_FALSE(ondrix::FindExecutionLevel(B(without), &level)) << without;
        EXPECT_THROW((void)ondrix::WithExecutionLevel(B(without), "highestAvailable"), BuildError) << without;
    }
    // In the resources: every manifest changed; none to change is refused.
    std::vector<Resource> resources(3);
    resources[0].type.id = ondrix::kRtManifest;
    resources[0].data = B("<requestedExecutionLevel level=\"asInvoker\"/>");
    resources[1].type.id = ondrix::kRtIcon;
    resources[1].data = B("level=\"asInvoker\"");
    resources[2] = resources[0];
    resources[2].language = 0x0407;
    ondrix::SetExecutionLevel(resources, "highestAvailable");
    EXPECT_EQ(resources[0].data, B("<requestedExecutionLevel level=\"highestAvailable\"/>"));
    EXPECT_EQ(resources[1].data, B("level=\"asInvoker\""));
    EXPECT_EQ(resources[2].data, resources[0].data);
    // The first erase leaves [icon, second manifest]; erasing index 1 leaves the icon alone, so
    // there is no manifest to change.
    resources.erase(resources.begin());
    resources.erase(resources.begin() + 1);
    EXPECT_THROW(ondrix::SetExecutionLevel(resources, "highestAvailable"), BuildError);
    // ElevateLevel matches the words case by case; an unknown word gives an empty string.
    EXPECT_EQ(ondrix::ElevateLevel("admin"), "requireAdministrator");
    EXPECT_EQ(ondrix::ElevateLevel("highest"), "highestAvailable");
    EXPECT_EQ(ondrix::ElevateLevel("Admin"), "");
}

// ---- Finished files from the real stubs ---------------------------------------

class BuilderResourcesStub : public testing::TestWithParam<bool> {
protected:
    ScratchDir dir;
    std::string stub_path, source, out;
    Bytes stub;
    void SetUp() override {
        stub_path = std::string(ONDRIX_BIN_DIR) + (GetParam() ? "/ondrix-stub-x64.exe" : "/ondrix-stub.exe");
        // Skipped, not failed, when that stub was not built.
        if (!std::filesystem::exists(stub_path)) GTEST_SKIP() << "no stub at " << stub_path;
        stub = ondrix::ReadFile(stub_path);
        source = (dir.path / "src").string();
        WriteText(dir.path / "src" / "hello.txt", "hello");
        out = (dir.path / "out.exe").string();
    }
    int Build(std::vector<std::string> args) {
        args.insert(args.begin(), {"--stub", stub_path, "-o", out, "--quiet"});
        // The source folder goes last, after the options of each case.
        args.push_back(source);
        return ondrix::RunBuildCommand(args);
    }
    std::string Info(int* status) {
        testing::internal::CaptureStdout();
        *status = ondrix::RunInfoCommand({out});
        return testing::internal::GetCapturedStdout();
    }
};

// The first resource of the type, or nullptr when there is none.
const Resource* Find(const std::vector<Resource>& resources, uint16_t type) {
    for (const Resource& r : resources) {
        if (r.type.Is(type)) return &r;
    }
    return nullptr;
}

// The stub has a manifest asking for asInvoker and no version resource. Every case is checked
// against those.
TEST_P(BuilderResourcesStub, TheManifestAndVersionAsAskedTheRestAsTheStubs) {
    const ondrix::PeImage stub_pe = ondrix::ParsePe(stub);
    const std::vector<Resource> stub_resources = ondrix::ReadResources(stub, stub_pe);
    const Resource* stub_manifest = Find(stub_resources, ondrix::kRtManifest);
    ASSERT_NE(stub_manifest, nullptr);
    ASSERT_EQ(Find(stub_resources, ondrix::kRtVersion), nullptr);
    const std::string stub_text(stub_manifest->data.begin(), stub_manifest->data.end());
    const std::string asked = "level=\"asInvoker\"";
    ASSERT_NE(stub_text.find(asked), std::string::npos);

    struct Case {
        std::vector<std::string> options;
        const char* level;
        bool icon;
    };
    const std::string ico = (dir.path / "app.ico").string();
    {
        // A 16x16 icon of one 32-bit bitmap.
        Bytes image(40, 0);
        Set32(image, 0, 40);
        Set32(image, 4, 16);
        Set32(image, 8, 32);
        Set16(image, 12, 1);
        Set16(image, 14, 32);
        // 1024 bytes of pixels (16x16x4) plus a 1-bit mask of 16 rows of 4 bytes. That makes 1128
        // bytes in all.
        image.resize(40 + 16 * 16 * 4 + 16 * 4, 0x33);
        // The icon file header (reserved, type 1, one image), then the entry: 16x16, no palette, 1
        // plane, 32 bits. Its size follows, then offset 22, the 6-byte header plus the 16-byte
        // entry.
        Bytes file = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0};
        Append32(file, static_cast<uint32_t>(image.size()));
        Append32(file, 22);
        AppendBytes(file, image);
        WriteBytes(ico, file);
    }
    const std::vector<std::string> version = {"--version-info", "CompanyName=Acme \xc3\x9c",
                                              "--version-info", "FileVersion=2.5.0.17",
                                              "--version-info", "ProductName=Widget"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The level varies with and without a version resource, an icon and --crc-from-sections. With
    // no options, the manifest stays as the stub's.
    const Case cases[] = {
        {{"--elevate", "admin"}, "requireAdministrator", false},
        {with({"--elevate", "highest", "--crc-from-sections"}, version), "highestAvailable", false},
        {with({"--icon", ico, "--elevate", "admin"}, version), "requireAdministrator", true},
        {with({"--icon", ico, "--crc-from-sections"}, version), "asInvoker", true},
        {{}, "asInvoker", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        ASSERT_EQ(Build(c.options), 0);
        const Bytes f = ondrix::ReadFile(out);
        const std::vector<Resource> resources = ondrix::ReadResources(f, ondrix::ParsePe(f));

        // The manifest: the stub's with its level alone changed.
        const Resource* manifest = Find(resources, ondrix::kRtManifest);
        ASSERT_NE(manifest, nullptr);
        std::string expected = stub_text;
        // For the asInvoker cases the replacement changes nothing, so the manifest must equal the
        // stub's.
        expected.replace(expected.find(asked), asked.size(), std::string("level=\"") + c.level + "\"");
        EXPECT_EQ(std::string(manifest->data.begin(), manifest->data.end()), expected);
        EXPECT_EQ(manifest->name, stub_manifest->name);
        EXPECT_EQ(manifest->language, stub_manifest->language);

        // The version resource, 1 in the stub's language, when asked for.
        const bool versioned = std::find(c.options.begin(), c.options.end(), "--version-info") != c.options.end();
        const Resource* v = Find(resources, ondrix::kRtVersion);
        ASSERT_EQ(v != nullptr, versioned);
        if (versioned) {
            EXPECT_TRUE(v->name.Is(1));
            EXPECT_EQ(v->language, 0x0409u);
            VersionInfo read;
            std::string problem;
            ASSERT_TRUE(ondrix::ParseVersionResource(v->data, &read, &problem)) << problem;
            EXPECT_EQ(
                read.strings,
                (Strings{{"CompanyName", "Acme \xc3\x9c"}, {"ProductName", "Widget"}, {"FileVersion", "2.5.0.17"}}));
            EXPECT_EQ(read.file_version, (VersionNumber{2, 5, 0, 17}));
            EXPECT_EQ(read.product_version, (VersionNumber{0, 0, 0, 0}));
        }
        // Everything else as the stub has it, or the icon given.
        const size_t icons = c.icon ? 2 : 3;  // the stub's two images and group, or one and a group
        // The icon resources, the manifest, and the version resource when asked for. Anything else
        // added or lost shows up here.
        EXPECT_EQ(resources.size(), icons + 1 + (versioned ? 1 : 0));

        int status = -1;
        const std::string shown = Info(&status);
        EXPECT_EQ(status, 0) << shown;
        EXPECT_NE(shown.find(std::string("execution level:   ") + c.level + " ("), std::string::npos) << shown;
        if (versioned) {
            EXPECT_NE(shown.find("version info:      file version 2.5.0.17, product version 0.0.0.0; strings in "
                                 "language 0x0409, code page 1200\n"
                                 "  CompanyName:      \"Acme \xc3\x9c\"\n"
                                 "  ProductName:      \"Widget\"\n"
                                 "  FileVersion:      \"2.5.0.17\"\n"),
                      std::string::npos)
                << shown;
        } else {
            EXPECT_NE(shown.find("version info:      none\n"), std::string::npos) << shown;
        }
        // Each finished file must also pass the test command.
        EXPECT_EQ(ondrix::RunTestCommand({out}), 0);
    }
}

TEST_P(BuilderResourcesStub, InfoTellsADamagedVersionResourceAndFails) {
    // No self-check, so that the damaged resource is the only fault.
    ASSERT_EQ(Build({"--no-crc", "--version-info", "CompanyName=Acme"}), 0);
    Bytes f = ondrix::ReadFile(out);
    // 30 bytes are the 15 UTF-16 characters of the key, without its NUL.
    const size_t at = ondrix::FindBytes(f, reinterpret_cast<const uint8_t*>(u"VS_VERSION_INFO"), 30);
    ASSERT_NE(at, std::string::npos);
    // at-6 is the root node's start, and +40 its fixed information's signature, as in the layout
    // checked above.
    Set32(f, at - 6 + 40, 0);  // the signature of the fixed file information
    WriteBytes(out, f);
    int status = -1;
    testing::internal::CaptureStderr();
    const std::string shown = Info(&status);
    const std::string message = testing::internal::GetCapturedStderr();
    // The damaged resource makes info fail with status 1, still printing the report on stdout and
    // a message on stderr.
    EXPECT_EQ(status, 1);
    EXPECT_NE(shown.find("version info:      damaged: the fixed file information's signature"), std::string::npos)
        << shown;
    EXPECT_NE(message.find("version resource is damaged"), std::string::npos) << message;
}

// Runs every stub test once for each stub, named x64 and i686.
INSTANTIATE_TEST_SUITE_P(Stubs, BuilderResourcesStub, testing::Bool(),
                         [](const auto& param) { return param.param ? "x64" : "i686"; });

}  // namespace
}  // namespace buildertest
