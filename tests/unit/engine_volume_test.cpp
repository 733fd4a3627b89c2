// Spanned sets: the label rule, the volume files' names, the disk prompts,
// and archives cut into volumes at every kind of place the reader must
// cross.
#include <functional>

#include "format/le.h"
#include "format/volumes.h"
#include "tests/unit/engine_test_support.h"

namespace enginetest {
namespace {

TEST(VolumeLabels, LabelRule) {
    struct Case {
        const char* label;
        uint16_t number;
    };
    for (const Case& c : {
             Case{"PKBACK# 001", 1},
             Case{"PKBACK# 012", 12},
             Case{"PKBACK#.3", 3},
             Case{"PKBACK#X 7", 7},  // the separator is the blank after X
             Case{"PKBACK# 2 extra", 2},
             Case{"PKBACK#AB.C 4", 4},
             Case{"PKBACK# disk 9", 9},
             Case{"PKBACK# 65534", 65534},
             Case{"PKBACK# 65537", 1},                // modulo 65536
             Case{"PKBACK#5", kNoVolumeNumber},       // no separator
             Case{"pkback# 001", kNoVolumeNumber},    // wrong case
             Case{"PKBACK# 65535", kNoVolumeNumber},  // the same as no label
             Case{"PKBACK# ", kNoVolumeNumber},       // a separator and no digit
             Case{"PKBACK#.", kNoVolumeNumber},
             Case{"PKBACK", kNoVolumeNumber},
             Case{" PKBACK# 1", kNoVolumeNumber},
             Case{"", kNoVolumeNumber},
         }) {
        EXPECT_EQ(VolumeNumberFromLabel(c.label), c.number) << '"' << c.label << '"';
    }
}

TEST(VolumeLabels, BuilderLabelsReadBackAsTheirNumbers) {
    for (uint16_t n : std::initializer_list<uint16_t>{1, 2, 12, 999, 1000, 65534}) {
        char label[kVolumeLabelRoom];
        FormatVolumeLabel(label, sizeof label, n);
        EXPECT_EQ(VolumeNumberFromLabel(label), n) << label;
    }
    char label[kVolumeLabelRoom];
    FormatVolumeLabel(label, sizeof label, 1);
    EXPECT_STREQ(label, "PKBACK# 001");
}

TEST(VolumeLabels, VolumeFileNames) {
    struct Case {
        const char* program;
        const char* extension;
        const char* volume;
    };
    for (const Case& c :
         {Case{"A:\\SETUP.EXE", ".ZIP", "A:\\SETUP.ZIP"}, Case{"A:\\setup.exe", ".EXE", "A:\\setup.EXE"},
          Case{"A:\\dir.v2\\setup", ".ZIP", "A:\\dir.v2\\setup.ZIP"}, Case{"A:\\a.b.c", ".EXE", "A:\\a.b.EXE"},
          Case{"A:\\x.e", ".ZIP", "A:\\x.ZIP"},
          Case{"C:\\Downloads\\Big Game.exe", ".zip", "C:\\Downloads\\Big Game.zip"}}) {
        char name[kPathRoom];
        ASSERT_TRUE(SiblingFileName(name, sizeof name, c.program, c.extension));
        EXPECT_STREQ(name, c.volume);
    }
    // A short extension grows the path: it must still fit its room.
    std::string program(kPathRoom - 4, 'x');  // with ".EXE": one character too many
    program += ".e";
    char name[kPathRoom];
    EXPECT_FALSE(SiblingFileName(name, sizeof name, program.c_str(), ".EXE"));
    program.erase(0, 1);
    ASSERT_TRUE(SiblingFileName(name, sizeof name, program.c_str(), ".EXE"));
    EXPECT_EQ(std::strlen(name), kPathRoom - 1);
}

// Where the records of an archive lie.
struct EntryAt {
    size_t header;  // the local signature
    size_t data;    // first data byte
    size_t data_end;
};

std::vector<EntryAt> Locate(const Bytes& zip, size_t from) {
    std::vector<EntryAt> out;
    size_t at = from;
    while (at + kLocalHeaderSize <= zip.size() && ReadLe32(zip.data() + at) == kSigLocal) {
        FieldReader h(zip.data() + at + kSignatureSize);
        h.skip(2);  // version needed
        const uint16_t flags = h.u16();
        h.skip(10);  // method, time, date, CRC
        const uint32_t size = h.u32();
        h.skip(4);  // uncompressed size
        const uint16_t name_length = h.u16();
        const size_t data = at + kLocalHeaderSize + name_length + h.u16();
        out.push_back({at, data, data + size});
        at = data + size + ((flags & kFlagDescriptor) ? kDescriptorSize : 0);
    }
    return out;
}

// A spanned set on drive A: disk n is the folder diskN of the scratch
// folder, labelled "PKBACK# 00n", holding SETUP.EXE or SETUP.ZIP.  At each
// disk prompt the host takes the next disk in order, unless a test scripts
// the prompts itself.
class EngineVolumes : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        SetModulePath("A:\\SETUP.EXE");
        UseRemovableDrive();
    }

