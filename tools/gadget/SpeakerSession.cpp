/*
 * A session serves one USB/IP connection. Run polls the socket and an optional stop descriptor,
 * feeds what arrives to the UsbipReader and passes each whole command to Handle. Handle answers
 * endpoint 0 through Control, sends isochronous URBs to Audio, and answers other endpoints at once
 * or parks them. Replies that may not go out yet wait in m_vWaiting with a due time, and SendDue
 * sends those whose time has come after every poll round. Send writes one encoded message whole,
 * or records why it could not.
 */
#include "SpeakerSession.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dormane::gadget {
namespace {

// Full speed: one isochronous packet per 1 ms frame.
constexpr std::chrono::milliseconds kFrame(1);
// How often a quiet session looks at the model (its power cycle starts on its own clock).
constexpr std::chrono::milliseconds kIdleTick(10);

// Descriptor type 5 marks an endpoint descriptor; the low two bits of its bmAttributes give the
// transfer type, 1 meaning isochronous.
constexpr uint8_t kDescriptorEndpoint = 0x05;
constexpr uint8_t kTransferTypeMask = 0x03;
constexpr uint8_t kIsochronous = 0x01;

// RET_SUBMIT carries a negative errno as its status: 0 for Ok, -EPIPE for a stall, -ETIMEDOUT for
// a timeout, and -EPROTO for any other result.
int32_t StatusOf(UsbResult r) {
    switch (r) {
    case UsbResult::Ok:
        return 0;
    case UsbResult::Stall:
        return -EPIPE;
    case UsbResult::Timeout:
        return -ETIMEDOUT;
    default:
        return -EPROTO;
    }
}

// The host matches a reply to its URB by seqnum. startFrame and numberOfPackets are echoed, and
// status and actualLength stay zero until the caller sets them.
UsbipMessage ReplyTo(const UsbipMessage& cmd) {
    UsbipMessage reply;
    reply.command = kRetSubmit;
    reply.seqnum = cmd.seqnum;
    reply.startFrame = cmd.startFrame;
    reply.numberOfPackets = cmd.numberOfPackets;
    return reply;
}

} // namespace

const char* SessionEndName(SessionEnd end) {
    switch (end) {
    case SessionEnd::HostClosed:
        return "the host closed the connection";
    case SessionEnd::Unplugged:
        return "unplugged";
    case SessionEnd::PowerCycle:
        return "off the bus for the power cycle";
    case SessionEnd::Stopped:
        return "stopped";
    case SessionEnd::BrokenStream:
        return "the connection broke";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

SpeakerSession::SpeakerSession(int fd, std::shared_ptr<sim::SimSpeaker> speaker, GadgetStats& stats)
    : m_fd(fd), m_pSpeaker(std::move(speaker)), m_stats(stats) {
    // The endpoints come from the configuration the speaker declares, after the 18 bytes of
    // its device descriptor.
    const std::vector<uint8_t> d = m_pSpeaker->Descriptors();
    // Descriptors are walked by their own length byte. For example, a 9-byte configuration at 18
    // and a 9-byte interface at 27 put an endpoint at 36, where d[36]=7, d[37]=5, and d[38] and
    // d[39] give its address and attributes. A length below 2 stops the walk, because 0 would
    // never advance.
    for (size_t at = 18; at + 1 < d.size() && d[at] >= 2; at += d[at]) {
        if (d[at + 1] == kDescriptorEndpoint && d[at] >= 7 && at + 3 < d.size())
            m_vEndpoints.emplace_back(d[at + 2], d[at + 3]);
    }
}

uint8_t SpeakerSession::EndpointAttributes(uint32_t ep, uint32_t direction) const {
    // The endpoint address is the number, with bit 7 set for IN; endpoint 1 IN becomes 0x81.
    const uint8_t address = static_cast<uint8_t>(ep | (direction == kDirIn ? 0x80 : 0x00));
    for (const auto& [a, attributes] : m_vEndpoints)
        if (a == address)
            return attributes;
    // 0xFF stands for an endpoint that the configuration does not declare.
    return 0xFF;
}

SessionEnd SpeakerSession::Run(int stopFd) {
    ++m_stats.sessions;
    SessionEnd end = SessionEnd::BrokenStream;
    // Messages larger than this arrive over several recv calls, and the reader joins them.
    uint8_t buffer[65536];
    for (;;) {
        if (m_pSpeaker->PowerCycling()) {
            end = SessionEnd::PowerCycle;
            break;
        }
        // The 10 ms default bounds how long a power cycle can go unnoticed. The timeout shrinks to
        // the earliest due reply and is rounded up, so 2.3 ms becomes 3 ms and poll does not wake
        // just before it is due. Parked IN replies (due max) are skipped.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kIdleTick);
        const auto now = Clock::now();
        for (const Waiting& w : m_vWaiting)
            if (w.due != Clock::time_point::max())
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                          std::max(w.due - now, Clock::duration::zero())));
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int ready = poll(fds, stopFd >= 0 ? 2 : 1, static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) {
            m_strProblem = std::string("poll: ") + std::strerror(errno);
            break;
        }
        // A stop request wins over pending input.
        if (stopFd >= 0 && (fds[1].revents & POLLIN)) {
            end = SessionEnd::Stopped;
            break;
        }
        // Hang-ups and errors also go to recv, which then reports them as 0 or as an error.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && (errno == ECONNRESET || errno == EPIPE))) {
                end = SessionEnd::HostClosed;
                break;
            }
            if (got < 0 && errno != EINTR && errno != EAGAIN) {
                m_strProblem = std::string("recv: ") + std::strerror(errno);
                break;
            }
            if (got > 0)
                m_reader.Feed(buffer, static_cast<size_t>(got));
            bool going = true;
            UsbipMessage cmd;
            std::string why;
            // One recv can hold several commands, or part of one. This loop drains every whole
            // message, and a partial one stays in the reader.
            for (;;) {
                const UsbipReader::Result r = m_reader.Next(cmd, why);
                if (r == UsbipReader::Result::NeedMore)
                    break;
                if (r == UsbipReader::Result::Malformed) {
                    m_strProblem = why;
                    going = false;
                    end = SessionEnd::BrokenStream;
                    break;
                }
                // When Handle returns false it has already set end and the problem.
                if (!Handle(cmd, end)) {
                    going = false;
                    break;
                }
            }
            if (!going)
                break;
        }
        // This runs on every round, including a timeout with no input, so audio replies leave on
        // time.
        if (!SendDue()) {
            end = SessionEnd::BrokenStream;
            break;
        }
    }
    // Replies still waiting at the end, such as parked IN URBs or audio that is not yet due, are
    // never sent. They are counted instead.
    m_stats.leftPending += m_vWaiting.size();
    m_vWaiting.clear();
    return end;
}

