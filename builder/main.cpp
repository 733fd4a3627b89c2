// ondrix-sfx: makes and inspects self-extracting files.  Each subcommand is a
// function of its own (builder/commands/); this file only dispatches.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "builder/commands/commands.h"

namespace {

struct Subcommand {
    const char* name;
    int (*run)(const std::vector<std::string>& args);
    const char* summary;
    int out_of_memory;  // the command's status for a failure of the machine
};

const Subcommand kSubcommands[] = {
    {"build", ondrix::RunBuildCommand, "make a self-extracting file from files, folders or a ZIP archive", 1},
    {"info", ondrix::RunInfoCommand, "show the configuration of a self-extracting file and check it", 1},
    {"test", ondrix::RunTestCommand, "check a self-extracting file with the extractor's own engine", 3},
    {"extract", ondrix::RunExtractCommand, "extract a self-extracting file with the extractor's own engine", 3},
};

void PrintUsage(FILE* out) {
    std::fputs("usage: ondrix-sfx COMMAND [options]\n\ncommands:\n", out);
    for (const Subcommand& s : kSubcommands) std::fprintf(out, "  %-8s %s\n", s.name, s.summary);
    std::fputs("\n'ondrix-sfx COMMAND --help' shows a command's options, 'ondrix-sfx --version' the version.\n", out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "-h" || command == "--help" || command == "help") {
        PrintUsage(stdout);
        return 0;
    }
    if (command == "--version") {
        std::puts(ondrix::VersionText().c_str());
        return 0;
    }
    for (const Subcommand& s : kSubcommands) {
        if (command != s.name) continue;
        // The commands end on what they run out of themselves; this is for
        // whatever memory an input made them ask for where they do not.
        try {
            return s.run(std::vector<std::string>(argv + 2, argv + argc));
        } catch (const std::bad_alloc&) {
            ondrix::PrintError("out of memory");
            return s.out_of_memory;
        }
    }
    ondrix::PrintError("unknown command " + command);
    PrintUsage(stderr);
    return 2;
}
