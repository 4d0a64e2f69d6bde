#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

// Shell completion for bash, zsh and fish, written from the command line's own definition (the
// CLI11 App: its commands, options and arguments), so that a command or option added to the
// tool completes without anything else to change. What is hidden (an option or command
// without a help group) never appears.

// What a word after an option, or an argument, completes to.
struct CompletionValue {
    enum class Kind { None, Text, File, Choice };
    Kind kind = Kind::None;
    std::vector<std::string> choices; // Kind::Choice
};

struct CompletionOption {
    std::vector<std::string> names; // "-h", "--help"
    // None: a flag; Required: a value (--name VALUE or --name=VALUE); Optional: only as
    // --name=VALUE, the bare flag being complete.
    enum class Takes { None, Required, Optional };
    Takes takes = Takes::None;
    CompletionValue value;
    std::string help; // the first sentence of its description
};

struct CompletionCommand {
    std::string name; // empty for the program itself
    std::string help;
    // Its own options, then those of the commands above it that it passes on.
    std::vector<CompletionOption> options;
    std::vector<CompletionValue> arguments; // positional, in order
    std::vector<CompletionCommand> commands;
};

// The program's commands, options and arguments as a shell needs them.
CompletionCommand DescribeForCompletion(const CLI::App& app);

// The completion script for shell ("bash", "zsh" or "fish") of the program called program;
// empty for another shell.
std::string CompletionScript(const CLI::App& app, const std::string& program,
                             const std::string& shell);

// The shells CompletionScript writes for.
const std::vector<std::string>& CompletionShells();

// When the only argument is the hidden --generate-completion=SHELL, prints the script on
// standard output and returns the exit status (2 for a shell it does not know); -1 otherwise.
int WriteCompletionIfAsked(const CLI::App& app, int argc, char** argv);
