// build -C DIR: the PATHs taken inside DIR and named as given there, the
// refusals of PATHs that are not inside it, and an output that would lie in a
// folder being packed.
#include <filesystem>
#include <string>
#include <vector>

#include "builder/commands/commands.h"
#include "builder/file_io.h"
#include "builder/finished/finished_file.h"
#include "builder/zip/zip_from_paths.h"
#include "builder/zip/zip_model.h"
#include "builder_test_support.h"
#include "format/layout.h"

namespace buildertest {
namespace {

// Each test gets its own scratch folder holding a stub, a tree to pack, an empty folder "nothing",
// a file outside the tree and a one-entry zip. The tree holds files two levels deep, a dot-file, a
// dot-folder and an empty folder.
class BuilderFolderOption : public testing::Test {
protected:
    // Every refusal case compares ListFolder of this folder before and after, so everything a
    // build might leave behind would lie here.
    ScratchDir dir;
    // Paths as strings inside dir. out lies beside the tree, not in it, so builds of "-C tree" do
    // not meet the output-in-a-packed-folder refusal.
    std::string stub, tree, out;
    void SetUp() override {
        stub = (dir.path / "stub.exe").string();
        WriteBytes(stub, MakeFakeStub());
        tree = (dir.path / "tree").string();
        WriteText(dir.path / "tree" / "bin" / "setup.exe", "MZ program");
        WriteText(dir.path / "tree" / "bin" / "lib" / "x.dll", "MZ library");
        WriteText(dir.path / "tree" / "docs" / "readme.txt", "read me");
        WriteText(dir.path / "tree" / ".hidden", "a dot-file");
        WriteText(dir.path / "tree" / ".cfg" / "settings", "a dot-folder");
        std::filesystem::create_directories(dir.path / "tree" / "empty");
        std::filesystem::create_directories(dir.path / "nothing");
        WriteText(dir.path / "outside.txt", "not in the tree");
        // The zip is there only so that --zip can be given together with -C in the refusal cases.
        WriteBytes(dir.path / "a.zip", MakeZip({Stored("a.txt", B("a"))}));
        out = (dir.path / "out.exe").string();
    }
    // The status of the build, and what it printed on stderr.
    int Build(std::vector<std::string> args, std::string* shown = nullptr) {
        // The stub and --quiet go in front of every argument list, so the cases give only -o, -C,
        // options and PATHs.
        args.insert(args.begin(), {"--stub", stub, "--quiet"});
        // The capture is ended on every call, even when the caller passes no string for it, so one
        // capture never spills into the next build.
        testing::internal::CaptureStderr();
        const int status = ondrix::RunBuildCommand(args);
        const std::string err = testing::internal::GetCapturedStderr();
        if (shown != nullptr) *shown = err;
        return status;
    }
    std::vector<std::string> NamesIn(const std::string& file) {
        std::vector<std::string> names;
        // The names come back in the order the archive stores them, so the cases check that order
        // as well as the set.
        for (const ondrix::ZipEntry& e : ondrix::ReadZip(ondrix::ReadFile(file)).entries) names.push_back(e.name);
        return names;
    }
};

TEST_F(BuilderFolderOption, StoresThePathsAsNamedInsideTheFolder) {
    // In byte order '.' sorts before letters, so the dot-file and dot-folder come first. A folder
    // holding files has no entry of its own; only the empty one is stored, as "empty/" with a
    // trailing slash.
    const std::vector<std::string> everything = {".cfg/settings", ".hidden",         "bin/lib/x.dll",
                                                 "bin/setup.exe", "docs/readme.txt", "empty/"};
    struct Case {
        const char* what;
        std::vector<std::string> args;  // with "TREE" for the tree's path
        std::vector<std::string> names;
    } const cases[] = {
        {"the folder's contents, dot-files too", {"-C", "TREE", "."}, everything},
        {"DIR/ and ./", {"-C", "TREE/", "./"}, everything},
        {"a dot with empty parts", {"-C", "TREE", ".//./"}, everything},
        {"--directory=DIR", {"--directory=TREE", "."}, everything},
        {"a folder and a file",
         {"-C", "TREE", "bin", "docs/readme.txt"},
         {"bin/lib/x.dll", "bin/setup.exe", "docs/readme.txt"}},
        {"-C after the PATHs, ./ and // and / at the end",
         {"./bin//lib/", ".hidden", "-C", "TREE"},
         {".hidden", "bin/lib/x.dll"}},
        {"an empty folder", {"-C", "TREE", "empty"}, {"empty/"}},
        {"a folder inside", {"-C", "TREE/bin", "."}, {"lib/x.dll", "setup.exe"}},
        {"a PATH that looks like an option, after --", {"-C", "TREE", "--", "bin/lib"}, {"bin/lib/x.dll"}},
    };
    // Each case builds into the same output and removes it afterwards, so every case starts
    // without an output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-o", out};
        for (std::string a : c.args) {
            // Only the first "TREE" is replaced, which is enough since no argument holds two. The
            // 4 is the mark's length; "TREE/" becomes the tree path plus "/", and
            // "--directory=TREE" keeps its prefix.
            if (const size_t at = a.find("TREE"); at != std::string::npos) a.replace(at, 4, tree);
            args.push_back(a);
        }
        std::string shown;
        // ASSERT ends the whole test on the first failing build, printing its stderr; the names of
        // a build that failed are not checked.
        ASSERT_EQ(Build(args, &shown), 0) << shown;
        EXPECT_EQ(NamesIn(out), c.names);
        std::filesystem::remove(out);
    }
}

TEST_F(BuilderFolderOption, RefusesWhatIsNotInsideTheFolder) {
    // Taken once: after every refused case the scratch folder must list exactly the same, no
    // output and no temporary file.
    const auto before = ListFolder(dir.path);
    struct Case {
        std::vector<std::string> args;  // with "TREE" for the tree's path, "DIR" for the scratch folder's
        int status;
        const char* shown;  // a part of the message
    } const cases[] = {
        {{"-C", "TREE", "../outside.txt"}, 2, "PATH \"../outside.txt\" has a \"..\" part"},
        {{"-C", "TREE", "bin/../docs"}, 2, "\"..\" part"},
        {{"-C", "TREE", "bin/.."}, 2, "\"..\" part"},
        {{"-C", "TREE", "DIR/outside.txt"}, 2, "is absolute"},
        {{"-C", "TREE", ""}, 2, "a PATH is empty"},
        {{"-C", "TREE", ".", "bin"}, 2, "PATH \"bin\" lies inside PATH \".\""},
        {{"-C", "TREE", "docs/readme.txt", "./docs"}, 2, "PATH \"docs/readme.txt\" lies inside PATH \"./docs\""},
        {{"-C", "TREE", "bin", "./bin/"}, 2, "PATH \"./bin/\" names what PATH \"bin\" names"},
        {{"-C", "TREE", "-C", "TREE", "."}, 2, "give -C only once"},
        {{"-C", "", "."}, 2, "-C needs a folder"},
        {{"-C", "TREE", "--zip", "DIR/a.zip"}, 2, "-C is for PATHs"},
        {{"-C", "TREE"}, 2, "nothing to pack"},
        {{"-C", "DIR/missing", "."}, 1, "cannot use the folder -C DIR/missing: "},
        {{"-C", "DIR/outside.txt", "."}, 1, "-C DIR/outside.txt is not a folder"},
        {{"-C", "DIR/nothing", "."}, 1, "nothing to pack: the folder -C DIR/nothing is empty"},
        {{"-C", "TREE", "missing.txt"}, 1, "cannot read TREE/missing.txt"},
        // --open names the file as stored: not relative to a folder given.
        {{"-C", "TREE", "--open", "setup.exe", "."}, 2, "(the archive names it \"bin/setup.exe\")"},
        {{"-C", "TREE", "--open", "setup.exe", "bin"}, 2, "(the archive names it \"bin/setup.exe\")"},
    };
    // Replaces every "TREE" first, then every "DIR". It is applied to the expected message too, so
    // "cannot read TREE/missing.txt" is matched against the real path.
    const auto fill = [&](std::string a) {
        for (const auto& [mark, path] : {std::pair<std::string, std::string>{"TREE", tree}, {"DIR", dir.path}}) {
            // The search resumes after the inserted path, so a mark that the inserted path itself
            // contains is not replaced again.
            for (size_t at = a.find(mark); at != std::string::npos; at = a.find(mark, at + path.size())) {
                a.replace(at, mark.size(), path);
            }
        }
        return a;
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-o", out};
        for (const std::string& a : c.args) args.push_back(fill(a));
        // The trace shows the arguments after the marks are filled in, which is what the build was
        // given.
        SCOPED_TRACE(testing::PrintToString(args));
        std::string shown;
        EXPECT_EQ(Build(args, &shown), c.status);
        // The message need only contain the case's text somewhere in stderr.
        EXPECT_NE(shown.find(fill(c.shown)), std::string::npos) << shown;
        EXPECT_EQ(ListFolder(dir.path), before) << "no output and no temporary file";
    }
}

TEST_F(BuilderFolderOption, OpenNamesTheFileAsStored) {
    ASSERT_EQ(Build({"-o", out, "-C", tree, "--open", "bin/setup.exe", "--open-args", "/quiet", "."}), 0);
    // The preamble's open field holds the stored name and the --open-args value, joined by a tab.
    EXPECT_EQ(ondrix::InspectFinishedFile(ondrix::ReadFile(out)).preamble[PRE_OPEN], "bin/setup.exe\t/quiet");
}

// Whether the output exists yet or not, one that would lie in a folder being
// packed is refused: a build after it would pack it.
TEST_F(BuilderFolderOption, AnOutputInAFolderPackedIsRefusedOnEveryRun) {
    // inside lies directly in the tree and deeper two levels down; packing "." from the tree
    // covers both.
    const std::string inside = tree + "/app.exe";
    const std::string deeper = tree + "/bin/lib/app.exe";
    std::string shown;
    for (const std::string& output : {inside, deeper}) {
        SCOPED_TRACE(output);
        EXPECT_EQ(Build({"-o", output, "-C", tree, "."}, &shown), 1);
        EXPECT_NE(shown.find("the output " + output + " would lie in "), std::string::npos) << shown;
        // A refused run leaves nothing at the output path.
        EXPECT_FALSE(std::filesystem::exists(output));
    }
    // A tree given as a plain PATH is packed just the same, so the output is refused there too.
    EXPECT_EQ(Build({"-o", inside, tree}), 1) << "without -C too";
    // -C applies to the PATHs only: -o app.exe is in the current folder.
    const std::filesystem::path previous = std::filesystem::current_path();
    // With the tree as the current folder, "-C ." packs the tree and "app.exe" is in it; the
    // message names both as they were given.
    std::filesystem::current_path(tree);
    EXPECT_EQ(Build({"-o", "app.exe", "-C", ".", "."}, &shown), 1);
    EXPECT_NE(shown.find("the output app.exe would lie in ."), std::string::npos) << shown;
    // From the scratch folder, "-C tree" packs the tree while app.exe lies beside it, so this
    // build succeeds.
    std::filesystem::current_path(dir.path);
    EXPECT_EQ(Build({"-o", "app.exe", "-C", "tree", "."}), 0);
    // The current folder is put back before the remaining checks, so later tests do not run inside
    // a scratch folder that is removed with the fixture.
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::exists(dir.path / "app.exe"));
    EXPECT_FALSE(std::filesystem::exists(inside));

