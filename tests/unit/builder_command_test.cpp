// The build command as a whole: options to bits and strings, zipping a
// folder tree, the output file's life (nothing left on failure, never over an
// input) and reproducible output.
#include <sys/stat.h>
#include <unistd.h>

#include <utime.h>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "builder/commands/build_options.h"
#include "builder/commands/commands.h"
#include "builder/commands/name_encoding.h"
#include "builder/file_io.h"
#include "builder/finished/finished_file.h"
#include "builder/finished/finished_writer.h"
#include "builder/zip/zip_from_paths.h"
#include "builder_test_support.h"
#include "format/layout.h"

namespace buildertest {
namespace {

using ondrix::BuildOptions;
using ondrix::ParseBuildArguments;
using ondrix::UsageError;

// Turns a brace list of literals into the string vector that ParseBuildArguments takes.
std::vector<std::string> Args(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

// Each case appends its options after a fixed "-o out.exe dir" and expects exactly its bits and
// nothing else, while crc_check stays on unless --no-crc is given. In the case with "--query
// ok-cancel" then "--query=yes-no", the later query wins and OPT_QUERY_OKCANCEL is cleared again.
// The last case shows "--caption=X" sets the same bit as the two-word form.
TEST(BuilderOptions, EachOptionSetsItsBitOrString) {
    struct Case {
        std::vector<std::string> extra;
        uint32_t flags;
    };
    const Case cases[] = {
        {{}, 0},
        {{"--auto"}, OPT_AUTO},
        {{"--overwrite"}, OPT_OVERWRITE},
        {{"--caption", "C"}, OPT_CAPTION},
        {{"--setup-title"}, OPT_SETUP_TITLE},
        {{"--message", "M", "--query", "yes-no"}, OPT_STARTUP_QUERY},
        {{"--message", "M", "--query", "ok-cancel"}, OPT_STARTUP_QUERY | OPT_QUERY_OKCANCEL},
        {{"--message", "M", "--query", "ok-cancel", "--query=yes-no"}, OPT_STARTUP_QUERY},
        {{"--crc-from-sections"}, OPT_CRC_FROM_SECTIONS},
        {{"--auto", "--overwrite", "--caption=X", "--setup-title"},
         OPT_AUTO | OPT_OVERWRITE | OPT_CAPTION | OPT_SETUP_TITLE},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-o", "out.exe", "dir"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const BuildOptions o = ParseBuildArguments(args);
        // PrintToString names the failing case's options in the message.
        EXPECT_EQ(o.settings.option_flags, c.flags) << testing::PrintToString(c.extra);
        EXPECT_TRUE(o.settings.crc_check);
    }
    // Everything after "--" is a path even when it starts with dashes, so "--odd-name" lands in
    // paths. An "--info=" value also sets info_given.
    const BuildOptions o =
        ParseBuildArguments(Args({"--folder", "C:\\Dest", "--message", "Hello", "--caption", "Cap", "--info=About",
                                  "-o", "x.exe", "--no-crc", "--x64", "a", "--", "--odd-name"}));
    EXPECT_EQ(o.settings.preamble.folder, "C:\\Dest");
    EXPECT_EQ(o.settings.preamble.message, "Hello");
    EXPECT_EQ(o.settings.preamble.caption, "Cap");
    EXPECT_EQ(o.settings.preamble.info, "About");
    EXPECT_TRUE(o.info_given);
    EXPECT_FALSE(o.settings.crc_check);
    EXPECT_TRUE(o.x64);
    EXPECT_EQ(o.paths, (std::vector<std::string>{"a", "--odd-name"}));
}

// Only the first line of a password file is used, with its "\r\n" ending dropped. With no password
// option, the optional stays empty rather than holding an empty string.
TEST(BuilderOptions, PasswordFromTheCommandLineAFileOrTheEnvironment) {
    ScratchDir dir;
    const std::string file = (dir.path / "pw").string();
    std::ofstream(file) << "from file\r\nsecond line\n";
    // The final 1 overwrites any value the variable already had.
    setenv("ONDRIX_TEST_PASSWORD", "from env", 1);
    EXPECT_EQ(*ParseBuildArguments(Args({"-o", "x", "d", "--password", "cli"})).password, "cli");
    EXPECT_EQ(*ParseBuildArguments({"-o", "x", "d", "--password-file", file}).password, "from file");
    EXPECT_EQ(*ParseBuildArguments(Args({"-o", "x", "d", "--password-env", "ONDRIX_TEST_PASSWORD"})).password,
              "from env");
    EXPECT_FALSE(ParseBuildArguments(Args({"-o", "x", "d"})).password.has_value());
}

// Each line must throw UsageError. These cover: a missing -o, no input, both inputs and --zip, an
// unknown option, an unknown query kind, a query with no message, an empty password, a repeated
// password, --stub together with --x64, a value on a plain flag, and --folder with no value.
TEST(BuilderOptions, RefusesBadCommandLines) {
    const std::vector<std::vector<std::string>> cases = {
        {"dir"},                                   // no -o
        {"-o", "x.exe"},                           // nothing to pack
        {"-o", "x.exe", "dir", "--zip", "a.zip"},  // both
        {"-o", "x.exe", "dir", "--bogus"},         // unknown
        {"-o", "x.exe", "dir", "--query", "maybe", "--message", "m"},
        {"-o", "x.exe", "dir", "--query", "yes-no"},  // nothing to ask
        {"-o", "x.exe", "dir", "--password", ""},
        {"-o", "x.exe", "dir", "--password", std::string(255, 'p')},
        {"-o", "x.exe", "dir", "--password", "a", "--password", "b"},
        {"-o", "x.exe", "dir", "--password-env", "ONDRIX_TEST_UNSET_VARIABLE"},
        {"-o", "x.exe", "dir", "--stub", "s.exe", "--x64"},
        {"-o", "x.exe", "dir", "--auto=1"},
        {"-o", "x.exe", "dir", "--folder"},
    };
    // Cleared here so the --password-env case fails whatever the environment holds.
    unsetenv("ONDRIX_TEST_UNSET_VARIABLE");
    for (const auto& args : cases) {
        EXPECT_THROW(ParseBuildArguments(args), UsageError) << testing::PrintToString(args);
    }
    // 254 characters is the longest password accepted; the 255-character case above is refused.
    EXPECT_NO_THROW(ParseBuildArguments({"-o", "x.exe", "dir", "--password", std::string(254, 'p')}));
}

// Entry names keep each given path's last component, so "pkg/" with a trailing slash still yields
// "pkg/..." and a lone file keeps its bare name. Names come out in byte order, and only empty
// folders get entries of their own.
TEST(BuilderPaths, ZipsATreeRelativeToEachPathsParent) {
    ScratchDir dir;
    const auto root = dir.path / "pkg";
    WriteText(root / "b.txt", std::string(4000, 'b'));
    WriteText(root / "a" / "noise.bin", std::string(reinterpret_cast<const char*>(Sample(3000).data()), 3000));
    std::filesystem::create_directories(root / "empty");
    std::filesystem::create_directories(root / "a" / "deeper" / "also-empty");
    WriteText(dir.path / "single.txt", "single");
    // A known local time: 2021-06-15 13:45:36.
    struct tm t {};
    // tm_year counts from 1900 and tm_mon from 0, so 121 and 5 mean June 2021. A tm_isdst of -1
    // lets mktime decide daylight saving.
    t.tm_year = 121, t.tm_mon = 5, t.tm_mday = 15, t.tm_hour = 13, t.tm_min = 45, t.tm_sec = 36, t.tm_isdst = -1;
    // Access and modification times are both set to that moment.
    const struct utimbuf times { mktime(&t), mktime(&t) };
    utime((root / "b.txt").c_str(), &times);

    std::vector<ondrix::FileId> inputs;
    const ondrix::ZipArchive a =
        ondrix::ZipFromPaths({root.string() + "/", (dir.path / "single.txt").string()}, &inputs);
    std::vector<std::string> names;
    for (const auto& e : a.entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"pkg/a/deeper/also-empty/", "pkg/a/noise.bin", "pkg/b.txt", "pkg/empty/",
                                               "single.txt"}));
    std::vector<std::string> files, folders;
    for (const ondrix::FileId& id : inputs) (id.folder ? folders : files).push_back(id.path);
    EXPECT_EQ(files.size(), 3u);
    // Every folder walked is reported as an input, including the non-empty ones that get no entry.
    EXPECT_EQ(folders.size(), 5u) << "pkg/, a/, a/deeper/, its also-empty/, empty/";
    // The 4000-byte file is not read into memory here; it stays a plain-file source of known size.
    EXPECT_EQ(a.entries[2].source.kind, ondrix::EntrySource::Kind::kPlainFile) << "read while writing";
    EXPECT_EQ(a.entries[2].source.size, 4000u);

