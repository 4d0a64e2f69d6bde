/*
 * The wizard's content pages derive from CContentPage, which hands each one a CPageEx style object
 * through Style(). Each page's OnInitDialog runs the base first and then attaches its custom
 * controls to template items or keeps plain handles to its labels. The owning window drives the
 * pages through SetMode, SetProgress and ShowResult, which update the controls and invalidate the
 * transparent labels so the page repaints behind them. StyleGreyButton colours the caption
 * buttons, and LoadResourceBitmap loads bitmaps matched to a window's DPI.
 */
#include "wizard/win32/Pages_win32.h"

#include "wizard/core/DialogTemplates.h"
#include "wizard/core/PageLook.h"
#include "wizard/win32/DpiArtwork.h"
#include "wizard/win32/Palette_win32.h"

#include "WinText.h"

#include <commctrl.h>

#include <string>

using namespace dormane::res;

HBITMAP LoadResourceBitmap(int id, HWND window) {
    // The window's artwork DPI picks the bitmap's resolution, so a page on a scaled screen gets
    // larger artwork.
    return dormane::win::LoadBitmapForDpi(id, dormane::win::ArtworkDpi(window));
}

void StyleGreyButton(CButtonST& button, HFONT font) {
    namespace palette = dormane::palette;
    // Only the hover state turns blue; normal and focus share the grey, and the text stays
    // page-white in all three.
    button.SetButtonColor(CLR_BK_HOT, palette::kAccentBlue);
    button.SetButtonColor(CLR_BK_NORMAL, palette::kButtonGrey);
    button.SetButtonColor(CLR_BK_FOCUS, palette::kButtonGrey);
    button.SetButtonColor(CLR_FG_HOT, palette::kPageWhite);
    button.SetButtonColor(CLR_FG_NORMAL, palette::kPageWhite);
    button.SetButtonColor(CLR_FG_FOCUS, palette::kPageWhite);
    // TRUE makes the button redraw at once in the new font.
    SendMessageW(button.GetSafeHwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    button.SetHoverCursor(IDR_HAND_CURSOR, TRUE);
}

CContentPage::CContentPage(int templateId, HWND parent)
    : CDialogEx(templateId, parent), m_pStyle(std::make_unique<CPageEx>()) {}

CPageStart::CPageStart(HWND parent) : CContentPage(IDD_PAGE_START, parent) {}

CPageStep1::CPageStep1(HWND parent) : CContentPage(IDD_PAGE_STEP1, parent) {}

CPageStep4::CPageStep4(HWND parent) : CContentPage(IDD_PAGE_STEP4, parent) {}

// --- check ---------------------------------------------------------------------------------

CPageCheck::CPageCheck(HWND parent) : CContentPage(IDD_PAGE_CHECK, parent) {}

BOOL CPageCheck::OnInitDialog() {
    // The base's setup runs before the controls are attached.
    CContentPage::OnInitDialog();
    // Attaches the picture control to the template's existing item rather than creating a new
    // window.
    m_picture.SubclassDlgItem(IDC_ANIMATION, m_hWnd);
    return TRUE;
}

// --- mode ----------------------------------------------------------------------------------

CPageStep2::CPageStep2(HWND parent) : CContentPage(IDD_PAGE_STEP2, parent) {}

BOOL CPageStep2::OnInitDialog() {
    CContentPage::OnInitDialog();
    // Both option buttons come from the template and are only subclassed here.
    m_btnEnable.SubclassDlgItem(IDC_ENABLE, m_hWnd);
    m_btnDisable.SubclassDlgItem(IDC_DISABLE, m_hWnd);
    // Options, not actions: Enter on them goes on with "Next".
    m_btnEnable.SetOption(TRUE);
    m_btnDisable.SetOption(TRUE);
    // Named for screen readers by their labels.
    m_btnEnable.SetUndrawnCaption(L"Enable Auto-Standby");
    m_btnDisable.SetUndrawnCaption(L"Disable Auto-Standby");
    // The labels stay plain static windows; only their handles are kept.
    m_stEnable = GetDlgItem(IDC_ENABLE_LABEL);
    m_stDisable = GetDlgItem(IDC_DISABLE_LABEL);
    m_stEnableText = GetDlgItem(IDC_ENABLE_TEXT);
    m_stDisableText = GetDlgItem(IDC_DISABLE_TEXT);
    return TRUE;
}

// Only clicks count; other notifications are ignored, and clicking the chosen option again
// reapplies the same mode.
void CPageStep2::OnCommand(int id, int code) {
    if (code != BN_CLICKED)
        return;
    if (id == IDC_ENABLE)
        SetMode(TRUE);
    else if (id == IDC_DISABLE)
        SetMode(FALSE);
}

void CPageStep2::SetMode(BOOL bEnable) {
    // This is the value GetMode and EnableSelected report.
    m_bEnable = bEnable;
    // ModePageLookOf decides which button shows checked and which image each one uses for this
    // mode.
    const ModePageLook look = ModePageLookOf(bEnable != FALSE);
    m_btnEnable.SetCheck(look.enableChosen ? TRUE : FALSE);
    m_btnDisable.SetCheck(look.disableChosen ? TRUE : FALSE);
    // Each state of a button gets its own copy of the bitmap.
    m_btnEnable.SetImages(LoadResourceBitmap(look.enableImage, m_hWnd),
                          LoadResourceBitmap(look.enableImage, m_hWnd));
    m_btnDisable.SetImages(LoadResourceBitmap(look.disableImage, m_hWnd),
                           LoadResourceBitmap(look.disableImage, m_hWnd));
    // The transparency, border and cursor are set again after each image change.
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
    // A 0 to 100 range lets the percentage be used as the bar position directly: 42 puts the bar
    // at 42.
    SendMessageW(m_progress.GetSafeHwnd(), PBM_SETRANGE32, 0, 100);
    m_stPercent = GetDlgItem(IDC_PERCENT);
    return TRUE;
}

void CPageStep3::SetProgress(int nPercent) {
    SendMessageW(m_progress.GetSafeHwnd(), PBM_SETPOS, static_cast<WPARAM>(nPercent), 0);
    // Widen turns the core's narrow text into the wide string SetWindowTextW takes.
    SetWindowTextW(m_stPercent, dormane::win::Widen(PercentText(nPercent)).c_str());
    // Screen readers hear the bar's new value.
    NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, m_progress.GetSafeHwnd(), OBJID_CLIENT, CHILDID_SELF);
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
    // Any nonzero BOOL counts as enabled.
    SetWindowTextW(m_stHeading, dormane::win::Widen(FinishHeading(bEnabled != FALSE)).c_str());
    // A shorter text must not leave the end of the longer one behind.
    InvalidateItem(IDC_HEADING);
}
