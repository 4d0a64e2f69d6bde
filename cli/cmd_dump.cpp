// dump OFFSET COUNT: reads EEPROM bytes through the transport and lists them in hex, for
// support cases and to watch the transport work (with --trace).
#include "Engine.h"

#include "FWInfo.h"
#include "SpeakerLock.h"
#include "Status.h"
#include "Transport.h"
#include "UpdateManager.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Upper bound on COUNT (65536 bytes), which also caps the size of the read buffer that RunDump
// allocates.
constexpr uint64_t kMaxCount = 0x10000;

// Holds the arguments as raw text; RunDump parses and range-checks each one, so an empty string
// means the option was not given.
struct DumpOptions {
    std::string offset;
    std::string count;
    std::string eepromSize;
    std::string pid;
};

// Each byte becomes two lowercase digits, high nibble first: {0x3F, 0x0A} gives "3f0a". An empty
// vector gives an empty string.
std::string LowerHex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// 16 bytes a line: position, the bytes, and the printable ones as text.
void PrintListing(uint32_t offset, const std::vector<uint8_t>& bytes) {
    // Each line is labelled with offset + line. For example, offset 0x3F00 with 20 bytes prints
    // lines at 00003F00 and 00003F10; the second line has 4 bytes and 12 blank three-character
    // columns, so its text column still lines up.
    for (size_t line = 0; line < bytes.size(); line += 16) {
        std::printf("%08X ", static_cast<unsigned>(offset + line));
        std::string text;
        for (size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                std::printf(" %02X", bytes[i]);
                // Bytes that isprint rejects appear as '.' in the text column.
                text += std::isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
            } else {
                std::printf("   ");
            }
        }
        std::printf("  |%s|\n", text.c_str());
    }
}

// Always returns false and sets the usage exit code.
bool Usage(CliContext& ctx, const char* message) {
    Complain(ctx, message);
    ctx.exitCode = kExitUsage;
    return false;
}

void Fail(CliContext& ctx, const std::string& message, int exitCode) {
    Complain(ctx, message);
    ctx.exitCode = exitCode;
}

// The EEPROM's size: the one given, or the one the size detection finds. The detection is
// left to EEPROMs that start with the magic word, where it writes nothing: a dump never
// writes to the speaker. 0 when it cannot be known; the reason is told.
uint32_t EepromSizeFor(const DumpOptions& options, uint64_t given, UpdateManager& core,
                       CliContext& ctx) {
    // A given size is passed to rmSetEepromSize before any read. RunDump has already limited it to
    // 1..65536, so the cast cannot truncate it.
    if (!options.eepromSize.empty()) {
        rmSetEepromSize(static_cast<uint32_t>(given));
        return static_cast<uint32_t>(given);
    }
    uint8_t head[2] = {};
    // Reads the first two bytes at position 0. Any result other than 1 counts as a failed
    // transfer.
    if (rmEepromAccess(0, 0, head, sizeof head) != 1) {
        Fail(ctx, "the EEPROM could not be read; run with --trace to see the transfers", 1);
        return 0;
    }
    // The first two bytes, taken high byte first, must equal kFWMagicWord before DetectEEPSize is
    // allowed to run.
    if (((head[0] << 8) | head[1]) != kFWMagicWord) {
        Fail(ctx,
             "the EEPROM holds no image whose start tells its size, and finding it would mean "
             "writing to it; give the size with --eeprom-size (for example 16384)",
             kExitUsage);
        return 0;
    }
    const uint32_t size = core.DetectEEPSize();
    if (size == 0)
        Fail(ctx, "the EEPROM's size could not be detected; give it with --eeprom-size", 1);
    return size;
}

