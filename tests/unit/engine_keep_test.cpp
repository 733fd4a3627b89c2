// No good file is lost: a file over another is written under a temporary
// name beside its place and put there only once whole and checked, a new
// one only where nothing was, so a run that stops or fails leaves whatever
// stood at the file's place byte for byte, no part of the file, no temporary
// file, and none of the folders it made for nothing; a password that does
// not fit is asked again.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "tests/unit/engine_test_support.h"

namespace enginetest {
namespace {

using EngineKeep = EngineTest;
namespace fs = std::filesystem;

// Everything below `root`, relative, folders ending with '/'.
std::set<std::string> Listing(const std::string& root) {
    std::set<std::string> found;
    if (!fs::exists(root)) return found;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(item.path(), root).string();
        if (item.is_directory()) name += "/";
        found.insert(name);
    }
    return found;
}

time_t Modified(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : time_t{-1};
}

// Whether the file being written is `name`.
bool Writing(const char* name) { return std::string(extract_state.display_path).ends_with(name); }

// A path of the engine's as this system writes it.
std::string Native(const char* path) {
    std::string native = path;
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

// Files made by the run under a temporary name and left.
int TemporaryFilesLeft() {
    int left = 0;
    for (const std::string& path : Script().new_files) {
        left += fs::path(Native(path.c_str())).filename().string().starts_with("~") ? 1 : 0;
    }
    return left;
}

// How a run is made to fail in the middle of the entry "file.bin" (100,000
// bytes: many blocks and decoder windows).
struct Fault {
    const char* what;
    int code;    // the run's result
    int reason;  // LastFailure().reason
    std::function<void(TestEntry& entry)> arrange;
};

std::vector<Fault> Faults() {
    return {
        {"a write failing mid-file", ABORT_FATAL, MSG_WRITE_ERROR, [](TestEntry&) { Script().write_budget = 40000; }},
        {"a disk that fills at the close", ABORT_FATAL, MSG_WRITE_ERROR,
         [](TestEntry&) { Script().disk_room = 70000; }},
        {"Yes to the abort question mid-entry", ABORT_FATAL, FAILURE_USER_ABORT,
         [](TestEntry&) {
             auto polls = std::make_shared<int>(0);
             Script().on_poll = [polls] { return Writing("file.bin") && ++*polls == 2; };
         }},
        {"Yes to the abort question at the entry's last block", ABORT_FATAL, FAILURE_USER_ABORT,
         [](TestEntry& entry) {
             entry.data = SampleData(100);
             Script().on_poll = [] { return Writing("file.bin"); };
         }},
        {"a CRC mismatch", ABORT_FATAL, MSG_BAD_CRC, [](TestEntry& entry) { entry.crc = Crc(entry.data) ^ 1u; }},
        {"a method it cannot unpack", ABORT_FATAL, MSG_UNSUPPORTED_METHOD, [](TestEntry& entry) { entry.method = 6; }},
        {"a wrong password, then Cancel", ABORT_CANCEL, FAILURE_CANCEL,
         [](TestEntry& entry) {
             entry.password = "right";
             extract_state.password = const_cast<char*>("wrong");
             Script().on_password = [](int) { return static_cast<int>(kPasswordCancelled); };
         }},
        {"a wrong password, nobody to ask", ABORT_FATAL, MSG_WRONG_PASSWORD,
         [](TestEntry& entry) {
             entry.password = "right";
             extract_state.password = const_cast<char*>("wrong");
         }},
    };
}

TEST_F(EngineKeep, AStoppedOrFailedRunLeavesTheOldFileWholeAndNothingOfItsOwn) {
    const Bytes old_data = ToBytes("the complete old file, which must stay as it is");
    for (const Fault& f : Faults()) {
        for (const uint16_t method : {uint16_t{0}, uint16_t{8}}) {
            SCOPED_TRACE(std::string(f.what) + (method ? ", deflated" : ", stored"));
            ResetScript();
            extract_state.password = nullptr;
            fs::remove_all(out_);
            // An existing folder with the old file and an empty folder, and a
            // file extracted whole before the one that fails.
            fs::create_directories(Out("kept/empty"));
            WriteFileBytes(Out("kept/file.bin"), old_data);
            const time_t old_time = Modified(Out("kept/file.bin"));
            TestEntry entry{.name = "kept/file.bin", .data = SampleData(100000, 5), .method = method};
            f.arrange(entry);
            const std::vector<TestEntry> entries = {{.name = "first/one.txt", .data = ToBytes("one")},
                                                    entry,
                                                    {.name = "after.txt", .data = ToBytes("after")}};
            EXPECT_EQ(Run(entries), f.code);
            EXPECT_EQ(LastFailure().reason, f.reason);
            EXPECT_EQ(ReadFileBytes(Out("kept/file.bin")), old_data);
            EXPECT_EQ(Modified(Out("kept/file.bin")), old_time);
            EXPECT_EQ(Listing(out_),
                      (std::set<std::string>{"first/", "first/one.txt", "kept/", "kept/empty/", "kept/file.bin"}));
            EXPECT_EQ(extract_state.files_done, 1u);
            EXPECT_EQ(extract_state.output_file, kNoFile);
            EXPECT_EQ(TemporaryFilesLeft(), 0);
            // The box, where there is one, names the file at its place.
            for (const ShownBox& box : Script().boxes) {
                if (f.reason != MSG_UNSUPPORTED_METHOD && f.reason != MSG_WRONG_PASSWORD) {
                    EXPECT_NE(box.text.find(EnginePath("kept/file.bin")), std::string::npos) << box.text;
                }
            }
        }
    }
    extract_state.password = nullptr;
}

TEST_F(EngineKeep, AStoppedOrFailedRunRemovesTheFoldersItMadeForNothing) {
    // Into a destination that does not exist yet, below a folder that does:
    // the folders made for the failing entry go, and so does the destination
    // when nothing was extracted into it; a folder that holds a file (or
    // something the run did not make) stays, with those above it.
    const std::string parent = scratch_ + "/parent";
    for (const Fault& f : Faults()) {
        for (const bool earlier_file : {false, true}) {
            SCOPED_TRACE(std::string(f.what) + (earlier_file ? ", after a file" : ", first"));
            ResetScript();
            extract_state.password = nullptr;
            fs::remove_all(parent);
            fs::create_directories(parent);
            SetDestination(parent + "/new/dest");
            TestEntry entry{.name = "a/b/c/file.bin", .data = SampleData(100000, 7), .method = 8};
            f.arrange(entry);
            std::vector<TestEntry> entries = {{.name = "a/"}, {.name = "a/b/"}, entry};
            if (earlier_file) entries.insert(entries.begin(), {.name = "x/y/one.txt", .data = ToBytes("one")});
            EXPECT_EQ(Run(entries), f.code);
            const std::set<std::string> expected =
                earlier_file
                    ? std::set<std::string>{"new/", "new/dest/", "new/dest/x/", "new/dest/x/y/", "new/dest/x/y/one.txt"}
                    : std::set<std::string>{};
            EXPECT_EQ(Listing(parent), expected);
            EXPECT_EQ(TemporaryFilesLeft(), 0);
        }
    }
    // Something the run did not make keeps its folder, and those above it.
    ResetScript();
    fs::remove_all(parent);
    fs::create_directories(parent);
    SetDestination(parent + "/dest");
    Script().fail_mkdir = [&](const char* path) {
        // Someone else puts a file into a folder the run made.
        if (std::string(path).ends_with("c")) WriteFileBytes(parent + "/dest/a/b/theirs.txt", ToBytes("theirs"));
        return false;
    };
    EXPECT_EQ(Run({{.name = "a/b/c/file.bin", .data = SampleData(10), .crc = 1}}), ABORT_FATAL);
    EXPECT_EQ(Listing(parent), (std::set<std::string>{"dest/", "dest/a/", "dest/a/b/", "dest/a/b/theirs.txt"}));
    // A folder that cannot be made: those made before it for the entry go.
    ResetScript();
    fs::remove_all(parent);
    fs::create_directories(parent + "/dest");
    SetDestination(parent + "/dest");
    Script().fail_mkdir = [](const char* path) { return std::string(path).ends_with("c"); };
    EXPECT_EQ(Run({{.name = "a/b/c/file.bin", .data = ToBytes("x")}}), ABORT_FATAL);
    EXPECT_EQ(LastFailure().reason, MSG_CANT_CREATE_FOLDER);
    EXPECT_EQ(Listing(parent), (std::set<std::string>{"dest/"}));
    extract_state.password = nullptr;
}

TEST_F(EngineKeep, ACompletedRunReplacesFilesAndLeavesNoTemporaryFile) {
    fs::create_directories(Out("sub"));
    WriteFileBytes(Out("sub/old.bin"), ToBytes("old"));
    WriteFileBytes(Out("other.txt"), ToBytes("not in the archive"));
    const std::vector<TestEntry> entries = {{.name = "sub/old.bin", .data = SampleData(70000, 2), .method = 8},
                                            {.name = "sub/new.bin", .data = SampleData(3000, 3)},
                                            {.name = "empty.txt", .data = Bytes{}}};
    ASSERT_EQ(Run(entries), 0);
    for (const TestEntry& e : entries) EXPECT_EQ(ReadFileBytes(Out(e.name)), e.data) << e.name;
    EXPECT_EQ(Listing(out_), (std::set<std::string>{"empty.txt", "other.txt", "sub/", "sub/new.bin", "sub/old.bin"}));
    EXPECT_EQ(extract_state.files_done, 3u);
}

TEST_F(EngineKeep, TheTemporaryNameIsOneNothingBearsAndOnlyItsOwnFileIsDeleted) {
    // Each time a temporary name is tried, something of that name appears
    // first (another program, or an entry): another name is tried, and
    // what was there is never touched, whether the run goes on or fails.
    struct Case {
        const char* what;
        int taken;  // names found taken before one is free
        int code;
    } const cases[] = {
        {"three names taken", 3, 0},
        {"every name taken", kTempNameAttempts, ABORT_FATAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetScript();
        fs::remove_all(out_);
        // A file over another is written under a temporary name.
        fs::create_directories(out_);
        WriteFileBytes(Out("f.txt"), ToBytes("old"));
        std::vector<std::string> taken;
        Script().fail_create = [&](const char* path) {
            const std::string native = Native(path);
            const std::string name = fs::path(native).filename();
            if (!name.starts_with("~") || static_cast<int>(taken.size()) >= c.taken) return false;
            WriteFileBytes(native, ToBytes("someone else's " + name));
            taken.push_back(native);
            return true;
        };
        EXPECT_EQ(Run({{.name = "f.txt", .data = ToBytes("mine")}}), c.code);
        ASSERT_EQ(taken.size(), static_cast<size_t>(c.taken));
        EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()).size(), taken.size()) << "a name tried twice";
        for (const std::string& path : taken) {
            const std::string name = fs::path(path).filename();
            EXPECT_EQ(fs::path(path).parent_path(), fs::path(out_));
            EXPECT_EQ(ReadFileBytes(path), ToBytes("someone else's " + name));
            // Of 8.3 form: no short name of another file can stand for it.
            EXPECT_EQ(name.size(), 12u) << name;
        }
        EXPECT_EQ(ReadFileBytes(Out("f.txt")), ToBytes(c.code == 0 ? "mine" : "old"));
        EXPECT_EQ(Listing(out_).size(), taken.size() + 1);
        if (c.code != 0) {
            EXPECT_EQ(OnlyBox(), Formatted(MSG_CANT_CREATE, EnginePath("f.txt").c_str()));
        }
    }
}

TEST_F(EngineKeep, AWrongPasswordIsAskedAgainUntilOneFits) {
    struct Case {
        const char* what;
        const char* held;                  // the password held at the start
        std::vector<const char*> answers;  // given at each prompt; nullptr: Cancel
        int code;
        std::vector<int> told;  // the message of each prompt
    };
    const Case cases[] = {
        {"a wrong one, then the right one",
         "wrong",
         {"also wrong", "right"},
         0,
         {MSG_WRONG_PASSWORD, MSG_WRONG_PASSWORD}},
        {"none held, then the right one", nullptr, {"right"}, 0, {MSG_NO_PASSWORD}},
        {"a wrong one, then Cancel", "wrong", {nullptr}, ABORT_CANCEL, {MSG_WRONG_PASSWORD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetScript();
        fs::remove_all(out_);
        std::string held = c.held ? c.held : "";
        extract_state.password = c.held ? held.data() : nullptr;
        std::vector<int> told;
        Script().on_password = [&](int message) {
            const char* answer = c.answers[told.size()];
            told.push_back(message);
            if (!answer) return static_cast<int>(kPasswordCancelled);
            held = answer;
            extract_state.password = held.data();
            return static_cast<int>(kPasswordGiven);
        };
        const std::vector<TestEntry> entries = {
            {.name = "plain.txt", .data = ToBytes("plain")},
            {.name = "locked/a.bin", .data = SampleData(5000, 1), .method = 8, .password = "right"},
            {.name = "locked/b.bin", .data = SampleData(300, 2), .password = "right", .descriptor = true}};
        EXPECT_EQ(Run(entries), c.code);
        EXPECT_EQ(told, c.told);
        EXPECT_TRUE(Script().boxes.empty()) << Script().boxes[0].text;
        EXPECT_EQ(ReadFileBytes(Out("plain.txt")), ToBytes("plain"));
        if (c.code == 0) {
            // The password that fitted serves the entries after it too.
            EXPECT_EQ(ReadFileBytes(Out("locked/a.bin")), entries[1].data);
            EXPECT_EQ(ReadFileBytes(Out("locked/b.bin")), entries[2].data);
        } else {
            EXPECT_EQ(LastFailure().kind, KIND_STOPPED);
            EXPECT_EQ(Listing(out_), (std::set<std::string>{"plain.txt"}));
        }
    }
    extract_state.password = nullptr;
}

TEST_F(EngineKeep, ACheckingRunDeletesAndRemovesNothing) {
    // A run that writes nothing records what it would make; when it fails,
    // the files and empty folders at the destination, which it never made,
    // stay.
    fs::create_directories(Out("a/empty"));
    WriteFileBytes(Out("a/file.bin"), ToBytes("old"));
    Script().discard_output = true;
    EXPECT_EQ(Run({{.name = "a/empty/x/new.txt", .data = ToBytes("new")},
                   {.name = "a/file.bin", .data = ToBytes("bad"), .crc = 1}}),
              ABORT_FATAL);
    EXPECT_EQ(LastFailure().reason, MSG_BAD_CRC);
    EXPECT_EQ(Listing(out_), (std::set<std::string>{"a/", "a/empty/", "a/file.bin"}));
    EXPECT_EQ(ReadFileBytes(Out("a/file.bin")), ToBytes("old"));
}

}  // namespace
}  // namespace enginetest
