#include "builder/finished/finished_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "builder/finished/stub_icon.h"
#include "builder/finished/stub_layout.h"
#include "format/crc32.h"
#include "format/volumes.h"
#include "format/zip_records.h"

namespace ondrix {

std::vector<std::string> OptionNames(uint32_t flags) {
    static const struct {
        uint32_t bit;
        const char* name;
    } kNames[] = {
        {OPT_OVERWRITE, "OPT_OVERWRITE"},
        {OPT_CAPTION, "OPT_CAPTION"},
        {OPT_ENCRYPTED, "OPT_ENCRYPTED"},
        {OPT_AUTO, "OPT_AUTO"},
        {OPT_CRC_FROM_SECTIONS, "OPT_CRC_FROM_SECTIONS"},
        {OPT_SPANNED, "OPT_SPANNED"},
        {OPT_EXE_VOLUMES, "OPT_EXE_VOLUMES"},
        {OPT_SETUP_TITLE, "OPT_SETUP_TITLE"},
        {OPT_STARTUP_QUERY, "OPT_STARTUP_QUERY"},
        {OPT_QUERY_OKCANCEL, "OPT_QUERY_OKCANCEL"},
        {OPT_UTF8_TEXTS, "OPT_UTF8_TEXTS"},
        {OPT_EXPAND_FOLDER, "OPT_EXPAND_FOLDER"},
        {OPT_UTF8_PASSWORD, "OPT_UTF8_PASSWORD"},
        {OPT_LARGE_TOTAL, "OPT_LARGE_TOTAL"},
        {OPT_ARCHIVE_BESIDE, "OPT_ARCHIVE_BESIDE"},
    };
    std::vector<std::string> names;
    uint32_t known = 0;
    for (const auto& n : kNames) {
        known |= n.bit;
        if (flags & n.bit) names.emplace_back(n.name);
    }
    if (flags & ~known) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%x", flags & ~known);
        names.emplace_back(text);
    }
    return names;
}

namespace {

// Whether the archive from its directory to the end of its end record at
// `end_at` has the CRC-32 the block holds, as the extractor checks an
// archive beside the program before its run; read in pieces of 1 MiB.
bool DirectoryCrcMatches(const ByteSource& archive, uint64_t end_at, const StubConfig& c) {
    uint8_t records[kEndRecordsRead];
    const uint64_t before = kEndRecordsRead - kEndRecordSize;
    const uint64_t to = end_at + kEndRecordSize;
    uint64_t at = 0;
    if (end_at < before || to > archive.Size()) return false;
    archive.ReadAt(end_at - before, records, sizeof records);
    if (!FindDirectoryStart(records, end_at, &at) || at > end_at) return false;
    Bytes piece(size_t{1} << 20);
    uint32_t crc = 0;
    while (at < to) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), to - at));
        archive.ReadAt(at, piece.data(), n);
        crc = Crc32Update(crc, piece.data(), static_cast<uint32_t>(n));
        at += n;
    }
    return crc == c.directory_crc;
}

}  // namespace

std::string BesideArchivePath(const std::string& program_path) {
    std::vector<char> beside(program_path.size() + sizeof kBesideExtension);
    if (!SiblingFileName(beside.data(), beside.size(), program_path.c_str(), kBesideExtension)) return {};
    return beside.data();
}

bool IsStubIcon(const ShownIcon& icon) {
    const IconFile stubs = ParseIconFile(Bytes(kStubIconFile, kStubIconFile + kStubIconFileSize));
    if (!icon.present || icon.images.size() != stubs.images.size()) return false;
    for (size_t i = 0; i < stubs.images.size(); ++i) {
        if (icon.images[i].bytes != stubs.images[i].bytes) return false;
    }
    return true;
}

