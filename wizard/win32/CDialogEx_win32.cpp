/*
 * Builds each dialog's in-memory template once, in the constructor, then makes the window from it
 * either as a child page (Create) or modally (DoModal), both through the static DialogProc.
 * DialogProc ties the object to its window on WM_INITDIALOG and unties it on WM_NCDESTROY; in
 * between, every message goes to the virtual WindowProc, which dispatches to OnInitDialog,
 * OnCommand and OnCtlColor. OnInitDialog sets the background brush, which OnCtlColor returns for
 * the dialog itself. Texts listed in the template's text-style table get their colour and font
 * from that table and from Style(); other statics and buttons fall back to the background brush or
 * a hollow brush.
 */
#include "wizard/win32/CDialogEx_win32.h"

#include "wizard/core/TextStyles.h"
#include "wizard/win32/Accessible_win32.h"
#include "wizard/win32/CPageEx_win32.h"
#include "wizard/win32/DialogTemplateEx.h"
#include "wizard/win32/DpiArtwork.h"
#include "wizard/win32/KeyboardCues.h"
#include "wizard/win32/Palette_win32.h"

#include <uxtheme.h>

#include <cwchar>

namespace res = dormane::res;

namespace {

COLORREF ColourOf(res::PaletteColour colour) {
    return dormane::palette::ToColorRef(dormane::palette::rgb::Of(colour));
}

// The buffer takes 15 characters and a terminator, so longer class names are cut off; the
// comparison suits short names such as "Static" and "Button".
bool ClassIs(HWND control, const wchar_t* name) {
    wchar_t cls[16] = {};
    GetClassNameW(control, cls, 16);
    return std::wcscmp(cls, name) == 0;
}

} // namespace

CDialogEx::CDialogEx(int templateId, HWND parent)
    : m_hParent(parent), m_nTemplateId(templateId),
      m_template(dormane::res::win32::BuildDialogTemplate(templateId)),
      m_crBackground(GetSysColor(COLOR_BTNFACE)) {}

// A modal dialog's window is destroyed by the dialog manager once EndDialog runs, so only a child
// page's remaining window is destroyed here. The background brush belongs to the object.
CDialogEx::~CDialogEx() {
    if (m_hWnd != nullptr && !m_bModal)
        DestroyWindow(m_hWnd);
    if (m_brBackground != nullptr)
        DeleteObject(m_brBackground);
}

HINSTANCE CDialogEx::ResourceModule() {
    return GetModuleHandleW(nullptr);
}

BOOL CDialogEx::Create() {
    if (m_hWnd != nullptr)
        return TRUE;
    if (m_template.empty())
        return FALSE;
    return CreateDialogIndirectParamW(
               ResourceModule(), reinterpret_cast<LPCDLGTEMPLATEW>(m_template.data()), m_hParent,
               DialogProc, reinterpret_cast<LPARAM>(this)) != nullptr;
}

INT_PTR CDialogEx::DoModal() {
    if (m_template.empty())
        return -1;
    // Set before the call, so the destructor leaves the modal window to the dialog manager.
    m_bModal = true;
    return DialogBoxIndirectParamW(ResourceModule(),
                                   reinterpret_cast<LPCDLGTEMPLATEW>(m_template.data()), m_hParent,
                                   DialogProc, reinterpret_cast<LPARAM>(this));
}

void CDialogEx::EndDialog(INT_PTR result) {
    if (m_hWnd != nullptr)
        ::EndDialog(m_hWnd, result);
}

HWND CDialogEx::GetDlgItem(int id) const {
    return m_hWnd != nullptr ? ::GetDlgItem(m_hWnd, id) : nullptr;
}

