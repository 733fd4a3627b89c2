/* Lists the visible top-level windows of the running Wine session with their
 * places on the screen, their controls and where the keyboard is, for the
 * end-to-end tests that drive programs inside Wine's own desktop (where the
 * X server sees one window only):
 *
 *   wine_windows.exe
 *
 * prints for each visible top-level window
 *
 *   W HWND LEFT TOP RIGHT BOTTOM CLIENT-LEFT CLIENT-TOP FOCUS ACTIVE TITLE
 *
 * (FOCUS: the id of the control that has the keyboard, -1 when the window
 * itself has it, 0 when neither; ACTIVE: 1 when it is the active window),
 * then for each of its visible child windows
 *
 *   C ID LEFT TOP RIGHT BOTTOM ENABLED CLASS TEXT
 *
 * Titles and texts are printed in UTF-8, whatever the session's code page.
 * Built by wine_support.py with the MinGW compiler. */
#include <windows.h>

#include <stdio.h>

static BOOL CALLBACK child(HWND window, LPARAM parent) {
    if (!IsWindowVisible(window) || GetParent(window) != (HWND)parent) return TRUE;
    RECT r;
    char cls[64], text[1200];
    WCHAR wide[400];
    GetWindowRect(window, &r);
    GetClassNameA(window, cls, sizeof cls);
    /* Asked of the window itself, so that an edit field gives its text; a
     * window that does not answer (its program is busy) gives none. */
    DWORD_PTR got = 0;
    wide[0] = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, 400, (LPARAM)wide, SMTO_ABORTIFHUNG, 500, &got)) {
        wide[0] = 0;
    }
    wide[399] = 0;
    text[0] = '\0';
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, NULL, NULL);
    text[sizeof text - 1] = '\0';
    for (char* c = text; *c; ++c) {
        if (*c == '\r' || *c == '\n') *c = ' ';
    }
    printf("C %d %ld %ld %ld %ld %d %s %s\n", GetDlgCtrlID(window), r.left, r.top, r.right, r.bottom,
           IsWindowEnabled(window) ? 1 : 0, cls, text);
    return TRUE;
}

static BOOL CALLBACK top(HWND window, LPARAM unused) {
    (void)unused;
    if (!IsWindowVisible(window)) return TRUE;
    RECT r;
    POINT client = {0, 0};
    char title[800];
    GetWindowRect(window, &r);
    ClientToScreen(window, &client);
    /* Read without asking the window: a program busy between two of its
     * polls, or on its way out, would keep a message waiting. */
    WCHAR wide[256];
    title[0] = '\0';
    if (InternalGetWindowText(window, wide, 256) > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, title, sizeof title, NULL, NULL);
    }
    GUITHREADINFO info = {sizeof info};
    int focus = 0, active = 0;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(window, NULL), &info)) {
        if (info.hwndFocus == window) {
            focus = -1;
        } else if (info.hwndFocus && IsChild(window, info.hwndFocus)) {
            focus = GetDlgCtrlID(info.hwndFocus);
        }
        active = info.hwndActive == window;
    }
    printf("W %p %ld %ld %ld %ld %ld %ld %d %d %s\n", (void*)window, r.left, r.top, r.right, r.bottom, client.x,
           client.y, focus, active, title);
    EnumChildWindows(window, child, (LPARAM)window);
    return TRUE;
}

int main(void) {
    EnumWindows(top, 0);
    return 0;
}
