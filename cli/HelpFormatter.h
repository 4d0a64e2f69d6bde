#pragma once

#include <CLI/CLI.hpp>

// Help as users read it: "dormane-cli" in Usage (never the path the program was started by),
// an option's value by what it is (FILE, SECONDS; --simulate[=SCENARIO] for a flag that may
// carry one), and a command's help lists the global options too. Set on the program before
// its commands are added: they take it over.
void UseReadableHelp(CLI::App& app);
