#include "builder/finished/spanned_set.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "builder/checks/extractor_checks.h"
#include "builder/file_io.h"
#include "builder/finished/pe_image.h"
#include "format/layout.h"
#include "format/volumes.h"

namespace ondrix {

namespace {

// Lays the archive's bytes out over volumes: records that must lie whole
// start a new volume when they do not fit in what is left of the current
// one; data fills every volume to its end.
class VolumeLayout {
public:
    VolumeLayout(uint64_t first_room, uint64_t room, uint64_t first_base)
        : first_room_(first_room), room_(room), first_base_(first_base), parts_(1) {}

    void Whole(const uint8_t* data, size_t size, const std::string& what) {
        if (size > Left()) {
            if (size > room_) {
                throw BuildError("the volume size " + std::to_string(room_) + " is too small: " + what + " takes " +
                                 std::to_string(size) + " bytes, which must lie whole on one volume");
            }
            NewVolume();
        }
        AppendBytes(parts_.back(), data, size);
    }
    void Whole(const Bytes& b, const std::string& what) { Whole(b.data(), b.size(), what); }

    void Breakable(const uint8_t* data, size_t size) {
        while (size != 0) {
            if (Left() == 0) NewVolume();
            const size_t take = static_cast<size_t>(std::min<uint64_t>(Left(), size));
            AppendBytes(parts_.back(), data, take);
            data += take;
            size -= take;
        }
    }

    // Where the next byte goes: the volume (from 0) and the offset in its
    // file.
    uint16_t Disk() const { return static_cast<uint16_t>(parts_.size() - 1); }
    uint32_t Offset() const {
        const uint64_t at = (parts_.size() == 1 ? first_base_ : 0) + parts_.back().size();
        if (at > kMaxVolumeSize) throw BuildError("a volume would reach past 2 GiB");
        return static_cast<uint32_t>(at);
    }
    std::vector<Bytes>& Parts() { return parts_; }

private:
    uint64_t Left() const { return (parts_.size() == 1 ? first_room_ : room_) - parts_.back().size(); }
    void NewVolume() {
        if (parts_.size() >= kMaxVolumes) {
            throw BuildError("the set would need more than " + std::to_string(kMaxVolumes) +
                             " volumes; choose a larger volume size");
        }
        parts_.emplace_back();
    }

