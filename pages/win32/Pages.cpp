/*
 * Builds the pages of a step-by-step dialog flow, each from its own dialog template on top of
 * CContentPage, which also gives every page a CPageEx style object. Each page's OnInitDialog runs
 * the base setup first, then attaches its controls to their owner-drawn classes and keeps the
 * handles of the labels it changes later. The mode page stores the user's choice in m_bEnable, the
 * progress page shows a 0 to 100 position, and the finish page sets its heading. Labels whose text
 * or colour changes at run time are invalidated after each change so the page repaints behind
 * them.
 */
#include "Pages.h"

#include "DialogTemplates.h"
#include "DpiArtwork.h"
#include "Palette.h"

#include <commctrl.h>

#include <string>

using namespace dormane::res;

// The bitmap is picked for the DPI the window is shown at, so the same resource id gives sharper
// artwork on scaled displays.
HBITMAP LoadResourceBitmap(int id, HWND window) {
    return dormane::win::LoadBitmapForDpi(id, dormane::win::ArtworkDpi(window));
}

// Hover gets the accent blue background, while normal and focused share the grey one; the text is
// white in all three states. WM_SETFONT with TRUE also redraws the button in the new font.
void StyleGreyButton(CButtonST& button, HFONT font) {
    namespace palette = dormane::palette;
    button.SetButtonColor(CLR_BK_HOT, palette::kAccentBlue);
    button.SetButtonColor(CLR_BK_NORMAL, palette::kButtonGrey);
    button.SetButtonColor(CLR_BK_FOCUS, palette::kButtonGrey);
    button.SetButtonColor(CLR_FG_HOT, palette::kPageWhite);
    button.SetButtonColor(CLR_FG_NORMAL, palette::kPageWhite);
    button.SetButtonColor(CLR_FG_FOCUS, palette::kPageWhite);
    SendMessageW(button.GetSafeHwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    button.SetHoverCursor(IDR_HAND_CURSOR, TRUE);
}

// Each page builds its own CPageEx style object, so pages do not share styling state.
CContentPage::CContentPage(int templateId, HWND parent)
    : CDialogEx(templateId, parent), m_pStyle(std::make_unique<CPageEx>()) {}

CPageStart::CPageStart(HWND parent) : CContentPage(IDD_PAGE_START, parent) {}

CPageStep1::CPageStep1(HWND parent) : CContentPage(IDD_PAGE_STEP1, parent) {}

CPageStep4::CPageStep4(HWND parent) : CContentPage(IDD_PAGE_STEP4, parent) {}

// --- check ---------------------------------------------------------------------------------

CPageCheck::CPageCheck(HWND parent) : CContentPage(IDD_PAGE_CHECK, parent) {}

BOOL CPageCheck::OnInitDialog() {
    // Returning TRUE lets the system put the focus on the first control, as Win32 does when
    // OnInitDialog returns nonzero.
    CContentPage::OnInitDialog();
    m_picture.SubclassDlgItem(IDC_ANIMATION, m_hWnd);
    return TRUE;
}

// --- mode ----------------------------------------------------------------------------------

CPageStep2::CPageStep2(HWND parent) : CContentPage(IDD_PAGE_STEP2, parent) {}

BOOL CPageStep2::OnInitDialog() {
    CContentPage::OnInitDialog();
    m_btnEnable.SubclassDlgItem(IDC_ENABLE, m_hWnd);
    m_btnDisable.SubclassDlgItem(IDC_DISABLE, m_hWnd);
    // Options, not actions: Enter on them goes on with "Next".
    m_btnEnable.SetOption(TRUE);
    m_btnDisable.SetOption(TRUE);
    // Named for screen readers by their labels.
    m_btnEnable.SetUndrawnCaption(L"Enable Auto-Standby");
    m_btnDisable.SetUndrawnCaption(L"Disable Auto-Standby");
    m_stEnable = GetDlgItem(IDC_ENABLE_LABEL);
    m_stDisable = GetDlgItem(IDC_DISABLE_LABEL);
    m_stEnableText = GetDlgItem(IDC_ENABLE_TEXT);
    m_stDisableText = GetDlgItem(IDC_DISABLE_TEXT);
    return TRUE;
}

// Only BN_CLICKED changes the mode; every other notification from these buttons is ignored.
void CPageStep2::OnCommand(int id, int code) {
    if (code != BN_CLICKED)
        return;
    if (id == IDC_ENABLE)
        SetMode(TRUE);
    else if (id == IDC_DISABLE)
        SetMode(FALSE);
}

void CPageStep2::SetMode(BOOL bEnable) {
    // Exactly one of the two buttons is checked afterwards, whichever value is passed.
    m_bEnable = bEnable;
    m_btnEnable.SetCheck(bEnable);
    m_btnDisable.SetCheck(!bEnable);
    // Each state of a button gets its own copy of the bitmap.
    const int enableImage = bEnable ? IDB_ENABLE_ON : IDB_ENABLE_OFF;
    const int disableImage = bEnable ? IDB_DISABLE_OFF : IDB_DISABLE_ON;
    m_btnEnable.SetImages(LoadResourceBitmap(enableImage, m_hWnd),
                          LoadResourceBitmap(enableImage, m_hWnd));
    m_btnDisable.SetImages(LoadResourceBitmap(disableImage, m_hWnd),
                           LoadResourceBitmap(disableImage, m_hWnd));
    // The same transparency, flat border and hand cursor are set again after every image change.
    for (CButtonST* button : {&m_btnEnable, &m_btnDisable}) {
        button->SetTransparent();
        button->SetBorder(FALSE, TRUE);
        button->SetHoverCursor(IDR_HAND_CURSOR, TRUE);
    }
    // The labels are transparent: the page repaints behind them in the colour that now
    // applies.
    for (int id : {IDC_ENABLE_LABEL, IDC_ENABLE_TEXT, IDC_DISABLE_LABEL, IDC_DISABLE_TEXT})
        InvalidateItem(id);
}

// --- progress ------------------------------------------------------------------------------

CPageStep3::CPageStep3(HWND parent) : CContentPage(IDD_PAGE_STEP3, parent) {}

BOOL CPageStep3::OnInitDialog() {
    CContentPage::OnInitDialog();
    m_progress.SubclassDlgItem(IDC_PROGRESS, m_hWnd);
    // With a range of 0 to 100 the bar position is the percentage itself.
    SendMessageW(m_progress.GetSafeHwnd(), PBM_SETRANGE32, 0, 100);
    m_stPercent = GetDlgItem(IDC_PERCENT);
    return TRUE;
}

// A call with 42 moves the bar to 42 and sets the label to "42%"; the label shows the number
// exactly as passed.
void CPageStep3::SetProgress(int nPercent) {
    SendMessageW(m_progress.GetSafeHwnd(), PBM_SETPOS, static_cast<WPARAM>(nPercent), 0);
    SetWindowTextW(m_stPercent, (std::to_wstring(nPercent) + L"%").c_str());
    // The label is transparent: the page repaints behind it so no old digit remains.
    InvalidateItem(IDC_PERCENT);
}

// --- finish --------------------------------------------------------------------------------

CPageFinish::CPageFinish(HWND parent) : CContentPage(IDD_PAGE_FINISH, parent) {}

BOOL CPageFinish::OnInitDialog() {
    CContentPage::OnInitDialog();
    m_stHeading = GetDlgItem(IDC_HEADING);
    return TRUE;
}

void CPageFinish::ShowResult(BOOL bEnabled) {
    // The heading is the only text this page changes at run time, chosen from bEnabled alone.
    SetWindowTextW(m_stHeading, bEnabled ? L"Auto-Standby has been enabled."
                                         : L"Auto-Standby has been disabled.");
    // A shorter text must not leave the end of the longer one behind.
    InvalidateItem(IDC_HEADING);
}
