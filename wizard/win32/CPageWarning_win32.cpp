#include "wizard/win32/CPageWarning_win32.h"

#include "WinText.h"
#include "wizard/core/DialogTemplates.h"
#include "wizard/win32/Accessible_win32.h"
#include "wizard/win32/Pages_win32.h"
#include "wizard/win32/Palette_win32.h"

#include <commctrl.h>

using namespace dormane::res;
namespace palette = dormane::palette;

namespace {
constexpr UINT_PTR kFrameSubclassId = 1;
} // namespace

CPageWarning::CPageWarning(unsigned code, HWND owner)
    : CDialogEx(IDD_WARNING, owner), m_nCode(code), m_pText(FindWarningText(code)),
      m_pStyle(std::make_unique<CPageEx>()) {}

CPageWarning::CPageWarning(const WarningText& text, HWND owner) : CPageWarning(text.code, owner) {
    m_pText = &text;
}

CPageWarning::~CPageWarning() = default;

BOOL CPageWarning::OnInitDialog() {
    CDialogEx::OnInitDialog();
    m_btnBack.SubclassDlgItem(IDC_WARN_BACK, m_hWnd);
    m_btnRetry.SubclassDlgItem(IDC_WARN_RETRY, m_hWnd);
    m_stMessage = GetDlgItem(IDC_WARN_MESSAGE);
    m_stTitle = GetDlgItem(IDC_WARN_TITLE);
    SetWindowSubclass(m_hWnd, FrameProc, kFrameSubclassId, reinterpret_cast<DWORD_PTR>(this));
    dormane::access::DescribeAlert(m_hWnd);

    StyleButton(m_btnRetry);
    StyleButton(m_btnBack);
    if (const WarningText* w = m_pText) {
        m_strTitle = dormane::win::Widen(w->title);
        m_strMessage = dormane::win::Widen(w->message);
        SetWindowTextW(m_stTitle, m_strTitle.c_str());
        // The dialog has no caption bar: its window text only names it for screen readers.
        SetWindowTextW(m_hWnd, m_strTitle.c_str());
        SetWindowTextW(m_stMessage, m_strMessage.c_str());
        ShowWindow(m_btnBack.GetSafeHwnd(), w->backShown ? SW_SHOW : SW_HIDE);
        SetWindowTextW(m_btnBack.GetSafeHwnd(), dormane::win::Widen(w->back).c_str());
        ShowWindow(m_btnRetry.GetSafeHwnd(), SW_SHOW);
        SetWindowTextW(m_btnRetry.GetSafeHwnd(), dormane::win::Widen(w->retry).c_str());
    }

    // Centred over the owner, the wizard's window.
    RECT owner{};
    RECT self{};
    if (m_hParent != nullptr && GetWindowRect(m_hParent, &owner) && GetWindowRect(m_hWnd, &self)) {
        const int width = self.right - self.left;
        const int height = self.bottom - self.top;
        SetWindowPos(m_hWnd, nullptr, owner.left + (owner.right - owner.left - width) / 2,
                     owner.top + (owner.bottom - owner.top - height) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The focus goes to 1100, the first button of the tab order, and makes it the default
    // button, so that Enter presses it (Retry, or the lone "Back" of a failed update).
    SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(m_btnRetry.GetSafeHwnd()), TRUE);
    return FALSE;
}

void CPageWarning::StyleButton(CButtonST& button) {
    StyleGreyButton(button, m_pStyle->m_fontButton);
}

void CPageWarning::OnCommand(int id, int code) {
    switch (id) {
    case IDC_WARN_BACK:
        if (code == BN_CLICKED)
            OnBnClickedBack();
        break;
    case IDC_WARN_RETRY:
        if (code == BN_CLICKED)
            OnBnClickedRetry();
        break;
    case IDCANCEL: // Escape and the close command
        EndDialog(IDCANCEL);
        break;
    default:
        break; // no other command answers the warning
    }
}

void CPageWarning::OnBnClickedBack() {
    EndDialog(IDCANCEL);
}

void CPageWarning::OnBnClickedRetry() {
    // An unknown code: only Back answers.
    if (const WarningText* w = m_pText)
        EndDialog(w->retryAnswersOk ? IDOK : IDCANCEL);
}

INT_PTR CPageWarning::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The dialog cannot be moved, neither from its system menu nor by dragging.
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_MOVE)
        return TRUE;
    return CDialogEx::WindowProc(message, wParam, lParam);
}

LRESULT CALLBACK CPageWarning::FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR, DWORD_PTR ref) {
    const LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_MOVE:
    case WM_NOTIFY:
    case WM_NCPAINT:
    case WM_NCACTIVATE:
        if (IsWindow(hwnd)) {
            HDC dc = GetWindowDC(hwnd);
            reinterpret_cast<CPageWarning*>(ref)->PaintFrame(dc);
            ReleaseDC(hwnd, dc);
        }
        break;
    case WM_NCDESTROY:
        RemoveWindowSubclass(hwnd, FrameProc, kFrameSubclassId);
        break;
    default:
        break;
    }
    return result;
}

void CPageWarning::PaintFrame(HDC dc) {
    if (m_hWnd == nullptr)
        return;
    // The client area is drawn again over the inner part of the strips: the blue stays on
    // the border.
    InvalidateRect(m_hWnd, nullptr, TRUE);
    const HBRUSH brush = CreateSolidBrush(palette::kFrameBlue);
    const HGDIOBJ old = SelectObject(dc, brush);
    RECT r{};
    GetWindowRect(m_hWnd, &r);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    const int fx = GetSystemMetrics(SM_CXFRAME);
    const int fy = GetSystemMetrics(SM_CYFRAME);
    PatBlt(dc, 0, 0, w, fy + 1, PATCOPY);
    PatBlt(dc, 0, 0, fx, h, PATCOPY);
    PatBlt(dc, 0, h - fy - 1, w, fy + 1, PATCOPY);
    PatBlt(dc, w - fx, 0, fx, h, PATCOPY);
    SelectObject(dc, old);
    DeleteObject(brush);
}
