// ZIP64 in the builder: where the writer takes ZIP64 records (a table over
// lowered limits, each archive read back front to back and every ZIP64 value
// checked against what the walk found), plain archives written byte for byte
// as before, ZIP64 input read and damaged ZIP64 records refused, the 64-bit
// total in the configuration block, the size limit of a finished file, and
// spanned sets that would need ZIP64 refused.
#include <functional>
#include <tuple>

#include "builder/checks/extractor_checks.h"
#include "builder/commands/commands.h"
#include "builder/file_io.h"
#include "builder/finished/finished_file.h"
#include "builder/finished/finished_writer.h"
#include "builder/finished/spanned_set.h"
#include "builder/finished/stub_layout.h"
#include "builder/zip/zip_from_paths.h"
#include "builder/zip/zip_model.h"
#include "builder_test_support.h"
#include "format/layout.h"

namespace buildertest {
namespace {

using ondrix::BuildError;
using ondrix::ReadZip;
using ondrix::WriteZip;
using ondrix::Zip64Limits;
using ondrix::ZipArchive;

// Signature of the ZIP64 end of central directory record.
constexpr uint32_t kSigZip64End = 0x06064B50;

// A little-endian 64-bit value read as its low and high 32-bit halves.
uint64_t Get64(const Bytes& b, size_t at) { return Get32(b, at) | uint64_t{Get32(b, at + 4)} << 32; }
void Set64Into(Bytes& b, size_t at, uint64_t v) {
    Set32(b, at, static_cast<uint32_t>(v));
    Set32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// The values of the ZIP64 field (id 1) in an extra field, or none; `length`
// receives its length.
std::optional<size_t> Zip64Field(const Bytes& f, size_t extra, size_t extra_length, uint16_t* length) {
    // Steps through the extra field's blocks; each has a 2-byte id and a 2-byte length, then that
    // many bytes. It returns the offset of the first value, just past the header.
    for (size_t at = extra; at + 4 <= extra + extra_length;) {
        const uint16_t id = Get16(f, at), n = Get16(f, at + 2);
        if (id == 1) {
            *length = n;
            return at + 4;
        }
        // Blocks with other ids are skipped by their stated length.
        at += 4u + n;
    }
    return std::nullopt;
}

// Reads an archive written at `start` of `f` front to back, as an extractor
// that streams local headers does, then its central directory and end
// records, and checks every value a ZIP64 record gives against what the
// walk found.  Describes where ZIP64 records lie: per entry "name:" with "L"
// for a local ZIP64 field and "C=" with the central record's values (u, c,
// o), then "end=plain" or "end=64:" with the end record's markers (n, s, o).
// An error text starts with "error".
std::string DescribeZip64(const Bytes& f, size_t start) {
    // What the front-to-back walk learns from each local header, to be checked against the central
    // record later.
    struct Local {
        size_t offset;
        uint64_t csize, usize;
        bool zip64;
        uint16_t version;
    };
    std::vector<Local> locals;
    size_t at = start;
    // Local headers are read one after another until the first other signature, which must be the
    // directory.
    while (Get32(f, at) == kSigLocal) {
        // In a local header, flags are at +6, the version needed at +4, the compressed size at +18
        // and the uncompressed size at +22.
        Local l{at, Get32(f, at + 18), Get32(f, at + 22), false, Get16(f, at + 4)};
        const uint16_t flags = Get16(f, at + 6), n = Get16(f, at + 26), x = Get16(f, at + 28);
        uint16_t length = 0;
        if (const auto field = Zip64Field(f, at + 30 + n, x, &length)) {
            // A local ZIP64 field always holds both sizes, 16 bytes, uncompressed first.
            if (length != 16) return "error: a local ZIP64 field of " + std::to_string(length) + " bytes";
            // Both 32-bit size fields must be marked 0xFFFFFFFF when the ZIP64 field gives the
            // real values.
            if (l.csize != 0xFFFFFFFF || l.usize != 0xFFFFFFFF) return "error: local sizes not marked";
            l.usize = Get64(f, *field);
            l.csize = Get64(f, *field + 8);
            l.zip64 = true;
        }
        // The compressed size, possibly taken from the ZIP64 field, says how far the data reaches.
        at += 30u + n + x + l.csize;
        if (flags & 8) {
            if (Get32(f, at) != kSigDescriptor) return "error: no descriptor";
            // A ZIP64 entry's descriptor has 8-byte sizes, 24 bytes in all with signature and CRC;
            // a plain one has 4-byte sizes and 16 bytes.
            const bool agree = l.zip64 ? Get64(f, at + 8) == l.csize && Get64(f, at + 16) == l.usize
                                       : Get32(f, at + 8) == l.csize && Get32(f, at + 12) == l.usize;
            if (!agree) return "error: the descriptor disagrees";
            at += l.zip64 ? 24 : 16;
        }
        locals.push_back(l);
    }
    // The directory must start right after the last local entry; its offset and size are checked
    // against this position.
    const size_t central_start = at;
    std::string shape;
    for (const Local& l : locals) {
        if (Get32(f, at) != kSigCentral) return "error: a central record is missing";
        const uint16_t n = Get16(f, at + 28), x = Get16(f, at + 30), m = Get16(f, at + 32);
        // In a central record, the compressed size is at +20, the uncompressed size at +24 and the
        // local header offset at +42.
        uint64_t usize = Get32(f, at + 24), csize = Get32(f, at + 20), offset = Get32(f, at + 42);
        const std::string name(f.begin() + static_cast<ptrdiff_t>(at + 46),
                               f.begin() + static_cast<ptrdiff_t>(at + 46 + n));
        uint16_t length = 0;
        const auto field = Zip64Field(f, at + 46 + n, x, &length);
        std::string values;
        // next walks through the ZIP64 field's values; it is used only when the field exists.
        size_t next = field.value_or(0);
        // Only marked values appear in the field, in this order: marking the uncompressed size and
        // the offset gives 16 bytes read as u then o, and the letters "uo".
        for (auto [value, letter] : {std::pair{&usize, 'u'}, {&csize, 'c'}, {&offset, 'o'}}) {
            if (*value != 0xFFFFFFFF) continue;
            if (!field) return "error: " + name + " marks a value without a ZIP64 field";
            *value = Get64(f, next);
            next += 8;
            values += letter;
        }
        // The field must hold exactly the marked values, so a field that also carries a disk
        // number is reported.
        if (field && length != 8 * values.size()) return "error: " + name + "'s ZIP64 field has other values";
        if (usize != l.usize || csize != l.csize || offset != l.offset) {
            return "error: " + name + "'s central record disagrees with its local header";
        }
        // An entry counts as ZIP64 when either of its records has ZIP64 values.
        const bool zip64 = l.zip64 || !values.empty();
        // The central record's version needed must equal the local one, and be 45 or more exactly
        // when the entry is ZIP64.
        if (Get16(f, at + 6) != l.version || (l.version >= 45) != zip64) {
            return "error: " + name + " needs version " + std::to_string(l.version);
        }
        shape += name + ":" + (l.zip64 ? "L" : "") + (values.empty() ? "" : "C=" + values) + " ";
        at += 46u + n + x + m;
    }
    // The values the end records must give: the number of local entries, the bytes the directory
    // took, and where it began.
    const uint64_t entries = locals.size(), size = at - central_start, offset = central_start;
    size_t end = at;
    std::string markers;
    if (Get32(f, at) == kSigZip64End) {
        // The ZIP64 end record's size field counts the 44 bytes after itself; the entry counts are
        // at +24 and +32, the directory size at +40 and its offset at +48.
        if (Get64(f, at + 4) != 44 || Get64(f, at + 24) != entries || Get64(f, at + 32) != entries ||
            Get64(f, at + 40) != size || Get64(f, at + 48) != offset) {
            return "error: the ZIP64 end record is wrong";
        }
        // The 20-byte locator must follow at once, point back at this record (+8) and name one
        // disk (+16).
        if (Get32(f, at + 56) != kSigZip64Locator || Get64(f, at + 64) != at || Get32(f, at + 72) != 1) {
            return "error: the locator is wrong";
        }
        // 56 bytes of ZIP64 end record plus 20 of locator.
        end = at + 76;
        markers = "64:";
    }
    if (Get32(f, end) != kSigEnd) return "error: no end record after the directory";
    // Each field of the end record gives either the walk's value or, only when a ZIP64 end record
    // exists, its all-ones marker, which is then listed.
    for (auto [field, value, marker, letter] :
         {std::tuple{uint64_t{Get16(f, end + 10)}, entries, uint64_t{0xFFFF}, 'n'},
          {Get32(f, end + 12), size, 0xFFFFFFFF, 's'},
          {Get32(f, end + 16), offset, 0xFFFFFFFF, 'o'}}) {
        if (field == marker && !markers.empty()) {
            markers += letter;
        } else if (field != value) {
            return std::string("error: end record field ") + letter + " is wrong";
        }
    }
    // The entries on this disk (+8) must equal the total (+10).
    if (Get16(f, end + 8) != Get16(f, end + 10)) return "error: the counts differ";
    return shape + "end=" + (markers.empty() ? "plain" : markers);
}

// Four entries: a stored file, a deflated run of 'b', a folder, and a stored file followed by a
// 16-byte descriptor with flag bit 3.
ZipArchive Sample3() {
    RawEntry described = Stored("e.bin", Sample(150));
    described.flags = 8;
    described.descriptor = 16;
    return ReadZip(
        MakeZip({Stored("a.txt", Sample(1000)), Deflated("b.txt", Bytes(3000, 'b')), Stored("d/", {}), described}));
}

// Offsets in Sample3 as written from 0: a at 0, b after a's 1000 bytes
// (more than the whole central directory takes).
constexpr uint64_t kOffsetOfB = 30 + 5 + 1000;

// Each case writes Sample3 under lowered limits; a value counts as reaching its limit when it
// equals or passes it. Then the case checks where ZIP64 records were put and that the archive
// reads back whole.
TEST(BuilderZip64, WritesZip64RecordsWhereAValueReachesItsLimit) {
    struct Case {
        const char* what;
        Zip64Limits limits;
        uint64_t base;
        std::function<void(ZipArchive&)> change;
        const char* shape;
    };
    // For example, with entries 2, offset kOffsetOfB and size 100, b.txt's 3000-byte content and
    // its offset are both at their limits, giving "LC=uo"; the four entries give "n" and the
    // directory offset gives "o".
    const Case cases[] = {
        {"nothing reaches a limit", {}, 0, {}, "a.txt: b.txt: d/: e.bin: end=plain"},
        {"sizes of 100 bytes or more: both of a stored entry, the uncompressed one of a deflated one, "
         "a descriptor of 64-bit sizes",
         {.size = 100},
         0,
         {},
         "a.txt:LC=uc b.txt:LC=u d/: e.bin:LC=uc end=plain"},
        {"sizes just past every entry's", {.size = 3001}, 0, {}, "a.txt: b.txt: d/: e.bin: end=plain"},
        {"local headers from the second on at the offset limit, and the directory",
         {.offset = kOffsetOfB},
         0,
         {},
         "a.txt: b.txt:C=o d/:C=o e.bin:C=o end=64:o"},
        {"a base at the offset limit", {.offset = 4096}, 4096, {}, "a.txt:C=o b.txt:C=o d/:C=o e.bin:C=o end=64:o"},
        {"as many entries as the limit", {.entries = 4}, 0, {}, "a.txt: b.txt: d/: e.bin: end=64:n"},
        {"one entry fewer than the limit", {.entries = 5}, 0, {}, "a.txt: b.txt: d/: e.bin: end=plain"},
        {"a central directory as large as the limit, which starts below it",
         {.offset = 1500},
         0,
         [](ZipArchive& a) { a.entries[2].comment = Bytes(2000, 'c'); },
         "a.txt: b.txt: d/: e.bin: end=64:s"},
        {"everything at once",
         {.size = 100, .offset = kOffsetOfB, .entries = 2},
         0,
         {},
         "a.txt:LC=uc b.txt:LC=uo d/:C=o e.bin:LC=uco end=64:no"},
    };
    for (const Case& c : cases) {
        ZipArchive archive = Sample3();
        if (c.change) c.change(archive);
        // base is where the archive will lie in the file; the written offsets count from the
        // file's start.
        const ondrix::WrittenZip out = WriteZip(archive, c.base, c.limits);
        // base zero bytes stand in front so that the offsets can be checked as absolute ones.
        Bytes file(c.base, 0);
        file.insert(file.end(), out.bytes.begin(), out.bytes.end());
        EXPECT_EQ(DescribeZip64(file, c.base), c.shape) << c.what;
        // ZipSize must predict the written length exactly, ZIP64 records included.
        EXPECT_EQ(ondrix::ZipSize(archive, c.base, c.limits), out.bytes.size()) << c.what;
        // end_record_at counts from the start of the written bytes, not of the file.
        EXPECT_EQ(Get32(out.bytes, out.end_record_at), kSigEnd) << c.what;

        // Read back through the records as written, every entry is whole.
        const ZipArchive again = ReadZip(file);
        ASSERT_EQ(again.entries.size(), archive.entries.size()) << c.what;
        for (size_t i = 0; i < archive.entries.size(); ++i) {
            EXPECT_EQ(again.entries[i].name, archive.entries[i].name) << c.what;
            EXPECT_EQ(again.entries[i].uncompressed_size, archive.entries[i].uncompressed_size) << c.what;
            EXPECT_EQ(again.entries[i].data, archive.entries[i].data) << c.what;
            EXPECT_EQ(again.entries[i].comment, archive.entries[i].comment) << c.what;
            EXPECT_NO_THROW(ondrix::VerifyEntryData(again.entries[i])) << c.what;
        }
    }
}

// An archive that needs no ZIP64 record is written as before: the very
// bytes an independent writer makes of the same fields.
TEST(BuilderZip64, APlainArchiveIsWrittenByteForByte) {
    // MakeZip writes the same fields the writer would, so re-writing a read archive must give back
    // the identical bytes, the comment included.
    const Bytes zip = MakeZip({Stored("a.txt", Sample(100)), Deflated("b/c.txt", Bytes(5000, 'c')), Stored("d/", {})},
                              {.comment = B("note")});
    EXPECT_EQ(WriteZip(ReadZip(zip), 0).bytes, zip);
}

// ZIP64 input: the values come from the ZIP64 records, a prefix shifts
// them, and what is written again needs no ZIP64.
TEST(BuilderZip64, ReadsZip64RecordsFromAnyPlace) {
    const ZipArchive archive = Sample3();
    // Every limit so low that each value reaches it: every size of 1 or more, every offset, any
    // entry count.
    const Zip64Limits all{.size = 1, .offset = 0, .entries = 0};
    // 777 bytes of prefix shift every position; the reader must still find the entries and their
    // data.
    for (const size_t prefix : {size_t{0}, size_t{777}}) {
        const ondrix::WrittenZip out = WriteZip(archive, 0, all);
        Bytes file(prefix, 'p');
        file.insert(file.end(), out.bytes.begin(), out.bytes.end());
        const ZipArchive read = ReadZip(file);
        ASSERT_EQ(read.entries.size(), archive.entries.size());
        for (size_t i = 0; i < read.entries.size(); ++i) {
            EXPECT_EQ(read.entries[i].data, archive.entries[i].data) << prefix;
            EXPECT_EQ(read.entries[i].uncompressed_size, archive.entries[i].uncompressed_size);
            // The reader takes the ZIP64 fields out of the extras, since the writer adds its own
            // where needed.
            EXPECT_TRUE(read.entries[i].local_extra.empty()) << "the ZIP64 field is the writer's own";
            EXPECT_TRUE(read.entries[i].central_extra.empty());
        }
        // Written again under the normal limits, nothing needs ZIP64.
        EXPECT_EQ(DescribeZip64(WriteZip(read, 0).bytes, 0), "a.txt: b.txt: d/: e.bin: end=plain");
    }
}

// A ZIP64 archive whose records do not hold together, each refused as
// damaged, and Deflate64, refused with what to do.
TEST(BuilderZip64, RefusesDamagedZip64Records) {
    const ZipArchive archive = Sample3();
    // Every entry ZIP64 in both records, with ZIP64 end records: a.txt's
    // local header at 0, its central record first in the directory.
    const ondrix::WrittenZip good = WriteZip(archive, 0, {.size = 1, .offset = 1, .entries = 1});
    const Bytes& g = good.bytes;
    // The locator is the 20 bytes just before the end record, and the 56-byte ZIP64 end record
    // comes before that.
    const size_t end = good.end_record_at, locator = end - 20, zip64_end = locator - 56;
    // The directory offset comes from the ZIP64 end record when the end record marks its own
    // field.
    const size_t central = Get32(g, end + 16) == 0xFFFFFFFF ? Get64(g, zip64_end + 48) : Get32(g, end + 16);
    ASSERT_EQ(Get32(g, central), kSigCentral);
    ASSERT_EQ(Get16(g, central + 30), 4 + 16u) << "a.txt's central ZIP64 field: both sizes (its offset is 0)";
    // Each damaged case starts from a fresh copy of the good bytes.
    auto patched = [&](auto change) {
        Bytes b = g;
        change(b);
        return b;
    };
    // The refusal's text, or "" when the archive is both read and accepted.
    auto refusal = [](const Bytes& zip) -> std::string {
        try {
            ondrix::CheckArchiveForStub(ReadZip(zip));
        } catch (const BuildError& e) {
            return e.what();
        }
        return "";
    };
    struct Case {
        const char* what;
        Bytes zip;
        const char* message_part;
        // Cases that refuse a valid but unsupported archive set this false; they need not say
        // "damaged archive".
        bool damaged = true;
    };
    const Case cases[] = {
        {"central record marks a size, without a ZIP64 field",
         patched([&](Bytes& b) { Set16(b, central + 46 + 5, 0x5455); }), "no ZIP64 field"},
        {"central ZIP64 field too short for two sizes", patched([&](Bytes& b) { Set16(b, central + 46 + 5 + 2, 8); }),
         "too short"},
        {"central ZIP64 field shorter than its block", patched([&](Bytes& b) { Set16(b, central + 46 + 5 + 2, 4); }),
         "too short"},
        {"central record marks its disk number start, its ZIP64 field holds the sizes alone",
         patched([&](Bytes& b) { Set16(b, central + kCentralDiskStartAt, 0xFFFF); }),
         "central record of entry \"a.txt\" marks ZIP64 values"},
        {"local header marks its sizes, without a ZIP64 field", patched([&](Bytes& b) { Set16(b, 30 + 5, 0x5455); }),
         "local header of entry \"a.txt\" marks ZIP64 values that it has no ZIP64 field for"},
        {"local ZIP64 field too short", patched([&](Bytes& b) { Set16(b, 30 + 5 + 2, 0); }), "too short"},
        {"end record marks its count, without a locator",
         [] {
             RawZipOptions o;
             // Marks the count in a plain archive that has no locator.
             o.count_override = 0xFFFF;
             return MakeZip({Stored("a", B("a"))}, o);
         }(),
         "no ZIP64 end record locator"},
        {"end record marks its directory size, without a locator",
         [] {
             Bytes z = MakeZip({Stored("a", B("a"))});
             // The end record without comment is 22 bytes; its directory size at +12 is 10 bytes
             // from the end of the file.
             Set32(z, z.size() - 10, 0xFFFFFFFF);
             return z;
         }(),
         "no ZIP64 end record locator"},
        {"locator pointing at no ZIP64 end record", patched([&](Bytes& b) {
             Set32(b, zip64_end, 0);
             // The locator points at 3, where no ZIP64 end record begins.
             Set64Into(b, locator + 8, 3);
         }),
         "ZIP64 end record the locator points to is missing"},
        {"ZIP64 end record with another count than the end record's", patched([&](Bytes& b) {
             // Both end record counts hold the real 4 instead of their marker, so they are checked
             // against the ZIP64 end record's 5.
             Set16(b, end + 8, 4);
             Set16(b, end + 10, 4);
             Set64Into(b, zip64_end + 24, 5);
             Set64Into(b, zip64_end + 32, 5);
         }),
         "disagree"},
        {"ZIP64 end record counts more entries than the directory holds", patched([&](Bytes& b) {
             Set64Into(b, zip64_end + 24, 1000);
             Set64Into(b, zip64_end + 32, 1000);
         }),
         "too small for its 1000 entries"},
        {"ZIP64 end record places the directory outside the file",
         patched([&](Bytes& b) { Set64Into(b, zip64_end + 40, uint64_t{1} << 40); }), "outside the file"},
        {"ZIP64 end record too large for the room before its locator",
         patched([&](Bytes& b) { Set64Into(b, zip64_end + 4, 60); }), "does not fit before its locator"},
        {"locator of several disks", patched([&](Bytes& b) { Set32(b, locator + 16, 2); }), "several disks", false},
        {"Deflate64",
         [] {
             RawEntry e = Stored("big.bin", B("x"));
             // Method 9 is Deflate64.
             e.method = 9;
             return MakeZip({e});
         }(),
         "uses Deflate64 (compression method 9)", false},
    };
    for (const Case& c : cases) {
        const std::string message = refusal(c.zip);
        EXPECT_NE(message.find(c.message_part), std::string::npos) << c.what << ": \"" << message << "\"";
        if (c.damaged) {
            EXPECT_NE(message.find("damaged archive"), std::string::npos) << c.what << ": \"" << message << "\"";
        }
    }
    // The undamaged archive passes, so each refusal above comes from its own patch.
    EXPECT_EQ(refusal(g), "") << "the archive before its damage";
}

// The disk number start marked in a central record comes from its ZIP64
// field (4 bytes after the 8-byte values), as the extractor checks it.
TEST(BuilderZip64, TakesTheDiskNumberStartFromTheZip64Field) {
    // Each case marks the central disk number start 0xFFFF and puts the given bytes in the central
    // extra field.
    struct Case {
        const char* what;
        Bytes central_extra;
        bool size_marked;          // the uncompressed size as well
        // An empty message_part means the entry must be read and accepted.
        const char* message_part;  // "": taken
    };
    const Case cases[] = {
        {"disk 0 in the field", Zip64Extra({}, 0), false, ""},
        {"disk 0 after the uncompressed size", Zip64Extra({5}, 0), true, ""},
        {"disk 1 in the field", Zip64Extra({}, 1), false, "several disks"},
        {"no field", {}, false, "no ZIP64 field for, or a field too short"},
        {"two bytes of it", Bytes{1, 0, 2, 0, 0, 0}, false, "no ZIP64 field for, or a field too short"},
        {"the uncompressed size alone", Zip64Extra({5}), true, "no ZIP64 field for, or a field too short"},
    };
    for (const Case& c : cases) {
        RawEntry e = Stored("a.txt", B("hello"));
        e.disk_start = 0xFFFF;
        e.central_extra = c.central_extra;
        // Marking the uncompressed size as well puts its 8-byte value in the field before the disk
        // number.
        if (c.size_marked) e.central_usize = 0xFFFFFFFF;
        std::string message;
        try {
            const ZipArchive read = ReadZip(MakeZip({e}));
            ondrix::CheckArchiveForStub(read);
            EXPECT_EQ(read.entries.at(0).data, B("hello")) << c.what;
            // Once its values are taken, the ZIP64 field does not stay in the entry's extras.
            EXPECT_TRUE(read.entries.at(0).central_extra.empty()) << c.what;
        } catch (const BuildError& error) {
            message = error.what();
        }
        if (*c.message_part == '\0') {
            EXPECT_EQ(message, "") << c.what;
        } else {
            EXPECT_NE(message.find(c.message_part), std::string::npos) << c.what << ": \"" << message << "\"";
        }
    }
}

// A central record that needs a ZIP64 field in an extra field longer than
// the extractor reads is not written: the extractor would find it damaged.
TEST(BuilderZip64, RefusesAZip64FieldTheExtractorWouldNotRead) {
    ZipArchive archive = Sample3();
    // b.txt's local header lies exactly at the offset limit, so its central record needs a ZIP64
    // field holding one offset.
    const Zip64Limits offsets{.offset = kOffsetOfB};  // b.txt on: the local header offset
    // The longest extra field kept with an 8-byte value: written, and read back.
    const size_t longest = kMaxCentralExtraRead - kExtraBlockHeaderSize - 8;
    archive.entries[1].central_extra = Bytes(longest, 0);
    // A foreign block id, with a length covering the rest of the bytes.
    Set16(archive.entries[1].central_extra, 0, 0x9999);
    Set16(archive.entries[1].central_extra, 2, static_cast<uint16_t>(longest - kExtraBlockHeaderSize));
    const ondrix::WrittenZip written = WriteZip(archive, 0, offsets);
    // The foreign block comes back unchanged, with the writer's ZIP64 field removed again.
    EXPECT_EQ(ReadZip(written.bytes).entries[1].central_extra, archive.entries[1].central_extra);
    // One byte more, where no ZIP64 field is needed, and where one is.
    archive.entries[1].central_extra.push_back(0);
    // Without ZIP64 the longer extra field is written.
    EXPECT_NO_THROW(WriteZip(archive, 0, {}));
    try {
        // Needing the ZIP64 field as well, the extra field would pass the read limit, and the
        // writer refuses.
        WriteZip(archive, 0, offsets);
        ADD_FAILURE() << "written";
    } catch (const BuildError& e) {
        EXPECT_NE(std::string(e.what()).find("entry \"b.txt\" needs a ZIP64 field in its central record"),
                  std::string::npos)
            << e.what();
    }
}

// ---- Finished files ---------------------------------------------------------

uint64_t ConfigAt(const Bytes& f) {
    // The first place where the signature occurs, or f.size() when there is none.
    for (size_t i = 0; i + 8 <= f.size(); ++i) {
        if (std::memcmp(&f[i], kConfigSignature, 8) == 0) return i;
    }
    return f.size();
}

// Entries that claim sizes they do not hold: the configuration block is
// filled from the claims.
ZipArchive Claiming(std::initializer_list<uint64_t> sizes) {
    // Entries with a name and a claimed size only; nothing is read, since only the sizes are added
    // up.
    ZipArchive a;
    for (const uint64_t size : sizes) {
        ondrix::ZipEntry e;
        e.name = "e" + std::to_string(a.entries.size());
        e.uncompressed_size = size;
        a.entries.push_back(e);
    }
    return a;
}

TEST(BuilderZip64, TheTotalOf4GiBOrMoreTakesBothHalves) {
    struct Case {
        std::initializer_list<uint64_t> sizes;
        uint32_t low, high;
        bool large;
    };
    // Each case lists low and high 32 bits of the sum: 0xF0000000 twice plus 0x40000005 is
    // 0x220000005, so high 2 and low 0x20000005; 0xFFFFFFFF exactly still fits the low half.
    const Case cases[] = {
        {{0xFFFFFFFEull, 1}, 0xFFFFFFFFu, 0, false},
        {{0x80000000ull, 0x80000000ull}, 0, 1, true},
        {{0xF0000000ull, 0xF0000000ull, 0x40000005ull}, 0x20000005u, 2, true},
        {{0xFFFFFFFEull, 0xFFFFFFFEull, 0xFFFFFFFEull}, 0xFFFFFFFAu, 2, true},
    };
    for (const Case& c : cases) {
        const ZipArchive archive = Claiming(c.sizes);
        ondrix::StubSettings settings;
        settings.option_flags = OPT_AUTO;
        const ondrix::FinishedFile f = ondrix::AssembleFinishedFile(MakeFakeStub(), archive, settings);
        const size_t block = ConfigAt(f.bytes);
        EXPECT_EQ(Get32(f.bytes, block + offsetof(StubConfig, total_size)), c.low);
        EXPECT_EQ(Get32(f.bytes, block + offsetof(StubConfig, total_size_high)), c.high);
        // The large-total flag is added to the given options only when the total needs its high
        // half.
        EXPECT_EQ(Get32(f.bytes, block + offsetof(StubConfig, option_flags)),
                  OPT_AUTO | (c.large ? uint32_t{OPT_LARGE_TOTAL} : 0u));
        uint32_t crc = 0;
        // The CRC recomputed over the finished bytes must equal the one recorded in them, so the
        // total was written into the block before the self-check was taken.
        ASSERT_TRUE(ondrix::FinishedFileCrc(f.bytes, f.archive_offset, settings.option_flags, &crc));
        EXPECT_EQ(crc, f.stub_crc) << "the self-check covers the block as filled in";

        // info shows the whole total.
        ScratchDir dir;
        const std::string path = (dir.path / "t.exe").string();
        WriteBytes(path, f.bytes);
        // info prints to stdout; the output is captured to find its total_size line.
        testing::internal::CaptureStdout();
        (void)ondrix::RunInfoCommand({path});
        std::fflush(stdout);
        const std::string shown = testing::internal::GetCapturedStdout();
        const uint64_t total = uint64_t{c.high} << 32 | c.low;
        // A large total is followed by " (" on its line; a total that fits 32 bits ends the line.
        EXPECT_NE(shown.find("total_size:        " + std::to_string(total) + (c.large ? " (" : "\n")),
                  std::string::npos)
            << shown;
        EXPECT_EQ(shown.find("OPT_LARGE_TOTAL") != std::string::npos, c.large) << shown;

        // A spanned set's program says the same.
        const std::vector<ondrix::SpannedVolume> set =
            ondrix::MakeSpannedSet(MakeFakeStub(), archive, settings, {100000, 100000, false});
        // The program is the first file of the first volume, where its configuration block is
        // read.
        const Bytes& program = set[0].files[0].bytes;
        const size_t at = ConfigAt(program);
        EXPECT_EQ(Get32(program, at + offsetof(StubConfig, total_size)), c.low);
        EXPECT_EQ(Get32(program, at + offsetof(StubConfig, total_size_high)), c.high);
        EXPECT_EQ(Get32(program, at + offsetof(StubConfig, option_flags)) & OPT_LARGE_TOTAL,
                  c.large ? uint32_t{OPT_LARGE_TOTAL} : 0u);
    }
}

TEST(BuilderZip64, ASpannedSetThatWouldNeedZip64IsRefused) {
    struct Case {
        const char* what;
        ZipArchive archive;
        uint64_t room;
        const char* message_part;
    };
    ondrix::ZipEntry huge;
    huge.name = "huge.bin";
    huge.uncompressed_size = 0x100000000ull;
    // The entry claims 4 GiB from a file that does not exist. The check reads no content, so the
    // path is never opened.
    huge.source = {ondrix::EntrySource::Kind::kPlainFile, "/nonexistent", nullptr, 0, 0x100000000ull};
    ondrix::ZipEntry almost = huge;
    // 0xFFFFFFF8 bytes plus 12 of encryption header is 0x100000004, just past 4 GiB.
    almost.uncompressed_size = almost.source.size = 0xFFFFFFF8u;
    ZipArchive many;
    // 65535 default entries; one fewer is accepted below.
    many.entries.resize(65535);
    const Case cases[] = {
        {"an entry of 4 GiB", ZipArchive{{huge}, {}}, 0, "entry \"huge.bin\" is 4 GiB or larger"},
        {"an entry that encryption takes to 4 GiB", ZipArchive{{almost}, {}}, 12, "4 GiB or larger"},
        {"65535 entries", many, 0, "at most 65534 entries"},
    };
    for (const Case& c : cases) {
        try {
            ondrix::CheckSpannable(c.archive, c.room);
            ADD_FAILURE() << c.what << ": not refused";
        } catch (const BuildError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("without --span"), std::string::npos) << c.what;
        }
    }
    EXPECT_NO_THROW(ondrix::CheckSpannable(ZipArchive{{almost}, {}}, 0)) << "just below 4 GiB";
    many.entries.pop_back();
    EXPECT_NO_THROW(ondrix::CheckSpannable(many, 0));
}

// A tree with a file of several pieces, small files and a folder, built with
// lowered ZIP64 limits.
class BuilderZip64Stream : public testing::Test {
protected:
    ScratchDir dir;
    std::string out;
    // Two pieces plus 4321 bytes of Sample data, which is partly compressible.
    Bytes large = Sample(2 * ondrix::kPieceSize + 4321);
    void SetUp() override {
        out = (dir.path / "out.exe").string();
        WriteBytes(dir.path / "src" / "large.bin", large);
        // Six files of 0 to 1500 bytes; with large.bin and the empty folder, eight entries.
        for (uint32_t i = 0; i < 6; ++i) WriteBytes(dir.path / "src" / ("f" + std::to_string(i)), Sample(i * 300));
        std::filesystem::create_directories(dir.path / "src" / "empty");
    }
    ondrix::FinishedFile Build(const ondrix::WriteOptions& options, const ondrix::StubSettings& settings = {}) {
        ZipArchive archive = ondrix::ZipFromPaths({(dir.path / "src").string()}, nullptr);
        return ondrix::WriteFinishedFile(out, MakeFakeStub(), archive, settings, options);
    }
};

TEST_F(BuilderZip64Stream, StreamsZip64RecordsThatHoldTogether) {
    struct Case {
        const char* what;
        ondrix::WriteOptions options;
        const char* large_shape;  // what DescribeZip64 says of src/large.bin
        bool zip64_end;
    };
    const uint64_t mib = 1 << 20;
    // Deterministic header bytes, i * 5, for the encrypted case.
    auto random = [](uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 5);
    };
    const Case cases[] = {
        {"the format's limits", {}, "src/large.bin: ", false},
        {"sizes of 1 MiB or more", {.zip64 = {.size = mib}}, "src/large.bin:LC=uc ", false},
        {"stored", {.level = 0, .zip64 = {.size = mib}}, "src/large.bin:LC=uc ", false},
        {"encrypted", {.password = "pw", .random = random, .zip64 = {.size = mib}}, "src/large.bin:LC=uc ", false},
        {"offsets of 1 MiB or more", {.zip64 = {.offset = mib}}, "src/large.bin: ", true},
        {"four entries or more", {.zip64 = {.entries = 4}}, "src/large.bin: ", true},
    };
    for (const Case& c : cases) {
        const ondrix::FinishedFile f = Build(c.options);
        const Bytes file = ondrix::ReadFile(out);
        ASSERT_EQ(file.size(), f.file_size);
        // The walk starts at the archive's offset in the file, and the local header offsets are
        // checked against absolute positions.
        const std::string shape = DescribeZip64(file, f.archive_offset);
        EXPECT_EQ(shape.rfind("error", 0), std::string::npos) << c.what << ": " << shape;
        EXPECT_NE(shape.find(c.large_shape), std::string::npos) << c.what << ": " << shape;
        EXPECT_EQ(shape.find("end=64") != std::string::npos, c.zip64_end) << c.what << ": " << shape;
        EXPECT_EQ(Get32(file, f.end_record_offset), kSigEnd) << c.what;
        // Eight entries whether or not the end record marks its count.
        EXPECT_EQ(ondrix::InspectFinishedFile(file).entry_count, 8u) << c.what << ": the count, marked or not";

        const ZipArchive read = ReadZip(file);
        ASSERT_EQ(read.entries.size(), 8u) << c.what;
        for (const ondrix::ZipEntry& e : read.entries) {
            // Encrypted entries are skipped, since their data cannot be checked without decrypting
            // it.
            if (!e.IsEncrypted()) {
                EXPECT_NO_THROW(ondrix::VerifyEntryData(e)) << c.what << ": " << e.name;
            }
        }
        // The test expects src/f0 second and src/large.bin last.
        EXPECT_EQ(read.entries[1].name, "src/f0");
        EXPECT_EQ(read.entries[7].name, "src/large.bin");
        EXPECT_EQ(read.entries[7].uncompressed_size, large.size());
    }
}

// A finished file that would grow past its limit keeps the program and its
// Preamble, and its archive goes beside it into an ordinary ZIP file, at
// whatever point of the writing the limit is met and whether its entries
// are compressed, copied from an archive or encrypted; the engine reads it
// there, and at the limit the file is written whole.
TEST_F(BuilderZip64Stream, AFileOverItsLimitPutsItsArchiveBesideIt) {
    const std::string zip_path = (dir.path / "in.zip").string();
    // An input archive of a deflated and a stored entry, whose entries are copied from the file in
    // the third case.
    WriteBytes(zip_path, MakeZip({Deflated("a.txt", Bytes(300000, 'a')), Stored("b.bin", Sample(70000))}));
    // The archive beside out.exe takes the program's name with .zip.
    const std::string beside = (dir.path / "out.zip").string();
    struct Case {
        const char* what;
        std::function<ZipArchive()> archive;
        ondrix::WriteOptions options;
    };
    const Case cases[] = {
        {"files", [&] { return ondrix::ZipFromPaths({(dir.path / "src").string()}, nullptr); }, {}},
        {"files, encrypted",
         [&] { return ondrix::ZipFromPaths({(dir.path / "src").string()}, nullptr); },
         {.password = "pw"}},
        {"an archive's entries", [&] { return ReadZip(std::make_shared<ondrix::InputFile>(zip_path)); }, {}},
    };
    for (const Case& c : cases) {
        ZipArchive whole_archive = c.archive();
        // A build without a limit gives the reference size and shows the archive fits inside the
        // file.
        const ondrix::FinishedFile whole = ondrix::WriteFinishedFile(out, MakeFakeStub(), whole_archive, {}, c.options);
        ASSERT_FALSE(whole.archive_beside) << c.what;
        const Bytes whole_file = ondrix::ReadFile(out);
        const uint64_t size = whole.file_size;
        // Met inside the directory's end, inside an entry's data, and at the
        // first byte of the archive.
        for (const uint64_t limit : {size - 1, size / 2, uint64_t{whole.archive_offset}}) {
            const std::string at = std::string(c.what) + ", limit " + std::to_string(limit);
            ondrix::StubSettings settings;
            settings.max_file_size = limit;
            ZipArchive archive = c.archive();
            const ondrix::FinishedFile f = ondrix::WriteFinishedFile(out, MakeFakeStub(), archive, settings, c.options);
            ASSERT_TRUE(f.archive_beside) << at;
            const Bytes program = ondrix::ReadFile(out);
            const Bytes zip = ondrix::ReadFile(beside);
            // The program keeps its head and Preamble and stops where the archive would have
            // begun.
            EXPECT_EQ(program.size(), f.archive_offset) << at << ": the program ends with its Preamble";
            EXPECT_EQ(f.file_size, program.size()) << at;
            EXPECT_EQ(zip.size(), f.beside_size) << at;
            // The same archive as in the whole file, less the head before it.
            EXPECT_EQ(zip.size(), size - whole.archive_offset) << at;
            // The end record offset counts from the start of the beside file.
            EXPECT_EQ(Get32(zip, f.end_record_offset), kSigEnd) << at;
            const uint64_t config = ConfigAt(program);
            EXPECT_EQ(Get32(program, config + offsetof(StubConfig, option_flags)) & OPT_ARCHIVE_BESIDE,
                      OPT_ARCHIVE_BESIDE)
                << at;
            // The configuration block records the flag and the directory CRC by which the program
            // finds and checks its archive.
            EXPECT_EQ(Get32(program, config + offsetof(StubConfig, directory_crc)), f.directory_crc) << at;
            // An ordinary archive, with offsets from its own start.
            const ZipArchive read = ReadZip(zip);
            ASSERT_EQ(read.entries.size(), whole_archive.entries.size()) << at;
            for (const ondrix::ZipEntry& e : read.entries) {
                if (!e.IsEncrypted()) {
                    EXPECT_NO_THROW(ondrix::VerifyEntryData(e)) << at << ": " << e.name;
                }
            }
            // The engine finds it by the program's name and checks every entry.
            std::vector<std::string> test = {out};
            // Encrypted entries can only be tested with the password.
            if (c.options.password) test.insert(test.end(), {"--password", *c.options.password});
            EXPECT_EQ(ondrix::RunTestCommand(test), 0) << at;
            // Removed so the next limit, and the check at the limit, start without a beside file.
            std::filesystem::remove(beside);
        }
        ondrix::StubSettings at_limit;
        // A limit equal to the whole size is not passed, so nothing goes beside.
        at_limit.max_file_size = size;
        ZipArchive archive = c.archive();
        const ondrix::FinishedFile f = ondrix::WriteFinishedFile(out, MakeFakeStub(), archive, at_limit, c.options);
        EXPECT_FALSE(f.archive_beside) << c.what;
        EXPECT_EQ(f.file_size, size) << c.what;
        EXPECT_FALSE(std::filesystem::exists(beside)) << c.what;
    }
    EXPECT_EQ(ondrix::kMaxFinishedSize, 0xFFFFFFFFu) << "a program stays below 4 GiB";
}

// The program looks for its archive by its own name, and tells a missing,
// foreign or cut one from a damaged program; an output named like its
// archive is refused rather than overwritten by it.
TEST_F(BuilderZip64Stream, AProgramFindsItsOwnArchiveBesideIt) {
    ondrix::StubSettings settings;
    settings.max_file_size = 0x1000;  // less than the head: the whole archive goes beside
    // Builds the same tree to any program path, always with the archive beside it.
    const auto build = [&](const std::string& program) {
        ZipArchive archive = ondrix::ZipFromPaths({(dir.path / "src").string()}, nullptr);
        return ondrix::WriteFinishedFile(program, MakeFakeStub(), archive, settings, {});
    };
    const std::string setup = (dir.path / "Setup.exe").string();
    const std::string setup_zip = (dir.path / "Setup.zip").string();
    ASSERT_TRUE(build(out).archive_beside);
    // Program and archive are renamed together; the program looks for its archive by its own name.
    std::filesystem::rename(out, setup);
    std::filesystem::rename(dir.path / "out.zip", setup_zip);
    EXPECT_EQ(ondrix::RunTestCommand({setup}), 0) << "renamed together";

    // Another build of other files: its archive is not this program's.
    WriteBytes(dir.path / "src" / "f0", Sample(301));
    ASSERT_TRUE(build(out).archive_beside);
    const std::string other_zip = (dir.path / "out.zip").string();
    const Bytes own = ondrix::ReadFile(setup_zip);
    const std::string missing = "Cannot find " + setup_zip + ", the archive that belongs to this program.";
    const std::string foreign = setup_zip + " is not the archive this program was made with, or it is damaged.";
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string message;
    };
    const Case cases[] = {
        {"missing", [&] { std::filesystem::remove(setup_zip); }, missing},
        {"another build's", [&] { std::filesystem::copy_file(other_zip, setup_zip); }, foreign},
        {"cut short", [&] { WriteBytes(setup_zip, Bytes(own.begin(), own.end() - 1)); }, foreign},
        {"a byte of its directory changed",
         [&] {
             Bytes changed = own;
             // Flips one bit 30 bytes from the end, inside the archive's closing records.
             changed[changed.size() - 30] ^= 1;
             WriteBytes(setup_zip, changed);
         },
         foreign},
    };
    for (const Case& c : cases) {
        // Cleared first, because copy_file fails when the target already exists.
        std::filesystem::remove(setup_zip);
        c.change();
        testing::internal::CaptureStderr();
        const int status = ondrix::RunTestCommand({setup});
        const std::string said = testing::internal::GetCapturedStderr();
        // Every bad archive gives exit status 4 and a message saying which of the two faults it
        // is.
        EXPECT_EQ(status, 4) << c.what;
        EXPECT_NE(said.find(c.message), std::string::npos) << c.what << ": " << said;
    }

