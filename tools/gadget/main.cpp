// dormane-gadget: the simulated speaker as a USB device that the kernel enumerates. It serves
// the speaker over USB/IP to the kernel's virtual host controller (vhci-hcd), so that the
// kernel's hub, usbfs, audio and HID drivers and an unchanged dormane-cli meet it as they
// would meet the real speaker. Needs root and the vhci-hcd module (tests/kernel/run-in-vm.sh
// boots a kernel that has both).
#include "SimSpeaker.h"
#include "SpeakerSession.h"
#include "VhciPort.h"

#include <CLI/CLI.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace dormane;
using namespace dormane::gadget;

namespace {

constexpr uint32_t kDevid = 0x00010002; // bus 1, device 2 on the imaginary serving host
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// SIGTERM, SIGINT and SIGHUP end the program through a descriptor the loops poll.
int StopDescriptor() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
        return -1;
    return signalfd(-1, &set, SFD_CLOEXEC);
}

// Waits up to ms milliseconds; true when a stop was asked for.
bool StopAsked(int stopFd, int ms) {
    pollfd fd{stopFd, POLLIN, 0};
    return poll(&fd, 1, ms) > 0 && (fd.revents & POLLIN);
}

void WriteStats(const std::string& path, const GadgetStats& s) {
    std::ofstream out(path, std::ios::trunc);
    out << "sessions=" << s.sessions << "\ncontrol_transfers=" << s.controlTransfers
        << "\ncontrol_stalls=" << s.controlStalls << "\naudio_urbs=" << s.audioUrbs
        << "\naudio_packets=" << s.audioPackets << "\naudio_bytes=" << s.audioBytes
        << "\nunlinks=" << s.unlinks << "\nleft_pending=" << s.leftPending << "\n";
}

void Say(const std::string& text) {
    std::printf("dormane-gadget: %s\n", text.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::string scenarioText;
    int port = 0;
    std::string statsFile;
    CLI::App app{"dormane-gadget: presents the simulated speaker to this machine's kernel as a "
                 "USB device, through USB/IP on the virtual host controller (vhci-hcd; needs "
                 "root). Runs until SIGTERM or SIGINT."};
    app.add_option("--simulate", scenarioText,
                   "The speaker, as --simulate=SCENARIO of dormane-cli (clock is always real; "
                   "replug-after-ms and unplug-after act on the bus)")
        ->required();
    app.add_option("--port", port, "vhci port to plug into (default 0, the first one)");
    app.add_option("--stats", statsFile,
                   "Write what the speaker served (transfers, audio packets, sessions) to FILE "
                   "when the program ends");
    CLI11_PARSE(app, argc, argv);

    sim::Scenario scenario;
    std::string error;
    if (!sim::ParseScenario(scenarioText, scenario, error)) {
        std::fprintf(stderr, "dormane-gadget: --simulate: %s\n", error.c_str());
        return kExitUsage;
    }
    if (!scenario.replayFile.empty() || scenario.virtualClock) {
        std::fprintf(stderr, "dormane-gadget: --simulate: the gadget is a live speaker on the "
                             "real clock (no replay=, no clock=virtual)\n");
        return kExitUsage;
    }
    const int stopFd = StopDescriptor();
    if (stopFd < 0) {
        std::perror("dormane-gadget: signalfd");
        return kExitFailure;
    }
    auto clock = std::make_shared<RealClock>();
    std::shared_ptr<sim::SimSpeaker> speaker;
    if (!scenario.absent) {
        speaker = sim::SimSpeaker::Create(scenario, clock, error);
        if (!speaker) {
            std::fprintf(stderr, "dormane-gadget: --simulate: %s\n", error.c_str());
            return kExitUsage;
        }
    }

    GadgetStats stats;
    int result = 0;
    while (speaker) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            std::perror("dormane-gadget: socketpair");
            result = kExitFailure;
            break;
        }
        if (!VhciAttach(port, sv[1], kDevid, kSpeedFull, error)) {
            std::fprintf(stderr, "dormane-gadget: %s\n", error.c_str());
            close(sv[0]);
            close(sv[1]);
            result = kExitFailure;
            break;
        }
        close(sv[1]); // the kernel holds its own reference
        char identity[96];
        std::snprintf(identity, sizeof identity,
                      "the speaker %04x:%04x (release %04x) is on vhci port %d", speaker->Vid(),
                      speaker->Pid(), speaker->BcdDevice(), port);
        Say(identity);
        SpeakerSession session(sv[0], speaker, stats);
        const SessionEnd end = session.Run(stopFd);
        shutdown(sv[0], SHUT_RDWR);
        close(sv[0]);
        Say(std::string("off the bus: ") + SessionEndName(end));
        if (end == SessionEnd::BrokenStream) {
            std::fprintf(stderr, "dormane-gadget: %s\n", session.Problem().c_str());
            result = kExitFailure;
            break;
        }
        if (end == SessionEnd::PowerCycle) {
            bool stop = false;
            while (speaker->PowerCycling() && !(stop = StopAsked(stopFd, 10))) {
            }
            if (stop)
                break;
            continue; // back on the bus, with the release number of its new firmware
        }
        if (end == SessionEnd::Unplugged) {
            while (!StopAsked(stopFd, 1000)) {
            }
        }
        break;
    }
    if (!speaker) {
        Say("absent: nothing on the bus");
        while (!StopAsked(stopFd, 1000)) {
        }
    }
    if (!statsFile.empty())
        WriteStats(statsFile, stats);
    close(stopFd);
    return result;
}
