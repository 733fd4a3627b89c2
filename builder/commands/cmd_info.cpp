// ondrix-sfx info: shows what a finished file holds, its texts and entry
// names as the extractor shows and makes them, and whether the checks the
// extractor makes at start-up pass.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "builder/commands/commands.h"
#include "builder/commands/name_encoding.h"
#include "builder/commands/option_reader.h"
#include "builder/file_io.h"
#include "builder/finished/finished_file.h"
#include "builder/finished/manifest_level.h"
#include "builder/finished/stub_layout.h"
#include "builder/zip/zip_model.h"
#include "format/open_after.h"
#include "platform/posix/code_pages.h"
#include "platform/posix/script.h"

namespace ondrix {

namespace {

// Printed on stdout when -h or --help is the only argument, and on stderr after any usage error,
// which exits with 2.
const char kInfoUsage[] =
    "usage: ondrix-sfx info FILE.exe [--name-encoding CP]\n"
    "\n"
    "Shows the configuration block, the Preamble strings, the offsets, where the\n"
    "archive lies, the icon, the execution level its manifest asks for, its\n"
    "version information and the entries of a finished self-extracting file,\n"
    "and whether its self-check CRC, its end record and its entry point hold.\n"
    "Exits with 1 when a check fails or the resources cannot be read.  These\n"
    "checks read records, not contents: the entries' data is not decoded, so a\n"
    "file whose entries are damaged passes them; 'ondrix-sfx test FILE.exe'\n"
    "checks every entry's data.\n"
    "\n"
    "Names not in UTF-8, and texts without OPT_UTF8_TEXTS, are read in the code\n"
    "page of the Windows system that runs the extractor: here in code page\n"
    "1252, or in Windows code page CP with --name-encoding CP.\n";

// A text in double quotes' room: control characters, quotes, backslashes and
// bytes that are no part of a UTF-8 character escaped.
std::string Printable(const std::string& text) {
    // Walks the text one byte or one whole UTF-8 character at a time; the output is meant to stand
    // between double quotes on one terminal line.
    std::string out;
    for (size_t at = 0; at < text.size(); ++at) {
        const char ch = text[at];
        const auto c = static_cast<unsigned char>(ch);
        // Measured before the byte is classified, so a lead byte with no valid character behind it
        // gets length 0 and falls into the \x escape below.
        const size_t length = Utf8CharLength(std::string_view(text).substr(at));
        // Only the newline gets a letter escape; a TAB or any other control byte comes out as \x09
        // and the like.
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c < 0x20 || c == 0x7F || length == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            // A valid character is copied whole, so a two-byte character such as C3 A9 stays
            // intact rather than becoming two \x escapes.
            out.append(text, at, length);
            // The loop's ++at adds the last byte, so only length - 1 is skipped here.
            at += length - 1;
        }
    }
    return out;
}

// A Preamble text as the extractor shows it: UTF-8 with OPT_UTF8_TEXTS,
// otherwise in the system's code page, here the script's.
std::string ShownText(const std::string& text, uint32_t option_flags) {
    // With OPT_UTF8_TEXTS the stored bytes are already what the extractor shows, so they are
    // returned unchanged.
    if (option_flags & OPT_UTF8_TEXTS) return text;
    std::string utf8;
    // Converted from the script's code page, which --name-encoding may have set before this runs.
    CodePageToUtf8(Script().code_page, text, &utf8, true);
    return utf8;
}

// The entries with their names as the extractor makes them, read in the
// script's OEM code page where they are not UTF-8; their number kept in a code
// page is warned about when no code page was given.  The central directory
// is read through in pieces, each entry shown as it is read.
void ShowEntries(const std::shared_ptr<const ByteSource>& file, uint32_t option_flags, bool code_page_given) {
    // A spanned set keeps its central directory on its last disk, so no listing is tried from this
    // file.
    if (option_flags & OPT_SPANNED) {
        std::printf("entries:           not listed: the central directory lies on the last disk of the set\n");
        return;
    }
    // Held in an optional so that a damaged central directory can be reported as one line instead
    // of ending the whole command.
    std::optional<ZipListing> listing;
    try {
        listing.emplace(file, NameReading{Script().name_code_page, true});
    } catch (const BuildError& e) {
        std::printf("entries:           not listed: %s\n", e.what());
        return;
    }
    // The count is printed before any name is read, so it is the directory's own figure.
    std::printf("entries:           %llu\n", static_cast<unsigned long long>(listing->Count()));
    const std::string code_page = std::to_string(Script().name_code_page);
    size_t in_code_page = 0;
    std::string first_in_code_page;
    listing->ForEach([&](ZipEntry& e) {
        // The post-increment tests the old count, so only the first code-page name is kept as the
        // example, while every such name is counted.
        if (e.name_source == NAME_CODE_PAGE && in_code_page++ == 0) first_in_code_page = e.name;
        std::string note;
        if (e.name_source == NAME_NOT_UTF8) {
            note = " (flagged as UTF-8 but is not: the extractor refuses it)";
        } else if (e.name_source == NAME_UNICODE_PATH) {
            note = " (from its Unicode Path field)";
        } else if (e.name_source == NAME_CODE_PAGE) {
            note = " (not UTF-8: in the system's OEM code page, here " + code_page + ")";
        }
        std::printf("  \"%s\"%s\n", Printable(e.name).c_str(), note.c_str());
    });
    // The warning is skipped when the user chose a code page; an empty warning means there was
    // nothing to warn about.
    if (!code_page_given) {
        const std::string warning = CodePageNamesWarning(in_code_page, first_in_code_page,
                                                         "here such names are shown in code page " + code_page +
                                                             "; give --name-encoding CP to show such names in another");
        if (!warning.empty()) PrintWarning(warning);
    }
}

const char* Verdict(bool ok) { return ok ? "ok" : "FAILED"; }

// A numeric key prints as its decimal id; a named key prints in quotes, with each UTF-16 unit
// outside printable ASCII shown as '?'.
std::string KeyText(const ResourceKey& key) {
    if (!key.named) return std::to_string(key.id);
    std::string text = "\"";
    for (char16_t c : key.name) text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    return text + "\"";
}

// The icon the shell shows for the file: whose it is, then one line per image
// from the image's own header.
void ShowIcon(const FinishedFileReport& r) {
    // Unreadable resources are reported here once; the manifest and version sections then print
    // nothing.
    if (!r.resources_problem.empty()) {
        std::printf("icon:              not shown: %s\n", r.resources_problem.c_str());
        return;
    }
    const ShownIcon& icon = r.icon;
    if (!icon.present) {
        std::printf("icon:              none (the shell shows its default)\n");
        return;
    }
    const size_t count = icon.images.size();
    // The count includes images that were not found, which the loop below skips without a line.
    std::printf("icon:              %s: group %s, language 0x%04x, %zu image%s\n",
                r.icon_is_stubs ? "the stub's own" : "replaced (not the stub's own; given with --icon)",
                KeyText(icon.group).c_str(), icon.language, count, count == 1 ? "" : "s");
    // A damaged group still has its found images listed below the problem.
    if (!icon.problem.empty()) std::printf("                   damaged: %s\n", icon.problem.c_str());
    for (const ShownIconImage& image : icon.images) {
        if (!image.found) continue;
        if (image.described) {
            std::printf("  %s (%zu bytes)\n", IconImageText(image.facts).c_str(), image.bytes.size());
        } else {
            std::printf("  image %u: neither a bitmap nor a PNG (%zu bytes)\n", image.entry.id, image.bytes.size());
        }
    }
}

// The execution level the manifest asks Windows for at start-up.
void ShowManifest(const FinishedFileReport& r) {
    // Silent here because ShowIcon has already printed the resources problem.
    if (!r.resources_problem.empty()) return;
    const ShownManifest& m = r.manifest;
    std::string meaning;
    // The meaning is chosen first but only printed with a recognised level; any other level string
    // prints bare, escaped.
    if (m.level == kLevelAsInvoker) {
        meaning = " (the rights of whoever starts it)";
    } else if (m.level == kLevelHighestAvailable) {
        meaning = " (the highest rights the user has; given with --elevate highest)";
    } else if (m.level == kLevelRequireAdministrator) {
        meaning = " (an administrator's rights; given with --elevate admin)";
    }
    if (!m.present) {
        std::printf("execution level:   none asked (no manifest)\n");
    } else if (m.level.empty()) {
        std::printf("execution level:   none asked (the manifest has no requestedExecutionLevel)\n");
    } else {
        std::printf("execution level:   %s%s\n", Printable(m.level).c_str(), meaning.c_str());
    }
}

// The version resource: the numeric versions, then its strings.
void ShowVersion(const FinishedFileReport& r) {
    if (!r.resources_problem.empty()) return;
    const ShownVersion& v = r.version;
    if (!v.present) {
        std::printf("version info:      none\n");
        return;
    }
    // A damaged version resource prints its problem in place of the numbers; the command later
    // fails on it with exit 1.
    if (!v.problem.empty()) {
        std::printf("version info:      %s\n", v.problem.c_str());
        return;
    }
    std::printf("version info:      file version %s, product version %s; strings in language 0x%04x, code page %u\n",
                VersionNumberText(v.info.file_version).c_str(), VersionNumberText(v.info.product_version).c_str(),
                v.info.language, v.info.code_page);
    for (const auto& [key, value] : v.info.strings) {
        // The key and its colon are padded to 17 columns so the values line up with the headings
        // above.
        std::printf("  %-17s \"%s\"\n", (Printable(key) + ":").c_str(), Printable(value).c_str());
    }
}

}  // namespace

