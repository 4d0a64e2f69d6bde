/*
 * Runs the speaker side of each command and the firmware burn. StartSession parses --pid, opens
 * the engine, checks any --device choice against the connected speakers and attaches, falling back
 * to discovery and refusing when several speakers meet a selection that must find one. The advice
 * functions build sentences that end in a command the user can paste, repeating this run's
 * --simulate and --device through CommandLine. DryRunBurn and BurnWithProgress come after an
 * attach and read the UpdateManager behind engine->Core(); CliContext carries the output mode
 * (json, quiet, progress), the chosen device and the exit status between all of them.
 */
#include "Engine.h"
#include "Platform.h"

#include "Backup.h"
#include "BurnShield.h"
#include "Discovery.h"
#include "SpeakerList.h"
#include "Status.h"
#include "Transport.h"
#include "UpdateManager.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// One line on a terminal, drawn again in place ('\r') as the burn goes on: the percentage,
// what the burn does now and, once it has written enough to tell, the time it still needs.
void DrawProgressLine(int progress, std::chrono::steady_clock::duration elapsed) {
    // The phrase after the percentage; snprintf cuts anything longer than 47 characters, and the
    // empty start covers no branch being taken.
    char left[48] = "";
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    // At 100% every byte has been written, so the remaining time of the read-back is not estimated
    // and its phase is named instead.
    if (progress >= 100)
        std::snprintf(left, sizeof left, "reading back and comparing");
    else if (progress >= 3 && seconds >= 1) {
        // The remaining time is the elapsed time scaled by what is still to write: 30 s elapsed at
        // 20% gives 30 * 80 / 20 = 120 s, shown as "2:00 left". The guard of 3% and one second
        // keeps progress from being zero here and avoids wild guesses from the first percent.
        const long long remaining = seconds * (100 - progress) / progress;
        std::snprintf(left, sizeof left, "writing, about %lld:%02lld left", remaining / 60,
                      remaining % 60);
    } else
        std::snprintf(left, sizeof left, "writing");
    // Blanks to the end clear what a longer line before left behind.
    std::fprintf(stderr, "\rBurning %3d%%  %-36s", std::clamp(progress, 0, 100), left);
    // The line has no newline, so the flush makes each redraw appear at once.
    std::fflush(stderr);
}

} // namespace

// Eight bytes hold the four digits and the terminator, since a uint16_t never exceeds FFFF; 0x813
// gives "0813".
std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// The sign is refused before strtoull, which would otherwise accept "-1" and wrap it to the
// largest value. Trailing text fails through end: "12abc" stops at 'a'. value is written even when
// the result is false.
bool ParseUnsigned(const std::string& text, uint64_t& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char* end = nullptr;
    // strtoull sets errno only on overflow (ERANGE), so it must be cleared first for the check
    // below to mean this call.
    errno = 0;
    // Base 16 is chosen only with a 0x or 0X prefix, which strtoull accepts in base 16; "0x0082"
    // gives 130, "0082" gives 82.
    value = std::strtoull(text.c_str(), &end,
                          text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? 16 : 10);
    return end && *end == '\0' && errno == 0;
}

// A nonzero result of PrepareBackend is passed on as it is; an Init failure leaves the engine
// object in place and returns Init's status as the exit status.
int OpenEngine(CliContext& ctx, std::unique_ptr<FWUpdateInterface>& engine) {
    if (int r = PrepareBackend(ctx); r != 0)
        return r;
    engine = std::make_unique<FWUpdateInterface>();
    const int r = engine->Init();
    if (r != dormane::status::kSuccess) {
        Complain(ctx, "the USB subsystem could not be initialised (status " + std::to_string(r) +
                          "); is USB available on this machine?");
        return r;
    }
    return 0;
}

namespace {

// The exit status is set here so every refusal ends the same way; with --json a script also
// receives the path of each connected speaker, to pick one for --device.
void RefuseChoice(CliContext& ctx, const std::string& problem, int exitCode,
                  const std::vector<dormane::PresentSpeaker>& speakers) {
    ctx.exitCode = exitCode;
    Complain(ctx, problem);
    if (ctx.json) {
        nlohmann::json paths = nlohmann::json::array();
        for (const dormane::PresentSpeaker& s : speakers)
            paths.push_back(s.path);
        PrintJson(ctx, {{"status", exitCode}, {"error", problem}, {"speakers", paths}});
    }
}

} // namespace