bool SpeakerSession::Handle(const UsbipMessage& cmd, SessionEnd& end) {
    // The RET_UNLINK status is -ECONNRESET when the URB was still waiting and removed. It stays 0
    // when the URB had already been answered or was never known.
    if (cmd.command == kCmdUnlink) {
        UsbipMessage reply;
        reply.command = kRetUnlink;
        reply.seqnum = cmd.seqnum;
        auto it = std::find_if(m_vWaiting.begin(), m_vWaiting.end(), [&](const Waiting& w) {
            return w.reply.seqnum == cmd.unlinkSeqnum;
        });
        if (it != m_vWaiting.end()) {
            // Cancelled before it was answered: it never is.
            m_vWaiting.erase(it);
            reply.status = -ECONNRESET;
            ++m_stats.unlinks;
        }
        if (!Send(reply)) {
            end = SessionEnd::BrokenStream;
            return false;
        }
        return true;
    }
    // The reader yields only the four known commands, so anything else here is a RET_* sent
    // towards the device.
    if (cmd.command != kCmdSubmit) {
        m_strProblem = "a reply came from the host (command " + std::to_string(cmd.command) + ")";
        end = SessionEnd::BrokenStream;
        return false;
    }
    if (cmd.ep == 0)
        return Control(cmd, end);

    const uint8_t attributes = EndpointAttributes(cmd.ep, cmd.direction);
    // The pipe also stalls when the kind of URB, isochronous or not, differs from the endpoint's
    // declared transfer type.
    if (attributes == 0xFF || cmd.IsIso() != ((attributes & kTransferTypeMask) == kIsochronous)) {
        // No such endpoint in the configuration: the pipe stalls.
        UsbipMessage reply = ReplyTo(cmd);
        reply.status = -EPIPE;
        if (!Send(reply)) {
            end = SessionEnd::BrokenStream;
            return false;
        }
        return true;
    }
    if (cmd.IsIso()) {
        Audio(cmd);
        return true;
    }
    UsbipMessage reply = ReplyTo(cmd);
    if (cmd.direction == kDirIn) {
        // The HID interrupt pipe: the speaker has no key presses to report.
        m_vWaiting.push_back({std::move(reply), Clock::time_point::max()});
        return true;
    }
    // A non-isochronous OUT transfer is reported as fully taken, and its data is not passed to the
    // model.
    reply.actualLength = cmd.transferLength;
    if (!Send(reply)) {
        end = SessionEnd::BrokenStream;
        return false;
    }
    return true;
}

