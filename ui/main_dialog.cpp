// The main dialog: the program's one window.  Its Unzip command runs the
// whole extraction; the decisions it follows are in ui/ui_rules.cpp.
#include "ui/main_dialog.h"

#include <shellapi.h>
#include <shlobj.h>
// The shell's procedures are reached through ProgramState's fields of these
// names, not through the header's macros.
#undef SHBrowseForFolder
#undef SHGetPathFromIDList

#include "engine/engine.h"
#include "engine/finished_file_check.h"
#include "format/layout.h"
#include "ui/meter.h"
#include "ui/password.h"
#include "ui/ui_rules.h"

namespace {

constexpr UINT_PTR kMeterTimer = 69;

// These stay out of line: a call to them is smaller than what they do, at
// each of their many uses.  Messages go to the controls as SendDlgItemMessage
// would send them, through the one SendMessageW the program imports; none of
// them carries text but WM_SETTEXT and WM_GETTEXT, which are wide.
__attribute__((noinline)) HWND Item(HWND dialog, int id) { return GetDlgItem(dialog, id); }

__attribute__((noinline)) LRESULT SendItem(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
    return SendMessageW(Item(dialog, id), message, wparam, lparam);
}

__attribute__((noinline)) void SetStatus(HWND dialog, const char* text) { SetItemText(dialog, kIdStatus, text); }

__attribute__((noinline)) int Box(HWND owner, const char* text, UINT style) {
    return ShowTextBox(owner, text, kTitle, style);
}

void SendFarEastFont(HWND dialog, bool to_controls) {
    const HFONT font = static_cast<HFONT>(program_state.far_east_font);
    if (!program_state.far_east || !font) return;
    if (!to_controls) {
        SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        return;
    }
    static constexpr int kIds[] = {kIdIntro, kIdStatus};
    for (const int id : kIds) {
        const HWND item = Item(dialog, id);
        if (item) SendMessageW(item, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
}

void Initialise(HWND dialog) {
    SendFarEastFont(dialog, false);
    if (!program_state.SHBrowseForFolder || !program_state.SHGetMalloc || !program_state.SHGetPathFromIDList ||
        !program_state.new_shell) {
        DestroyWindow(Item(dialog, kIdBrowse));
    }
    SendItem(dialog, kIdOverwrite, BM_SETCHECK, extract_state.overwrite_all ? BST_CHECKED : BST_UNCHECKED, 0);
    if (Item(dialog, kIdMeter)) ShowWindow(Item(dialog, kIdMeter), SW_HIDE);
    extract_state.running = 0;

    char text[kDialogTextRoom];
    ComposeIntroText(program_state.module_path, text, sizeof text);
    SetItemText(dialog, kIdIntro, text);
    ComposeWindowTitle(program_state.module_path, ActiveConfig().option_flags, program_state.caption, text,
                       sizeof text);
    SendMessageW(dialog, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(WideText(text)));

    SendItem(dialog, kIdFolder, EM_LIMITTEXT, kWidePathRoom - 1, 0);
    char* folder = program_state.destination_folder;
    if (folder[0] == '\0') {
        (void)DefaultFolder(folder, sizeof program_state.destination_folder);
    } else if (folder[0] == '.' && folder[1] == '\0') {
        PlatformGetCurrentDirectory(folder, sizeof program_state.destination_folder);
    }
    SetItemText(dialog, kIdFolder, folder);
    program_state.main_window = dialog;
    const char* open_name = extract_state.open_name;
    if (open_name && open_name[0]) {
        ComposeOpenBoxText(GetMessageText(MSG_OPEN_AFTER), open_name, text, sizeof text);
        SetItemText(dialog, kIdOpenAfter, text);
        SendItem(dialog, kIdOpenAfter, BM_SETCHECK, BST_CHECKED, 0);
    } else {
        ShowWindow(Item(dialog, kIdOpenAfter), SW_HIDE);
    }
    SetStatus(dialog, "");
    if (program_state.auto_mode) PostMessageA(dialog, WM_COMMAND, kIdUnzip, 0);
    SetForegroundWindow(dialog);
    SetActiveWindow(dialog);
}

void ShowMeter(HWND dialog) {
    if (Item(dialog, kIdStatus)) ShowWindow(Item(dialog, kIdStatus), SW_HIDE);
    main_dialog_state.meter_shown = true;
    ShowWindow(Item(dialog, kIdMeter), SW_SHOW);
}

// A path as the shell and a working folder take it, into `out`: as given
// while it is short; a longer one (in the \\?\ form) by its short form,
// without the prefix.  false when it has no form that fits.
bool ShellForm(const char* path, wchar_t (&out)[kShellPathRoom]) {
    wchar_t* const short_path = main_dialog_state.short_path;
    const wchar_t* wide = WidePath(path);
    if (!wide) return false;
    if (wide[0] == '\\' && wide[1] == '\\' && wide[2] == '?') {
        const DWORD length = GetShortPathNameW(wide, short_path, kWidePathRoom);
        if (length == 0 || length >= kWidePathRoom) return false;
        wchar_t* shown = short_path + 4;
        // \\?\UNC\server\share is \\server\share.
        if (shown[0] == 'U' && shown[1] == 'N' && shown[2] == 'C') {
            shown += 2;
            shown[0] = '\\';
        }
        wide = shown;
    }
    // A working folder takes a backslash after it within MAX_PATH, the room.
    for (int i = 0; (out[i] = wide[i]) != 0;) {
        if (++i >= kShellPathRoom - 1) return false;
    }
    return true;
}

// Opens the file named to open after a completed run, in the destination
// folder: a program is started with its arguments, any other file opened
// with the program the system associates with it.  The shell is handed the
// file's full path on its own, so it never guesses another program from a
// longer one, and the arguments as they were given.  The file is held
// against writes and deletes from before the shell is handed it until the
// shell has started it.  A file the run did not write is not opened, and
// the user is told.  Failures are reported and give their own exit status.
void OpenAfterRun(HWND dialog, OpenAfterAction action) {
    MainDialogState& s = main_dialog_state;
    char* const path = s.open_path;
    const char* folder = program_state.destination_folder;
    s.exit_status = EXIT_OPEN_FAILED;
    const bool resolved = ResolveOpenPath(folder, extract_state.open_name, path, sizeof s.open_path);
    const char* shown = resolved ? path : extract_state.open_name;
    int message = MSG_OPEN_NOT_WRITTEN;
    DWORD error = ERROR_INVALID_NAME;
    if (action == OPEN_FILE) {
        // The folder becomes the current one: the program's working folder.
        message = MSG_CANT_CHANGE_FOLDER;
        if (ShellForm(folder, s.shell_folder) && SetCurrentDirectoryW(s.shell_folder)) {
            using OpenProc = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
            const auto open =
                reinterpret_cast<OpenProc>(PlatformGetProcedure(program_state.shell_library, "ShellExecuteExW"));
            SHELLEXECUTEINFOW info = {};
            info.cbSize = sizeof info;
            info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
            info.hwnd = dialog;
            info.lpFile = s.shell_file;
            info.lpParameters = WideText(program_state.open_args);
            info.nShow = SW_SHOWNORMAL;
            if (resolved) {
                const FileHandle held = PlatformOpenRead(path, true);
                error = ERROR_FILENAME_EXCED_RANGE;
                if (held == kFileError) {
                    error = GetLastError();
                } else if (ShellForm(path, s.shell_file)) {
                    error = ERROR_PROC_NOT_FOUND;
                    if (open) error = open(&info) ? ERROR_SUCCESS : GetLastError();
                }
                if (held != kFileError) PlatformClose(held);
            }
            if (error == ERROR_SUCCESS) {
                s.exit_status = EXIT_DONE;
                // An unattended run waits for a program it started, not for
                // the program a document was opened in.
                if (info.hProcess && program_state.auto_mode && IsProgramName(path)) {
                    s.opened_program = info.hProcess;
                } else if (info.hProcess) {
                    CloseHandle(info.hProcess);
                }
                return;
            }
            message = OpenFailureMessage(error, shown);
        }
    }
    char* const text = s.open_text;
    if (message == MSG_OPEN_FAILED) {
        FormatText(text, sizeof s.open_text, GetMessageText(message), static_cast<int>(error), shown);
    } else {
        FormatText(text, sizeof s.open_text, GetMessageText(message), shown);
    }
    Box(dialog, text, MB_ICONERROR);
}

// The Unzip command; true when it stopped at the password prompt.
bool Unzip(HWND dialog) {
    SendMessageW(dialog, DM_SETDEFID, kIdClose, 0);
    SendItem(dialog, kIdUnzip, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendItem(dialog, kIdClose, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    // The keyboard goes on to Close, so a key during the run reaches the
    // dialog (a disabled Unzip would keep none).
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(dialog, kIdClose)), TRUE);
    EnableWindow(Item(dialog, kIdUnzip), FALSE);
    extract_state.overwrite_all = SendItem(dialog, kIdOverwrite, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
    MainDialogState& s = main_dialog_state;
    char* folder = program_state.destination_folder;
    s.wide_text[0] = 0;
    SendItem(dialog, kIdFolder, WM_GETTEXT, kWidePathRoom, reinterpret_cast<LPARAM>(s.wide_text));
    (void)ToUtf8(s.wide_text, folder, sizeof program_state.destination_folder);

    if (folder[0] == '\0') {
        Box(dialog, GetMessageText(MSG_NO_FOLDER), MB_ICONERROR);
    } else {
        // A relative folder is taken in the current folder (the program's)
        // once, here, and the run and the file opened after it use that.
        (void)PlatformFullPath(folder, folder, sizeof program_state.destination_folder);
        SetStatus(dialog, "");
        const PasswordAnswer password = AskPassword(dialog);
        if (password == PASSWORD_FAILED) {
            // Reported already; outside a run the program ends through its
            // release.
            s.exit_status = EXIT_FAILED;
            EndDialog(dialog, 1);
            return true;
        }
        if (password == PASSWORD_GAVE_UP) {
            s.exit_status = PasswordGaveUpStatus(program_state.auto_mode, s.exit_status);
            EnableWindow(Item(dialog, kIdUnzip), TRUE);
            return true;
        }

        const HWND meter = Item(dialog, kIdMeter);
        const StubConfig& config = ActiveConfig();
        s.meter_shown = false;
        if (meter) {
            SendMessageW(meter, METER_SETPOS, 0, 0);
            SendMessageW(meter, METER_SETRANGE, 100, 0);
            if (!MeterShownAtOnce(config.end_record_offset, config.option_flags)) {
                s.timer = SetTimer(dialog, kMeterTimer, 500, nullptr);
            }
            if (!s.timer) ShowMeter(dialog);
        }

        // A Yes to Close that came too late to stop the last run stops
        // nothing of this one.
        (void)TakeStopRequest();
        const int result = RunExtraction();
        if (s.timer) KillTimer(dialog, kMeterTimer);
        s.timer = 0;
        SendMessageW(meter, METER_SETPOS, 100, 0);
        InvalidateRect(dialog, nullptr, FALSE);
        UpdateWindow(dialog);
        if (meter && s.meter_shown) ShowWindow(meter, SW_HIDE);
        if (Item(dialog, kIdStatus)) ShowWindow(Item(dialog, kIdStatus), SW_SHOW);
        InvalidateRect(dialog, nullptr, FALSE);
        UpdateWindow(dialog);
        SetStatus(dialog, "");
        if (result != 0) {
            s.exit_status = RunExitStatus(result, LastFailure().kind);
            SetStatus(dialog, GetMessageText(MSG_UNZIP_ABORTED));
            EndDialog(dialog, 1);
        } else {
            s.exit_status = EXIT_DONE;
            char text[kDialogTextRoom];
            FormatText(text, sizeof text, GetMessageText(MSG_FILES_UNZIPPED),
                       static_cast<int>(extract_state.files_done));
            SetStatus(dialog, text);
            const OpenAfterAction open = OpenAfterRunAction(
                extract_state.open_name, result, SendItem(dialog, kIdOpenAfter, BM_GETCHECK, 0, 0) == BST_CHECKED,
                program_state.auto_mode != 0, extract_state.open_name_written != 0);
            // A run that goes on to open its file goes straight there: no
            // box waits for a person before an installer starts.
            if (open != OPEN_NOTHING) {
                OpenAfterRun(dialog, open);
            } else if (!program_state.auto_mode) {
                Box(dialog, text, MB_OK);
            }
            if (program_state.auto_mode) {
                PostMessageA(dialog, WM_COMMAND, kIdClose, 0);
            } else if (open != OPEN_NOTHING) {
                EndDialog(dialog, 1);
            }
        }
    }
    EnableWindow(Item(dialog, kIdUnzip), TRUE);
    return false;
}

void Browse(HWND dialog) {
    using GetMallocProc = HRESULT(WINAPI*)(IMalloc**);
    using BrowseProc = LPITEMIDLIST(WINAPI*)(LPBROWSEINFOW);
    using PathProc = BOOL(WINAPI*)(LPCITEMIDLIST, LPWSTR);
    IMalloc* allocator = nullptr;
    if (reinterpret_cast<GetMallocProc>(program_state.SHGetMalloc)(&allocator) != 0 || !allocator) return;
    wchar_t display_name[MAX_PATH];
    BROWSEINFOW info = {};
    info.hwndOwner = dialog;
    info.pszDisplayName = display_name;
    info.lpszTitle = WideText(GetMessageText(MSG_BROWSE_TITLE));
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
    const LPITEMIDLIST chosen = reinterpret_cast<BrowseProc>(program_state.SHBrowseForFolder)(&info);
    if (chosen) {
        // The shell writes at most MAX_PATH units, within the wide text's room.
        wchar_t* const chosen_path = main_dialog_state.wide_text;
        if (reinterpret_cast<PathProc>(program_state.SHGetPathFromIDList)(chosen, chosen_path)) {
            SendItem(dialog, kIdFolder, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(chosen_path));
        }
        allocator->Free(chosen);
    }
    allocator->Release();
}

// Starts the archiver on the program's own file; true when it started.
bool LaunchArchiver() {
    // Rooms for a command of the longest paths; the wide forms go to the
    // system.
    MainDialogState& s = main_dialog_state;
    char* const recorded = s.archiver_recorded;
    char* const program = s.archiver_program;
    char* const command = s.archiver_command;
    wchar_t* const wide_program = s.archiver_wide_program;
    LONG length = sizeof s.archiver_wide_program;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process;
    if (GetKeyState(VK_SHIFT) >= 0 &&
        RegQueryValueW(HKEY_CLASSES_ROOT, WideText("ondrix\\shell\\open\\command"), wide_program, &length) ==
            ERROR_SUCCESS &&
        ToUtf8(wide_program, recorded, sizeof s.archiver_recorded) != 0 &&
        ComposeArchiverCommand(recorded, ArchivePath(), ActiveConfig().option_flags, program, sizeof s.archiver_program,
                               command, sizeof s.archiver_command) &&
        ToWide(program, wide_program, kWidePathRoom) != 0 && ToWide(command, s.wide_text, kWidePathRoom) != 0 &&
        CreateProcessW(wide_program, s.wide_text, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return true;
    }
    Box(static_cast<HWND>(program_state.main_window), GetMessageText(MSG_ARCHIVER_NOT_FOUND), MB_OK);
    return false;
}

void TimerTick(HWND dialog, WPARAM id) {
    if (id != kMeterTimer || GetLastActivePopup(dialog) != dialog) return;
    MainDialogState& s = main_dialog_state;
    if (s.timer) KillTimer(dialog, kMeterTimer);
    s.timer = 0;
    const HWND meter = Item(dialog, kIdMeter);
    if (!meter || !TickShowsMeter(extract_state.running != 0, extract_state.bytes_done, TotalSize(ActiveConfig()))) {
        return;
    }
    ShowMeter(dialog);
    InvalidateRect(meter, nullptr, FALSE);
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_SETFONT:
            SendFarEastFont(dialog, true);
            return FALSE;
        case WM_INITDIALOG:
            Initialise(dialog);
            return TRUE;
        case WM_TIMER:
            TimerTick(dialog, wparam);
            return FALSE;
        case WM_COMMAND:
            switch (wparam) {
                case kIdUnzip:
                    return Unzip(dialog) ? TRUE : FALSE;
                case kIdClose:
                    if (ConsiderClose(extract_state.running != 0, AskToStopRun)) EndDialog(dialog, 1);
                    return TRUE;
                case kIdHelp: {
                    char text[kHelpTextRoom];
                    FormatText(text, sizeof text, GetMessageText(MSG_HELP), FileNamePart(program_state.module_path));
                    Box(static_cast<HWND>(program_state.main_window), text, MB_OK);
                    return FALSE;
                }
                case kIdAbout: {
                    char text[kDialogTextRoom * 2];
                    FormatText(text, sizeof text, GetMessageText(MSG_ABOUT));
                    Box(dialog, text, MB_OK);
                    return FALSE;
                }
                case kIdRunArchiver:
                    if (LaunchArchiver()) EndDialog(dialog, 1);
                    return FALSE;
                case kIdBrowse:
                    Browse(dialog);
                    return FALSE;
                default:
                    return FALSE;
            }
        default:
            return FALSE;
    }
}

}  // namespace

constinit MainDialogState main_dialog_state{.exit_status = EXIT_DONE};

const wchar_t* WideText(const char* text) {
    wchar_t* const wide = main_dialog_state.wide_text;
    (void)ToWide(text, wide, kWidePathRoom);
    return wide;
}

void SetItemText(HWND dialog, int id, const char* text) {
    SendItem(dialog, id, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(WideText(text)));
}

int ShowTextBox(HWND owner, const char* text, const char* title, UINT style) {
    // Long paths are shortened for the box alone.
    MainDialogState& s = main_dialog_state;
    ShortenLongRuns(text, s.box_text, sizeof s.box_text);
    (void)ToWide(title, s.box_title, kDialogTextRoom);
    return MessageBoxW(owner, WideText(s.box_text), s.box_title, style);
}

bool MeterShown() { return main_dialog_state.meter_shown; }

bool AskToStopRun() {
    return Box(static_cast<HWND>(program_state.main_window), GetMessageText(MSG_ABORT_QUESTION),
               MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

INT_PTR RunDialogFromTemplate(const void* dialog_template, SIZE_T size, HWND parent, DLGPROC procedure) {
    void* const block = PlatformAlloc(size);
    if (!block) return 0;
    CopyMemory(block, dialog_template, size);
    const INT_PTR result = DialogBoxIndirectParamW(static_cast<HINSTANCE>(program_state.instance),
                                                   static_cast<LPCDLGTEMPLATEW>(block), parent, procedure, 0);
    PlatformFree(block);
    return result;
}

int RunMainDialog(const char* dialog_template) {
    MainDialogState& s = main_dialog_state;
    s.exit_status = EXIT_DONE;
    (void)RunDialogFromTemplate(dialog_template, kDialogCopySize, nullptr, MainDialogProc);
    program_state.main_window = nullptr;
    // No run follows: the password goes before a program opened is waited for.
    ForgetPassword();
    if (s.opened_program) {
        // An unattended run ends with the status of the program it started.
        DWORD status = EXIT_OPEN_FAILED;
        if (WaitForSingleObject(s.opened_program, INFINITE) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(s.opened_program, &status)) {
            status = EXIT_OPEN_FAILED;
        }
        CloseHandle(s.opened_program);
        s.opened_program = nullptr;
        s.exit_status = static_cast<int>(status);
    }
    return s.exit_status;
}