FinishedFileReport InspectFinishedFile(const ByteSource& f, const ByteSource* beside) {
    FinishedFileReport r;
    const uint64_t file_size = f.Size();
    r.pe = ParsePe(f, true);
    // The block lies at an offset of 32 bits.
    const uint64_t at = FindConfigBlockIn(f, 0xFFFFFFFFu);
    if (at + sizeof(StubConfig) > file_size || at >= 0xFFFFFFFFu) {
        throw BuildError("no configuration block: this is not an ondrix self-extracting file");
    }
    r.config_offset = static_cast<uint32_t>(at);
    f.ReadAt(at, &r.config, sizeof(StubConfig));
    if (r.config.configured == 0) {
        throw BuildError("the configuration block was never filled in: this is a stub, not a finished file");
    }
    r.has_archive_section = r.pe.sections.back().name == kArchiveSectionName;

    const StubConfig& c = r.config;
    // The Preamble comes first where there is one; the extractor itself
    // reads both through their offsets alone.
    r.image_end = r.pe.RawEnd();
    const uint32_t start = c.preamble_offset != 0 ? c.preamble_offset : c.archive_offset;
    const PeSection& last = r.pe.sections.back();
    if (ArchiveBeside(r.config)) {
        r.archive_place = ArchivePlace::kBeside;
    } else if (r.has_archive_section && start >= last.raw_pointer && start - last.raw_pointer < last.raw_size) {
        r.archive_place = ArchivePlace::kArchiveSection;
    } else if (start >= r.image_end) {
        r.archive_place = ArchivePlace::kAfterImage;
    } else {
        r.archive_place = ArchivePlace::kInsideImage;
    }
    // The Preamble, the self-check, the end record and the entry point, by
    // the rules the extractor checks them with, each read from the file by
    // position as the extractor reads it.
    uint32_t region_length = 0;
    if (c.preamble_offset == 0) {
        r.preamble_ok = true;
        r.preamble.assign(5, "");
    } else if (!PreambleRegion(c, &region_length)) {
        r.preamble_problem = c.preamble_offset > c.archive_offset
                                 ? "the Preamble region lies outside the file"
                                 : "the Preamble region is longer than " + std::to_string(kPreambleMaxSize) + " bytes";
    } else if (c.archive_offset > file_size) {
        r.preamble_problem = "the Preamble region lies outside the file";
    } else {
        char region[kPreambleMaxSize];
        f.ReadAt(c.preamble_offset, region, region_length);
        PreambleFields strings;
        int bad = -1;
        const PreambleVerdict verdict = SplitPreamble(region, region_length, &strings, &bad);
        r.preamble_ok = verdict == PREAMBLE_OK;
        const int known = verdict == PREAMBLE_NO_NUL ? bad : verdict == PREAMBLE_TOO_LONG ? bad + 1 : 5;
        for (int i = 0; i < known; ++i) r.preamble.emplace_back(strings.text[i], strings.length[i]);
        if (verdict == PREAMBLE_NO_NUL) {
            r.preamble_problem = "string " + std::to_string(bad + 1) + " of the Preamble has no NUL in the region";
        } else if (verdict == PREAMBLE_TOO_LONG) {
            r.preamble_problem = "string " + std::to_string(bad + 1) + " of the Preamble is longer than its room";
        }
    }

    if (c.stub_crc == 0) {
        r.crc_ok = true;
    } else if (FinishedFileCrc(f, c.archive_offset, c.option_flags, &r.crc_computed)) {
        r.crc_ok = r.crc_computed == c.stub_crc;
    }

    // The archive's records: in the program's file, or in the one beside it.
    const ByteSource* archive = &f;
    if (r.archive_place == ArchivePlace::kBeside) {
        archive = beside;
        r.beside_found = beside != nullptr;
        r.beside_size = beside ? beside->Size() : 0;
    }
    const uint64_t archive_size = archive ? archive->Size() : 0;
    const uint64_t end_at = EndRecordOffset(c);
    // Whether `signature` lies at `offset`, wholly inside the archive's file.
    auto signature_at = [&](uint64_t offset, const uint8_t* signature) {
        uint8_t found[kSignatureSize];
        if (!archive || offset + kSignatureSize > archive_size) return false;
        archive->ReadAt(offset, found, sizeof found);
        return std::memcmp(found, signature, kSignatureSize) == 0;
    };
    if (!ChecksEndRecord(c)) {
        r.end_record_ok = true;  // the extractor makes no end check
    } else if (signature_at(end_at, ZipSignatures().end)) {
        r.end_record_ok = true;
        uint8_t record[kEndRecordSize];
        if (end_at + kEndRecordSize <= archive_size) {
            archive->ReadAt(end_at, record, sizeof record);
            r.entry_count = ReadLe16(record + kEndEntryCountAt);
        }
        if (r.archive_place == ArchivePlace::kBeside) r.directory_crc_ok = DirectoryCrcMatches(*archive, end_at, c);
        // A marked count is the ZIP64 end record's, right before the locator.
        const uint64_t zip64_end = end_at - kZip64LocatorSize - kZip64EndRecordSize;
        if (r.entry_count == kMaxField16 && end_at >= kZip64LocatorSize + kZip64EndRecordSize &&
            signature_at(zip64_end, kSigZip64End)) {
            uint8_t count[8];
            archive->ReadAt(zip64_end + 32, count, sizeof count);
            r.entry_count = ReadLe32(count) | uint64_t{ReadLe32(count + 4)} << 32;
        }
    }
    uint8_t dos_header[64];
    uint64_t pe_headers = file_size;
    if (file_size >= 64) {
        f.ReadAt(0, dos_header, sizeof dos_header);
        pe_headers = PeHeaderOffset(dos_header);
    }
    r.entry_point_ok = false;
    if (pe_headers + kPeHeadersRead <= file_size) {
        uint8_t headers[kPeHeadersRead];
        f.ReadAt(pe_headers, headers, sizeof headers);
        r.entry_point_ok = EntryPointMatches(headers, c);
    }

    try {
        // The icon's groups and images, the manifest and the version alone,
        // which take far less than this.
        constexpr uint64_t kShownBytesRead = 64u << 20;
        const std::vector<Resource> resources = ReadResources(f, r.pe, kShownBytesRead, true);
        r.icon = FindShownIcon(resources);
        r.icon_is_stubs = IsStubIcon(r.icon);
        r.manifest = FindManifest(resources);
        r.version = FindVersion(resources);
    } catch (const BuildError& e) {
        r.resources_problem = e.what();
    }
    return r;
}

FinishedFileReport InspectFinishedFile(const Bytes& file) { return InspectFinishedFile(BytesSource(file)); }

}  // namespace ondrix
