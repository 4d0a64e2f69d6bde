// Shell completion scripts written from the CLI11 definition of the command line.
#include "Completion.h"

#include "Command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

using Takes = CompletionOption::Takes;
using Kind = CompletionValue::Kind;

// WriteCompletionIfAsked matches this prefix at the start of the only argument and takes the rest
// of that argument as the shell name. For example, "--generate-completion=zsh" asks for the zsh
// script.
constexpr const char* kGenerateOption = "--generate-completion=";
// A description longer than this is cut at a word: a completion menu shows one line.
constexpr size_t kHelpMax = 72;

// A hidden option or command has no help group.
bool Hidden(const std::string& group) {
    // A blank group is the test for hidden. Describe skips hidden options and hidden subcommands,
    // but it never applies this test to positional arguments.
    return group.empty();
}

// Names go into shell code unquoted in places: only what a command line spells plainly.
bool PlainName(const std::string& name) {
    // An empty name fails. Each byte is passed to isalnum as an unsigned char, so a byte above 127
    // never reaches it as a negative value. "enable" passes, but "a.b" and "x y" fail, so ValueOf
    // drops such a choice and Describe drops such a subcommand.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
}

// The text keeps its first line only. That line is cut at the first ". " and loses one trailing
// period. If it is still longer than kHelpMax, it is cut at the last space at or before index 72.
// If there is no such space, it is cut hard at 72 characters. For example, "Print X. More" becomes
// "Print X".
std::string FirstSentence(const std::string& text) {
    std::string first = text.substr(0, text.find('\n'));
    const size_t stop = first.find(". ");
    if (stop != std::string::npos)
        first.resize(stop);
    if (!first.empty() && first.back() == '.')
        first.pop_back();
    if (first.size() > kHelpMax) {
        const size_t space = first.rfind(' ', kHelpMax);
        first.resize(space == std::string::npos ? kHelpMax : space);
    }
    return first;
}

// The match is case-sensitive and must be a whole word: neither neighbour may be a letter or
// digit. So "FILE" is found in "FILE", "[FILE]" and "a FILE," but not in "FILENAME" or "PROFILE".
// Searching again from at + 1 lets a later occurrence still count after a rejected one.
bool HasWord(const std::string& text, const std::string& word) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startsWord = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
        const size_t end = at + word.size();
        const bool endsWord =
            end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

// Works on a copy and lowers one byte at a time through tolower. It is used only to look for
// "file" inside option names.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// What an option's value or an argument is, from what the definition says of it: a set of
// choices ({enable,disable} from a membership check), a file (FILE as its type or in its
// name, or a value its description calls FILE), or any text.
CompletionValue ValueOf(const CLI::Option& option, bool optional) {
    CompletionValue value;
    // A membership check leaves a type name such as "{enable,disable}". The text between the first
    // '{' and the next '}' is read as a comma-separated list.
    const std::string type = option.get_type_name();
    const size_t open = type.find('{');
    const size_t close = type.find('}', open);
    // close > open + 1 rejects an empty "{}". Choices that are not plain names are dropped. If
    // none remain, the value falls through to the file and text tests below instead of becoming an
    // empty choice.
    if (open != std::string::npos && close != std::string::npos && close > open + 1) {
        std::stringstream list(type.substr(open + 1, close - open - 1));
        for (std::string choice; std::getline(list, choice, ',');)
            if (PlainName(choice))
                value.choices.push_back(choice);
        if (!value.choices.empty()) {
            value.kind = Kind::Choice;
            return value;
        }
    }
    // The file test looks at the type name or option text (such as "FILE" from type_name) and at
    // any long name containing "file" in any case, so --record-file counts. A positional counts
    // too when its own name contains "file".
    bool file = HasWord(type, "FILE") || HasWord(option.get_option_text(), "FILE");
    for (const std::string& name : option.get_lnames())
        file = file || Lower(name).find("file") != std::string::npos;
    if (option.get_positional())
        file = file || Lower(option.get_name(true)).find("file") != std::string::npos;
    // An optional value (a scenario) may name a file inside it; only a value of its own is one.
    if (!optional)
        file = file || HasWord(option.get_description(), "FILE");
    value.kind = file ? Kind::File : Kind::Text;
    return value;
}

