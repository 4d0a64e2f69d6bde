#include "wizard/win32/CDlgBase_win32.h"

#include "wizard/core/DialogTemplates.h"
#include "wizard/core/WizardMessages.h"
#include "wizard/win32/CPageWarning_win32.h"
#include "wizard/win32/Pages_win32.h"
#include "wizard/win32/Palette_win32.h"

#include "BurnShield.h"
#include "Download.h"
#include "Network.h"
#include "Paths.h"
#include "Status.h"
#include "WinText.h"

#include <gdiplus.h>

#include <algorithm>

using namespace dormane::res;
namespace palette = dormane::palette;
namespace status = dormane::status;

namespace {

// Shows the "Initialization failed." box once the window is on screen, so that the start
// page stands behind it.
constexpr UINT WM_INIT_FAILED = WM_APP + 1;
constexpr wchar_t kAppName[] = L"Dormane";

} // namespace

static_assert(CWizardFlow::kAnswerOk == IDOK && CWizardFlow::kAnswerCancel == IDCANCEL);
// What the flow asks of this window, done with the window's controls; the engine and the
// worker threads are the flow's services (CWizardWorkers), not the window's.
class CDlgBase::CFlowWindow : public IWizardView {
public:
    explicit CFlowWindow(CDlgBase& dialog) : d(dialog) {}

