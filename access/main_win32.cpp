// dormane-access.exe: gives the speaker's HID interface to WinUSB so that Dormane can reach
// the speaker (allow), gives it back to Windows' own driver (remove [--all]), and says how
// things stand (status, JSON). Runs as administrator (its manifest asks for it); what it does
// is Access.cpp, over Windows itself.
#include "Access.h"
#include "WinText.h"

#include <shellapi.h>

#include <cstdio>

int main() {
    SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; ++i)
        args.push_back(dormane::win::Narrow(wide[i]));
    if (wide)
        LocalFree(wide);

    // The package lies beside the program, in a folder only administrators can write.
    wchar_t self[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self, n);
    folder = folder.substr(0, folder.find_last_of(L'\\'));

    auto system = dormane::access::MakeRealSystem(dormane::win::Narrow(folder));
    std::string out;
    const int code = dormane::access::RunHelper(*system, args, out);
    std::fputs(out.c_str(), code == dormane::access::kExitUsage ? stderr : stdout);
    return code;
}
