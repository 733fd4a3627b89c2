// The build subcommand's options and the steps from them to a finished file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "builder/finished/compressor.h"
#include "builder/finished/spanned_set.h"
#include "builder/finished/stub_layout.h"
#include "builder/zip/zip_crypto.h"
#include "builder/zip/zip_model.h"

namespace ondrix {

struct BuildOptions {
    std::string output;
    std::vector<std::string> paths;  // folders and files to zip
    std::string zip;                 // or an existing archive
    uint32_t name_encoding = 0;      // --zip: the code page of its names not in UTF-8; 0: kept as stored
    std::string icon;                // --icon FILE (read into settings.icon)
    std::string stub;                // empty: next to the program
    bool x64 = false;
    StubSettings settings;
    bool info_given = false;
    std::string open_name;           // --open NAME: an entry to open after a run
    std::optional<std::string> password;
    std::optional<SpanSettings> span;  // a spanned set instead of one file
    int level = kDefaultLevel;
    unsigned threads = 0;  // 0: one per core
    bool quiet = false;
    bool help = false;
};

// UsageError for a bad command line (a text that is not UTF-8 among them);
// reads --password-file and --password-env.  Sets OPT_UTF8_TEXTS when a text
// is not ASCII.
BuildOptions ParseBuildArguments(const std::vector<std::string>& args);

extern const char kBuildUsage[];

// The Preamble's second string for --open NAME --open-args ARGS: NAME, and a
// TAB and ARGS when ARGS is not empty.  UsageError naming the option for a
// NAME that is not a safe relative file name (IsOpenableName), for ARGS
// with a line break, and for a command longer than its room.
std::string OpenCommand(const std::string& name, const std::string& args);
// The archive's name of the file --open NAME means: NAME as the archive
// stores it ('/' between folders), or, for an archive made from PATHs, the
// one file NAME names inside a folder given (setup.exe for tree/setup.exe
// with the PATH tree/).  UsageError when NAME names no file, or more than
// one.
std::string StoredOpenName(const ZipArchive& archive, const std::string& name, bool from_paths);
// Whether a default folder names a variable (%NAME%) for the extractor to
// expand at start-up (OPT_EXPAND_FOLDER).
bool FolderNamesVariables(const std::string& folder);
// The warning for a default folder the extractor would take relative to the
// folder the finished file is run from (where it happens to lie, a
// Downloads folder say): one without a drive and a separator after it
// ("Acme", "C:Acme", "\\Acme") that is not a network path, does not begin
// with a %NAME% variable, and is not "." (which names the program's folder
// on purpose).  Empty when there is nothing to warn about.
std::string RelativeFolderWarning(const std::string& folder);

// Encrypts what needs it and checks what is encrypted already; returns true
// when any file entry is encrypted afterwards.  Verifies plain data first
// when `verify` is set.  Entries held in memory are encrypted here; those
// read while writing are encrypted by the writer, given the password.
bool PrepareArchive(ZipArchive& archive, const std::optional<std::string>& password, bool verify,
                    RandomSource random = SystemRandom);

// The default "-info" text describing the archive.
std::string DefaultInfoText(const ZipArchive& archive);

// Warnings about what the extractor reads in the code page of the Windows
// system that runs it: names kept as stored in a code page, the password.
std::vector<std::string> CodePageWarnings(const BuildOptions& options, const ZipArchive& archive);

}  // namespace ondrix
