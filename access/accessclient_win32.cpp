// Starting the access helper elevated and reading its status, on Windows.
#include "AccessClient.h"

#include "WinText.h"

#include <shellapi.h>

namespace dormane::access {

namespace {

// Cuts the module path at its last backslash: C:\x\app.exe gives C:\x. n bounds the copy, so the
// string holds only what GetModuleFileNameW wrote; a path without a backslash comes back whole.
std::wstring ProgramFolder() {
    wchar_t self[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self, n);
    return folder.substr(0, folder.find_last_of(L'\\'));
}

} // namespace

bool HelperSupported() {
    return true;
}

// Checks that the helper file exists before asking for elevation, so a missing file gives an
// install message instead of Windows' consent prompt. Each argument is quoted and the arguments
// are joined with single spaces; the helper's exit code and the last line it recorded are returned
// once it ends.
HelperRun RunHelperElevated(const std::vector<std::string>& args) {
    HelperRun run;
    const std::wstring helper = ProgramFolder() + L"\\dormane-access.exe";
    if (GetFileAttributesW(helper.c_str()) == INVALID_FILE_ATTRIBUTES) {
        run.why = "dormane-access.exe is not in " + win::Narrow(ProgramFolder()) +
                  "; install Dormane again";
        return run;
    }
    std::wstring parameters;
    for (const std::string& arg : args)
        parameters += (parameters.empty() ? L"" : L" ") + win::QuoteArgument(win::Widen(arg));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOCLOSEPROCESS hands back hProcess to wait on, NOASYNC makes the call complete before it
    // returns, and FLAG_NO_UI keeps the shell from showing its own error box, so failures reach
    // the caller through GetLastError.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas"; // Windows asks the user for an administrator's consent
    info.lpFile = helper.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info) || !info.hProcess) {
        const DWORD error = GetLastError();
        run.declined = error == ERROR_CANCELLED;
        run.why = run.declined
                      ? "Windows' prompt was declined, so nothing was changed"
                      : "dormane-access.exe could not be started: " + win::ErrorText(error);
        return run;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    // Starts at 1 so that if GetExitCodeProcess fails and leaves it as it is, the run reads as
    // failed, not as exit 0.
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    run.started = true;
    run.exitCode = static_cast<int>(code);
    // A new RealSystem reads the LastRun value from the registry key; reading needs no elevation,
    // and it is empty when nothing was recorded.
    run.lastWords = MakeRealSystem(win::Narrow(ProgramFolder()))->LastRun();
    return run;
}

StatusReport ReadStatus() {
    // Status only reads: the device list, the record, the machine. No elevation needed.
    return Status(*MakeRealSystem(win::Narrow(ProgramFolder())));
}

} // namespace dormane::access
