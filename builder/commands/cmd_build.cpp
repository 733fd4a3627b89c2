// ondrix-sfx build: zips files and folders, or takes an existing archive, and
// makes a finished self-extracting file of it.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builder/checks/extractor_checks.h"
#include "builder/commands/build_options.h"
#include "builder/commands/commands.h"
#include "builder/commands/name_encoding.h"
#include "builder/commands/option_reader.h"
#include "builder/file_io.h"
#include "builder/finished/finished_writer.h"
#include "builder/terminal/password_input.h"
#include "builder/terminal/progress.h"
#include "builder/zip/zip_from_paths.h"
#include "format/folder_variables.h"
#include "format/layout.h"
#include "format/open_after.h"
#include "format/unicode.h"

namespace ondrix {

const char kBuildUsage[] =
    "usage: ondrix-sfx build -o OUT.exe [options] PATH...\n"
    "       ondrix-sfx build -o OUT.exe [options] --zip ARCHIVE.zip\n"
    "\n"
    "Zips the files and folders PATH... (stored as named relative to each PATH's\n"
    "parent), or takes ARCHIVE.zip made by any tool, and makes OUT.exe, a\n"
    "self-extracting file.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE        the finished file (never one of the inputs)\n"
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
    "--password its plain entries are encrypted with that password.\n";

namespace {

constexpr char kPasswordVariable[] = "ONDRIX_PASSWORD";
// Far more than an icon of every size at 256x256 in 32 bits takes.
constexpr uint64_t kMaxIconFileSize = uint64_t{16} << 20;

unsigned ParseNumber(const std::string& option, const std::string& text, unsigned low, unsigned high) {
    unsigned value = 0;
    bool ok = !text.empty() && text.size() <= 6;
    for (char c : text) {
        if (c < '0' || c > '9') ok = false;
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

// ExpandFolderVariables looks up every %NAME% it would replace; here only
// that it asked is noted.
thread_local bool variable_asked = false;
uint32_t NoteVariable(const char*, char*, uint32_t) {
    variable_asked = true;
    return 0;
}

// The icon file, read strictly; BuildError naming the option.
IconFile ReadIconOption(const std::string& path) {
    try {
        return ParseIconFile(ReadFile(path, kMaxIconFileSize));
    } catch (const BuildError& e) {
        throw BuildError("--icon " + path + ": " + e.what());
    }
}

void SetPassword(BuildOptions& o, std::string password) {
    if (o.password) throw UsageError("give the password only once");
    o.password = std::move(password);
}

}  // namespace

BuildOptions ParseBuildArguments(const std::vector<std::string>& args) {
    BuildOptions o;
    bool query_given = false;
    bool message_given = false;
    uint64_t span_size = 0, first_volume_size = 0;
    bool exe_volumes = false;
    std::optional<std::string> open_args;
    OptionReader reader(args);
    while (reader.Next()) {
        if (!reader.IsOption()) {
            o.paths.push_back(reader.Current());
            continue;
        }
        const std::string& arg = reader.Current();
        auto value = [&] { return reader.Value(); };
        auto flag = [&] { reader.Flag(); };
        if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "-o" || arg == "--output") {
            if (!o.output.empty()) throw UsageError("give -o only once");
            o.output = value();
        } else if (arg == "--zip") {
            if (!o.zip.empty()) throw UsageError("give --zip only once");
            o.zip = value();
        } else if (arg == "--name-encoding") {
            o.name_encoding = ParseNameEncoding(value());
        } else if (arg == "--folder") {
            o.settings.preamble.folder = Utf8Text(arg, value());
        } else if (arg == "--open") {
            if (!o.open_name.empty()) throw UsageError("give --open only once");
            o.open_name = Utf8Text(arg, value());
            if (o.open_name.empty()) throw UsageError("--open needs a file name");
        } else if (arg == "--open-args") {
            if (open_args) throw UsageError("give --open-args only once");
            open_args = Utf8Text(arg, value());
        } else if (arg == "--auto") {
            flag();
            o.settings.option_flags |= OPT_AUTO;
        } else if (arg == "--overwrite") {
            flag();
            o.settings.option_flags |= OPT_OVERWRITE;
        } else if (arg == "--caption") {
            o.settings.preamble.caption = Utf8Text(arg, value());
            o.settings.option_flags |= OPT_CAPTION;
        } else if (arg == "--setup-title") {
            flag();
            o.settings.option_flags |= OPT_SETUP_TITLE;
        } else if (arg == "--message") {
            o.settings.preamble.message = Utf8Text(arg, value());
            message_given = true;
        } else if (arg == "--query") {
            const std::string kind = value();
            o.settings.option_flags &= ~uint32_t{OPT_QUERY_OKCANCEL};
            if (kind == "yes-no") {
                o.settings.option_flags |= OPT_STARTUP_QUERY;
            } else if (kind == "ok-cancel") {
                o.settings.option_flags |= OPT_STARTUP_QUERY | OPT_QUERY_OKCANCEL;
            } else {
                throw UsageError("--query takes yes-no or ok-cancel");
            }
            query_given = true;
        } else if (arg == "--info") {
            o.settings.preamble.info = Utf8Text(arg, value());
            o.info_given = true;
        } else if (IsPasswordOption(arg)) {
            SetPassword(o, ReadPasswordOption(arg, value()));
        } else if (arg == "--no-crc") {
            flag();
            o.settings.crc_check = false;
        } else if (arg == "--crc-from-sections") {
            flag();
            o.settings.option_flags |= OPT_CRC_FROM_SECTIONS;
        } else if (arg == "--icon") {
            if (o.settings.icon) throw UsageError("give --icon only once");
            o.icon = value();
            o.settings.icon = ReadIconOption(o.icon);
        } else if (arg == "--stub") {
            o.stub = value();
        } else if (arg == "--x64") {
            flag();
            o.x64 = true;
        } else if (arg == "--span") {
            span_size = ParseVolumeSize(value());
        } else if (arg == "--first-volume") {
            first_volume_size = ParseVolumeSize(value());
        } else if (arg == "--exe-volumes") {
            flag();
            exe_volumes = true;
        } else if (arg == "--level") {
            o.level = static_cast<int>(ParseNumber(arg, value(), kStoreLevel, kMaxLevel));
        } else if (arg == "--threads") {
            o.threads = ParseNumber(arg, value(), 1, 1024);
        } else if (arg == "--quiet") {
            flag();
            o.quiet = true;
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    if (o.help) return o;
    if (span_size != 0) {
        o.span = SpanSettings{span_size, first_volume_size != 0 ? first_volume_size : span_size, exe_volumes};
    } else if (first_volume_size != 0 || exe_volumes) {
        throw UsageError("--first-volume and --exe-volumes need --span SIZE");
    }
    if (o.output.empty()) throw UsageError("missing -o OUT.exe");
    if (o.zip.empty() && o.paths.empty()) throw UsageError("nothing to pack: give PATHs or --zip ARCHIVE");
    if (!o.zip.empty() && !o.paths.empty()) throw UsageError("give either PATHs or --zip, not both");
    if (!o.stub.empty() && o.x64) throw UsageError("give either --stub or --x64, not both");
    if (o.name_encoding != 0 && o.zip.empty()) {
        throw UsageError("--name-encoding is for the names of a --zip archive; names of files are UTF-8 already");
    }
    if (open_args && o.open_name.empty()) throw UsageError("--open-args needs --open NAME");
    if (!o.open_name.empty()) o.settings.preamble.open = OpenCommand(o.open_name, open_args.value_or(""));
    if (FolderNamesVariables(o.settings.preamble.folder)) o.settings.option_flags |= OPT_EXPAND_FOLDER;
    const PreambleStrings& texts = o.settings.preamble;
    if (!IsAscii(texts.folder) || !IsAscii(texts.open) || !IsAscii(texts.message) || !IsAscii(texts.caption) ||
        !IsAscii(texts.info)) {
        o.settings.option_flags |= OPT_UTF8_TEXTS;
    }
    if (query_given && (!message_given || o.settings.preamble.message.empty())) {
        throw UsageError("--query needs a --message to ask");
    }
    // The variable is read only when named with --password-env; one that is
    // set without it is a password the user meant to give, and the archive
    // is not built unencrypted in its presence.
    const char* stray = std::getenv(kPasswordVariable);
    if (!o.password && stray && *stray) {
        throw UsageError(std::string(kPasswordVariable) + " is set but not read: give --password-env " +
                         kPasswordVariable + " to encrypt with it, or unset it");
    }
    return o;
}

std::string OpenCommand(const std::string& name, const std::string& args) {
    if (!IsOpenableName(name.c_str()) || name.find('\0') != std::string::npos) {
        throw UsageError("--open " + QuotedName(name) +
                         " is not a safe relative file name: no \"..\", drive, colon, device name, control "
                         "character, leading or trailing separator, or dot or blank at the end of a part; nor a "
                         "shortcut (.lnk, .url, .pif, .scf), which the shell follows to wherever it points");
    }
    if (args.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        throw UsageError("--open-args holds a line break");
    }
    std::string command = name;
    if (!args.empty()) command += kOpenArgsSeparator + args;
    if (command.size() + 1 > kOpenCommandRoom) {
        throw UsageError("--open and --open-args take " + std::to_string(command.size()) + " bytes; at most " +
                         std::to_string(kOpenCommandRoom - 1) + " fit");
    }
    return command;
}

std::string StoredOpenName(const ZipArchive& archive, const std::string& name, bool from_paths) {
    for (const ZipEntry& e : archive.entries) {
        if (!e.IsDirectory() && e.name == name) return name;
    }
    // Files are stored under the name of the folder given: for the PATH
    // tree/, --open setup.exe names "tree/setup.exe", as long as only one
    // folder given holds such a file.
    std::vector<std::string> under_folders;
    if (from_paths) {
        for (const ZipEntry& e : archive.entries) {
            const size_t top = e.name.find('/');
            if (!e.IsDirectory() && top != std::string::npos && e.name.size() == top + 1 + name.size() &&
                e.name.compare(top + 1, std::string::npos, name) == 0) {
                under_folders.push_back(e.name);
            }
        }
    }
    if (under_folders.size() == 1) return under_folders[0];
    if (under_folders.size() > 1) {
        std::string all;
        for (const std::string& n : under_folders) all += (all.empty() ? "" : ", ") + QuotedName(n);
        throw UsageError("--open " + QuotedName(name) + " names more than one packed file: " + all +
                         "; give the one meant");
    }
    std::string hint;
    if (name.find('\\') != std::string::npos) hint = " (the archive separates folders with '/')";
    // A name kept in a code page is made in the code page of the system
    // that runs the extractor: no name given can be sure to match it.
    if (hint.empty() && CountCodePageNames(archive) != 0) {
        hint = " (names kept in a code page are made differently on each system: give --name-encoding CP so "
               "that they are stored as UTF-8)";
    }
    for (const ZipEntry& e : archive.entries) {
        if (hint.empty() && !e.IsDirectory() && e.name.size() > name.size() &&
            e.name.compare(e.name.size() - name.size(), name.size(), name) == 0 &&
            e.name[e.name.size() - name.size() - 1] == '/') {
            hint = " (the archive names it " + QuotedName(e.name) + ")";
        }
    }
    throw UsageError("--open " + QuotedName(name) + " is not one of the files being packed" + hint);
}

bool FolderNamesVariables(const std::string& folder) {
    std::vector<char> out(folder.size() + 1);
    variable_asked = false;
    (void)ExpandFolderVariables(folder.c_str(), out.data(), static_cast<uint32_t>(out.size()), NoteVariable);
    return variable_asked;
}

std::string RelativeFolderWarning(const std::string& folder) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    const size_t n = folder.size();
    if (n == 0 || folder == "." || folder[0] == '%') return {};
    if (n >= 3 && (folder[0] | 0x20) >= 'a' && (folder[0] | 0x20) <= 'z' && folder[1] == ':' && separator(folder[2])) {
        return {};
    }
    if (n >= 2 && separator(folder[0]) && separator(folder[1])) return {};
    return "--folder " + QuotedName(folder) +
           " is relative: the finished file extracts into it inside the folder it is run from; give a full path "
           "(C:\\Acme, %ProgramFiles%\\Acme) to extract to the same place wherever it is run";
}

bool PrepareArchive(ZipArchive& archive, const std::optional<std::string>& password, bool verify,
                    RandomSource random) {
    bool encrypted = false;
    for (ZipEntry& e : archive.entries) {
        if (verify) VerifyEntryData(e);
        if (e.IsDirectory()) continue;
        if (e.IsEncrypted()) {
            if (password && !PasswordFits(e, *password)) {
                throw BuildError("entry \"" + e.name + "\" is encrypted with another password");
            }
        } else if (password && e.source.kind == EntrySource::Kind::kHeld) {
            EncryptEntry(e, *password, random);
        }
        encrypted |= e.IsEncrypted() || password.has_value();
    }
    return encrypted;
}

std::string DefaultInfoText(const ZipArchive& archive) {
    uint64_t files = 0;
    uint64_t bytes = 0;
    for (const ZipEntry& e : archive.entries) {
        if (!e.IsDirectory()) ++files;
        bytes += e.uncompressed_size;
    }
    return "Self-extracting archive: " + std::to_string(files) + (files == 1 ? " file, " : " files, ") +
           std::to_string(bytes) + " bytes.";
}

std::vector<std::string> CodePageWarnings(const BuildOptions& o, const ZipArchive& archive) {
    std::vector<std::string> warnings;
    // Names flagged UTF-8 and the texts (OPT_UTF8_TEXTS) are the same on
    // every system; the names kept in a code page are not.
    const std::string names =
        CodePageNamesWarning(archive, "give --name-encoding CP to store such names as UTF-8, read in code page CP");
    if (!names.empty()) warnings.push_back(names);
    if (o.password && !IsAscii(*o.password)) {
        warnings.push_back("the password has non-ASCII characters; users must type the same bytes in their ANSI code page");
    }
    return warnings;
}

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
        const std::string stub_path =
            !o.stub.empty() ? o.stub : ProgramFolder() + (o.x64 ? "/ondrix-stub-x64.exe" : "/ondrix-stub.exe");
        std::vector<FileId> inputs;
        auto note_input = [&](const std::string& path) {
            struct stat st;
            if (stat(path.c_str(), &st) == 0) {
                inputs.push_back({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), path});
            }
        };
        note_input(stub_path);
        if (!o.icon.empty()) note_input(o.icon);
        const Bytes stub = ReadFile(stub_path, kMaxFinishedSize);

