// The walk over an archive's records: signatures, names, folders, passwords,
// truncated archives and names that must not become paths.
#include "tests/unit/engine_test_support.h"
#include "tests/unit/unsafe_names.h"

namespace enginetest {
namespace {

using EngineWalk = EngineTest;

size_t Find(const Bytes& zip, const std::string& signature) {
    const auto it = std::search(zip.begin(), zip.end(), signature.begin(), signature.end());
    return static_cast<size_t>(it - zip.begin());
}

std::string ReadErrorText(int code) {
    return Formatted(MSG_READ_ERROR, program_state.module_path) + " <" + std::to_string(code) + ">";
}

TEST_F(EngineWalk, ArchiveOfOnlyAnEndRecord) {
    ASSERT_EQ(Run({}), 0);
    EXPECT_EQ(extract_state.files_done, 0u);
    EXPECT_TRUE(Script().boxes.empty());
}

TEST_F(EngineWalk, RecordsThatAreNotWhatTheWalkExpectsAreAnInvalidHeader) {
    const Bytes zip = BuildZip({{.name = "f.txt", .data = ToBytes("f")}});
    auto prefixed = [&](const char* prefix) {
        Bytes file = ToBytes(prefix);
        AppendBytes(file, zip);
        return file;
    };
    Bytes tiny = BuildZip({{.name = "tiny.txt", .data = ToBytes("abc"), .password = "pw"}});
    // Declare 5 compressed bytes: less than the 12-byte encryption header.
    tiny[18] = 5;
    tiny[19] = tiny[20] = tiny[21] = 0;
    struct Case {
        const char* what;
        Bytes archive;
        const char* file;  // the entry's file, never made
    };
    const Case cases[] = {
        {"descriptor signature where a record is expected", prefixed("PK\x07\x08"), "f.txt"},
        {"junk where a record is expected", prefixed("JUNK"), "f.txt"},
        {"nameless entry", BuildZip({{.name = "", .data = ToBytes("?")}}), nullptr},
        {"encrypted entry too small for its header", tiny, "tiny.txt"},
    };
    extract_state.password = const_cast<char*>("pw");
    for (const Case& c : cases) {
        ResetScript();
        std::filesystem::remove_all(out_);
        OpenArchive(c.archive);
        ASSERT_EQ(RunExtraction(), ABORT_FATAL) << c.what;
        EXPECT_EQ(OnlyBox(), MessageFormat(MSG_INVALID_HEADER)) << c.what;
        if (c.file) {
            EXPECT_FALSE(Exists(Out(c.file))) << c.what;
        }
    }
    // "PK00" (a mark some tools put in front) is passed over.
    ResetScript();
    OpenArchive(prefixed("PK00"));
    EXPECT_EQ(RunExtraction(), ABORT_NONE);
    EXPECT_EQ(ReadFileBytes(Out("f.txt")), ToBytes("f"));
    EXPECT_TRUE(Script().boxes.empty());
    extract_state.password = nullptr;
}

TEST_F(EngineWalk, ReadFailuresCarryTheirSiteCodes) {
    extract_state.password = const_cast<char*>("pw");
    const Bytes zip = BuildZip({{.name = "plain.txt", .data = SampleData(3000)},
                                {.name = "enc.txt", .data = ToBytes("secret data"), .password = "pw"}},
                               true, "comment");
    const size_t second = Find(Bytes(zip.begin() + 4, zip.end()), "PK\x03\x04") + 4;
    const size_t central = Find(zip, "PK\x01\x02");
    const size_t end = Find(zip, "PK\x05\x06");
    struct Case {
        size_t cut;
        int site;
    };
    for (const Case& c : {Case{2, 9}, Case{10, 4}, Case{32, 1}, Case{30 + 9 + 100, 2}, Case{second + 30 + 7 + 5, 14},
                          Case{central + 2, 9}, Case{central + 20, 6}, Case{central + 46 + 3, 1}, Case{end + 10, 7}}) {
        ResetScript();
        OpenArchive(Bytes(zip.begin(), zip.begin() + static_cast<long>(c.cut)));
        EXPECT_EQ(RunExtraction(), ABORT_FATAL) << c.cut;
        EXPECT_EQ(OnlyBox(), ReadErrorText(c.site)) << c.cut;
    }
    // The whole archive is fine, the comment included.
    ResetScript();
    OpenArchive(zip);
    EXPECT_EQ(RunExtraction(), 0);
    extract_state.password = nullptr;
}

TEST_F(EngineWalk, ArchiveCutInsideADeflatedEntry) {
    const Bytes zip = BuildZip({{.name = "big.bin", .data = SampleData(80000), .method = 8}});
    OpenArchive(Bytes(zip.begin(), zip.begin() + 30 + 7 + 20000));
    ASSERT_EQ(RunExtraction(), ABORT_FATAL);
    EXPECT_EQ(OnlyBox(), ReadErrorText(2));
    // The decoder was abandoned in the middle; TearDown checks its memory.
    EXPECT_EQ(extract_state.output_file, kNoFile);
}

TEST_F(EngineWalk, NamesUpToTheLongestPathAreAcceptedAndLongerOnesRefused) {
    // Far beyond the old limit of 200 bytes, in folders of 200 characters.
    std::string long_name;
    for (int i = 0; i < 5; ++i) long_name += std::string(200, static_cast<char>('a' + i)) + "/";
    long_name += "leaf.txt";
    ASSERT_EQ(Run({{.name = long_name, .data = ToBytes("ok")}}), 0)
        << (Script().boxes.empty() ? "" : Script().boxes[0].text);
    EXPECT_EQ(ReadFileBytes(Out(long_name)), ToBytes("ok"));

    ResetScript();
    const std::string too_long = std::string(kMaxNameLength - 3, 'n') + ".txt";
    ASSERT_EQ(Run({{.name = too_long, .data = ToBytes("no")}}), ABORT_FATAL);
    EXPECT_EQ(OnlyBox(), MessageFormat(MSG_NAME_TOO_LONG));

    // A central record with a name one byte too long.
    ResetScript();
    Bytes zip;
    CentralRecord record;
    record.name = std::string(kMaxNameLength + 1, 'c');
    AppendCentralRecord(zip, record);
    OpenArchive(zip);
    ASSERT_EQ(RunExtraction(), ABORT_FATAL);
    EXPECT_EQ(OnlyBox(), MessageFormat(MSG_NAME_TOO_LONG));
}

TEST_F(EngineWalk, DirectoryEntriesMakeFoldersAndSkipAnyData) {
    const std::vector<TestEntry> entries = {
        {.name = "a/b/"},
        {.name = "c\\d\\"},
        {.name = "e/", .payload = ToBytes("xx"), .uncompressed_size = 0},
        // Data with a declared size is passed over as well.
        {.name = "f/", .payload = ToBytes("PK\x01\x02-not-a-record"), .uncompressed_size = 5},
        {.name = "g\\h\\file.txt", .data = ToBytes("deep")}};
    ASSERT_EQ(Run(entries), 0) << (Script().boxes.empty() ? "" : Script().boxes[0].text);
    for (const char* folder : {"a", "a/b", "c", "c/d", "e", "f", "g", "g/h"})
        EXPECT_TRUE(IsFolder(Out(folder))) << folder;
    EXPECT_EQ(ReadFileBytes(Out("g/h/file.txt")), ToBytes("deep"));
    EXPECT_EQ(extract_state.files_done, 1u);
}

TEST_F(EngineWalk, EncryptedEntriesNeedTheRightPassword) {
    struct Case {
        const char* password;
        const char* expected;
    };
    for (const Case& c : {Case{nullptr, "No password specified"}, Case{"wrong", "Incorrect password specified"}}) {
        ResetScript();
        std::filesystem::remove_all(out_);
        extract_state.password = const_cast<char*>(c.password);
        ASSERT_EQ(Run({{.name = "first.txt", .data = ToBytes("plain")},
                       {.name = "sub/locked.txt", .data = ToBytes("secret"), .password = "right"}}),
                  ABORT_FATAL);
        EXPECT_EQ(OnlyBox(), c.expected);
        EXPECT_EQ(ReadFileBytes(Out("first.txt")), ToBytes("plain"));
        // The folder made for the entry goes with it.
        EXPECT_FALSE(Exists(Out("sub")));
    }
    extract_state.password = nullptr;
}

TEST_F(EngineWalk, AWrongPasswordKeepsTheFilesBeforeWholeAndMakesNoFileOfItsEntry) {
    // The password is tested on the encryption header before the entry's
    // file is created; the files before it, written through many blocks and
    // decoder windows, stay whole.  The check byte comes from the CRC, or
    // from the time when a data descriptor follows.
    for (const bool descriptor : {false, true}) {
        SCOPED_TRACE(descriptor);
        ResetScript();
        std::filesystem::remove_all(out_);
        extract_state.password = const_cast<char*>("wrong");
        extract_state.files_done = 0;  // zeroed at each Unzip
        const std::vector<TestEntry> entries = {{.name = "big.bin", .data = SampleData(70000, 1), .method = 8},
                                                {.name = "plain/stored.bin", .data = SampleData(5000, 2)},
                                                {.name = "locked/secret.bin",
                                                 .data = SampleData(4000, 3),
                                                 .method = 8,
                                                 .password = "right",
                                                 .descriptor = descriptor},
                                                {.name = "after.txt", .data = ToBytes("after")}};
        ASSERT_EQ(Run(entries), ABORT_FATAL);
        EXPECT_EQ(OnlyBox(), MessageFormat(MSG_WRONG_PASSWORD));
        EXPECT_EQ(LastFailure().reason, MSG_WRONG_PASSWORD);
        EXPECT_EQ(ReadFileBytes(Out("big.bin")), entries[0].data);
        EXPECT_EQ(ReadFileBytes(Out("plain/stored.bin")), entries[1].data);
        EXPECT_FALSE(Exists(Out("locked")));
        EXPECT_FALSE(Exists(Out("after.txt")));
        EXPECT_EQ(extract_state.files_done, 2u);
        EXPECT_EQ(extract_state.output_file, kNoFile);
    }
    extract_state.password = nullptr;
}

TEST_F(EngineWalk, UnsafeNamesAreRefusedBeforeAnythingIsMade) {
    // Unsafe names, and names Windows cannot make as given: a folder before
    // the part that is refused is not made either.
    std::vector<std::string> names(std::begin(unsafe_names::kRefusedEverywhere),
                                   std::end(unsafe_names::kRefusedEverywhere));
    names.insert(names.end(), std::begin(unsafe_names::kNotMadeAsGiven), std::end(unsafe_names::kNotMadeAsGiven));
    names.push_back("x/" + std::string(256, 'a') + "/y.txt");
    for (const std::string& name : names) {
        ResetScript();
        std::filesystem::remove_all(out_);
        ASSERT_EQ(
            Run({{.name = "ok.txt", .data = ToBytes("ok")}, {.name = name, .data = ToBytes("evil"), .utf8 = true}}),
            ABORT_FATAL)
            << name;
        EXPECT_EQ(OnlyBox(), Formatted(MSG_UNSAFE_NAME, name.c_str())) << name;
        // Only the first entry's file exists: no folder of the refused entry.
        std::vector<std::string> made;
        for (const auto& item : std::filesystem::recursive_directory_iterator(out_))
            made.push_back(item.path().string());
        EXPECT_EQ(made, std::vector<std::string>{Out("ok.txt")}) << name;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_), {}), 2) << name;
    }
}

