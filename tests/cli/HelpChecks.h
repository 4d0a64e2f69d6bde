// What every help of dormane-cli must show: the program's name, values written as users
// write them, no CLI11 internals, and the global options.
#pragma once

#include "CliFixture.h"

#include <sstream>
#include <string>
#include <vector>

namespace clitest {

// The commands the program's own help lists, one per line under "Subcommands:".
inline std::vector<std::string> CommandsInHelp(const std::string& help) {
    std::vector<std::string> commands;
    std::istringstream in(help);
    std::string line;
    bool inList = false;
    while (std::getline(in, line)) {
        if (line == "Subcommands:") {
            inList = true;
            continue;
        }
        if (!inList || line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] == ' ')
            continue;
        commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return commands;
}

struct HelpCase {
    std::string command;          // "" for the program's own help
    std::vector<std::string> has; // besides the global options
};

inline void CheckHelp(const HelpCase& c) {
    static const std::vector<std::string> global = {"--json",        "--simulate[=SCENARIO]",
                                                    "--record FILE", "-q,--quiet",
                                                    "-v,--verbose",  "--progress",
                                                    "--trace"};
    std::vector<std::string> args;
    if (!c.command.empty())
        args.push_back(c.command);
    args.push_back("--help");
    const auto r = testsupport::RunCliArgs(args);
    SCOPED_TRACE("dormane-cli " + c.command + " --help");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* internal : {"{", "}", "TEXT", "REQUIRED", DORMANE_CLI_PATH})
        EXPECT_EQ(r.out.find(internal), std::string::npos) << internal << " in\n" << r.out;
    for (const std::string& option : global)
        EXPECT_NE(r.out.find("  " + option + " "), std::string::npos) << option << " not in\n"
                                                                      << r.out;
    for (const std::string& text : c.has)
        EXPECT_NE(r.out.find(text), std::string::npos) << text << " not in\n" << r.out;
}

} // namespace clitest