    void ShowPage(int page) override { d.ShowPage(page); }
    void SetFrame(const Frame& frame) override {
        if (frame.steps != Steps::Unchanged)
            for (CButtonST* b : {&d.m_btnStep1, &d.m_btnStep2, &d.m_btnStep3, &d.m_btnStep4})
                ShowWindow(b->GetSafeHwnd(), frame.steps == Steps::Shown ? SW_SHOW : SW_HIDE);
        const HWND next = d.m_btnNext.GetSafeHwnd();
        SetWindowTextW(next, dormane::win::Widen(frame.next).c_str());
        ShowWindow(next, frame.nextShown ? SW_SHOW : SW_HIDE);
        SetWindowTextW(d.m_btnBack.GetSafeHwnd(), L"Back");
        ShowWindow(d.m_btnBack.GetSafeHwnd(), frame.backShown ? SW_SHOW : SW_HIDE);
    }
    void FocusMainAction(Focus focus) override {
        HWND target = nullptr;
        switch (focus) {
        case Focus::Next:
            target = d.m_btnNext.GetSafeHwnd();
            break;
        case Focus::Enable:
        case Focus::Disable:
            if (d.m_pPageStep2)
                target = (focus == Focus::Enable ? d.m_pPageStep2->m_btnEnable
                                                 : d.m_pPageStep2->m_btnDisable)
                             .GetSafeHwnd();
            break;
        case Focus::None:
            break;
        }
        // Where nothing acts the window itself holds the focus: a hidden button keeps none.
        if (target != nullptr)
            SendMessageW(d.m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
        else
            ::SetFocus(d.m_hWnd);
        // Enter presses "Next" wherever the focus is not on another push button.
        // DM_SETDEFID has the number of WM_CHECK_DONE (WM_USER + 1): WindowProc keeps this one
        // from the flow, which would take it for the end of a check.
        d.m_bSettingDefId = true;
        SendMessageW(d.m_hWnd, DM_SETDEFID, IDC_NEXT, 0);
        d.m_bSettingDefId = false;
    }
    void SetStepCurrent(int step) override {
        CButtonST* const buttons[] = {&d.m_btnStep1, &d.m_btnStep2, &d.m_btnStep3, &d.m_btnStep4};
        for (int i = 0; i < 4; ++i) {
            if (i == step)
                d.SetStepCurrent(*buttons[i]);
            else
                d.SetStepNormal(*buttons[i]);
        }
    }
    void HideAll() override { d.HideAll(); }
    int ShowWarning(unsigned code) override {
        CPageWarning warning(code, d.m_hWnd);
        return static_cast<int>(warning.DoModal());
    }
    int ShowNoAccess(AccessPage page) override {
        CPageWarning warning(FindAccessText(page), d.m_hWnd);
        return static_cast<int>(warning.DoModal());
    }
    void ShowMessage(const char* text) override {
        MessageBoxW(d.m_hWnd, dormane::win::Widen(text).c_str(), kAppName, MB_OK);
    }
    bool ReadChosenMode(bool& mode) override {
        if (!d.m_pPageStep2)
            return false;
        mode = d.m_pPageStep2->GetMode() != FALSE;
        return true;
    }
    void Post(unsigned message, intptr_t wParam) override {
        PostMessageW(d.m_hWnd, message, static_cast<WPARAM>(wParam), 0);
    }
    void SetTimer(int id, int milliseconds) override {
        ::SetTimer(d.m_hWnd, static_cast<UINT_PTR>(id), static_cast<UINT>(milliseconds), nullptr);
    }
    void KillTimer(int id) override { ::KillTimer(d.m_hWnd, static_cast<UINT_PTR>(id)); }
    void SetProgress(int percent) override {
        if (d.m_pPageStep3)
            d.m_pPageStep3->SetProgress(percent);
    }
    void ShowClosePending() override {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        EnableWindow(d.m_hWnd, FALSE);
    }
    void Close() override { d.EndDialog(IDCANCEL); }

private:
    CDlgBase& d;
};

CDlgBase::CDlgBase()
    : CDialogEx(IDD_MAIN, nullptr), m_pFlowWindow(std::make_unique<CFlowWindow>(*this)),
      m_flow(*m_pFlowWindow, m_workers),
      m_workers(m_flow, [this](unsigned message, intptr_t wParam) {
          PostMessageW(m_hWnd, message, static_cast<WPARAM>(wParam), 0);
      }) {
    // The local application-data folder and the firmware temp path below it; the Temp
    // folder is created here when missing. A failure shows later, as a download failure.
    dormane::InitLocalAppPaths();
}

CDlgBase::~CDlgBase() {
    // A worker still running uses the flow to the last: let it end first.
    m_workers.WaitForAll();
    m_pPageStart.reset();
    m_pPageStep1.reset();
    m_pPageCheck.reset();
    m_pPageStep2.reset();
    m_pPageStep3.reset();
    m_pPageStep4.reset();
    m_pPageFinish.reset();
    if (m_brWhite != nullptr)
        DeleteObject(m_brWhite);
    if (m_brGrey != nullptr)
        DeleteObject(m_brGrey);
    if (m_gdiplusToken != 0)
        Gdiplus::GdiplusShutdown(m_gdiplusToken);
}

// --- start-up ------------------------------------------------------------------------------

BOOL CDlgBase::OnInitDialog() {
    CDialogEx::OnInitDialog();
    m_stLogo = GetDlgItem(IDC_LOGO);
    m_stTitle = GetDlgItem(IDC_TITLE);
    m_stBottomBar = GetDlgItem(IDC_BOTTOM_BAR);
    m_stBrand = GetDlgItem(IDC_BRAND);
    m_stTitleStrip = GetDlgItem(IDC_TITLE_STRIP);
    m_stStepStrip = GetDlgItem(IDC_STEP_STRIP);
    m_btnClose.SubclassDlgItem(IDC_CLOSE, m_hWnd);
    m_btnNext.SubclassDlgItem(IDC_NEXT, m_hWnd);
    m_btnBack.SubclassDlgItem(IDC_BACK, m_hWnd);
    m_btnStep2.SubclassDlgItem(IDC_STEP2, m_hWnd);
    m_btnStep3.SubclassDlgItem(IDC_STEP3, m_hWnd);
    m_btnStep4.SubclassDlgItem(IDC_STEP4, m_hWnd);
    m_btnStep1.SubclassDlgItem(IDC_STEP1, m_hWnd);

    // Nothing draws with GDI+ yet; it is started as every window of the program expects.
    Gdiplus::GdiplusStartupInput gdiplus;
    Gdiplus::GdiplusStartup(&m_gdiplusToken, &gdiplus, nullptr);
    SetBackgroundColor(palette::kPageWhite, TRUE);
    // The desktop's drop shadows are left as the user set them: a program does not change
    // a setting of the whole desktop for its own look.
    SetWindowTextW(m_hWnd, kAppName);
    m_pStyle = std::make_unique<CPageEx>();
    m_brWhite = CreateSolidBrush(palette::kPageWhite);
    m_brGrey = CreateSolidBrush(palette::kBarGrey);
    // The title is drawn in its own font: the static control selects it after asking for
    // its colours.
    SendMessageW(m_stTitle, WM_SETFONT, reinterpret_cast<WPARAM>(m_pStyle->m_fontTitle), TRUE);
    InitButtons();
    PlaceOnScreen();
    SwitchPage(PAGE_START);
    m_bAttached = false;

    // WinUSB stands in for the vendor-command driver: there is no driver file to write.
    if (m_workers.InitEngine() != status::kSuccess)
        PostMessageW(m_hWnd, WM_INIT_FAILED, 0, 0);
    return FALSE; // the flow has placed the focus
}

void CDlgBase::PlaceOnScreen() {
    // Centred on the work area of the monitor that holds the pointer, and kept in it: a
    // window larger than the area keeps its top-left corner (the title, the close button
    // reachable by moving it) inside.
    POINT pointer{};
    GetCursorPos(&pointer);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY), &monitor))
        return;
    const RECT area = monitor.rcWork;
    RECT window{};
    GetWindowRect(m_hWnd, &window);
    const LONG width = window.right - window.left;
    const LONG height = window.bottom - window.top;
    LONG x = area.left + (area.right - area.left - width) / 2;
    LONG y = area.top + (area.bottom - area.top - height) / 2;
    x = std::max(area.left, std::min(x, area.right - width));
    y = std::max(area.top, std::min(y, area.bottom - height));
    SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CDlgBase::ReportInitFailure() {
    // A modal dialog shows itself only once its queue is empty, after this posted message:
    // show it first, so that the start page stands behind the box.
    ShowWindow(m_hWnd, SW_SHOW);
    MessageBoxW(m_hWnd, L"Initialization failed.", kAppName, MB_OK);
    PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

void CDlgBase::InitButtons() {
    m_btnClose.SetImages(LoadResourceBitmap(IDB_CLOSE, m_hWnd),
                         LoadResourceBitmap(IDB_CLOSE, m_hWnd));
    m_btnClose.SetTransparent();
    m_btnClose.SetBorder(FALSE, TRUE);
    m_btnClose.SetHoverCursor(IDR_HAND_CURSOR, TRUE);
    m_btnClose.SetUndrawnCaption(L"Close");
    SetupNavButton(m_btnNext);
    SetupNavButton(m_btnBack);
    // The step numbers only show where the wizard is: no tab stops.
    for (CButtonST* b : {&m_btnStep1, &m_btnStep2, &m_btnStep3, &m_btnStep4}) {
        const HWND step = b->GetSafeHwnd();
        SetWindowLongPtrW(step, GWL_STYLE,
                          GetWindowLongPtrW(step, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_TABSTOP));
    }
}

void CDlgBase::SetupNavButton(CButtonST& button) {
    StyleGreyButton(button, m_pStyle->m_fontButton);
}

HBRUSH CDlgBase::OnCtlColor(HDC dc, HWND control, UINT message) {
    const HBRUSH base = CDialogEx::OnCtlColor(dc, control, message);
    if (message == WM_CTLCOLORDLG)
        return m_brWhite;
    const auto hollow = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    switch (GetDlgCtrlID(control)) {
    case IDC_TITLE_STRIP:
    case IDC_STEP_STRIP:
    case IDC_NEXT:
    case IDC_BACK:
        SetBkMode(dc, TRANSPARENT);
        return hollow;
    case IDC_BOTTOM_BAR:
        return m_brGrey;
    case IDC_TITLE:
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, palette::kTextBlack);
        SelectObject(dc, m_pStyle->m_fontTitle);
        return hollow;
    default:
        return base;
    }
}

