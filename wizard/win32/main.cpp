// dormane.exe: the wizard for Windows.
#include "WinText.h"
#include "wizard/win32/CPelkoFWUpdateApp_win32.h"

#include <windows.h>

#include <shellapi.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // The arguments as typed, whatever the ANSI code page could not hold.
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; wide != nullptr && i < count; ++i)
        args.push_back(dormane::win::Narrow(wide[i]));
    if (wide != nullptr)
        LocalFree(wide);
    return RunDormane(args);
}
