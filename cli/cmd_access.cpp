// access: whether Dormane may reach the speaker, and on Windows the one step that lets it:
// the access helper gives the speaker's HID interface to WinUSB (allow) or back to Windows'
// own driver (remove), started elevated so that Windows asks for an administrator's consent.
#include "Engine.h"

#include "AccessClient.h"
#include "Platform.h"
#include "Status.h"
#include "Transport.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

namespace access = dormane::access;

// Held through a shared_ptr in AddAccess, so the --all flag's storage outlives AddAccess and is
// still there when remove's callback reads it after parsing.
struct AccessOptions {
    bool all = false;
};

// Maps a state word from either status path to its sentence. Any word it does not list, "unknown"
// included, gets the last line.
const char* StateText(const std::string& state) {
    if (state == "allowed")
        return "Dormane can reach the speaker";
    if (state == "not-allowed")
        return "the speaker is plugged in, but Dormane may not open it yet";
    if (state == "no-speaker")
        return "no speaker is plugged in";
    if (state == "not-supported")
        return "the speaker is plugged in, but this computer (Windows on ARM64) cannot give it "
               "to Dormane yet";
    return "it cannot be told";
}

// What the speaker's own backend says: the simulated speaker under --simulate, and libusb on
// Linux. Nothing else of the system is read.
void BackendStatus(CliContext& ctx) {
    // Starts as "no speaker". Only an audio-class device of the speaker's vendor can change that.
    std::string state = "no-speaker";
    int code = access::kStatusNoSpeaker;
    std::string problem;
    std::vector<dormane::UsbDeviceInfo> devices;
    // A failed init or listing leaves devices empty, so the loop below does nothing and the state
    // stays unknown.
    if (!rmInitialize() || rmBackend()->Enumerate(devices) != dormane::UsbResult::Ok) {
        state = "unknown";
        code = access::kStatusUnknown;
        problem = std::string("the USB devices cannot be listed (") +
                  dormane::UsbResultName(rmLastError()) + ")";
    }
    // Tries every matching device. The first one that opens makes the state allowed and ends the
    // loop. A permission refusal makes it not-allowed, which a later device that opens still
    // overrides. Any other open error leaves the state as it was.
    for (const auto& device : devices) {
        if (device.vid != kSpeakerVid || !device.HasInterfaceClass(dormane::kUsbClassAudio))
            continue;
        std::unique_ptr<dormane::UsbDevice> opened;
        const dormane::UsbResult r = rmBackend()->Open(device.path, opened);
        if (r == dormane::UsbResult::Ok) {
            state = "allowed";
            code = access::kStatusAllowed;
            break;
        }
        if (r == dormane::UsbResult::NoPermission) {
            state = "not-allowed";
            code = access::kStatusNotAllowed;
        }
    }
    // Advice is given only for not-allowed. Other states get null in JSON and no line in text.
    const std::string advice = state == "not-allowed" ? AccessAllowAdvice() : std::string();
    // The status code is also the exit status, so a script sees the same value as the JSON's
    // "status".
    ctx.exitCode = code;
    if (ctx.json) {
        nlohmann::json out = {
            {"status", code},
            {"state", state},
            {"simulated", ctx.scenario.has_value()},
            {"advice", advice.empty() ? nlohmann::json(nullptr) : nlohmann::json(advice)}};
        if (!problem.empty())
            out["error"] = problem;
        PrintJson(ctx, out);
        return;
    }
    std::printf("access: %s\n", StateText(state));
    if (!problem.empty())
        std::printf("why: %s\n", problem.c_str());
    if (!advice.empty())
        std::printf("what to do: %s\n", advice.c_str());
}

// Takes the state from the access helper's report instead of opening the speaker. The report's
// exit code becomes the run's exit status.
void HelperStatus(CliContext& ctx) {
    const access::StatusReport report = access::ReadStatus();
    ctx.exitCode = report.exitCode;
    const std::string advice = report.state == "not-allowed" ? AccessAllowAdvice() : std::string();
    if (ctx.json) {
        nlohmann::json out = access::StatusJson(report);
        // Always false here, because RunStatus sends a simulated speaker to BackendStatus.
        out["simulated"] = false;
        out["advice"] = advice.empty() ? nlohmann::json(nullptr) : nlohmann::json(advice);
        PrintJson(ctx, out);
        return;
    }
    std::printf("access: %s\n", StateText(report.state));
    // One line for each speaker interface in the report; an empty service name prints as driver
    // "none".
    for (const access::Node& node : report.speakers)
        std::printf("speaker interface: %s (%s, driver %s)\n", node.instanceId.c_str(),
                    node.present ? "plugged in" : "not plugged in",
                    node.service.empty() ? "none" : node.service.c_str());
    if (!report.record.Empty())
        std::printf("set up by Dormane: driver package %s, certificate %s\n",
                    report.record.publishedInf.c_str(), report.record.thumbprint.c_str());
    if (!report.problem.empty())
        std::printf("why: %s\n", report.problem.c_str());
    if (!advice.empty())
        std::printf("what to do: %s\n", advice.c_str());
}

