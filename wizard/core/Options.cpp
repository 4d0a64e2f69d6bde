/*
 * Turns the wizard's command line into WizardOptions with CLI11, then uses them in two ways:
 * deciding whether Qt has a display, with an equivalent command line tool invocation for when it
 * has not, and handing the choices to the simulated USB backend, the recorder and the downloader.
 * ParseWizardOptions must run first, since the other functions read only what it filled; the
 * leftover arguments it keeps in platformArgs are read again by DisplayAvailable.
 */
#include "wizard/core/Options.h"

#include "Download.h"
#include "ReplayBackend.h"
#include "ShellQuote.h"
#include "SimBackend.h"
#include "UsbRecorder.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

using dormane::ShellQuote;

// --simulate takes its scenario only written as --simulate=SCENARIO; help says so, the way
// the option is typed.
class WizardHelpFormatter : public CLI::Formatter {
public:
    // Only --simulate's placeholder is replaced, by "[=SCENARIO]", so help shows the value joined
    // with '='; every other option keeps CLI11's default text.
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (opt->get_name() == "--simulate")
            return "[=SCENARIO]";
        return CLI::Formatter::make_option_opts(opt);
    }
};

bool NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

int ParseWizardOptions(int argc, const char* const* argv, WizardOptions& options, std::ostream& out,
                       std::ostream& err, bool toolkitArgs) {
    std::string about = "dormane: the wizard that switches the auto-standby setting of the "
                        "speaker pair.";
    if (toolkitArgs)
        about += "\nOptions for Qt (such as -platform offscreen) are passed on.";
    CLI::App app{about};
    app.name("dormane");
    app.formatter(std::make_shared<WizardHelpFormatter>());
    app.set_version_flag("--version", std::string("dormane ") + DORMANE_VERSION);
    // Unknown arguments are collected instead of failing the parse; the loop after parsing decides
    // which of them may stay.
    app.allow_extras();
    std::string scenario;
    auto* simulate =
        app.add_option("--simulate", scenario,
                       "Use the simulated speaker instead of the USB bus, with an optional "
                       "scenario (comma-separated key=value list)")
            ->expected(0, 1);
    app.add_option("--firmware-base-url", options.firmwareBaseUrl,
                   "Take the firmware images from this base URL instead of the maker's server "
                   "(https://, http:// or file://)")
        ->type_name("URL");
    app.add_option("--record", options.recordFile,
                   "Write every USB request to the speaker and its answer to FILE, a new file "
                   "(an existing one is never replaced), one JSON line each; "
                   "--simulate=replay=FILE answers from it")
        ->type_name("FILE");
    CLI::Validator existingFile = CLI::ExistingFile;
    existingFile.description(""); // the type name says FILE already
    // The check turns a --ca-file naming a file that does not exist into a parse error, and so
    // into status 2.
    app.add_option("--ca-file", options.caFile,
                   "Trust this CA certificate (PEM) in addition to the system's")
        ->type_name("FILE")
        ->check(existingFile);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit writes help or version text to out and parse errors to err; its 0 for help and
        // version is kept and every other status becomes 2.
        return app.exit(e, out, err) == 0 ? 0 : 2;
    }
    // count() tells absent from bare: with no --simulate the scenario stays nullopt, bare
    // --simulate (allowed by expected(0, 1)) stores "" for the defaults, and --simulate=X stores
    // X.
    if (simulate->count() > 0)
        options.scenario = scenario;
    options.platformArgs = app.remaining();
    for (const std::string& arg : options.platformArgs) {
        // Leftovers starting with "--" are always errors, others pass only with toolkitArgs.
        // Example: "-platform offscreen" leaves "-platform" and "offscreen", both kept for Qt,
        // while "--verbose" is rejected with status 2.
        if (!toolkitArgs || arg.rfind("--", 0) == 0) {
            err << "dormane: unknown option " << arg << "\nRun with --help for more information.\n";
            return 2;
        }
    }
    return -1;
}

// A Qt platform chosen in the environment or with -platform counts as a display even when neither
// DISPLAY nor WAYLAND_DISPLAY is set.
bool DisplayAvailable(const WizardOptions& options) {
    if (NonEmptyEnv("QT_QPA_PLATFORM"))
        return true;
    for (const std::string& arg : options.platformArgs)
        if (arg == "-platform")
            return true;
    return NonEmptyEnv("DISPLAY") || NonEmptyEnv("WAYLAND_DISPLAY");
}

std::string NoDisplayHint(const WizardOptions& options) {
    std::string global;
    // --simulate is rebuilt the way it was given, bare for the defaults or with the scenario
    // shell-quoted; it goes before the subcommand, while the download options follow only the two
    // set commands.
    if (options.scenario)
        global += options.scenario->empty() ? " --simulate"
                                            : " --simulate=" + ShellQuote(*options.scenario);
    std::string download;
    // Never a password on the screen: the user puts it back in.
    if (!options.firmwareBaseUrl.empty())
        download +=
            " --firmware-base-url " + ShellQuote(dormane::UrlForDisplay(options.firmwareBaseUrl));
    if (!options.caFile.empty())
        download += " --ca-file " + ShellQuote(options.caFile);
    std::ostringstream text;
    text << "dormane: no display found (neither DISPLAY nor WAYLAND_DISPLAY names a running "
            "display), so the wizard cannot open its window.\n"
         << "The same with the command line tool:\n"
         << "  dormane-cli" << global << " status\n"
         << "  dormane-cli" << global << " set enable" << download << "\n"
         << "  dormane-cli" << global << " set disable" << download << "\n";
    return text.str();
}

bool ApplyWizardOptions(const WizardOptions& options, std::string& error) {
    if (options.scenario) {
        // A replay that meets a request its recording does not hold ends the program there.
        dormane::sim::SetReplayDivergenceHandler([](const std::string& message) {
            std::fprintf(stderr, "dormane: %s\n", message.c_str());
            // std::_Exit skips destructors and atexit handlers, so every output stream is flushed
            // first to keep the message.
            std::fflush(nullptr);
            std::_Exit(dormane::sim::kExitReplayDiverged);
        });
        if (!dormane::sim::InstallSimulatedSpeaker(*options.scenario, error))
            return false;
    }
    if (!options.recordFile.empty() &&
        !dormane::StartRecording(options.recordFile, "dormane", DORMANE_VERSION, error)) {
        error = "--record: " + error;
        return false;
    }
    dormane::DownloadOptions download;
    if (!options.firmwareBaseUrl.empty())
        download.baseUrl = options.firmwareBaseUrl;
    download.caFile = options.caFile;
    dormane::SetDownloadOptions(download);
    // Where the file is not used (Windows) it is ignored, never a reason to fail a switch; the
    // download notes it in the log too.
    if (const std::string note = dormane::CaFileIgnoredNote(options.caFile); !note.empty())
        std::fprintf(stderr, "dormane: %s\n", note.c_str());
    // Only an invalid scenario or a recording that cannot start returns false; an ignored CA file
    // is merely reported.
    return true;
}