    try {
        // An output ending in .zip would have its own archive written over it, and it is refused
        // before any file is made.
        build((dir.path / "named.zip").string());
        ADD_FAILURE() << "an output named like its archive";
    } catch (const BuildError& e) {
        EXPECT_NE(std::string(e.what()).find("another extension than .zip"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path / "named.zip"));
}

// The builder takes a file of 4 GiB or more (sparse here), but not into a
// spanned set, whose check reads no content.
TEST_F(BuilderZip64Stream, AFileOf4GiBIsTakenButNotIntoASpannedSet) {
    const std::filesystem::path big = dir.path / "big" / "zeros.bin";
    std::filesystem::create_directories(big.parent_path());
    WriteBytes(big, {});
    // Grown with resize_file, so the file claims 4 GiB of zeros without taking that room on disk.
    std::filesystem::resize_file(big, 0x100000000ull);
    const ZipArchive archive = ondrix::ZipFromPaths({(dir.path / "big").string()}, nullptr);
    ASSERT_EQ(archive.entries.size(), 1u);
    EXPECT_EQ(archive.entries[0].uncompressed_size, 0x100000000ull);
    EXPECT_NO_THROW(ondrix::CheckArchiveForStub(archive));
    // The spanned set's check refuses the size from its claim alone.
    EXPECT_THROW(ondrix::CheckSpannable(archive, 0), BuildError);
}

}  // namespace
}  // namespace buildertest
