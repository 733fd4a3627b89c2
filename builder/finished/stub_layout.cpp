/*
 * Turns a stub into the head of a finished self-extracting file and completes it once the
 * archive's place is known. PlanFinishedHead checks the stub's PE layout and its one unconfigured
 * block, rebuilds resources when asked, and appends the packed Preamble. CompleteFinishedHead then
 * fills in the block, and the self-check CRC is written last because it covers every other byte of
 * the head. AssembleFinishedFile runs these steps in memory: plan, append the archive after a
 * zero-filled head, complete, copy the head over the zeros, and set the PE checksum when
 * NeedsPeChecksum asks for it. FinishedFileCrc reads any ByteSource in 1 MiB pieces, so the same
 * rule works on files on disk.
 */
#include "builder/finished/stub_layout.h"

#include "builder/finished/pe_resources.h"

#include <algorithm>
#include <cstddef>

#include "builder/checks/extractor_checks.h"
#include "format/crc32.h"
#include "format/folder_variables.h"
#include "format/layout.h"

namespace ondrix {

namespace {

// Each string is stored with a closing NUL, so it needs size + 1 bytes, and a NUL inside it would
// end it early. With a room of 8, a 7-byte text fits and an 8-byte one is refused with "at most 7
// fit".
void CheckRoom(const std::string& text, size_t room, const char* what) {
    if (text.find('\0') != std::string::npos) throw BuildError(std::string("the ") + what + " holds a NUL byte");
    if (text.size() + 1 > room) {
        throw BuildError(std::string("the ") + what + " is " + std::to_string(text.size()) + " bytes long; at most " +
                         std::to_string(room - 1) + " fit");
    }
}

}  // namespace

Bytes BuildPreamble(const PreambleStrings& s) {
    CheckRoom(s.folder, kFolderRoom, "default folder");
    CheckRoom(s.open, kOpenCommandRoom, "file to open (--open and --open-args)");
    CheckRoom(s.message, kStartupMessageRoom, "startup message");
    CheckRoom(s.caption, kCaptionRoom, "caption");
    CheckRoom(s.info, kInfoTextRoom, "info text");
    Bytes out;
    // The packing order is folder, open, message, caption, info, which is not the struct's field
    // order. The region is five C strings one after another, so five empty strings take 5 bytes.
    for (const std::string* text : {&s.folder, &s.open, &s.message, &s.caption, &s.info}) {
        AppendBytes(out, text->data(), text->size());
        out.push_back(0);
    }
    // Every string can fit its own room while their sum is still over the region's total limit, so
    // the total is checked after packing.
    if (out.size() > kPreambleMaxSize) {
        throw BuildError("the folder, file to open (--open and --open-args), message, caption and info text take " +
                         std::to_string(out.size()) + " bytes with their NULs; at most " +
                         std::to_string(kPreambleMaxSize) + " fit together");
    }
    return out;
}

uint32_t FindUnconfiguredBlock(const Bytes& stub, const PeImage& pe) {
    const size_t at = FindBytes(stub, kStubConfigSignature, sizeof kStubConfigSignature);
    if (at == std::string::npos) throw BuildError("the stub holds no configuration block");
    // The second search starts one byte after the first hit, so any later copy of the signature is
    // found, including one that overlaps the first.
    if (FindBytes(stub, kStubConfigSignature, sizeof kStubConfigSignature, at + 1) != std::string::npos) {
        throw BuildError("the stub holds more than one configuration block");
    }
    bool inside = false;
    for (const PeSection& s : pe.sections) {
        // The loader maps the smaller of the raw and the virtual size.
        const uint32_t mapped = s.virtual_size != 0 ? std::min(s.raw_size, s.virtual_size) : s.raw_size;
        // The block must lie wholly inside one section's loaded raw data. Example: raw_pointer
        // 0x400, raw_size 0x1000, virtual_size 0x800 gives mapped 0x800, so the block must end at
        // or before 0xC00. A virtual_size of 0 falls back to the raw size.
        if (at >= s.raw_pointer && at + sizeof(StubConfig) <= uint64_t{s.raw_pointer} + mapped) inside = true;
    }
    if (!inside) throw BuildError("the stub's configuration block lies outside its initialised data");
    // CompleteFinishedHead writes 1 here, so a nonzero value marks a finished file given in place
    // of a stub.
    if (ReadLe16(stub.data() + at + offsetof(StubConfig, configured)) != 0) {
        throw BuildError("the stub is already configured (it is a finished file, not a stub)");
    }
    return static_cast<uint32_t>(at);
}

uint64_t FindConfigBlockIn(const ByteSource& file, uint64_t length) {
    // Pieces that overlap by the signature's length less one, so that a
    // signature across two of them is found in the second.
    constexpr uint32_t kPiece = 1 << 20;
    constexpr uint32_t kOverlap = sizeof kStubConfigSignature - 1;
    length = std::min(length, file.Size());
    Bytes piece;
    // Each step is kPiece - kOverlap, so neighbouring pieces share kOverlap bytes. The loop stops
    // once the bytes past the overlap already scanned can no longer hold a whole signature.
    for (uint64_t at = 0; at + kOverlap < length; at += kPiece - kOverlap) {
        const auto size = static_cast<uint32_t>(std::min<uint64_t>(kPiece, length - at));
        piece.resize(size);
        file.ReadAt(at, piece.data(), size);
        const uint32_t found = FindConfigBlock(piece.data(), size, kStubConfigSignature);
        // A result of size or more means this piece holds no signature.
        if (found < size) return at + found;
    }
    return length;
}

bool FinishedFileCrc(const ByteSource& file, uint32_t archive_offset, uint32_t option_flags, uint32_t* crc) {
    // The extractor's own rule (ComputeStubCrc) in its steps, over the range
    // read in pieces: the block, the start, then the CRC field as zero.
    const uint32_t length = archive_offset;
    if (length > file.Size() || length < 8) return false;
    const uint64_t block_at = FindConfigBlockIn(file, length);
    if (block_at >= length) return false;
    const auto block = static_cast<uint32_t>(block_at);
    // Only the first 64 bytes, or fewer in a short file, are read, with the CRC field zeroed if it
    // falls among them. StubCrcStart uses them with option_flags to choose where the covered range
    // begins.
    uint8_t first[64];
    const uint32_t first_size = std::min<uint32_t>(sizeof first, length);
    file.ReadAt(0, first, first_size);
    ZeroStubCrcField(first, 0, first_size, block);
    const uint64_t start = StubCrcStart(first, length, option_flags);
    if (start > length) return false;
    MakeCrcTable();
    constexpr uint32_t kPiece = 1 << 20;
    Bytes piece(std::min<uint64_t>(kPiece, length - start));
    uint32_t sum = 0;
    // Pieces are at most 1 MiB and the buffer is reused. A 2.5 MiB range starting at 0 is read as
    // 1 MiB, 1 MiB, then 0.5 MiB.
    for (auto at = static_cast<uint32_t>(start); at < length;) {
        const uint32_t size = std::min(kPiece, length - at);
        file.ReadAt(at, piece.data(), size);
        // It is passed the absolute offset, so the CRC field is zeroed only in the piece that
        // holds it. The sum then never depends on what is already stored in that field.
        ZeroStubCrcField(piece.data(), at, size, block);
        sum = Crc32Update(sum, piece.data(), size);
        at += size;
    }
    *crc = sum;
    return true;
}

bool FinishedFileCrc(const Bytes& file, uint32_t archive_offset, uint32_t option_flags, uint32_t* crc) {
    return FinishedFileCrc(BytesSource(file), archive_offset, option_flags, crc);
}

FinishedHead PlanFinishedHead(const Bytes& given_stub, const StubSettings& settings) {
    FinishedHead head;
    head.pe = ParsePe(given_stub);
    const PeImage& pe = head.pe;
    const Bytes* image = &given_stub;
    head.config_offset = FindUnconfiguredBlock(given_stub, pe);

    if (pe.certificate_size != 0) {
        throw BuildError(
            "the stub is signed; build from the unsigned stub with --crc-from-sections "
            "and sign the finished file instead");
    }

    // What follows the last section's raw data: a COFF symbol table is dropped,
    // zero padding too; anything else is refused.
    uint32_t raw_end = pe.RawEnd();
    // Any bytes after the last section are accepted only if they are zero up to a COFF symbol
    // table, which is then dropped, or if they are all zero. Only bytes up to raw_end are copied
    // into the head, so whatever follows is left out either way.
    if (given_stub.size() > raw_end) {
        auto zeros = [&](uint64_t from, uint64_t to) {
            return std::all_of(given_stub.begin() + static_cast<ptrdiff_t>(from),
                               given_stub.begin() + static_cast<ptrdiff_t>(to), [](uint8_t b) { return b == 0; });
        };
        if (pe.symbol_table_pointer >= raw_end && pe.symbol_table_pointer < given_stub.size() &&
            zeros(raw_end, pe.symbol_table_pointer)) {
            head.drop_symbols = true;
        } else if (!zeros(raw_end, given_stub.size())) {
            throw BuildError("the stub holds " + std::to_string(given_stub.size() - raw_end) +
                             " bytes after its last section; strip it first");
        }
    }

    // Another icon, execution level or version: the stub's resources
    // rebuilt, and the rest planned over the stub as it then is.  Everything
    // the extractor checks is computed later, over these bytes.
    Bytes with_resources;
    const ResourceChanges changes{.icon = settings.icon ? &*settings.icon : nullptr,
                                  .execution_level = settings.execution_level,
                                  .version = settings.version_info ? &*settings.version_info : nullptr};
    if (changes.Any()) {
        // Only the image up to raw_end is passed on, because the trailing bytes were already
        // judged above.
        with_resources = WithResources(Bytes(given_stub.begin(), given_stub.begin() + raw_end), pe, changes);
        // pe refers to head.pe, so after the reparse raw_end and every later use of pe describe
        // the rebuilt image.
        head.pe = ParsePe(with_resources);
        raw_end = pe.RawEnd();
        image = &with_resources;
    }
    const Bytes& stub = *image;

    // With OPT_CRC_FROM_SECTIONS the checked range begins at the section table, and that range
    // must include the configuration block.
    if (settings.crc_check && (settings.option_flags & OPT_CRC_FROM_SECTIONS) &&
        uint64_t{pe.pe_offset} + kSectionTableFromPeHeader > head.config_offset) {
        throw BuildError("the stub's configuration block lies before the section table");
    }

    // The image as it is, then the Preamble; the archive follows at absolute
    // offsets.  Nothing after the image belongs to a section, so the loader
    // maps the program alone, whatever the archive's size, and a file cut
    // short after the image still loads and finds itself damaged.
    const Bytes preamble = BuildPreamble(settings.preamble);
    head.image_end = raw_end;
    head.bytes.assign(stub.begin(), stub.begin() + raw_end);
    AppendBytes(head.bytes, preamble);
    // archive_offset is a 32-bit field and is also the length the self-check reads, so the head
    // must stay within kMaxCheckedRange.
    if (head.bytes.size() > kMaxCheckedRange) {
        throw BuildError("the program and its Preamble would take " + std::to_string(head.bytes.size()) +
                         " bytes, more than the " + std::to_string(kMaxCheckedRange) + " its self-check reads");
    }
    head.archive_offset = static_cast<uint32_t>(head.bytes.size());
    return head;
}

void CheckFinishedSize(uint64_t file_size, const StubSettings& settings) {
    // A test that lowers max_file_size to 1000 makes a 1001-byte file fail here. Otherwise
    // kMaxFinishedSize is the limit.
    const uint64_t limit = std::min(settings.max_file_size, kMaxFinishedSize);
    if (file_size > limit) {
        throw BuildError("the finished file would be " + std::to_string(file_size) + " bytes, more than the " +
                         std::to_string(limit) + " a program may have (Windows does not start one of 4 GiB or more)");
    }
}

bool NeedsPeChecksum(const StubSettings& settings) {
    // The header checksum lies inside the covered range unless the check
    // starts at the section table; only then (or without a check) is it set.
    return !settings.crc_check || (settings.option_flags & OPT_CRC_FROM_SECTIONS) != 0;
}

void WriteTotalSize(uint8_t* c, uint64_t total_size, uint32_t option_flags) {
    // Example: 5 GiB (0x140000000) stores low 0x40000000 and high 1 and adds OPT_LARGE_TOTAL.
    // 0xFFFFFFFF stores high 0 and leaves the flags as given.
    const bool large = total_size > 0xFFFFFFFFull;
    WriteLe32(c + offsetof(StubConfig, total_size), static_cast<uint32_t>(total_size));
    WriteLe32(c + offsetof(StubConfig, total_size_high), static_cast<uint32_t>(total_size >> 32));
    WriteLe32(c + offsetof(StubConfig, option_flags), large ? option_flags | OPT_LARGE_TOTAL : option_flags);
}

void CompleteFinishedHead(FinishedHead& head, uint64_t end_record_offset, uint64_t total_size,
                          const StubSettings& settings, FinishedFile& out) {
    const PeImage& pe = head.pe;
    Bytes& f = head.bytes;
    out.config_offset = head.config_offset;
    out.image_end = head.image_end;
    out.preamble_offset = head.image_end;
    out.archive_offset = head.archive_offset;
    out.end_record_offset = end_record_offset;
    out.total_size = total_size;

    // Headers: the sections stay the stub's own.
    if (head.drop_symbols) {
        // Both the symbol table pointer and the count after it are cleared, because the table
        // itself was left out of the head.
        WriteLe32(f.data() + pe.SymbolTablePointerAt(), 0);
        WriteLe32(f.data() + pe.SymbolTablePointerAt() + 4, 0);
    }
    // The checksum is zeroed before the CRC is taken, so the CRC never covers an old value. The
    // caller sets the checksum afterwards when one is needed.
    WriteLe32(f.data() + pe.CheckSumAt(), 0);

    // The configuration block; the CRC comes last.
    uint8_t* c = f.data() + out.config_offset;
    // SealStubCrc needs the CRC field to be zero while it computes.
    WriteLe32(c + offsetof(StubConfig, stub_crc), 0);
    WriteLe32(c + offsetof(StubConfig, archive_offset), out.archive_offset);
    WriteLe32(c + offsetof(StubConfig, preamble_offset), out.preamble_offset);
    WriteLe32(c + offsetof(StubConfig, end_record_offset), static_cast<uint32_t>(out.end_record_offset));
    uint32_t flags = settings.option_flags;
    // The high half of the end-record offset is written only when the archive lies beside the
    // program. An archive inside the program must end its records below 4 GiB.
    if (out.archive_beside) {
        flags |= OPT_ARCHIVE_BESIDE;
        WriteLe32(c + offsetof(StubConfig, end_record_offset_high), static_cast<uint32_t>(out.end_record_offset >> 32));
        WriteLe32(c + offsetof(StubConfig, directory_crc), out.directory_crc);
    } else if (out.end_record_offset > 0xFFFFFFFFu) {
        throw BuildError("internal error: an end record past 4 GiB in the program");
    }
    WriteTotalSize(c, out.total_size, flags);
    WriteLe16(c + offsetof(StubConfig, configured), 1);
    WriteLe32(c + offsetof(StubConfig, entry_point), pe.entry_point);

    // The scan runs after every field is written, so the texts, the icon and the offsets are all
    // checked for the signature.
    if (FindBytes(f, ZipSignatures().local, kSignatureSize) != std::string::npos) {
        throw BuildError(
            "a local header signature would appear before the archive (check the stub, the icon and the texts)");
    }
    out.stub_crc = SealStubCrc(f, out.config_offset, out.archive_offset, settings);
}

uint32_t SealStubCrc(Bytes& file, uint32_t config_offset, uint32_t archive_offset, const StubSettings& settings) {
    if (!settings.crc_check) return 0;
    uint32_t crc = 0;
    if (!FinishedFileCrc(file, archive_offset, settings.option_flags, &crc)) {
        throw BuildError("cannot compute the self-check CRC");
    }
    WriteLe32(file.data() + config_offset + offsetof(StubConfig, stub_crc), crc);
    return crc;
}

FinishedFile AssembleFinishedFile(const Bytes& stub, const ZipArchive& archive, const StubSettings& settings) {
    FinishedHead head = PlanFinishedHead(stub, settings);
    const uint64_t total_size = TotalUncompressedSize(archive);
    // The size is checked before the archive is appended, so an oversized file fails before it is
    // built in memory.
    CheckFinishedSize(head.archive_offset + ZipSize(archive), settings);

    FinishedFile out;
    Bytes& f = out.bytes;
    // Because f already has the head's length, the offsets AppendZip returns are absolute file
    // offsets.
    f.resize(head.archive_offset, 0);  // the head, filled in below
    const uint64_t end_record_offset = AppendZip(archive, f);

    CompleteFinishedHead(head, end_record_offset, total_size, settings, out);
    // The completed head is copied over the zero placeholder, which leaves the archive bytes
    // unchanged.
    std::copy(head.bytes.begin(), head.bytes.end(), f.begin());
    out.file_size = f.size();
    if (NeedsPeChecksum(settings)) {
        // The checksum covers the whole file and is passed its own field's offset so that it skips
        // that field. It is computed last, after the CRC.
        WriteLe32(f.data() + head.pe.CheckSumAt(), ComputePeChecksum(f, head.pe.CheckSumAt()));
    }
    return out;
}

namespace {

// ExpandFolderVariables looks up every %NAME% it would replace; here only
// that it asked is noted.
thread_local bool variable_asked = false;
// It records that a lookup happened and supplies nothing, so every variable expands to an empty
// string.
uint32_t NoteVariable(const char*, char*, uint32_t) {
    variable_asked = true;
    return 0;
}

}  // namespace

bool FolderNamesVariables(const std::string& folder) {
    // With every variable expanding to nothing, the result is never longer than the input, so the
    // input's size plus its NUL is enough room.
    std::vector<char> out(folder.size() + 1);
    // The flag is thread_local and keeps its value between calls on the same thread, so it is
    // cleared first.
    variable_asked = false;
    (void)ExpandFolderVariables(folder.c_str(), out.data(), static_cast<uint32_t>(out.size()), NoteVariable);
    return variable_asked;
}

std::string DefaultInfoText(const ZipArchive& archive) {
    uint64_t files = 0;
    uint64_t bytes = 0;
    for (const ZipEntry& e : archive.entries) {
        // Directories are not counted as files, but their uncompressed sizes are still added to
        // the byte total.
        if (!e.IsDirectory()) ++files;
        bytes += e.uncompressed_size;
    }
    return "Self-extracting archive: " + std::to_string(files) + (files == 1 ? " file, " : " files, ") +
           std::to_string(bytes) + " bytes.";
}

}  // namespace ondrix