    // Written out, as the extractor reads it.
    ondrix::ZipArchive written = a;
    const ondrix::FinishedFile out =
        ondrix::WriteFinishedFile((dir.path / "out.exe").string(), MakeFakeStub(), written, {}, {});
    std::vector<WalkedEntry> walked;
    // An empty string from WalkLikeExtractor means the walk found no error.
    ASSERT_EQ(WalkLikeExtractor(ondrix::ReadFile((dir.path / "out.exe").string()), out.archive_offset, &walked), "");
    ASSERT_EQ(walked.size(), 5u);
    const WalkedEntry& b = walked[2];
    EXPECT_EQ(b.method, kMethodDeflated);
    EXPECT_LT(b.data.size(), 100u);
    // The DOS date packs years since 1980, month and day: (41 << 9) | (6 << 5) | 15. The time
    // stores seconds halved, so 36 seconds becomes 18.
    EXPECT_EQ(b.date, ((2021 - 1980) << 9) | (6 << 5) | 15);
    EXPECT_EQ(b.time, (13 << 11) | (45 << 5) | 18);
    EXPECT_EQ(RawInflate(b.data, 4000), B(std::string(4000, 'b')));
    const WalkedEntry& noise = walked[1];
    EXPECT_EQ(noise.usize, 3000u);
    EXPECT_EQ(noise.crc, Crc(Sample(3000)));
    // Sample data may not shrink, so the entry may be stored or deflated; its bytes are compared
    // directly only when stored.
    if (noise.method == kMethodStored) {
        EXPECT_EQ(noise.data, Sample(3000));
    }
    EXPECT_LE(noise.data.size(), 3000u) << "never larger than stored";
    EXPECT_EQ(walked[3].usize, 0u);
    EXPECT_TRUE(walked[3].data.empty());
    // Entry 3 is "pkg/empty/", and 0x10 is the MS-DOS directory bit in the external attributes.
    EXPECT_EQ(a.entries[3].external_attributes & 0x10, 0x10u);
    // Plain ASCII names without a password leave every general-purpose flag clear.
    for (const auto& e : walked) EXPECT_EQ(e.flags, 0) << e.name;
}

TEST(BuilderPaths, MarksNonAsciiNamesAsUtf8) {
    ScratchDir dir;
    WriteText(dir.path / "d" / "\xc3\xa9t\xc3\xa9.txt", "summer");
    const ondrix::ZipArchive a = ondrix::ZipFromPaths({(dir.path / "d").string()}, nullptr);
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].flags, kFlagUtf8);
    ondrix::BuildOptions o;
    // A default BuildOptions is enough to show UTF-8 names raise no code-page warning.
    EXPECT_TRUE(ondrix::CodePageWarnings(o, a).empty()) << "UTF-8 names are the same on every system";
}