// The path must equal a listed speaker's path exactly; the first match gives chosenPid, which may
// be null when only presence matters.
bool CheckSpeakerChoice(CliContext& ctx, uint16_t* chosenPid) {
    if (ctx.device.empty())
        return true;
    std::vector<dormane::PresentSpeaker> speakers;
    // A bus that cannot be listed leaves the explaining to the attach.
    if (dormane::ListSpeakers(kSpeakerVid, speakers, false) != dormane::UsbResult::Ok)
        return true;
    for (const dormane::PresentSpeaker& s : speakers) {
        if (s.path != ctx.device)
            continue;
        if (chosenPid)
            *chosenPid = s.pid;
        return true;
    }
    RefuseChoice(ctx,
                 "--device " + ctx.device + ": no speaker is connected there; " +
                     (speakers.empty()
                          ? std::string("no speaker is connected at all")
                          : "the speakers connected: " + dormane::SpeakerPaths(speakers)),
                 dormane::status::kNoDevice, speakers);
    return false;
}

// Depends on rmRefusedSeveral describing the selection just made, so it belongs right after a
// failed attach. The listing's own result is ignored: if it fails, the message names no paths but
// still refuses.
bool RefusedSeveralSpeakers(CliContext& ctx) {
    if (!rmRefusedSeveral())
        return false;
    std::vector<dormane::PresentSpeaker> speakers;
    dormane::ListSpeakers(kSpeakerVid, speakers, false);
    RefuseChoice(ctx,
                 "several speakers are connected: " + dormane::SpeakerPaths(speakers) +
                     "; choose one with --device PATH (dormane-cli list shows them)",
                 kExitUsage, speakers);
    return true;
}

// When discovery finds nothing, the status and pid of the first attempt are kept; when it finds a
// speaker, both are replaced by the second attempt. versionText is filled only then.
AttachResult AttachSpeaker(FWUpdateInterface& engine, uint16_t pid, bool withDiscovery) {
    AttachResult result;
    result.pid = pid;
    result.status = engine.AttachDevice(kSpeakerVid, pid);
    // A busy speaker was found; looking for it elsewhere would only wait for it again. Of
    // several speakers discovery would only pick one for the user.
    if (result.status == dormane::status::kSuccess ||
        result.status == dormane::status::kSpeakerBusy || !withDiscovery || rmRefusedSeveral())
        return result;
    result.discoveryRan = true;
    uint16_t foundPid = 0xFFFF;
    std::string versionText;
    if (dormane::FindUsbSpeaker(foundPid, versionText) == dormane::kSpeakerFound) {
        result.versionText = versionText;
        result.pid = foundPid;
        result.status = engine.AttachDevice(kSpeakerVid, foundPid);
    }
    return result;
}

bool StartSession(CliContext& ctx, const std::string& pidText, bool withDiscovery,
                  bool requireAttached, std::unique_ptr<FWUpdateInterface>& engine,
                  AttachResult& attach) {
    // Parsed into 64 bits so a value too large for a product ID is caught before narrowing:
    // "0x10000" gives 65536 and is refused.
    uint64_t pid = kSpeakerDefaultPid;
    if (!pidText.empty() && (!ParseUnsigned(pidText, pid) || pid > 0xFFFF)) {
        Complain(ctx, "--pid takes a product ID such as 0x0082");
        ctx.exitCode = kExitUsage;
        return false;
    }
    if (int r = OpenEngine(ctx, engine); r != 0) {
        ctx.exitCode = r;
        return false;
    }
    // Stays 0 without --device, where it is not used.
    uint16_t chosenPid = 0;
    if (!CheckSpeakerChoice(ctx, &chosenPid))
        return false;
    // The speaker chosen is attached by the product ID it has now (it follows the firmware):
    // discovery would look at whichever speaker it meets first.
    if (!ctx.device.empty() && pidText.empty())
        pid = chosenPid;
    // Set before the attach so a selection meeting several speakers refuses instead of taking one;
    // RefusedSeveralSpeakers then explains that refusal.
    rmRequireOneSpeaker(true);
    attach = AttachSpeaker(*engine, static_cast<uint16_t>(pid), withDiscovery);
    // Only a failed attach can come from that refusal, so a successful one is not checked.
    if (attach.status != dormane::status::kSuccess && RefusedSeveralSpeakers(ctx))
        return false;
    // core may be null, so each use below is guarded.
    const UpdateManager* core = engine->Core();
    // A busy speaker, or one the attach could not leave as it found it, ends every command.
    const bool mustStop = attach.status == dormane::status::kSpeakerBusy ||
                          (core && (core->RestoreFailed() || !core->LockProblem().empty()));
    // Without requireAttached a failed attach lets the command go on, unless the speaker is busy
    // or the attach left a lock or restore problem.
    if ((requireAttached || mustStop) && attach.status != dormane::status::kSuccess) {
        Complain(ctx, ExplainAttachFailure(attach, core));
        ctx.exitCode = ExitCodeOf(attach.status);
        return false;
    }
    if (core && attach.status == dormane::status::kSuccess)
        Detail(ctx, "Attached the speaker: USB " + Hex4(kSpeakerVid) + ":" + Hex4(attach.pid) +
                        ", EEPROM " + std::to_string(core->EepromSize()) + " bytes, content " +
                        (core->EepromBroken() ? "invalid" : "valid"));
    // Reported whether or not the attach succeeded, as long as the command goes on.
    if (core)
        ReportLeftJournal(ctx, *core);
    return true;
}

