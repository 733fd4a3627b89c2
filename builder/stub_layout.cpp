#include "builder/stub_layout.h"

#include <algorithm>
#include <cstddef>

#include "format/crc32.h"
#include "format/layout.h"

namespace ondrix {

namespace {

void CheckRoom(const std::string& text, size_t room, const char* what) {
    if (text.find('\0') != std::string::npos) throw BuildError(std::string("the ") + what + " holds a NUL byte");
    if (text.size() + 1 > room) {
        throw BuildError(std::string("the ") + what + " is " + std::to_string(text.size()) +
                         " bytes long; at most " + std::to_string(room - 1) + " fit");
    }
}

}  // namespace

Bytes BuildPreamble(const PreambleStrings& s) {
    CheckRoom(s.folder, kFolderRoom, "default folder");
    CheckRoom(s.message, kStartupMessageRoom, "startup message");
    CheckRoom(s.caption, kCaptionRoom, "caption");
    CheckRoom(s.info, kInfoTextRoom, "info text");
    Bytes out;
    for (const std::string* text : {&s.folder, static_cast<const std::string*>(nullptr), &s.message, &s.caption,
                                    &s.info}) {
        if (text != nullptr) AppendBytes(out, text->data(), text->size());
        out.push_back(0);
    }
    if (out.size() > kPreambleMaxSize) {
        throw BuildError("the folder, message, caption and info text take " + std::to_string(out.size()) +
                         " bytes with their NULs; at most " + std::to_string(kPreambleMaxSize) + " fit together");
    }
    return out;
}

uint32_t FindUnconfiguredBlock(const Bytes& stub, const PeImage& pe) {
    const size_t at = FindBytes(stub, kStubConfigSignature, sizeof kStubConfigSignature);
    if (at == std::string::npos) throw BuildError("the stub holds no configuration block");
    if (FindBytes(stub, kStubConfigSignature, sizeof kStubConfigSignature, at + 1) != std::string::npos) {
        throw BuildError("the stub holds more than one configuration block");
    }
    bool inside = false;
    for (const PeSection& s : pe.sections) {
        // The loader maps the smaller of the raw and the virtual size.
        const uint32_t mapped = s.virtual_size != 0 ? std::min(s.raw_size, s.virtual_size) : s.raw_size;
        if (at >= s.raw_pointer && at + sizeof(StubConfig) <= uint64_t{s.raw_pointer} + mapped) inside = true;
    }
    if (!inside) throw BuildError("the stub's configuration block lies outside its initialised data");
    if (ReadLe16(stub.data() + at + offsetof(StubConfig, configured)) != 0) {
        throw BuildError("the stub is already configured (it is a finished file, not a stub)");
    }
    return static_cast<uint32_t>(at);
}

bool FinishedFileCrc(const Bytes& file, uint32_t archive_offset, uint32_t option_flags, uint32_t* crc) {
    if (archive_offset > file.size()) return false;
    // The extractor's own rule, over a copy of what it reads.
    Bytes covered(file.begin(), file.begin() + archive_offset);
    MakeCrcTable();
    return ComputeStubCrc(covered.data(), archive_offset, option_flags, kStubConfigSignature, crc);
}

FinishedFile AssembleFinishedFile(const Bytes& stub, const ZipArchive& archive, const StubSettings& settings) {
    const PeImage pe = ParsePe(stub);
    FinishedFile out;
    out.config_offset = FindUnconfiguredBlock(stub, pe);

    if (pe.certificate_size != 0) {
        throw BuildError("the stub is signed; build from the unsigned stub with --crc-from-sections "
                         "and sign the finished file instead");
    }

    // What follows the last section's raw data: a COFF symbol table is dropped,
    // zero padding too; anything else is refused.
    const uint32_t raw_end = pe.RawEnd();
    bool drop_symbols = false;
    if (stub.size() > raw_end) {
        auto zeros = [&](uint64_t from, uint64_t to) {
            return std::all_of(stub.begin() + static_cast<ptrdiff_t>(from), stub.begin() + static_cast<ptrdiff_t>(to),
                               [](uint8_t b) { return b == 0; });
        };
        if (pe.symbol_table_pointer >= raw_end && pe.symbol_table_pointer < stub.size() &&
            zeros(raw_end, pe.symbol_table_pointer)) {
            drop_symbols = true;
        } else if (!zeros(raw_end, stub.size())) {
            throw BuildError("the stub holds " + std::to_string(stub.size() - raw_end) +
                             " bytes after its last section; strip it first");
        }
    }

    // Room for one more section header.
    const size_t count = pe.sections.size();
    const uint32_t header_at = pe.SectionHeaderAt(count);
    const uint64_t header_end = uint64_t{header_at} + kSectionHeaderSize;
    if (header_end > pe.size_of_headers || header_end > pe.FirstRawData(stub.size()) ||
        !std::all_of(stub.begin() + header_at, stub.begin() + static_cast<ptrdiff_t>(header_end),
                     [](uint8_t b) { return b == 0; })) {
        throw BuildError("the stub has no room for another section header");
    }
    if (count >= 95) throw BuildError("the stub has too many sections");
    if (settings.crc_check && (settings.option_flags & OPT_CRC_FROM_SECTIONS) &&
        uint64_t{pe.pe_offset} + kSectionTableFromPeHeader > out.config_offset) {
        throw BuildError("the stub's configuration block lies before the section table");
    }

    const Bytes preamble = BuildPreamble(settings.preamble);
    out.total_size = TotalUncompressedSize(archive);
    out.section_offset = static_cast<uint32_t>(AlignUp(raw_end, pe.file_alignment));
    out.preamble_offset = out.section_offset;

    uint64_t virtual_end = 0;
    for (const PeSection& s : pe.sections) {
        virtual_end = std::max<uint64_t>(virtual_end,
                                         uint64_t{s.virtual_address} + (s.virtual_size ? s.virtual_size : s.raw_size));
    }
    const uint64_t virtual_address = AlignUp(virtual_end, pe.section_alignment);

    const uint64_t section_size = AlignUp(preamble.size() + ZipSize(archive), std::max<uint32_t>(512, pe.file_alignment));
    const uint64_t file_size = out.section_offset + section_size;
    // The end record's comment covers the section's zero padding, so that
    // ZIP readers see nothing after the archive.
    const uint64_t padding = section_size - preamble.size() - ZipSize(archive);
    const uint64_t comment_length = archive.comment.size() + padding;
    if (comment_length > 0xFFFF) {
        throw BuildError("the archive comment (" + std::to_string(archive.comment.size()) +
                         " bytes) and the section's zero padding after it (" + std::to_string(padding) +
                         " bytes) exceed the 65535 bytes an end record's comment may have; shorten the comment");
    }
    if (file_size > std::min(settings.max_file_size, kMaxFinishedSize)) {
        throw BuildError("the finished file would be " + std::to_string(file_size) +
                         " bytes, more than the " + std::to_string(std::min(settings.max_file_size, kMaxFinishedSize)) +
                         " it may have (the extractor addresses it with signed 32-bit positions)");
    }

    // The file: the image, zeros up to the section, the Preamble, the archive
    // at absolute offsets, zeros up to the section's size.
    Bytes& f = out.bytes;
    f.reserve(file_size);
    f.assign(stub.begin(), stub.begin() + raw_end);
    f.resize(out.section_offset, 0);
    AppendBytes(f, preamble);
    const uint64_t archive_offset = f.size();
    const uint64_t end_record_offset = AppendZip(archive, f);
    if (f.size() > file_size) throw BuildError("internal error: the archive came out larger than computed");
    f.resize(file_size, 0);
    WriteLe16(f.data() + end_record_offset + 20, static_cast<uint16_t>(comment_length));
    out.archive_offset = static_cast<uint32_t>(archive_offset);
    out.end_record_offset = static_cast<uint32_t>(end_record_offset);
    out.section_size = static_cast<uint32_t>(section_size);
    const uint64_t size_of_image = AlignUp(virtual_address + section_size, pe.section_alignment);
    if (size_of_image > 0xFFFFFFFFull) throw BuildError("the image would grow past 4 GiB");

    // Headers.
    WriteLe16(f.data() + pe.NumberOfSectionsAt(), static_cast<uint16_t>(count + 1));
    if (drop_symbols) {
        WriteLe32(f.data() + pe.SymbolTablePointerAt(), 0);
        WriteLe32(f.data() + pe.SymbolTablePointerAt() + 4, 0);
    }
    uint8_t* h = f.data() + header_at;
    std::copy(kArchiveSectionName, kArchiveSectionName + 8, h);
    WriteLe32(h + 8, out.section_size);
    WriteLe32(h + 12, static_cast<uint32_t>(virtual_address));
    WriteLe32(h + 16, out.section_size);
    WriteLe32(h + 20, out.section_offset);
    WriteLe32(h + 36, kScnInitializedData | kScnMemRead);
    WriteLe32(f.data() + pe.SizeOfImageAt(), static_cast<uint32_t>(size_of_image));
    WriteLe32(f.data() + pe.SizeOfInitializedDataAt(),
          ReadLe32(f.data() + pe.SizeOfInitializedDataAt()) + out.section_size);
    WriteLe32(f.data() + pe.CheckSumAt(), 0);

    // The configuration block; the CRC comes last.
    uint8_t* c = f.data() + out.config_offset;
    WriteLe32(c + offsetof(StubConfig, stub_crc), 0);
    WriteLe32(c + offsetof(StubConfig, archive_offset), out.archive_offset);
    WriteLe32(c + offsetof(StubConfig, preamble_offset), out.preamble_offset);
    WriteLe32(c + offsetof(StubConfig, end_record_offset), out.end_record_offset);
    WriteLe32(c + offsetof(StubConfig, total_size), out.total_size);
    WriteLe32(c + offsetof(StubConfig, option_flags), settings.option_flags);
    WriteLe16(c + offsetof(StubConfig, configured), 1);
    WriteLe32(c + offsetof(StubConfig, entry_point), pe.entry_point);

    const size_t local_sig = FindBytes(f, ZipSignatures().local, 4);
    if (local_sig != std::string::npos && local_sig < out.archive_offset) {
        throw BuildError("a local header signature would appear before the archive (check the stub and the texts)");
    }
    const bool from_sections = (settings.option_flags & OPT_CRC_FROM_SECTIONS) != 0;
    if (settings.crc_check) {
        if (!FinishedFileCrc(f, out.archive_offset, settings.option_flags, &out.stub_crc)) {
            throw BuildError("cannot compute the self-check CRC");
        }
        WriteLe32(c + offsetof(StubConfig, stub_crc), out.stub_crc);
    }
    // The header checksum lies inside the covered range unless the check
    // starts at the section table; only then (or without a check) is it set.
    if (!settings.crc_check || from_sections) {
        WriteLe32(f.data() + pe.CheckSumAt(), ComputePeChecksum(f, pe.CheckSumAt()));
    }
    return out;
}

}  // namespace ondrix