// --- pages ---------------------------------------------------------------------------------

CDialogEx* CDlgBase::Page(int page) const {
    switch (page) {
    case PAGE_START:
        return m_pPageStart.get();
    case PAGE_STEP1:
        return m_pPageStep1.get();
    case PAGE_CHECK:
        return m_pPageCheck.get();
    case PAGE_STEP2:
        return m_pPageStep2.get();
    case PAGE_STEP3:
        return m_pPageStep3.get();
    case PAGE_STEP4:
        return m_pPageStep4.get();
    case PAGE_FINISH:
        return m_pPageFinish.get();
    default:
        return nullptr;
    }
}

namespace {

template <class Page>
Page& EnsurePage(std::unique_ptr<Page>& pointer, HWND owner, const RECT& place, HWND after) {
    if (!pointer) {
        auto page = std::make_unique<Page>(owner);
        page->Create();
        // Right after the close button in the tab order: Tab goes through the page's
        // controls before Back and Next, in reading order.
        SetWindowPos(page->GetSafeHwnd(), after, place.left, place.top, place.right - place.left,
                     place.bottom - place.top, SWP_NOACTIVATE);
        pointer = std::move(page);
    }
    return *pointer;
}

} // namespace

void CDlgBase::ShowPage(int page) {
    // The pages fill the band between the title strip and the step strip.
    const RECT title = ItemRect(IDC_TITLE_STRIP);
    const RECT steps = ItemRect(IDC_STEP_STRIP);
    const int top = title.bottom - title.top;
    const RECT place{0, top, steps.right, steps.top};

    for (int other = PAGE_START; other <= PAGE_FINISH; ++other)
        if (other != page)
            if (CDialogEx* p = Page(other))
                ShowWindow(p->GetSafeHwnd(), SW_HIDE);

    switch (page) {
    case PAGE_START:
        ShowWindow(EnsurePage(m_pPageStart, m_hWnd, place, m_btnClose.GetSafeHwnd()).GetSafeHwnd(),
                   SW_SHOW);
        break;
    case PAGE_STEP1:
        ShowWindow(EnsurePage(m_pPageStep1, m_hWnd, place, m_btnClose.GetSafeHwnd()).GetSafeHwnd(),
                   SW_SHOW);
        break;
    case PAGE_CHECK: {
        CPageCheck& check = EnsurePage(m_pPageCheck, m_hWnd, place, m_btnClose.GetSafeHwnd());
        ShowWindow(check.GetSafeHwnd(), SW_SHOW);
        if (check.m_picture.LoadFromResource(MAKEINTRESOURCEW(IDR_BUSY_GIF), L"gif"))
            check.m_picture.Show();
        break;
    }
    case PAGE_STEP2: {
        CPageStep2& mode = EnsurePage(m_pPageStep2, m_hWnd, place, m_btnClose.GetSafeHwnd());
        ShowWindow(mode.GetSafeHwnd(), SW_SHOW);
        mode.SetMode(m_bCurrentMode ? TRUE : FALSE);
        break;
    }
    case PAGE_STEP3:
        ShowWindow(EnsurePage(m_pPageStep3, m_hWnd, place, m_btnClose.GetSafeHwnd()).GetSafeHwnd(),
                   SW_SHOW);
        break;
    case PAGE_STEP4:
        ShowWindow(EnsurePage(m_pPageStep4, m_hWnd, place, m_btnClose.GetSafeHwnd()).GetSafeHwnd(),
                   SW_SHOW);
        break;
    case PAGE_FINISH: {
        CPageFinish& finish = EnsurePage(m_pPageFinish, m_hWnd, place, m_btnClose.GetSafeHwnd());
        ShowWindow(finish.GetSafeHwnd(), SW_SHOW);
        finish.ShowResult(m_bChosenMode ? TRUE : FALSE);
        break;
    }
    default:
        break;
    }
}