TEST_F(EngineWalk, UnsafeNameTextNamesTheEntry) {
    ASSERT_EQ(Run({{.name = "../evil.txt", .data = ToBytes("evil")}}), ABORT_FATAL);
    EXPECT_EQ(OnlyBox(), "Unsafe file name ../evil.txt - unzip operation cancelled.");
    EXPECT_FALSE(Exists(out_));
}

TEST_F(EngineWalk, SpannedSetOfZipVolumesStartsAtTheFirstVolumesFirstByte) {
    // Volume 1 of a set of .ZIP volumes lies next to the program; the walk
    // starts at its first byte, where the descriptor signature is passed over.
    Bytes volume = ToBytes("PK\x07\x08");
    AppendBytes(volume, BuildZip({{.name = "v.txt", .data = ToBytes("from volume 1")}}));
    WriteFileBytes(scratch_ + "/setup.ZIP", volume);
    OpenArchive(BuildZip({}));
    extract_state.spanned = 1;
    extract_state.central_start = 0;  // a spanned set's directory lies on its last disk
    const auto labelled = [](const char*, char* label) {
        std::strcpy(label, "PKBACK# 001");
        return true;
    };
    Script().volume_label = labelled;
    ASSERT_EQ(RunExtraction(), 0) << (Script().boxes.empty() ? "" : Script().boxes[0].text);
    EXPECT_EQ(ReadFileBytes(Out("v.txt")), ToBytes("from volume 1"));
    EXPECT_EQ(extract_state.volume_number, 1);

    // Without the volume file the run ends with the header-corrupt box.
    ResetScript();
    Script().volume_label = labelled;
    std::filesystem::remove(scratch_ + "/setup.ZIP");
    ASSERT_EQ(RunExtraction(), ABORT_FATAL);
    EXPECT_EQ(OnlyBox(), kHeaderCorruptText);
}

