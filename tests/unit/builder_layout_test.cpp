// The finished file's layout: the appended section and the PE headers, the
// configuration block, the Preamble, the rebased archive and the self-check,
// for PE32 and PE32+ stubs; and the stubs the builder refuses.
#include <algorithm>
#include <cstddef>

#include "builder/finished/finished_file.h"
#include "builder/finished/pe_image.h"
#include "builder/finished/stub_layout.h"
#include "builder/zip/zip_model.h"
#include "builder_test_support.h"
#include "format/layout.h"

namespace buildertest {
namespace {

using ondrix::AssembleFinishedFile;
using ondrix::BuildError;
using ondrix::FinishedFile;
using ondrix::StubSettings;
using ondrix::ZipArchive;

ZipArchive SmallArchive() {
    return ondrix::ReadZip(MakeZip({Deflated("pkg/readme.txt", B(std::string(3000, 'r'))), Stored("pkg/empty/", {}),
                                    Stored("pkg/data.bin", Sample(700))}));
}

// The CRC computed here from scratch: [start, archive_offset) with the four
// bytes after the block's signature as zero.
uint32_t ExpectedCrc(const Bytes& f, uint32_t config_at, uint32_t archive_offset, bool from_sections) {
    Bytes copy(f.begin(), f.begin() + archive_offset);
    Set32(copy, config_at + 8, 0);
    const uint32_t start = from_sections ? Get32(f, 60) + 248 : 0;
    return static_cast<uint32_t>(crc32(0, copy.data() + start, archive_offset - start));
}

class BuilderLayout : public testing::TestWithParam<bool> {};

TEST_P(BuilderLayout, AppendsTheArchiveSectionAndFillsTheBlock) {
    const bool pe32_plus = GetParam();
    FakeStub fake_stub;
    fake_stub.pe32_plus = pe32_plus;
    const Bytes stub = MakeFakeStub(fake_stub);
    StubSettings settings;
    settings.preamble = {"C:\\Setup", "Go on?", "My caption", "About this"};
    settings.option_flags = OPT_CAPTION | OPT_STARTUP_QUERY;
    const ZipArchive archive = SmallArchive();
    const FinishedFile out = AssembleFinishedFile(stub, archive, settings);
    const Bytes& f = out.bytes;

    // The stub is unchanged outside its headers and the block.
    const uint32_t pe = 0x80, o = pe + 24, opt_size = pe32_plus ? 240 : 224;
    for (size_t i = 0x400; i < stub.size(); ++i) {
        if (i >= fake_stub.config_at && i < fake_stub.config_at + 60) continue;
        ASSERT_EQ(f[i], stub[i]) << "stub byte " << i;
    }

    // Section table and optional header.
    EXPECT_EQ(Get16(f, pe + 6), 2);
    const uint32_t sec = o + opt_size + 40;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[sec]), 8), "_ondrix_");
    const uint32_t vsize = Get32(f, sec + 8), va = Get32(f, sec + 12), raw_size = Get32(f, sec + 16),
                   raw_at = Get32(f, sec + 20);
    EXPECT_EQ(va, 0x2000u);      // after .data (0x1000 + 0x200), aligned to 0x1000
    EXPECT_EQ(raw_at, 0x1000u);  // on a page of the file, after the stub's 0x600 bytes
    EXPECT_EQ(raw_size % 512, 0u);
    EXPECT_EQ(vsize, raw_size);
    EXPECT_EQ(Get32(f, sec + 36), 0x40000040u);
    EXPECT_EQ(f.size(), raw_at + raw_size);
    EXPECT_EQ(Get32(f, o + 56), ondrix::AlignUp(va + raw_size, 0x1000));
    EXPECT_EQ(Get32(f, o + 8), 0x200u + raw_size);
    EXPECT_EQ(Get32(f, o + 64), 0u) << "checksum lies in the covered range, so it is zeroed";
    EXPECT_EQ(ondrix::ParsePe(f).sections.size(), 2u);

    // The block.
    const uint32_t c = fake_stub.config_at;
    EXPECT_EQ(out.config_offset, c);
    EXPECT_EQ(Get32(f, c + 16), raw_at) << "preamble_offset";
    const Bytes preamble =
        B(std::string("C:\\Setup") + '\0' + '\0' + "Go on?" + '\0' + "My caption" + '\0' + "About this" + '\0');
    EXPECT_EQ(Bytes(f.begin() + raw_at, f.begin() + raw_at + static_cast<long>(preamble.size())), preamble);
    const uint32_t archive_offset = Get32(f, c + 12);
    EXPECT_EQ(archive_offset, raw_at + preamble.size());
    EXPECT_EQ(Get32(f, archive_offset), kSigLocal);
    const uint32_t end_record = Get32(f, c + 20);
    EXPECT_EQ(Get32(f, end_record), kSigEnd);
    EXPECT_EQ(Get32(f, c + 24), 3000u + 700u) << "total_size";
    EXPECT_EQ(Get32(f, c + 28), uint32_t{OPT_CAPTION | OPT_STARTUP_QUERY});
    EXPECT_EQ(Get16(f, c + 42), 1);
    EXPECT_EQ(Get32(f, c + 54), kFakeEntryPoint);
    EXPECT_EQ(Get32(f, c + 8), ExpectedCrc(f, c, archive_offset, false));
    for (size_t i = end_record + 22; i < f.size(); ++i) ASSERT_EQ(f[i], 0) << "padding at " << i;
    EXPECT_EQ(Get16(f, end_record + 20), f.size() - end_record - 22) << "the comment covers the padding";

    // The archive: absolute offsets, and readable front to back.
    EXPECT_EQ(CheckAbsoluteOffsets(f, end_record), "");
    std::vector<WalkedEntry> walked;
    ASSERT_EQ(WalkLikeExtractor(f, archive_offset, &walked), "");
    ASSERT_EQ(walked.size(), 3u);
    EXPECT_EQ(walked[0].name, "pkg/readme.txt");
    EXPECT_EQ(RawInflate(walked[0].data, 3000), B(std::string(3000, 'r')));

    // Nothing before the archive looks like a local header.
    EXPECT_EQ(ondrix::FindBytes(f, reinterpret_cast<const uint8_t*>("PK\x03\x04"), 4), archive_offset);
}