    // Drive A: over the disk folders, their labels in the file the builder
    // writes them to.
    static void UseRemovableDrive() {
        Script().removable_drive = 'A';
        Script().disk_label_file = kDiskLabelFile;
    }

    std::string Disk(int n) const { return scratch_ + "/disk" + std::to_string(n); }
    void Insert(int n) { Script().disk_folder = n == 0 ? std::string() : Disk(n); }
    void Label(int n, const std::string& label) {
        std::ofstream(Disk(n) + "/" + kDiskLabelFile, std::ios::trunc) << label << "\n";
    }

    // The archive, preceded by the spanning signature, cut at `cuts` into
    // volumes.  With .EXE volumes the first volume is the program image with
    // the archive's first part after it.
    void WriteSet(const Bytes& zip, std::vector<size_t> cuts, bool exe) {
        Bytes archive = ToBytes("PK\x07\x08");
        AppendBytes(archive, zip);
        cuts.push_back(archive.size());
        size_t from = 0;
        for (size_t i = 0; i < cuts.size(); ++i) {
            const int n = static_cast<int>(i) + 1;
            std::filesystem::create_directories(Disk(n));
            Label(n, "PKBACK# 00" + std::to_string(n));
            const Bytes part(archive.begin() + static_cast<long>(from), archive.begin() + static_cast<long>(cuts[i]));
            Bytes image = SampleData(kImageSize, 99);
            if (n == 1) {
                if (exe) AppendBytes(image, part);
                WriteFileBytes(Disk(n) + "/SETUP.EXE", image);
                if (!exe) WriteFileBytes(Disk(n) + "/SETUP.ZIP", part);
            } else {
                WriteFileBytes(Disk(n) + (exe ? "/SETUP.EXE" : "/SETUP.ZIP"), part);
            }
            from = cuts[i];
        }
        volumes_ = static_cast<int>(cuts.size());
        StubConfig config{};
        std::memcpy(config.signature, kStubConfigSignature, sizeof config.signature);
        config.archive_offset = kImageSize;
        config.configured = 1;
        config.option_flags = OPT_SPANNED | (exe ? uint32_t{OPT_EXE_VOLUMES} : 0u);
        SetActiveConfigForTesting(config);
        extract_state.spanned = 1;
        extract_state.exe_volumes = exe ? 1 : 0;
        extract_state.central_start = 0;  // a spanned set's directory lies on its last disk
        Insert(1);
        next_disk_ = 2;
        Script().on_box = [this](const char* text, const char*, unsigned style) { return Answer(text, style); };
    }

    // Offsets in WriteSet's archive (after the 4-byte signature) of a place
    // in `zip`.
    static size_t InSet(size_t zip_offset) { return zip_offset + 4; }

