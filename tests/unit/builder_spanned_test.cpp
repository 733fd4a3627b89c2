// Spanned sets as the builder lays them out: volume sizes from the command
// line, and a set read back the way a reader of split archives reads it,
// through the end record and the central directory on their disks.
#include <map>

#include <cstdio>

#include "builder/finished/finished_file.h"
#include "builder/finished/pe_image.h"
#include "builder/finished/spanned_set.h"
#include "builder/zip/zip_model.h"
#include "builder_test_support.h"

namespace buildertest {
namespace {

using ondrix::BuildError;
using ondrix::MakeSpannedSet;
using ondrix::ParseVolumeSize;
using ondrix::SpannedVolume;
using ondrix::SpanSettings;
using ondrix::UsageError;
using ondrix::ZipArchive;

TEST(BuilderVolumeSize, ReadsBytesAndUnitsUpTo2GiB) {
    struct Case {
        const char* text;
        uint64_t size;  // 0: refused
    };
    const Case cases[] = {
        {"1", 1},
        {"9999", 9999},
        {"1440k", 1440 * 1024},
        {"1440K", 1440 * 1024},
        {"100m", 100u << 20},
        {"1g", 1u << 30},
        {"2147483647", 0x7FFFFFFF},
        {"2147483648", 0},
        {"2g", 0},
        {"2097151k", 2097151u * 1024},
        {"99999999999g", 0},
        {"0", 0},
        {"0k", 0},
        {"", 0},
        {"k", 0},
        {"-1", 0},
        {"+5", 5},  // as strtoull reads numbers
        {"12x", 0},
        {"12kb", 0},
        {" 12", 12},
        {"1.5m", 0},
    };
    for (const Case& c : cases) {
        if (c.size == 0) {
            EXPECT_THROW(ParseVolumeSize(c.text), UsageError) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(ParseVolumeSize(c.text), c.size) << '"' << c.text << '"';
        }
    }
}

ZipArchive SpannedArchive() {
    return ondrix::ReadZip(MakeZip({Deflated("set/text.txt", B(std::string(5000, 't'))), Stored("set/empty/", {}),
                                    Stored("set/noise.bin", Sample(3000)), Stored("set/zero.txt", {}),
                                    Deflated("set/more.txt", Sample(900, 3))}));
}

// One disk's archive bytes as a reader sees them: offsets count from the
// start of this file (the program on disk 1 of a set of .EXE volumes).
std::vector<Bytes> DiskFiles(const std::vector<SpannedVolume>& set, bool exe_volumes) {
    std::vector<Bytes> disks;
    for (size_t i = 0; i < set.size(); ++i) {
        const size_t archive_file = i == 0 && !exe_volumes ? 1 : 0;
        EXPECT_EQ(set[i].files.size(), i == 0 && !exe_volumes ? 2u : 1u) << "disk " << i + 1;
        EXPECT_EQ(set[i].files[archive_file].exe, exe_volumes || i == 0 ? exe_volumes : false);
        disks.push_back(set[i].files[archive_file].bytes);
    }
    return disks;
}

// Reads the set through its end record and central directory, with every
// pointer checked, and returns each entry's name and raw data, the data
// gathered across the disks it breaks over.
std::map<std::string, Bytes> ReadSet(const std::vector<Bytes>& disks) {
    std::map<std::string, Bytes> entries;
    const Bytes& last = disks.back();
    // The set ends with the end record (no comment here).
    const size_t end = last.size() - 22;
    EXPECT_EQ(Get32(last, end), kSigEnd);
    const uint16_t end_disk = Get16(last, end + 4), central_disk = Get16(last, end + 6);
    const uint16_t here = Get16(last, end + 8), total = Get16(last, end + 10);
    const uint32_t central_size = Get32(last, end + 12), central_offset = Get32(last, end + 16);
    EXPECT_EQ(end_disk, disks.size() - 1);
    EXPECT_LE(central_disk, end_disk);
    size_t disk = central_disk, at = central_offset;
    uint32_t read_size = 0;
    uint16_t on_end_disk = 0;
    for (uint16_t i = 0; i < total; ++i) {
        // Records lie whole on one disk: one that does not start here
        // starts the next disk.
        if (at + 46 > disks[disk].size() || Get32(disks[disk], at) != kSigCentral) {
            ++disk;
            at = 0;
            if (disk >= disks.size()) {
                ADD_FAILURE() << "central record " << i << " is missing";
                return entries;
            }
        }
        const Bytes& d = disks[disk];
        EXPECT_EQ(Get32(d, at), kSigCentral) << "central record " << i;
        const uint32_t csize = Get32(d, at + 20);
        const uint16_t name_length = Get16(d, at + 28);
        const size_t record = 46u + name_length + Get16(d, at + 30) + Get16(d, at + 32);
        const std::string name(d.begin() + static_cast<ptrdiff_t>(at + 46),
                               d.begin() + static_cast<ptrdiff_t>(at + 46 + name_length));
        const uint16_t local_disk = Get16(d, at + 34);
        const uint32_t local = Get32(d, at + 42);
        if (disk == end_disk) ++on_end_disk;
        read_size += static_cast<uint32_t>(record);
        at += record;

        // The local header where the central record points, with the same
        // name; the data after it, over as many disks as it takes.
        EXPECT_LT(local_disk, disks.size()) << name;
        const Bytes& l = disks[local_disk];
        EXPECT_EQ(Get32(l, local), kSigLocal) << name;
        EXPECT_EQ(Get16(l, local + 26), name_length) << name;
        EXPECT_EQ(std::string(l.begin() + static_cast<ptrdiff_t>(local + 30),
                              l.begin() + static_cast<ptrdiff_t>(local + 30 + name_length)),
                  name);
        size_t data_disk = local_disk, data_at = local + 30u + name_length + Get16(l, local + 28);
        Bytes data;
        while (data.size() < csize) {
            if (data_at == disks[data_disk].size()) {
                ++data_disk;
                data_at = 0;
                if (data_disk >= disks.size()) break;
            }
            const Bytes& part = disks[data_disk];
            const size_t take = std::min(csize - data.size(), part.size() - data_at);
            data.insert(data.end(), part.begin() + static_cast<ptrdiff_t>(data_at),
                        part.begin() + static_cast<ptrdiff_t>(data_at + take));
            data_at += take;
        }
        EXPECT_EQ(data.size(), csize) << name;
        entries[name] = data;
    }
    EXPECT_EQ(read_size, central_size);
    EXPECT_EQ(on_end_disk, here);
    return entries;
}

// The program on disk 1: the fake stub's image and its Preamble (the
// archive, if any, follows it).
uint64_t ProgramSize() { return ondrix::AssembleFinishedFile(MakeFakeStub(), ZipArchive{}, {}).archive_offset; }

TEST(BuilderSpannedSet, ItsCentralDirectoryAndEndRecordFindEveryEntry) {
    struct Case {
        uint64_t volume_size, first_volume_size;
        bool exe_volumes;
    };
    const uint64_t program = ProgramSize();
    ASSERT_EQ(program, 0x600u + 5);
    const Case cases[] = {
        {1000, program + 952, false}, {700, program + 552, false}, {1024, program + 0x5FB, true},
        {512, program + 0x3FB, true}, {512, program + 4, true},
    };
    const ZipArchive archive = SpannedArchive();
    std::map<std::string, Bytes> wanted;
    for (const ondrix::ZipEntry& e : archive.entries) wanted[e.name] = e.data;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.volume_size << "/" << c.first_volume_size
                                        << (c.exe_volumes ? " exe" : ""));
        const std::vector<SpannedVolume> set =
            MakeSpannedSet(MakeFakeStub(), archive, {}, {c.volume_size, c.first_volume_size, c.exe_volumes});
        ASSERT_GE(set.size(), 3u);
        const std::vector<Bytes> disks = DiskFiles(set, c.exe_volumes);
        // The program is the image and its Preamble, then with .EXE volumes
        // the first part of the archive, ending where that part ends.
        const Bytes& exe = set[0].files[0].bytes;
        EXPECT_EQ(ondrix::ParsePe(exe).RawEnd(), 0x600u);
        EXPECT_EQ(exe.size(), c.exe_volumes ? c.first_volume_size : program) << "the first disk filled";
        EXPECT_TRUE(ondrix::InspectFinishedFile(exe).AllChecksPass());
        for (size_t i = 0; i < set.size(); ++i) {
            char label[32];
            std::snprintf(label, sizeof label, "PKBACK# %03zu", i + 1);
            EXPECT_EQ(set[i].label, label);
            uint64_t used = 0;
            for (const ondrix::VolumeFile& f : set[i].files) used += f.bytes.size();
            EXPECT_LE(used, i == 0 ? c.first_volume_size : c.volume_size) << "disk " << i + 1;
        }
        // The archive starts with the spanning signature.
        const size_t archive_start =
            c.exe_volumes ? ondrix::InspectFinishedFile(set[0].files[0].bytes).config.archive_offset : 0;
        EXPECT_EQ(Get32(disks[0], archive_start), kSigDescriptor);
        EXPECT_EQ(ReadSet(disks), wanted);
    }
}

TEST(BuilderSpannedSet, RefusesVolumesTooSmallForItsRecords) {
    struct Case {
        SpanSettings span;
        const char* message_part;
    };
    const uint64_t program = ProgramSize();
    const Case cases[] = {
        {{40, program + 100, false}, "too small"},
        {{40, program + 0x1FB, true}, "too small"},
        {{1000, program + 3, false}, "cannot hold the program"},
        {{1000, program + 3, true}, "cannot hold the program"},
    };
    for (const Case& c : cases) {
        try {
            MakeSpannedSet(MakeFakeStub(), SpannedArchive(), {}, c.span);
            ADD_FAILURE() << c.message_part << ": accepted";
        } catch (const BuildError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace buildertest