void RunStatus(CliContext& ctx) {
    // First: it is what tells whether the speaker is simulated.
    if (int r = PrepareBackend(ctx); r != 0) {
        ctx.exitCode = r;
        return;
    }
    // A simulated speaker, or a platform without the helper, is judged by opening it through the
    // backend. Otherwise the helper's report is read.
    if (ctx.scenario || !access::HelperSupported())
        BackendStatus(ctx);
    else
        HelperStatus(ctx);
}

// Runs the helper for allow or remove and reports how it ended.
void RunChange(CliContext& ctx, const std::vector<std::string>& args) {
    // PrepareBackend comes first here too, since ctx.scenario is only settled after it.
    if (int r = PrepareBackend(ctx); r != 0) {
        ctx.exitCode = r;
        return;
    }
    // Under --simulate nothing is changed, and the run ends as a usage error.
    if (ctx.scenario) {
        Complain(ctx, "the speaker is simulated: nothing of this computer is changed for it "
                      "(the no-access scenario stands for a speaker not allowed yet)");
        ctx.exitCode = kExitUsage;
    } else if (!access::HelperSupported()) {
        Complain(ctx, AccessAllowAdvice());
        ctx.exitCode = dormane::status::kFailure;
    } else {
        // Runs the helper elevated with args as its arguments. When started is false it never ran,
        // and why says so.
        const access::HelperRun run = access::RunHelperElevated(args);
        if (!run.started) {
            Complain(ctx, run.why);
            ctx.exitCode = dormane::status::kFailure;
        } else {
            ctx.exitCode = run.exitCode;
            // The helper's last words become the message. If it said nothing, a success gets a
            // fixed sentence and any other status is named by its number.
            std::string message = run.lastWords;
            if (message.empty())
                message = run.exitCode == access::kExitOk
                              ? "Done: nothing of Dormane's speaker access is left."
                              : "dormane-access.exe ended with status " +
                                    std::to_string(run.exitCode) + ".";
            // A success and a restart-needed status are both told as done, on standard output and
            // in text only. Any other status goes to Complain.
            if (run.exitCode == access::kExitOk || run.exitCode == access::kExitRestartNeeded) {
                if (!ctx.json)
                    std::printf("%s\n", message.c_str());
            } else {
                Complain(ctx, message);
            }
            // With --json, status and message form one object for success and failure alike.
            if (ctx.json)
                PrintJson(ctx, {{"status", run.exitCode}, {"message", message}});
        }
    }
}

void AddAccess(CLI::App& app, CliContext& ctx) {
    CLI::App* cmd = app.add_subcommand(
        "access", "Whether Dormane may open the speaker, and on Windows the one step that lets "
                  "it: WinUSB on the speaker's HID interface, so that its sound keeps playing "
                  "through Windows' audio driver.");
    // "access" on its own is a usage error: exactly one of status, allow and remove must follow
    // it.
    cmd->require_subcommand(1);
    CLI::App* status = cmd->add_subcommand(
        "status", "Say whether Dormane can reach the speaker. Exit status: 0 it can, 10 the "
                  "speaker is plugged in but may not be opened yet, 11 no speaker, 12 this "
                  "computer cannot allow it (Windows on ARM64), 1 it cannot be told.");
    // ctx is captured by reference, so it must outlive parsing, when the callbacks run.
    status->callback([&ctx] { RunStatus(ctx); });
    CLI::App* allow = cmd->add_subcommand(
        "allow", "Windows: give the speaker's HID interface to WinUSB (Windows asks for an "
                 "administrator's consent). Exit status: 0 done, 3 no speaker plugged in, 4 a "
                 "burn is running, 5 not possible on this computer, 6 done after a restart, 1 "
                 "a step failed and was undone.");
    allow->callback([&ctx] { RunChange(ctx, {"allow"}); });
    auto options = std::make_shared<AccessOptions>();
    CLI::App* remove = cmd->add_subcommand(
        "remove", "Windows: give the speaker's HID interface back to Windows' own driver and, "
                  "once no speaker needs them, remove Dormane's driver package and certificate. "
                  "Safe to run again. Exit status: 0 done, 3 no such speaker plugged in, 4 a "
                  "burn is running, 1 something could not be removed.");
    remove->add_flag("--all", options->all,
                     "Also the speaker's other ports and everything else Dormane set up");
    // --all is passed on to the helper as its second argument.
    remove->callback([options, &ctx] {
        RunChange(ctx, options->all ? std::vector<std::string>{"remove", "--all"}
                                    : std::vector<std::string>{"remove"});
    });
}

// A namespace-scope object, so AddAccess is registered with the number 65 during static
// initialisation.
CommandRegistrar registrar(65, &AddAccess);

} // namespace