    virtual int Answer(const char*, unsigned style) {
        if (next_disk_ > volumes_) return SafeAnswer(style);
        Insert(next_disk_++);
        return (style & 0xF) == kBoxOkCancel ? kAnswerOk : kAnswerRetry;
    }

    // Texts of the disk prompts shown.
    static std::string AskFor(int n) { return Formatted(MSG_INSERT_DISK, n, "A:"); }
    static std::string NoLabel(int n) { return Formatted(MSG_BAD_DISK_LABEL, n); }

    int volumes_ = 0;
    int next_disk_ = 2;
};

struct Cut {
    const char* where;
    std::function<std::vector<size_t>(const std::vector<EntryAt>&)> cuts;
};

// Two stored entries (one of 5000 bytes, read in blocks of 2048), a
// deflated one and an encrypted one.
std::vector<TestEntry> MixedEntries() {
    return {{.name = "a/stored.bin", .data = SampleData(5000, 1)},
            {.name = "b.txt", .data = ToBytes("between")},
            {.name = "c/deflated.bin", .data = SampleData(9000, 3), .method = 8},
            {.name = "d.enc", .data = SampleData(4500, 4), .method = 8, .password = "pw"},
            {.name = "e.enc", .data = SampleData(3000, 5), .password = "pw", .descriptor = true}};
}

class SpannedCuts : public EngineVolumes, public ::testing::WithParamInterface<bool> {};

TEST_P(SpannedCuts, EveryPlaceAVolumeMayEndExtractsTheSameFiles) {
    const bool exe = GetParam();
    const std::vector<TestEntry> entries = MixedEntries();
    const Bytes zip = BuildZip(entries);
    const std::vector<EntryAt> at = Locate(zip, 0);
    const std::vector<Cut> cuts = {
        {"right after the spanning signature", [](auto&) { return std::vector<size_t>{4}; }},
        {"a data read gets 100 of 2048 bytes",
         [](auto& e) { return std::vector<size_t>{InSet(e[0].data + 2048 + 100)}; }},
        {"exactly on a block boundary", [](auto& e) { return std::vector<size_t>{InSet(e[0].data + 2048)}; }},
        {"before a record signature", [](auto& e) { return std::vector<size_t>{InSet(e[1].header)}; }},
        {"between a signature and its header", [](auto& e) { return std::vector<size_t>{InSet(e[1].header + 4)}; }},
        {"inside deflated data", [](auto& e) { return std::vector<size_t>{InSet(e[2].data + 1000)}; }},
        {"inside encrypted data, on a block boundary and in the last block",
         [](auto& e) {
             return std::vector<size_t>{InSet(e[3].data + 12 + 2048), InSet(e[4].data + 12 + 2048 + 5)};
         }},
        {"inside the data descriptor", [](auto& e) { return std::vector<size_t>{InSet(e[4].data_end + 6)}; }},
        {"every 613 bytes wherever the layout allows",
         [](auto& e) {
             // Never inside a signature, a header with its name or an
             // encryption header (entries 3 and 4): the set keeps those whole.
             std::vector<size_t> c;
             for (size_t p = 613; p < e.back().data_end + 16; p += 613) {
                 bool allowed = true;
                 for (size_t i = 0; i < e.size(); ++i) {
                     const size_t whole_end = e[i].data + (i >= 3 ? 12 : 0);
                     if (p > e[i].header && p < whole_end && p != e[i].header + 4) allowed = false;
                 }
                 if (allowed) c.push_back(InSet(p));
             }
             return c;
         }},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.where);
        ResetScript();
        std::filesystem::remove_all(out_);
        for (int n = 1; n <= volumes_; ++n) std::filesystem::remove_all(Disk(n));
        UseRemovableDrive();
        extract_state.password = const_cast<char*>("pw");
        WriteSet(zip, cut.cuts(at), exe);
        ASSERT_EQ(RunExtraction(), 0) << (Script().boxes.empty() ? "" : Script().boxes.back().text);
        for (const TestEntry& e : entries) EXPECT_EQ(ReadFileBytes(Out(e.name)), e.data) << e.name;
        // One prompt per volume change: the disk still in the drive is the
        // one that ran out.
        ASSERT_EQ(Script().boxes.size(), static_cast<size_t>(volumes_ - 1));
        for (int n = 2; n <= volumes_; ++n) EXPECT_EQ(Script().boxes[static_cast<size_t>(n - 2)].text, AskFor(n));
        EXPECT_EQ(extract_state.volume_number, volumes_);
        EXPECT_EQ(Script().closed_file_uses, 0);
    }
    extract_state.password = nullptr;
}

