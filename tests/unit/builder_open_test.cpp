// The builder's side of opening a file after a run: --open and --open-args
// into the Preamble's second string, the checks against the files packed,
// the folder's variables bit, and what `info` shows of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "builder/checks/extractor_checks.h"
#include "builder/commands/build_options.h"
#include "builder/commands/commands.h"
#include "builder/file_io.h"
#include "builder/finished/finished_file.h"
#include "builder/finished/stub_layout.h"
#include "builder_test_support.h"
#include "format/layout.h"

namespace buildertest {
namespace {

using ondrix::BuildOptions;
using ondrix::ParseBuildArguments;
using ondrix::UsageError;

// A name of `size` bytes in folders of 100 bytes, each component well within
// what Windows takes.
std::string LongName(size_t size) {
    std::string name(size, 'n');
    for (size_t at = 50; at < size; at += 100) name[at] = '/';
    return name;
}

std::vector<std::string> WithBase(std::vector<std::string> extra) {
    std::vector<std::string> args = {"-o", "out.exe", "dir"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST(BuilderOpenOptions, OpenAndItsArgumentsMakeTheSecondString) {
    struct Case {
        std::vector<std::string> extra;
        std::string open;
        uint32_t flags;
    } const cases[] = {
        {{}, "", 0},
        {{"--open", "setup.exe"}, "setup.exe", 0},
        {{"--open", "bin/setup.exe", "--open-args", "/quiet"}, "bin/setup.exe\t/quiet", 0},
        {{"--open-args=/a \"b c\"", "--open=setup.exe"}, "setup.exe\t/a \"b c\"", 0},
        // A TAB in the arguments stays: the extractor splits at the first.
        {{"--open", "setup.exe", "--open-args", "a\tb"}, "setup.exe\ta\tb", 0},
        {{"--open", "setup.exe", "--open-args", ""}, "setup.exe", 0},
        {{"--open", "caf\xC3\xA9.txt"}, "caf\xC3\xA9.txt", OPT_UTF8_TEXTS},
        {{"--open", "setup.exe", "--open-args", "\xE2\x82\xAC"}, "setup.exe\t\xE2\x82\xAC", OPT_UTF8_TEXTS},
        {{"--open", LongName(1023)}, LongName(1023), 0},
        {{"--open", LongName(1000), "--open-args", std::string(22, 'a')},
         LongName(1000) + "\t" + std::string(22, 'a'),
         0},
    };
    for (const Case& c : cases) {
        const BuildOptions o = ParseBuildArguments(WithBase(c.extra));
        EXPECT_EQ(o.settings.preamble.open, c.open) << testing::PrintToString(c.extra);
        EXPECT_EQ(o.settings.option_flags, c.flags) << testing::PrintToString(c.extra);
    }
}

TEST(BuilderOpenOptions, RefusesAnUnsafeNameAndArgumentsWithoutOpen) {
    const std::vector<std::vector<std::string>> cases = {
        {"--open-args", "/quiet"},
        {"--open-args", "/quiet", "--open-args", "/q"},
        {"--open", "a.exe", "--open", "b.exe"},
        {"--open", ""},
        {"--open"},
        {"--open", "setup.exe", "--open-args", "a\nb"},
        {"--open", "setup.exe", "--open-args", "a\rb"},
        {"--open", "\xFF.exe"},  // not UTF-8
        {"--open", LongName(1024)},
        {"--open", LongName(1000), "--open-args", std::string(23, 'a')},
    };
    for (const auto& extra : cases) {
        EXPECT_THROW(ParseBuildArguments(WithBase(extra)), UsageError) << testing::PrintToString(extra);
    }
    // Names that could lead out of the destination, name a device, a drive,
    // a folder, or hold a control character.
    const char* const unsafe[] = {
        "../setup.exe",
        "bin/../../setup.exe",
        "..\\setup.exe",
        "/setup.exe",
        "\\setup.exe",
        "C:setup.exe",
        "C:\\setup.exe",
        "setup.exe:stream",
        "CON",
        "bin/nul.txt",
        "com1.exe",
        "bin/",
        "bin\\",
        "a\tb.exe",
        "a\x01.exe",
        "//server/share/setup.exe",
        "...",
        "a/ /b.exe",
        // Started by Windows under another name than the one checked, or a
        // shortcut the shell would follow out of the destination.
        "setup.exe.",
        "setup.exe ",
        "bin./setup.exe",
        "setup.lnk",
        "Site.URL",
        "dos.pif",
        "x.scf",
    };
    for (const char* name : unsafe) {
        try {
            (void)ParseBuildArguments(WithBase({"--open", name}));
            ADD_FAILURE() << "taken: " << name;
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find("--open"), std::string::npos) << e.what();
        }
    }
}

TEST(BuilderOpenOptions, AFolderNamingVariablesIsMarkedForExpansion) {
    struct Case {
        const char* folder;
        bool marked;
    } const cases[] = {
        {"C:\\Acme", false},
        {"%ProgramFiles%\\Acme", true},
        {"C:\\%USERNAME%", true},
        {"C:\\100%", false},
        {"C:\\100%%", false},
        {"%%\\x", false},
        {"C:\\a%b\\c%d", true},  // "%b\c%" looks like a name; unset, it stays
        {"", false},
    };
    for (const Case& c : cases) {
        const BuildOptions o = ParseBuildArguments(WithBase({"--folder", c.folder}));
        EXPECT_EQ((o.settings.option_flags & OPT_EXPAND_FOLDER) != 0, c.marked) << c.folder;
        EXPECT_EQ(o.settings.preamble.folder, c.folder) << "kept as written";
        EXPECT_EQ(ondrix::FolderNamesVariables(c.folder), c.marked) << c.folder;
    }
}

TEST(BuilderOpenOptions, ARelativeDefaultFolderIsWarnedAbout) {
    struct Case {
        const char* folder;
        bool warned;
    } const cases[] = {
        {"Acme", true},
        {"Acme\\Tools", true},
        {"..\\Acme", true},
        {"C:Acme", true},  // relative to the drive's current folder
        {"\\Acme", true},  // relative to the current drive
        {"/Acme", true},
        {"C:\\Acme", false},
        {"c:/Acme", false},
        {"C:\\", false},
        {"\\\\server\\share\\Acme", false},
        {"%ProgramFiles%\\Acme", false},  // a variable names the folder of that system
        {".", false},                     // the program's own folder, on purpose
        {"", false},                      // the default: TMP, TEMP, ...
    };
    for (const Case& c : cases) {
        const std::string warning = ondrix::RelativeFolderWarning(c.folder);
        EXPECT_EQ(!warning.empty(), c.warned) << c.folder << ": " << warning;
        if (c.warned) {
            EXPECT_NE(warning.find(c.folder), std::string::npos) << warning;
        }
    }
}

TEST(BuilderOpenPreamble, TheSecondStringHasItsRoomAndCountsInTheWhole) {
    struct Case {
        size_t open, info;
        bool fits;
    } const cases[] = {
        {1023, 0, true},
        {1024, 0, false},
        // 1256 bytes in all with the five NULs, and one more.
        {1023, 228, true},
        {1023, 229, false},
    };
    for (const Case& c : cases) {
        ondrix::PreambleStrings s;
        s.open = std::string(c.open, 'o');
        s.info = std::string(c.info, 'i');
        bool fits = true;
        try {
            const Bytes region = ondrix::BuildPreamble(s);
            // The second string, right after the folder's NUL.
            ASSERT_EQ(region.size(), c.open + c.info + 5);
            EXPECT_EQ(std::string(region.begin() + 1, region.begin() + 1 + static_cast<long>(c.open)), s.open);
        } catch (const ondrix::BuildError&) {
            fits = false;
        }
        EXPECT_EQ(fits, c.fits) << c.open << "/" << c.info;
    }
}

// The build command over a fake stub, as BuilderCommand does.
class BuilderOpen : public testing::Test {
protected:
    ScratchDir dir;
    std::string stub, source, zip, out;
    void SetUp() override {
        stub = (dir.path / "stub.exe").string();
        WriteBytes(stub, MakeFakeStub());
        source = (dir.path / "src").string();
        WriteText(dir.path / "src" / "setup.exe", "MZ program");
        WriteText(dir.path / "src" / "docs" / "read me.txt", "read me");
        out = (dir.path / "out.exe").string();
    }
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--stub", stub});
        return ondrix::RunBuildCommand(args);
    }
};

TEST_F(BuilderOpen, TheNameMustBeAFilePackedAsTheArchiveNamesIt) {
    const auto before = ListFolder(dir.path);
    struct Case {
        const char* name;
        int status;
        const char* stored = "";
    } const cases[] = {
        {"src/setup.exe", 0, "src/setup.exe"},
        {"src/docs/read me.txt", 0, "src/docs/read me.txt"},
        {"setup.exe", 0, "src/setup.exe"},  // inside the folder given
        {"docs/read me.txt", 0, "src/docs/read me.txt"},
        {"read me.txt", 2},     // not directly inside the folder given
        {"src/SETUP.EXE", 2},   // not as stored
        {"src\\setup.exe", 2},  // the archive separates with '/'
        {"src/docs", 2},        // a folder
        {"src/missing.exe", 2},
        {"src/../src/setup.exe", 2},  // unsafe, refused before reading anything
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run({"-o", out, "--open", c.name, source}), c.status) << c.name;
        if (c.status != 0) {
            EXPECT_EQ(ListFolder(dir.path), before) << c.name << ": no output and no temporary file";
        } else {
            EXPECT_EQ(ondrix::InspectFinishedFile(ondrix::ReadFile(out)).preamble[PRE_OPEN], c.stored) << c.name;
            std::filesystem::remove(out);
        }
    }
}

TEST_F(BuilderOpen, ARefusalNamesTheEntryMeant) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run({"-o", out, "--open", "read me.txt", source}), 2);
    std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("--open \"read me.txt\" is not one of the files being packed (the archive names it "
                         "\"src/docs/read me.txt\")"),
              std::string::npos)
        << shown;

    // Two folders given that both hold the name: the one meant is asked for.
    const std::filesystem::path other = dir.path / "other";
    WriteText(other / "setup.exe", "MZ");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run({"-o", out, "--open", "setup.exe", source, other.string()}), 2);
    shown = testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("--open \"setup.exe\" names more than one packed file: \"other/setup.exe\", "
                         "\"src/setup.exe\""),
              std::string::npos)
        << shown;
}

