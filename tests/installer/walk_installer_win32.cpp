// Walks the installer's pages as a user would, under wine on a private X
// display, and prints what it saw for check_installer.sh to judge: the licence page's texts
// and button, the finish page's check boxes (text, shown, ticked) and its text.
//
// usage: walk_installer install SETUP_EXE     (Welcome, Licence, Folder, Install, Finish)
// Lines printed: "licence-text=...", "licence-button=...", "checkbox=<text>|<shown>|<ticked>",
// "finish-text=...", "ended"; "FAIL: ..." and exit status 1 when a page did not come.
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kNext = 1; // the NSIS main window's Next/Install/Finish button
constexpr auto kPageTimeout = std::chrono::seconds(60);
// Wine's first window on a new display (fonts, the desktop) may take minutes to come.
constexpr auto kFirstWindowTimeout = std::chrono::seconds(300);

std::string Narrow(const std::wstring& wide) {
    if (wide.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
    for (char& c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

std::wstring TextOf(HWND window) {
    wchar_t text[4096] = {};
    SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                        2000, nullptr);
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

std::vector<HWND> Descendants(HWND parent) {
    std::vector<HWND> out;
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM param) {
            reinterpret_cast<std::vector<HWND>*>(param)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

HWND FindTopLevel(const std::wstring& title) {
    struct Search {
        std::wstring title;
        HWND found = nullptr;
    } search{title, nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) {
            auto* s = reinterpret_cast<Search*>(param);
            if (IsWindowVisible(window) && TextOf(window) == s->title) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::seconds timeout = kPageTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A visible control anywhere in the window whose text holds part.
HWND ShownWithText(HWND main, const std::wstring& part) {
    for (HWND child : Descendants(main))
        if (IsWindowVisible(child) && TextOf(child).find(part) != std::wstring::npos)
            return child;
    return nullptr;
}

bool Fail(const char* what) {
    std::printf("FAIL: %s\n", what);
    return false;
}

// A real click in the middle of a control, as the pointer gives it.
void ClickAt(HWND control) {
    RECT r{};
    if (!GetWindowRect(control, &r))
        return;
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    INPUT input[2] = {};
    input[0].type = INPUT_MOUSE;
    input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    input[1].type = INPUT_MOUSE;
    input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &input[0], sizeof(INPUT));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SendInput(1, &input[1], sizeof(INPUT));
}

// Presses the main button until done() says the press took: a click posted while a page is
// still being set up can be lost, so after the first try the pointer clicks it.
template <typename Done>
bool Press(HWND main, Done done) {
    HWND next = GetDlgItem(main, kNext);
    PostMessageW(next, BM_CLICK, 0, 0);
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (WaitFor(done, std::chrono::seconds(5)))
            return true;
        ClickAt(next);
    }
    return false;
}

// Waits for the page whose texts hold marker, then presses the main button.
bool PageThenNext(HWND main, const std::wstring& marker, const char* page) {
    if (!WaitFor([&] { return ShownWithText(main, marker) != nullptr; }))
        return Fail(page);
    HWND next = GetDlgItem(main, kNext);
    if (!WaitFor([&] { return IsWindowEnabled(next) != FALSE; }))
        return Fail(page);
    if (Press(main, [&] { return ShownWithText(main, marker) == nullptr; }))
        return true;
    return Fail(page);
}

void PrintCheckBoxes(HWND main) {
    for (HWND child : Descendants(main)) {
        if (ClassOf(child) != L"Button")
            continue;
        const LONG style = GetWindowLongW(child, GWL_STYLE) & 0x0F;
        if (style != BS_CHECKBOX && style != BS_AUTOCHECKBOX)
            continue;
        const LRESULT state = SendMessageW(child, BM_GETCHECK, 0, 0);
        std::printf("checkbox=%s|%d|%d\n", Narrow(TextOf(child)).c_str(),
                    IsWindowVisible(child) ? 1 : 0, state == BST_CHECKED ? 1 : 0);
    }
}

void PrintStatics(HWND main, const char* label) {
    for (HWND child : Descendants(main))
        if (IsWindowVisible(child) && ClassOf(child) == L"Static" && !TextOf(child).empty())
            std::printf("%s=%s\n", label, Narrow(TextOf(child)).c_str());
}

bool Install(const std::wstring& setup) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + setup + L"\"";
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return Fail("the installer did not start");
    HWND main = nullptr;
    if (!WaitFor([&] { return (main = FindTopLevel(L"Dormane Setup")) != nullptr; },
                 kFirstWindowTimeout))
        return Fail("no installer window");
    if (!PageThenNext(main, L"Welcome to Dormane Setup", "the welcome page"))
        return false;
    if (!WaitFor([&] { return ShownWithText(main, L"For your information") != nullptr; }))
        return Fail("the licence page");
    PrintStatics(main, "licence-text");
    std::printf("licence-button=%s\n", Narrow(TextOf(GetDlgItem(main, kNext))).c_str());
    PostMessageW(GetDlgItem(main, kNext), BM_CLICK, 0, 0);
    if (!PageThenNext(main, L"Destination Folder", "the folder page"))
        return false;
    if (!WaitFor([&] { return ShownWithText(main, L"Dormane is installed") != nullptr; }))
        return Fail("the finish page");
    PrintCheckBoxes(main);
    PrintStatics(main, "finish-text");
    PostMessageW(GetDlgItem(main, kNext), BM_CLICK, 0, 0);
    WaitForSingleObject(process.hProcess, 60000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    std::printf("ended\n");
    return true;
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 3) {
        std::fprintf(stderr, "usage: walk_installer install PROGRAM\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    if (mode != L"install") {
        std::fprintf(stderr, "usage: walk_installer install PROGRAM\n");
        return 2;
    }
    const bool ok = Install(argv[2]);
    std::fflush(stdout);
    return ok ? 0 : 1;
}