INSTANTIATE_TEST_SUITE_P(ExeAndZipVolumes, SpannedCuts, ::testing::Bool(),
                         [](const auto& param_info) { return param_info.param ? "Exe" : "Zip"; });

using EngineVolumePrompts = EngineVolumes;

TEST_F(EngineVolumePrompts, WrongDiskAsksAgainUntilTheRightOne) {
    const Bytes zip = BuildZip({{.name = "one", .data = SampleData(3000, 1)}, {.name = "two", .data = ToBytes("2")}});
    const std::vector<EntryAt> at = Locate(zip, 0);
    WriteSet(zip, {InSet(at[0].data + 100), InSet(at[1].header)}, true);
    // Asked for disk 2, the user first puts in disk 3.
    std::vector<uint16_t> numbers_seen;
    int prompts = 0;
    Script().on_box = [&](const char*, const char*, unsigned) {
        numbers_seen.push_back(extract_state.volume_number);
        const int order[] = {3, 2, 3};
        Insert(order[prompts++]);
        return static_cast<int>(kAnswerOk);
    };
    ASSERT_EQ(RunExtraction(), 0);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{AskFor(2), AskFor(2), AskFor(3)}));
    EXPECT_EQ(numbers_seen, (std::vector<uint16_t>{1, 3, 2}));
    EXPECT_EQ(Script().boxes[0].style, static_cast<unsigned>(kBoxOkCancel));
    EXPECT_EQ(ReadFileBytes(Out("two")), ToBytes("2"));
}

TEST_F(EngineVolumePrompts, DiskWithoutALabel) {
    const Bytes zip = BuildZip({{.name = "one", .data = SampleData(3000, 1)}, {.name = "two", .data = ToBytes("2")}});
    const std::vector<EntryAt> at = Locate(zip, 0);
    struct Case {
        const char* what;
        int answer;
        int result;
    };
    for (const Case& c : {Case{"Abort", kAnswerAbort, ABORT_FATAL}, Case{"Retry with disk 2 labelled", kAnswerRetry, 0},
                          Case{"Ignore", kAnswerIgnore, 0}}) {
        SCOPED_TRACE(c.what);
        ResetScript();
        UseRemovableDrive();
        std::filesystem::remove_all(out_);
        WriteSet(zip, {InSet(at[0].data + 100)}, false);
        Label(2, "BACKUP");  // not a label of the set
        int prompts = 0;
        Script().on_box = [&](const char*, const char*, unsigned) {
            // The first prompt comes with disk 1 still in: swap to disk 2.
            Insert(2);
            if (++prompts == 1) return static_cast<int>(kAnswerOk);
            if (c.answer == kAnswerRetry) Label(2, "PKBACK#.2");
            return c.answer;
        };
        EXPECT_EQ(RunExtraction(), c.result);
        ASSERT_EQ(Script().boxes.size(), 2u);
        EXPECT_EQ(Script().boxes[1].text, NoLabel(2));
        EXPECT_EQ(Script().boxes[1].style, static_cast<unsigned>(kBoxAbortRetryIgnore | kBoxIconQuestion));
        if (c.result == 0) {
            EXPECT_EQ(ReadFileBytes(Out("one")), SampleData(3000, 1));
            EXPECT_EQ(extract_state.volume_number, 2);
        } else {
            // Given up: no box of its own, the archive closed, nothing of
            // the file it was writing left.
            EXPECT_EQ(LastFailure().reason, FAILURE_SILENT);
            EXPECT_EQ(extract_state.archive_file, kNoFile);
            EXPECT_FALSE(Exists(Out("one")));
        }
        EXPECT_EQ(Script().closed_file_uses, 0);
    }
}

