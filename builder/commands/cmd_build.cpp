// ondrix-sfx build: zips files and folders, or takes an existing archive, and
// makes a finished self-extracting file of it.
#include <cstdio>
#include <cstdlib>
#include <map>

#include "builder/checks/extractor_checks.h"
#include "builder/commands/build_options.h"
#include "builder/commands/commands.h"
#include "builder/commands/name_encoding.h"
#include "builder/commands/option_reader.h"
#include "builder/file_io.h"
#include "builder/finished/finished_writer.h"
#include "builder/finished/manifest_level.h"
#include "builder/finished/version_resource.h"
#include "builder/terminal/password_input.h"
#include "builder/terminal/progress.h"
#include "builder/zip/zip_from_paths.h"
#include "format/layout.h"
#include "format/open_after.h"
#include "format/unicode.h"

namespace ondrix {

// Printed as is on stdout for -h or --help; every option it lists is matched by name in
// kBuildOptions, except the three password options, which reach the fallback at the end of
// ApplyBuildOption.
const char kBuildUsage[] =
    "usage: ondrix-sfx build -o OUT.exe [options] [-C DIR] PATH...\n"
    "       ondrix-sfx build -o OUT.exe [options] --zip ARCHIVE.zip\n"
    "\n"
    "Zips the files and folders PATH... (stored as named relative to each PATH's\n"
    "parent, or with -C DIR as named inside DIR), or takes ARCHIVE.zip made by\n"
    "any tool, and makes OUT.exe, a self-extracting file.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE        the finished file (never one of the inputs, nor in\n"
    "                           a folder packed)\n"
    "  -C, --directory DIR      take the PATHs inside DIR and store each as named\n"
    "                           there (no \"..\"): -C tree . packs tree's contents,\n"
    "                           dot-files too, at the archive's root; -C tree bin\n"
    "                           stores bin/...  Given once, it applies to every\n"
    "                           PATH wherever it stands, and to no other file\n"
    "                           (-o, --icon, --stub are taken as given)\n"
    "  --zip ARCHIVE            use an existing ZIP archive instead of PATHs\n"
    "  --name-encoding CP       --zip: store the names that are not UTF-8 as UTF-8,\n"
    "                           read in Windows code page CP (e.g. 1252, 850, 866,\n"
    "                           932, 936); without it they are kept as stored\n"
    "  --folder DIR             default destination folder (at most 260 bytes);\n"
    "                           %NAME% in it is replaced by environment variable\n"
    "                           NAME at start-up (one that is not set stays)\n"
    "  --open NAME              after a completed run, open NAME, one of the files\n"
    "                           packed (as stored: folder/file.exe), in the\n"
    "                           destination; a program is started there\n"
    "  --open-args ARGS         the command line given to the --open program\n"
    "  --auto                   extract at once without asking, then close\n"
    "  --overwrite              overwrite existing files without prompting\n"
    "  --caption TEXT           caption of the startup message (at most 64 bytes)\n"
    "  --setup-title            title the main window with the caption, or \"Setup\"\n"
    "  --message TEXT           message shown at startup (at most 513 bytes)\n"
    "  --query yes-no|ok-cancel ask the startup message as a question\n"
    "  --info TEXT              text shown by the -info switch (at most 511 bytes;\n"
    "                           default: a line describing the archive)\n"
    "  --password PW            encrypt every file (traditional ZIP encryption)\n"
    "  --password-file FILE     the same, password from the first line of FILE\n"
    "  --password-env VAR       the same, password from environment variable VAR\n"
    "                           (e.g. --password-env ONDRIX_PASSWORD; the\n"
    "                           environment is read only with this option)\n"
    "  --no-crc                 no self-check of the finished file\n"
    "  --crc-from-sections      self-check from the section table on, so that\n"
    "                           later changes of the PE headers do not fail it;\n"
    "                           needed to sign the finished file afterwards\n"
    "  --icon FILE.ico          the finished file's icon, with all the sizes FILE\n"
    "                           holds, instead of the stub's own\n"
    "  --elevate admin|highest  ask Windows to start the finished file with an\n"
    "                           administrator's rights (admin: the manifest's\n"
    "                           requireAdministrator) or the highest the user has\n"
    "                           (highest: highestAvailable); default: asInvoker,\n"
    "                           the rights of whoever starts it\n"
    "  --version-info KEY=VALUE a string of the finished file's version resource\n"
    "                           (Properties, Details), given once per KEY: one of\n"
    "                           CompanyName, ProductName, FileDescription,\n"
    "                           FileVersion, ProductVersion, LegalCopyright,\n"
    "                           OriginalFilename; FileVersion and ProductVersion\n"
    "                           are a[.b[.c[.d]]] (each 0 to 65535) and give the\n"
    "                           numeric versions too (0.0.0.0 without them)\n"
    "  --stub FILE              the stub to use (default: ondrix-stub.exe next to\n"
    "                           this program)\n"
    "  --x64                    use ondrix-stub-x64.exe next to this program\n"
    "  --span SIZE              a set of disks of SIZE bytes each (1440k, 100m):\n"
    "                           folders OUT.disk1, OUT.disk2, ... with each disk's\n"
    "                           file and its label; a disk is labelled \"PKBACK# 001\", ...\n"
    "  --exe-volumes            name every volume's file .EXE (default: .ZIP after\n"
    "                           the program on disk 1)\n"
    "  --first-volume SIZE      the first disk's size, when it differs\n"
    "  --level N                compression level: 0 stores, 1 is fastest, 12 makes\n"
    "                           the smallest files (default 8)\n"
    "  --threads N              compress on N threads (default: one per core); the\n"
    "                           output is the same for every N\n"
    "  --quiet                  print nothing but errors\n"
    "  -h, --help               show this text\n"
    "\n"
    "Texts are given in UTF-8, and their limits count UTF-8 bytes.  An archive\n"
    "that is already encrypted is kept as it is and marked encrypted; with\n"
    "--password its plain entries are encrypted with that password.\n"
    "\n"
    "A finished file that would reach 4 GiB (Windows starts no larger program)\n"
    "keeps the program in OUT.exe and puts the archive beside it, in OUT.zip, an\n"
    "ordinary ZIP file: the program reads it by its own name, so ship and rename\n"
    "the two together.\n";

namespace {

// Named in the usage text as an example; ParseBuildArguments refuses to build when this variable
// is set and not empty but no password option was given.
constexpr char kPasswordVariable[] = "ONDRIX_PASSWORD";
// Far more than an icon of every size at 256x256 in 32 bits takes.
constexpr uint64_t kMaxIconFileSize = uint64_t{16} << 20;

// Accepts only plain decimal digits, at most six of them, so the value stays below 1,000,000 and
// cannot overflow an unsigned. Examples: "0008" gives 8; "", "+5", "1e3" and "1234567" are refused
// with the allowed range in the message.
unsigned ParseNumber(const std::string& option, const std::string& text, unsigned low, unsigned high) {
    unsigned value = 0;
    bool ok = !text.empty() && text.size() <= 6;
    for (char c : text) {
        if (c < '0' || c > '9') ok = false;
        // A non-digit still goes into the running value, but `ok` is already false, so that value
        // is never returned.
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (!ok || value < low || value > high) {
        throw UsageError(option + " takes a number from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return value;
}

// The texts of the Preamble are stored in UTF-8 (OPT_UTF8_TEXTS).
std::string Utf8Text(const std::string& option, const std::string& text) {
    if (!IsValidUtf8(text.data(), static_cast<uint32_t>(text.size()))) {
        throw UsageError(option + " is not valid UTF-8: " + QuotedName(text));
    }
    return text;
}
// The error names the option as the user typed it, alias or long form, and Value() takes its
// argument.
std::string Utf8Value(OptionReader& r) { return Utf8Text(r.Current(), r.Value()); }

// `given` is whether an earlier occurrence left a value behind, so each caller relies on its
// field's default (empty, nullopt) meaning "not given yet".
void NotTwice(bool given, const char* option) {
    if (given) throw UsageError(std::string("give ") + option + " only once");
}

// The icon file, read strictly; BuildError naming the option.
IconFile ReadIconOption(const std::string& path) {
    // The read is capped at kMaxIconFileSize, and a read or parse failure is reported with "--icon
    // PATH: " in front. Exceptions other than BuildError pass through unchanged.
    try {
        return ParseIconFile(ReadFile(path, kMaxIconFileSize));
    } catch (const BuildError& e) {
        throw BuildError("--icon " + path + ": " + e.what());
    }
}

// NAME, and a TAB and ARGS when ARGS is not empty.
std::string JoinOpenCommand(const std::string& name, const std::string& args) {
    // Example: "setup.exe" with "/S" gives "setup.exe", the separator, then "/S", while empty args
    // give "setup.exe" alone. Used both at parse time and again once --open has been rewritten to
    // the stored name.
    return args.empty() ? name : name + kOpenArgsSeparator + args;
}

// What the options say, before they are checked together.
struct BuildArguments : BuildOptions {
    // --query may come before --message, so the pairing is only checked once all arguments are
    // read.
    bool query_given = false;
    // Zero means "not given". The two sizes are combined after parsing because --first-volume may
    // come before --span.
    uint64_t span_size = 0, first_volume_size = 0;
    bool exe_volumes = false;
};

// One option of build: a flag that sets option `bits` or the bool `flag`,
// or an option that `apply` reads.
struct BuildOption {
    // The option's long form; ApplyBuildOption compares it, and `alias`, with the argument
    // exactly.
    const char* name;
    const char* alias = nullptr;
    // When `apply` is null, these bits are ORed into settings.option_flags. A table entry that has
    // only `flag` leaves the bits at 0 and the flags unchanged.
    uint32_t bits = 0;
    // A pointer to a bool member of BuildArguments that is set to true when the option is present
    // (--x64, --exe-volumes, --quiet).
    bool BuildArguments::*flag = nullptr;
    // When set, it takes precedence: it reads the option's value itself and ignores `bits` and
    // `flag`.
    void (*apply)(BuildArguments&, OptionReader&) = nullptr;
};
using A = BuildArguments;
using R = OptionReader;

// Searched in order by ApplyBuildOption, and the first entry whose name or alias matches wins, so
// each name and alias must appear once.
const BuildOption kBuildOptions[] = {
    {.name = "--help", .alias = "-h", .apply = [](A& a, R&) { a.help = true; }},
    {.name = "--output",
     .alias = "-o",
     .apply =
         [](A& a, R& r) {
             NotTwice(!a.output.empty(), "-o");
             a.output = r.Value();
         }},
    {.name = "--directory",
     .alias = "-C",
     .apply =
         [](A& a, R& r) {
             // The empty -C is refused as well, which keeps "non-empty means given" true for the
             // NotTwice check of a second -C.
             NotTwice(!a.folder.empty(), "-C");
             a.folder = r.Value();
             if (a.folder.empty()) throw UsageError("-C needs a folder");
         }},
    {.name = "--zip",
     .apply =
         [](A& a, R& r) {
             NotTwice(!a.zip.empty(), "--zip");
             a.zip = r.Value();
         }},
    {.name = "--name-encoding", .apply = [](A& a, R& r) { a.name_encoding = ParseNameEncoding(r.Value()); }},
    {.name = "--folder", .apply = [](A& a, R& r) { a.settings.preamble.folder = Utf8Value(r); }},
    {.name = "--open",
     .apply =
         [](A& a, R& r) {
             // Stored as typed. OpenCommand checks it at the end of parsing, and RunBuildCommand
             // later replaces it with the name the archive stores.
             NotTwice(!a.open_name.empty(), "--open");
             a.open_name = Utf8Value(r);
             if (a.open_name.empty()) throw UsageError("--open needs a file name");
         }},
    {.name = "--open-args",
     .apply =
         [](A& a, R& r) {
             // Kept optional so that an explicitly empty ARGS still counts as given: a second
             // --open-args is refused, and --open-args "" without --open is a usage error.
             NotTwice(a.open_args.has_value(), "--open-args");
             a.open_args = Utf8Value(r);
         }},
    {.name = "--auto", .bits = OPT_AUTO},
    {.name = "--overwrite", .bits = OPT_OVERWRITE},
    {.name = "--caption",
     .apply =
         [](A& a, R& r) {
             // OPT_CAPTION is set whenever the option appears, even with an empty text.
             a.settings.preamble.caption = Utf8Value(r);
             a.settings.option_flags |= OPT_CAPTION;
         }},
    {.name = "--setup-title", .bits = OPT_SETUP_TITLE},
    {.name = "--message", .apply = [](A& a, R& r) { a.settings.preamble.message = Utf8Value(r); }},
    {.name = "--query",
     .apply =
         [](A& a, R& r) {
             const std::string kind = r.Value();
             uint32_t& flags = a.settings.option_flags;
             // Clearing the OK/Cancel bit first makes the last --query win. Example: "--query
             // ok-cancel --query yes-no" leaves only OPT_STARTUP_QUERY.
             flags &= ~uint32_t{OPT_QUERY_OKCANCEL};
             if (kind == "yes-no") {
                 flags |= OPT_STARTUP_QUERY;
             } else if (kind == "ok-cancel") {
                 flags |= OPT_STARTUP_QUERY | OPT_QUERY_OKCANCEL;
             } else {
                 throw UsageError("--query takes yes-no or ok-cancel");
             }
             a.query_given = true;
         }},
    {.name = "--info",
     .apply =
         [](A& a, R& r) {
             a.settings.preamble.info = Utf8Value(r);
             // Marks an explicit text so that even --info "" is kept, instead of being replaced by
             // DefaultInfoText in RunBuildCommand.
             a.info_given = true;
         }},
    {.name = "--no-crc",
     .apply =
         [](A& a, R& r) {
             // Consumed as a flag, like the table's bit options; it goes through `apply` because
             // it clears a setting rather than setting a bit.
             r.Flag();
             a.settings.crc_check = false;
         }},
    {.name = "--crc-from-sections", .bits = OPT_CRC_FROM_SECTIONS},
    {.name = "--icon",
     .apply =
         [](A& a, R& r) {
             NotTwice(a.settings.icon.has_value(), "--icon");
             a.icon = r.Value();
             // The icon is read and parsed during argument parsing. Its BuildError therefore
             // reaches RunBuildCommand's first handler and exits with 1, not 2.
             a.settings.icon = ReadIconOption(a.icon);
         }},
    {.name = "--elevate",
     .apply =
         [](A& a, R& r) {
             NotTwice(!a.settings.execution_level.empty(), "--elevate");
             const std::string word = r.Value();
             // ElevateLevel gives an empty string for an unknown word. Empty is also what NotTwice
             // treats as "not given", so the refusal follows at once.
             a.settings.execution_level = ElevateLevel(word);
             if (a.settings.execution_level.empty()) {
                 throw UsageError("--elevate takes admin (requireAdministrator) or highest (highestAvailable), not " +
                                  QuotedName(word));
             }
         }},
    {.name = "--version-info",
     .apply =
         [](A& a, R& r) {
             // The version block is created on the first --version-info, and each occurrence adds
             // one KEY=VALUE string. The whole block is validated once parsing ends.
             if (!a.settings.version_info) a.settings.version_info.emplace();
             AddVersionString(*a.settings.version_info, r.Value());
         }},
    {.name = "--stub", .apply = [](A& a, R& r) { a.stub = r.Value(); }},
    {.name = "--x64", .flag = &A::x64},
    {.name = "--span", .apply = [](A& a, R& r) { a.span_size = ParseVolumeSize(r.Value()); }},
    {.name = "--first-volume", .apply = [](A& a, R& r) { a.first_volume_size = ParseVolumeSize(r.Value()); }},
    {.name = "--exe-volumes", .flag = &A::exe_volumes},
    {.name = "--level",
     .apply = [](A& a,
                 R& r) { a.level = static_cast<int>(ParseNumber(r.Current(), r.Value(), kStoreLevel, kMaxLevel)); }},
    {.name = "--threads", .apply = [](A& a, R& r) { a.threads = ParseNumber(r.Current(), r.Value(), 1, 1024); }},
    {.name = "--quiet", .flag = &A::quiet},
};

void ApplyBuildOption(BuildArguments& a, OptionReader& reader) {
    const std::string& arg = reader.Current();
    for (const BuildOption& option : kBuildOptions) {
        // Exact comparison only: an argument that matches no table entry falls through to the
        // password options below.
        if (arg != option.name && (option.alias == nullptr || arg != option.alias)) continue;
        if (option.apply != nullptr) {
            option.apply(a, reader);
        } else {
            reader.Flag();
            a.settings.option_flags |= option.bits;
            if (option.flag != nullptr) a.*option.flag = true;
        }
        return;
    }
    if (!IsPasswordOption(arg)) throw UsageError("unknown option " + arg);
    // The password source (file, variable or text) is read before the duplicate test, so a second
    // password option still reads its source and only then is refused.
    const std::string password = ReadPasswordOption(arg, reader.Value());
    if (a.password) throw UsageError("give the password only once");
    CheckTypablePassword(password);
    // The flags come from the password itself, added to whatever option flags are already set.
    a.settings.option_flags |= PasswordOptionFlags(password);
    a.password = password;
}

// The PATHs given with -C, as NameInFolder takes them, each naming files no
// other one names: UsageError for "bin" with "." or "bin/x", which would be
// packed twice.
void CheckPathsInFolder(const std::vector<std::string>& paths) {
    // Maps each PATH's name inside -C DIR to the first PATH that gave it, used both for duplicates
    // and for nesting.
    std::map<std::string, std::string> given;  // name: PATH
    for (const std::string& path : paths) {
        const std::string name = NameInFolder(path);
        // Two PATHs that NameInFolder reduces to the same name are refused; the message names both
        // as the user typed them.
        if (!given.emplace(name, path).second) {
            throw UsageError("PATH " + QuotedName(path) + " names what PATH " + QuotedName(given[name]) +
                             " names; give it once");
        }
    }
    for (const auto& [name, path] : given) {
        // Walks up through every ancestor of the name, ending with the empty name. Trace for
        // "bin/x": it looks up "bin", then "" ; for "bin" it looks up only "". The empty name
        // itself is never checked against anything.
        for (size_t slash = name.size(); slash != std::string::npos && slash != 0;) {
            slash = name.find_last_of('/', slash - 1);
            const auto above = given.find(slash == std::string::npos ? std::string() : name.substr(0, slash));
            if (above != given.end()) {
                throw UsageError("PATH " + QuotedName(path) + " lies inside PATH " + QuotedName(above->second) +
                                 ": its files would be packed twice; give one of the two");
            }
        }
    }
}

}  // namespace

// Applies every argument in order, then checks the options against each other. Any failure is a
// UsageError, or a BuildError from reading the icon.
BuildOptions ParseBuildArguments(const std::vector<std::string>& args) {
    BuildArguments a;
    OptionReader reader(args);
    while (reader.Next()) {
        if (reader.IsOption()) {
            ApplyBuildOption(a, reader);
        } else {
            a.paths.push_back(reader.Current());
        }
    }
    // The BuildArguments-only fields are read through `a`. Returning `o` copies only the
    // BuildOptions part.
    BuildOptions& o = a;
    // Help returns before any check, so "build -h" works without -o or PATHs.
    if (o.help) return o;
    if (a.span_size != 0) {
        // Without --first-volume, the first disk has the same size as the others.
        o.span = SpanSettings{a.span_size, a.first_volume_size != 0 ? a.first_volume_size : a.span_size, a.exe_volumes};
    } else if (a.first_volume_size != 0 || a.exe_volumes) {
        throw UsageError("--first-volume and --exe-volumes need --span SIZE");
    }
    if (o.output.empty()) throw UsageError("missing -o OUT.exe");
    if (!o.folder.empty() && !o.zip.empty()) {
        throw UsageError("-C is for PATHs; a --zip archive is taken with the names it stores");
    }
    if (o.zip.empty() && o.paths.empty()) throw UsageError("nothing to pack: give PATHs or --zip ARCHIVE");
    if (!o.zip.empty() && !o.paths.empty()) throw UsageError("give either PATHs or --zip, not both");
    // Runs only with -C, because only there are the PATHs named inside one shared folder.
    if (!o.folder.empty()) CheckPathsInFolder(o.paths);
    if (!o.stub.empty() && o.x64) throw UsageError("give either --stub or --x64, not both");
    if (o.name_encoding != 0 && o.zip.empty()) {
        throw UsageError("--name-encoding is for the names of a --zip archive; names of files are UTF-8 already");
    }
    if (o.open_args && o.open_name.empty()) throw UsageError("--open-args needs --open NAME");
    // Built now with the name as typed, so an unsafe name or an over-long command is refused
    // before any file is read. RunBuildCommand rebuilds the command with the stored name.
    if (!o.open_name.empty()) o.settings.preamble.open = OpenCommand(o.open_name, o.open_args.value_or(""));
    if (FolderNamesVariables(o.settings.preamble.folder)) o.settings.option_flags |= OPT_EXPAND_FOLDER;
    const PreambleStrings& texts = o.settings.preamble;
    // The texts already passed Utf8Value, so any non-ASCII byte here belongs to valid UTF-8 and
    // the flag marks them as such.
    if (!IsAscii(texts.folder) || !IsAscii(texts.open) || !IsAscii(texts.message) || !IsAscii(texts.caption) ||
        !IsAscii(texts.info)) {
        o.settings.option_flags |= OPT_UTF8_TEXTS;
    }
    if (a.query_given && o.settings.preamble.message.empty()) throw UsageError("--query needs a --message to ask");
    if (o.settings.version_info) {
        try {
            (void)BuildVersionResource(*o.settings.version_info);
        } catch (const BuildError& e) {
            throw UsageError(std::string("--version-info: ") + e.what());
        }
    }
    // The variable is read only when named with --password-env; one that is
    // set without it is a password the user meant to give, and the archive
    // is not built unencrypted in its presence.
    const char* stray = std::getenv(kPasswordVariable);
    // Only a set, non-empty variable blocks the build; when a password option is given, it is
    // ignored.
    if (!o.password && stray && *stray) {
        throw UsageError(std::string(kPasswordVariable) + " is set but not read: give --password-env " +
                         kPasswordVariable + " to encrypt with it, or unset it");
    }
    return o;
}

std::string OpenCommand(const std::string& name, const std::string& args) {
    // IsOpenableName sees only up to the first NUL of c_str(), so an embedded NUL ("a.exe\0x") is
    // looked for separately.
    if (!IsOpenableName(name.c_str()) || name.find('\0') != std::string::npos) {
        throw UsageError("--open " + QuotedName(name) +
                         " is not a safe relative file name: no \"..\", drive, colon, device name, character "
                         "Windows does not allow, leading or trailing separator, or dot or blank at the end of "
                         "a part; nor a shortcut (.lnk, .url, .pif, .scf), which the shell follows to wherever "
                         "it points");
    }
    // The three-byte constructor keeps the NUL in the set; a plain literal would stop before it.
    // CR, LF and NUL are all refused.
    if (args.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        throw UsageError("--open-args holds a line break");
    }
    const std::string command = JoinOpenCommand(name, args);
    // One byte of the room goes to the terminating NUL. With a room of R, a command of R−1 bytes
    // fits and one of R bytes does not.
    if (command.size() + 1 > kOpenCommandRoom) {
        throw UsageError("--open and --open-args take " + std::to_string(command.size()) + " bytes; at most " +
                         std::to_string(kOpenCommandRoom - 1) + " fit");
    }
    return command;
}

// Exit codes: 0 on success or help, 1 for a BuildError or lack of memory, 2 for a UsageError. Only
// parse-time usage errors add the "try --help" line.
int RunBuildCommand(const std::vector<std::string>& args) {
    BuildOptions o;
    try {
        o = ParseBuildArguments(args);
    } catch (const UsageError& e) {
        PrintError(e.what());
        std::fputs("try 'ondrix-sfx build --help'\n", stderr);
        return 2;
    } catch (const BuildError& e) {
        PrintError(e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        PrintError("out of memory while reading the options");
        return 1;
    }
    if (o.help) {
        std::fputs(kBuildUsage, stdout);
        return 0;
    }
    try {
        // Without --stub, the 32-bit or 64-bit stub is taken from the folder this program runs
        // from.
        const std::string stub_path =
            !o.stub.empty() ? o.stub : ProgramFolder() + (o.x64 ? "/ondrix-stub-x64.exe" : "/ondrix-stub.exe");
        // Collects the identities of every file read (stub, icon, archive or packed files) so that
        // CheckOutputIsNoInput can refuse an output that is one of them.
        std::vector<FileId> inputs;
        NoteInput(stub_path, inputs);
        if (!o.icon.empty()) NoteInput(o.icon, inputs);
        // The stub is read whole, capped at the largest finished file.
        const Bytes stub = ReadFile(stub_path, kMaxFinishedSize);

        ZipArchive archive;
        if (!o.zip.empty()) {
            NoteInput(o.zip, inputs);
            // A name_encoding of 0 keeps the names as stored. Otherwise names that are not UTF-8
            // are read in that code page.
            archive = ReadZip(std::make_shared<InputFile>(o.zip), {o.name_encoding});
        } else {
            archive = ZipFromPaths(o.paths, &inputs, o.folder);
        }
        // Checked after all inputs are known and before anything is written.
        CheckOutputIsNoInput(o.output, inputs);

        CheckArchiveForStub(archive);
        if (!o.open_name.empty()) {
            // The Preamble names the file as the archive stores it.  With
            // -C the PATHs are named as stored already.
            o.open_name = StoredOpenName(archive, o.open_name, o.zip.empty() && o.folder.empty());
            o.settings.preamble.open = JoinOpenCommand(o.open_name, o.open_args.value_or(""));
        }
        // The default text describes the archive, so it can only be made once the archive is read.
        if (!o.info_given) o.settings.preamble.info = DefaultInfoText(archive);
        // All the Preamble's texts are known now: one that does not fit is
        // refused before any output is made.
        (void)BuildPreamble(o.settings.preamble);
        // A spanned set is laid out over its disks from entries held whole.
        if (o.span) {
            // Must run before HoldEntries, which loads entry data into memory. With a password,
            // room for each entry's encryption header is counted.
            CheckSpannable(archive, o.password ? kEncryptionHeaderSize : 0);
            HoldEntries(archive, o.level, o.threads);
        }
        // The third argument says whether the entries come from an existing archive, whose
        // encrypted entries are kept as they are.
        if (PrepareArchive(archive, o.password, !o.zip.empty())) o.settings.option_flags |= OPT_ENCRYPTED;
        // --quiet silences warnings only; errors are still printed by the handlers below.
        if (!o.quiet) {
            for (const std::string& w : CodePageWarnings(o, archive)) PrintWarning(w);
            const std::string folder = RelativeFolderWarning(o.settings.preamble.folder);
            if (!folder.empty()) PrintWarning(folder);
        }

        if (o.span) {
            const std::vector<SpannedVolume> set = MakeSpannedSet(stub, archive, o.settings, *o.span);
            const std::vector<std::string> folders = WriteSpannedSet(o.output, set);
            if (o.quiet) return 0;
            std::printf("%s: %zu entries on %zu disks\n", o.output.c_str(), archive.entries.size(), set.size());
            for (size_t i = 0; i < set.size(); ++i) {
                uint64_t bytes = 0;
                // A disk's size is the sum of the sizes of the files written to it.
                for (const VolumeFile& f : set[i].files) bytes += f.bytes.size();
                std::printf("  %s/: label \"%s\", %llu bytes\n", folders[i].c_str(), set[i].label.c_str(),
                            static_cast<unsigned long long>(bytes));
            }
            return 0;
        }
        WriteOptions write;
        write.level = o.level;
        write.threads = o.threads;
        write.password = o.password;
        uint64_t files = 0, bytes = 0;
        for (const ZipEntry& e : archive.entries) {
            // Directories are not counted as files; their sizes add nothing, since
            // CheckArchiveForStub refused any with content.
            if (!e.IsDirectory()) ++files;
            bytes += e.uncompressed_size;
        }
        BuildProgress progress(ProgressLineWanted(o.quiet), files, bytes);
        write.progress = [&progress](uint64_t done_files, uint64_t done_bytes) {
            progress.Add(done_files, done_bytes);
        };
        // The archive goes beside the program only when the whole would be
        // too large to start; it must not replace an input on its way.
        write.before_beside = [&inputs](const std::string& beside) { CheckOutputIsNoInput(beside, inputs); };
        const FinishedFile finished = WriteFinishedFile(o.output, stub, archive, o.settings, write);
        // The progress line is cleared before the summary so that the two do not share a terminal
        // line.
        progress.Clear();
        if (o.quiet) return 0;
        std::printf("%s: %zu entries, %llu bytes\n", o.output.c_str(), archive.entries.size(),
                    static_cast<unsigned long long>(finished.file_size));
        // Set when the finished file would reach 4 GiB, so the archive was written to a separate
        // file next to the program.
        if (finished.archive_beside) {
            std::printf(
                "%s: the archive, %llu bytes, beside the program (Windows starts no program of 4 GiB or more);\n"
                "    ship the two files together: the program looks for the archive by its own name\n",
                BesidePath(o.output).c_str(), static_cast<unsigned long long>(finished.beside_size));
        }
        return 0;
    } catch (const UsageError& e) {
        PrintError(e.what());
        return 2;
    } catch (const BuildError& e) {
        PrintError(e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        PrintError("out of memory");
        return 1;
    }
}

}  // namespace ondrix