// Keeps a busy speaker apart from the engine's other statuses in the exit status.
int ExitCodeOf(int engineStatus) {
    return engineStatus == dormane::status::kSpeakerBusy ? kExitSpeakerBusy : engineStatus;
}

// The scenario is optional: absent adds nothing, an empty value adds a bare --simulate, any other
// value adds --simulate= with the value quoted.
std::string CommandLine(const CliContext& ctx, const std::string& rest) {
    std::string line = "dormane-cli";
    if (ctx.scenario)
        line +=
            ctx.scenario->empty() ? " --simulate" : " --simulate=" + QuoteForShell(*ctx.scenario);
    // The way back is for the speaker this run worked on, not whichever another run finds.
    if (!ctx.device.empty())
        line += " --device " + QuoteForShell(ctx.device);
    return line + " " + rest;
}

std::string RepairAdvice(const CliContext& ctx) {
    return "keep the speaker on and write a whole image with: " + CommandLine(ctx, "set enable") +
           " (or: set disable)";
}

// The backup saved by this run is preferred; when it is not usable the newest usable backup of
// this speaker is used, and with none the repair command is given.
std::string RestoreAdvice(const CliContext& ctx, const UpdateManager& core) {
    std::string backup = core.LastBackupPath();
    if (!core.UsableBackup(backup)) {
        const auto newest = core.NewestUsableBackup();
        backup = newest ? newest->path : std::string();
    }
    if (!backup.empty())
        return "To put back the firmware the speaker had before, keep it on and run: " +
               CommandLine(ctx, "flash " + QuoteForShell(backup));
    return "No backup of a valid image of this speaker is at hand; " + RepairAdvice(ctx);
}

std::string UnfinishedBurnAdvice(const CliContext& ctx, const dormane::journal::Entry& left,
                                 const UpdateManager& core) {
    // The four combinations of image and start time give "(image, started X)", "(image)",
    // "(started X)" or nothing.
    std::string text = "The last burn of this speaker";
    // Only what the record holds: a truncated record names less, never an empty "()".
    if (!left.image.empty() && !left.started.empty())
        text += " (" + left.image + ", started " + left.started + ")";
    else if (!left.image.empty())
        text += " (" + left.image + ")";
    else if (!left.started.empty())
        text += " (started " + left.started + ")";
    text += " did not finish";
    // The backup is named only when it is there and can put this speaker back; the firmware
    // it holds is read from it, not taken from the record.
    if (const auto fw = core.UsableBackup(left.backup))
        return text + ". To restore the firmware it had before (" + Hex4(*fw) +
               "), keep the speaker on and run: " +
               CommandLine(ctx, "flash " + QuoteForShell(left.backup));
    // Reached only when the recorded backup cannot restore this speaker, whether because its path
    // is empty, the file is gone or it holds no valid image of it.
    if (!left.backup.empty())
        text += ". Its backup " + left.backup +
                " is gone or is no valid image of this speaker, so no backup is available";
    else
        text += ". No backup of the firmware it had before is available";
    return text + "; " + RepairAdvice(ctx) + ".";
}

// Written straight to standard error instead of through Complain, as it accompanies a command that
// may still succeed.
void ReportLeftJournal(CliContext& ctx, const UpdateManager& core) {
    const auto& left = core.LeftJournal();
    if (!left)
        return;
    // A notice, not the run's error.
    std::fprintf(stderr, "dormane-cli: %s\n", UnfinishedBurnAdvice(ctx, *left, core).c_str());
}

