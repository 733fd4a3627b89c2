// The progress meter control: a bar filled in the highlight colours up to
// its position, with the "Unzipping" text across it in inverse colours on
// either side of the split.
#include "ui/meter.h"

#include "engine/engine.h"
#include "ui/main_dialog.h"
#include "ui/ui_rules.h"

namespace {

// The range and the position, each a 16-bit word as the messages set them.
// The program has one meter, so they are kept here rather than in the
// window's extra bytes.
constinit uint16_t range_word = 0;
constinit uint16_t position_word = 0;

void Paint(HWND window) {
    const uint16_t position = range_word == 0 ? 0 : position_word;
    const uint16_t range = range_word == 0 ? 1 : range_word;
    char text[kUnzippingTextRoom];
    FormatUnzippingText(text, sizeof text);
    wchar_t* const wide = main_dialog_state.wide_text;
    const int length = ToWide(text, wide, kWidePathRoom);

    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window, &paint);
    // The font is made at the first paint and kept: 6 points at the
    // display's resolution (a window's device context has the display's).
    static HFONT font = nullptr;
    if (!font) {
        LOGFONTA description = {};
        description.lfHeight = GetDeviceCaps(dc, LOGPIXELSY) * -6 / 72;
        // The far-east systems' character set where the dialog has the
        // far-east font; elsewhere the system's own, so the text is drawn
        // even where no font of that set is installed.
        description.lfCharSet = program_state.far_east ? SHIFTJIS_CHARSET : DEFAULT_CHARSET;
        static constexpr char kFace[] = "MS Sans Serif";
        for (unsigned i = 0; i < sizeof kFace; ++i) description.lfFaceName[i] = kFace[i];
        font = CreateFontIndirectA(&description);
    }
    const HGDIOBJ replaced = font ? SelectObject(dc, font) : nullptr;

    SetTextAlign(dc, TA_CENTER | TA_TOP);
    RECT client;
    GetClientRect(window, &client);
    const int width = client.right;
    RECT part = {0, 0, MeterFillWidth(width, position, range), client.bottom};
    SIZE letter;
    const int x = width / 2;
    // The text's top; when the letter cannot be measured the filled part is
    // left without text, and the rest takes it at the top.
    const bool measured = GetTextExtentPoint32A(dc, "X", 1, &letter);
    const int y = measured ? MeterTextTop(client.bottom, letter.cy) : 0;
    // The filled part in the highlight colours, then the rest in the same
    // colours swapped, each with the text clipped to it.
    int background = COLOR_HIGHLIGHT;
    int foreground = COLOR_HIGHLIGHTTEXT;
    for (int half = 0; half < 2; ++half) {
        SetBkColor(dc, GetSysColor(background));
        SetTextColor(dc, GetSysColor(foreground));
        if (half == 1 || measured) {
            ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &part, wide, static_cast<UINT>(length), nullptr);
        }
        part.left = part.right;
        part.right = width;
        const int swapped = background;
        background = foreground;
        foreground = swapped;
    }

    if (replaced) SelectObject(dc, replaced);
    EndPaint(window, &paint);
}

LRESULT CALLBACK MeterWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE:
            SendMessageW(window, METER_SETRANGE, 100, 0);
            SendMessageW(window, METER_SETPOS, 50, 0);
            return 0;
        case METER_SETRANGE:
        case METER_SETPOS:
            (message == METER_SETRANGE ? range_word : position_word) = static_cast<uint16_t>(wparam);
            InvalidateRect(window, nullptr, FALSE);
            UpdateWindow(window);
            return 0;
        case METER_GETRANGE:
            return range_word;
        case METER_GETPOS:
            return position_word;
        case WM_GETDLGCODE:
            return DLGC_STATIC;
        case WM_PAINT:
            Paint(window);
            return 0;
        default:
            return DefWindowProcA(window, message, wparam, lparam);
    }
}

}  // namespace

void RegisterMeterClass(HINSTANCE instance) {
    WNDCLASSA meter = {};
    meter.style = CS_HREDRAW | CS_VREDRAW;
    meter.lpfnWndProc = MeterWndProc;
    meter.hInstance = instance;
    meter.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    meter.lpszClassName = "Meter";
    RegisterClassA(&meter);
}