    uint64_t first_room_;
    uint64_t room_;
    uint64_t first_base_;
    std::vector<Bytes> parts_;
};

// Volume 1's program: the finished file with the first part of the archive
// after its Preamble (nothing of it with .ZIP volumes), ending where that
// part ends.
Bytes ProgramWithArchivePart(const FinishedFile& base, const Bytes& part, const StubSettings& settings,
                             uint64_t total_size) {
    const PeImage pe = ParsePe(base.bytes);
    Bytes f(base.bytes.begin(), base.bytes.begin() + base.archive_offset);
    AppendBytes(f, part);
    uint8_t* c = f.data() + base.config_offset;
    WriteLe32(c + offsetof(StubConfig, end_record_offset), 0);
    WriteTotalSize(c, total_size, settings.option_flags);
    WriteLe32(c + offsetof(StubConfig, stub_crc), 0);
    WriteLe32(f.data() + pe.CheckSumAt(), 0);
    (void)SealStubCrc(f, base.config_offset, base.archive_offset, settings);
    if (NeedsPeChecksum(settings)) WriteLe32(f.data() + pe.CheckSumAt(), ComputePeChecksum(f, pe.CheckSumAt()));
    return f;
}

std::string Quote(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

std::vector<SpannedVolume> MakeSpannedSet(const Bytes& stub, const ZipArchive& archive, StubSettings settings,
                                          const SpanSettings& span) {
    settings.option_flags |= OPT_SPANNED;
    if (span.exe_volumes) settings.option_flags |= OPT_EXE_VOLUMES;
    CheckSpannable(archive, 0);
    const uint64_t total_size = TotalUncompressedSize(archive);
    // The program with an empty archive tells where the archive begins.
    const FinishedFile base = AssembleFinishedFile(stub, ZipArchive{}, settings);
    // The program, then (in it with .EXE volumes, or in the .ZIP file beside
    // it) the first part of the archive.
    const uint64_t program_size = base.archive_offset;
    const uint64_t first_room = span.first_volume_size > program_size ? span.first_volume_size - program_size : 0;
    if (first_room < 4) {
        throw BuildError("the first volume (" + std::to_string(span.first_volume_size) +
                         " bytes) cannot hold the program (" + std::to_string(program_size) +
                         " bytes) and the start of the archive");
    }

    VolumeLayout layout(first_room, span.volume_size, span.exe_volumes ? base.archive_offset : 0);
    layout.Whole(ZipSignatures().descriptor, kSignatureSize, "the spanning signature");

    // Each entry written alone tells its records apart: local header, data,
    // descriptor, central record.
    struct Placed {
        uint16_t disk;
        uint32_t offset;
    };
    std::vector<Placed> placed;
    std::vector<Bytes> central;
    for (const ZipEntry& e : archive.entries) {
        ZipArchive one;
        one.entries.push_back(e);
        Bytes b;
        AppendZip(one, b);
        // No ZIP64 field: CheckSpannable keeps every value below its limit.
        const EntryRecord record = RecordOf(e, e.data.size(), 0, {});
        const size_t header = static_cast<size_t>(LocalHeaderSize(e, record.zip64));
        const size_t whole = header + (e.IsEncrypted() ? kEncryptionHeaderSize : 0);
        const size_t local = header + e.data.size() + ((e.flags & kFlagDescriptor) ? kDescriptorSize : 0);
        const size_t data_end = header + e.data.size();
        const std::string what = "the local header of " + Quote(e.name) + " with its name, extra field" +
                                 (e.IsEncrypted() ? " and encryption header" : "");
        // Where the whole header lands is the entry's place.
        layout.Whole(b.data(), whole, what);
        placed.push_back({layout.Disk(), layout.Offset() - static_cast<uint32_t>(whole)});
        layout.Breakable(b.data() + whole, data_end - whole);
        if (local > data_end) {
            layout.Whole(b.data() + data_end, kDescriptorSize, "the data descriptor of " + Quote(e.name));
        }
        central.emplace_back(b.begin() + static_cast<ptrdiff_t>(local),
                             b.begin() + static_cast<ptrdiff_t>(local + CentralRecordSize(e, record, {})));
    }

    uint16_t central_disk = 0;
    uint32_t central_offset = 0;
    uint64_t central_size = 0;
    uint16_t on_last_disk = 0;
    for (size_t i = 0; i < central.size(); ++i) {
        Bytes& record = central[i];
        WriteLe16(record.data() + kCentralDiskStartAt, placed[i].disk);
        WriteLe32(record.data() + kCentralLocalOffsetAt, placed[i].offset);
        const uint16_t disk_before = layout.Disk();
        layout.Whole(record, "the central record of " + Quote(archive.entries[i].name));
        if (layout.Disk() != disk_before) on_last_disk = 0;
        if (i == 0) {
            central_disk = layout.Disk();
            central_offset = layout.Offset() - static_cast<uint32_t>(record.size());
        }
        ++on_last_disk;
        central_size += record.size();
    }
    Bytes end;
    // The end record's own disk is known once it is placed.
    AppendEndRecord(end,
                    {0, central_disk, on_last_disk, static_cast<uint16_t>(archive.entries.size()),
                     static_cast<uint32_t>(central_size), central_offset},
                    archive.comment);
    const uint16_t last_central_disk = layout.Disk();
    layout.Whole(end, "the end record with the archive comment");
    uint8_t* placed_end = layout.Parts().back().data() + layout.Parts().back().size() - end.size();
    WriteLe16(placed_end + kEndDiskAt, layout.Disk());
    if (layout.Disk() != last_central_disk) WriteLe16(placed_end + kEndEntriesHereAt, 0);

    std::vector<SpannedVolume> out;
    std::vector<Bytes>& parts = layout.Parts();
    for (size_t i = 0; i < parts.size(); ++i) {
        SpannedVolume v;
        char label[kVolumeLabelRoom];
        FormatVolumeLabel(label, sizeof label, static_cast<uint16_t>(i + 1));
        v.label = label;
        if (i == 0) {
            v.files.push_back(
                {true, ProgramWithArchivePart(base, span.exe_volumes ? parts[0] : Bytes{}, settings, total_size)});
            if (!span.exe_volumes) v.files.push_back({false, parts[0]});
        } else {
            v.files.push_back({span.exe_volumes, std::move(parts[i])});
        }
        out.push_back(std::move(v));
    }
    return out;
}

std::vector<std::string> WriteSpannedSet(const std::string& output, const std::vector<SpannedVolume>& volumes) {
    const size_t slash = output.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : output.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    const std::string stem = folder + (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
    std::vector<std::string> folders;
    for (size_t i = 0; i < volumes.size(); ++i) {
        const std::string disk = stem + ".disk" + std::to_string(i + 1);
        if (mkdir(disk.c_str(), 0777) != 0 && errno != EEXIST) {
            throw BuildError("cannot create the folder " + disk + ": " + std::strerror(errno));
        }
        for (const VolumeFile& file : volumes[i].files) {
            char volume_name[kFolderRoom];
            if (!SiblingFileName(volume_name, sizeof volume_name, name.c_str(), file.exe ? ".EXE" : ".ZIP")) {
                throw BuildError("the program's name is too long for a volume file");
            }
            WriteFileAtomically(disk + "/" + volume_name, file.bytes, file.exe ? 0777 : 0666);
        }
        const std::string label = volumes[i].label + "\n";
        WriteFileAtomically(disk + "/" + kDiskLabelFile, Bytes(label.begin(), label.end()), 0666);
        folders.push_back(disk);
    }
    return folders;
}

uint64_t ParseVolumeSize(const std::string& text) {
    size_t used = 0;
    uint64_t value = 0;
    try {
        value = std::stoull(text, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || text[0] == '-' || text.size() > used + 1) {
        throw UsageError("a volume size is a number of bytes, or of kibibytes (k), mebibytes (m) or gibibytes (g): " +
                         text);
    }
    if (used < text.size()) {
        const char unit = static_cast<char>(text[used] | 0x20);
        const int shift = unit == 'k' ? 10 : unit == 'm' ? 20 : unit == 'g' ? 30 : -1;
        if (shift < 0) throw UsageError("unknown unit in the volume size " + text + " (k, m or g)");
        if (value > (kMaxVolumeSize >> shift))
            value = kMaxVolumeSize + 1;
        else
            value <<= shift;
    }
    if (value == 0 || value > kMaxVolumeSize) {
        throw UsageError("a volume size must lie between 1 byte and 2 GiB: " + text);
    }
    return value;
}

}  // namespace ondrix
