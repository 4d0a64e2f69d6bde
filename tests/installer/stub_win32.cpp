// Stands in for dormane-access.exe and dormane.exe in the installer walked under wine, so that
// the test sees which of them the installer and the uninstaller start, in which order, with
// which arguments, and whether the programs were still in place at that moment. It appends
// one line to the file DORMANE_STUB_LOG names: "<program> <arguments> | wizard-beside=<0|1>".
// As dormane-access.exe it answers status, allow and remove with the exit status that
// DORMANE_STUB_STATUS, DORMANE_STUB_ALLOW and DORMANE_STUB_REMOVE name (default 11, 0, 0).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

} // namespace

int main(int argc, char** argv) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self);
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    const bool wizardBeside =
        GetFileAttributesW((folder + L"\\dormane.exe").c_str()) != INVALID_FILE_ATTRIBUTES;
    const bool asHelper = _wcsicmp(name.c_str(), L"dormane-access.exe") == 0;

    std::string line = asHelper ? "dormane-access" : "dormane";
    for (int i = 1; i < argc; ++i)
        line += std::string(" ") + argv[i];
    line += std::string(" | wizard-beside=") + (wizardBeside ? "1" : "0") + "\n";
    if (FILE* log = std::fopen(Env("DORMANE_STUB_LOG", "stub.log").c_str(), "a")) {
        std::fputs(line.c_str(), log);
        std::fclose(log);
    }
    if (!asHelper || argc < 2)
        return 0;
    const std::string command = argv[1];
    if (command == "status") {
        std::printf("{\"status\":%s}\n", Env("DORMANE_STUB_STATUS", "11").c_str());
        return std::atoi(Env("DORMANE_STUB_STATUS", "11").c_str());
    }
    if (command == "allow") {
        std::printf("The stand-in was asked to allow.\n");
        return std::atoi(Env("DORMANE_STUB_ALLOW", "0").c_str());
    }
    if (command == "remove") {
        std::printf("The stand-in was asked to remove.\n");
        return std::atoi(Env("DORMANE_STUB_REMOVE", "0").c_str());
    }
    return 2;
}