bool SpeakerSession::Control(const UsbipMessage& cmd, SessionEnd& end) {
    // Bit 7 of bmRequestType is the data stage's direction.
    const bool in = cmd.setup[0] & 0x80;
    // The buffer is the smaller of wLength and the URB's length. For example, wLength 255 with
    // transferLength 64 gives 64 bytes. OUT data shorter than that is zero-padded.
    const uint16_t length =
        static_cast<uint16_t>(std::min<uint32_t>(cmd.wLength(), cmd.transferLength));
    std::vector<uint8_t> data(length, 0);
    if (!in)
        std::copy_n(cmd.data.begin(), std::min<size_t>(length, cmd.data.size()), data.begin());
    uint16_t actual = 0;
    const UsbResult r = m_pSpeaker->Control(cmd.setup[0], cmd.setup[1], cmd.wValue(), cmd.wIndex(),
                                            data.empty() ? nullptr : data.data(), length, actual);
    // No reply is sent here. The session ends with one more pending URB counted.
    if (r == UsbResult::NotFound) {
        // The model left the bus while this transfer was on its way: it stays unanswered, as
        // a request to a device that was pulled out does.
        end = m_pSpeaker->PowerCycling() ? SessionEnd::PowerCycle : SessionEnd::Unplugged;
        m_stats.leftPending += 1;
        return false;
    }
    ++m_stats.controlTransfers;
    UsbipMessage reply = ReplyTo(cmd);
    reply.status = StatusOf(r);
    if (r == UsbResult::Stall) {
        ++m_stats.controlStalls;
        // A request the speaker does not know is worth seeing: the host may have expected it.
        std::printf("dormane-gadget: stalled bmRequestType=0x%02X bRequest=0x%02X wValue=0x%04X "
                    "wIndex=0x%04X wLength=%u\n",
                    cmd.setup[0], cmd.setup[1], cmd.wValue(), cmd.wIndex(), cmd.wLength());
        std::fflush(stdout);
    }
    // Data and length are reported only on Ok. An IN reply carries the actual bytes the model
    // filled, and an OUT reply claims the whole length.
    if (r == UsbResult::Ok) {
        if (in) {
            reply.actualLength = actual;
            reply.data.assign(data.begin(), data.begin() + actual);
        } else {
            reply.actualLength = length;
        }
    }
    if (!Send(reply)) {
        end = SessionEnd::BrokenStream;
        return false;
    }
    return true;
}

void SpeakerSession::Audio(const UsbipMessage& cmd) {
    // Audio URBs are scheduled back to back. Each starts when the previous one ends, or now if
    // that has passed, and lasts one frame per packet. For example, 8 packets arriving while the
    // last URB ends in 3 ms are due in 11 ms, which paces the host at the bus's rate.
    const Clock::time_point start = std::max(Clock::now(), m_tAudioBusyUntil);
    const Clock::time_point due = start + kFrame * cmd.iso.size();
    m_tAudioBusyUntil = due;
    UsbipMessage reply = ReplyTo(cmd);
    uint64_t bytes = 0;
    reply.iso = cmd.iso;
    for (IsoPacket& p : reply.iso) {
        // Every OUT packet is taken whole; an IN packet has nothing to give.
        p.actualLength = cmd.direction == kDirOut ? p.length : 0;
        p.status = 0;
        bytes += p.actualLength;
    }
    reply.actualLength = static_cast<uint32_t>(bytes);
    ++m_stats.audioUrbs;
    m_stats.audioPackets += cmd.iso.size();
    m_stats.audioBytes += bytes;
    m_vWaiting.push_back({std::move(reply), due});
}

bool SpeakerSession::SendDue() {
    const Clock::time_point now = Clock::now();
    // In the order they fall due: the host gives isochronous URBs back in order.
    std::stable_sort(m_vWaiting.begin(), m_vWaiting.end(),
                     [](const Waiting& a, const Waiting& b) { return a.due < b.due; });
    size_t sent = 0;
    while (sent < m_vWaiting.size() && m_vWaiting[sent].due <= now) {
        // On a failed send the function returns at once, and Run ends the session as BrokenStream.
        if (!Send(m_vWaiting[sent].reply))
            return false;
        ++sent;
    }
    m_vWaiting.erase(m_vWaiting.begin(), m_vWaiting.begin() + static_cast<ptrdiff_t>(sent));
    return true;
}

bool SpeakerSession::Send(const UsbipMessage& reply) {
    const std::vector<uint8_t> bytes = EncodeMessage(reply);
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. A return of 0
        // also counts as failure, so the loop cannot spin.
        const ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_strProblem = std::string("send: ") + std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace dormane::gadget
