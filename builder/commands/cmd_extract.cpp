// `ondrix-sfx extract` and `ondrix-sfx test`: the stub's own start-up checks
// and extraction engine, run natively on a finished file.  Boxes become lines
// on stderr with their exact texts; questions are asked on the terminal, or
// answered by the flags, or given the safe answer when nobody can answer.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "builder/commands/commands.h"
#include "builder/commands/extract_options.h"
#include "builder/commands/name_encoding.h"
#include "builder/file_io.h"
#include "builder/native_host.h"
#include "builder/terminal/password_input.h"
#include "builder/terminal/progress.h"
#include "builder/terminal/questions.h"
#include "engine/engine.h"
#include "engine/finished_file_check.h"
#include "format/volumes.h"
#include "platform/platform.h"
#include "platform/posix/script.h"

namespace ondrix {
namespace {

constexpr char kExtractUsage[] =
    "usage: ondrix-sfx extract FILE.exe [options]\n"
    "\n"
    "Extracts a self-extracting file with the extractor's own engine.\n"
    "\n"
    "  -d DIR                   extract into DIR (default: the current folder)\n"
    "  --password PW            the password of an encrypted archive\n"
    "  --password-file FILE     the same, from the first line of FILE\n"
    "  --password-env VAR       the same, from environment variable VAR\n"
    "  --overwrite              overwrite existing files without asking\n"
    "  --never-overwrite        keep existing files without asking\n"
    "  --quiet                  print nothing but errors (questions are still asked)\n"
    "  --stats                  print the most heap the extractor used\n"
    "  --volumes DIR...         a spanned set: the folders of the disks after the\n"
    "                           first, inserted in this order at each disk prompt\n"
    "                           (without it the prompt asks for a folder)\n"
    "  --name-encoding CP       run as on a Windows system of code page CP, which\n"
    "                           names not in UTF-8 are read in (default: 1252)\n"
    "  -h, --help               show this text\n"
    "\n"
    "An encrypted file without a password option asks for the password on the\n"
    "terminal.  A password is given in UTF-8 and taken as the extractor takes\n"
    "what is typed: in UTF-8 for a file marked OPT_UTF8_PASSWORD (the builder's\n"
    "own with a password outside ASCII), otherwise in the code page (1252 or\n"
    "--name-encoding CP); a character that code page lacks is a usage error.\n"
    "\n"
    "Exit status: 0 extracted, 1 cancelled (Cancel at a question, giving up at\n"
    "a disk prompt or the password prompt), 2 usage error, 3 aborted by an error,\n"
    "4 damaged or no self-extracting file.\n";

constexpr char kTestUsage[] =
    "usage: ondrix-sfx test FILE.exe [--password PW | --password-file FILE | --password-env VAR] [--stats]\n"
    "                       [--volumes DIR...] [--name-encoding CP]\n"
    "\n"
    "Runs the extractor's start-up checks and decodes every entry, checking\n"
    "its CRC-32, without writing anything.  Names not in UTF-8 are read in\n"
    "code page 1252, or in Windows code page CP with --name-encoding CP, as the\n"
    "extractor reads them in the code page of the system; so is a password of a\n"
    "file not marked OPT_UTF8_PASSWORD.  Exit status as for extract.\n";

enum ExitCode : int { kExitOk = 0, kExitCancelled = 1, kExitUsage = 2, kExitAborted = 3, kExitDamaged = 4 };

// Gives back, at every return from Run once the file's configuration is
// loaded, the program and with it the password (ShutdownProgram); with
// --stats it then prints the most heap used and what is left.
struct RunRelease {
    bool stats;
    ~RunRelease() {
        // The password is wiped and freed there.
        ShutdownProgram();
        if (stats) {
            std::fprintf(stderr, "heap: %lld bytes at most, %lld left\n",
                         static_cast<long long>(PlatformPeakBytesAllocated()),
                         static_cast<long long>(PlatformBytesAllocated()));
        }
    }
};

// The password the engine holds becomes `password`.
void HoldPassword(const std::string& password) {
    ForgetPassword();
    extract_state.password = static_cast<char*>(PlatformAlloc(password.size() + 1));
    std::memcpy(extract_state.password, password.c_str(), password.size() + 1);
}

// The exit status for what ended a run or start-up: the archive itself is
// damaged, against failures around it (disk full, a file that cannot be
// made, a wrong password, an unsafe name) and the user's stop (Cancel at a
// question, giving up at a disk prompt).
int ExitStatusFor(int code, const RunFailure& failure) {
    if (code == ABORT_NONE) return kExitOk;
    switch (failure.kind) {
        case KIND_STOPPED:
            return kExitCancelled;
        case KIND_DAMAGED:
            return kExitDamaged;
        default:
            return kExitAborted;
    }
}

// The one warning about names the run reads in the default code page.  The
// names are read from the central directory, which a file that is a whole
// archive holds, read through in pieces; a damaged one is left to the run to
// report.
void WarnOfCodePageNames(const std::string& file, uint32_t code_page) {
    try {
        const std::string warning =
            CodePageNamesWarning(ZipListing(std::make_shared<InputFile>(file), {0, true}),
                                 "here such names are read in code page " + std::to_string(code_page) +
                                     "; give --name-encoding CP to read such names in another");
        if (!warning.empty()) PrintWarning(warning);
    } catch (const BuildError&) {
    }
}

int Run(const ExtractOptions& o) {
    char absolute[PATH_MAX];
    if (!realpath(o.file.c_str(), absolute)) {
        PrintError("cannot open " + o.file);
        return kExitDamaged;
    }
    if (std::strlen(absolute) >= kPathRoom || std::strlen(o.folder.c_str()) >= kPathRoom) {
        PrintError("the path is longer than the extractor takes (" + std::to_string(kPathRoom - 1) +
                   " bytes in UTF-8)");
        return kExitUsage;
    }

    ResetEngineState();
    ResetScript();
    ResetAllocationPeak();
    SetRunHost(&NativeRunHost());
    PlatformScript& script = Script();
    script.discard_output = o.discard;
    // The code page of the Windows system the run stands for: the one names
    // not in UTF-8 are made from.
    if (o.name_encoding != 0) script.code_page = script.name_code_page = o.name_encoding;
    const bool interactive = CanAskOnTerminal();
    ExtractProgress progress(ProgressLineWanted(o.quiet), ProgressPercent);
    size_t next_volume = 0;
    // A disk prompt: the next folder of --volumes, or one named on the
    // terminal, goes into the drive; nothing left to insert gives up.
    auto insert_disk = [&](const std::string& text, unsigned style) {
        const int go_on = (style & 0xF) == kBoxOkCancel ? kAnswerOk : kAnswerRetry;
        if (next_volume < o.volumes.size()) {
            script.disk_folder = o.volumes[next_volume++];
            if (!o.quiet) std::fprintf(stderr, "%s (inserted %s)\n", text.c_str(), script.disk_folder.c_str());
            return go_on;
        }
        if (interactive) {
            if (const std::optional<std::string> folder = AskDiskFolder(text)) {
                script.disk_folder = *folder;
                return go_on;
            }
        } else {
            std::fprintf(stderr, "%s (no further disk given)\n", text.c_str());
        }
        return SafeAnswer(style);
    };
    script.on_box = [&](const char* box_text, const char*, unsigned style) {
        progress.Clear();
        const std::string text = ForTerminal(box_text);
        const unsigned buttons = style & 0xF;
        if (buttons == kBoxYesNoCancel && o.overwrite == Overwrite::kNever) return static_cast<int>(kAnswerNo);
        if (buttons == kBoxOk) {
            // With --quiet only the error boxes are shown.
            if (!o.quiet || (style & 0xF0) == kBoxIconError) std::fprintf(stderr, "%s\n", text.c_str());
            return static_cast<int>(kAnswerOk);
        }
        if (buttons == kBoxOkCancel || buttons == kBoxAbortRetryIgnore) return insert_disk(text, style);
        if (interactive) return AskOnTerminal(text.c_str(), style);
        const int answer = SafeAnswer(style);
        if (!o.quiet)
            std::fprintf(stderr, "%s (answered %s: no terminal)\n", text.c_str(),
                         answer == kAnswerNo       ? "No"
                         : answer == kAnswerCancel ? "Cancel"
                                                   : "Abort");
        return answer;
    };
    script.on_status = [&](const char* text) { progress.Name(text); };
    script.on_poll = [&] {
        progress.Tick();
        return false;
    };

    if (!LoadActiveConfigFromFile(absolute)) {
        PrintError(o.file + " is no self-extracting file (no configuration block)");
        return kExitDamaged;
    }
    // A spanned set runs from drive A:, whose disk is a folder: the one
    // of FILE first, then those the disk prompts are answered with.
    const bool spanned = (ActiveConfig().option_flags & OPT_SPANNED) != 0;
    if (spanned) {
        const std::string path = absolute;
        script.removable_drive = 'A';
        script.disk_folder = path.substr(0, path.find_last_of('/'));
        script.disk_label_file = kDiskLabelFile;
        FormatText(absolute, sizeof absolute, "A:\\%s", path.substr(path.find_last_of('/') + 1).c_str());
    }
    std::strcpy(program_state.module_path, absolute);
    if (o.name_encoding == 0 && !o.quiet && !spanned) WarnOfCodePageNames(o.file, script.name_code_page);

    const RunRelease release{o.stats};

    // The stub's own start-up: its text blocks, then the finished file's
    // checks and the option bits, as the stub takes them; the folder and
    // the overwrite flags given here then stand for the dialog's.
    const Outcome started = AllocateTextBlocks() ? CheckFinishedFile() : NotEnoughMemory();
    if (started.aborted()) return ExitStatusFor(started.code, LastFailure());
    if (program_state.startup_message && !o.quiet && !o.discard) {
        std::fprintf(stderr, "%s\n", program_state.startup_message);
    }

    ApplyOptionBits();
    if (o.discard || o.overwrite == Overwrite::kAlways) {
        extract_state.overwrite_all = 1;
    } else if (o.overwrite == Overwrite::kNever) {
        extract_state.overwrite_all = 0;
    }
    std::optional<std::string> password = o.password;
    if (!password && extract_state.encrypted && interactive) {
        // As the stub asks at Unzip: on the terminal, without echo.  An
        // empty answer gives up, as Cancel does.  With no terminal the run
        // goes on without one and its first encrypted entry ends it.
        password = AskPasswordOnTerminal("Password: ");
        if (!password) return kExitCancelled;
        try {
            CheckPassword(*password);
        } catch (const UsageError& e) {
            PrintError(e.what());
            return kExitUsage;
        }
    }
    // The bytes the stub makes of the same characters typed on the Windows
    // system this run stands for; false (said) when the code page lacks one.
    const auto hold = [&](std::string& typed) {
        std::string bytes;
        try {
            bytes = PasswordBytes(typed, ActiveConfig().option_flags, script.code_page);
        } catch (const UsageError& e) {
            WipePassword(typed);
            PrintError(e.what());
            return false;
        }
        WipePassword(typed);
        HoldPassword(bytes);
        WipePassword(bytes);
        return true;
    };
    if (password && !hold(*password)) return kExitUsage;
    if (!o.password && interactive) {
        // A wrong password (or none, in a file not marked encrypted) is asked
        // again, as the stub asks; an empty answer gives up.  A password
        // given as an option is never asked again.
        script.on_password = [&](int message) {
            progress.Clear();
            std::fprintf(stderr, "%s\n", GetMessageText(message));
            for (;;) {
                std::optional<std::string> again = AskPasswordOnTerminal("Password: ");
                if (!again) return static_cast<int>(kPasswordCancelled);
                try {
                    CheckPassword(*again);
                } catch (const UsageError& e) {
                    PrintError(e.what());
                    continue;
                }
                if (!hold(*again)) continue;
                return static_cast<int>(kPasswordGiven);
            }
        };
    }
    std::strcpy(program_state.destination_folder, o.folder.c_str());

    const int code = RunExtraction();
    progress.Clear();
    if (code != ABORT_NONE) return ExitStatusFor(code, LastFailure());
    if (!o.quiet) {
        char text[80];
        FormatText(text, sizeof text, GetMessageText(MSG_FILES_UNZIPPED), static_cast<int>(extract_state.files_done));
        std::fprintf(stdout, "%s%s\n", text, o.discard ? " (tested, nothing written)" : "");
    }
    return kExitOk;
}

int RunCommand(const std::vector<std::string>& args, bool test) {
    ExtractOptions options;
    try {
        options = ParseExtractArguments(args, test);
    } catch (const std::exception& e) {
        PrintError(e.what());
        std::fputs(test ? kTestUsage : kExtractUsage, stderr);
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(test ? kTestUsage : kExtractUsage, stdout);
        return kExitOk;
    }
    const int status = Run(options);
    if (options.password) WipePassword(*options.password);
    return status;
}

}  // namespace

int RunExtractCommand(const std::vector<std::string>& args) { return RunCommand(args, false); }
int RunTestCommand(const std::vector<std::string>& args) { return RunCommand(args, true); }

}  // namespace ondrix
