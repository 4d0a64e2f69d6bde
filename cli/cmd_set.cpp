// set enable|disable: download the firmware for the chosen auto-standby setting and burn it.
#include "Engine.h"

#include "Download.h"
#include "Paths.h"
#include "Status.h"
#include "WaitReplug.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

// An empty file means download the image for mode from baseUrl. The pid is empty unless --pid is
// given.
struct SetOptions {
    std::string mode;
    std::string file;
    std::string baseUrl = dormane::kFirmwareBaseUrl;
    std::string caFile;
    std::string pid;
    bool force = false;
    bool dryRun = false;
    WaitReplugOption waitReplug;
};

// What set is doing: an event with --json, else a message on standard error.
void Say(CliContext& ctx, const char* event, const std::string& text) {
    if (ctx.json)
        PrintJson(ctx, nlohmann::json{{"event", event}, {"message", text}});
    else
        Note(ctx, text);
}

void RunSet(const SetOptions& options, CliContext& ctx) {
    namespace st = dormane::status;
    const bool enable = options.mode == "enable";
    // The firmware the chosen mode needs: 0x0813 for enable and 0x0803 for disable, matching 8.13
    // and 8.03 in the help. It is passed on to the burn, the dry run and the replug check.
    const uint16_t wanted = enable ? 0x0813 : 0x0803;
    std::optional<unsigned> replugSeconds;
    if (!options.waitReplug.Seconds(replugSeconds)) {
        Complain(ctx, "--wait-replug takes a number of seconds from 1 to 3600");
        ctx.exitCode = kExitUsage;
        return;
    }
    std::unique_ptr<FWUpdateInterface> engine;
    AttachResult attach;
    if (!StartSession(ctx, options.pid, true, false, engine, attach))
        return;
    const UpdateManager& core = *engine->Core();
    uint16_t version = 0;
    // A failed attach keeps its own status; otherwise the status of the version read decides.
    // Either failure is explained through the attach result and mapped by ExitCodeOf.
    const int versionStatus =
        attach.status == st::kSuccess ? engine->GetFWVersion(&version) : attach.status;
    if (versionStatus != st::kSuccess) {
        Complain(ctx, ExplainAttachFailure(attach, &core));
        ctx.exitCode = ExitCodeOf(versionStatus);
        return;
    }
    // snprintf cuts any message longer than 199 characters.
    char text[200];
    // A speaker whose EEPROM holds no valid image (a burn that was cut off) is repaired, not
    // turned away: writing a whole image is the way back.
    const bool damaged = core.EepromBroken();
    const std::string current = AutoStandbyOf(version);
    // An unfinished burn may have left an image that reads valid but is not the one asked.
    const bool unfinished = core.LeftJournal().has_value();
    // Nothing is written only when every condition holds. For example, enable on a speaker whose
    // version reads "enabled", with no damage, no left journal and no --force, exits 0 here. An
    // unsupported version never takes this path.
    if (!damaged && !unfinished && current != "unsupported" && (current == "enabled") == enable &&
        !options.force) {
        std::snprintf(text, sizeof text,
                      "Auto-standby is already %s (firmware %04X); nothing to do (--force writes "
                      "it again).",
                      current.c_str(), version);
        // With --json the one object of the run, with its status.
        if (ctx.json)
            PrintJson(ctx, nlohmann::json{{"event", "unchanged"},
                                          {"status", 0},
                                          {"fwVersion", Hex4(version)},
                                          {"setting", SettingOf(version)},
                                          {"message", text}});
        else if (!ctx.quiet)
            std::printf("%s\n", text);
        ctx.exitCode = 0;
        return;
    }
    // Damage is checked before support, so a broken EEPROM whose garbage version reads
    // "unsupported" is still repaired. An undamaged unsupported speaker is refused even with
    // --force.
    if (damaged) {
        Say(ctx, "damaged",
            "The speaker's firmware is damaged (its EEPROM holds no valid image); writing a "
            "whole image repairs it.");
    } else if (current == "unsupported") {
        std::snprintf(text, sizeof text,
                      "The speaker runs firmware %04X, which this tool does not support; nothing "
                      "was changed.",
                      version);
        Complain(ctx, text);
        ctx.exitCode = st::kFailure;
        return;
    } else {
        std::snprintf(text, sizeof text, "Auto-standby is %s now (firmware %04X).", current.c_str(),
                      version);
        Say(ctx, "current", text);
    }

    std::string image = options.file;
    std::string shown = options.file; // the image as the user knows it
    // The download handle lives until RunSet returns, so its path stays valid through the burn or
    // dry run that uses it.
    dormane::OwnImage downloaded;     // this run's own download, removed when the run ends
    if (image.empty()) {
        dormane::InitLocalAppPaths();
        // The current download options are read, only baseUrl and caFile are replaced, and the
        // result is stored back, so the other settings are kept.
        dormane::DownloadOptions download = dormane::GetDownloadOptions();
        download.baseUrl = options.baseUrl;
        download.caFile = options.caFile;
        dormane::SetDownloadOptions(download);
        const std::string url = dormane::FirmwareUrl(enable, options.baseUrl);
        if (const std::string note = dormane::CaFileIgnoredNote(options.caFile); !note.empty())
            std::fprintf(stderr, "dormane-cli: %s\n", note.c_str());
        // From here, messages and the dry run name the image by the displayed URL rather than the
        // temporary file path.
        shown = dormane::UrlForDisplay(url);
        Say(ctx, "download", "Downloading " + shown);
        std::string reason;
        const int code = dormane::DownloadFile(url, &reason, &downloaded);
        // On a failed download the message is complained about. With --json an event carrying the
        // exit status is also printed, and nothing is burnt.
        if (code != dormane::kDownloadOk) {
            const std::string message = "The download failed: " + reason + " (code " +
                                        std::to_string(code) + "). Nothing was written.";
            Complain(ctx, message);
            if (ctx.json)
                PrintJson(ctx, {{"event", "download-failed"},
                                {"status", kExitDownloadFailed},
                                {"error", message}});
            ctx.exitCode = kExitDownloadFailed;
            return;
        }
        image = downloaded.Path();
    }
    if (options.dryRun) {
        // wanted goes along, matching the help's exit 64 for an image that is not the firmware for
        // MODE.
        ctx.exitCode = DryRunBurn(*engine, image, shown, ctx, wanted);
        return;
    }
    ctx.exitCode = BurnWithProgress(*engine, image, ctx, wanted);
    if (ctx.exitCode == 0 && replugSeconds)
        ctx.exitCode = ConfirmReplug(*engine, ctx, *replugSeconds, wanted);
}

