// The finished file's layout: the stub's image as it was, the Preamble and the
// rebased archive after it, the configuration block and the self-check, for
// PE32 and PE32+ stubs; the stubs the builder refuses; and files of earlier
// builders, whose archive lies in a last section, read back.
#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "builder/commands/commands.h"
#include "builder/file_io.h"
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

// Three entries whose uncompressed sizes add to 3000 + 0 + 700 = 3700: a deflated text, an empty
// directory and a stored 700-byte sample; callers build a fresh copy each time.
ZipArchive SmallArchive() {
    return ondrix::ReadZip(MakeZip({Deflated("pkg/readme.txt", B(std::string(3000, 'r'))), Stored("pkg/empty/", {}),
                                    Stored("pkg/data.bin", Sample(700))}));
}

// The CRC computed here from scratch: [start, archive_offset) with the four
// bytes after the block's signature as zero.
uint32_t ExpectedCrc(const Bytes& f, uint32_t config_at, uint32_t archive_offset, bool from_sections) {
    // Only the bytes before the archive are covered, so the copy stops at archive_offset, and
    // zeroing the field leaves the caller's file untouched.
    Bytes copy(f.begin(), f.begin() + archive_offset);
    Set32(copy, config_at + 8, 0);
    // With from_sections the range starts 248 bytes past the offset stored at 60 (e_lfanew);
    // otherwise it starts at byte 0, so the DOS header counts too.
    const uint32_t start = from_sections ? Get32(f, 60) + 248 : 0;
    return static_cast<uint32_t>(crc32(0, copy.data() + start, archive_offset - start));
}

// The parameter is pe32_plus: false builds a PE32 fake stub, true a PE32+ one.
class BuilderLayout : public testing::TestWithParam<bool> {};

