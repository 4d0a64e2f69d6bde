// The tests' platform layer on Windows: CreateProcessW with pipes, a folder of our own under
// the user's temp folder, the environment in both of its copies.
#include "TestPlatform.h"

#include "WinText.h"

#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

namespace dormane::test {

using win::Narrow;
using win::Widen;

TempDir::TempDir() {
    // GetTempPathW returns the length without the terminator, or the size it needs when the buffer
    // is too small, so a result above MAX_PATH means the path did not fit. The path it gives ends
    // in a backslash, and the name is appended after it.
    wchar_t base[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH)
        return;
    // The process id and a counter make the name unique among tests running at once; a
    // leftover of an earlier run is stepped over.
    static unsigned counter = 0;
    // Example: the third TempDir made in process 4242 tries "dormane-test-4242-3". Only an
    // existing folder moves on to the next number; any other error gives up and leaves the path
    // empty.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring path = std::wstring(base) + L"dormane-test-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++counter);
        if (CreateDirectoryW(path.c_str(), nullptr)) {
            m_path = Narrow(path);
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return;
    }
}

TempDir::~TempDir() {
    if (m_path.empty())
        return;
    // m_path is read as UTF-8 through u8path. Each entry the walk reaches gets normal attributes,
    // which clears read-only, before remove_all runs.
    std::error_code ec;
    // Tests mark files read-only; clear that so that everything can go.
    for (auto it =
             std::filesystem::recursive_directory_iterator(std::filesystem::u8path(m_path), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove_all(std::filesystem::u8path(m_path), ec);
}

// Nothing to hold, since no child is ever started here.
struct ChildProcess::Handles {};

ChildProcess::ChildProcess(const std::vector<std::string>&) {}
ChildProcess::~ChildProcess() = default;
bool ChildProcess::Started() const {
    return false;
}
std::string ChildProcess::ReadLine() {
    return {};
}

namespace {

// Each argument is passed through QuoteArgument on its own, and the results are joined by single
// spaces.
std::wstring CommandLine(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const auto& arg : argv)
        line += (line.empty() ? L"" : L" ") + dormane::win::QuoteArgument(Widen(arg));
    return line;
}

// This process's environment with the changes made, as CreateProcessW takes it.
std::wstring EnvironmentBlock(const Environment& changes) {
    // Windows compares variable names without regard to case.
    auto less = [](const std::wstring& a, const std::wstring& b) {
        return _wcsicmp(a.c_str(), b.c_str()) < 0;
    };
    // Names are keyed without regard to case, so an inherited "Path" and a change to "PATH" are
    // one variable, and the change replaces it. The map's order is also the sorted order the block
    // is written in.
    std::map<std::wstring, std::wstring, decltype(less)> variables(less);
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
            const std::wstring entry(p);
            // Searching from index 1 keeps the leading '=' in the name, so "=C:=C:\x" keeps the
            // name "=C:" and is passed on unchanged.
            const size_t eq = entry.find(L'=', 1); // "=C:=C:\..." entries start with '='
            if (eq != std::wstring::npos)
                variables[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    // Changes are applied in order, so for a name given twice the later entry wins.
    for (const auto& [name, value] : changes) {
        if (value)
            variables[Widen(name)] = Widen(*value);
        else
            variables.erase(Widen(name));
    }
    std::wstring out;
    for (const auto& [name, value] : variables)
        out += name + L"=" + value + L'\0';
    return out + L'\0';
}

struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    // The pipe is made inheritable, then its read end is taken back, so only the write end can
    // reach a child.
    bool Open() {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        if (!CreatePipe(&read, &write, &inherit, 0))
            return false;
        return SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0) != 0;
    }
    // Nulling the handle after closing keeps the destructor from closing one already closed or
    // handed over.
    void Close(HANDLE& h) {
        if (h)
            CloseHandle(h);
        h = nullptr;
    }
    ~Pipe() {
        Close(read);
        Close(write);
    }
};

bool StartProcess(const std::vector<std::string>& argv, const Environment& environment,
                  STARTUPINFOW& startup, PROCESS_INFORMATION& process) {
    std::wstring line = CommandLine(argv);
    std::wstring block = EnvironmentBlock(environment);
    // With argv[0] as the application name nothing is searched along PATH, so it must name the
    // file. Inherited handles let the child use the ends set in startup.
    return CreateProcessW(Widen(argv[0]).c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr,
                          &startup, &process) != 0;
}

// Reads until ReadFile fails, as it does once every write end is closed, or returns zero bytes.
void Drain(HANDLE from, std::string& into) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0)
        into.append(buffer, n);
}

