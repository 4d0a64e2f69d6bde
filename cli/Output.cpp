// Where the command line's words go: data on standard output, messages and progress on
// standard error, as much of them as --quiet and -v ask for.
#include "Command.h"

#include <cstdio>

namespace {

void ToStandardError(const std::string& message) {
    std::fputs(message.c_str(), stderr);
    std::fputc('\n', stderr);
}

} // namespace

void Note(const CliContext& ctx, const std::string& message) {
    if (!ctx.quiet)
        ToStandardError(message);
}

void Detail(const CliContext& ctx, const std::string& message) {
    if (ctx.verbose && !ctx.quiet)
        ToStandardError(message);
}

void AddOutputOptions(CLI::App& app, CliContext& ctx) {
    auto* quiet = app.add_flag("-q,--quiet", ctx.quiet,
                               "Print nothing but errors (and the data a command is asked for)");
    auto* verbose =
        app.add_flag("-v,--verbose", ctx.verbose, "Tell more of what is done, on standard error");
    quiet->excludes(verbose);
    app.add_flag("--progress", ctx.progress,
                 "Print a burn's progress as plain lines on standard error even when it is not "
                 "a terminal (a terminal shows one line that updates in place)");
}