TEST_P(BuilderLayout, AppendsThePreambleAndTheArchiveAfterTheImageAndFillsTheBlock) {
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

    // The stub's image is unchanged, headers and sections alike, but for the
    // block (and the header checksum, which lies in the covered range): the
    // loader maps the program and nothing of what follows.
    const uint32_t pe = 0x80, o = pe + 24;
    // Checked first so the byte loop below cannot index past the finished file.
    ASSERT_GE(f.size(), stub.size());
    for (size_t i = 0; i < stub.size(); ++i) {
        // The 60 bytes from config_at are the block the builder fills, so they may differ from the
        // stub.
        if (i >= fake_stub.config_at && i < fake_stub.config_at + 60) continue;
        // Bytes 64 to 67 of the optional header hold the PE checksum, which is zeroed here because
        // the self-check from the start covers it.
        if (i >= o + 64 && i < o + 68) continue;
        ASSERT_EQ(f[i], stub[i]) << "stub byte " << i;
    }
    EXPECT_EQ(Get32(f, o + 64), 0u) << "checksum lies in the covered range, so it is zeroed";
    const ondrix::PeImage image = ondrix::ParsePe(f);
    ASSERT_EQ(image.sections.size(), 1u);
    // One section and a raw end equal to the stub's size show that no section was added and the
    // headers do not count the appended data.
    EXPECT_EQ(image.RawEnd(), stub.size());
    EXPECT_EQ(out.image_end, stub.size());
    const uint32_t raw_at = out.image_end;

    // The block.
    const uint32_t c = fake_stub.config_at;
    // Block fields by offset: +8 the CRC, +12 the archive offset, +16 the Preamble offset, +20 the
    // end record, +24 the total size, +28 the option flags, +54 the entry point.
    EXPECT_EQ(out.config_offset, c);
    EXPECT_EQ(Get32(f, c + 16), raw_at) << "preamble_offset";
    // Five NUL-terminated strings: the folder, an empty second string, then message, caption and
    // info; nothing lies between the image end and the Preamble.
    const Bytes preamble =
        B(std::string("C:\\Setup") + '\0' + '\0' + "Go on?" + '\0' + "My caption" + '\0' + "About this" + '\0');
    EXPECT_EQ(Bytes(f.begin() + raw_at, f.begin() + raw_at + static_cast<long>(preamble.size())), preamble);
    const uint32_t archive_offset = Get32(f, c + 12);
    // The archive follows the Preamble directly, with no padding between them.
    EXPECT_EQ(archive_offset, raw_at + preamble.size());
    EXPECT_EQ(Get32(f, archive_offset), kSigLocal);
    const uint32_t end_record = Get32(f, c + 20);
    EXPECT_EQ(Get32(f, end_record), kSigEnd);
    // 3000 + 0 + 700 = 3700, the sum of the uncompressed sizes of SmallArchive's entries.
    EXPECT_EQ(Get32(f, c + 24), 3000u + 700u) << "total_size";
    EXPECT_EQ(Get32(f, c + 28), uint32_t{OPT_CAPTION | OPT_STARTUP_QUERY});
    EXPECT_EQ(Get16(f, c + 42), 1);
    EXPECT_EQ(Get32(f, c + 54), kFakeEntryPoint);
    EXPECT_EQ(Get32(f, c + 8), ExpectedCrc(f, c, archive_offset, false));
    // With an empty comment the end record is its fixed 22 bytes and is the last thing in the
    // file.
    EXPECT_EQ(f.size(), end_record + 22u) << "nothing after the end record";
    EXPECT_EQ(Get16(f, end_record + 20), 0);
    EXPECT_EQ(out.file_size, f.size());

    // The archive: absolute offsets, and readable front to back.
    EXPECT_EQ(CheckAbsoluteOffsets(f, end_record), "");
    std::vector<WalkedEntry> walked;
    // The walk starts at archive_offset and follows the local headers in order; an empty string
    // means it met no error.
    ASSERT_EQ(WalkLikeExtractor(f, archive_offset, &walked), "");
    ASSERT_EQ(walked.size(), 3u);
    EXPECT_EQ(walked[0].name, "pkg/readme.txt");
    // The deflated entry's data, raw-inflated to 3000 bytes, must give back the original text.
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
    // The checksum stays zero only when the CRC is computed from the start, since the checksum
    // field lies inside that range; from the section table, or with no CRC, it is filled.
    const Case cases[] = {
        {0, true, Case::kCrcFromStart, false},
        {OPT_CRC_FROM_SECTIONS, true, Case::kCrcFromSections, true},
        {0, false, Case::kNoCrc, true},
        {OPT_CRC_FROM_SECTIONS, false, Case::kNoCrc, true},
    };
    FakeStub fake_stub;
    fake_stub.pe32_plus = GetParam();
    // CheckSum sits 64 bytes into the optional header, which starts 24 bytes after the PE
    // signature at 0x80.
    const uint32_t checksum_at = 0x80 + 24 + 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << ", crc_check " << c.crc_check);
        StubSettings settings;
        settings.option_flags = c.flags;
        settings.crc_check = c.crc_check;
        const FinishedFile out = AssembleFinishedFile(MakeFakeStub(fake_stub), SmallArchive(), settings);
        Bytes f = out.bytes;
        const uint32_t crc_field = Get32(f, out.config_offset + 8);
        // The field in the file and the value the builder reports must agree in every case, zero
        // included.
        EXPECT_EQ(crc_field, out.stub_crc);
        if (c.crc == Case::kNoCrc) {
            EXPECT_EQ(crc_field, 0u);
        } else {
            EXPECT_EQ(crc_field,
                      ExpectedCrc(f, out.config_offset, out.archive_offset, c.crc == Case::kCrcFromSections));
        }
        if (c.pe_checksum) {
            EXPECT_NE(Get32(f, checksum_at), 0u);
            // The stored checksum must equal one recomputed over the finished file with the
            // field's offset given.
            EXPECT_EQ(Get32(f, checksum_at), ondrix::ComputePeChecksum(f, checksum_at));
        } else {
            EXPECT_EQ(Get32(f, checksum_at), 0u);
        }
        EXPECT_TRUE(ondrix::InspectFinishedFile(f).crc_ok);
        // A change of the header checksum leaves a self-check from the
        // section table intact, and breaks one from the start.
        Set32(f, checksum_at, Get32(f, checksum_at) ^ 1u);
        // Only a CRC from the start covers the flipped checksum bit; with no CRC there is nothing
        // to break, so crc_ok stays true.
        EXPECT_EQ(ondrix::InspectFinishedFile(f).crc_ok, c.crc != Case::kCrcFromStart);
    }
}