CompletionOption OptionOf(const CLI::Option& option) {
    CompletionOption out;
    for (const std::string& name : option.get_snames())
        if (PlainName(name))
            out.names.push_back("-" + name);
    for (const std::string& name : option.get_lnames())
        if (PlainName(name))
            out.names.push_back("--" + name);
    // An expected maximum of zero marks a flag. A flag declared with a default, such as
    // "--simulate{}" in AddBackendOptions, has fnames and may still take --name=VALUE, so it
    // counts as Optional.
    if (option.get_expected_max() == 0) {
        // A flag; one with a value of its own for --name=VALUE (written --name{default}).
        out.takes = option.get_fnames().empty() ? Takes::None : Takes::Optional;
    } else {
        // An option whose values may number zero takes one optionally. Otherwise its value must be
        // given.
        out.takes = option.get_expected_min() == 0 ? Takes::Optional : Takes::Required;
    }
    // Only options that take a value are classified. A plain flag keeps its value
    // default-constructed, and the script writers skip it by its Takes::None.
    if (out.takes != Takes::None)
        out.value = ValueOf(option, out.takes == Takes::Optional);
    // The description's first sentence becomes the menu text for every shell.
    out.help = FirstSentence(option.get_description());
    return out;
}

// An option from the parent is added only if none of its names is already known here. The
// command's own option therefore wins over an inherited one that shares any spelling with it, such
// as -v.
void AddOptions(std::vector<CompletionOption>& to, const std::vector<CompletionOption>& from) {
    for (const CompletionOption& option : from) {
        const bool known = std::any_of(to.begin(), to.end(), [&](const CompletionOption& have) {
            return std::any_of(option.names.begin(), option.names.end(), [&](const std::string& n) {
                return std::find(have.names.begin(), have.names.end(), n) != have.names.end();
            });
        });
        if (!known)
            to.push_back(option);
    }
}

CompletionCommand Describe(const CLI::App& app, const std::vector<CompletionOption>& passedOn) {
    CompletionCommand command;
    // The root app has no parent, so its name is left empty. Walk relies on that empty name as the
    // program's own path.
    command.name = app.get_parent() ? app.get_name() : std::string();
    command.help = FirstSentence(app.get_description());
    for (const CLI::Option* option : app.get_options()) {
        // A purely positional option becomes the next argument, in declaration order. Its index in
        // arguments is the position the bash and zsh scripts match against.
        if (option->get_positional() && !option->nonpositional()) {
            command.arguments.push_back(ValueOf(*option, false));
            continue;
        }
        if (Hidden(option->get_group()))
            continue;
        CompletionOption described = OptionOf(*option);
        // An option with no plain name could not be typed safely into shell code, so it is left
        // out.
        if (!described.names.empty())
            command.options.push_back(std::move(described));
    }
    // Options the command does not know go up to the command above it (fallthrough).
    if (app.get_fallthrough())
        AddOptions(command.options, passedOn);
    // The filter that accepts everything makes CLI11 return all subcommands rather than only those
    // used on a parsed command line.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (Hidden(sub->get_group()) || !PlainName(sub->get_name()))
            continue;
        // Each subcommand is handed this command's merged options, which it takes only if it falls
        // through.
        command.commands.push_back(Describe(*sub, command.options));
    }
    return command;
}

// Every command with its path (the words that lead to it), the program first.
void Walk(const CompletionCommand& command, const std::string& path,
          std::vector<std::pair<std::string, const CompletionCommand*>>& out) {
    // Commands are listed in pre-order, with paths built from names. The root is "", a child is
    // "access", and its child is "access status". BashScript and ZshScript key their lookups on
    // these paths, and FishScript uses every path except the empty one.
    out.emplace_back(path, &command);
    for (const CompletionCommand& sub : command.commands)
        Walk(sub, path.empty() ? sub.name : path + " " + sub.name, out);
}

std::string Join(const std::vector<std::string>& words, const char* between = " ") {
    std::string out;
    for (const std::string& word : words)
        out += (out.empty() ? "" : between) + word;
    return out;
}

std::vector<std::string> CommandNames(const CompletionCommand& command) {
    std::vector<std::string> names;
    for (const CompletionCommand& sub : command.commands)
        names.push_back(sub.name);
    return names;
}

std::vector<std::string> OptionNames(const CompletionCommand& command) {
    std::vector<std::string> names;
    for (const CompletionOption& option : command.options)
        names.insert(names.end(), option.names.begin(), option.names.end());
    return names;
}