// rawLine: the command line as the program gets it, instead of argv quoted word by word.
ProgramResult Run(const std::vector<std::string>& argv, const Environment& environment,
                  int timeoutSeconds, bool capture, const std::wstring* rawLine = nullptr) {
    ProgramResult result;
    if (argv.empty())
        return result;
    // The pipes are made even without capture. Their write ends are then closed unused, so Drain
    // finds their end at once.
    Pipe out, err;
    if (!out.Open() || !err.Open())
        return result;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // NUL is inheritable because the child uses it as stdin and, without capture, as both outputs.
    HANDLE null =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = capture ? out.write : null;
    startup.hStdError = capture ? err.write : null;
    std::wstring line = rawLine ? *rawLine : CommandLine(argv);
    std::wstring block = EnvironmentBlock(environment);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(Widen(argv[0]).c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(),
                                        nullptr, &startup, &process);
    // The parent's write ends must close right after the start, or Drain would never see the end
    // of output.
    out.Close(out.write);
    err.Close(err.write);
    if (null != INVALID_HANDLE_VALUE)
        CloseHandle(null);
    if (!started)
        return result;
    CloseHandle(process.hThread);
    // Stderr is drained on its own thread while this thread drains stdout, so a full stderr pipe
    // cannot stall the program.
    std::thread errReader([&] { Drain(err.read, result.err); });
    Drain(out.read, result.out);
    bool killed = false;
    // The wait starts only after stdout has ended. Example: 120 s gives 120000 ms; past that the
    // process is terminated and awaited, and exitCode stays -1.
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutSeconds) * 1000) !=
        WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        killed = true;
    }
    errReader.join();
    DWORD code = 0;
    if (!killed && GetExitCodeProcess(process.hProcess, &code))
        result.exitCode = static_cast<int>(code);
    CloseHandle(process.hProcess);
    return result;
}

} // namespace

int RunProgram(const std::vector<std::string>& argv) {
    // Without capture, the program gets 600 s before it is terminated.
    return Run(argv, {}, 600, false).exitCode;
}

ProgramResult RunCapturing(const std::vector<std::string>& argv, const Environment& environment,
                           int timeoutSeconds) {
    return Run(argv, environment, timeoutSeconds, true);
}

ProgramResult RunCommandLine(const std::string& line, const std::string& programFolder,
                             const Environment& environment) {
    // As a user pastes it into the command prompt: cmd.exe reads the line (its quotes, carets
    // and %NAME% variables) and finds the program along PATH, programFolder first.
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    // Giving the full path of cmd.exe as the application means it is not looked up.
    const std::string shell = Narrow(system) + "\\cmd.exe";
    Environment env = environment;
    const wchar_t* path = _wgetenv(L"PATH");
    // Appended last, so it overrides any PATH in environment. Example: programFolder "C:\t" with
    // PATH "C:\Windows" gives "C:\t;C:\Windows".
    env.emplace_back("PATH", programFolder + ";" + (path ? Narrow(path) : std::string()));
    // /d skips cmd's AutoRun commands. With /s, /c removes only the outer pair of quotes, so line
    // reaches cmd as typed.
    const std::wstring raw = L"cmd.exe /d /s /c \"" + Widen(line) + L"\"";
    return Run({shell}, env, 120, true, &raw);
}