// The newest usable backup is offered besides the repair, with the firmware it holds.
std::string DamagedAdvice(const CliContext& ctx, const UpdateManager& core) {
    std::string text = "The speaker's firmware is damaged: its EEPROM holds no valid image (a "
                       "burn that was cut off leaves it so). Repair it with: " +
                       CommandLine(ctx, "set enable") + " (or: set disable)";
    if (const auto newest = core.NewestUsableBackup())
        text += ", or put back the newest backup (firmware " + Hex4(newest->fwVersion) +
                ") with: " + CommandLine(ctx, "flash " + QuoteForShell(newest->path));
    return text + ".";
}

// Only these two firmware words are known settings; any other word is named in hex.
std::string SettingOf(uint16_t fwVersion) {
    if (fwVersion == 0x0813)
        return "auto-standby enabled (firmware 8.13: standby after 20 idle minutes)";
    if (fwVersion == 0x0803)
        return "auto-standby disabled (firmware 8.03: always on)";
    return "firmware " + Hex4(fwVersion) + ", which is neither of the two auto-standby settings";
}

// The causes are tried in order and the first that applies is the answer: busy, lock, failed
// restore, USB permission, unidentified EEPROM, and last no speaker at all.
std::string ExplainAttachFailure(const AttachResult& result, const UpdateManager* core) {
    char ids[64];
    std::snprintf(ids, sizeof ids, "%04X:%04X", kSpeakerVid, result.pid);
    if (result.status == dormane::status::kSpeakerBusy)
        return std::string("The speaker (USB ") + ids + ") is busy: " +
               (core ? core->BusyHolder().Describe() : std::string("another program")) +
               " is using it. Wait until it has finished, then try again.";
    if (core && !core->LockProblem().empty())
        return "The speaker cannot be locked against other programs (" + core->LockProblem() +
               "), so nothing was done.";
    if (core && core->RestoreFailed())
        return std::string("The speaker (USB ") + ids +
               ") answered, but its EEPROM could not be put back as it was: its first bytes "
               "could not be restored after the size probe. Its firmware is damaged now; keep "
               "it on and repair it with: dormane-cli set enable (or: set disable).";
    if (rmLastError() == dormane::UsbResult::NoPermission)
        return std::string("The speaker (USB ") + ids + ") is connected, but " + NoAccessAdvice();
    // Ok with a selected device means the USB side worked, so the failure lay in identifying the
    // EEPROM or chip.
    if (rmLastError() == dormane::UsbResult::Ok && rmSelectedDevice())
        return std::string("The speaker (USB ") + ids +
               ") answered, but its EEPROM or chip revision could not be identified.";
    return std::string("No speaker found (USB ") + ids +
           "). Check that it is connected and switched on.";
}

// Short words for machine output; any firmware other than these two is "unsupported".
const char* AutoStandbyOf(uint16_t fwVersion) {
    if (fwVersion == 0x0813)
        return "enabled";
    if (fwVersion == 0x0803)
        return "disabled";
    return "unsupported";
}

namespace {

// Why the engine refused an image, in the user's terms.
std::string RefusalReason(int status, const UpdateManager& core, uint16_t requiredFwVer) {
    namespace st = dormane::status;
    // As in the attach explanation, the order picks the most specific reason; anything else falls
    // back to the engine's description of the status.
    const FWInfo& image = core.FileImage();
    if (status == st::kSpeakerBusy)
        return "the speaker is busy: " + core.BusyHolder().Describe() + " is using it";
    if (status == st::kFailure && !core.LockProblem().empty())
        return "the speaker cannot be locked against other programs (" + core.LockProblem() + ")";
    if (status == st::kFailure && !core.SaveProblem().empty())
        return core.SaveProblem();
    // Named as a firmware mismatch only when chip and vendor fit the speaker, so the firmware is
    // the one difference: requiredFwVer 0x0813 and an image of 0x0803 give "holds firmware 0803,
    // not the 8.13 that enable needs".
    if (status == st::kIncompatible && requiredFwVer != 0 && image.FWVer != requiredFwVer &&
        image.ChipVer == core.DeviceImage().ChipVer && image.VID == core.AttachedVid())
        return "the image holds firmware " + Hex4(image.FWVer) + ", not the " +
               (requiredFwVer == 0x0813 ? "8.13 that enable" : "8.03 that disable") + " needs";
    // Only with a broken EEPROM is the vendor named; an image for another vendor ID would leave
    // the speaker unreachable under kSpeakerVid.
    if (status == st::kIncompatible && core.EepromBroken() && image.VID != core.AttachedVid())
        return "the image is built for USB vendor " + Hex4(image.VID) +
               "; after it the speaker would no longer be found";
    return st::Describe(status);
}

} // namespace

