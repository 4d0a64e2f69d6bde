// backup FILE: save the speaker's firmware image (or the whole EEPROM) to a file.
#include "Engine.h"
#include "Platform.h"

#include "Backup.h"
#include "Status.h"
#include "UpdateManager.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Filled by CLI11 while parsing and shared with the callback through a shared_ptr.
struct BackupOptions {
    std::string file;
    std::string pid;
    bool full = false;
};

// Gets the image through a session and writes it either to standard output or to a new file.
// exitCode is set to 0 only after every byte has been written.
void RunBackup(const BackupOptions& options, CliContext& ctx) {
    namespace st = dormane::status;
    // "-": the image goes to standard output, where --json's object cannot go too.
    const bool toStdout = options.file == "-";
    // --json with "-" is refused before the speaker is touched.
    if (toStdout && ctx.json) {
        Complain(ctx, "backup - writes the image to standard output, which --json needs for its "
                      "object; name a file instead");
        ctx.exitCode = kExitUsage;
        return;
    }
    std::unique_ptr<FWUpdateInterface> engine;
    AttachResult attach;
    // A failed session ends the command here, with nothing written.
    if (!StartSession(ctx, options.pid, false, true, engine, attach))
        return;
    UpdateManager* core = engine->Core();
    std::unique_ptr<uint8_t[]> whole;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // --full reads the EEPROM again under the speaker lock. Without it, the image the attach
    // already read is used.
    if (options.full) {
        // The attach has let the speaker go; reading it again drives the controller's I2C
        // master, never beside another program's burn.
        std::unique_ptr<dormane::SpeakerLock> lock;
        // A failed hold is explained as a failed attach with held as its status, so the user gets
        // the same wording, such as busy or not lockable.
        if (const int held = core->HoldSpeaker("backup", lock); held != st::kSuccess) {
            attach.status = held;
            Complain(ctx, ExplainAttachFailure(attach, core));
            ctx.exitCode = ExitCodeOf(held);
            return;
        }
        if (!core->ReadWholeEeprom(whole, size)) {
            Complain(ctx, "the EEPROM could not be read");
            ctx.exitCode = st::kFailure;
            return;
        }
        data = whole.get();
    } else if (core->EepromBroken() || !core->DeviceImage().Data) {
        Complain(ctx, "the speaker's EEPROM holds no valid firmware image; use --full to save the "
                      "whole EEPROM as it is");
        ctx.exitCode = st::kInvalidImage;
        return;
    } else {
        data = core->DeviceImage().Data.get();
        size = core->DeviceImage().TotalSize;
    }
    if (toStdout) {
        // Binary mode is set before the first byte. On Windows this keeps a 0x0A byte in the image
        // from being written as CR LF.
        SetStdoutBinary();
        // A short write and a failed flush both count as failure.
        if (std::fwrite(data, 1, size, stdout) != size || std::fflush(stdout) != 0) {
            Complain(ctx, std::string("the backup could not be written to standard output: ") +
                              std::strerror(errno));
            ctx.exitCode = st::kFailure;
            return;
        }
        // Nothing else is printed: standard output holds the image alone.
        ctx.exitCode = 0;
        return;
    }
    // Never replace an existing file: it may be the only copy of an earlier firmware.
    std::string reason;
    // WriteNewFile fails rather than replace an existing path, and reason says why.
    if (dormane::backup::WriteNewFile(options.file, data, size, reason) != st::kSuccess) {
        Complain(ctx, reason + " (an existing file is never replaced)");
        ctx.exitCode = st::kFailure;
        return;
    }
    if (ctx.json)
        PrintJson(ctx, nlohmann::json{{"status", 0},
                                      {"file", options.file},
                                      {"bytes", size},
                                      {"full", options.full}});
    else if (!ctx.quiet)
        std::printf("Saved %u bytes to %s\n", size, options.file.c_str());
    ctx.exitCode = 0;
}

void AddBackup(CLI::App& app, CliContext& ctx) {
    auto options = std::make_shared<BackupOptions>();
    CLI::App* cmd = app.add_subcommand(
        "backup", "Save the speaker's firmware image to FILE (a valid image that flash can "
                  "restore); --full saves the whole EEPROM. An existing FILE is not replaced; "
                  "FILE - writes to standard output.");
    // "-" is accepted as FILE because FILE is a plain positional value.
    cmd->add_option("FILE", options->file, "File to create, or - for standard output")->required();
    cmd->add_flag("--full", options->full, "Save the whole EEPROM, not just the image");
    cmd->add_option("--pid", options->pid, "USB product ID (default 0x0082)");
    cmd->callback([options, &ctx] { RunBackup(*options, ctx); });
}

CommandRegistrar registrar(50, &AddBackup);

} // namespace
