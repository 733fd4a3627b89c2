// From the first instruction to the exit: the command line, the start-up
// sequence, and the release of everything at the end.
#include "startup/startup.h"

#include <cstring>

#include "engine/engine.h"
#include "format/names.h"
#include "platform/platform.h"
#include "ui/ui_rules.h"

namespace {

// No critical-error boxes and no open-file error boxes from the system.
constexpr unsigned kErrorMode = 0x8001;

bool StartsWith(const char* text, const char* word) {
    while (*word) {
        if (*text++ != *word++) return false;
    }
    return true;
}

// The checks and choices between reading the program's own file and opening
// the main dialog, under the start-up resumption point: the finished file's
// checks (with -info and the Windows version between the entry point and the
// configured marker), the option bits, the startup message and its answer,
// the command line.  An aborted result ends the program; so does an
// `ends_with` other than kGoOn, which is then the exit status.
constexpr int kGoOn = -1;

// What start-up was given, for the checks between the entry point and the
// configured marker, and how it ends when it ends before the dialog for
// another reason than a failure.
struct StartArguments {
    char* tail;
    uint32_t version;
    int ends_with;
};

// "-info" shows the info text and ends the program; a Windows version the
// program refuses ends it with its box.
Outcome AnswerInfoAndVersion(StartArguments& start) {
    if (HasInfoSwitch(start.tail)) {
        ShowBox(nullptr, program_state.info_text, kTitle, kBoxOk);
        start.ends_with = EXIT_DONE;
        return Outcome{ABORT_FATAL};
    }
    if (!AcceptWindowsVersion(start.version, &program_state.new_shell)) {
        ShowBox(nullptr, GetMessageText(MSG_NEEDS_WIN32), kTitle, kBoxOk);
        start.ends_with = EXIT_START_FAILED;
        return Outcome{ABORT_FATAL};
    }
    return kContinue;
}

Outcome CheckAndPrepare(void* instance, StartArguments& start) {
    TRY(CheckFinishedFile([&start] { return AnswerInfoAndVersion(start); }));
    ApplyOptionBits();
    Host().register_meter_class(instance);

    if (program_state.startup_message) {
        const uint32_t flags = ActiveConfig().option_flags;
        const char* title = ((flags & OPT_CAPTION) && program_state.caption[0]) ? program_state.caption : kTitle;
        const int answer = ShowBox(nullptr, program_state.startup_message, title, StartupMessageStyle(flags));
        if (StartupAnswerEnds(flags, answer)) {
            start.ends_with = EXIT_CANCELLED;
            return kContinue;
        }
        PlatformFree(program_state.startup_message);
        program_state.startup_message = nullptr;
    }
    return ParseCommandLine(start.tail);
}

}  // namespace

char* SplitCommandLine(char* command_line) {
    static constinit char empty[1] = {};
    if (!command_line) return empty;
    if (!*command_line) return command_line;
    const char terminator = command_line[0] == '"' ? '"' : ' ';
    char* p = command_line + 1;
    while (*p && *p != terminator) ++p;
    if (*p == terminator) ++p;
    return p;
}

bool IsFarEastCodePage(uint32_t code_page) {
    return code_page == 874 || code_page == 932 || code_page == 936 || code_page == 949 || code_page == 950;
}

bool HasInfoSwitch(const char* tail) {
    for (const char* p = tail; *p; ++p) {
        if (StartsWith(p, "-info")) return true;
    }
    return false;
}

bool AcceptWindowsVersion(uint32_t version, int* new_shell) {
    const uint32_t major = version & 0xFF;
    *new_shell = 0;
    if (version & 0x80000000u) {
        if (major < 4) return false;
        *new_shell = 1;
    } else if (major >= 4) {
        *new_shell = 1;
    }
    return true;
}

unsigned StartupMessageStyle(uint32_t option_flags) {
    unsigned buttons = kBoxOk;
    if (option_flags & OPT_STARTUP_QUERY) {
        buttons = (option_flags & OPT_QUERY_OKCANCEL) ? kBoxOkCancel : kBoxYesNo;
    }
    return buttons | kBoxTaskModal;
}

bool StartupAnswerEnds(uint32_t option_flags, int answer) {
    if (!(option_flags & OPT_STARTUP_QUERY)) return false;
    if (option_flags & OPT_QUERY_OKCANCEL) return answer == kAnswerCancel;
    return answer == kAnswerNo;
}