void RunDump(const DumpOptions& options, CliContext& ctx) {
    namespace st = dormane::status;
    uint64_t offset = 0, count = 0, pid = kSpeakerDefaultPid, size = 0;
    // OFFSET must fit in 32 bits because it is later cast to uint32_t for the read and the
    // listing.
    if (!ParseUnsigned(options.offset, offset) || offset > 0xFFFFFFFFu) {
        Usage(ctx, "OFFSET takes a position such as 0 or 0x3F00");
        return;
    }
    // A count of 0 is refused, as is anything above kMaxCount.
    if (!ParseUnsigned(options.count, count) || count == 0 || count > kMaxCount) {
        Usage(ctx, "COUNT takes a byte count from 1 to 65536 (decimal or 0x-prefixed hex)");
        return;
    }
    // The PID stays kSpeakerDefaultPid unless --pid gives a value that fits in 16 bits.
    if (!options.pid.empty() && (!ParseUnsigned(options.pid, pid) || pid > 0xFFFF)) {
        Usage(ctx, "--pid takes a product ID such as 0x0082");
        return;
    }
    // The size is checked here, before any USB work, so a bad value never reaches the device.
    if (!options.eepromSize.empty() &&
        (!ParseUnsigned(options.eepromSize, size) || size == 0 || size > 0x10000u)) {
        Usage(ctx, "--eeprom-size takes a size in bytes from 1 to 65536, such as 16384 or 0x4000");
        return;
    }
    // A nonzero result from PrepareBackend becomes the exit code unchanged.
    if (int r = PrepareBackend(ctx); r != 0) {
        ctx.exitCode = r;
        return;
    }
    if (rmInitialize() == 0) {
        Fail(ctx,
             std::string("the USB subsystem could not be initialised (") +
                 dormane::UsbResultName(rmLastError()) + "); is USB available on this machine?",
             1);
        return;
    }
    uint16_t chosenPid = 0;
    if (!CheckSpeakerChoice(ctx, &chosenPid))
        return;
    // When a device was chosen and no --pid was given, the chosen device's PID replaces the
    // default; an explicit --pid takes precedence.
    if (!ctx.device.empty() && options.pid.empty())
        pid = chosenPid;
    AttachResult attach;
    attach.pid = static_cast<uint16_t>(pid);
    rmRequireOneSpeaker(true);
    if (rmDeviceStart(kSpeakerVid, static_cast<uint16_t>(pid)) == 0) {
        if (RefusedSeveralSpeakers(ctx))
            return;
        // A Busy USB error is reported as kSpeakerBusy; any other failure is reported as
        // kNoDevice.
        attach.status =
            rmLastError() == dormane::UsbResult::Busy ? st::kSpeakerBusy : st::kNoDevice;
        Fail(ctx, ExplainAttachFailure(attach), ExitCodeOf(attach.status));
        return;
    }
    // Reads drive the controller's I2C master too: never beside another program's burn.
    UpdateManager core;
    std::unique_ptr<dormane::SpeakerLock> lock;
    // The lock stays held until lock.reset(). On every path after this point, it is released
    // before rmDeviceStop.
    attach.status = core.HoldSpeaker("dump", lock);
    if (attach.status != st::kSuccess) {
        rmDeviceStop();
        Fail(ctx, ExplainAttachFailure(attach, &core), ExitCodeOf(attach.status));
        return;
    }
    // A return of 0 means EepromSizeFor has already reported the reason and set the exit code, so
    // this path only releases the lock and the device.
    const uint32_t eepromSize = EepromSizeFor(options, size, core, ctx);
    if (eepromSize == 0) {
        lock.reset();
        rmDeviceStop();
        return;
    }
    // Past its end an EEPROM answers with its first bytes again: such a listing would show
    // bytes at addresses they are not at.
    if (offset + count > eepromSize) {
        lock.reset();
        rmDeviceStop();
        char text[200];
        std::snprintf(text, sizeof text,
                      "%llu bytes at 0x%llX reach past the end of the EEPROM, which holds %u bytes "
                      "(0x0 to 0x%X)",
                      static_cast<unsigned long long>(count),
                      static_cast<unsigned long long>(offset), eepromSize, eepromSize - 1);
        Fail(ctx, text, kExitUsage);
        return;
    }

    // COUNT is at most 65536 and OFFSET at most 0xFFFFFFFF, so both casts below keep their values.
    std::vector<uint8_t> bytes(count);
    const bool ok = rmEepromAccess(0, static_cast<uint32_t>(offset), bytes.data(),
                                   static_cast<uint32_t>(count)) == 1;
    // The lock is released and the device stopped before any output, whether or not the read
    // succeeded.
    lock.reset();
    rmDeviceStop();
    if (!ok) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "reading %llu bytes at 0x%llX failed (EEPROM size %u); run with --trace to "
                      "see the transfers",
                      static_cast<unsigned long long>(count),
                      static_cast<unsigned long long>(offset), eepromSize);
        Fail(ctx, text, 1);
        return;
    }
    // In JSON mode the data is one lowercase hex string; otherwise the bytes are printed as the
    // listing.
    if (ctx.json)
        PrintJson(ctx, {{"status", 0},
                        {"offset", offset},
                        {"count", count},
                        {"eepromSize", eepromSize},
                        {"data", LowerHex(bytes)}});
    else
        PrintListing(static_cast<uint32_t>(offset), bytes);
    ctx.exitCode = 0;
}

void AddDump(CLI::App& app, CliContext& ctx) {
    // The options are shared with the callback so they outlive AddDump; CLI parsing fills them in
    // before RunDump runs.
    auto options = std::make_shared<DumpOptions>();
    CLI::App* cmd = app.add_subcommand(
        "dump", "Read COUNT bytes of the speaker's EEPROM at OFFSET and list them in hex. A range "
                "past the end of the EEPROM is refused (exit status 2).");
    cmd->add_option("OFFSET", options->offset, "EEPROM position (decimal or 0x-prefixed hex)")
        ->required();
    cmd->add_option("COUNT", options->count, "Number of bytes, 1 to 65536")->required();
    cmd->add_option("--eeprom-size", options->eepromSize,
                    "EEPROM size in bytes, which selects the addressing (default: detected from "
                    "the image at its start)")
        ->type_name("BYTES");
    cmd->add_option("--pid", options->pid, "USB product ID (default 0x0082)");
    // The callback runs only after all the required positionals have been parsed.
    cmd->callback([options, &ctx] { RunDump(*options, ctx); });
}

// Registers AddDump through CommandRegistrar when the program starts.
CommandRegistrar reg(30, &AddDump);

} // namespace