TEST_F(EngineWalk, OnlyTheNameBeforeANulIsUsed) {
    // "inner/leaf" then a NUL and a slash: a file entry under the
    // destination, not a folder elsewhere.
    const std::string name("inner/leaf\0/", 12);
    ASSERT_EQ(Run({{.name = name, .data = ToBytes("leaf")}}), 0)
        << (Script().boxes.empty() ? "" : Script().boxes[0].text);
    EXPECT_EQ(ReadFileBytes(Out("inner/leaf")), ToBytes("leaf"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_), {}), 2);
}

TEST_F(EngineWalk, JoinedPathTooLongIsRefusedWithItsCutText) {
    // Beyond the longest path the system holds.
    std::string folder = scratch_ + "/";
    while (folder.size() < kPathRoom - 20) folder += "d";
    SetDestination(folder);
    const std::string name = "sub/" + std::string(30, 'f');
    ASSERT_EQ(Run({{.name = name, .data = ToBytes("x")}}), ABORT_FATAL);
    const std::string joined = folder + "\\sub/" + std::string(30, 'f');
    EXPECT_EQ(OnlyBox(), Formatted(MSG_CANT_CREATE, joined.substr(0, kEntryPathRoom - 1).c_str()));
    EXPECT_FALSE(Exists(folder));
}

