#include "builder/finished_file.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "builder/stub_layout.h"

namespace ondrix {

std::vector<std::string> OptionNames(uint32_t flags) {
    static const struct {
        uint32_t bit;
        const char* name;
    } kNames[] = {
        {OPT_OVERWRITE, "OPT_OVERWRITE"},         {OPT_CAPTION, "OPT_CAPTION"},
        {OPT_ENCRYPTED, "OPT_ENCRYPTED"},         {OPT_AUTO, "OPT_AUTO"},
        {OPT_CRC_FROM_SECTIONS, "OPT_CRC_FROM_SECTIONS"}, {OPT_SPANNED, "OPT_SPANNED"},
        {OPT_EXE_VOLUMES, "OPT_EXE_VOLUMES"},     {OPT_SETUP_TITLE, "OPT_SETUP_TITLE"},
        {OPT_STARTUP_QUERY, "OPT_STARTUP_QUERY"}, {OPT_QUERY_OKCANCEL, "OPT_QUERY_OKCANCEL"},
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

FinishedFileReport InspectFinishedFile(const Bytes& f) {
    FinishedFileReport r;
    r.pe = ParsePe(f, true);
    const size_t at = FindBytes(f, kStubConfigSignature, sizeof kStubConfigSignature);
    if (at == std::string::npos || at + sizeof(StubConfig) > f.size()) {
        throw BuildError("no configuration block: this is not an ondrix self-extracting file");
    }
    r.config_offset = static_cast<uint32_t>(at);
    std::memcpy(&r.config, f.data() + at, sizeof(StubConfig));
    if (r.config.configured == 0) {
        throw BuildError("the configuration block was never filled in: this is a stub, not a finished file");
    }
    r.has_archive_section = r.pe.sections.back().name == kArchiveSectionName;

    const StubConfig& c = r.config;
    // The Preamble: five NUL-terminated strings in [preamble_offset, archive_offset).
    static const uint32_t kRooms[5] = {kFolderRoom, 0, kStartupMessageRoom, kCaptionRoom, kInfoTextRoom};
    if (c.preamble_offset == 0) {
        r.preamble_ok = true;
        r.preamble.assign(5, "");
    } else if (c.archive_offset < c.preamble_offset || c.archive_offset > f.size()) {
        r.preamble_problem = "the Preamble region lies outside the file";
    } else if (c.archive_offset - c.preamble_offset > kPreambleMaxSize) {
        r.preamble_problem = "the Preamble region is longer than 1256 bytes";
    } else {
        uint32_t pos = c.preamble_offset;
        r.preamble_ok = true;
        for (int i = 0; i < 5 && r.preamble_ok; ++i) {
            const void* nul = std::memchr(f.data() + pos, 0, c.archive_offset - pos);
            if (nul == nullptr) {
                r.preamble_ok = false;
                r.preamble_problem = "string " + std::to_string(i + 1) + " of the Preamble has no NUL in the region";
                break;
            }
            const uint32_t end = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - f.data());
            r.preamble.emplace_back(reinterpret_cast<const char*>(f.data() + pos), end - pos);
            if (kRooms[i] != 0 && end - pos + 1 > kRooms[i]) {
                r.preamble_ok = false;
                r.preamble_problem = "string " + std::to_string(i + 1) + " of the Preamble is longer than its room";
            }
            pos = end + 1;
        }
    }

    if (c.stub_crc == 0) {
        r.crc_ok = true;
    } else if (ComputeStubCrc(f, c.archive_offset, (c.option_flags & OPT_CRC_FROM_SECTIONS) != 0, &r.crc_computed)) {
        r.crc_ok = r.crc_computed == c.stub_crc;
    }

    static const uint8_t kSigEnd[4] = {0x50, 0x4B, 0x05, 0x06};
    if (c.end_record_offset == 0 || (c.option_flags & OPT_SPANNED) != 0) {
        r.end_record_ok = true;  // the extractor makes no end check
    } else if (uint64_t{c.end_record_offset} + 4 <= f.size() &&
               std::memcmp(f.data() + c.end_record_offset, kSigEnd, 4) == 0) {
        r.end_record_ok = true;
        if (uint64_t{c.end_record_offset} + 22 <= f.size()) r.entry_count = Get16(f.data() + c.end_record_offset + 10);
    }
    r.entry_point_ok = r.pe.entry_point == c.entry_point;
    return r;
}

}  // namespace ondrix