TEST_F(EngineVolumePrompts, NoDiskInTheDriveAndCancel) {
    const Bytes zip = BuildZip({{.name = "one", .data = SampleData(3000, 1)}});
    WriteSet(zip, {InSet(Locate(zip, 0)[0].data + 100)}, true);
    Script().on_box = [&](const char*, const char*, unsigned style) {
        Insert(0);
        return (style & 0xF) == kBoxOkCancel ? static_cast<int>(kAnswerOk) : static_cast<int>(kAnswerAbort);
    };
    EXPECT_EQ(RunExtraction(), ABORT_FATAL);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{AskFor(2), NoLabel(2)}));

    // Cancel at message 1 gives up as well.
    ResetScript();
    UseRemovableDrive();
    Insert(1);
    Script().on_box = [](const char*, const char*, unsigned) { return static_cast<int>(kAnswerCancel); };
    EXPECT_EQ(RunExtraction(), ABORT_FATAL);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{AskFor(2)}));
    EXPECT_EQ(LastFailure().reason, FAILURE_SILENT);
}

TEST_F(EngineVolumePrompts, ASecondRunStartsAgainAtVolumeOne) {
    const Bytes zip = BuildZip({{.name = "one", .data = SampleData(3000, 1)}});
    WriteSet(zip, {InSet(Locate(zip, 0)[0].data + 100)}, true);
    ASSERT_EQ(RunExtraction(), 0);
    ASSERT_EQ(extract_state.volume_number, 2);
    ResetScript();
    UseRemovableDrive();
    Insert(2);
    int prompts = 0;
    Script().on_box = [&](const char*, const char*, unsigned) {
        Insert(++prompts == 1 ? 1 : 2);
        return static_cast<int>(kAnswerOk);
    };
    ASSERT_EQ(RunExtraction(), 0);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{AskFor(1), AskFor(2)}));
    EXPECT_EQ(ReadFileBytes(Out("one")), SampleData(3000, 1));
}

TEST_F(EngineVolumePrompts, MissingOrShortVolumes) {
    const Bytes zip = BuildZip({{.name = "one", .data = ToBytes("first file")},
                                {.name = "two", .data = SampleData(3000, 2)},
                                {.name = "three", .data = ToBytes("3")}});
    const std::vector<EntryAt> at = Locate(zip, 0);
    struct Case {
        const char* what;
        size_t cut;
        bool remove;  // volume 2's file is missing
        std::string box;
    };
    const std::string module = program_state.module_path;
    auto read_error = [&](int site) {
        return Formatted(MSG_READ_ERROR, module.c_str()) + " <" + std::to_string(site) + ">";
    };
    for (const Case& c : {Case{"missing file", InSet(at[1].data + 10), true, kHeaderCorruptText},
                          Case{"empty volume in data", InSet(at[1].data + 2048), false, read_error(2)},
                          Case{"empty volume before a header", InSet(at[1].header + 4), false, read_error(3)},
                          Case{"empty volume before a signature", InSet(at[1].header), false, read_error(8)}}) {
        SCOPED_TRACE(c.what);
        ResetScript();
        UseRemovableDrive();
        std::filesystem::remove_all(out_);
        WriteSet(zip, {c.cut, c.cut}, false);  // volume 2 is empty
        if (c.remove) std::filesystem::remove(Disk(2) + "/SETUP.ZIP");
        EXPECT_EQ(RunExtraction(), ABORT_FATAL);
        ASSERT_EQ(Script().boxes.size(), 2u);
        EXPECT_EQ(Script().boxes[1].text, c.box);
        EXPECT_EQ(ReadFileBytes(Out("one")), ToBytes("first file"));
        EXPECT_EQ(Script().closed_file_uses, 0);
    }
}

