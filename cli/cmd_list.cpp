// list: every speaker connected, with the path that --device takes, and what each one runs.
#include "Engine.h"

#include "SpeakerList.h"
#include "Status.h"
#include "Transport.h"
#include "UpdateManager.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace st = dormane::status;

// What list says of one speaker: read from its EEPROM when it can be attached, else why not.
struct SpeakerReport {
    // A copy of the enumerated speaker, so a report keeps its path, PID, release and access result
    // after the list is gone.
    dormane::PresentSpeaker present;
    bool attached = false;
    bool damaged = false;
    std::optional<uint16_t> fwVersion;
    // This can be set while fwVersion is also set (an unfinished burn). PrintText then adds it on
    // a second line.
    std::string problem; // why it could not be read, or what is wrong with what it holds
};

// Each speaker goes to one of three outcomes: attach failed (explained), EEPROM broken (damage
// advice, no version), or version read. A left journal then replaces any earlier problem text,
// even for a damaged speaker, whose damaged flag stays true. The detach at the end lets the same
// engine attach the next speaker.
SpeakerReport ReadSpeaker(FWUpdateInterface& engine, const dormane::PresentSpeaker& present,
                          CliContext& ctx) {
    SpeakerReport report;
    report.present = present;
    // The commands it advises are for this speaker.
    CliContext here = ctx;
    here.device = present.path;
    // The attach takes this speaker alone, under its own lock, and finds its own journal.
    rmSetDevicePath(present.path);
    const AttachResult attach = AttachSpeaker(engine, present.pid, false);
    const UpdateManager* core = engine.Core();
    report.attached = attach.status == st::kSuccess;
    if (!report.attached) {
        report.problem = ExplainAttachFailure(attach, core);
    } else if (core && core->EepromBroken()) {
        report.damaged = true;
        report.problem = DamagedAdvice(here, *core);
    } else if (uint16_t version = 0; engine.GetFWVersion(&version) == st::kSuccess) {
        report.fwVersion = version;
    } else {
        report.problem = "its firmware version could not be read";
    }
    if (report.attached && core && core->LeftJournal()) {
        report.problem = "the last burn did not finish; " +
                         UnfinishedBurnAdvice(here, *core->LeftJournal(), *core);
    }
    engine.DetachDevice();
    return report;
}

// The VID is the constant passed to ListSpeakers, which filters on it. The version and
// auto-standby fields are null together when no version was read; error is null when there is no
// problem text.
nlohmann::json JsonOf(const SpeakerReport& r) {
    return {{"path", r.present.path},
            // As status gives them: the IDs as numbers, versions as their four hex digits.
            {"vid", kSpeakerVid},
            {"pid", r.present.pid},
            {"release", Hex4(r.present.bcdDevice)},
            {"openable", r.present.access == dormane::UsbResult::Ok},
            {"attached", r.attached},
            {"fwVersion", r.fwVersion ? nlohmann::json(Hex4(*r.fwVersion)) : nullptr},
            {"autoStandby", r.fwVersion ? nlohmann::json(AutoStandbyOf(*r.fwVersion)) : nullptr},
            {"damaged", r.damaged},
            {"error", r.problem.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.problem)}};
}

// One line per speaker shows either the firmware and setting, or why they were not read. A problem
// that comes with a read version goes on an indented second line.
void PrintText(const SpeakerReport& r) {
    std::printf("%s  USB %s:%s  ", r.present.path.c_str(), Hex4(kSpeakerVid).c_str(),
                Hex4(r.present.pid).c_str());
    if (r.fwVersion)
        std::printf("firmware %s  auto-standby: %s", Hex4(*r.fwVersion).c_str(),
                    AutoStandbyOf(*r.fwVersion));
    else
        std::printf("not read: %s", r.problem.c_str());
    std::printf("\n");
    if (r.fwVersion && !r.problem.empty())
        std::printf("    %s\n", r.problem.c_str());
}

void RunList(CliContext& ctx) {
    std::unique_ptr<FWUpdateInterface> engine;
    // The engine is opened and the --device choice checked before the USB bus is listed, so either
    // failure ends the run without enumerating anything.
    if (int r = OpenEngine(ctx, engine); r != 0) {
        ctx.exitCode = r;
        return;
    }
    if (!CheckSpeakerChoice(ctx))
        return;
    std::vector<dormane::PresentSpeaker> present;
    if (const dormane::UsbResult r = dormane::ListSpeakers(kSpeakerVid, present, true);
        r != dormane::UsbResult::Ok) {
        Complain(ctx, std::string("the USB devices could not be listed (") +
                          dormane::UsbResultName(r) + ")");
        ctx.exitCode = st::kFailure;
        return;
    }
    std::vector<SpeakerReport> reports;
    // An empty --device keeps every speaker. Otherwise only the exact path match is read, and a
    // path that matches nothing leaves the report list empty.
    for (const dormane::PresentSpeaker& speaker : present)
        if (ctx.device.empty() || speaker.path == ctx.device)
            reports.push_back(ReadSpeaker(*engine, speaker, ctx));
    rmSetDevicePath(ctx.device);

    if (ctx.json) {
        nlohmann::json speakers = nlohmann::json::array();
        for (const SpeakerReport& r : reports)
            speakers.push_back(JsonOf(r));
        PrintJson(ctx, {{"status", 0}, {"speakers", speakers}});
    } else {
        for (const SpeakerReport& r : reports)
            PrintText(r);
        // The listed lines are flushed so they go out before any complaint that follows.
        FlushStandardOutput();
        // No speaker is only a complaint: the exit code stays 0, as the help text states.
        if (reports.empty())
            Complain(ctx, "no speaker is connected");
    }
    ctx.exitCode = 0;
}

void AddList(CLI::App& app, CliContext& ctx) {
    CLI::App* cmd = app.add_subcommand(
        "list", "Show every speaker connected: its USB bus and port path (what --device takes), "
                "product ID, and its firmware and auto-standby setting, or why they could not be "
                "read. Exit status: 0 when the USB devices could be listed, even none.");
    cmd->callback([&ctx] { RunList(ctx); });
}

CommandRegistrar registrar(25, &AddList);

} // namespace
