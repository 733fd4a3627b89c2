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
    std::string folder;              // -C DIR: the PATHs are taken, and named, inside it
    std::string zip;                 // or an existing archive
    uint32_t name_encoding = 0;      // --zip: the code page of its names not in UTF-8; 0: kept as stored
    std::string icon;                // --icon FILE (read into settings.icon)
    std::string stub;                // empty: next to the program
    bool x64 = false;
    StubSettings settings;
    bool info_given = false;
    std::string open_name;                 // --open NAME: an entry to open after a run
    std::optional<std::string> open_args;  // --open-args ARGS: its command line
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

}  // namespace ondrix