    // One made outside the folders packed stays out of the next builds.
    ASSERT_EQ(Build({"-o", inside, "-C", tree, "bin"}), 0);
    const Bytes first = ondrix::ReadFile(inside);
    ASSERT_EQ(Build({"-o", inside, "-C", tree, "bin"}), 0);
    // The second build gives the same bytes, which also needs a build to be the same for the same
    // input, and its names are still bin's two files.
    EXPECT_EQ(ondrix::ReadFile(inside), first);
    EXPECT_EQ(NamesIn(inside), (std::vector<std::string>{"bin/lib/x.dll", "bin/setup.exe"}));
    // Made, it is still refused, and kept as it was.
    EXPECT_EQ(Build({"-o", inside, "-C", tree, "."}, &shown), 1);
    EXPECT_NE(shown.find("a folder being packed"), std::string::npos) << shown;
    EXPECT_EQ(ondrix::ReadFile(inside), first);
}

// As the cases show, empty parts and "." parts are dropped and the folder itself comes out as "";
// names that merely start or end with dots are kept. Empty paths, any ".." part and absolute
// paths, "//a" among them, throw UsageError.
TEST(BuilderNameInFolder, DropsEmptyAndDotParts) {
    struct Case {
        const char* path;
        const char* name;
    } const cases[] = {
        {".", ""},      {"./", ""},       {".//.", ""},           {"a", "a"},
        {"./a", "a"},   {"a/", "a"},      {"a//b/./c/", "a/b/c"}, {".hidden", ".hidden"},
        {"...", "..."}, {"a/.b", "a/.b"}, {"..a/b..", "..a/b.."},
    };
    for (const Case& c : cases) EXPECT_EQ(ondrix::NameInFolder(c.path), c.name) << c.path;
    for (const char* refused : {"", "..", "../a", "a/..", "a/../b", "./..", "/", "/a", "//a"}) {
        EXPECT_THROW(ondrix::NameInFolder(refused), ondrix::UsageError) << refused;
    }
}

}  // namespace
}  // namespace buildertest