// What the settings make of the self-check field and the PE header checksum:
// the checksum is set wherever the self-check leaves it outside its range.
TEST_P(BuilderLayout, TheSelfCheckAndThePeChecksumFollowTheSettings) {
    struct Case {
        uint32_t flags;
        bool crc_check;
        enum { kNoCrc, kCrcFromStart, kCrcFromSections } crc;
        bool pe_checksum;
    };
    const Case cases[] = {
        {0, true, Case::kCrcFromStart, false},
        {OPT_CRC_FROM_SECTIONS, true, Case::kCrcFromSections, true},
        {0, false, Case::kNoCrc, true},
        {OPT_CRC_FROM_SECTIONS, false, Case::kNoCrc, true},
    };
    FakeStub fake_stub;
    fake_stub.pe32_plus = GetParam();
    const uint32_t checksum_at = 0x80 + 24 + 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << ", crc_check " << c.crc_check);
        StubSettings settings;
        settings.option_flags = c.flags;
        settings.crc_check = c.crc_check;
        const FinishedFile out = AssembleFinishedFile(MakeFakeStub(fake_stub), SmallArchive(), settings);
        Bytes f = out.bytes;
        const uint32_t crc_field = Get32(f, out.config_offset + 8);
        EXPECT_EQ(crc_field, out.stub_crc);
        if (c.crc == Case::kNoCrc) {
            EXPECT_EQ(crc_field, 0u);
        } else {
            EXPECT_EQ(crc_field,
                      ExpectedCrc(f, out.config_offset, out.archive_offset, c.crc == Case::kCrcFromSections));
        }
        if (c.pe_checksum) {
            EXPECT_NE(Get32(f, checksum_at), 0u);
            EXPECT_EQ(Get32(f, checksum_at), ondrix::ComputePeChecksum(f, checksum_at));
        } else {
            EXPECT_EQ(Get32(f, checksum_at), 0u);
        }
        EXPECT_TRUE(ondrix::InspectFinishedFile(f).crc_ok);
        // A change of the header checksum leaves a self-check from the
        // section table intact, and breaks one from the start.
        Set32(f, checksum_at, Get32(f, checksum_at) ^ 1u);
        EXPECT_EQ(ondrix::InspectFinishedFile(f).crc_ok, c.crc != Case::kCrcFromStart);
    }
}

// What signing does to a finished file: a certificate table appended after
// the last section (8-byte aligned), named by the security directory, and the
// header checksum rewritten.
Bytes SignedCopy(const Bytes& file, bool pe32_plus) {
    Bytes f = file;
    const uint32_t o = 0x80 + 24, security = o + (pe32_plus ? 112 : 96) + 4 * 8;
    f.resize(ondrix::AlignUp(f.size(), 8), 0);
    Set32(f, security, static_cast<uint32_t>(f.size()));
    Set32(f, security + 4, 0x300);
    f.resize(f.size() + 0x300);
    for (size_t i = f.size() - 0x300; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 13);
    Set32(f, o + 64, ondrix::ComputePeChecksum(f, o + 64));
    return f;
}

