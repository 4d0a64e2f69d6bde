/*
 * Builds and owns the wizard's font set. The delegating default constructor measures the screen,
 * and the other constructor turns each point size into a pixel height at that resolution and
 * creates the ten fonts. The destructor deletes whichever fonts were created.
 */
#include "wizard/win32/CPageEx_win32.h"

#include "LayoutScale.h"

#include <initializer_list>

// Delegates, so the resolution is fixed once, before any font is created.
CPageEx::CPageEx() : CPageEx(ScreenDpiY()) {}

CPageEx::CPageEx(int dpiY) : m_nDpiY(dpiY) {
    CreatePointFont(m_fontTitle, 11, FW_NORMAL, FALSE);
    CreatePointFont(m_fontButton, 11, FW_NORMAL, FALSE);
    CreatePointFont(m_fontHeading, 18, FW_NORMAL, FALSE);
    CreatePointFont(m_fontBody, 11, FW_NORMAL, FALSE);
    CreatePointFont(m_fontStep, 11, FW_NORMAL, FALSE);
    // The current step's font is the only one that is both bold and underlined.
    CreatePointFont(m_fontStepCurrent, 11, FW_BOLD, TRUE);
    CreatePointFont(m_fontOption, 14, FW_BOLD, FALSE);
    CreatePointFont(m_fontOptionText, 11, FW_NORMAL, FALSE);
    CreatePointFont(m_fontResult, 18, FW_BOLD, FALSE);
    CreatePointFont(m_fontResultText, 18, FW_NORMAL, FALSE);
}

CPageEx::~CPageEx() {
    for (HFONT font :
         {m_fontTitle, m_fontButton, m_fontHeading, m_fontBody, m_fontStep, m_fontStepCurrent,
          m_fontOption, m_fontOptionText, m_fontResult, m_fontResultText}) {
        // Fonts that CreateFontW failed to make are null and are skipped.
        if (font != nullptr) {
            DeleteObject(font);
        }
    }
}

int CPageEx::PixelHeight(int points, int dpiY) {
    // MulDiv rounds to the nearest integer: 11 points at 96 dpi give 1056 / 72 = 14.67, so 15
    // pixels; 18 points give exactly 24.
    return MulDiv(points, dpiY, 72);
}

int CPageEx::ScreenDpiY() {
    HDC screen = GetDC(nullptr);
    // With no screen DC, the resolution falls back to 96.
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen != nullptr) {
        ReleaseDC(nullptr, screen);
    }
    // The texts shrink with the dialogs when the window is made smaller to fit the screen.
    return static_cast<int>(dormane::res::win32::LayoutDpi(static_cast<UINT>(dpi)));
}

void CPageEx::CreatePointFont(HFONT& font, int points, int weight, BOOL underline) {
    // A negative height asks for the character height, not the cell height.
    font = CreateFontW(-PixelHeight(points, m_nDpiY), 0, 0, 0, weight, FALSE, underline, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
}
