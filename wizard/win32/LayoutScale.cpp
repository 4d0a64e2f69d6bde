/*
 * Chooses the dialog font's point size so the main dialog, converted from dialog units the way the
 * dialog manager does, fits the work area under the pointer, stepping down one point at a time
 * from kDialogPoints. DialogPoints caches that choice for the process, and LayoutDpi scales a
 * screen DPI by the same ratio so pictures and other sizes shrink with the font.
 */
#include "wizard/win32/LayoutScale.h"

#include "wizard/core/DialogTemplates.h"
#include "wizard/win32/DialogTemplateEx.h"

namespace dormane::res::win32 {

namespace {

UINT ScreenDpi() {
    HDC dc = GetDC(nullptr);
    // 96 stands in when no screen DC is available or it reports no positive DPI.
    const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc != nullptr)
        ReleaseDC(nullptr, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The main window's size in pixels with the dialog font at `points`, as the dialog manager
// measures its units: the average width of the letters and the font's height.
SIZE MainWindowSize(WORD points, UINT dpi) {
    HDC dc = GetDC(nullptr);
    // A negative height asks for a character height in pixels: 8 points at 144 DPI gives 8 * 144 /
    // 72 = 16.
    HFONT font = CreateFontW(-MulDiv(points, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE,
                             FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, kDialogFace);
    const HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SIZE letters{};
    GetTextExtentPoint32W(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52,
                          &letters);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    // letters.cx / 26 is twice the average width of the 52 letters; adding 1 before halving rounds
    // it: 338 pixels gives 13, then 7.
    const int baseX = (letters.cx / 26 + 1) / 2;
    const int baseY = tm.tmHeight;
    // A horizontal dialog unit is baseX / 4 pixels and a vertical one baseY / 8, so a width of 684
    // units at baseX 6 becomes 684 * 6 / 4 = 1026 pixels, plus 2 for the border.
    const DialogTemplate* main = FindDialogTemplate(IDD_MAIN);
    const int cx = main != nullptr ? main->cx : 684;
    const int cy = main != nullptr ? main->cy : 344;
    // The thin border on each side.
    return {MulDiv(cx, baseX, 4) + 2, MulDiv(cy, baseY, 8) + 2};
}

} // namespace

WORD DialogPointsFor(UINT dpi, LONG areaWidth, LONG areaHeight) {
    // Sizes from kDialogPoints down to 5 are measured; if none fits, 4 is returned unmeasured.
    for (WORD points = kDialogPoints; points > 4; --points) {
        const SIZE size = MainWindowSize(points, dpi);
        if (size.cx <= areaWidth && size.cy <= areaHeight)
            return points;
    }
    return 4;
}

WORD DialogPoints() {
    // Computed on the first call only, for the monitor under the pointer at that moment.
    static const WORD points = [] {
        POINT pointer{};
        GetCursorPos(&pointer);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        // Without monitor information the full size is kept.
        if (!GetMonitorInfoW(MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY), &monitor))
            return kDialogPoints;
        const RECT& area = monitor.rcWork;
        return DialogPointsFor(ScreenDpi(), area.right - area.left, area.bottom - area.top);
    }();
    return points;
}

UINT LayoutDpi(UINT dpi) {
    // The screen DPI shrinks in the font's ratio: at 144 DPI with 7 points chosen out of 8, 144 *
    // 7 / 8 = 126.
    return MulDiv(static_cast<int>(dpi), DialogPoints(), kDialogPoints);
}

} // namespace dormane::res::win32