TEST_P(BuilderLayout, OnlyACrcFromTheSectionTableSurvivesSigning) {
    FakeStub fake_stub;
    fake_stub.pe32_plus = GetParam();
    for (const bool from_sections : {true, false}) {
        StubSettings settings;
        settings.option_flags = from_sections ? uint32_t{OPT_CRC_FROM_SECTIONS} : 0u;
        const FinishedFile out = AssembleFinishedFile(MakeFakeStub(fake_stub), SmallArchive(), settings);
        const Bytes signed_file = SignedCopy(out.bytes, fake_stub.pe32_plus);
        const ondrix::FinishedFileReport r = ondrix::InspectFinishedFile(signed_file);
        EXPECT_EQ(r.crc_ok, from_sections);
        EXPECT_TRUE(r.end_record_ok && r.entry_point_ok && r.preamble_ok);
        // The archive still reads, the certificate after it notwithstanding.
        const ZipArchive archive = ondrix::ReadZip(signed_file);
        EXPECT_EQ(archive.entries.size(), 3u);
        EXPECT_TRUE(archive.comment.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, BuilderLayout, testing::Bool());

TEST(BuilderLayout, TheEndRecordCommentCoversThePaddingUpToItsLimit) {
    // Bytes of the section before the comment, and the largest comment that
    // leaves no padding within 65535 bytes.
    const FinishedFile bare = AssembleFinishedFile(MakeFakeStub(), SmallArchive(), {});
    const uint32_t used = bare.end_record_offset + 22 - bare.section_offset;
    const uint32_t largest = (used + 0xFFFF) / 512 * 512 - used;
    struct Case {
        uint32_t comment;
        bool fits;
    };
    const Case cases[] = {{0, true}, {1000, true}, {largest - 1, true}, {largest, true}, {largest + 1, false}};
    for (const Case& c : cases) {
        ZipArchive archive = SmallArchive();
        archive.comment = Bytes(c.comment, 'c');
        try {
            const FinishedFile out = AssembleFinishedFile(MakeFakeStub(), archive, {});
            EXPECT_TRUE(c.fits) << c.comment << " bytes: accepted";
            const Bytes& f = out.bytes;
            EXPECT_EQ(Get16(f, out.end_record_offset + 20), f.size() - out.end_record_offset - 22) << c.comment;
            // Read back, the zeros are no part of the comment.
            const ZipArchive again = ondrix::ReadZip(f);
            EXPECT_EQ(again.comment, archive.comment);
            EXPECT_EQ(again.entries.size(), 3u);
            EXPECT_TRUE(ondrix::InspectFinishedFile(f).AllChecksPass());
        } catch (const BuildError& e) {
            EXPECT_FALSE(c.fits) << c.comment << " bytes: " << e.what();
            EXPECT_NE(std::string(e.what()).find("65535"), std::string::npos) << e.what();
        }
    }
}

TEST(BuilderLayout, DropsACoffSymbolTableAfterTheLastSection) {
    FakeStub fake_stub;
    fake_stub.trailing = Sample(100);
    fake_stub.trailing_is_symbols = true;
    const FinishedFile out = AssembleFinishedFile(MakeFakeStub(fake_stub), SmallArchive(), {});
    // The section starts on the next page; the symbols are not kept before it.
    EXPECT_EQ(out.section_offset, 0x1000u);
    EXPECT_TRUE(std::all_of(out.bytes.begin() + 0x600, out.bytes.begin() + 0x1000, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(Get32(out.bytes, 0x80 + 12), 0u);
    EXPECT_EQ(Get32(out.bytes, 0x80 + 16), 0u);
}

TEST(BuilderLayout, RefusesStubsItCannotComplete) {
    struct Case {
        const char* what;
        FakeStub stub;
        const char* message_part;
    };
    auto with = [](auto change) {
        FakeStub s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"no block", FakeStub{}, "no configuration block"},
        {"block twice", with([](FakeStub& s) { s.second_signature = true; }), "more than one"},
        {"already configured", with([](FakeStub& s) { s.configured = 1; }), "already configured"},
        {"no room for a section header", with([](FakeStub& s) { s.size_of_headers = 0x80 + 24 + 224 + 40; }),
         "no room"},
        {"data after the last section", with([](FakeStub& s) { s.trailing = B("overlay"); }), "after its last section"},
        {"signed", with([](FakeStub& s) { s.certificate_size = 0x100; }), "--crc-from-sections"},
    };
    for (const Case& c : cases) {
        Bytes stub = MakeFakeStub(c.stub);
        if (std::string(c.what) == "no block") {
            // Remove the signature entirely.
            for (size_t i = 0; i + 8 <= stub.size(); ++i) {
                if (std::memcmp(&stub[i], kConfigSignature, 8) == 0) stub[i] = 'Y';
            }
        }
        try {
            AssembleFinishedFile(stub, SmallArchive(), {});
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const BuildError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

TEST(BuilderLayout, RefusesAFileLargerThanItsLimit) {
    // The limit is 2 GiB - 1; a test lowers it to see the refusal.
    StubSettings settings;
    const FinishedFile fits = AssembleFinishedFile(MakeFakeStub(), SmallArchive(), settings);
    settings.max_file_size = fits.bytes.size();
    EXPECT_NO_THROW(AssembleFinishedFile(MakeFakeStub(), SmallArchive(), settings));
    settings.max_file_size = fits.bytes.size() - 1;
    EXPECT_THROW(AssembleFinishedFile(MakeFakeStub(), SmallArchive(), settings), BuildError);
}

TEST(BuilderLayout, TrailingZeroPaddingIsDropped) {
    FakeStub fake_stub;
    fake_stub.trailing = Bytes(0x1000, 0);  // would push the section a page further if it were kept
    const FinishedFile out = AssembleFinishedFile(MakeFakeStub(fake_stub), SmallArchive(), {});
    EXPECT_EQ(out.section_offset, 0x1000u);
}

TEST(BuilderPreamble, EachStringMustFitItsRoom) {
    struct Case {
        size_t folder, message, caption, info;
        bool fits;
    };
    const Case cases[] = {
        {260, 0, 0, 0, true},
        {261, 0, 0, 0, false},
        {0, 513, 0, 0, true},
        {0, 514, 0, 0, false},
        {0, 0, 64, 0, true},
        {0, 0, 65, 0, false},
        {0, 0, 0, 511, true},
        {0, 0, 0, 512, false},
        // 1256 bytes in all with the five NULs, and one more.
        {260, 513, 0, 478, true},
        {260, 513, 0, 479, false},
    };
    for (const Case& c : cases) {
        ondrix::PreambleStrings s{std::string(c.folder, 'f'), std::string(c.message, 'm'), std::string(c.caption, 'c'),
                                  std::string(c.info, 'i')};
        bool fits = true;
        try {
            EXPECT_EQ(ondrix::BuildPreamble(s).size(), c.folder + c.message + c.caption + c.info + 5);
        } catch (const BuildError&) {
            fits = false;
        }
        EXPECT_EQ(fits, c.fits) << c.folder << "/" << c.message << "/" << c.caption << "/" << c.info;
    }
}

TEST(BuilderFinishedFile, InfoChecksHoldAndCatchChanges) {
    StubSettings settings;
    settings.preamble = {"dest", "", "", "info text"};
    settings.option_flags = OPT_AUTO | OPT_OVERWRITE | 0x20;
    const FinishedFile out = AssembleFinishedFile(MakeFakeStub(), SmallArchive(), settings);
    const ondrix::FinishedFileReport ok = ondrix::InspectFinishedFile(out.bytes);
    EXPECT_TRUE(ok.AllChecksPass());
    EXPECT_TRUE(ok.has_archive_section);
    EXPECT_EQ(ok.entry_count, 3);
    EXPECT_EQ(ok.preamble, (std::vector<std::string>{"dest", "", "", "", "info text"}));
    EXPECT_EQ(ondrix::OptionNames(ok.config.option_flags),
              (std::vector<std::string>{"OPT_OVERWRITE", "OPT_AUTO", "0x20"}));

    struct Change {
        const char* what;
        size_t at;
        bool crc, end, entry;
    };
    const Change changes[] = {
        {"a Preamble byte", out.preamble_offset + 1, false, true, true},
        {"a stub byte", 0x4A0, false, true, true},
        {"the end record", out.end_record_offset, true, false, true},
        {"the entry point", 0x80 + 24 + 16, false, true, false},
    };
    for (const Change& c : changes) {
        Bytes f = out.bytes;
        f[c.at] ^= 0x40;
        const ondrix::FinishedFileReport r = ondrix::InspectFinishedFile(f);
        EXPECT_EQ(r.crc_ok, c.crc) << c.what;
        EXPECT_EQ(r.end_record_ok, c.end) << c.what;
        EXPECT_EQ(r.entry_point_ok, c.entry) << c.what;
    }
    // A file cut short fails the end check.
    Bytes cut(out.bytes.begin(), out.bytes.begin() + out.end_record_offset + 2);
    EXPECT_FALSE(ondrix::InspectFinishedFile(cut).end_record_ok);
}

TEST(BuilderFinishedFile, RefusesWhatIsNoFinishedFile) {
    EXPECT_THROW(ondrix::InspectFinishedFile(B("just text, no executable")), BuildError);
    EXPECT_THROW(ondrix::InspectFinishedFile(MakeFakeStub()), BuildError) << "an unconfigured stub";
}

}  // namespace
}  // namespace buildertest
