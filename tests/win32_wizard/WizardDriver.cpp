/*
 * Drives a running wizard process from outside. The constructor starts it with private user
 * folders and waits until its window shows a page heading. Every query then lists that process's
 * visible top-level windows afresh by process id, and tells the wizard, the warning and a message
 * box apart by the control identifiers each one holds. The page on show is read from the heading
 * of the visible child dialog. Input goes through SendInput with short sleeps so the program can
 * react, and WaitFor polls a condition every 50 ms until a deadline.
 */
#include "WizardDriver.h"

#include "wizard/core/DialogTemplates.h"

#include <array>
#include <chrono>
#include <thread>

namespace wizardtest {

namespace res = dormane::res;
using namespace std::chrono_literals;

// Index 6 holds only the start of the last heading, because its ending depends on the outcome;
// Page matches that entry as a prefix.
const std::wstring& PageHeadingOf(int page) {
    static const std::array<std::wstring, 7> kHeadings = {
        L"Welcome to the Dormane",      L"Before proceeding, please make sure the following:",
        L"Checking current setting",    L"Select auto-standby mode",
        L"Updating your setting\u2026", L"One more step\u2026 ",
        L"Auto-Standby has been ", // then "enabled." or "disabled."
    };
    static const std::wstring kNone;
    // Any index outside 0 to 6 gets the empty kNone, so callers can compare the result without a
    // range check.
    return page >= 0 && page < 7 ? kHeadings[static_cast<size_t>(page)] : kNone;
}

WizardDriver::WizardDriver(const std::vector<std::string>& args, const std::string& root,
                           const std::string& program, const dormane::test::Environment& extra) {
    // With no program given, the build-time wizard path becomes argv[0].
    std::vector<std::string> argv{program.empty() ? std::string(DORMANE_WIZARD_PATH) : program};
    argv.insert(argv.end(), args.begin(), args.end());
    // The extra variables are appended after the private-folder ones.
    dormane::test::Environment environment = dormane::test::PrivateUserFolders::Variables(root);
    environment.insert(environment.end(), extra.begin(), extra.end());
    m_process = std::make_unique<dormane::test::BackgroundProcess>(argv, environment,
                                                                   root + "\\stderr.txt");
    m_pid = static_cast<DWORD>(m_process->Id());
    // The result of the wait is ignored: the constructor returns after the default 20 s even if no
    // window ever shows, so callers check Main themselves.
    WaitFor([this] { return Main() != nullptr && !PageHeading().empty(); });
}

WizardDriver::~WizardDriver() {
    // Once the exit has been recorded there is nothing to do. Otherwise the wizard is asked to
    // close by a posted Close click, given 5 s, and only then killed. If its window is already
    // gone, it is only waited for.
    if (!m_bExited) {
        if (const HWND main = Main())
            PostMessageW(main, WM_COMMAND, MAKEWPARAM(res::IDC_CLOSE, BN_CLICKED), 0);
        if (WaitForExit(5000) < 0)
            m_process->Kill();
    }
}

std::vector<HWND> WizardDriver::TopLevelWindows() const {
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } search{m_pid, {}};
    // The lambda captures nothing, so it converts to the callback pointer; the search state
    // travels through LPARAM. Returning TRUE keeps the enumeration going over every window.
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            // Hidden windows are skipped, so a dialog that has been created but not yet shown is
            // not found.
            if (pid == s->pid && IsWindowVisible(hwnd))
                s->found.push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WizardDriver::Main() const {
    for (HWND w : TopLevelWindows())
        if (GetDlgItem(w, res::IDC_NEXT) != nullptr)
            return w;
    return nullptr;
}

HWND WizardDriver::Warning() const {
    for (HWND w : TopLevelWindows())
        if (GetDlgItem(w, res::IDC_WARN_TITLE) != nullptr)
            return w;
    return nullptr;
}

HWND WizardDriver::MessageBox() const {
    for (HWND w : TopLevelWindows()) {
        wchar_t cls[16] = {};
        GetClassNameW(w, cls, 16);
        // "#32770" is the dialog class. A dialog with an OK button but neither Next nor a warning
        // title is taken as the message box.
        if (std::wstring(cls) == L"#32770" && GetDlgItem(w, res::IDC_NEXT) == nullptr &&
            GetDlgItem(w, res::IDC_WARN_TITLE) == nullptr && GetDlgItem(w, IDOK) != nullptr)
            return w;
    }
    return nullptr;
}

std::wstring WizardDriver::Text(HWND window, int controlId) const {
    wchar_t text[512] = {};
    if (window != nullptr)
        GetDlgItemTextW(window, controlId, text, 512);
    return text;
}

std::wstring WizardDriver::PageHeading() const {
    const HWND main = Main();
    if (main == nullptr)
        return {};
    // The first visible child dialog in z-order is the page on show; hidden pages are passed over.
    for (HWND child = GetWindow(main, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t cls[16] = {};
        GetClassNameW(child, cls, 16);
        if (std::wstring(cls) == L"#32770" && IsWindowVisible(child))
            return Text(child, res::IDC_HEADING);
    }
    return {};
}

int WizardDriver::Page() const {
    const std::wstring heading = PageHeading();
    if (heading.empty())
        return -1;
    // Headings 0 to 5 must match exactly. For example, "Auto-Standby has been enabled." matches
    // none of them, but it starts with entry 6, so the result is 6.
    for (int page = 0; page < 6; ++page)
        if (heading == PageHeadingOf(page))
            return page;
    return heading.rfind(PageHeadingOf(6), 0) == 0 ? 6 : -1;
}

bool WizardDriver::Visible(int controlId) const {
    const HWND main = Main();
    const HWND control = main != nullptr ? GetDlgItem(main, controlId) : nullptr;
    return control != nullptr && IsWindowVisible(control);
}

void WizardDriver::MovePointerTo(HWND window, int controlId) {
    const HWND control = window != nullptr ? GetDlgItem(window, controlId) : nullptr;
    RECT r{};
    if (control == nullptr || !GetWindowRect(control, &r))
        return;
    // The centre in screen coordinates: a control spanning x 100 to 180 is clicked at x 140. The
    // sleep lets the program see the hover first.
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    std::this_thread::sleep_for(100ms);
}

void WizardDriver::Click(HWND window, int controlId) {
    MovePointerTo(window, controlId);
    INPUT input[2] = {};
    input[0].type = INPUT_MOUSE;
    input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    input[1].type = INPUT_MOUSE;
    input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    // Press and release go out separately with a 50 ms gap, then 200 ms more for the click to be
    // handled.
    SendInput(1, &input[0], sizeof(INPUT));
    std::this_thread::sleep_for(50ms);
    SendInput(1, &input[1], sizeof(INPUT));
    std::this_thread::sleep_for(200ms);
}

void WizardDriver::Key(WORD virtualKey) {
    INPUT input[2] = {};
    input[0].type = INPUT_KEYBOARD;
    input[0].ki.wVk = virtualKey;
    input[1].type = INPUT_KEYBOARD;
    input[1].ki.wVk = virtualKey;
    input[1].ki.dwFlags = KEYEVENTF_KEYUP;
    // A keystroke sends press and release in a single call.
    SendInput(2, input, sizeof(INPUT));
    std::this_thread::sleep_for(200ms);
}

HWND WizardDriver::Focus() const {
    const HWND main = Main();
    if (main == nullptr)
        return nullptr;
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    // This reads the focus of the thread that owns the main window, so it also covers a warning
    // that this thread shows.
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

int WizardDriver::FocusId() const {
    const HWND focus = Focus();
    if (focus == nullptr)
        return -1;
    // A focused top-level window gives 0, and so does a focused page dialog.
    if ((GetWindowLongPtrW(focus, GWL_STYLE) & WS_CHILD) == 0)
        return 0;
    wchar_t cls[16] = {};
    GetClassNameW(focus, cls, 16);
    return std::wstring(cls) == L"#32770" ? 0 : GetDlgCtrlID(focus);
}

COLORREF WizardDriver::ScreenPixel(HWND window, int controlId, int x, int y) const {
    const HWND control = window != nullptr ? GetDlgItem(window, controlId) : nullptr;
    POINT p{x, y};
    // The point is in the control's client coordinates. GetPixel reads the screen itself, so any
    // window lying on top decides the colour.
    if (control == nullptr || !ClientToScreen(control, &p))
        return CLR_INVALID;
    HDC screen = GetDC(nullptr);
    const COLORREF colour = GetPixel(screen, p.x, p.y);
    ReleaseDC(nullptr, screen);
    return colour;
}

bool WizardDriver::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the deadline, so it runs at least once even with a zero
    // timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

bool WizardDriver::WaitForPage(int page, int timeoutMs) const {
    // The page only counts as reached while no warning covers it.
    return WaitFor([this, page] { return Page() == page && Warning() == nullptr; }, timeoutMs);
}

int WizardDriver::WaitForExit(int timeoutMs) {
    if (m_bExited)
        return m_nExitCode;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, m_pid);
    if (process == nullptr)
        return -1;
    // This waits on a fresh handle opened by process id. Only after the process has ended is
    // m_process->Wait asked for the status.
    const bool ended = WaitForSingleObject(process, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
    CloseHandle(process);
    // On a timeout, m_bExited stays false, so the destructor still closes or kills the process.
    if (!ended)
        return -1;
    m_nExitCode = m_process->Wait();
    m_bExited = true;
    return m_nExitCode;
}

} // namespace wizardtest