RECT CDialogEx::ItemRect(int id) const {
    RECT r{};
    const HWND item = GetDlgItem(id);
    if (item == nullptr)
        return r;
    GetWindowRect(item, &r);
    // Treats the rectangle as two points, top-left and bottom-right, and maps them from screen
    // coordinates to this dialog's client coordinates.
    MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void CDialogEx::InvalidateItem(int id) {
    const RECT r = ItemRect(id);
    InvalidateRect(m_hWnd, &r, TRUE);
}

void CDialogEx::SetBackgroundColor(COLORREF colour, BOOL repaint) {
    m_crBackground = colour;
    // Each call replaces the brush, and the old one is deleted first, so repeated calls do not
    // leak brushes.
    if (m_brBackground != nullptr)
        DeleteObject(m_brBackground);
    m_brBackground = CreateSolidBrush(colour);
    if (repaint && m_hWnd != nullptr)
        InvalidateRect(m_hWnd, nullptr, TRUE);
}

BOOL CDialogEx::OnInitDialog() {
    SetBackgroundColor(dormane::palette::kPageWhite, TRUE);
    dormane::win::PickDialogArtwork(m_hWnd, m_nTemplateId, dormane::win::ArtworkDpi(m_hWnd));
    // The static control draws with its own font after it has asked for its colours, so
    // the font the table names is given to the control as well.
    if (const CPageEx* style = Style()) {
        for (const res::TextStyle& row : res::TextStylesOf(m_nTemplateId))
            if (const HWND text = GetDlgItem(row.id))
                SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(*style, row.font)),
                             TRUE);
    }
    dormane::access::DescribeControls(m_hWnd);
    // A window of its own (the wizard, a warning), not a page inside one.
    dormane::win::WatchKeyboardForFocusCues();
    return TRUE;
}

void CDialogEx::OnCommand(int, int) {}

HBRUSH CDialogEx::OnCtlColor(HDC dc, HWND control, UINT message) {
    // The brush is null until SetBackgroundColor has run.
    if (message == WM_CTLCOLORDLG)
        return m_brBackground;
    if (message != WM_CTLCOLORSTATIC)
        return nullptr;
    const auto hollow = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    const res::TextStyle* row = res::FindTextStyle(m_nTemplateId, GetDlgCtrlID(control));
    const CPageEx* style = Style();
    if (row != nullptr && style != nullptr) {
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, ColourOf(res::ResolveTextColour(row->colour, EnableSelected())));
        if (const HFONT font = FontOf(*style, row->font))
            SelectObject(dc, font);
        // A hollow brush together with TRANSPARENT mode leaves the dialog's painted background
        // visible behind the text.
        return hollow;
    }
    // Texts and pictures on a dialog with a background colour of its own.
    if (ClassIs(control, L"Static") || ClassIs(control, L"Button")) {
        SetBkMode(dc, TRANSPARENT);
        return IsAppThemed() ? m_brBackground : hollow;
    }
    // Null tells the dialog manager to use its default colours for this control.
    return nullptr;
}

INT_PTR CDialogEx::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_DESTROY:
        dormane::win::ReleaseDialogArtwork(m_hWnd, m_nTemplateId);
        dormane::win::ForgetKeyboardUse(m_hWnd);
        return FALSE;
    case WM_COMMAND:
        // LOWORD is the control or command id, and HIWORD is the notification code.
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        return reinterpret_cast<INT_PTR>(
            OnCtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), message));
    case WM_PAINT: {
        // Nothing is drawn here: the background is erased in the page colour and every
        // control draws itself.
        PAINTSTRUCT ps;
        BeginPaint(m_hWnd, &ps);
        EndPaint(m_hWnd, &ps);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK CDialogEx::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that arrive before WM_INITDIALOG find the slot still zero, so they go to the dialog
    // manager.
    auto* self = reinterpret_cast<CDialogEx*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<CDialogEx*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        // m_hWnd is set before WindowProc runs, so OnInitDialog can already reach the controls.
        self->m_hWnd = hwnd;
    }
    if (self == nullptr)
        return FALSE;
    const INT_PTR result = self->WindowProc(message, wParam, lParam);
    // WM_NCDESTROY is the window's last message. Clearing both links after it means later calls on
    // the object see no window, and the destructor does not destroy it twice.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        self->m_hWnd = nullptr;
    }
    return result;
}
