// The checks of the finished file: signatures, the self-check, the Preamble,
// the end record and the entry point.
#include <string>

#include "format/crc32.h"
#include "tests/unit/startup_test_support.h"

namespace startuptest {
namespace {

TEST(ZipSignatures, AssembledFromPAndTheStoredTails) {
    BuildZipSignatures();
    const std::pair<const uint8_t*, const char*> cases[] = {
        {SIG_LOCAL_HEADER, "PK\x03\x04"}, {SIG_CENTRAL_HEADER, "PK\x01\x02"}, {SIG_END_RECORD, "PK\x05\x06"},
        {SIG_SPANNING, "PK\x07\x08"},     {SIG_SPANNING_TEMP, "PK00"},
    };
    for (const auto& [sig, expected] : cases) {
        EXPECT_EQ(std::memcmp(sig, expected, 4), 0) << expected;
        EXPECT_EQ(sig[4], 0);
    }
}

class ConfigTest : public StartupTest {
protected:
    // Writes the file and prepares the engine over it as start-up does, the
    // file opened as the archive.
    std::string Open(const FinishedFile& f) {
        const std::string path = scratch_.Write("setup.exe", f.bytes);
        PrepareFor(path, f.config);
        EXPECT_FALSE(PrepareEngine(OpenArchive).aborted());
        return path;
    }
    Outcome SelfCheck(const FinishedFile& f) {
        return VerifyStubCrc(f.config.archive_offset, f.config.stub_crc, f.config.signature);
    }
    void ExpectHeaderCorruptBox() {
        ASSERT_EQ(Script().boxes.size(), 1u);
        EXPECT_EQ(Script().boxes[0].text, kHeaderCorrupt);
        EXPECT_EQ(Script().boxes[0].title, kTitle);
        EXPECT_EQ(Script().boxes[0].style, kBoxIconError);
    }
    ScratchFolder scratch_;
};

TEST_F(ConfigTest, OpenArchiveFailsWithHeaderCorrupt) {
    PrepareFor(scratch_.path() + "/missing.exe", StubConfig{});
    const Outcome r = OpenArchive();
    EXPECT_EQ(r.code, ABORT_FATAL);
    ExpectHeaderCorruptBox();
}

TEST_F(ConfigTest, SelfCheckPassesOnTheFileAsBuilt) {
    for (const uint32_t flags : {0u, static_cast<uint32_t>(OPT_CRC_FROM_SECTIONS)}) {
        FakeFinishedFile fake;
        fake.option_flags = flags;
        fake.preamble.info = "info";
        const FinishedFile f = MakeFinishedFile(fake);
        Open(f);
        EXPECT_FALSE(SelfCheck(f).aborted()) << std::hex << flags;
        EXPECT_TRUE(Script().boxes.empty());
        ShutdownProgram();
    }
}

// Any changed byte of the covered range fails, except the CRC field itself;
// with the check starting at the section table, the headers before it are
// not covered.
TEST_F(ConfigTest, SelfCheckCoversEveryByteButItsOwnField) {
    FakeFinishedFile fake;
    fake.preamble = {"C:\\out", "", "hello", "cap", "info"};
    const FinishedFile base = MakeFinishedFile(fake);
    struct Case {
        uint32_t flags;
        uint32_t at;
        bool fails;
    };
    const uint32_t crc_field = kConfigAt + kStubConfigCrcOffset;
    const std::vector<Case> cases = {
        {0, 0, true},                               // DOS header
        {0, kPeHeaderAt + 8, true},                 // PE header
        {0, kConfigAt + 1, true},                   // the block's signature
        {0, kConfigAt + 12, true},                  // archive_offset
        {0, kConfigAt + 42, true},                  // configured
        {0, crc_field + 1, false},                  // the CRC field
        {0, kPreambleAt, true},                     // first Preamble byte
        {0, base.config.archive_offset - 1, true},  // last Preamble byte
        {0, base.config.archive_offset, false},     // the archive is not covered
        {OPT_CRC_FROM_SECTIONS, 0, false},
        {OPT_CRC_FROM_SECTIONS, kPeHeaderAt + 247, false},
        {OPT_CRC_FROM_SECTIONS, kPeHeaderAt + 248, true},
        {OPT_CRC_FROM_SECTIONS, kPreambleAt + 2, true},
    };
    for (const Case& c : cases) {
        FakeFinishedFile s = fake;
        s.option_flags = c.flags;
        FinishedFile f = MakeFinishedFile(s);
        // The expected value stays the one the builder computed.
        f.bytes[c.at] ^= 0x5A;
        Script().boxes.clear();
        Open(f);
        SetActiveConfigForTesting(f.config);
        const Outcome r = SelfCheck(f);
        EXPECT_EQ(r.aborted(), c.fails) << "flags " << std::hex << c.flags << " byte " << c.at;
        if (c.fails) ExpectHeaderCorruptBox();
        ShutdownProgram();
    }
}

TEST_F(ConfigTest, SelfCheckRangeLimits) {
    constexpr uint32_t kWholeRange = 0xFFFFFFFFu;
    const FinishedFile f = MakeFinishedFile();
    struct Case {
        const char* what;
        uint32_t length;
        uint32_t flags;
        uint32_t e_lfanew;
    } const cases[] = {
        {"length 0", 0, 0, kPeHeaderAt},
        {"length below 8", 7, 0, kPeHeaderAt},
        {"range ends before the block", kConfigAt + 4, 0, kPeHeaderAt},
        {"range beyond the end of the file", static_cast<uint32_t>(f.bytes.size() + 1), 0, kPeHeaderAt},
        {"range past the limit, never allocated", kMaxCheckedRange + 1, 0, kPeHeaderAt},
        {"range of 4 GiB less one byte", 0xFFFFFFFEu, 0, kPeHeaderAt},
        {"section table beyond the range", kWholeRange, OPT_CRC_FROM_SECTIONS, 0x7FFFFF00u},
        {"section table offset wraps", kWholeRange, OPT_CRC_FROM_SECTIONS, 0xFFFFFFF0u},
    };
    for (const Case& c : cases) {
        FakeFinishedFile fake;
        fake.option_flags = c.flags;
        FinishedFile g = MakeFinishedFile(fake);
        Set32(g.bytes, 60, c.e_lfanew);
        if (c.flags) Reseal(g);  // the e_lfanew change is outside the covered range anyway
        Script().boxes.clear();
        Open(g);
        const uint32_t length = c.length == kWholeRange ? g.config.archive_offset : c.length;
        ResetAllocationPeak();
        const int64_t before = PlatformBytesAllocated();
        EXPECT_TRUE(VerifyStubCrc(length, g.config.stub_crc, g.config.signature).aborted()) << c.what;
        EXPECT_LE(PlatformPeakBytesAllocated() - before, int64_t{kMaxCheckedRange}) << c.what;
        ExpectHeaderCorruptBox();
        ShutdownProgram();
    }
}

// The block's CRC field lying partly past the covered range: only the bytes
// inside the range count as zero, nothing is written past the copy.
TEST_F(ConfigTest, SignatureNearTheEndOfTheRange) {
    FinishedFile f = MakeFinishedFile();
    const uint32_t length = kConfigAt + 10;  // signature and two bytes of the CRC field
    Bytes copy(f.bytes.begin(), f.bytes.begin() + length);
    copy[kConfigAt + 8] = copy[kConfigAt + 9] = 0;
    const uint32_t crc = static_cast<uint32_t>(::crc32(0, copy.data(), length));
    Open(f);
    EXPECT_FALSE(VerifyStubCrc(length, crc, f.config.signature).aborted());
}

// The first occurrence of the signature is the one whose CRC field is zeroed.
TEST_F(ConfigTest, FirstSignatureInTheImageIsTheOneZeroed) {
    FinishedFile f = MakeFinishedFile();
    const uint32_t decoy = 0x100;
    std::memcpy(f.bytes.data() + decoy, kStubConfigSignature, 8);
    Set32(f.bytes, decoy + 8, 0xA5A5A5A5u);
    // Sealed as the stub finds it: the decoy's field counts as zero, the real
    // block's field is part of the data.
    f.config.stub_crc = 0;
    StoreConfig(f.bytes, f.config);
    Bytes copy(f.bytes.begin(), f.bytes.begin() + f.config.archive_offset);
    Set32(copy, decoy + 8, 0);
    const uint32_t crc = static_cast<uint32_t>(::crc32(0, copy.data(), f.config.archive_offset));
    Open(f);
    EXPECT_FALSE(VerifyStubCrc(f.config.archive_offset, crc, f.config.signature).aborted());
}

class PreambleTest : public ConfigTest {
protected:
    // A file whose Preamble region is exactly `region`.
    FinishedFile WithRegion(const Bytes& region, uint32_t flags = 0) {
        FakeFinishedFile fake;
        fake.option_flags = flags;
        FinishedFile f = MakeFinishedFile(fake);
        f.bytes.insert(f.bytes.begin() + kPreambleAt, region.begin(), region.end());
        // The archive moved; its offsets no longer matter here.
        f.config.preamble_offset = kPreambleAt;
        f.config.archive_offset = kPreambleAt + static_cast<uint32_t>(region.size());
        f.config.end_record_offset = 0;
        f.config.stub_crc = 0;
        StoreConfig(f.bytes, f.config);
        return f;
    }
    static Bytes Region(const std::vector<std::string>& strings) {
        Bytes out;
        for (const std::string& s : strings) {
            out.insert(out.end(), s.begin(), s.end());
            out.push_back(0);
        }
        return out;
    }
};

TEST_F(PreambleTest, StringsGoToTheirPlaces) {
    struct Case {
        uint32_t flags;
        std::vector<std::string> strings;
        const char* folder;
        const char* message;  // nullptr: no startup message
        const char* caption;
        const char* info;
    } const cases[] = {
        {OPT_CAPTION, {"C:\\out", "x", "Hello", "My caption", "Info"}, "C:\\out", "Hello", "My caption", "Info"},
        {0, {"C:\\out", "x", "Hello", "My caption", "Info"}, "C:\\out", "Hello", "", "Info"},
        {OPT_SETUP_TITLE, {"", "", "", "Cap", ""}, "", nullptr, "", ""},
        {OPT_CAPTION, {"", "", "", "", ""}, "", nullptr, "", ""},
        // Every string at its full room.
        {OPT_CAPTION,
         {std::string(260, 'f'), "", std::string(513, 'm'), std::string(64, 'c'), std::string(411, 'i')},
         nullptr,
         nullptr,
         nullptr,
         nullptr},
    };
    for (const Case& c : cases) {
        const FinishedFile f = WithRegion(Region(c.strings), c.flags);
        Open(f);
        ASSERT_FALSE(ReadPreamble().aborted());
        EXPECT_STREQ(program_state.destination_folder, c.folder ? c.folder : c.strings[0].c_str());
        if (c.message || !c.folder) {
            ASSERT_NE(program_state.startup_message, nullptr);
            EXPECT_STREQ(program_state.startup_message, c.message ? c.message : c.strings[2].c_str());
        } else {
            EXPECT_EQ(program_state.startup_message, nullptr);
        }
        EXPECT_STREQ(program_state.caption, c.caption ? c.caption : c.strings[3].c_str());
        EXPECT_STREQ(program_state.info_text, c.info ? c.info : c.strings[4].c_str());
        EXPECT_TRUE(Script().boxes.empty());
        ShutdownProgram();
        std::memset(program_state.destination_folder, 0, kPathRoom);
    }
}

TEST_F(PreambleTest, TextsInTheCodePageOrMarkedUtf8EndInUtf8) {
    const std::string euro3(513, '\x80');  // three bytes each in UTF-8
    std::string euro_utf8;
    for (int i = 0; i < 513; ++i) euro_utf8 += "\xE2\x82\xAC";
    struct Case {
        const char* what;
        uint32_t code_page;
        uint32_t flags;
        std::vector<std::string> strings;
        std::vector<std::string> utf8;  // folder, message, caption, info
    } const cases[] = {
        {"Western",
         1252,
         OPT_CAPTION,
         {"C:\\Caf\xE9", "", "Cr\xE8me", "\x80 Setup", "Info \xE9"},
         {"C:\\Caf\xC3\xA9", "Cr\xC3\xA8me", "\xE2\x82\xAC Setup", "Info \xC3\xA9"}},
        {"Japanese, trail bytes 0x5C",
         932,
         OPT_CAPTION,
         {"C:\\\x95\x5C", "", "\x83\x5C", "\x95\x5C", ""},
         {"C:\\\xE8\xA1\xA8", "\xE3\x82\xBD", "\xE8\xA1\xA8", ""}},
        {"marked UTF-8 on a Japanese system",
         932,
         OPT_CAPTION | OPT_UTF8_TEXTS,
         {"C:\\Caf\xC3\xA9", "", "\xE3\x82\xBD", "Caf\xC3\xA9", "\xF0\x9F\x98\x80"},
         {"C:\\Caf\xC3\xA9", "\xE3\x82\xBD", "Caf\xC3\xA9", "\xF0\x9F\x98\x80"}},
        {"the full room, three times as long in UTF-8",
         1252,
         OPT_CAPTION,
         {"", "", euro3, std::string(64, '\x80'), ""},
         {"", euro_utf8, euro_utf8.substr(0, 3 * 64), ""}},
    };
    for (const Case& c : cases) {
        Script().code_page = c.code_page;
        const FinishedFile f = WithRegion(Region(c.strings), c.flags);
        Open(f);
        ASSERT_FALSE(ReadPreamble().aborted()) << c.what;
        EXPECT_EQ(std::string(program_state.destination_folder), c.utf8[0]) << c.what;
        ASSERT_NE(program_state.startup_message, nullptr) << c.what;
        EXPECT_EQ(std::string(program_state.startup_message), c.utf8[1]) << c.what;
        EXPECT_EQ(std::string(program_state.caption), c.utf8[2]) << c.what;
        EXPECT_EQ(std::string(program_state.info_text), c.utf8[3]) << c.what;
        ShutdownProgram();
        std::memset(program_state.destination_folder, 0, kPathRoom);
    }
}

// The second string, the file to open after a run, is taken whole (NAME,
// TAB, ARGS) in UTF-8; an empty one makes no block.
TEST_F(PreambleTest, TheFileToOpenIsTakenWholeInUtf8) {
    const std::string longest = std::string(1000, 'n') + "\t" + std::string(22, 'a');
    std::string euro_utf8;
    for (int i = 0; i < 1023; ++i) euro_utf8 += "\xE2\x82\xAC";
    struct Case {
        const char* what;
        uint32_t flags;
        std::string open;
        const char* taken;  // nullptr: no block
    } const cases[] = {
        {"none", 0, "", nullptr},
        {"a name", 0, "setup.exe", "setup.exe"},
        {"a name and its arguments, a TAB among them", 0, "bin/setup.exe\t/q \"a\tb\"", "bin/setup.exe\t/q \"a\tb\""},
        {"in the code page", 0, "caf\xE9.txt\t\x80", "caf\xC3\xA9.txt\t\xE2\x82\xAC"},
        {"marked UTF-8", OPT_UTF8_TEXTS, "caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
        {"its full room", 0, longest, longest.c_str()},
        {"its full room, three times as long in UTF-8", 0, std::string(1023, '\x80'), euro_utf8.c_str()},
    };
    Script().code_page = 1252;
    for (const Case& c : cases) {
        const FinishedFile f = WithRegion(Region({"C:\\out", c.open, "", "", "Info"}), c.flags);
        Open(f);
        ASSERT_FALSE(ReadPreamble().aborted()) << c.what;
        if (c.taken) {
            ASSERT_NE(program_state.open_command, nullptr) << c.what;
            EXPECT_EQ(std::string(program_state.open_command), c.taken) << c.what;
        } else {
            EXPECT_EQ(program_state.open_command, nullptr) << c.what;
        }
        // The strings after it are where they were.
        EXPECT_STREQ(program_state.destination_folder, "C:\\out") << c.what;
        EXPECT_STREQ(program_state.info_text, "Info") << c.what;
        ShutdownProgram();
        EXPECT_EQ(program_state.open_command, nullptr) << c.what;
        std::memset(program_state.destination_folder, 0, kPathRoom);
    }
}

TEST_F(PreambleTest, NoPreambleLeavesEverythingEmpty) {
    FakeFinishedFile fake;
    fake.has_preamble = false;
    const FinishedFile f = MakeFinishedFile(fake);
    Open(f);
    ASSERT_FALSE(ReadPreamble().aborted());
    EXPECT_STREQ(program_state.destination_folder, "");
    EXPECT_EQ(program_state.startup_message, nullptr);
    EXPECT_STREQ(program_state.caption, "");
    EXPECT_STREQ(program_state.info_text, "");
}

// A Preamble that breaks its limits is refused before anything is copied.
TEST_F(PreambleTest, BrokenLimitsAreHeaderCorrupt) {
    struct Case {
        const char* what;
        Bytes region;
    };
    const std::vector<Case> cases = {
        {"folder over its room", Region({std::string(261, 'f'), "", "", "", ""})},
        {"file to open over its room", Region({"", std::string(1024, 'o'), "", "", ""})},
        {"message over its room", Region({"", "", std::string(514, 'm'), "", ""})},
        {"caption over its room", Region({"", "", "", std::string(65, 'c'), ""})},
        {"info over its room", Region({"", "", "", "", std::string(512, 'i')})},
        {"four strings", Region({"a", "b", "c", "d"})},
        {"last string without its NUL",
         [] {
             Bytes r = Region({"a", "b", "c", "d", "e"});
             r.pop_back();
             return r;
         }()},
        {"empty region", Bytes{}},
        {"region over 1256 bytes",
         [] {
             Bytes r = Region({"", "", "", "", ""});
             r.resize(1257, 0);
             return r;
         }()},
    };
    for (const Case& c : cases) {
        const FinishedFile f = WithRegion(c.region, OPT_CAPTION);
        Script().boxes.clear();
        Open(f);
        std::snprintf(program_state.destination_folder, kPathRoom, "untouched");
        EXPECT_EQ(ReadPreamble().code, ABORT_FATAL) << c.what;
        ExpectHeaderCorruptBox();
        EXPECT_STREQ(program_state.destination_folder, "untouched") << c.what;
        EXPECT_EQ(program_state.startup_message, nullptr) << c.what;
        EXPECT_EQ(program_state.open_command, nullptr) << c.what;
        ShutdownProgram();
    }
}

TEST_F(PreambleTest, OffsetsThatCannotHoldARegion) {
    const FinishedFile good = WithRegion(Region({"", "", "", "", ""}));
    struct Case {
        const char* what;
        uint32_t preamble_offset;
        uint32_t archive_offset;
    } const cases[] = {
        {"Preamble after the archive", good.config.archive_offset + 1, good.config.archive_offset},
        {"Preamble past the end of the file", 0x7FFFFF00u, 0x7FFFFF10u},
        {"Preamble beyond a seek", 0xFFFFFF00u, 0xFFFFFF10u},
    };
    for (const Case& c : cases) {
        FinishedFile f = good;
        f.config.preamble_offset = c.preamble_offset;
        f.config.archive_offset = c.archive_offset;
        Script().boxes.clear();
        Open(f);
        SetActiveConfigForTesting(f.config);
        EXPECT_EQ(ReadPreamble().code, ABORT_FATAL) << c.what;
        ExpectHeaderCorruptBox();
        ShutdownProgram();
    }
}

TEST_F(ConfigTest, EndRecordCheck) {
    const FinishedFile f = MakeFinishedFile();
    struct Case {
        const char* what;
        uint32_t offset;
        uint32_t flags;
        bool fails;
    } const cases[] = {
        {"at the end record", f.config.end_record_offset, 0, false},
        {"no end check", 0, 0, false},
        {"at other bytes", f.config.end_record_offset - 1, 0, true},
        {"at the local header", f.config.archive_offset, 0, true},
        {"past the end of the file", static_cast<uint32_t>(f.bytes.size() + 100), 0, true},
        {"where no seek lands", 0xFFFFFFFFu, 0, true},
        {"spanned: no check", 0xFFFFFFFFu, OPT_SPANNED, false},
    };
    for (const Case& c : cases) {
        FinishedFile g = f;
        g.config.end_record_offset = c.offset;
        Script().boxes.clear();
        Open(g);
        extract_state.spanned = (c.flags & OPT_SPANNED) ? 1 : 0;
        const Outcome r = VerifyEndRecord();
        EXPECT_EQ(r.aborted(), c.fails) << c.what;
        if (c.fails) {
            EXPECT_EQ(r.code, ABORT_FATAL);
            ASSERT_EQ(Script().boxes.size(), 1u) << c.what;
            EXPECT_STREQ(Script().boxes[0].text.c_str(), GetMessageText(MSG_DAMAGED));
            EXPECT_EQ(Script().boxes[0].style, kBoxIconError);
        } else {
            EXPECT_TRUE(Script().boxes.empty()) << c.what;
        }
        ShutdownProgram();
        extract_state.spanned = 0;
    }
}

TEST_F(ConfigTest, EntryPointCheck) {
    struct Case {
        const char* what;
        int32_t delta;
        uint32_t e_lfanew;
        size_t cut;  // file cut to this size; 0: whole
        bool passes;
    } const cases[] = {
        {"matches", 0, kPeHeaderAt, 0, true},
        {"differs", 1, kPeHeaderAt, 0, false},
        {"file shorter than the DOS header", 0, kPeHeaderAt, 63, false},
        {"PE header cut short", 0, kPeHeaderAt, kPeHeaderAt + 100, false},
        {"e_lfanew past the end", 0, 0x10000000u, 0, false},
        {"e_lfanew beyond a seek", 0, 0x80000010u, 0, false},
    };
    for (const Case& c : cases) {
        FakeFinishedFile fake;
        fake.entry_point_delta = c.delta;
        FinishedFile f = MakeFinishedFile(fake);
        Set32(f.bytes, 60, c.e_lfanew);
        if (c.cut) f.bytes.resize(c.cut);
        const std::string path = scratch_.Write("entry.exe", f.bytes);
        PrepareFor(path, f.config);
        EXPECT_EQ(CheckEntryPoint(), c.passes) << c.what;
        EXPECT_TRUE(Script().boxes.empty());
        ShutdownProgram();
    }
    PrepareFor(scratch_.path() + "/missing.exe", StubConfig{});
    EXPECT_FALSE(CheckEntryPoint());
}

}  // namespace
}  // namespace startuptest