// Inside '...' in any of the three shells.
std::string SingleQuoted(const std::string& text) {
    // An embedded quote closes the quoting, emits an escaped quote and reopens it. So it's becomes
    // 'it'\''s'.
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Dashes are not allowed in the generated function names, so "dormane-cli" becomes "_dormane_cli".
std::string FunctionName(const std::string& program) {
    std::string name = "_" + program;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// The kind is spelled as the word the generated scripts switch on. Kind::None yields an empty
// word.
const char* ValueWord(const CompletionValue& value) {
    switch (value.kind) {
    case Kind::File:
        return "file";
    case Kind::Choice:
        return "choice";
    case Kind::Text:
        return "text";
    case Kind::None:
        break;
    }
    return "";
}

// ---------------------------------------------------------------------------------- bash

// Data functions written from the definition, then one function that walks the words typed
// so far to the command they are in. Needs nothing but bash itself; bash-completion loads
// it by the program's name.
std::string BashScript(const CompletionCommand& root, const std::string& program) {
    std::vector<std::pair<std::string, const CompletionCommand*>> all;
    Walk(root, "", all);
    const std::string fn = FunctionName(program);
    std::ostringstream s;
    s << "# bash completion for " << program << ", written by " << program
      << " from its own command line.\n\n";

    // Only commands that have subcommands get a case. For any other path the function prints
    // nothing, which the main function reads as no commands.
    s << fn << "_commands() {\n    case \"$1\" in\n";
    for (const auto& [path, command] : all)
        if (!command->commands.empty())
            s << "    \"" << path << "\") echo " << SingleQuoted(Join(CommandNames(*command)))
              << " ;;\n";
    s << "    esac\n}\n\n";

    // Every path gets a case, even one whose command has no options, which then echoes an empty
    // list.
    s << fn << "_options() {\n    case \"$1\" in\n";
    for (const auto& [path, command] : all)
        s << "    \"" << path << "\") echo " << SingleQuoted(Join(OptionNames(*command)))
          << " ;;\n";
    s << "    esac\n}\n\n";

    // "required KIND [CHOICES]" or "optional KIND [CHOICES]" for an option with a value.
    s << fn << "_option_value() {\n    case \"$1|$2\" in\n";
    // The case key is "path|name", so a root option reads "|--device". All spellings of one option
    // share a line, joined as alternatives.
    for (const auto& [path, command] : all)
        for (const CompletionOption& option : command->options) {
            if (option.takes == Takes::None)
                continue;
            std::vector<std::string> patterns;
            for (const std::string& name : option.names)
                patterns.push_back("\"" + path + "|" + name + "\"");
            s << "    " << Join(patterns, "|") << ") echo "
              << SingleQuoted(
                     std::string(option.takes == Takes::Required ? "required " : "optional ") +
                     ValueWord(option.value) +
                     (option.value.choices.empty() ? "" : " " + Join(option.value.choices)))
              << " ;;\n";
        }
    s << "    esac\n}\n\n";

    // Arguments are keyed by their zero-based index, which the main function counts in args as it
    // passes non-option words.
    s << fn << "_argument() {\n    case \"$1|$2\" in\n";
    for (const auto& [path, command] : all)
        for (size_t i = 0; i < command->arguments.size(); ++i) {
            const CompletionValue& value = command->arguments[i];
            s << "    \"" << path << "|" << i << "\") echo "
              << SingleQuoted(std::string(ValueWord(value)) +
                              (value.choices.empty() ? "" : " " + Join(value.choices)))
              << " ;;\n";
        }
    s << "    esac\n}\n\n";

    // Text produces no reply, so a free-text value offers nothing rather than files.
    s << fn
      << "_reply() { # KIND [CHOICES...], the word to complete in $cur\n"
         "    local kind=$1\n"
         "    shift\n"
         "    case $kind in\n"
         "    file)\n"
         "        compopt -o filenames 2>/dev/null\n"
         "        COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n"
         "    choice) COMPREPLY=($(compgen -W \"$*\" -- \"$cur\")) ;;\n"
         "    esac\n"
         "}\n\n";

    // The main function first walks the finished words. It skips options and their values, extends
    // path while no argument has been seen and the word names a subcommand, and counts every other
    // word as an argument. It then completes either an option's value, an option name, a
    // subcommand or the next argument, in that order. ${value#* } strips the "required "/"optional
    // " prefix before _reply.
    s << fn
      << "() {\n"
         "    local cur=${COMP_WORDS[COMP_CWORD]} prev= path= word i value args=0 rest=\n"
         "    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
         "    COMPREPLY=()\n"
         "    # Readline splits --name=VALUE at '=' (COMP_WORDBREAKS): '=' is a word of its own.\n"
         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "        word=${COMP_WORDS[i]}\n"
         "        if [[ -z $rest && $word == -* ]]; then\n"
         "            [[ $word == -- ]] && { rest=1; continue; }\n"
         "            value=$("
      << fn
      << "_option_value \"$path\" \"$word\")\n"
         "            if [[ ${COMP_WORDS[i + 1]} == \"=\" ]]; then\n"
         "                ((i += 2)) # --name=VALUE, and VALUE may hold '=' too\n"
         "                while ((i + 1 < COMP_CWORD)) && [[ ${COMP_WORDS[i + 1]} == \"=\" ]]; do\n"
         "                    ((i += 2))\n"
         "                done\n"
         "            elif [[ $value == required* ]]; then\n"
         "                ((i++)) # --name VALUE\n"
         "            fi\n"
         "            continue\n"
         "        fi\n"
         "        if ((args == 0)) && [[ -z $rest ]] && [[ \" $("
      << fn
      << "_commands \"$path\") \" == *\" $word \"* ]]; then\n"
         "            path=${path:+$path }$word\n"
         "        else\n"
         "            ((args++))\n"
         "        fi\n"
         "    done\n"
         "    # The value of an option: --name VALUE, --name=VALUE.\n"
         "    local option=\n"
         "    if [[ $cur == \"=\" && $prev == -* ]]; then\n"
         "        option=$prev\n"
         "        cur=\n"
         "    elif [[ $prev == \"=\" ]] && ((COMP_CWORD >= 2)); then\n"
         "        option=${COMP_WORDS[COMP_CWORD - 2]}\n"
         "    elif [[ -z $rest && $prev == -* ]]; then\n"
         "        value=$("
      << fn
      << "_option_value \"$path\" \"$prev\")\n"
         "        [[ $value == required* ]] && option=$prev\n"
         "    fi\n"
         "    if [[ -n $option ]]; then\n"
         "        value=$("
      << fn
      << "_option_value \"$path\" \"$option\")\n"
         "        [[ -n $value ]] && "
      << fn
      << "_reply ${value#* }\n"
         "        return 0\n"
         "    fi\n"
         "    if [[ -z $rest && $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$("
      << fn
      << "_options \"$path\")\" -- \"$cur\"))\n"
         "        return 0\n"
         "    fi\n"
         "    local commands=$("
      << fn
      << "_commands \"$path\")\n"
         "    if ((args == 0)) && [[ -n $commands ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
         "        return 0\n"
         "    fi\n"
         "    value=$("
      << fn
      << "_argument \"$path\" \"$args\")\n"
         "    [[ -n $value ]] && "
      << fn
      << "_reply $value\n"
         "    return 0\n"
         "}\n\n"
         "complete -F "
      << fn << " " << program << "\n";
    return s.str();
}

// ----------------------------------------------------------------------------------- zsh

// Inside [...] and after ':' in an _arguments item.
std::string ZshText(const std::string& text) {
    // A backslash is put before '[', ']', ':' and '\' so help text cannot end an _arguments item
    // or field early.
    std::string out;
    for (char c : text) {
        if (c == '[' || c == ']' || c == ':' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// Text gets a lone space, which _arguments shows as the message with no matches. This is unlike an
// empty action.
std::string ZshAction(const CompletionValue& value) {
    switch (value.kind) {
    case Kind::File:
        return "_files";
    case Kind::Choice:
        return "(" + Join(value.choices) + ")";
    case Kind::Text:
    case Kind::None:
        break;
    }
    return " ";
}

// The path's spaces and dashes become underscores, so "access status" becomes
// "_dormane_cli_access_status". This is the name the parent's dispatch calls.
std::string ZshFunction(const std::string& program, const std::string& path) {
    std::string name = FunctionName(program) + (path.empty() ? "" : "_" + path);
    std::replace(name.begin(), name.end(), ' ', '_');
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::string ZshScript(const CompletionCommand& root, const std::string& program) {
    std::vector<std::pair<std::string, const CompletionCommand*>> all;
    Walk(root, "", all);
    std::ostringstream s;
    s << "#compdef " << program << "\n# zsh completion for " << program << ", written by "
      << program << " from its own command line.\n\n";
    for (const auto& [path, command] : all) {
        s << ZshFunction(program, path) << "() {\n";
        s << "    local curcontext=$curcontext state line ret=1\n";
        s << "    typeset -A opt_args\n";
        s << "    _arguments -C -s";
        for (const CompletionOption& option : command->options)
            for (const std::string& name : option.names) {
                std::string item = name;
                // A required long option gets "=", which lets its value follow either after '=' or
                // as the next word. An optional one gets "=-", which keeps an optional value
                // inside the same word. A short option gets no suffix.
                if (option.takes == Takes::Required && name.rfind("--", 0) == 0)
                    item += "=";
                else if (option.takes == Takes::Optional)
                    item += "=-";
                item += "[" + ZshText(option.help) + "]";
                // A single colon marks the value as required and a double colon as optional. Both
                // are followed by the message word and the action.
                if (option.takes == Takes::Required)
                    item += ":" + ZshText(ValueWord(option.value)) + ":" + ZshAction(option.value);
                else if (option.takes == Takes::Optional)
                    item += "::" + ZshText(ValueWord(option.value)) + ":" + ZshAction(option.value);
                s << " \\\n        " << SingleQuoted(item);
            }
        // A command with subcommands completes the first word as a command. It then passes the
        // remaining words to the chosen subcommand's function, so its own positional arguments are
        // never listed.
        if (!command->commands.empty()) {
            s << " \\\n        '1:command:->command' \\\n        '*:: :->arguments'";
        } else {
            // Positions are numbered from 1 here, while the list index starts at 0.
            for (size_t i = 0; i < command->arguments.size(); ++i)
                s << " \\\n        "
                  << SingleQuoted(std::to_string(i + 1) + ":" + ValueWord(command->arguments[i]) +
                                  ":" + ZshAction(command->arguments[i]));
        }
        s << " && ret=0\n";
        if (!command->commands.empty()) {
            s << "    case $state in\n    command)\n        local -a commands\n"
                 "        commands=(";
            for (const CompletionCommand& sub : command->commands)
                s << "\n            " << SingleQuoted(sub.name + ":" + ZshText(sub.help));
            s << "\n        )\n        _describe -t commands command commands && ret=0 ;;\n"
                 "    arguments)\n        case $words[1] in\n";
            // Dispatch goes by the subcommand's name to the function that ZshFunction names for
            // the longer path.
            for (const CompletionCommand& sub : command->commands)
                s << "        " << sub.name << ") "
                  << ZshFunction(program, path.empty() ? sub.name : path + " " + sub.name)
                  << " && ret=0 ;;\n";
            s << "        esac ;;\n    esac\n";
        }
        s << "    return ret\n}\n\n";
    }
    // Loading a #compdef file runs its body, so the root function is called once with the words
    // zsh passes.
    s << ZshFunction(program, "") << " \"$@\"\n";
    return s.str();
}

// ---------------------------------------------------------------------------------- fish

std::string FishScript(const CompletionCommand& root, const std::string& program) {
    std::vector<std::pair<std::string, const CompletionCommand*>> all;
    Walk(root, "", all);
    // Starting from "_dormane_cli", this gives the prefix "__dormane_cli" for the helper
    // functions.
    const std::string fn = "__" + FunctionName(program).substr(1);
    std::vector<std::string> paths, valued;
    // valued gathers required-value option names from every command at once. A name that needs a
    // value anywhere makes the path walker skip the next word after it on any path. Optional
    // values are left out because they travel inside the same word after '='.
    for (const auto& [path, command] : all) {
        if (!path.empty())
            paths.push_back(SingleQuoted(path));
        for (const CompletionOption& option : command->options)
            if (option.takes == Takes::Required)
                for (const std::string& name : option.names)
                    if (std::find(valued.begin(), valued.end(), name) == valued.end())
                        valued.push_back(name);
    }
    std::ostringstream s;
    s << "# fish completion for " << program << ", written by " << program
      << " from its own command line.\n\n"
      << "# The command the words typed so far are in (\"\" for none yet, \"access status\").\n"
      << "function " << fn << "_path\n"
      << "    set -l commands " << Join(paths) << "\n"
      << "    set -l valued " << Join(valued) << "\n"
      << "    set -l tokens (commandline -opc)\n"
      << "    set -e tokens[1]\n"
      << "    set -l path ''\n"
      << "    set -l skip 0\n"
      << "    for token in $tokens\n"
      << "        if test $skip = 1\n"
      << "            set skip 0\n"
      << "            continue\n"
      << "        end\n"
      << "        switch $token\n"
      << "            case '--'\n"
      << "                break\n"
      << "            case '--*=*'\n"
      << "                continue\n"
      << "            case '-*'\n"
      << "                contains -- $token $valued; and set skip 1\n"
      << "                continue\n"
      << "        end\n"
      << "        set -l next (string trim -- \"$path $token\")\n"
      << "        contains -- $next $commands; or break\n"
      << "        set path $next\n"
      << "    end\n"
      << "    echo $path\n"
      << "end\n\n"
      << "function " << fn << "_in\n"
      << "    set -l path (" << fn << "_path)\n"
      << "    test \"$path\" = \"$argv[1]\"\n"
      << "end\n\n"
      << "complete -c " << program << " -f\n";
    for (const auto& [path, command] : all) {
        // Each completion is guarded by a test that the typed words lead exactly to this path.
        // Root items use an empty path.
        const std::string in = " -n " + SingleQuoted(fn + "_in " + SingleQuoted(path));
        for (const CompletionCommand& sub : command->commands)
            s << "complete -c " << program << in << " -a " << sub.name << " -d "
              << SingleQuoted(sub.help) << "\n";
        for (const CompletionOption& option : command->options) {
            s << "complete -c " << program << in;
            for (const std::string& name : option.names)
                s << (name.rfind("--", 0) == 0 ? " -l " + name.substr(2) : " -s " + name.substr(1));
            // Only a required value is marked with -r. An optional one, written --name=VALUE, gets
            // no value completion in fish.
            if (option.takes == Takes::Required) {
                s << " -r";
                // fish offers files for any value unless told not to.
                if (option.value.kind == Kind::File)
                    s << " -F";
                else if (option.value.kind == Kind::Choice)
                    s << " -f -a " << SingleQuoted(Join(option.value.choices));
                else
                    s << " -f";
            }
            s << " -d " << SingleQuoted(option.help) << "\n";
        }
        // Text arguments get no line. The global "-f" written earlier keeps fish from offering
        // files for them.
        for (const CompletionValue& argument : command->arguments) {
            if (argument.kind == Kind::File)
                s << "complete -c " << program << in << " -F\n";
            else if (argument.kind == Kind::Choice)
                s << "complete -c " << program << in << " -a "
                  << SingleQuoted(Join(argument.choices)) << "\n";
        }
    }
    return s.str();
}

} // namespace

// The root starts with nothing inherited, so only fallthrough subcommands below it pick up the
// root's options.
CompletionCommand DescribeForCompletion(const CLI::App& app) {
    return Describe(app, {});
}

const std::vector<std::string>& CompletionShells() {
    static const std::vector<std::string> shells{"bash", "zsh", "fish"};
    return shells;
}

// An unknown shell name gives an empty script. WriteCompletionIfAsked uses that empty result to
// report the shell as unknown.
std::string CompletionScript(const CLI::App& app, const std::string& program,
                             const std::string& shell) {
    const CompletionCommand root = DescribeForCompletion(app);
    if (shell == "bash")
        return BashScript(root, program);
    if (shell == "zsh")
        return ZshScript(root, program);
    if (shell == "fish")
        return FishScript(root, program);
    return {};
}

int WriteCompletionIfAsked(const CLI::App& app, int argc, char** argv) {
    // The check passes only when the program got exactly one argument that starts with the prefix.
    // Anything else returns -1, meaning completion was not asked for.
    if (argc != 2 || std::strncmp(argv[1], kGenerateOption, std::strlen(kGenerateOption)) != 0)
        return -1;
    // The shell name is whatever follows the prefix. An empty name matches no shell and ends with
    // kExitUsage.
    const std::string shell = argv[1] + std::strlen(kGenerateOption);
    try {
        const std::string script = CompletionScript(app, "dormane-cli", shell);
        if (script.empty()) {
            std::fprintf(stderr,
                         "dormane-cli: no completion for the shell '%s'; the shells are %s\n",
                         shell.c_str(), Join(CompletionShells(), ", ").c_str());
            return kExitUsage;
        }
        std::fputs(script.c_str(), stdout);
        // An error from the flush or the stream, such as a reader that went away, turns a fully
        // built script into exit status 1.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "dormane-cli: standard output could not be written\n");
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dormane-cli: internal error: %s\n", e.what());
        return 1;
    }
}
