// flash FILE: burn a firmware image file into the speaker, with progress and verification.
#include "Engine.h"

#include "Status.h"
#include "WaitReplug.h"

#include <cstdio>

namespace {

struct FlashOptions {
    std::string file;
    std::string pid;
    bool dryRun = false;
    WaitReplugOption waitReplug;
};

// The --wait-replug value is checked before any speaker is attached, so a bad value ends the run
// with the usage exit code and nothing touched. When StartSession fails, RunFlash returns without
// setting ctx.exitCode itself.
void RunFlash(const FlashOptions& options, CliContext& ctx) {
    std::optional<unsigned> replugSeconds;
    if (!options.waitReplug.Seconds(replugSeconds)) {
        Complain(ctx, "--wait-replug takes a number of seconds from 1 to 3600");
        ctx.exitCode = kExitUsage;
        return;
    }
    std::unique_ptr<FWUpdateInterface> engine;
    AttachResult attach;
    if (!StartSession(ctx, options.pid, false, true, engine, attach))
        return;
    if (options.dryRun) {
        // The user's own path is passed both as the image to check and as the name to show; set
        // passes a download path and its URL here instead.
        ctx.exitCode = DryRunBurn(*engine, options.file, options.file, ctx);
        return;
    }
    ctx.exitCode = BurnWithProgress(*engine, options.file, ctx);
    // The replug check runs only after a burn that returned 0. It waits for the version recorded
    // in the image the core has read from the file, so any image can be flashed and confirmed.
    if (ctx.exitCode == 0 && replugSeconds)
        ctx.exitCode =
            ConfirmReplug(*engine, ctx, *replugSeconds, engine->Core()->FileImage().FWVer);
}

void AddFlash(CLI::App& app, CliContext& ctx) {
    // The options live in a shared_ptr held by the callback, so they outlive AddFlash; CLI11
    // writes the parsed values into them before the callback runs. ctx is captured by reference
    // and must outlive the app.
    auto options = std::make_shared<FlashOptions>();
    CLI::App* cmd = app.add_subcommand(
        "flash", "Burn a firmware image file into the speaker, read it back and compare. A "
                 "backup of the speaker's firmware is saved first. Exit status: 0 verified, "
                 "1/32/64/128 refused (nothing written), 3 burn failed, 5 speaker busy, 7 not in "
                 "effect after --wait-replug, 16 no speaker.");
    cmd->add_option("FILE", options->file, "Firmware image file")->required();
    cmd->add_option("--pid", options->pid, "USB product ID (default 0x0082)");
    cmd->add_flag("--dry-run", options->dryRun,
                  "Make every check of the burn up to its first write (the image, its fit to "
                  "the speaker, the speaker lock, the room for the backup) and say what would "
                  "be written; nothing is written, no backup saved");
    AddWaitReplugOption(*cmd, options->waitReplug);
    cmd->callback([options, &ctx] { RunFlash(*options, ctx); });
}

// The anonymous namespace gives this registrar internal linkage, so each command file can name its
// own registrar the same way.
CommandRegistrar registrar(40, &AddFlash);

} // namespace