int RunInfoCommand(const std::vector<std::string>& args) {
    // One file and the code page, or the help alone.
    std::vector<std::string> files;
    bool code_page_given = false;
    try {
        bool help = false;
        uint32_t code_page = 0;
        OptionReader reader(args);
        while (reader.Next()) {
            if (!reader.IsOption()) {
                files.push_back(reader.Current());
            } else if (reader.Is("-h") || reader.Is("--help")) {
                help = true;
            } else if (reader.Is("--name-encoding")) {
                code_page = ParseNameEncoding(reader.Value());
            } else {
                throw UsageError("unknown option " + reader.Current());
            }
        }
        // Help counts only as the sole argument: "info a.exe -h" is a usage error ("info takes
        // exactly one file").
        if (help && args.size() == 1) {
            std::fputs(kInfoUsage, stdout);
            return 0;
        }
        if (files.size() != 1 || help) {
            // With arguments but no file, for example only "--name-encoding 850", the message is
            // still "exactly one file".
            throw UsageError(args.empty() ? "info needs a file" : "info takes exactly one file");
        }
        // The native stand-in for the code page of the Windows system.
        ResetScript();
        if (code_page != 0) Script().code_page = Script().name_code_page = code_page;
        // Decides whether ShowEntries warns about names read in the default code page.
        code_page_given = code_page != 0;
    } catch (const UsageError& e) {
        PrintError(e.what());
        std::fputs(kInfoUsage, stderr);
        return 2;
    }
    const std::string& path = files[0];
    try {
        // Read by position, never whole: a finished file may take 4 GiB.
        const auto file = std::make_shared<InputFile>(path, 0xFFFFFFFFull);
        // The archive beside the program, for a program that says it lies
        // there; an unrelated file of that name is never read.
        const std::string beside_path = BesideArchivePath(path);
        std::shared_ptr<InputFile> beside;
        try {
            // An empty path means the program does not say its archive lies beside it; a folder of
            // that name is ignored as well.
            if (!beside_path.empty() && std::filesystem::is_regular_file(beside_path)) {
                beside = std::make_shared<InputFile>(beside_path, ~uint64_t{0});
            }
        } catch (const BuildError&) {
            beside.reset();  // unreadable: told as missing
        }
        // With no archive beside it, a null pointer is passed and the report shows it as not
        // found.
        const FinishedFileReport r = InspectFinishedFile(*file, beside.get());
        const StubConfig& c = r.config;
        std::printf("file:              %s (%llu bytes, %s)\n", path.c_str(),
                    static_cast<unsigned long long>(file->Size()), r.pe.pe32_plus ? "PE32+" : "PE32");
        std::printf("config block:      at 0x%08x\n", r.config_offset);
        std::printf("configured:        %u\n", c.configured);
        std::string names;
        // The flag names are joined with single spaces; no known bits prints "(none)".
        for (const std::string& n : OptionNames(c.option_flags)) names += (names.empty() ? "" : " ") + n;
        std::printf("option_flags:      0x%08x %s\n", c.option_flags, names.empty() ? "(none)" : names.c_str());
        std::printf("preamble_offset:   0x%08x (%u)\n", c.preamble_offset, c.preamble_offset);
        std::printf("archive_offset:    0x%08x (%u)\n", c.archive_offset, c.archive_offset);
        // An archive beside the program has a 64-bit end record offset kept in two words and a CRC
        // of its directory; otherwise the offset is one 32-bit word.
        if (ArchiveBeside(c)) {
            std::printf("end_record_offset: %llu (end_record_offset_high 0x%08x, end_record_offset 0x%08x)\n",
                        static_cast<unsigned long long>(EndRecordOffset(c)), c.end_record_offset_high,
                        c.end_record_offset);
            std::printf("directory_crc:     0x%08x\n", c.directory_crc);
        } else {
            std::printf("end_record_offset: 0x%08x (%u)\n", c.end_record_offset, c.end_record_offset);
        }
        // The high word is printed only when OPT_LARGE_TOTAL says it is used.
        if (c.option_flags & OPT_LARGE_TOTAL) {
            const uint64_t total = TotalSize(c);
            std::printf("total_size:        %llu (total_size_high 0x%08x, total_size 0x%08x)\n",
                        static_cast<unsigned long long>(total), c.total_size_high, c.total_size);
        } else {
            std::printf("total_size:        %u\n", c.total_size);
        }
        std::printf("entry_point:       0x%08x\n", c.entry_point);
        std::printf("stub_crc:          0x%08x%s\n", c.stub_crc, c.stub_crc == 0 ? " (no self-check)" : "");
        // The last section is named only in the layout where the archive lies inside it.
        const PeSection& last = r.pe.sections.back();
        if (r.archive_place == ArchivePlace::kBeside) {
            if (r.beside_found) {
                std::printf("archive:           beside the program, in %s (%llu bytes)\n", beside_path.c_str(),
                            static_cast<unsigned long long>(r.beside_size));
            } else {
                std::printf("archive:           beside the program, in %s, which is missing\n", beside_path.c_str());
            }
        } else if (r.archive_place == ArchivePlace::kAfterImage) {
            std::printf("archive:           after the image, which ends at 0x%08x (data the loader does not map)\n",
                        r.image_end);
        } else if (r.archive_place == ArchivePlace::kArchiveSection) {
            std::printf(
                "archive:           in the last section, %s at 0x%08x, %u bytes (an earlier builder's layout)\n",
                Printable(last.name).c_str(), last.raw_pointer, last.raw_size);
        } else {
            std::printf("archive:           inside the image, which ends at 0x%08x (no builder's layout)\n",
                        r.image_end);
        }
        // The labels name the Preamble strings by their position in the report.
        static const char* kLabels[5] = {"folder", "open", "message", "caption", "info"};
        for (size_t i = 0; i < r.preamble.size(); ++i) {
            std::printf("preamble %-9s \"%s\"\n", (std::string(kLabels[i]) + ":").c_str(),
                        Printable(ShownText(r.preamble[i], c.option_flags)).c_str());
        }
        // Shown only when the open command is present and not empty.
        if (r.preamble.size() > PRE_OPEN && !r.preamble[PRE_OPEN].empty()) {
            // Split as the extractor splits it, at the first TAB.
            std::string command = ShownText(r.preamble[PRE_OPEN], c.option_flags);
            const char* open_args = "";
            SplitOpenCommand(command.data(), &open_args);
            // Printed through c_str() so the name ends at the first NUL, where the split ends it.
            std::printf("open after run:    \"%s\"%s\n", Printable(command.c_str()).c_str(),
                        IsOpenableName(command.c_str()) ? "" : " (not a safe relative name: never opened)");
            std::printf("open args:         \"%s\"\n", Printable(open_args).c_str());
        }
        if (c.option_flags & OPT_UTF8_TEXTS) {
            std::printf("preamble texts:    UTF-8\n");
        } else {
            std::printf("preamble texts:    in the system's code page, here %u\n", Script().code_page);
        }
        // The problem text follows a colon only when the check failed.
        std::printf("check preamble:    %s%s%s\n", Verdict(r.preamble_ok), r.preamble_ok ? "" : ": ",
                    r.preamble_problem.c_str());
        if (c.stub_crc == 0) {
            std::printf("check crc:         skipped (stub_crc is 0)\n");
        } else {
            std::printf("check crc:         %s (computed 0x%08x)\n", Verdict(r.crc_ok), r.crc_computed);
            // The hint is shown only for a signed file whose CRC still covers the headers that
            // signing rewrites.
            if (!r.crc_ok && r.pe.certificate_size != 0 && (c.option_flags & OPT_CRC_FROM_SECTIONS) == 0) {
                // Signing rewrote the PE headers, which this self-check covers.
                std::printf(
                    "                   the file is signed: to sign, build with --crc-from-sections, "
                    "then sign\n");
            }
        }
        std::printf("check end record:  %s", Verdict(r.end_record_ok));
        // The entry count is added only when there is an end record to count from and it checked
        // out.
        if (r.end_record_ok && EndRecordOffset(c) != 0) {
            std::printf(" (%llu entries)", static_cast<unsigned long long>(r.entry_count));
        }
        // Each earlier line ends without a newline so this optional check joins the same block.
        if (r.archive_place == ArchivePlace::kBeside) {
            std::printf("\ncheck directory:   %s (the CRC-32 of the archive beside the program from its directory on)",
                        Verdict(r.directory_crc_ok));
        }
        std::printf("\ncheck entry point: %s (header 0x%08x)\n", Verdict(r.entry_point_ok), r.pe.entry_point);
        // What the checks above read, and what they leave to `test`.
        std::printf(
            "checked:           the start-up records only (the self-check covers the program and\n"
            "                   Preamble, not the archive); the entries' data is not read here:\n"
            "                   'ondrix-sfx test %s' decodes every entry and checks its CRC\n",
            path.c_str());
        ShowIcon(r);
        ShowManifest(r);
        ShowVersion(r);
        // The entries are read from the file itself, or from the archive beside it; a missing
        // archive beside it lists nothing.
        if (r.archive_place != ArchivePlace::kBeside) {
            ShowEntries(file, c.option_flags, code_page_given);
        } else if (beside) {
            ShowEntries(beside, c.option_flags, code_page_given);
        }
        // The failures are tested in this order and only the first is reported, so a missing
        // archive gets its own message before the general check failure.
        if (r.archive_place == ArchivePlace::kBeside && !r.beside_found) {
            PrintError(path + ": its archive " + beside_path + " is missing: keep the two files together");
            return 1;
        }
        if (!r.AllChecksPass()) {
            PrintError(path + " is damaged: a start-up check fails");
            return 1;
        }
        if (!r.resources_problem.empty()) {
            PrintError(path + " is damaged: " + r.resources_problem);
            return 1;
        }
        if (!r.version.problem.empty()) {
            PrintError(path + ": its version resource is " + r.version.problem);
            return 1;
        }
        return 0;
    } catch (const BuildError& e) {
        PrintError(path + ": " + e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        // A size field that asks for more memory than can be had ends here rather than aborting
        // the process.
        PrintError(path + ": out of memory reading the file (a file crafted to make its reader ask for more)");
        return 1;
    }
}

}  // namespace ondrix