// What signing does to a finished file: a certificate table appended after
// the last section (8-byte aligned), named by the security directory, and the
// header checksum rewritten.
Bytes SignedCopy(const Bytes& file, bool pe32_plus) {
    // Works on a copy, so the caller's file is unchanged.
    Bytes f = file;
    // Data directories start 96 bytes into a PE32 optional header and 112 into a PE32+ one; entry
    // 4, at 8 bytes per entry, is the certificate table.
    const uint32_t o = 0x80 + 24, security = o + (pe32_plus ? 112 : 96) + 4 * 8;
    // The certificate table must start 8-byte aligned, so zeros pad the file first; the padded
    // size is then the table's file offset.
    f.resize(ondrix::AlignUp(f.size(), 8), 0);
    Set32(f, security, static_cast<uint32_t>(f.size()));
    Set32(f, security + 4, 0x300);
    f.resize(f.size() + 0x300);
    // A repeating byte pattern, so the certificate is not zeros.
    for (size_t i = f.size() - 0x300; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 13);
    // Rewritten last, over the file with the directory entry and certificate already in place.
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
        // Signing changes only the checksum and the security directory, both before where a
        // section-table range starts, and appends after the covered range; so only the CRC from
        // the start breaks.
        EXPECT_EQ(r.crc_ok, from_sections);
        EXPECT_TRUE(r.end_record_ok && r.entry_point_ok && r.preamble_ok);
        // The archive still reads, the certificate after it notwithstanding.
        const ZipArchive archive = ondrix::ReadZip(signed_file);
        EXPECT_EQ(archive.entries.size(), 3u);
        // The certificate bytes after the end record are not read as a comment, whose length field
        // still says zero.
        EXPECT_TRUE(archive.comment.empty());
    }
}

// Runs each parameterized test for PE32 (false) and PE32+ (true).
INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, BuilderLayout, testing::Bool());

TEST(BuilderLayout, TheArchiveCommentEndsTheFile) {
    // Zero, a middling length and 65535, the most the 16-bit comment length field holds.
    for (const uint32_t comment : {0u, 1000u, 65535u}) {
        ZipArchive archive = SmallArchive();
        archive.comment = Bytes(comment, 'c');
        const FinishedFile out = AssembleFinishedFile(MakeFakeStub(), archive, {});
        const Bytes& f = out.bytes;
        EXPECT_EQ(Get16(f, out.end_record_offset + 20), comment);
        // The comment ends the file: end record offset + 22 fixed bytes + its length.
        EXPECT_EQ(f.size(), out.end_record_offset + 22u + comment);
        const ZipArchive again = ondrix::ReadZip(f);
        EXPECT_EQ(again.comment, archive.comment);
        EXPECT_EQ(again.entries.size(), 3u);
        EXPECT_TRUE(ondrix::InspectFinishedFile(f).AllChecksPass());
    }
}

TEST(BuilderLayout, DropsACoffSymbolTableAfterTheLastSection) {
    FakeStub fake_stub;
    fake_stub.trailing = Sample(100);
    fake_stub.trailing_is_symbols = true;
    // The trailing bytes are marked as a COFF symbol table, so the builder drops them rather than
    // refusing the stub for data after its last section.
    const FinishedFile out = AssembleFinishedFile(MakeFakeStub(fake_stub), SmallArchive(), {});
    // The Preamble follows the image; the symbols are not kept before it.
    EXPECT_EQ(out.preamble_offset, 0x600u);
    // Five empty strings make a 5-byte Preamble of NULs, so the archive starts at 0x605.
    EXPECT_EQ(out.archive_offset, 0x600u + 5);
    // PointerToSymbolTable and NumberOfSymbols, 12 and 16 bytes past the PE signature, must read
    // zero, so the headers name no dropped symbols.
    EXPECT_EQ(Get32(out.bytes, 0x80 + 12), 0u);
    EXPECT_EQ(Get32(out.bytes, 0x80 + 16), 0u);
}