void AddSet(CLI::App& app, CliContext& ctx) {
    auto options = std::make_shared<SetOptions>();
    CLI::App* cmd = app.add_subcommand(
        "set", "Switch auto-standby on (firmware 8.13: standby after 20 idle minutes) or off "
               "(8.03: always on): download the matching image, verify and burn it. Exit "
               "status: 0 done, 3 burn failed, 4 download failed, 5 speaker busy, 7 not in "
               "effect after --wait-replug, 16 no speaker, 64 the image is not the firmware "
               "for MODE, else the engine's refusal. "
               "A speaker whose firmware is damaged is repaired.");
    cmd->add_option("MODE", options->mode, "enable or disable")
        ->required()
        ->check(CLI::IsMember({"enable", "disable"}));
    cmd->add_option("--file", options->file, "Burn this image file instead of downloading")
        ->type_name("FILE");
    cmd->add_option("--firmware-base-url", options->baseUrl,
                    "Firmware server, mirror or file:// folder (default " +
                        std::string(dormane::kFirmwareBaseUrl) + ")")
        ->type_name("URL");
    cmd->add_option("--ca-file", options->caFile, "Also trust this CA certificate (PEM)")
        ->type_name("FILE");
    cmd->add_option("--pid", options->pid, "USB product ID to try first (default 0x0082)");
    cmd->add_flag("--force", options->force,
                  "Write the image even when the setting is already the one asked for");
    cmd->add_flag("--dry-run", options->dryRun,
                  "Download and make every check of the burn up to its first write (the image, "
                  "its fit to the speaker, the speaker lock, the room for the backup) and say "
                  "what would be written; nothing is written, no backup saved");
    AddWaitReplugOption(*cmd, options->waitReplug);
    cmd->callback([options, &ctx] { RunSet(*options, ctx); });
}

CommandRegistrar registrar(60, &AddSet);

} // namespace
