#include "wizard/win32/CPelkoFWUpdateApp_win32.h"

#include "WinText.h"
#include "wizard/core/Options.h"
#include "wizard/win32/CDlgBase_win32.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <cstdio>
#include <sstream>

namespace {

// A program without a console of its own: what --help, --version and a usage error say goes
// to the standard output or error it was started with, else to the console of the command
// prompt that started it, else into a message box.
void Report(const std::string& text, bool error) {
    if (text.empty())
        return;
    const DWORD which = error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    HANDLE out = GetStdHandle(which);
    if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS))
        out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    DWORD written = 0;
    if (out != nullptr && out != INVALID_HANDLE_VALUE &&
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return;
    MessageBoxW(nullptr, dormane::win::Widen(text).c_str(), L"Dormane",
                MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

} // namespace

bool CPelkoFWUpdateApp::InitInstance() {
    // The check page's animation decodes its frames through OLE.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    {
        CDlgBase dialog;
        dialog.DoModal();
        m_nExitCode = dialog.ExitCode();
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return false;
}

int RunDormane(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    WizardOptions options;
    std::ostringstream out;
    std::ostringstream err;
    const int parsed =
        ParseWizardOptions(static_cast<int>(argv.size()), argv.data(), options, out, err, false);
    Report(out.str(), false);
    Report(err.str(), true);
    if (parsed >= 0)
        return parsed;
    std::string error;
    if (!ApplyWizardOptions(options, error)) {
        Report("dormane: " + error + "\n", true);
        return 2;
    }
    CPelkoFWUpdateApp app;
    app.InitInstance();
    return app.ExitCode();
}