TEST(BuilderLayout, RefusesStubsItCannotComplete) {
    struct Case {
        const char* what;
        FakeStub stub;
        const char* message_part;
    };
    // Builds a default FakeStub with one change applied, so each case differs from the default in
    // one respect.
    auto with = [](auto change) {
        FakeStub s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"no block", FakeStub{}, "no configuration block"},
        {"block twice", with([](FakeStub& s) { s.second_signature = true; }), "more than one"},
        {"already configured", with([](FakeStub& s) { s.configured = 1; }), "already configured"},
        {"data after the last section", with([](FakeStub& s) { s.trailing = B("overlay"); }), "after its last section"},
        {"signed", with([](FakeStub& s) { s.certificate_size = 0x100; }), "--crc-from-sections"},
    };
    for (const Case& c : cases) {
        Bytes stub = MakeFakeStub(c.stub);
        // The default fake stub carries a block; here every 8-byte match of the signature has its
        // first byte overwritten so none is found.
        if (std::string(c.what) == "no block") {
            // Remove the signature entirely.
            for (size_t i = 0; i + 8 <= stub.size(); ++i) {
                if (std::memcmp(&stub[i], kConfigSignature, 8) == 0) stub[i] = 'Y';
            }
        }
        try {
            AssembleFinishedFile(stub, SmallArchive(), {});
            // Reaching this line means the stub was accepted, which no case may be.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const BuildError& e) {
            // The message must name the reason, matched as a substring.
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

TEST(BuilderLayout, RefusesAFileLargerThanItsLimit) {
    // The limit is 2 GiB - 1; a test lowers it to see the refusal.
    StubSettings settings;
    const FinishedFile fits = AssembleFinishedFile(MakeFakeStub(), SmallArchive(), settings);
    // The limit is inclusive: equal to the exact size of this file it builds, one byte less it
    // throws.
    settings.max_file_size = fits.bytes.size();
    EXPECT_NO_THROW(AssembleFinishedFile(MakeFakeStub(), SmallArchive(), settings));
    settings.max_file_size = fits.bytes.size() - 1;
    EXPECT_THROW(AssembleFinishedFile(MakeFakeStub(), SmallArchive(), settings), BuildError);
}

TEST(BuilderLayout, TrailingZeroPaddingIsDropped) {
    FakeStub fake_stub;
    fake_stub.trailing = Bytes(0x1000, 0);  // would push the Preamble a page further if it were kept
    const FinishedFile out = AssembleFinishedFile(MakeFakeStub(fake_stub), SmallArchive(), {});
    // The Preamble still starts at the image end, 0x600, so the 0x1000 zero bytes were not carried
    // over.
    EXPECT_EQ(out.preamble_offset, 0x600u);
}

TEST(BuilderLayout, AStubWithoutRoomForAnotherSectionHeaderBuilds) {
    // Nothing is added to the section table, so a stub whose headers end
    // right after it is as good as any.
    FakeStub fake_stub;
    // Headers up to 0x80, the 24-byte signature and COFF header, a 224-byte PE32 optional header
    // and one 40-byte section header, leaving no spare slot.
    fake_stub.size_of_headers = 0x80 + 24 + 224 + 40;
    const Bytes stub = MakeFakeStub(fake_stub);
    const FinishedFile out = AssembleFinishedFile(stub, SmallArchive(), {});
    // Still one section, so the builder needed no new section header.
    EXPECT_EQ(ondrix::ParsePe(out.bytes).sections.size(), 1u);
    EXPECT_TRUE(ondrix::InspectFinishedFile(out.bytes).AllChecksPass());
}

TEST(BuilderPreamble, EachStringMustFitItsRoom) {
    struct Case {
        size_t folder, message, caption, info;
        bool fits;
    };
    // Each string is tried at its limit and one past it: 260 for the folder, 513 for the message,
    // 64 for the caption, 511 for the info.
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
            // The Preamble is the four strings plus five NULs; the extra NUL ends the empty second
            // string.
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
    // 0x20 is outside the named options, so OptionNames must print it in hex after the named ones.
    settings.option_flags = OPT_AUTO | OPT_OVERWRITE | 0x20;
    const FinishedFile out = AssembleFinishedFile(MakeFakeStub(), SmallArchive(), settings);
    const ondrix::FinishedFileReport ok = ondrix::InspectFinishedFile(out.bytes);
    EXPECT_TRUE(ok.AllChecksPass());
    // The archive lies after the image, not in a section of its own.
    EXPECT_FALSE(ok.has_archive_section);
    EXPECT_EQ(ok.archive_place, ondrix::ArchivePlace::kAfterImage);
    EXPECT_EQ(ok.image_end, 0x600u);
    EXPECT_EQ(ok.entry_count, 3);
    EXPECT_EQ(ok.preamble, (std::vector<std::string>{"dest", "", "", "", "info text"}));
    EXPECT_EQ(ondrix::OptionNames(ok.config.option_flags),
              (std::vector<std::string>{"OPT_OVERWRITE", "OPT_AUTO", "0x20"}));

    struct Change {
        const char* what;
        size_t at;
        bool crc, end, entry;
    };
    // Each change flips bit 6 of one byte; the flags say which checks still pass. These settings
    // compute the CRC from the start, so the Preamble, a stub byte and the entry point lie inside
    // its range.
    const Change changes[] = {
        {"a Preamble byte", out.preamble_offset + 1, false, true, true},
        {"a stub byte", 0x4A0, false, true, true},
        {"the end record", out.end_record_offset, true, false, true},
        {"the entry point", 0x80 + 24 + 16, false, true, false},
    };
    // The entry point byte, AddressOfEntryPoint at offset 16 of the optional header, breaks both
    // the CRC and the entry point check.
    for (const Change& c : changes) {
        Bytes f = out.bytes;
        f[c.at] ^= 0x40;
        const ondrix::FinishedFileReport r = ondrix::InspectFinishedFile(f);
        EXPECT_EQ(r.crc_ok, c.crc) << c.what;
        EXPECT_EQ(r.end_record_ok, c.end) << c.what;
        EXPECT_EQ(r.entry_point_ok, c.entry) << c.what;
    }
    // A file cut short: inside the archive it fails the end check, inside the
    // Preamble (or right after the image) the self-check and the Preamble too.
    struct Cut {
        const char* what;
        size_t size;
        bool preamble, crc;
    };
    // Cuts inside the archive leave the Preamble and the CRC range whole; cuts before the archive
    // take both with them. The end record check fails on every cut, while the entry point, in the
    // headers, survives each.
    const Cut cuts[] = {
        {"in the end record", out.end_record_offset + 2, true, true},
        {"in the archive", out.archive_offset + 40, true, true},
        {"in the Preamble", out.preamble_offset + 3, false, false},
        {"after the image", out.image_end, false, false},
    };
    for (const Cut& c : cuts) {
        const Bytes cut(out.bytes.begin(), out.bytes.begin() + static_cast<ptrdiff_t>(c.size));
        const ondrix::FinishedFileReport r = ondrix::InspectFinishedFile(cut);
        EXPECT_FALSE(r.end_record_ok) << c.what;
        EXPECT_EQ(r.preamble_ok, c.preamble) << c.what;
        EXPECT_EQ(r.crc_ok, c.crc) << c.what;
        EXPECT_TRUE(r.entry_point_ok) << c.what;
    }
}

TEST(BuilderFinishedFile, RefusesWhatIsNoFinishedFile) {
    // Plain text is no PE image; the bare fake stub is one, but its block was never configured.
    EXPECT_THROW(ondrix::InspectFinishedFile(B("just text, no executable")), BuildError);
    EXPECT_THROW(ondrix::InspectFinishedFile(MakeFakeStub()), BuildError) << "an unconfigured stub";
}

// ---- Files of earlier builders ----------------------------------------------

// A finished file laid out as earlier builders laid it out: the Preamble and
// the archive in a last section named _ondrix_ that starts on a page of the
// file, its zero padding covered by the end record's comment, the PE
// headers counting the section.
Bytes EarlierLayoutFile(const Bytes& stub, const ZipArchive& archive, const StubSettings& settings) {
    // The current layout is built first and taken apart, so its image and Preamble bytes and the
    // block's place are reused.
    const FinishedFile now = AssembleFinishedFile(stub, archive, settings);
    const ondrix::PeImage pe = ondrix::ParsePe(now.bytes);
    const auto section_at =
        static_cast<uint32_t>(ondrix::AlignUp(now.image_end, std::max<uint32_t>(pe.file_alignment, 4096)));
    Bytes f(now.bytes.begin(), now.bytes.begin() + now.image_end);
    // Zeros fill the gap from the image end to the section start.
    f.resize(section_at, 0);
    // The Preamble bytes are those between preamble_offset and archive_offset in the current file.
    f.insert(f.end(), now.bytes.begin() + now.preamble_offset, now.bytes.begin() + now.archive_offset);
    const auto archive_offset = static_cast<uint32_t>(f.size());
    // The archive is written at the file's end, and its end record offset returned.
    const auto end_record = static_cast<uint32_t>(ondrix::AppendZip(archive, f));
    const auto section_size =
        static_cast<uint32_t>(ondrix::AlignUp(f.size() - section_at, std::max<uint32_t>(512, pe.file_alignment)));
    // The comment length is widened to the section's end, so the stored comment runs through the
    // zero padding written next; reading must still give back only archive.comment.
    Set16(f, end_record + 20, static_cast<uint16_t>(section_at + section_size - end_record - 22));
    f.resize(section_at + section_size, 0);

    uint32_t virtual_end = 0;
    // The new section goes after the highest section end in memory, taking the raw size where a
    // virtual size is zero.
    for (const ondrix::PeSection& s : pe.sections) {
        virtual_end = std::max(virtual_end, s.virtual_address + (s.virtual_size ? s.virtual_size : s.raw_size));
    }
    const auto virtual_address = static_cast<uint32_t>(ondrix::AlignUp(virtual_end, pe.section_alignment));
    // The header slot right after the last existing section header.
    const uint32_t h = pe.SectionHeaderAt(pe.sections.size());
    std::memcpy(&f[h], "_ondrix_", 8);
    Set32(f, h + 8, section_size);
    Set32(f, h + 12, virtual_address);
    Set32(f, h + 16, section_size);
    Set32(f, h + 20, section_at);
    // Initialized data, readable.
    Set32(f, h + 36, 0x40000040);
    Set16(f, pe.NumberOfSectionsAt(), static_cast<uint16_t>(pe.sections.size() + 1));
    // SizeOfImage must cover the new section, rounded up to the section alignment.
    Set32(f, pe.SizeOfImageAt(),
          static_cast<uint32_t>(ondrix::AlignUp(virtual_address + section_size, pe.section_alignment)));
    Set32(f, pe.SizeOfInitializedDataAt(), Get32(f, pe.SizeOfInitializedDataAt()) + section_size);
    // Zeroed before the CRC is sealed; any checksum is computed afterwards.
    Set32(f, pe.CheckSumAt(), 0);

    const uint32_t c = now.config_offset;
    // The block is pointed at the new places, with the CRC field zero while the CRC is computed,
    // as ExpectedCrc assumes.
    Set32(f, c + 8, 0);
    Set32(f, c + 12, archive_offset);
    Set32(f, c + 16, section_at);
    Set32(f, c + 20, end_record);
    (void)ondrix::SealStubCrc(f, c, archive_offset, settings);
    // Computed after the CRC because the checksum sums the whole file, CRC field included.
    if (ondrix::NeedsPeChecksum(settings)) Set32(f, pe.CheckSumAt(), ondrix::ComputePeChecksum(f, pe.CheckSumAt()));
    return f;
}

// What `info` prints for a file.
std::string InfoOf(const std::string& path, int* status) {
    testing::internal::CaptureStdout();
    *status = ondrix::RunInfoCommand({path});
    // Flushed before the capture ends so all buffered output of the command is included.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(BuilderEarlierLayout, InfoTestAndExtractReadAFileWithTheArchiveSection) {
    ScratchDir dir;
    // Both self-check ranges: from the start and from the section table.
    for (const uint32_t flags : {0u, uint32_t{OPT_CRC_FROM_SECTIONS}}) {
        SCOPED_TRACE(testing::Message() << "flags " << flags);
        StubSettings settings;
        settings.preamble = {"C:\\Old", "", "", "Old info"};
        settings.option_flags = flags;
        ZipArchive archive = SmallArchive();
        archive.comment = B("an old comment");
        const Bytes f = EarlierLayoutFile(MakeFakeStub(), archive, settings);

        // The fixture is laid out the earlier way.
        const ondrix::PeImage pe = ondrix::ParsePe(f);
        // The fixture must really have the archive section, starting at 0x1000 and reaching the
        // file's end.
        ASSERT_EQ(pe.sections.size(), 2u);
        EXPECT_EQ(pe.sections.back().name, "_ondrix_");
        EXPECT_EQ(pe.sections.back().raw_pointer, 0x1000u);
        EXPECT_EQ(pe.RawEnd(), f.size());

        const ondrix::FinishedFileReport r = ondrix::InspectFinishedFile(f);
        EXPECT_TRUE(r.AllChecksPass());
        EXPECT_NE(r.config.stub_crc, 0u);
        EXPECT_TRUE(r.has_archive_section);
        EXPECT_EQ(r.archive_place, ondrix::ArchivePlace::kArchiveSection);
        EXPECT_EQ(r.preamble, (std::vector<std::string>{"C:\\Old", "", "", "", "Old info"}));
        EXPECT_EQ(r.entry_count, 3);
        const ZipArchive again = ondrix::ReadZip(f);
        EXPECT_EQ(again.entries.size(), 3u);
        EXPECT_EQ(again.comment, archive.comment) << "the padding is no part of the comment";

        // A separate file per flag setting in the same scratch directory.
        const std::string path = (dir.path / ("old" + std::to_string(flags) + ".exe")).string();
        WriteBytes(path, f);
        int status = -1;
        const std::string shown = InfoOf(path, &status);
        EXPECT_EQ(status, 0) << shown;
        // `info` must name the place and the section's file offset.
        EXPECT_NE(shown.find("archive:           in the last section, _ondrix_ at 0x00001000"), std::string::npos)
            << shown;
        EXPECT_EQ(ondrix::RunTestCommand({path}), 0);
        const std::string dest = (dir.path / ("dest" + std::to_string(flags))).string();
        EXPECT_EQ(ondrix::RunExtractCommand({path, "-d", dest, "--quiet"}), 0);
        // Extraction must give back the stored and the deflated data byte for byte.
        EXPECT_EQ(ondrix::ReadFile(dest + "/pkg/data.bin"), Sample(700));
        EXPECT_EQ(ondrix::ReadFile(dest + "/pkg/readme.txt"), B(std::string(3000, 'r')));
    }

    // A file of this builder says where its archive lies too.
    const std::string path = (dir.path / "new.exe").string();
    // A file of the current layout, for contrast with the earlier one.
    WriteBytes(path, AssembleFinishedFile(MakeFakeStub(), SmallArchive(), {}).bytes);
    int status = -1;
    const std::string shown = InfoOf(path, &status);
    EXPECT_EQ(status, 0) << shown;
    EXPECT_NE(shown.find("archive:           after the image, which ends at 0x00000600"), std::string::npos) << shown;
}

}  // namespace
}  // namespace buildertest
