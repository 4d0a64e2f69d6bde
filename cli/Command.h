#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

// Shared state of one dormane-cli run: the global options and the exit status that the
// command chosen sets.
struct CliContext {
    bool json = false;
    bool trace = false;
    bool quiet = false;                  // --quiet: errors only
    bool verbose = false;                // -v: more detail on standard error
    bool progress = false;               // --progress: plain progress lines off a terminal
    std::optional<std::string> scenario; // --simulate[=SCENARIO]; empty string = defaults
    std::string recordFile;              // --record FILE; empty: no recording
    std::string device;                  // --device PATH: the speaker chosen; empty: none
    int exitCode = 0;
    std::string error;        // the last complaint, for --json
    bool jsonWritten = false; // a JSON object went to standard output
    bool burnStarted = false; // a burn began: its own result decides the exit status
};

// The text of a JSON object as every object of the command line goes out: any bytes in its
// strings (a Latin-1 folder name) are taken, each ill-formed UTF-8 sequence replaced by
// U+FFFD the way the engine's own JSON lines do (TextUtf8.h). indent as nlohmann-json's dump
// takes it (-1: one line). Never throws.
std::string JsonText(const nlohmann::json& object, int indent = -1);
// Flushes standard output, keeping the reason of its first failure for the end of the run,
// which reports it (a full disk, a reader that went away).
void FlushStandardOutput();
// Data goes to standard output: one JSON object (a line) with --json. Never throws.
void PrintJson(CliContext& ctx, const nlohmann::json& object);
// Messages go to standard error, "dormane-cli: " first; the last one is the "error" of the
// JSON object that --json prints on a path that printed none.
void Complain(CliContext& ctx, const std::string& message);

// A message for the user, on standard error, unless --quiet. Never throws.
void Note(const CliContext& ctx, const std::string& message);
// A detail only -v asks for, on standard error. Never throws.
void Detail(const CliContext& ctx, const std::string& message);
// Adds --quiet, -v/--verbose and --progress.
void AddOutputOptions(CLI::App& app, CliContext& ctx);

inline constexpr int kExitUsage = 2;
// 6: a --simulate=replay= run met a request its recording does not hold (ReplayBackend.h).

// Each command lives in a file of its own and registers itself with a static
// CommandRegistrar; main() adds them in their order.
using CommandFactory = void (*)(CLI::App& app, CliContext& ctx);

struct CommandRegistrar {
    CommandRegistrar(int order, CommandFactory factory);
};

struct RegisteredCommand {
    int order;
    CommandFactory factory;
};
std::vector<RegisteredCommand>& RegisteredCommands();

// Adds the global options that choose and watch the USB backend and the speaker (--simulate,
// --device, --trace).
void AddBackendOptions(CLI::App& app, CliContext& ctx);

// Chooses the USB backend the way --simulate asks, before any engine call. Returns 0, or an
// exit status after printing why it could not.
int PrepareBackend(CliContext& ctx);