struct BackgroundProcess::Handles {
    HANDLE process = nullptr;
    HANDLE output = nullptr;
    DWORD id = 0;
};

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const Environment& environment, const std::string& errFile)
    : m_handles(std::make_unique<Handles>()) {
    Pipe out;
    if (argv.empty() || !out.Open())
        return;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // CREATE_ALWAYS truncates errFile, and FILE_SHARE_READ lets the test read it while the program
    // is still writing.
    HANDLE err = CreateFileW(Widen(errFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = out.write;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const bool started = StartProcess(argv, environment, startup, process);
    out.Close(out.write);
    if (err != INVALID_HANDLE_VALUE)
        CloseHandle(err);
    if (null != INVALID_HANDLE_VALUE)
        CloseHandle(null);
    if (!started)
        return;
    CloseHandle(process.hThread);
    m_handles->process = process.hProcess;
    m_handles->id = process.dwProcessId;
    m_handles->output = out.read;
    // Clearing read keeps Pipe's destructor from closing the handle now held in Handles.
    out.read = nullptr;
}

BackgroundProcess::~BackgroundProcess() {
    // The handle is still set unless Wait has collected the exit code. Terminating with kKilled
    // gives the same code that Kill gives.
    if (m_handles->process) {
        TerminateProcess(m_handles->process, kKilled);
        WaitForSingleObject(m_handles->process, INFINITE);
        CloseHandle(m_handles->process);
    }
    CloseOutput();
}

long BackgroundProcess::Id() const {
    return static_cast<long>(m_handles->id);
}

bool BackgroundProcess::Kill() {
    // The exit code kKilled, 137, is what Wait later returns, the same number as 128 + SIGKILL on
    // Linux.
    return m_handles->process && TerminateProcess(m_handles->process, kKilled);
}

int BackgroundProcess::Wait() {
    // Output is drained first, then the process gets up to 60 s to end. On a time-out -1 is
    // returned and the handle is kept, so the destructor still terminates it.
    while (m_handles->output && ReadSome(60000)) {
    }
    if (!m_handles->process || WaitForSingleObject(m_handles->process, 60000) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(m_handles->process, &code);
    CloseHandle(m_handles->process);
    m_handles->process = nullptr;
    return static_cast<int>(code);
}

bool BackgroundProcess::ReadSome(int timeoutMs) {
    // An anonymous pipe cannot be waited on: look for bytes until the time is up.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    while (m_handles->output) {
        DWORD available = 0;
        // PeekNamedPipe fails once every write end is closed, which marks the end of output.
        if (!PeekNamedPipe(m_handles->output, nullptr, 0, nullptr, &available, nullptr)) {
            CloseOutput(); // the writer has gone
            return false;
        }
        // Returns after the first chunk, so callers loop for more. With nothing to read it checks
        // again every 10 ms until the deadline.
        if (available > 0) {
            char chunk[4096];
            DWORD n = 0;
            if (!ReadFile(m_handles->output, chunk, sizeof chunk, &n, nullptr) || n == 0) {
                CloseOutput();
                return false;
            }
            m_buffer.append(chunk, n);
            return true;
        }
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(10);
    }
    return false;
}

void BackgroundProcess::CloseOutput() {
    if (m_handles->output)
        CloseHandle(m_handles->output);
    m_handles->output = nullptr;
}

std::optional<std::string> GetEnv(const std::string& name) {
    const std::wstring wide = Widen(name);
    // A first call with no buffer gives the size needed, terminator included. A zero with any
    // error other than not-found is taken as present and empty.
    const DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (n == 0)
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                        : std::optional<std::string>("");
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(wide.c_str(), value.data(), n);
    // The second call returns the length without the terminator: "abc" needs n = 4 and gets 3, so
    // the string is cut to three characters.
    value.resize(got);
    return Narrow(value);
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    // _wputenv_s keeps the C runtime's copy (getenv) and the process block in step; an empty
    // value removes the variable there, so an empty one is set through the block alone.
    const std::wstring wide = Widen(name);
    // _wputenv_s with L"" clears the variable from both copies first. SetEnvironmentVariableW then
    // puts it back, empty, in the block that GetEnv reads.
    if (value && value->empty()) {
        _wputenv_s(wide.c_str(), L"");
        SetEnvironmentVariableW(wide.c_str(), L"");
    } else {
        // With no value, the empty string removes the variable from both copies.
        _wputenv_s(wide.c_str(), value ? Widen(*value).c_str() : L"");
    }
}

// Both arguments are ignored.
std::string SpeakerHolderName(long, const std::string&) {
    return "another program";
}

Environment PrivateUserFolders::Variables(const std::string& root) {
    // Only DORMANE_LOCAL_APPDATA is set here. Example: root "C:\t" gives "C:\t\data", and the
    // engine's own files go to "C:\t\data\Dormane" per DataFolder.
    return {{"DORMANE_LOCAL_APPDATA", root + "\\data"}};
}

std::string PrivateUserFolders::DataFolder(const std::string& root) {
    return root + "\\data\\Dormane";
}

} // namespace dormane::test
