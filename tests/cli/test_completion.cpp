// Shell completion written from a command line's definition: what each option takes, what a
// command passes on, and that nothing hidden is offered, on a small command line of its own.
#include "Completion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Kind = CompletionValue::Kind;
using Takes = CompletionOption::Takes;

// Builds a small CLI11 command line, turns it into a CompletionCommand tree with
// DescribeForCompletion, and checks that tree with FindCommand and FindOption. The tests check
// what each option takes and what kind of value it takes. They check which options a subcommand
// inherits through fallthrough, and that options or commands placed in the empty group never
// appear in the tree or in any shell's script. The last test feeds argv arrays to
// WriteCompletionIfAsked and checks the status it returns.
struct Fixture {
    CLI::App app{"tool"};
    std::string text, mode, scenario, file;
    std::vector<std::string> optionalValue;
    bool flag = false;

    Fixture() {
        // Subcommands added later inherit this setting, so set passes global options through;
        // verify switches it off below, which is why only set offers --json and --record.
        app.fallthrough();
        app.add_flag("--json", flag, "One JSON object");
        // The "{}" lets the flag carry a value of its own. The test expects an optional Text
        // value, not a File, even though the description mentions FILE.
        app.add_flag("--simulate{}", scenario, "Simulated; SCENARIO may name FILE");
        app.add_option("--record", file, "Write every request to FILE, a new file");
        // An empty group hides the option, so it must be missing from the tree and from every
        // script.
        app.add_option("--secret", text, "Not for users")->group("");
        // Only the first sentence, "Switch it", is expected as the command's help.
        CLI::App* set = app.add_subcommand("set", "Switch it. More words");
        set->add_option("MODE", mode, "enable or disable")
            ->required()
            ->check(CLI::IsMember({"enable", "disable"}));
        set->add_option("--file", file, "Burn this image file");
        set->add_option("--ca-file", file, "Also trust this")->check(CLI::ExistingFile);
        set->add_option("--image", file, "An image")->type_name("FILE");
        set->add_option("--pid", text, "USB product ID");
        // Accepting zero or one value makes the value optional (Takes::Optional) rather than
        // required.
        set->add_option("--level", optionalValue, "A level")->expected(0, 1);
        CLI::App* verify = app.add_subcommand("verify", "Check a file");
        verify->add_option("FILE", file, "Firmware image")->required();
        verify->fallthrough(false);
        app.add_subcommand("debug", "Not for users")->group("");
    }
};

// Searches only the direct subcommands of in, not deeper levels, and returns nullptr when none has
// that name.
const CompletionCommand* FindCommand(const CompletionCommand& in, const std::string& name) {
    for (const CompletionCommand& sub : in.commands)
        if (sub.name == name)
            return &sub;
    return nullptr;
}

// Matches any of an option's names, so "-h" finds the help option whose names also include
// "--help". Returns nullptr when no option matches.
const CompletionOption* FindOption(const CompletionCommand& in, const char* name) {
    for (const CompletionOption& option : in.options)
        if (std::find(option.names.begin(), option.names.end(), name) != option.names.end())
            return &option;
    return nullptr;
}

TEST(Completion, EachOptionTakesWhatItsDefinitionSays) {
    Fixture f;
    const CompletionCommand root = DescribeForCompletion(f.app);
    const CompletionCommand* set = FindCommand(root, "set");
    ASSERT_NE(set, nullptr);
    struct Case {
        const char* name;
        Takes takes;
        Kind kind;
    };
    const Case cases[] = {
        {"--json", Takes::None, Kind::None},
        {"-h", Takes::None, Kind::None},
        // A flag with a value of its own: only --simulate=SCENARIO, and a scenario is no file.
        {"--simulate", Takes::Optional, Kind::Text},
        {"--record", Takes::Required, Kind::File},  // its description names FILE
        {"--file", Takes::Required, Kind::File},    // its name
        {"--ca-file", Takes::Required, Kind::File}, // its name and its check
        {"--image", Takes::Required, Kind::File},   // its type
        {"--pid", Takes::Required, Kind::Text},     // any text: no files offered
        {"--level", Takes::Optional, Kind::Text},   // expected(0, 1)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CompletionOption* option = FindOption(*set, c.name);
        ASSERT_NE(option, nullptr);
        EXPECT_EQ(option->takes, c.takes);
        EXPECT_EQ(option->value.kind, c.kind);
    }
    ASSERT_EQ(set->arguments.size(), 1u);
    EXPECT_EQ(set->arguments[0].kind, Kind::Choice);
    EXPECT_EQ(set->arguments[0].choices, (std::vector<std::string>{"enable", "disable"}));
    const CompletionCommand* verify = FindCommand(root, "verify");
    ASSERT_NE(verify, nullptr);
    ASSERT_EQ(verify->arguments.size(), 1u);
    EXPECT_EQ(verify->arguments[0].kind, Kind::File);
    EXPECT_EQ(set->help, "Switch it");
}

