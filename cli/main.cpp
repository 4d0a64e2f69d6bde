// dormane-cli: the command-line companion of the wizard, on the same engine.
#include "Command.h"
#include "Completion.h"
#include "HelpFormatter.h"
#include "Platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>

std::vector<RegisteredCommand>& RegisteredCommands() {
    static std::vector<RegisteredCommand> commands;
    return commands;
}

CommandRegistrar::CommandRegistrar(int order, CommandFactory factory) {
    RegisteredCommands().push_back({order, factory});
}

std::string JsonText(const nlohmann::json& object, int indent) {
    try {
        return object.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
        // Only memory can run out here; a line that says so beats a program that ends.
        return "{\"status\":1,\"error\":\"out of memory\"}";
    }
}

namespace {

// Why standard output first failed (an errno value), 0 while it has not.
std::atomic<int> g_stdoutError{0};

} // namespace

void FlushStandardOutput() {
    errno = 0;
    if (std::fflush(stdout) != 0) {
        int none = 0;
        g_stdoutError.compare_exchange_strong(none, errno != 0 ? errno : EIO);
    }
}

namespace {

// Text longer than the stream's buffer is written while it is being put out, not when it is
// flushed: the reason a write failed is kept at once, before a later call can change errno.
void WriteStandardOutput(const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        int none = 0;
        g_stdoutError.compare_exchange_strong(none, errno != 0 ? errno : EIO);
    }
    FlushStandardOutput();
}

} // namespace

void PrintJson(CliContext& ctx, const nlohmann::json& object) {
    WriteStandardOutput(JsonText(object) + "\n");
    ctx.jsonWritten = true;
}

void Complain(CliContext& ctx, const std::string& message) {
    std::fprintf(stderr, "dormane-cli: %s\n", message.c_str());
    ctx.error = message;
}

namespace {

// Data that could not be written (a full disk, a reader that went away) is an error of the
// run: said on standard error, and an exit status that is not 0. After a burn its own result
// still decides: the speaker holds what the burn says, whatever became of its report.
int CheckStandardOutput(const CliContext& ctx, int code) {
    FlushStandardOutput();
    const int error = g_stdoutError.load();
    if (error == 0 && !std::ferror(stdout))
        return code;
    std::fprintf(stderr, "dormane-cli: standard output could not be written%s%s\n",
                 error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
    if (ctx.burnStarted || code != 0)
        return code;
    return 1;
}

// With --json, every run ends with a JSON object on standard output: the paths that had
// nothing of their own to print give their status and the last complaint.
int Finish(CliContext& ctx, int code) {
    if (ctx.json && !ctx.jsonWritten)
        PrintJson(ctx, {{"status", code},
                        {"error",
                         ctx.error.empty() ? nlohmann::json(nullptr) : nlohmann::json(ctx.error)}});
    return CheckStandardOutput(ctx, code);
}

// The first word that is not an option: the command (every global option is a flag or
// written --option=value, but --record FILE and --device PATH). Nothing after "--" is an
// option.
std::string CommandWord(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--record") == 0 || std::strcmp(argv[i], "--device") == 0)
            ++i;
        else if (argv[i][0] != '-')
            return argv[i];
    }
    return {};
}

// A flag among the options: a file named like one after "--" is a file.
bool HasFlag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        if (std::strcmp(argv[i], flag) == 0)
            return true;
    }
    return false;
}

// Help and version, written the way every other answer is, so that a failed write is told
// with its reason.
int PrintAnswer(const CLI::App& app, const CLI::Error& e) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = app.exit(e, out, err);
    WriteStandardOutput(out.str());
    std::fputs(err.str().c_str(), stderr);
    return code;
}

// The command chosen, run by the parser; nothing it does may end the process with an
// exception (a burn thread would be cut off with it).
int Run(CLI::App& app, CliContext& ctx, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return CheckStandardOutput(ctx, PrintAnswer(app, e));
    } catch (const CLI::CallForAllHelp& e) {
        return CheckStandardOutput(ctx, PrintAnswer(app, e));
    } catch (const CLI::CallForVersion& e) {
        return CheckStandardOutput(ctx, PrintAnswer(app, e));
    } catch (const CLI::ParseError& e) {
        if (ctx.json)
            Complain(ctx, e.what());
        else
            app.exit(e);
        return Finish(ctx, kExitUsage);
    } catch (const std::exception& e) {
        // Out of memory, most likely. The engine has been destroyed on the way here, and with
        // it any burn waited for to its end.
        Complain(ctx, std::string("internal error: ") + e.what());
        return Finish(ctx, 1);
    }
    return Finish(ctx, ctx.exitCode);
}

} // namespace

int main(int argc, char** rawArgv) {
    std::vector<std::string> args = PrepareProcess(argc, rawArgv);
    std::vector<char*> argvList;
    for (std::string& arg : args)
        argvList.push_back(arg.data());
    argvList.push_back(nullptr);
    argc = static_cast<int>(args.size());
    char** argv = argvList.data();
    CliContext ctx;
    CLI::App app{
        "dormane-cli: read and switch the auto-standby setting of the speaker pair.\n"
        "Exit status: 0 success, 2 usage error (also when several speakers are connected and "
        "none is chosen with --device), otherwise the engine's status code "
        "(1, 16, 32, 64, 128) or the command's own code (1 too when standard output cannot be "
        "written); 5 when another program is using the speaker; 6 when a --simulate=replay= run "
        "diverged from its recording; 7 when set or "
        "flash --wait-replug did not see the speaker come back running the new firmware.",
        "dormane-cli"};
    UseReadableHelp(app);
    app.set_version_flag("--version", std::string("dormane-cli ") + DORMANE_VERSION);
    // Options are spelt --name on every platform, so that a path such as /tmp/fw.bin stays an
    // argument on Windows too (the commands made below inherit this).
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.fallthrough(); // global options may follow the command too
    app.add_flag("--json", ctx.json, "Print one JSON object (or JSON lines while burning)");
    AddBackendOptions(app, ctx);
    AddOutputOptions(app, ctx);

    auto commands = RegisteredCommands();
    std::sort(
        commands.begin(), commands.end(),
        [](const RegisteredCommand& a, const RegisteredCommand& b) { return a.order < b.order; });
    for (const auto& command : commands)
        command.factory(app, ctx);
    // Hidden: the build writes the shells' completion scripts with it.
    if (const int code = WriteCompletionIfAsked(app, argc, argv); code >= 0)
        return code;

    ctx.json = HasFlag(argc, argv, "--json"); // known before a usage error ends the parse
    const std::string command = CommandWord(argc, argv);
    const CLI::App& constApp = app;
    const auto all = constApp.get_subcommands([](const CLI::App*) { return true; });
    const bool known = std::any_of(all.begin(), all.end(),
                                   [&](const CLI::App* sub) { return sub->check_name(command); });
    if (!command.empty() && !known) {
        std::string names;
        for (const CLI::App* sub : all)
            names += (names.empty() ? "" : ", ") + sub->get_name();
        Complain(ctx, "unknown command '" + command + "'; the commands are " + names +
                          " (--help says more)");
        return Finish(ctx, kExitUsage);
    }
    return Run(app, ctx, argc, argv);
}
