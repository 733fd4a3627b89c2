// The password prompt, asked at each Unzip of an encrypted archive.
#include "ui/password.h"

#include "engine/engine.h"
#include "format/layout.h"
#include "format/raw_inflate.h"
#include "ui/meter.h"

namespace {

constexpr int kIdPassword = 402;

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
                        (void)WideCharToMultiByte(PasswordInUtf8(ActiveConfig().option_flags) ? CP_UTF8 : CP_ACP,
                                                  0, typed, static_cast<int>(units), bytes,
                                                  static_cast<int>(3 * units), nullptr, nullptr);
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

PasswordAnswer AskPassword(HWND parent) {
    if (!extract_state.encrypted) return PASSWORD_GO_ON;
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