TEST_F(EngineVolumePrompts, GivingUpInsideTheDecoderEndsTheRunAtOnce) {
    for (uint16_t method : {uint16_t{8}, uint16_t{0}}) {
        SCOPED_TRACE(method);
        ResetScript();
        UseRemovableDrive();
        const Bytes zip = BuildZip(
            {{.name = "big", .data = SampleData(40000, 6), .method = method}, {.name = "after", .data = ToBytes("x")}});
        WriteSet(zip, {InSet(Locate(zip, 0)[0].data + 5000)}, true);
        Script().on_box = [](const char*, const char*, unsigned) { return static_cast<int>(kAnswerCancel); };
        EXPECT_EQ(RunExtraction(), ABORT_FATAL);
        EXPECT_EQ(BoxTexts(), (std::vector<std::string>{AskFor(2)}));
        EXPECT_EQ(LastFailure().reason, FAILURE_SILENT);
        EXPECT_EQ(Script().closed_file_uses, 0);
        EXPECT_FALSE(Exists(Out("after")));
    }
}

TEST_F(EngineVolumePrompts, SkipsThatCrossAVolumeEnd) {
    // A declined file and a directory entry with data, each cut by a volume
    // end: the skip goes on at the next volume, and the walk finds the next
    // record where it lies.
    // Each skipped stretch holds a ZIP of its own right where a volume
    // begins: a skip that stopped at the volume's end would extract it.
    Bytes kept = SampleData(2500, 1);
    AppendBytes(kept, BuildZip({{.name = "planted1.txt", .data = ToBytes("no")}}));
    AppendBytes(kept, SampleData(6000 - kept.size(), 2));
    Bytes dir_data = SampleData(1000, 3);
    AppendBytes(dir_data, BuildZip({{.name = "planted2.txt", .data = ToBytes("no")}}));
    const Bytes zip = BuildZip({{.name = "kept.bin", .data = kept},
                                {.name = "dir/", .data = {}, .payload = dir_data, .uncompressed_size = 0},
                                {.name = "last.txt", .data = ToBytes("last")}});
    const std::vector<EntryAt> at = Locate(zip, 0);
    for (bool exe : {false, true}) {
        SCOPED_TRACE(exe);
        ResetScript();
        UseRemovableDrive();
        std::filesystem::remove_all(out_);
        std::filesystem::create_directories(out_);
        WriteFileBytes(Out("kept.bin"), ToBytes("old"));
        extract_state.overwrite_all = 0;
        WriteSet(zip, {InSet(at[0].data + 2500), InSet(at[0].data + 4000), InSet(at[1].data + 1000)}, exe);
        Script().on_box = [this](const char* text, const char*, unsigned style) {
            if ((style & 0xF) == kBoxYesNoCancel) return static_cast<int>(kAnswerNo);
            return Answer(text, style);
        };
        ASSERT_EQ(RunExtraction(), 0) << (Script().boxes.empty() ? "" : Script().boxes.back().text);
        EXPECT_EQ(ReadFileBytes(Out("kept.bin")), ToBytes("old"));
        EXPECT_TRUE(IsFolder(Out("dir")));
        EXPECT_EQ(ReadFileBytes(Out("last.txt")), ToBytes("last"));
        EXPECT_FALSE(Exists(Out("planted1.txt")));
        EXPECT_FALSE(Exists(Out("planted2.txt")));
        EXPECT_EQ(extract_state.volume_number, 4);
    }
    extract_state.overwrite_all = 1;
}