void CDlgBase::UpdateStepIndicator(int page) {
    m_pFlowWindow->SetStepCurrent(CWizardFlow::StepOfPage(page));
}

namespace {

void StyleStep(HWND window, CButtonST& button, COLORREF colour, HFONT font) {
    button.SetTransparent();
    button.SetBorder(FALSE, TRUE);
    for (int slot : {CLR_FG_HOT, CLR_FG_NORMAL, CLR_FG_FOCUS})
        button.SetButtonColor(slot, colour, TRUE);
    SendMessageW(button.GetSafeHwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    // The button is transparent: the window repaints behind it.
    RECT r{};
    GetWindowRect(button.GetSafeHwnd(), &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    InvalidateRect(window, &r, TRUE);
}

} // namespace

void CDlgBase::SetStepNormal(CButtonST& button) {
    StyleStep(m_hWnd, button, palette::kTextBlack, m_pStyle->m_fontStep);
}

void CDlgBase::SetStepCurrent(CButtonST& button) {
    StyleStep(m_hWnd, button, palette::kAccentBlue, m_pStyle->m_fontStepCurrent);
}

void CDlgBase::HideAll() {
    for (CButtonST* b : {&m_btnStep1, &m_btnStep2, &m_btnStep3, &m_btnStep4})
        ShowWindow(b->GetSafeHwnd(), SW_HIDE);
    for (int page = PAGE_START; page <= PAGE_FINISH; ++page)
        if (CDialogEx* p = Page(page))
            ShowWindow(p->GetSafeHwnd(), SW_HIDE);
    ShowWindow(m_btnNext.GetSafeHwnd(), SW_HIDE);
    ShowWindow(m_btnBack.GetSafeHwnd(), SW_HIDE);
}

// --- messages ------------------------------------------------------------------------------

void CDlgBase::OnCommand(int id, int code) {
    if (code != BN_CLICKED)
        return;
    switch (id) {
    case IDC_CLOSE:
    case IDCANCEL: // Escape
        OnBnClickedClose();
        break;
    case IDC_NEXT:
    case IDOK: // Enter where no push button takes it (an option has the focus): "Next"
        OnBnClickedNext();
        break;
    case IDC_BACK:
        OnBnClickedBack();
        break;
    default:
        break; // the step numbers do nothing
    }
}

bool CDlgBase::BlockSessionEnd() {
    int percent = 0;
    if (m_workers.BurnProgress(percent) != status::kBurnRunning)
        return false;
    ShutdownBlockReasonCreate(m_hWnd, L"Updating the speaker's firmware");
    return true;
}

INT_PTR CDlgBase::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == DM_SETDEFID && m_bSettingDefId)
        return TRUE;
    switch (message) {
    case WM_TIMER:
        m_flow.OnTimer(static_cast<int>(wParam));
        return TRUE;
    case WM_CLOSE: // the system menu, Alt+F4
        m_flow.RequestClose();
        return TRUE;
    case WM_INIT_FAILED:
        ReportInitFailure();
        return TRUE;
    case WM_QUERYENDSESSION:
        // A logout or a shutdown waits while the EEPROM is being written.
        SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, BlockSessionEnd() ? FALSE : TRUE);
        return TRUE;
    case WM_UPDATE_DONE:
        ShutdownBlockReasonDestroy(m_hWnd);
        m_flow.WindowProc(message, static_cast<intptr_t>(wParam), lParam);
        return TRUE;
    case WM_DPICHANGED:
        OnDpiChanged(wParam, lParam);
        return TRUE;
    case WM_LBUTTONDOWN:
        // The window has no caption bar: a press on its own surface moves it.
        SendMessageW(m_hWnd, WM_SYSCOMMAND, 0xF012, 0);
        return FALSE;
    default:
        if (m_flow.WindowProc(message, static_cast<intptr_t>(wParam), lParam))
            return TRUE;
        return CDialogEx::WindowProc(message, wParam, lParam);
    }
}