Outcome ParseCommandLine(char* tail) {
    char* p = tail;
    while (*p && *p != '-' && *p != '/') ++p;
    if (!*p) return kContinue;
    ++p;
    if (std::strlen(p) < 4) return kContinue;
    for (char* q = p; *q && *q != ' '; ++q) *q = static_cast<char>(*q & 0xDF);

    const char* no_auto = GetMessageText(MSG_NOAUTO);
    if (std::strncmp(p, no_auto, std::strlen(no_auto)) == 0) {
        program_state.auto_mode = 0;
        return kContinue;
    }
    const char* auto_word = GetMessageText(MSG_AUTO);
    const size_t auto_length = std::strlen(auto_word);
    if (std::strncmp(p, auto_word, auto_length) != 0) return kContinue;
    program_state.auto_mode = 1;
    p += auto_length;

    while (*p == ' ') ++p;
    if (!*p) return kContinue;
    const bool quoted = *p == '"';
    if (quoted) ++p;
    size_t length = std::strlen(p);
    if (quoted) {
        const char* quote = std::strchr(p, '"');
        if (quote) length = static_cast<size_t>(quote - p);
    }
    // A folder that does not fit its room is refused rather than cut: an
    // unattended run must never extract into a folder nobody named.
    if (length + 1 > kPathRoom) {
        return FailWithBox(KIND_REFUSED, MSG_BAD_FOLDER_SWITCH, GetMessageText(MSG_BAD_FOLDER_SWITCH));
    }
    std::memcpy(program_state.destination_folder, p, length);
    program_state.destination_folder[length] = '\0';
    return kContinue;
}

void UseLongModuleName(char* path) {
    char name[kComponentRoom];
    if (!PlatformFindFileName(path, name, sizeof name)) return;
    // The last separator, searched from the end; one at the very first
    // position does not count.
    size_t length = std::strlen(path);
    size_t cut = 0;
    for (size_t i = length; i > 1; --i) {
        if (IsSeparator(path[i - 1])) {
            cut = i;
            break;
        }
    }
    const size_t name_length = std::strlen(name);
    if (cut + name_length + 1 > kPathRoom) return;  // the long name would not fit
    std::memcpy(path + cut, name, name_length + 1);
}

int ProgramMain(const RunHost& host, void* instance, char* tail) {
    ProgramState& state = program_state;
    SetRunHost(&host);
    extract_state.volume_number = 1;
    extract_state.overwrite_all = 1;
    ClearFailure();
    if (IsFarEastCodePage(PlatformAnsiCodePage())) {
        state.far_east = 1;
        state.far_east_font = PlatformCreateFarEastFont();
    } else {
        state.far_east = 0;
    }
    state.wait_cursor = PlatformLoadCursor(kCursorWait);
    state.arrow_cursor = PlatformLoadCursor(kCursorArrow);

    {
        // The program's folder becomes the current folder.  A name without a
        // backslash has no folder part, and the folder stays as it is.
        // module_path is filled in for good further down.
        char* folder = state.module_path;
        if (PlatformModuleFileName(folder, kPathRoom) != 0) {
            char* last = std::strrchr(folder, '\\');
            if (last) {
                *last = '\0';
                PlatformSetCurrentDirectory(folder);
            }
        }
    }

    state.instance = instance;
    PlatformSetErrorMode(kErrorMode);
    StartArguments start = {tail, PlatformVersion(), kGoOn};  // the version is tested after the checks

    state.shell_library = PlatformLoadShellLibrary();
    if (state.shell_library) {
        state.SHBrowseForFolder = PlatformGetProcedure(state.shell_library, "SHBrowseForFolderW");
        state.SHGetMalloc = PlatformGetProcedure(state.shell_library, "SHGetMalloc");
        state.SHGetPathFromIDList = PlatformGetProcedure(state.shell_library, "SHGetPathFromIDListW");
    }

    if (!AllocateTextBlocks()) {
        // Nothing can be reported from the table yet: say so with the fixed
        // text and stop in order.
        ShowBox(nullptr, kNotEnoughMemoryText, kTitle, kBoxIconError);
        ShutdownProgram();
        return EXIT_START_FAILED;
    }

    if (PlatformModuleFileName(state.module_path, kPathRoom) == 0) {
        // Without its own path the program cannot find its archive.
        state.module_path[0] = '\0';
    } else {
        UseLongModuleName(state.module_path);
    }

    const Outcome started = CheckAndPrepare(instance, start);
    // A failure of start-up ends the program at once; the process end
    // releases what is left.
    if (start.ends_with != kGoOn) return start.ends_with;
    if (started.aborted()) return StartupExitStatus(LastFailure().kind);

    const int status = host.run_main_dialog(GetMessageText(MSG_MAIN_DIALOG));
    ShutdownProgram();
    return status;
}