TEST_F(EngineVolumePrompts, AnEntryLostWholeFailsTheRun) {
    // A disk cut at a record boundary can lose a whole local entry: the walk
    // goes on at the next record as if nothing were missing, and only the
    // central directory tells.  A directory that lost a record fails too.
    const std::vector<TestEntry> entries = {{.name = "one", .data = SampleData(3000, 1)},
                                            {.name = "two", .data = ToBytes("lost")},
                                            {.name = "three", .data = ToBytes("3")}};
    const Bytes zip = BuildZip(entries);
    const std::vector<EntryAt> at = Locate(zip, 0);
    const size_t central = at[2].data_end;  // central records: 46 bytes, the name and a 3-byte comment
    Bytes lost_entry = zip;
    lost_entry.erase(lost_entry.begin() + static_cast<long>(at[1].header),
                     lost_entry.begin() + static_cast<long>(at[2].header));
    Bytes lost_record = zip;
    const size_t second_record = central + 46 + 3 + 3;
    lost_record.erase(lost_record.begin() + static_cast<long>(second_record),
                      lost_record.begin() + static_cast<long>(second_record + 46 + 3 + 3));
    struct Case {
        const char* what;
        const Bytes* archive;
        bool two_lost;
    };
    enum Volumes { kOneFile, kZipVolumes, kExeVolumes };
    for (const Case& c :
         {Case{"an entry lost", &lost_entry, true}, Case{"a directory record lost", &lost_record, false}}) {
        for (const Volumes volumes : {kOneFile, kZipVolumes, kExeVolumes}) {
            SCOPED_TRACE(std::string(c.what) + ", volumes " + std::to_string(volumes));
            ResetScript();
            UseRemovableDrive();
            std::filesystem::remove_all(out_);
            if (volumes == kOneFile) {
                extract_state.spanned = 0;
                extract_state.exe_volumes = 0;
                OpenArchive(*c.archive);
            } else {
                // The second disk begins where the lost entry began.
                WriteSet(*c.archive, {InSet(at[1].header)}, volumes == kExeVolumes);
            }
            EXPECT_EQ(RunExtraction(), ABORT_FATAL);
            ASSERT_FALSE(Script().boxes.empty());
            EXPECT_EQ(Script().boxes.back().text, MessageFormat(MSG_INVALID_HEADER));
            EXPECT_EQ(LastFailure().reason, MSG_INVALID_HEADER);
            if (volumes == kOneFile) {
                // The directory is read in step with the walk: where it
                // names another entry (the second lost), or where the end
                // record no longer leads to it (a record lost), the run
                // ends before anything more is made.
                EXPECT_EQ(Exists(Out("one")), c.two_lost);
                EXPECT_FALSE(Exists(Out("two")));
                EXPECT_FALSE(Exists(Out("three")));
            } else {
                // A spanned set's directory lies on its last disk: the
                // walk counts it off at the end.
                EXPECT_EQ(ReadFileBytes(Out("one")), entries[0].data);
                EXPECT_EQ(ReadFileBytes(Out("three")), entries[2].data);
                EXPECT_EQ(Exists(Out("two")), !c.two_lost);
            }
        }
    }
    // The archive whole, as one file and as a set cut at the same place.
    for (const bool spanned : {false, true}) {
        ResetScript();
        UseRemovableDrive();
        std::filesystem::remove_all(out_);
        extract_state.spanned = 0;
        if (spanned) {
            WriteSet(zip, {InSet(at[1].header)}, false);
        } else {
            OpenArchive(zip);
        }
        EXPECT_EQ(RunExtraction(), 0) << spanned;
        EXPECT_EQ(ReadFileBytes(Out("two")), entries[1].data) << spanned;
    }
}

}  // namespace
}  // namespace enginetest