TEST(Completion, ACommandOffersTheOptionsItPassesOnAndNoOthers) {
    Fixture f;
    const CompletionCommand root = DescribeForCompletion(f.app);
    const CompletionCommand* set = FindCommand(root, "set");
    const CompletionCommand* verify = FindCommand(root, "verify");
    ASSERT_NE(set, nullptr);
    ASSERT_NE(verify, nullptr);
    // set falls through to the program: its global options are set's too, --help once.
    EXPECT_NE(FindOption(*set, "--json"), nullptr);
    EXPECT_NE(FindOption(*set, "--record"), nullptr);
    // Checks the last name of each option: set must list exactly one help option, not its own plus
    // the one passed down from the root.
    EXPECT_EQ(std::count_if(set->options.begin(), set->options.end(),
                            [](const CompletionOption& o) { return o.names.back() == "--help"; }),
              1);
    // verify does not: a global option after it would be refused.
    EXPECT_EQ(FindOption(*verify, "--json"), nullptr);
    EXPECT_NE(FindOption(*verify, "--help"), nullptr);
    // Options pass down from the root to a subcommand, never up, so set's --file must not show at
    // the root.
    EXPECT_EQ(FindOption(root, "--file"), nullptr);
}

TEST(Completion, NothingHiddenInAnyShell) {
    Fixture f;
    const CompletionCommand root = DescribeForCompletion(f.app);
    EXPECT_EQ(FindOption(root, "--secret"), nullptr);
    EXPECT_EQ(FindCommand(root, "debug"), nullptr);
    for (const std::string& shell : CompletionShells()) {
        SCOPED_TRACE(shell);
        const std::string script = CompletionScript(f.app, "tool", shell);
        ASSERT_FALSE(script.empty());
        // These are plain substring searches over the whole script, so even a hidden item's
        // description words would break the test.
        for (const char* hidden : {"secret", "debug"})
            EXPECT_EQ(script.find(hidden), std::string::npos) << hidden;
        for (const char* shown : {"json", "record", "set", "verify", "enable", "disable"})
            EXPECT_NE(script.find(shown), std::string::npos) << shown;
    }
}

TEST(Completion, OnlyTheThreeShellsAndOnlyWhenAskedAlone) {
    Fixture f;
    // An unsupported shell name or an empty one yields no script at all.
    EXPECT_TRUE(CompletionScript(f.app, "tool", "tcsh").empty());
    EXPECT_TRUE(CompletionScript(f.app, "tool", "").empty());
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // A status of -1 is expected when the flag is missing, has no shell, or shares the line with a
    // command; asking alone for an unsupported shell gives 2.
    const Case cases[] = {
        {{"tool"}, -1},
        {{"tool", "status"}, -1},
        {{"tool", "--generate-completion"}, -1},
        {{"tool", "set", "--generate-completion=bash"}, -1},
        {{"tool", "--generate-completion=bash", "set"}, -1},
        {{"tool", "--generate-completion=tcsh"}, 2},
    };
    for (const Case& c : cases) {
        // The strings are copied so data() yields the mutable char* that argv needs, and the list
        // ends with nullptr as main's argv does.
        std::vector<std::string> args = c.args;
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        EXPECT_EQ(WriteCompletionIfAsked(f.app, static_cast<int>(args.size()), argv.data()),
                  c.status)
            << testing::PrintToString(c.args);
    }
}

} // namespace