TEST_F(EngineWalk, InvalidDriveIsReportedBeforeAnyFolder) {
    std::vector<std::string> roots;
    Script().drive_type = [&](const char* root) {
        roots.push_back(root);
        return 1u;
    };
    int mkdirs = 0;
    Script().fail_mkdir = [&](const char*) {
        ++mkdirs;
        return true;
    };
    SetDestination("Q:\\x");
    ASSERT_EQ(Run({{.name = "a/b.txt", .data = ToBytes("b")}}), ABORT_FATAL);
    EXPECT_EQ(OnlyBox(), "Drive Q is not a valid drive, unzip operation cancelled.");
    EXPECT_EQ(roots, std::vector<std::string>{"Q:\\"});
    EXPECT_EQ(mkdirs, 0);
}

TEST_F(EngineWalk, FolderThatCannotBeMade) {
    Script().fail_mkdir = [](const char* path) { return std::string(path).ends_with("\\deny"); };
    ASSERT_EQ(Run({{.name = "ok/deny/x/f.txt", .data = ToBytes("f")}}), ABORT_FATAL);
    EXPECT_EQ(OnlyBox(), Formatted(MSG_CANT_CREATE_FOLDER, EnginePath("ok/deny").c_str()));
    // The folders made for the entry before it go again.
    EXPECT_FALSE(Exists(out_));
}

TEST_F(EngineWalk, NetworkServerAndShareAreNeverMade) {
    std::vector<std::string> made;
    Script().fail_mkdir = [&](const char* path) {
        made.push_back(path);
        return true;
    };
    SetDestination("\\\\srv\\pub\\dir");
    ASSERT_EQ(Run({{.name = "f.txt", .data = ToBytes("f")}}), ABORT_FATAL);
    EXPECT_EQ(made, std::vector<std::string>{"\\\\srv\\pub\\dir"});
    EXPECT_EQ(OnlyBox(), "Could not create \"\\\\srv\\pub\\dir\" - unzip operation cancelled.");
}

}  // namespace
}  // namespace enginetest
