/*
 * Adds the --wait-replug flag to a burning command and, after a verified burn, waits for the
 * speaker to be switched off and on and checks whether it comes back running the firmware just
 * written. Seconds turns the flag's text into a bounded count. ConfirmReplug drops the engine's
 * device, waits on the USB backend for the speaker to leave and return, attaches it again to read
 * its EEPROM, and reports once through Say as a JSON event or a line of text. AddWaitReplugOption
 * must run before parsing, since Seconds reads the option it stores.
 */
#include "WaitReplug.h"

#include "Engine.h"

#include "Replug.h"
#include "Status.h"
#include "Transport.h"

#include <cstdio>

namespace {

// The outcome: an event with --json, else a line on standard output (with --quiet only when
// the setting is not in effect: that is an error of the run).
void Say(CliContext& ctx, const nlohmann::json& event, const std::string& text) {
    // With --json the event is printed whole, with the text added as its message, whatever --quiet
    // asks for.
    if (ctx.json) {
        nlohmann::json line = event;
        line["message"] = text;
        PrintJson(ctx, line);
    } else if (!ctx.quiet || event.value("status", 0) != 0) {
        std::printf("%s\n", text.c_str());
        FlushStandardOutput();
    }
}

} // namespace

// Returns false only for a value that was given but is unusable. It returns true with seconds
// empty when the flag is absent or option was never set.
bool WaitReplugOption::Seconds(std::optional<unsigned>& seconds) const {
    // Cleared first, so neither a false result nor an absent flag leaves an earlier count behind.
    seconds.reset();
    // option stays null until AddWaitReplugOption has run. A count of 0 means the flag was not on
    // the command line.
    if (!option || option->count() == 0)
        return true;
    uint64_t n = 0;
    // Accepts 1 to 3600: "90" gives 90, while "0", "3601" and any text ParseUnsigned rejects make
    // Seconds return false.
    if (!ParseUnsigned(value, n) || n == 0 || n > 3600)
        return false;
    seconds = static_cast<unsigned>(n);
    return true;
}

void AddWaitReplugOption(CLI::App& command, WaitReplugOption& option) {
    // The number in braces is the value the flag takes when it is written without "=". CLI11
    // stores it in option.value, so Seconds parses it like a value the user typed. option_text
    // makes help show "[=SECONDS]" instead.
    option.option =
        command
            .add_flag(
                "--wait-replug{" + std::to_string(kDefaultReplugSeconds) + "}", option.value,
                "After a verified burn, wait up to SECONDS (default " +
                    std::to_string(kDefaultReplugSeconds) +
                    ") for the speaker to be switched off and on, attach it again and say which "
                    "setting is in effect (write it as --wait-replug=SECONDS). Exit status 7 when "
                    "it "
                    "does not come back running the new firmware")
            ->option_text("[=SECONDS]");
}

// Returns 0 when the speaker comes back running fwVersion, else kExitNotInEffect. The outcome is
// always reported through Say before it returns.
int ConfirmReplug(FWUpdateInterface& engine, CliContext& ctx, unsigned seconds,
                  uint16_t fwVersion) {
    namespace st = dormane::status;
    const std::string waiting = "Waiting up to " + std::to_string(seconds) +
                                " seconds for the speaker to be switched off and on again.";
    // Under --json the wait is an event of its own on standard output. Otherwise it goes through
    // Note, which --quiet silences.
    if (ctx.json)
        Say(ctx, {{"event", "waiting"}, {"seconds", seconds}}, waiting);
    else
        Note(ctx, waiting); // what it does now: a message
    // The device the burn used goes away with the power cycle; the attach below opens the
    // one that comes back.
    engine.DetachDevice();
    // Blocks for up to seconds while a device of the speaker's vendor leaves the bus and returns.
    // outcome.left and outcome.back tell how far it got.
    const dormane::ReplugOutcome outcome =
        dormane::WaitForReplug(*rmBackend(), kSpeakerVid, std::chrono::seconds(seconds));
    // Every key is present from the start, null or false until it is known, so each outcome
    // carries the same fields.
    nlohmann::json event{{"event", "replug"},  {"left", outcome.left}, {"back", outcome.back},
                         {"running", nullptr}, {"eeprom", nullptr},    {"setting", nullptr},
                         {"inEffect", false}};
    // Not back has two cases: the speaker never left (it was not switched off), or it left and did
    // not return in time. The text tells them apart by outcome.left.
    if (!outcome.back) {
        event["status"] = kExitNotInEffect;
        const std::string text =
            outcome.left
                ? "The speaker went off the bus and did not come back within " +
                      std::to_string(seconds) +
                      " seconds. Switch it on and run: " + CommandLine(ctx, "status")
                : "The speaker was not switched off and on within " + std::to_string(seconds) +
                      " seconds; it starts " + SettingOf(fwVersion) + " when it is.";
        Say(ctx, event, text);
        return kExitNotInEffect;
    }
    // The returned device's bcdDevice is the firmware the speaker runs now.
    const uint16_t running = outcome.device.bcdDevice;
    event["running"] = Hex4(running);
    event["setting"] = SettingOf(running);
    // Attached again, as status does, to read what its EEPROM holds now.
    const AttachResult attach = AttachSpeaker(engine, outcome.device.pid, true);
    uint16_t stored = 0;
    const bool read = attach.status == st::kSuccess && engine.GetFWVersion(&stored) == 0;
    if (read)
        event["eeprom"] = Hex4(stored);
    // Only the running version decides the result. The EEPROM's version is reported, not compared.
    const bool inEffect = running == fwVersion;
    event["inEffect"] = inEffect;
    event["status"] = inEffect ? 0 : kExitNotInEffect;
    if (inEffect) {
        Say(ctx, event,
            "The speaker is back and runs firmware " + Hex4(running) + ": " + SettingOf(running) +
                " is in effect.");
        return 0;
    }
    Say(ctx, event,
        "The speaker is back, but it still runs firmware " + Hex4(running) + " (" +
            SettingOf(running) + ")" +
            (read ? "; its EEPROM holds " + Hex4(stored) : std::string()) +
            ". Switch it off and on again; if it keeps the old firmware, run: " +
            CommandLine(ctx, "doctor"));
    return kExitNotInEffect;
}