        ZipArchive archive;
        if (!o.zip.empty()) {
            note_input(o.zip);
            archive = ReadZip(std::make_shared<InputFile>(o.zip), {o.name_encoding});
        } else {
            archive = ZipFromPaths(o.paths, &inputs);
        }
        struct stat out_stat;
        if (stat(o.output.c_str(), &out_stat) == 0) {
            for (const FileId& id : inputs) {
                if (id.device == static_cast<uint64_t>(out_stat.st_dev) &&
                    id.inode == static_cast<uint64_t>(out_stat.st_ino)) {
                    throw BuildError("the output " + o.output + " is one of the inputs (" + id.path + ")");
                }
            }
        }

        CheckArchiveForStub(archive);
        if (!o.open_name.empty()) {
            // The Preamble names the file as the archive stores it.
            const std::string stored = StoredOpenName(archive, o.open_name, o.zip.empty());
            o.settings.preamble.open = stored + o.settings.preamble.open.substr(o.open_name.size());
            o.open_name = stored;
        }
        if (!o.info_given) o.settings.preamble.info = DefaultInfoText(archive);
        // All the Preamble's texts are known now: one that does not fit is
        // refused before any output is made.
        (void)BuildPreamble(o.settings.preamble);
        // A spanned set is laid out over its disks from entries held whole.
        if (o.span) HoldEntries(archive, o.level, o.threads);
        if (PrepareArchive(archive, o.password, !o.zip.empty())) o.settings.option_flags |= OPT_ENCRYPTED;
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
            if (!e.IsDirectory()) ++files;
            bytes += e.uncompressed_size;
        }
        BuildProgress progress(ProgressLineWanted(o.quiet), files, bytes);
        write.progress = [&progress](uint64_t done_files, uint64_t done_bytes) { progress.Add(done_files, done_bytes); };
        const FinishedFile finished = WriteFinishedFile(o.output, stub, archive, o.settings, write);
        progress.Clear();
        if (o.quiet) return 0;
        std::printf("%s: %zu entries, %llu bytes\n", o.output.c_str(), archive.entries.size(),
                    static_cast<unsigned long long>(finished.file_size));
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