// "." is stored under the folder's real name "proj" rather than as "./f.txt".
TEST(BuilderPaths, StoresAPathOfDotUnderItsRealName) {
    ScratchDir dir;
    WriteText(dir.path / "proj" / "f.txt", "x");
    const std::string previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path / "proj");
    const ondrix::ZipArchive a = ondrix::ZipFromPaths({"."}, nullptr);
    // The working folder is restored before the ASSERT, which would otherwise return early and
    // leave it changed.
    std::filesystem::current_path(previous);
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].name, "proj/f.txt");
}

// Times before 1980 clamp to 1980-01-01 00:00:00, and times past 2107 clamp to 2107-12-31
// 23:59:58. Odd seconds round down, so 315532801 gives time 0 and 41 seconds gives 20.
TEST(BuilderDosTime, ClampsToTheDosRange) {
    // Local time is read in UTC here, so that the cases hold anywhere.
    const char* saved = std::getenv("TZ");
    const std::string saved_tz = saved ? saved : "";
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        time_t when;
        uint16_t date, time;
    };
    constexpr uint16_t kFirstDay = (0 << 9) | (1 << 5) | 1;                            // 1980-01-01
    // 127 is the largest year the 7-bit field holds: 1980 + 127 = 2107.
    constexpr uint16_t kLastDay = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);  // 2107-12-31
    constexpr uint16_t kLastTime = (23 << 11) | (59 << 5) | 29;                        // 23:59:58
    const Case cases[] = {
        {0, kFirstDay, 0},                                                   // 1970: before the range
        {315532799, kFirstDay, 0},                                           // 1979-12-31 23:59:59
        {315532800, kFirstDay, 0},                                           // 1980-01-01 00:00:00
        {315532801, kFirstDay, 0},                                           // seconds count in twos
        {1000000001, (21 << 9) | (9 << 5) | 9, (1 << 11) | (46 << 5) | 20},  // 2001-09-09 01:46:41
        {4354819199, kLastDay, kLastTime},                                   // 2107-12-31 23:59:59
        {4354819200, kLastDay, kLastTime},                                   // 2108-01-01: past the range
        {-86400, kFirstDay, 0},                                              // before 1970
    };
    for (const Case& c : cases) {
        uint16_t date = 0xFFFF, time = 0xFFFF;
        ondrix::ToDosDateTime(c.when, &date, &time);
        EXPECT_EQ(date, c.date) << c.when;
        EXPECT_EQ(time, c.time) << c.when;
    }
    // The caller's TZ is put back, or removed if it was unset, and tzset makes it take effect
    // again.
    if (saved) {
        setenv("TZ", saved_tz.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

// The build command end to end over a fake stub in a scratch folder.
class BuilderCommand : public testing::Test {
protected:
    ScratchDir dir;
    std::string stub, source, out;
    // The source holds a 2000-byte hello.txt and a 1-byte sub/x.txt, which gives the "2 files,
    // 2001 bytes" preamble checked below.
    void SetUp() override {
        stub = (dir.path / "stub.exe").string();
        WriteBytes(stub, MakeFakeStub());
        source = (dir.path / "src").string();
        WriteText(dir.path / "src" / "hello.txt", std::string(2000, 'h'));
        WriteText(dir.path / "src" / "sub" / "x.txt", "x");
        out = (dir.path / "out.exe").string();
    }
    // Every build uses the fake stub. Exit codes seen here are 0 for success, 1 for a failed build
    // and 2 for a usage error.
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--stub", stub});
        return ondrix::RunBuildCommand(args);
    }
    // Listing the scratch folder before and after a build shows whether anything was left behind.
    std::vector<std::string> Listing() { return ListFolder(dir.path); }
};

// The output gets the owner execute bit. A second build from the same inputs must give identical
// bytes.
TEST_F(BuilderCommand, BuildsAReproducibleFinishedFile) {
    ASSERT_EQ(Run({"-o", out, "--caption", "Cap", source}), 0);
    const Bytes first = ondrix::ReadFile(out);
    const ondrix::FinishedFileReport r = ondrix::InspectFinishedFile(first);
    EXPECT_TRUE(r.AllChecksPass());
    EXPECT_EQ(r.config.option_flags, uint32_t{OPT_CAPTION});
    EXPECT_EQ(r.preamble[4], "Self-extracting archive: 2 files, 2001 bytes.");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    ASSERT_EQ(Run({"-o", out, "--caption", "Cap", source}), 0);
    EXPECT_EQ(ondrix::ReadFile(out), first) << "same inputs, same bytes";
}

// A password alone is enough to set OPT_ENCRYPTED in the stored config.
TEST_F(BuilderCommand, MarksAnEncryptedBuild) {
    ASSERT_EQ(Run({"-o", out, "--password", "pw", source}), 0);
    const ondrix::FinishedFileReport r = ondrix::InspectFinishedFile(ondrix::ReadFile(out));
    EXPECT_TRUE(r.config.option_flags & OPT_ENCRYPTED);
}

// A 65-character caption and the Windows device name CON.txt both fail the build with exit 1, not
// a usage error. Both must leave the folder as it was, with no temporary file left. An unknown
// option gives exit 2.
TEST_F(BuilderCommand, AFailedBuildLeavesNothingAtTheOutput) {
    const auto before = Listing();
    EXPECT_EQ(Run({"-o", out, "--caption", std::string(65, 'c'), source}), 1);
    WriteText(dir.path / "src" / "CON.txt", "device");
    EXPECT_EQ(Run({"-o", out, source}), 1);
    EXPECT_EQ(Listing(), before) << "no output and no temporary file";
    EXPECT_EQ(Run({"-o", out, "--bogus", source}), 2);
}

// The build refuses an output inside an input folder and an output equal to the stub, leaving both
// files' bytes unchanged.
TEST_F(BuilderCommand, NeverWritesOverAnInput) {
    const std::string inside = source + "/old.exe";
    WriteText(inside, "previous build");
    EXPECT_EQ(Run({"-o", inside, source}), 1);
    EXPECT_EQ(ondrix::ReadFile(inside), B("previous build"));
    EXPECT_EQ(Run({"-o", stub, source}), 1);
    EXPECT_EQ(ondrix::ReadFile(stub), MakeFakeStub());
}

// Two folders named src merge into one tree. Adding HELLO.txt collides with hello.txt when case is
// ignored, so that build fails and no output is left.
TEST_F(BuilderCommand, TwoPathsOfOneNameMergeUnlessAFileCollides) {
    const std::string other = (dir.path / "other" / "src").string();
    WriteText(other + "/y.txt", "y");
    EXPECT_EQ(Run({"-o", out, source, other}), 0);
    std::filesystem::remove(out);
    WriteText(other + "/HELLO.txt", "the same file on Windows");
    EXPECT_EQ(Run({"-o", out, source, other}), 1);
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace buildertest
