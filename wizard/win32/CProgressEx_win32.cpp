/*
 * Draws a progress-bar control itself. On each WM_PAINT or WM_PRINTCLIENT it reads the range and
 * position back from the control with PBM_GETRANGE and PBM_GETPOS, fills the whole client
 * rectangle with the track brush, then narrows the rectangle to FillWidth's result and fills that
 * part in blue.
 */
#include "wizard/win32/CProgressEx_win32.h"

#include <commctrl.h>

#include "wizard/core/ProgressFill.h"

CProgressEx::~CProgressEx() = default;

BOOL CProgressEx::SubclassWindow(HWND bar) {
    if (!CSubclassWnd::SubclassWindow(bar)) {
        return FALSE;
    }
    // Repaints straight away, so the bar the control drew with its own procedure before binding is
    // replaced by the flat one.
    InvalidateRect(bar, nullptr, TRUE);
    return TRUE;
}

int CProgressEx::FillWidth(int width, int lower, int upper, int position) {
    return dormane::controls::ProgressFillWidth(width, lower, upper, position);
}

void CProgressEx::Paint(HDC hdc) {
    HBRUSH track = CreateSolidBrush(kTrackGrey);
    HBRUSH fill = CreateSolidBrush(kAccentBlue);
    RECT r{};
    GetClientRect(m_hWnd, &r);
    PBRANGE range{};
    SendMessageW(m_hWnd, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    const auto position = static_cast<int>(SendMessageW(m_hWnd, PBM_GETPOS, 0, 0));
    FillRect(hdc, &r, track);
    // For example, a width of 200, a range of 0 to 100 and a position of 25 give 25 x 200 / 100 =
    // 50, so the blue part covers the left 50 pixels.
    r.right = r.left + FillWidth(r.right - r.left, range.iLow, range.iHigh, position);
    // When the fill width is 0, only the grey track is painted.
    if (r.right > r.left) {
        FillRect(hdc, &r, fill);
    }
    DeleteObject(fill);
    DeleteObject(track);
}

LRESULT CProgressEx::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(m_hWnd, &ps);
        Paint(hdc);
        EndPaint(m_hWnd, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        Paint(reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_ERASEBKGND:
        // The two fills cover the whole client area.
        return TRUE;
    default:
        return Default(msg, wParam, lParam);
    }
}
