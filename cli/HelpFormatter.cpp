#include "HelpFormatter.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>

namespace {

// The names CLI11 gives a value by its C++ type; they say nothing to a user.
bool IsTypeName(const std::string& name) {
    static const char* const kTypeNames[] = {"TEXT",    "INT",  "UINT", "FLOAT", "NUMBER",
                                             "BOOLEAN", "ENUM", "CHAR", "VALUE"};
    return std::any_of(std::begin(kTypeNames), std::end(kTypeNames),
                       [&](const char* type) { return name == type; });
}

// "--firmware-base-url" -> "FIRMWARE-BASE-URL": what a value is called when nobody named it.
std::string UpperName(const CLI::Option* opt) {
    const auto& names = opt->get_lnames();
    std::string name = names.empty() ? opt->get_name(false, false) : names.front();
    name.erase(0, name.find_first_not_of('-'));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

class ReadableHelp : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App* app, std::string) const override {
        // The command's words from the program down: "dormane-cli set".
        std::string words;
        for (const CLI::App* at = app; at != nullptr; at = at->get_parent())
            words = at->get_name() + (words.empty() ? "" : " " + words);
        std::string usage = CLI::Formatter::make_usage(app, words);
        return usage;
    }

    std::string make_option_name(const CLI::Option* opt, bool isPositional) const override {
        std::string name = CLI::Formatter::make_option_name(opt, isPositional);
        // A flag that may carry a value is declared "--simulate{}": the braces are CLI11's.
        std::string clean;
        bool inBraces = false;
        for (char c : name) {
            if (c == '{')
                inBraces = true;
            else if (c == '}')
                inBraces = false;
            else if (!inBraces)
                clean += c;
        }
        return clean;
    }

    std::string make_option_opts(const CLI::Option* opt) const override {
        const std::string text = opt->get_option_text();
        if (!text.empty())
            return text.front() == '[' ? text : " " + text; // "[=SECONDS]" joins its name
        // A positional's name is what its value is (FILE, MODE); a flag has no type.
        std::string type = opt->get_type_name();
        if (opt->get_positional() || type.empty())
            return {};
        type = type.substr(0, type.find(':')); // "TEXT:{enable,disable}" -> "TEXT"
        std::string out = " " + (IsTypeName(type) ? UpperName(opt) : type);
        if (opt->get_expected_max() == CLI::detail::expected_max_vector_size)
            out += " ...";
        return out;
    }

    std::string make_option_usage(const CLI::Option* opt) const override {
        const std::string name = make_option_name(opt, true);
        return opt->get_required() ? name : "[" + name + "]";
    }

    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        std::string help = CLI::Formatter::make_help(app, std::move(name), mode);
        const CLI::App* parent = app->get_parent();
        if (parent == nullptr || mode == CLI::AppFormatMode::Sub)
            return help;
        // The options of the program hold for every command: its help lists them too.
        std::vector<const CLI::Option*> global =
            parent->get_options([parent](const CLI::Option* opt) {
                return opt->nonpositional() && !opt->get_group().empty() &&
                       opt != parent->get_help_ptr() && opt != parent->get_help_all_ptr();
            });
        if (global.empty())
            return help;
        const std::string group = make_group("Global options", false, global);
        // Before the footer's blank line, after the command's own options.
        const size_t end = help.find_last_not_of('\n');
        return help.substr(0, end + 1) + "\n" + group + "\n";
    }
};

} // namespace

void UseReadableHelp(CLI::App& app) {
    app.formatter(std::make_shared<ReadableHelp>());
}