TEST_F(BuilderOpen, TheNameMayComeFromAnInputArchive) {
    const std::string input = (dir.path / "in.zip").string();
    const Bytes archive = MakeZip({Stored("app/", {}), Stored("app/setup.exe", B("MZ"))});
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    EXPECT_EQ(Run({"-o", out, "--open", "app/setup.exe", "--zip", input}), 0);
    EXPECT_EQ(Run({"-o", out, "--open", "app", "--zip", input}), 2);
}

TEST_F(BuilderOpen, APreambleGrownTooLongIsRefusedWithNoOutput) {
    const auto before = ListFolder(dir.path);
    // The second string fits its room, but not together with the others.
    EXPECT_EQ(Run({"-o", out, "--open", "src/setup.exe", "--open-args", std::string(1000, 'a'), "--message",
                   std::string(300, 'm'), source}),
              1);
    EXPECT_EQ(ListFolder(dir.path), before);
}

TEST_F(BuilderOpen, TheCommandAndTheBitSurviveTheFinishedFileAndInfoShowsThem) {
    ASSERT_EQ(Run({"-o", out, "--folder", "%ProgramFiles%\\Acme", "--open", "src/setup.exe", "--open-args",
                   "/quiet \"x y\"", source}),
              0);
    const ondrix::FinishedFileReport r = ondrix::InspectFinishedFile(ondrix::ReadFile(out));
    EXPECT_TRUE(r.AllChecksPass());
    EXPECT_EQ(r.preamble, (std::vector<std::string>{"%ProgramFiles%\\Acme", "src/setup.exe\t/quiet \"x y\"", "", "",
                                                    "Self-extracting archive: 2 files, 17 bytes."}));
    EXPECT_EQ(r.config.option_flags, uint32_t{OPT_EXPAND_FOLDER});
    EXPECT_EQ(ondrix::OptionNames(r.config.option_flags), (std::vector<std::string>{"OPT_EXPAND_FOLDER"}));

    testing::internal::CaptureStdout();
    const int status = ondrix::RunInfoCommand({out});
    std::fflush(stdout);
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    for (const char* line : {"OPT_EXPAND_FOLDER", "preamble open:     \"src/setup.exe\\x09/quiet \\\"x y\\\"\"",
                             "open after run:    \"src/setup.exe\"\n", "open args:         \"/quiet \\\"x y\\\"\"\n"}) {
        EXPECT_NE(shown.find(line), std::string::npos) << line << "\nin:\n" << shown;
    }
}

}  // namespace
}  // namespace buildertest
