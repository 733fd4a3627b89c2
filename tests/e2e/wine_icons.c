/* Shows the icons the shell gives the files named on the command line, as
 * the Windows shell would show them in a folder, each large with its name,
 * in a window titled "Icons" that stays until it is closed; and prints, for
 * each file, the colour of its icon's centre pixel drawn on white (RRGGBB)
 * and its name.  Built by wine_support.py with the MinGW compiler. */
#include <windows.h>

#include <shellapi.h>
#include <stdio.h>

#define MAX_FILES 8
#define SHOWN 48

static int files;
static char* names[MAX_FILES];
static HICON icons[MAX_FILES];

static COLORREF centre_colour(HICON icon) {
    HDC screen = GetDC(NULL);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 32, 32);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all = {0, 0, 32, 32};
    COLORREF colour;
    FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
    DrawIconEx(dc, 0, 0, icon, 32, 32, 0, NULL, DI_NORMAL);
    colour = GetPixel(dc, 16, 16);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(NULL, screen);
    return colour;
}

static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        int i;
        SetBkMode(dc, TRANSPARENT);
        for (i = 0; i < files; ++i) {
            RECT label = {i * 140, 16 + SHOWN + 6, i * 140 + 140, 16 + SHOWN + 40};
            const char* name = strrchr(names[i], '\\') ? strrchr(names[i], '\\') + 1 : names[i];
            DrawIconEx(dc, i * 140 + (140 - SHOWN) / 2, 16, icons[i], SHOWN, SHOWN, 0, NULL, DI_NORMAL);
            DrawTextA(dc, name, -1, &label, DT_CENTER | DT_WORDBREAK);
        }
        EndPaint(window, &paint);
        return 0;
    }
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcA(window, message, wparam, lparam);
}

int main(int argc, char** argv) {
    WNDCLASSA window_class = {0};
    MSG msg;
    int i;
    for (i = 1; i < argc && files < MAX_FILES; ++i) {
        SHFILEINFOA info;
        if (!SHGetFileInfoA(argv[i], 0, &info, sizeof info, SHGFI_ICON | SHGFI_LARGEICON)) continue;
        names[files] = argv[i];
        icons[files] = info.hIcon;
        printf("%06lx %s\n", (unsigned long)centre_colour(info.hIcon), argv[i]);
        ++files;
    }
    fflush(stdout);
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = GetModuleHandleA(NULL);
    window_class.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    window_class.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    window_class.lpszClassName = "Icons";
    RegisterClassA(&window_class);
    CreateWindowA("Icons", "Icons", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, files * 140 + 40, 200, NULL, NULL,
                  window_class.hInstance, NULL);
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
