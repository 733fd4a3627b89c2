// ondrix-sfx info: shows what a finished file holds and whether the checks
// the extractor makes at start-up pass.
#include <cstdio>

#include "builder/commands/commands.h"
#include "builder/commands/option_reader.h"
#include "builder/file_io.h"
#include "builder/finished/finished_file.h"

namespace ondrix {

namespace {

const char kInfoUsage[] =
    "usage: ondrix-sfx info FILE.exe\n"
    "\n"
    "Shows the configuration block, the Preamble strings and the offsets of a\n"
    "finished self-extracting file, and whether its self-check CRC, its end\n"
    "record and its entry point hold.  Exits with 1 when a check fails.\n";

std::string Printable(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out;
}

const char* Verdict(bool ok) { return ok ? "ok" : "FAILED"; }

}  // namespace

int RunInfoCommand(const std::vector<std::string>& args) {
    // One file and nothing else, or the help alone.
    std::vector<std::string> files;
    bool help = false, other = false;
    OptionReader reader(args);
    while (reader.Next()) {
        if (!reader.IsOption()) {
            files.push_back(reader.Current());
        } else if (reader.Is("-h") || reader.Is("--help")) {
            help = true;
        } else {
            other = true;
        }
    }
    if (help && args.size() == 1) {
        std::fputs(kInfoUsage, stdout);
        return 0;
    }
    if (files.size() != 1 || help || other) {
        PrintError(args.empty() ? "info needs a file" : "info takes exactly one file");
        std::fputs(kInfoUsage, stderr);
        return 2;
    }
    const std::string& path = files[0];
    try {
        const Bytes file = ReadFile(path);
        const FinishedFileReport r = InspectFinishedFile(file);
        const StubConfig& c = r.config;
        std::printf("file:              %s (%zu bytes, %s)\n", path.c_str(), file.size(),
                    r.pe.pe32_plus ? "PE32+" : "PE32");
        std::printf("config block:      at 0x%08x\n", r.config_offset);
        std::printf("configured:        %u\n", c.configured);
        std::string names;
        for (const std::string& n : OptionNames(c.option_flags)) names += (names.empty() ? "" : " ") + n;
        std::printf("option_flags:      0x%08x %s\n", c.option_flags, names.empty() ? "(none)" : names.c_str());
        std::printf("preamble_offset:   0x%08x (%u)\n", c.preamble_offset, c.preamble_offset);
        std::printf("archive_offset:    0x%08x (%u)\n", c.archive_offset, c.archive_offset);
        std::printf("end_record_offset: 0x%08x (%u)\n", c.end_record_offset, c.end_record_offset);
        std::printf("total_size:        %u\n", c.total_size);
        std::printf("entry_point:       0x%08x\n", c.entry_point);
        std::printf("stub_crc:          0x%08x%s\n", c.stub_crc, c.stub_crc == 0 ? " (no self-check)" : "");
        const PeSection& last = r.pe.sections.back();
        std::printf("last section:      %s at 0x%08x, %u bytes%s\n", Printable(last.name).c_str(), last.raw_pointer,
                    last.raw_size, r.has_archive_section ? "" : " (not the archive section)");
        static const char* kLabels[5] = {"folder", "reserved", "message", "caption", "info"};
        for (size_t i = 0; i < r.preamble.size(); ++i) {
            std::printf("preamble %-9s \"%s\"\n", (std::string(kLabels[i]) + ":").c_str(),
                        Printable(r.preamble[i]).c_str());
        }
        std::printf("check preamble:    %s%s%s\n", Verdict(r.preamble_ok), r.preamble_ok ? "" : ": ",
                    r.preamble_problem.c_str());
        if (c.stub_crc == 0) {
            std::printf("check crc:         skipped (stub_crc is 0)\n");
        } else {
            std::printf("check crc:         %s (computed 0x%08x)\n", Verdict(r.crc_ok), r.crc_computed);
            if (!r.crc_ok && r.pe.certificate_size != 0 && (c.option_flags & OPT_CRC_FROM_SECTIONS) == 0) {
                // Signing rewrote the PE headers, which this self-check covers.
                std::printf("                   the file is signed: to sign, build with --crc-from-sections, "
                            "then sign\n");
            }
        }
        std::printf("check end record:  %s", Verdict(r.end_record_ok));
        if (r.end_record_ok && c.end_record_offset != 0) std::printf(" (%u entries)", r.entry_count);
        std::printf("\ncheck entry point: %s (header 0x%08x)\n", Verdict(r.entry_point_ok), r.pe.entry_point);
        if (!r.AllChecksPass()) {
            PrintError(path + " is damaged: a start-up check fails");
            return 1;
        }
        return 0;
    } catch (const BuildError& e) {
        PrintError(path + ": " + e.what());
        return 1;
    }
}

}  // namespace ondrix
