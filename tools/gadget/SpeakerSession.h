#pragma once

#include "SimSpeaker.h"
#include "UsbipWire.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The simulated speaker as a USB/IP device: one session is one connection to the host's
// virtual host controller, that is one stay on the bus. Endpoint 0 goes to the speaker's own
// model (its descriptors, the controller's registers and the EEPROM), as the simulated
// backend does; the other endpoints are those its configuration descriptor declares: an
// isochronous OUT endpoint sinks audio at the bus's pace (one packet per 1 ms frame), an IN
// endpoint (the HID interrupt pipe) stays pending until the host cancels it.
namespace dormane::gadget {

struct GadgetStats {
    uint64_t sessions = 0;         // times the speaker went onto the bus
    uint64_t controlTransfers = 0; // on endpoint 0, answered
    uint64_t controlStalls = 0;    // of those, answered with a STALL
    uint64_t audioUrbs = 0;        // isochronous OUT URBs sunk
    uint64_t audioPackets = 0;
    uint64_t audioBytes = 0;
    uint64_t unlinks = 0;     // URBs the host cancelled
    uint64_t leftPending = 0; // URBs the host was still waiting for when the speaker left
};

enum class SessionEnd {
    HostClosed,   // the host closed the connection (detached the port)
    Unplugged,    // the model left the bus for good: a transfer was left unanswered
    PowerCycle,   // the model went off for its power cycle
    Stopped,      // the stop descriptor became readable
    BrokenStream, // a message that is not USB/IP, or the connection failed
};

const char* SessionEndName(SessionEnd end);

class SpeakerSession {
public:
    using Clock = std::chrono::steady_clock;

    // fd: the device's end of a connected stream socket; the session does not close it.
    SpeakerSession(int fd, std::shared_ptr<sim::SimSpeaker> speaker, GadgetStats& stats);

    // Serves the connection until it ends. stopFd (or -1): readable means stop.
    SessionEnd Run(int stopFd);
    // Why the stream broke, after BrokenStream.
    const std::string& Problem() const { return m_strProblem; }

private:
    struct Waiting {
        UsbipMessage reply;
        Clock::time_point due; // max(): until cancelled
    };

    bool Handle(const UsbipMessage& cmd, SessionEnd& end);
    bool Control(const UsbipMessage& cmd, SessionEnd& end);
    void Audio(const UsbipMessage& cmd);
    bool Send(const UsbipMessage& reply);
    bool SendDue();
    uint8_t EndpointAttributes(uint32_t ep, uint32_t direction) const;

    int m_fd;
    std::shared_ptr<sim::SimSpeaker> m_pSpeaker;
    GadgetStats& m_stats;
    UsbipReader m_reader;
    std::vector<Waiting> m_vWaiting;
    Clock::time_point m_tAudioBusyUntil{};
    // bmAttributes of each endpoint the configuration declares, by address.
    std::vector<std::pair<uint8_t, uint8_t>> m_vEndpoints;
    std::string m_strProblem;
};

} // namespace dormane::gadget
