#include "Platform.h"

#include "AccessClient.h"
#include "WinText.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

std::vector<std::string> PrepareProcess(int, char**) {
    // The console shows what the program prints in UTF-8 (folder names such as "Zoë").
    SetConsoleOutputCP(CP_UTF8);
    // The arguments as typed, whatever the ANSI code page could not hold.
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; wide && i < count; ++i)
        args.push_back(dormane::win::Narrow(wide[i]));
    if (wide)
        LocalFree(wide);
    return args;
}

bool StdoutIsTerminal() {
    return _isatty(_fileno(stdout)) != 0;
}

bool StderrIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

void SetStdoutBinary() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

namespace {

// One piece of a word in double quotes, as the program's own parser (CommandLineToArgvW) reads
// it back: \" and the backslashes before it undone.
std::string InDoubleQuotes(const std::string& piece) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : piece) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

} // namespace

std::string QuoteForShell(const std::string& word) {
    // The command prompt splits at blanks and acts on & | < > ^ ( ) outside double quotes.
    // It expands %NAME% even inside them, so each percent sign stands between two quoted
    // pieces: whatever the prompt reads as a variable's name then begins and ends with a
    // double quote, which no variable's name does, and it leaves the text as it is. A folder
    // "x%OS%y" is written "x"%"OS"%"y", which the program reads back as x%OS%y.
    if (!word.empty() && word.find_first_of(" \t\"&|<>^()%!;,='") == std::string::npos)
        return word;
    std::string quoted;
    size_t start = 0;
    for (;;) {
        const size_t percent = word.find('%', start);
        quoted += InDoubleQuotes(word.substr(start, percent - start));
        if (percent == std::string::npos)
            return quoted;
        quoted += '%';
        start = percent + 1;
    }
}

const char* AccessSetupId() {
    return "winusb";
}

const char* AccessSetupTitle() {
    return "Speaker access (WinUSB)";
}

std::string AccessAllowAdvice() {
    return "Allow Dormane to reach the speaker, once: dormane-cli access allow (Windows asks for "
           "an administrator's consent; the speaker's sound keeps playing). To undo it later: "
           "dormane-cli access remove.";
}

AccessSetup CheckAccessSetup() {
    namespace access = dormane::access;
    AccessSetup setup;
    const access::StatusReport report = access::ReadStatus();
    if (report.state == "allowed") {
        setup.ready = true;
        setup.detail = report.record.Empty()
                           ? "the speaker's HID interface runs on WinUSB"
                           : "the speaker's HID interface runs on WinUSB (driver package " +
                                 report.record.publishedInf + ", set up by Dormane)";
    } else if (report.state == "not-allowed") {
        setup.detail = "the speaker is plugged in, but its HID interface still has Windows' HID "
                       "driver, so Dormane may not open it";
        setup.advice = AccessAllowAdvice();
    } else if (report.state == "not-supported") {
        setup.detail = "this computer runs Windows on ARM64, which does not install a driver "
                       "package signed on the computer: Dormane cannot reach the speaker here yet";
    } else if (report.state == "no-speaker") {
        setup.detail = "no speaker is plugged in, so its access cannot be seen";
        setup.advice = "Plug the speaker in and switch it on, then run doctor again.";
    } else {
        setup.detail = report.problem;
    }
    return setup;
}

std::string NoAccessAdvice() {
    return "Windows does not let Dormane open it yet. " + AccessAllowAdvice();
}

SettingsStoreState SettingsStore() {
    HKEY key = nullptr;
    const LONG result =
        RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Voxtrel\\FWUpdateTool", 0, KEY_READ, &key);
    if (result == ERROR_FILE_NOT_FOUND)
        return SettingsStoreState::Missing;
    if (result != ERROR_SUCCESS)
        return SettingsStoreState::Unreadable;
    RegCloseKey(key);
    return SettingsStoreState::Readable;
}

const char* SettingsHowTo() {
    return "To switch the log on, set the DWORD values EnableLog=1 and LogType=1 under that key "
           "(reg add HKCU\\Software\\Voxtrel\\FWUpdateTool /v EnableLog /t REG_DWORD /d 1 /f).";
}

const char* DebugOutputName() {
    return "the debugger output";
}

const char* FirmwareServerAdvice() {
    // WinINet takes the proxy and the trusted certificates from Windows itself.
    return "Check the address, the proxy in the Windows Internet settings and, for a mirror with "
           "a certificate of its own, that its CA is among the trusted root certificates of "
           "Windows.";
}

const char* TempFolderAdvice() {
    return "Make the Windows folder's Temp writable for this user.";
}
