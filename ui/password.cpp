// The password prompt, asked at each Unzip of an encrypted archive, and
// again during the run while the password given does not fit.
#include "ui/password.h"

#include "engine/engine.h"
#include "format/layout.h"
#include "format/raw_inflate.h"
#include "ui/meter.h"

#include "ui/main_dialog.h"

namespace {

constexpr int kIdLabel = 401;
constexpr int kIdPassword = 402;
// The message the prompt tells before its question (the password that did
// not fit), or 0 for none.
constinit int told = 0;
constexpr int kLabelRoom = 128;

INT_PTR CALLBACK PasswordDialogProc(HWND window, UINT message, WPARAM wparam, LPARAM) {
    const HFONT font = static_cast<HFONT>(program_state.far_east_font);
    switch (message) {
        case WM_SETFONT:
            if (program_state.far_east && font) {
                const HWND field = GetDlgItem(window, kIdPassword);
                if (field) SendMessageW(field, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
            }
            return FALSE;
        case WM_INITDIALOG:
            if (program_state.far_east && font) SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
            if (told) {
                // The message takes the place of the label's first line.
                const HWND label = GetDlgItem(window, kIdLabel);
                wchar_t text[kLabelRoom];
                wchar_t shown[2 * kLabelRoom];
                text[0] = 0;
                SendMessageW(label, WM_GETTEXT, kLabelRoom, reinterpret_cast<LPARAM>(text));
                const wchar_t* rest = text;
                while (*rest && *rest != L'\n') ++rest;
                const int used = ToWide(GetMessageText(told), shown, kLabelRoom);
                for (int i = 0; (shown[used + i] = rest[i]) != 0; ++i) {
                }
                SendMessageW(label, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(shown));
            }
            return TRUE;
        case WM_COMMAND:
            if (wparam == IDOK) {
                // The characters typed become the bytes the archive was
                // encrypted with (PasswordInUtf8): at most three a UTF-16
                // unit, in a block that may be longer than they need.
                wchar_t typed[kMaxPasswordLength + 1];
                const UINT units = GetDlgItemTextW(window, kIdPassword, typed, kMaxPasswordLength + 1);
                if (units != 0) {
                    ForgetPassword();
                    char* const bytes = static_cast<char*>(PlatformAlloc(3 * units + 1));
                    if (bytes) {
                        (void)WideCharToMultiByte(PasswordInUtf8(ActiveConfig().option_flags) ? CP_UTF8 : CP_ACP, 0,
                                                  typed, static_cast<int>(units), bytes, static_cast<int>(3 * units),
                                                  nullptr, nullptr);
                        extract_state.password = bytes;
                        EndDialog(window, 1);
                    }
                }
                // The typed text is not kept anywhere else.
                SecureZeroMemory(typed, sizeof typed);
            } else if (wparam == IDCANCEL) {
                EndDialog(window, 0);
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

PasswordAnswer AskPassword(HWND parent, int message) {
    if (!extract_state.encrypted) return PASSWORD_GO_ON;
    told = message;
    auto* work = static_cast<uint8_t*>(PlatformAlloc(kPasswordBlockSize));
    if (!work) {
        (void)FatalError(KIND_ENVIRONMENT, kNoMemoryForResourcesText);
        return PASSWORD_FAILED;
    }
    uint32_t produced = 0;
    (void)InflateMemory(kPasswordStream, kPasswordStreamSize, work, kPasswordBlockSize, &produced,
                        extract_state.slide_window);
    const INT_PTR result = RunDialogFromTemplate(work, kPasswordBlockSize, parent, PasswordDialogProc);
    PlatformFree(work);
    return result > 0 ? PASSWORD_GO_ON : PASSWORD_GAVE_UP;
}
