// Path helpers and joins, without running a walk.
#include "tests/unit/engine_test_support.h"

namespace enginetest {
namespace {

TEST(EnginePaths, FileNamePart) {
    struct Case {
        const char* path;
        const char* part;
    };
    for (const Case& c : {Case{"\\a", "\\a"}, Case{"C:\\out\\", ""}, Case{"name", "name"}, Case{"a/b\\c", "c"},
                          Case{"", ""}, Case{"/x/y", "y"}}) {
        EXPECT_STREQ(FileNamePart(c.path), c.part) << c.path;
    }
}

TEST(EnginePaths, TrailingBackslashes) {
    struct Case {
        const char* in;
        const char* added;
        const char* trimmed;
    };
    for (const Case& c : {Case{"C:\\out", "C:\\out\\", "C:\\out"}, Case{"C:\\out\\", "C:\\out\\", "C:\\out"},
                          Case{"C:\\", "C:\\", "C:\\"}, Case{"C:\\out/", "C:\\out/", "C:\\out/"},
                          Case{"\\\\srv\\\\", "\\\\srv\\\\", "\\\\srv\\\\"}, Case{"ab", "ab\\", "ab"}}) {
        char path[261];
        std::snprintf(path, sizeof path, "%s", c.in);
        AddTrailingBackslash(path);
        EXPECT_STREQ(path, c.added) << c.in;
        std::snprintf(path, sizeof path, "%s", c.in);
        TrimTrailingBackslash(path);
        EXPECT_STREQ(path, c.trimmed) << c.in;
    }
    char full[4] = "abc";
    AddTrailingBackslash(full, sizeof full);
    EXPECT_STREQ(full, "abc");
}

TEST(EnginePaths, BuildEntryPathJoinsOnce) {
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    };
    for (const Case& c :
         {Case{"C:\\out", "a/b/c.txt", "C:\\out\\a\\b\\c.txt"}, Case{"C:\\out\\", "a.txt", "C:\\out\\a.txt"},
          Case{"C:\\out/", "a.txt", "C:\\out\\a.txt"}, Case{"C:\\out", "/a.txt", "C:\\out\\a.txt"},
          Case{"C:\\out", "//a.txt", "C:\\out\\\\a.txt"}}) {
        ResetEngineState();
        std::snprintf(program_state.destination_folder, kPathRoom, "%s", c.folder);
        std::snprintf(extract_state.entry_path, kEntryPathRoom, "%s", c.name);
        ASSERT_FALSE(BuildEntryPath().aborted());
        EXPECT_STREQ(extract_state.entry_path, c.joined) << c.folder << " + " << c.name;
        EXPECT_STREQ(extract_state.display_path, c.joined) << c.folder << " + " << c.name;
    }
    ResetEngineState();
}

TEST(EnginePaths, JoinPathFitsItsRoomOrSaysSo) {
    struct Case {
        const char* folder;
        const char* name;
        size_t room;
        bool fits;
        const char* joined;  // what `out` holds, whole or cut
    };
    for (const Case& c :
         {Case{"C:\\out", "a.txt", 13, true, "C:\\out\\a.txt"}, Case{"C:\\out", "a.txt", 12, false, "C:\\out\\a.tx"},
          Case{"C:\\out", "a.txt", 7, false, "C:\\out"}, Case{"C:\\out/", "/a", 10, true, "C:\\out/a"},
          Case{"", "/a/b", 10, true, "a/b"}, Case{"C:\\longer", "a", 5, false, "C:\\l"}}) {
        char out[32];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(JoinPath(out, c.room, c.folder, c.name), c.fits) << c.folder << " + " << c.name;
        EXPECT_STREQ(out, c.joined) << c.folder << " + " << c.name;
        EXPECT_EQ(out[c.room], '#') << c.folder << " + " << c.name;
    }
}

}  // namespace
}  // namespace enginetest
