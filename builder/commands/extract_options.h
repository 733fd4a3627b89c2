// The options of the extract and test subcommands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ondrix {

enum class Overwrite { kAsk, kAlways, kNever };

struct ExtractOptions {
    std::string file;
    std::string folder = ".";
    std::optional<std::string> password;
    Overwrite overwrite = Overwrite::kAsk;
    bool quiet = false;
    bool stats = false;
    bool discard = false;              // `test`
    std::vector<std::string> volumes;  // folders of the disks after the first
    uint32_t name_encoding = 0;        // the system's code page for names not in UTF-8; 0: the default, 1252
    bool help = false;
};

// The options of extract (or of test, with `test`); UsageError for a bad
// command line.  Reads --password-file and --password-env.
ExtractOptions ParseExtractArguments(const std::vector<std::string>& args, bool test);

}  // namespace ondrix