namespace {

// Polls every 100 ms without showing anything, until the state leaves kBurnRunning.
int WaitForBurnEnd(FWUpdateInterface& engine) {
    int progress = 0;
    int state = dormane::status::kBurnRunning;
    while ((state = engine.GteUpdateProgress(&progress)) == dormane::status::kBurnRunning)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return state;
}

// Says which backup was saved and what is written, then shows the progress until the burn
// has ended; returns its final state.
int ShowBurn(FWUpdateInterface& engine, CliContext& ctx) {
    namespace st = dormane::status;
    // Called only after UpdateFirmware succeeded, where Core is taken to be present.
    const UpdateManager& core = *engine.Core();
    const std::string backup = core.LastBackupPath();
    const uint16_t burning = core.FileImage().FWVer;
    if (ctx.json)
        PrintJson(ctx, nlohmann::json{{"event", "started"},
                                      {"backup", backup},
                                      {"fwVersion", Hex4(burning)},
                                      {"setting", SettingOf(burning)}});
    else {
        Note(ctx, "Backup of the speaker's firmware: " + backup);
        Note(ctx, "Writing " + SettingOf(burning) + ".");
    }
    // The backup and setting lines are flushed before the progress on standard error, so they come
    // first.
    FlushStandardOutput();

    // Progress is a message: on a terminal one line in place; elsewhere plain lines only when
    // --progress asks for them, and events with --json.
    const bool live = !ctx.json && !ctx.quiet && StderrIsTerminal();
    // Plain lines are written only when no live line is drawn and --progress asks for them.
    const bool lines = !ctx.json && !live && ctx.progress;
    const auto start = std::chrono::steady_clock::now();
    // -1 never equals a progress value, so the first poll is shown even at 0%.
    int lastShown = -1;
    bool warned = false;
    int state = st::kBurnRunning;
    int progress = 0;
    for (;;) {
        // The progress is read before the state is tested, so the value polled with the final
        // state is still shown before the loop ends.
        state = engine.GteUpdateProgress(&progress);
        if (progress != lastShown) {
            if (ctx.json)
                PrintJson(ctx, {{"event", "progress"}, {"progress", progress}, {"state", state}});
            else if (live)
                DrawProgressLine(progress, std::chrono::steady_clock::now() - start);
            else if (lines)
                std::fprintf(stderr, "progress %d%%\n", progress);
            FlushStandardOutput();
            lastShown = progress;
        }
        if (state != st::kBurnRunning)
            break;
        // A signal only brings a single warning; the loop keeps polling because the burn cannot be
        // stopped.
        if (dormane::ArrivedSignal() != 0 && !warned) {
            warned = true;
            std::fprintf(stderr, "\nThe burn is running and cannot be stopped. Keep the speaker "
                                 "switched on and connected; dormane-cli ends when the burn has "
                                 "finished.\n");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Ends the line redrawn in place, so later output starts on a line of its own.
    if (live)
        std::fputc('\n', stderr);
    return state;
}

void ReportBurnResult(CliContext& ctx, const UpdateManager& core, int state) {
    namespace st = dormane::status;
    // Only a verified burn counts; any other final state, including a write that ended without
    // verification, is a failure with exit status 3.
    const bool ok = state == st::kBurnVerified;
    if (ctx.json) {
        nlohmann::json result{{"event", "result"},
                              {"status", ok ? 0 : kExitBurnFailed},
                              {"state", state},
                              {"message", st::Describe(state)}};
        // The way back is added to the JSON result only for a failure.
        if (!ok)
            result["restore"] = RestoreAdvice(ctx, core);
        PrintJson(ctx, result);
    } else if (ok) {
        // The result is the run's data; --quiet leaves it to the exit status.
        if (!ctx.quiet)
            std::printf("The firmware was written and verified. Switch the speaker off and on "
                        "again to start it with the new setting.\n");
    } else {
        std::fprintf(stderr,
                     "The burn failed (state %d): the EEPROM did not read back equal to the "
                     "image. Keep the speaker on and run the same command again. %s\n",
                     state, RestoreAdvice(ctx, core).c_str());
    }
}

} // namespace

namespace {

// "firmware 8.13: auto-standby enabled": what an image would set, in few words.
std::string FirmwareAndSetting(uint16_t fwVersion) {
    // Fuller form of this is SettingOf; this one fits in brackets in the dry-run sentence.
    if (fwVersion == 0x0813)
        return "firmware 8.13: auto-standby enabled";
    if (fwVersion == 0x0803)
        return "firmware 8.03: auto-standby disabled";
    return "firmware " + Hex4(fwVersion) + ": neither auto-standby setting";
}

// The refusal of an image, said on standard error and, with --json, as the result line.
int ReportRefusal(CliContext& ctx, const UpdateManager& core, int status, uint16_t requiredFwVer) {
    // Computed once, so the message on standard error and the JSON result give the same reason.
    const std::string reason = RefusalReason(status, core, requiredFwVer);
    Complain(ctx, "the image was refused: " + reason + " (status " + std::to_string(status) +
                      "). Nothing was written.");
    if (ctx.json)
        PrintJson(ctx, {{"event", "result"},
                        {"status", ExitCodeOf(status)},
                        {"state", nullptr},
                        {"message", reason},
                        {"error", ctx.error}});
    // A busy speaker gives 5, any other refusal its engine status.
    return ExitCodeOf(status);
}

} // namespace

// CheckUpdate makes the checks of a burn without writing; a refused image is reported exactly as a
// refused burn would be.
int DryRunBurn(FWUpdateInterface& engine, const std::string& file, const std::string& shown,
               CliContext& ctx, uint16_t requiredFwVer) {
    const int checked = engine.CheckUpdate(file.c_str(), requiredFwVer);
    const UpdateManager& core = *engine.Core();
    if (checked != dormane::status::kSuccess)
        return ReportRefusal(ctx, core, checked, requiredFwVer);
    // Read after the check passed, when the engine has loaded the image.
    const uint16_t fw = core.FileImage().FWVer;
    const std::string text = "Dry run: would write " + shown + " (" + FirmwareAndSetting(fw) +
                             ") to the speaker (USB " + Hex4(core.AttachedVid()) + ":" +
                             Hex4(core.AttachedPid()) + "). Every check passed; nothing was " +
                             "written.";
    if (ctx.json)
        PrintJson(ctx, {{"event", "dry-run"},
                        {"status", 0},
                        {"image", shown},
                        {"fwVersion", Hex4(fw)},
                        {"setting", SettingOf(fw)},
                        {"message", text}});
    else if (!ctx.quiet)
        std::printf("%s\n", text.c_str());
    // With --quiet and no --json, success is left to the exit status.
    return 0;
}

int BurnWithProgress(FWUpdateInterface& engine, const std::string& file, CliContext& ctx,
                     uint16_t requiredFwVer) {
    namespace st = dormane::status;
    // Cleared before the start, so only a signal arriving during this burn brings the warning in
    // ShowBurn.
    dormane::ClearArrivedSignal();
    const int started = engine.UpdateFirmware(file.c_str(), requiredFwVer);
    const UpdateManager& core = *engine.Core();
    if (started != st::kSuccess)
        return ReportRefusal(ctx, core, started, requiredFwVer);
    // From here the burn runs on its own thread: nothing below may end the process before the
    // burn does, and the burn's result decides the exit status.
    ctx.burnStarted = true;
    int state = st::kBurnRunning;
    // This detail is only text building; losing it must not stop the progress loop below.
    try {
        Detail(ctx, "Image " + file + ": firmware " + Hex4(core.FileImage().FWVer) + ", " +
                        std::to_string(core.FileImage().TotalSize) + " bytes, burned into USB " +
                        Hex4(core.AttachedVid()) + ":" + Hex4(core.AttachedPid()));
    } catch (...) {
        // A detail that cannot be put together for want of memory is left out.
    }
    // If showing progress throws, the burn still has to be waited for, so the process cannot end
    // before it.
    try {
        state = ShowBurn(engine, ctx);
    } catch (...) {
        // Only memory can run out in the report; the burn goes on regardless, to its end.
        state = WaitForBurnEnd(engine);
    }
    // Taken before the report, so a report that throws still leaves the exit status right.
    const bool ok = state == st::kBurnVerified;
    // If the full report cannot be built, one short line still gives the final state.
    try {
        ReportBurnResult(ctx, core, state);
    } catch (...) {
        std::fprintf(stderr, "dormane-cli: the burn ended in state %d\n", state);
    }
    return ok ? 0 : kExitBurnFailed;
}
