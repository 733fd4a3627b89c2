// Names and texts in every language, the builder's side: names of a --zip
// archive made UTF-8 from a code page or a Unicode Path field, the checks
// run on the names as the extractor will make them, the refusals, the one
// warning about names kept in a code page, file names on disk, the
// Preamble's texts in UTF-8 and --name-encoding of every command.
#include <fstream>

#include "builder/checks/extractor_checks.h"
#include "builder/commands/build_options.h"
#include "builder/commands/commands.h"
#include "builder/commands/extract_options.h"
#include "builder/commands/name_encoding.h"
#include "builder/file_io.h"
#include "builder/finished/finished_file.h"
#include "builder/zip/zip_from_paths.h"
#include "builder/zip/zip_model.h"
#include "builder_test_support.h"
#include "format/layout.h"
#include "format/names.h"
#include "platform/posix/code_pages.h"
#include "platform/posix/script.h"

namespace buildertest {
namespace {

using ondrix::BuildError;
using ondrix::ReadZip;
using ondrix::UsageError;
using ondrix::ZipArchive;

// The message of what CheckArchiveForStub (or reading) throws; "" when it
// takes the archive.
std::string Refusal(const Bytes& zip, uint32_t code_page) {
    try {
        ondrix::CheckArchiveForStub(ReadZip(zip, {code_page}));
    } catch (const BuildError& e) {
        return e.what();
    }
    return "";
}

Bytes Joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool HasBlock(const Bytes& extra, uint16_t id) {
    for (size_t at = 0; at + 4 <= extra.size(); at += 4u + Get16(extra, at + 2)) {
        if (Get16(extra, at) == id) return true;
    }
    return false;
}

TEST(BuilderNames, NameEncodingStoresNamesAsFlaggedUtf8) {
    struct Case {
        const char* what;
        uint32_t code_page;
        std::string stored;
        std::string utf8;
        bool refused_as_stored;  // the checks on the stored bytes would refuse it
    } const cases[] = {
        {"Latin-1 in 1252", 1252, "Caf\xE9 cr\xE8me.txt", "Caf\xC3\xA9 cr\xC3\xA8me.txt", false},
        {"Latin-1 in 850", 850, "\x90t\x82/r\x82sum\x82.txt", "\xC3\x89t\xC3\xA9/r\xC3\xA9sum\xC3\xA9.txt", false},
        {"Cyrillic in 866", 866, "\x8F\xE0\xA8\xA2\xA5\xE2.txt", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt",
         false},
        {"Cyrillic in 1251", 1251, "\xCF\xF0\xE8\xE2\xE5\xF2.txt",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", false},
        // 0x5C, the backslash, as the second byte of a character is no
        // separator.
        {"Shift-JIS, trail byte 0x5C inside", 932, "\x95\x5C.txt", "\xE8\xA1\xA8.txt", false},
        {"Shift-JIS, trail byte 0x5C at the end: a file, not a folder", 932, "dir/\x83\x5C", "dir/\xE3\x82\xBD", true},
        {"Shift-JIS, trail byte 0x7C, the bar", 932, "\x83\x7C.txt", "\xE3\x83\x9D.txt", true},
        {"GBK in 936", 936, "\xD6\xD0\xCE\xC4/\xCE\xC4\xBC\xFE.txt",
         "\xE4\xB8\xAD\xE6\x96\x87/\xE6\x96\x87\xE4\xBB\xB6.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes zip = MakeZip({Stored(c.stored, B("content")), Stored("plain.txt", B("ascii"))});

        ZipArchive converted = ReadZip(zip, {c.code_page});
        ASSERT_NO_THROW(ondrix::CheckArchiveForStub(converted));
        ASSERT_EQ(converted.entries.size(), 2u);
        EXPECT_EQ(converted.entries[0].name, c.utf8);
        EXPECT_EQ(converted.entries[0].flags & kFlagUtf8, kFlagUtf8);
        EXPECT_FALSE(converted.entries[0].IsDirectory());
        EXPECT_EQ(converted.entries[1].flags, 0) << "an ASCII name needs no flag";
        EXPECT_EQ(ondrix::CountCodePageNames(converted), 0u);
        // Both records are written with the UTF-8 name and the flag.
        const ondrix::WrittenZip out = ondrix::WriteZip(converted, 0);
        std::vector<WalkedEntry> walked;
        ASSERT_EQ(WalkLikeExtractor(out.bytes, 0, &walked), "");
        EXPECT_EQ(walked[0].name, c.utf8);
        EXPECT_EQ(walked[0].flags & kFlagUtf8, kFlagUtf8);
        EXPECT_EQ(walked[0].data, B("content"));
        EXPECT_EQ(CheckAbsoluteOffsets(out.bytes, out.end_record_at), "") << "the central record names the same";

        // Without a code page the name is kept as stored, and counted.
        const ZipArchive kept = ReadZip(zip);
        EXPECT_EQ(kept.entries[0].name, c.stored);
        EXPECT_EQ(kept.entries[0].flags, 0);
        EXPECT_EQ(kept.entries[0].name_source, NAME_CODE_PAGE);
        EXPECT_EQ(ondrix::CountCodePageNames(kept), 1u);
        EXPECT_EQ(Refusal(zip, 0).empty(), !c.refused_as_stored) << Refusal(zip, 0);
    }
}

TEST(BuilderNames, AUnicodePathFieldGivesTheName) {
    const std::string stored = "\x95\x5C.txt";                           // 表.txt in Shift-JIS
    const std::string field = "\xE8\xA1\xA8 (field).txt";                // what the field says
    const std::string from_code_page = "\xE8\xA1\xA8.txt";               // what code page 932 makes of it
    const Bytes timestamp = {0x55, 0x54, 0x05, 0x00, 0x03, 1, 2, 3, 4};  // another block, kept
    struct Case {
        const char* what;
        std::string stored;
        Bytes local_extra, central_extra;
        std::string converted;  // with --name-encoding 932
        bool from_field;        // the field gives it with no code page as well
    } const cases[] = {
        {"in the local header", stored, UnicodePathExtra(stored, field), Bytes(), field, true},
        {"in both, after another block", stored, Joined(timestamp, UnicodePathExtra(stored, field)),
         Joined(UnicodePathExtra(stored, field), timestamp), field, true},
        // unzip and 7-Zip read the central record's field: so does the
        // builder, and the finished file carries the name in its headers.
        {"in the central record only", stored, Bytes(), UnicodePathExtra(stored, field), field, true},
        {"with the CRC of another name", stored, UnicodePathExtra(stored, field, 1), UnicodePathExtra(stored, field, 1),
         from_code_page, false},
        {"beside an ASCII name", "_.txt", UnicodePathExtra("_.txt", "\xC3\xBC.txt"), Bytes(), "\xC3\xBC.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawEntry e = Stored(c.stored, B("x"));
        e.local_extra = c.local_extra;
        e.central_extra = c.central_extra;
        const Bytes zip = MakeZip({e});

        for (const uint32_t code_page : {0u, 932u}) {
            const ZipArchive read = ReadZip(zip, {code_page});
            const ondrix::ZipEntry& x = read.entries[0];
            if (code_page == 0 && !c.from_field) {
                EXPECT_EQ(x.name, c.stored);
                EXPECT_EQ(x.name_source, NAME_CODE_PAGE);
                EXPECT_EQ(ondrix::CountCodePageNames(read), 1u);
                continue;
            }
            EXPECT_EQ(x.name, c.converted);
            EXPECT_EQ(x.flags & kFlagUtf8, kFlagUtf8);
            EXPECT_EQ(x.name_source, NAME_STORED);
            // The fields' CRC matches the old name only: dropped, other blocks kept.
            EXPECT_FALSE(HasBlock(x.local_extra, 0x7075));
            EXPECT_FALSE(HasBlock(x.central_extra, 0x7075));
            EXPECT_EQ(HasBlock(x.local_extra, 0x5455), HasBlock(c.local_extra, 0x5455));
            EXPECT_EQ(HasBlock(x.central_extra, 0x5455), HasBlock(c.central_extra, 0x5455));
        }
    }
}

TEST(BuilderNames, RefusesNamesTheExtractorWouldNotTake) {
    RawEntry flagged_latin1 = Stored("Caf\xE9.txt", B("x"));
    flagged_latin1.flags = kFlagUtf8;
    RawEntry flagged_superscript = Stored("a/COM\xC2\xB9.txt", B("x"));
    flagged_superscript.flags = kFlagUtf8;
    RawEntry flagged_cafe = Stored("Caf\xC3\xA9.txt", B("x"));
    flagged_cafe.flags = kFlagUtf8;
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
        uint32_t code_page;   // 0: none given
        const char* message;  // part of the refusal; nullptr: taken
    } const cases[] = {
        {"a byte with no character in 932",
         {Stored("Caf\xE9.txt", B("x"))},
         932,
         "entry name \"Caf\\xe9.txt\" holds bytes with no character in code page 932"},
        // Windows reads the five bytes 1252 leaves unassigned as U+0081 and
        // the like, which names may hold.
        {"a byte 1252 leaves unassigned", {Stored("a\x81.txt", B("x"))}, 1252, nullptr},
        {"a double-byte character cut short", {Stored("a\x95", B("x"))}, 932, "no character in code page 932"},
        {"flagged UTF-8 but Latin-1", {flagged_latin1}, 0, "\"Caf\\xe9.txt\" is flagged as UTF-8 but is not"},
        {"flagged UTF-8 but Latin-1, never converted", {flagged_latin1}, 1252, "is flagged as UTF-8 but is not"},
        // The superscript digits are U+00B9, U+00B2 and U+00B3: bytes 0xB9,
        // 0xB2 and 0xB3 in 1252, but 0xFB, 0xFD and 0xFC in 850, which the
        // checks on the stored bytes do not know.
        {"COM with a superscript one in UTF-8", {flagged_superscript}, 0, "is unsafe"},
        {"COM with a superscript one in 1252", {Stored("COM\xB9.log", B("x"))}, 1252, "is unsafe"},
        {"LPT with a superscript two in 850", {Stored("LPT\xFD.txt", B("x"))}, 850, "is unsafe"},
        // Kept, it is read in the system's OEM code page: 437 and 850 make
        // it LPT2.
        {"LPT with 0xFD kept as stored", {Stored("LPT\xFD.txt", B("x"))}, 0, "(read in code page 437) is unsafe"},
        {"a name that UTF-8 makes longer than the extractor takes",
         {Stored(std::string(20000, '\xE9'), B("x"))},
         1252,
         "bytes long; at most 32767"},
        {"the same name kept as stored",
         {Stored(std::string(20000, '\xE9'), B("x"))},
         0,
         "(read in code page 437) is 40000 bytes long"},
        {"one file on Windows once converted",
         {Stored("Caf\xE9.txt", B("x")), flagged_cafe},
         1252,
         "name the same file on Windows"},
        {"two files as stored", {Stored("Caf\xE9.txt", B("x")), flagged_cafe}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string refusal = Refusal(MakeZip(c.entries), c.code_page);
        if (c.message == nullptr) {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_NE(refusal.find(c.message), std::string::npos) << refusal;
        }
    }
    // The device rule itself, for names in UTF-8.
    for (const char* name : {"COM\xC2\xB9", "com\xC2\xB2.txt", "a/LPT\xC2\xB3", "lpt\xC2\xB9 .log"}) {
        EXPECT_TRUE(IsUnsafeEntryName(name, static_cast<uint32_t>(std::strlen(name)))) << name;
    }
    for (const char* name : {"COM\xC2\xB9x", "COM\xC3\xB9", "COMx\xC2\xB9", "COM\xC2\xB4.txt"}) {
        EXPECT_FALSE(IsUnsafeEntryName(name, static_cast<uint32_t>(std::strlen(name)))) << name;
    }
}

RawEntry WithField(const std::string& stored, const std::string& field, bool local, bool central) {
    RawEntry e = Stored(stored, B("x"));
    if (local) e.local_extra = UnicodePathExtra(stored, field);
    if (central) e.central_extra = UnicodePathExtra(stored, field);
    return e;
}

RawEntry FromDos(const std::string& stored) {
    RawEntry e = Stored(stored, B("x"));
    e.made_by = 0x0014;  // host 0: DOS
    e.external = 0x20;
    return e;
}

// Every check runs on the name the extractor will make, not on the bytes
// stored: a Unicode Path field's name, a Unix archiver's UTF-8, and a name
// kept in a code page in each OEM code page a system may read it in.
TEST(BuilderNames, ChecksRunOnTheNameTheExtractorMakes) {
    const std::string safe = "safe\xE9.txt";  // Latin-1, no UTF-8: the field's CRC is of it
    RawEntry differing = WithField(safe, "a.txt", true, false);
    differing.central_extra = UnicodePathExtra(safe, "b.txt");
    const std::string long_component(256, 'a');
    std::string emoji_component;
    for (int i = 0; i < 128; ++i) emoji_component += "\xF0\x9F\x98\x80";  // 256 UTF-16 units
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
        const char* message;  // part of the refusal; nullptr: taken
    } const cases[] = {
        {"a field that leads out", {WithField(safe, "../evil.txt", true, true)}, "is unsafe"},
        {"a field in the central record only that leads out",
         {WithField(safe, "../evil.txt", false, true)},
         "is unsafe"},
        {"a field naming a device", {WithField(safe, "x/CON.txt", true, false)}, "is unsafe"},
        {"a field with characters Windows does not allow",
         {WithField(safe, "a<b>?.txt", true, true)},
         "a character Windows does not allow"},
        {"a field that folds onto another entry",
         {Stored("setup.exe", B("x")), WithField(safe, "SETUP.EXE", true, true)},
         "name the same file on Windows"},
        {"a field that names a file where a folder is needed",
         {WithField(safe, "tools", true, true), Stored("tools/a.txt", B("x"))},
         "needs a folder of that name"},
        {"fields that differ between the headers", {differing}, "name it differently in its local"},
        {"the same field in both headers", {WithField(safe, "a.txt", true, true)}, nullptr},
        {"Unix UTF-8 without the flag that folds together",
         {Stored("\xC3\x89T\xC3\x89.txt", B("x")), Stored("\xC3\xA9t\xC3\xA9.txt", B("x"))},
         "name the same file on Windows"},
        {"Unix UTF-8 without the flag", {Stored("\xC3\x89t\xC3\xA9.txt", B("x"))}, nullptr},
        {"DOS names that fold together in 437 and 850",
         {FromDos("\x90T\x90.txt"), FromDos("\x82t\x82.txt")},
         "(read in code page 437) name the same file on Windows"},
        {"DOS names that fold together in 866 only",
         {FromDos("\x80.txt"), FromDos("\xA0.txt")},
         "(read in code page 866) name the same file on Windows"},
        {"a DOS name that is a device in 850 only", {FromDos("a/COM\xFB.txt")}, "(read in code page 850) is unsafe"},
        {"a DOS name that folds onto a folder", {FromDos("\x82"), FromDos("\x82/a.txt")}, "needs a folder"},
        {"a DOS name that is UTF-8 as well", {FromDos("\xC3\xA9.txt")}, "well-formed UTF-8 as well"},
        {"distinct DOS names", {FromDos("\x82t\x82.txt"), FromDos("\x8At\x8A.txt")}, nullptr},
        {"a component of 256 characters", {Stored("a/" + long_component + "/b", B("x"))}, "component of 256"},
        {"a component of 255 characters", {Stored(long_component.substr(1), B("x"))}, nullptr},
        {"a component of 128 emoji", {Stored(emoji_component, B("x"))}, "component of 256"},
        {"a field with a component of 256 characters",
         {WithField(safe, long_component, true, true)},
         "component of 256"},
        {"a flagged five-byte form between dots",
         {[] {
             RawEntry e = Stored(".\xF8\x90\x80\x80./evil.txt", B("x"));
             e.flags = kFlagUtf8;
             return e;
         }()},
         "is flagged as UTF-8 but is not"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string refusal = Refusal(MakeZip(c.entries), 0);
        if (c.message == nullptr) {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_NE(refusal.find(c.message), std::string::npos) << refusal;
        }
    }
}

// A converted name holds a separator, colon, dot or any other ASCII
// character only where the stored name held that very byte on its own: no
// code page makes ASCII of a byte above 0x7F, alone or with the byte after
// it.  So the checks of ASCII characters mean the same before and after
// conversion (a trail byte such as 0x5C is no backslash), and what only
// conversion can make unsafe is a character above ASCII (the superscript
// digits above).
TEST(BuilderNames, NoCodePageMakesAsciiOfOtherBytes) {
    int code_pages = 0;
    int characters = 0;  // of two bytes
    for (uint32_t code_page = 1; code_page <= 0xFFFF; ++code_page) {
        if (!IsSupportedCodePage(code_page)) continue;
        ++code_pages;
        for (int lead = 0x80; lead <= 0xFF; ++lead) {
            std::string utf8;
            const std::string one(1, static_cast<char>(lead));
            if (CodePageToUtf8(code_page, one, &utf8)) {
                for (const char ch : utf8) {
                    ASSERT_GE(static_cast<unsigned char>(ch), 0x80) << code_page << " byte " << lead;
                }
                continue;
            }
            for (int trail = 0; trail <= 0xFF; ++trail) {
                const std::string two = one + static_cast<char>(trail);
                if (!CodePageToUtf8(code_page, two, &utf8)) continue;
                ++characters;
                for (const char ch : utf8) {
                    ASSERT_GE(static_cast<unsigned char>(ch), 0x80) << code_page << " bytes " << lead << " " << trail;
                }
            }
        }
    }
    EXPECT_EQ(code_pages, 21) << "UTF-8 among them";
    EXPECT_GT(characters, 50000) << "932, 936, 949 and 950";
}

TEST(BuilderNames, OneWarningForNamesKeptInACodePage) {
    RawEntry flagged = Stored(
        "fran\xC3\xA7"
        "ais.txt",
        B("x"));
    flagged.flags = kFlagUtf8;
    RawEntry with_field = Stored("\x95\x5C.txt", B("x"));
    with_field.local_extra = UnicodePathExtra(with_field.name, "\xE8\xA1\xA8.txt");
    const Bytes zip = MakeZip({Stored("Caf\xE9.txt", B("x")), Stored("\xCF\xF0\xE8.txt", B("x")), flagged, with_field,
                               Stored("ascii.txt", B("x")), Stored("na\xEFve.txt", B("x"))});
    ondrix::BuildOptions o;
    const std::vector<std::string> warnings = ondrix::CodePageWarnings(o, ReadZip(zip));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("3 entry names are not UTF-8 (first: \"Caf\\xe9.txt\")"), std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find("--name-encoding"), std::string::npos);
    EXPECT_TRUE(ondrix::CodePageWarnings(o, ReadZip(zip, {1252})).empty()) << "converted, nothing to warn of";
    EXPECT_EQ(ondrix::CodePageNamesWarning(ReadZip(MakeZip({Stored("\xE9", B("x"))})), "advice"),
              "1 entry name is not UTF-8 (\"\\xe9\"): the extractor reads it in the OEM code page of the Windows "
              "system that runs it; advice");
    EXPECT_EQ(ondrix::CodePageNamesWarning(ReadZip(MakeZip({flagged, with_field})), "advice"), "");
}

TEST(BuilderNames, NameEncodingOfEveryCommand) {
    struct Case {
        const char* value;
        uint32_t code_page;  // 0: refused
    } const cases[] = {
        {"932", 932},     {"cp1252", 1252}, {"CP866", 866},     {"437", 437},  {"1258", 1258}, {"65001", 65001},
        {"UTF-8", 65001}, {"utf8", 65001},  {"1259", 0},        {"0", 0},      {"", 0},        {"cp", 0},
        {"cp-932", 0},    {"932x", 0},      {"99999999932", 0}, {"utf-16", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::vector<std::vector<std::string>> commands = {
            {"-o", "x.exe", "--zip", "a.zip", "--name-encoding", c.value}, {"x.exe", "--name-encoding", c.value}};
        if (c.code_page != 0) {
            EXPECT_EQ(ondrix::ParseBuildArguments(commands[0]).name_encoding, c.code_page);
            EXPECT_EQ(ondrix::ParseExtractArguments(commands[1], false).name_encoding, c.code_page);
            EXPECT_EQ(ondrix::ParseExtractArguments(commands[1], true).name_encoding, c.code_page);
            continue;
        }
        try {
            ondrix::ParseNameEncoding(c.value);
            ADD_FAILURE() << "taken";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find("--name-encoding takes UTF-8 or one of the Windows code pages 437, "
                                                 "850, 852, 855, 857, 866, 874, 932, 936, 949, 950, 1250-1258, 65001"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_THROW(ondrix::ParseBuildArguments(commands[0]), UsageError);
        EXPECT_THROW(ondrix::ParseExtractArguments(commands[1], false), UsageError);
        EXPECT_THROW(ondrix::ParseExtractArguments(commands[1], true), UsageError);
    }
    EXPECT_EQ(ondrix::ParseBuildArguments({"-o", "x.exe", "--zip", "a.zip"}).name_encoding, 0u);
    // Names of files on disk are UTF-8 already.
    EXPECT_THROW(ondrix::ParseBuildArguments({"-o", "x.exe", "dir", "--name-encoding", "1252"}), UsageError);
}

TEST(BuilderNames, TextsAreUtf8AndMarkedSoWhenNotAscii) {
    struct Case {
        const char* option;
        std::string text;
        int outcome;  // 0: ASCII, no bit; 1: the bit; 2: refused
    } const cases[] = {
        {"--caption", "Setup", 0},
        {"--caption",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         1},
        {"--message", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 1},
        {"--info", "\xE8\xA1\xA8 \xF0\x9F\x98\x80", 1},
        {"--folder",
         "C:\\Programme\\\xC3\x9C"
         "bung",
         1},
        {"--caption",
         "Gr\xFC\xDF"
         "e",
         2},                              // Latin-1
        {"--message", "ab\xE6\x97", 2},   // cut short
        {"--info", "\xC0\xAF", 2},        // overlong
        {"--folder", "C:\\\x95\x5C", 2},  // Shift-JIS
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + testing::PrintToString(c.text));
        const std::vector<std::string> args = {"-o", "x.exe", "dir", c.option, c.text};
        if (c.outcome == 2) {
            try {
                ondrix::ParseBuildArguments(args);
                ADD_FAILURE() << "taken";
            } catch (const UsageError& e) {
                EXPECT_EQ(std::string(e.what()).rfind(std::string(c.option) + " is not valid UTF-8", 0), 0u)
                    << e.what();
            }
            continue;
        }
        const ondrix::BuildOptions o = ondrix::ParseBuildArguments(args);
        EXPECT_EQ((o.settings.option_flags & OPT_UTF8_TEXTS) != 0, c.outcome == 1);
    }
}

TEST(BuilderNames, AFileNameOnDiskMustBeUtf8) {
    ScratchDir dir;
    WriteText(dir.path / "src" / "ok-\xC3\xA9t\xC3\xA9.txt", "fine");
    WriteText(dir.path / "src" / "sub" / "caf\xE9.txt", "Latin-1");
    try {
        ondrix::ZipFromPaths({(dir.path / "src").string()}, nullptr);
        ADD_FAILURE() << "taken";
    } catch (const BuildError& e) {
        EXPECT_EQ(std::string(e.what()), "the name of \"" + (dir.path / "src" / "sub").string() +
                                             "/caf\\xe9.txt\" is not valid UTF-8; rename it in UTF-8");
    }
    std::filesystem::remove(dir.path / "src" / "sub" / "caf\xE9.txt");
    const ZipArchive a = ondrix::ZipFromPaths({(dir.path / "src").string()}, nullptr);
    ASSERT_EQ(a.entries.size(), 2u);
    EXPECT_EQ(a.entries[0].name, "src/ok-\xC3\xA9t\xC3\xA9.txt");
    EXPECT_EQ(a.entries[0].flags, kFlagUtf8);
    // A folder given by a name that is not UTF-8 is refused by that name.
    WriteText(dir.path / "d\xFF" / "a.txt", "x");
    EXPECT_THROW(ondrix::ZipFromPaths({(dir.path / "d\xFF").string()}, nullptr), BuildError);
}

// The build command end to end over a fake stub, and the native commands'
// code page.
class BuilderNamesCommand : public testing::Test {
protected:
    ScratchDir dir;
    std::string stub, zip, out;
    void SetUp() override {
        stub = (dir.path / "stub.exe").string();
        WriteBytes(stub, MakeFakeStub());
        zip = (dir.path / "names.zip").string();
        WriteBytes(zip, MakeZip({Stored("\x95\x5C.txt", B("hyou")), Stored("dir/\x83\x5C", B("so")),
                                 Stored("ascii.txt", B("a"))}));
        out = (dir.path / "out.exe").string();
    }
    int Build(std::vector<std::string> args) {
        args.insert(args.begin(), {"--stub", stub, "-o", out});
        return ondrix::RunBuildCommand(args);
    }
    std::vector<std::string> NamesInOutput() {
        std::vector<std::string> names;
        for (const ondrix::ZipEntry& e : ReadZip(ondrix::ReadFile(out)).entries) names.push_back(e.name);
        return names;
    }
};

TEST_F(BuilderNamesCommand, BuildsAZipsNamesAsUtf8FromTheCodePageGiven) {
    ASSERT_EQ(Build({"--zip", zip, "--name-encoding", "932", "--quiet"}), 0);
    EXPECT_EQ(NamesInOutput(), (std::vector<std::string>{"\xE8\xA1\xA8.txt", "dir/\xE3\x82\xBD", "ascii.txt"}));
    const ZipArchive read = ReadZip(ondrix::ReadFile(out));
    EXPECT_EQ(read.entries[0].flags & kFlagUtf8, kFlagUtf8);
    EXPECT_EQ(read.entries[1].flags & kFlagUtf8, kFlagUtf8);
    EXPECT_EQ(read.entries[2].flags & kFlagUtf8, 0);
    // Kept as stored, "dir/\x83\x5C" ends with a backslash: a folder holding
    // data, which the checks refuse; nothing is left at the output.
    std::filesystem::remove(out);
    EXPECT_EQ(Build({"--zip", zip, "--quiet"}), 1);
    EXPECT_FALSE(std::filesystem::exists(out));
    // Read in another code page, the names are other names, and 0x5C a
    // backslash again; or they hold bytes with no character in it.
    EXPECT_EQ(Build({"--zip", zip, "--name-encoding", "936", "--quiet"}), 0);
    EXPECT_EQ(NamesInOutput(), (std::vector<std::string>{"\xE6\x98\x9E.txt", "dir/\xE5\x83\x9C", "ascii.txt"}));
    std::filesystem::remove(out);
    EXPECT_EQ(Build({"--zip", zip, "--name-encoding", "1251", "--quiet"}), 1) << "\"dir/\xD1\x93\\\" is a folder";
    EXPECT_EQ(Build({"--zip", zip, "--name-encoding", "949", "--quiet"}), 1) << "0x95 0x5C is nothing in 949";
    EXPECT_EQ(Build({"--zip", zip, "--name-encoding", "7", "--quiet"}), 2);
    EXPECT_FALSE(std::filesystem::exists(out));
}

// --open matches the name the extractor makes: the field's, never the
// bytes stored in a code page, which each system makes differently.
TEST_F(BuilderNamesCommand, OpenMatchesTheNameTheExtractorMakes) {
    struct Case {
        const char* what;
        RawEntry entry;
        const char* open;
        const char* stored_open;  // the name in the output; nullptr: refused
    } const cases[] = {
        {"a field's name", WithField("setu\xF0.exe", "setup\xC3\xA9.exe", true, true), "setup\xC3\xA9.exe",
         "setup\xC3\xA9.exe"},
        {"the bytes under a field", WithField("setu\xF0.exe", "setup\xC3\xA9.exe", true, true), "setu\xC3\xB0.exe",
         nullptr},
        {"a name kept in a code page", FromDos("caf\x82.exe"), "caf\xC3\xA9.exe", nullptr},
        {"Unix UTF-8 without the flag", Stored("caf\xC3\xA9.exe", B("x")), "caf\xC3\xA9.exe", "caf\xC3\xA9.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(zip, MakeZip({c.entry}));
        std::filesystem::remove(out);
        const int rc = Build({"--zip", zip, "--open", c.open, "--quiet"});
        if (c.stored_open == nullptr) {
            EXPECT_EQ(rc, 2);
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(NamesInOutput(), std::vector<std::string>{c.stored_open});
        EXPECT_EQ(ReadZip(ondrix::ReadFile(out)).entries[0].flags & kFlagUtf8, kFlagUtf8);
    }
}

TEST_F(BuilderNamesCommand, PreambleTextsRoundTripInUtf8) {
    const std::string folder =
        "C:\\\xC3\x9C"
        "bung";
    const std::string message = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    const std::string caption =
        "Gr\xC3\xBC\xC3\x9F"
        "e";
    const std::string info = "\xE8\xA1\xA8 \xF0\x9F\x98\x80";
    ASSERT_EQ(Build({"--zip", zip, "--name-encoding", "932", "--folder", folder, "--message", message, "--caption",
                     caption, "--info", info}),
              0);
    ondrix::FinishedFileReport r = ondrix::InspectFinishedFile(ondrix::ReadFile(out));
    EXPECT_TRUE(r.AllChecksPass());
    EXPECT_EQ(r.preamble, (std::vector<std::string>{folder, "", message, caption, info}));
    EXPECT_EQ(r.config.option_flags, uint32_t{OPT_CAPTION | OPT_UTF8_TEXTS});
    EXPECT_EQ(ondrix::OptionNames(r.config.option_flags), (std::vector<std::string>{"OPT_CAPTION", "OPT_UTF8_TEXTS"}));

    ASSERT_EQ(Build({"--zip", zip, "--name-encoding", "932", "--caption", "Setup", "--message", "Hello"}), 0);
    r = ondrix::InspectFinishedFile(ondrix::ReadFile(out));
    EXPECT_EQ(r.config.option_flags, uint32_t{OPT_CAPTION}) << "ASCII texts need no bit";

    // The rooms count UTF-8 bytes: 32 two-byte letters fill the caption's 64.
    std::string letters;
    for (int i = 0; i < 32; ++i) letters += "\xC3\xA9";
    EXPECT_EQ(Build({"--zip", zip, "--name-encoding", "932", "--caption", letters}), 0);
    EXPECT_EQ(Build({"--zip", zip, "--name-encoding", "932", "--caption", letters + "\xC3\xA9"}), 1);
}

TEST_F(BuilderNamesCommand, NativeCommandsRunInTheCodePageGiven) {
    ASSERT_EQ(Build({"--zip", zip, "--name-encoding", "932", "--quiet"}), 0);
    for (const bool test : {true, false}) {
        SCOPED_TRACE(test ? "test" : "extract");
        const std::string dest = (dir.path / (test ? "t" : "x")).string();
        std::vector<std::string> args = {out, "--name-encoding", "866"};
        if (!test) args.insert(args.end(), {"-d", dest, "--quiet"});
        Script().code_page = 0;
        test ? ondrix::RunTestCommand(args) : ondrix::RunExtractCommand(args);
        EXPECT_EQ(Script().code_page, 866u);
        EXPECT_EQ(Script().name_code_page, 866u);
        args.erase(args.begin() + 1, args.begin() + 3);
        test ? ondrix::RunTestCommand(args) : ondrix::RunExtractCommand(args);
        EXPECT_EQ(Script().code_page, 1252u) << "the default";
        EXPECT_EQ(Script().name_code_page, 850u) << "the default";
    }
}

// The names the run makes: those not in UTF-8 from the OEM code page of the
// system it stands for.
TEST_F(BuilderNamesCommand, ExtractMakesNamesInTheCodePageGiven) {
    WriteBytes(zip, MakeZip({Stored("Caf\xE9.txt", B("cafe"))}));
    ASSERT_EQ(Build({"--zip", zip, "--quiet"}), 0);
    struct Case {
        std::vector<std::string> option;
        std::string made;
    } const cases[] = {
        {{}, "Caf\xC3\x9A.txt"},  // 850 by default, beside 1252
        {{"--name-encoding", "1252"}, "Caf\xC3\xA9.txt"},
        {{"--name-encoding", "850"}, "Caf\xC3\x9A.txt"},   // U+00DA
        {{"--name-encoding", "1251"}, "Caf\xD0\xB9.txt"},  // U+0439
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.option));
        const std::string dest = (dir.path / ("dest" + std::to_string(n++))).string();
        std::vector<std::string> args = {out, "-d", dest, "--quiet"};
        args.insert(args.end(), c.option.begin(), c.option.end());
        EXPECT_EQ(ondrix::RunExtractCommand(args), 0);
        EXPECT_EQ(ListFolder(dest), std::vector<std::string>{c.made});
    }
}

}  // namespace
}  // namespace buildertest
