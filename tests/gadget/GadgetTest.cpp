// dormane-gadget's device side without a kernel: the test plays the kernel's virtual host
// controller on the other end of a socket pair, sends USB/IP commands as vhci-hcd sends them
// and checks the replies the simulated speaker gives. The kernel cases (tests/kernel/) run
// the same code against the real vhci-hcd.
#include "SpeakerSession.h"
#include "UsbipWire.h"

#include "Sim.h"
#include "Transport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using dormane::RealClock;
using dormane::UsbResult;
using dormane::gadget::GadgetStats;
using dormane::gadget::IsoPacket;
using dormane::gadget::SessionEnd;
using dormane::gadget::SpeakerSession;
using dormane::gadget::UsbipMessage;
using dormane::gadget::UsbipReader;
namespace gadget = dormane::gadget;

namespace {

std::vector<uint8_t> Hex(const char* text) {
    std::vector<uint8_t> out;
    for (const char* p = text; p[0] && p[1];) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

std::shared_ptr<dormane::sim::SimSpeaker> Speaker(const std::string& scenarioText) {
    dormane::sim::Scenario scenario;
    std::string error;
    EXPECT_TRUE(dormane::sim::ParseScenario(scenarioText, scenario, error)) << error;
    auto speaker = dormane::sim::SimSpeaker::Create(scenario, std::make_shared<RealClock>(), error);
    EXPECT_TRUE(speaker) << error;
    return speaker;
}

// The kernel's side of one connection; the session runs on a thread of its own.
class FakeVhci {
public:
    explicit FakeVhci(std::shared_ptr<dormane::sim::SimSpeaker> speaker) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fd), 0);
        m_stop = eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this, speaker] {
            SpeakerSession session(m_fd[1], speaker, m_stats);
            m_end = session.Run(m_stop);
            m_problem = session.Problem();
        });
    }
    ~FakeVhci() {
        if (m_thread.joinable())
            Stop();
        close(m_fd[0]);
        close(m_fd[1]);
        close(m_stop);
    }

    SessionEnd Stop() {
        const uint64_t one = 1;
        EXPECT_EQ(write(m_stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
        return Join();
    }
    SessionEnd Join() {
        m_thread.join();
        return m_end;
    }
    // The cable side: the host goes away.
    void Hangup() { shutdown(m_fd[0], SHUT_RDWR); }
    const GadgetStats& Stats() const { return m_stats; } // after Stop or Join
    const std::string& Problem() const { return m_problem; }

    void SendRaw(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(send(m_fd[0], bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    uint32_t Submit(UsbipMessage m) {
        m.command = gadget::kCmdSubmit;
        m.seqnum = ++m_nSeqnum;
        m.devid = 0x00010002;
        m_reader.ExpectReply(m.seqnum, m.direction);
        SendRaw(gadget::EncodeMessage(m));
        return m.seqnum;
    }
    uint32_t Control(const char* setupHex, std::vector<uint8_t> out = {}) {
        UsbipMessage m;
        const std::vector<uint8_t> setup = Hex(setupHex);
        std::copy(setup.begin(), setup.end(), m.setup);
        m.direction = (setup[0] & 0x80) ? gadget::kDirIn : gadget::kDirOut;
        m.transferLength = static_cast<uint32_t>(setup[6] | setup[7] << 8);
        m.data = std::move(out);
        return Submit(std::move(m));
    }
    uint32_t Unlink(uint32_t seqnum) {
        UsbipMessage m;
        m.command = gadget::kCmdUnlink;
        m.seqnum = ++m_nSeqnum;
        m.unlinkSeqnum = seqnum;
        SendRaw(gadget::EncodeMessage(m));
        return m.seqnum;
    }
    // The next reply within timeout, or nothing.
    std::optional<UsbipMessage> Reply(std::chrono::milliseconds timeout = 2000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            UsbipMessage m;
            std::string why;
            const UsbipReader::Result r = m_reader.Next(m, why);
            if (r == UsbipReader::Result::Ready)
                return m;
            EXPECT_NE(r, UsbipReader::Result::Malformed) << why;
            if (r == UsbipReader::Result::Malformed)
                return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd fd{m_fd[0], POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            uint8_t buffer[4096];
            const ssize_t got = recv(m_fd[0], buffer, sizeof buffer, 0);
            if (got <= 0)
                return std::nullopt;
            m_reader.Feed(buffer, static_cast<size_t>(got));
        }
    }

private:
    int m_fd[2] = {-1, -1};
    int m_stop = -1;
    std::thread m_thread;
    GadgetStats m_stats;
    SessionEnd m_end = SessionEnd::BrokenStream;
    std::string m_problem;
    UsbipReader m_reader;
    uint32_t m_nSeqnum = 0;
};

// --- the wire format --------------------------------------------------------------------------

// The example of the protocol's own documentation, an interrupt IN submit of a HID device, read
// field by field: a wrong field order or byte order shows here.
TEST(UsbipWire, ReadsTheDocumentedInterruptSubmit) {
    const std::vector<uint8_t> bytes = Hex("00000001 00000d05 0001000f 00000001 00000001 00000200 "
                                           "00000040 ffffffff 00000000 00000004 00000000 00000000");
    ASSERT_EQ(bytes.size(), gadget::kHeaderSize);
    UsbipReader reader;
    reader.Feed(bytes.data(), bytes.size());
    UsbipMessage m;
    std::string why;
    ASSERT_EQ(reader.Next(m, why), UsbipReader::Result::Ready) << why;
    EXPECT_EQ(m.command, gadget::kCmdSubmit);
    EXPECT_EQ(m.seqnum, 0x0D05u);
    EXPECT_EQ(m.devid, 0x0001000Fu);
    EXPECT_EQ(m.direction, gadget::kDirIn);
    EXPECT_EQ(m.ep, 1u);
    EXPECT_EQ(m.transferFlags, 0x200u);
    EXPECT_EQ(m.transferLength, 64u);
    EXPECT_EQ(m.startFrame, 0xFFFFFFFFu);
    EXPECT_EQ(m.numberOfPackets, 0u);
    EXPECT_EQ(m.interval, 4u);
    EXPECT_FALSE(m.IsIso());
    EXPECT_TRUE(m.data.empty()); // IN: nothing follows the header
    EXPECT_EQ(reader.Next(m, why), UsbipReader::Result::NeedMore);
}

// Every kind of message survives encoding and a stream that arrives a byte at a time.
TEST(UsbipWire, EveryMessageComesBackWholeFromAByteStream) {
    UsbipMessage controlOut;
    controlOut.command = gadget::kCmdSubmit;
    controlOut.seqnum = 7;
    controlOut.direction = gadget::kDirOut;
    controlOut.transferLength = 5;
    const uint8_t setup[8] = {0x40, 0x01, 0x90, 0x00, 0x00, 0x00, 0x05, 0x00};
    std::copy(std::begin(setup), std::end(setup), controlOut.setup);
    controlOut.data = {1, 2, 3, 4, 0xB0};

    UsbipMessage iso;
    iso.command = gadget::kCmdSubmit;
    iso.seqnum = 8;
    iso.ep = 1;
    iso.direction = gadget::kDirOut;
    iso.transferLength = 384;
    iso.numberOfPackets = 2;
    iso.data.assign(384, 0x5A);
    iso.iso = {{0, 192, 0, 0}, {192, 192, 0, 0}};

    UsbipMessage unlink;
    unlink.command = gadget::kCmdUnlink;
    unlink.seqnum = 9;
    unlink.unlinkSeqnum = 8;

    UsbipReader reader;
    for (const UsbipMessage* sent : {&controlOut, &iso, &unlink}) {
        SCOPED_TRACE(sent->seqnum);
        const std::vector<uint8_t> bytes = gadget::EncodeMessage(*sent);
        UsbipMessage got;
        std::string why;
        for (size_t i = 0; i < bytes.size(); ++i) {
            EXPECT_EQ(reader.Next(got, why), UsbipReader::Result::NeedMore);
            reader.Feed(&bytes[i], 1);
        }
        ASSERT_EQ(reader.Next(got, why), UsbipReader::Result::Ready) << why;
        EXPECT_EQ(got.command, sent->command);
        EXPECT_EQ(got.seqnum, sent->seqnum);
        EXPECT_EQ(got.ep, sent->ep);
        EXPECT_EQ(got.transferLength, sent->transferLength);
        EXPECT_EQ(std::vector<uint8_t>(got.setup, got.setup + 8),
                  std::vector<uint8_t>(sent->setup, sent->setup + 8));
        EXPECT_EQ(got.data, sent->data);
        EXPECT_EQ(got.unlinkSeqnum, sent->unlinkSeqnum);
        ASSERT_EQ(got.iso.size(), sent->iso.size());
        for (size_t i = 0; i < got.iso.size(); ++i) {
            EXPECT_EQ(got.iso[i].offset, sent->iso[i].offset);
            EXPECT_EQ(got.iso[i].length, sent->iso[i].length);
        }
    }

    // A reply to an IN request carries its data; its length comes from the request.
    UsbipMessage retIn;
    retIn.command = gadget::kRetSubmit;
    retIn.seqnum = 10;
    retIn.status = -EPIPE;
    retIn.actualLength = 3;
    retIn.data = {9, 8, 7};
    reader.ExpectReply(10, gadget::kDirIn);
    const std::vector<uint8_t> bytes = gadget::EncodeMessage(retIn);
    reader.Feed(bytes.data(), bytes.size());
    UsbipMessage got;
    std::string why;
    ASSERT_EQ(reader.Next(got, why), UsbipReader::Result::Ready) << why;
    EXPECT_EQ(got.status, -EPIPE);
    EXPECT_EQ(got.data, retIn.data);
}

TEST(UsbipWire, BrokenStreamsAreRefusedWithTheReason) {
    struct Case {
        const char* what;
        const char* header;
        const char* reason;
    };
    const Case cases[] = {
        {"unknown command", "00000009 00000001 00000000 00000000 00000000", "unknown command 9"},
        {"direction", "00000001 00000001 00000000 00000007 00000000", "direction 7"},
        {"endpoint", "00000001 00000001 00000000 00000001 00000010", "endpoint 16"},
        {"length", "00000001 00000001 00000000 00000001 00000000 00000000 00100001",
         "1048577 bytes"},
        {"packets",
         "00000001 00000001 00000000 00000001 00000001 00000000 00000000 00000000 00000401",
         "1025 isochronous packets"},
        {"reply to nothing", "00000003 00000005 00000000 00000000 00000000", "seqnum 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = Hex(c.header);
        bytes.resize(gadget::kHeaderSize, 0);
        UsbipReader reader;
        reader.Feed(bytes.data(), bytes.size());
        UsbipMessage m;
        std::string why;
        EXPECT_EQ(reader.Next(m, why), UsbipReader::Result::Malformed);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

// --- the speaker behind the connection ----------------------------------------------------------

// Endpoint 0 is the speaker's model: each request comes back with the status and the data a
// host controller reports.
TEST(SpeakerSession, EndpointZeroAnswersFromTheSpeakersModel) {
    auto speaker = Speaker("fw=0803,latency-us=0");
    FakeVhci host(speaker);
    const std::vector<uint8_t> descriptors = speaker->Descriptors();
    struct Row {
        const char* what;
        const char* setup;
        std::vector<uint8_t> out;
        int32_t status;
        std::vector<uint8_t> in; // an IN request's data stage
    };
    const std::vector<Row> rows = {
        {"device descriptor, bcdDevice 0803",
         "8006000100001200",
         {},
         0,
         std::vector<uint8_t>(descriptors.begin(), descriptors.begin() + 18)},
        {"a string read short of its wLength",
         "80060203090440 00",
         {},
         0,
         Hex("16 03 50 00 65 00 6C 00 6B 00 6F 00 20 00 5A 00 75 00 72 00 6F 00")},
        {"configuration 1", "0009010000000000", {}, 0, {}},
        {"register write", "4001400000000200", {0x12, 0x34}, 0, {}},
        {"register read", "C002400000000200", {}, 0, {0x12, 0x34}},
        {"a register past the controller's", "C002FE0000000400", {}, -EPIPE, {}},
        {"HID set idle, which the speaker does not do", "210A000002000000", {}, -EPIPE, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const uint32_t seqnum = host.Control(row.setup, row.out);
        const std::optional<UsbipMessage> reply = host.Reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->command, gadget::kRetSubmit);
        EXPECT_EQ(reply->seqnum, seqnum);
        EXPECT_EQ(reply->status, row.status);
        EXPECT_EQ(reply->data, row.in);
        // OUT: the bytes taken; IN: the bytes given.
        const uint32_t expected = row.status != 0   ? 0
                                  : row.out.empty() ? static_cast<uint32_t>(row.in.size())
                                                    : static_cast<uint32_t>(row.out.size());
        EXPECT_EQ(reply->actualLength, expected);
    }
    EXPECT_EQ(speaker->Register(0x40), 0x12);
    EXPECT_EQ(host.Stop(), SessionEnd::Stopped);
    EXPECT_EQ(host.Stats().controlTransfers, rows.size());
    EXPECT_EQ(host.Stats().controlStalls, 2u);
}

// The HID interrupt pipe has nothing to report: its URB waits until the host takes it back,
// and is then never answered. An endpoint the configuration does not declare stalls.
TEST(SpeakerSession, InterruptInWaitsUntilUnlinkedAndUnknownEndpointsStall) {
    FakeVhci host(Speaker("latency-us=0"));
    UsbipMessage interrupt;
    interrupt.ep = 1;
    interrupt.direction = gadget::kDirIn;
    interrupt.transferLength = 8;
    const uint32_t pending = host.Submit(interrupt);
    EXPECT_FALSE(host.Reply(50ms)) << "the interrupt URB was answered";

    UsbipMessage bulk;
    bulk.ep = 2;
    bulk.direction = gadget::kDirIn;
    bulk.transferLength = 64;
    const uint32_t unknown = host.Submit(bulk);
    std::optional<UsbipMessage> reply = host.Reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->seqnum, unknown);
    EXPECT_EQ(reply->status, -EPIPE);

    const uint32_t unlink = host.Unlink(pending);
    reply = host.Reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command, gadget::kRetUnlink);
    EXPECT_EQ(reply->seqnum, unlink);
    EXPECT_EQ(reply->status, -ECONNRESET);
    // Taken back once: a second unlink finds it answered (status 0), and no RET_SUBMIT came.
    host.Unlink(pending);
    reply = host.Reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command, gadget::kRetUnlink);
    EXPECT_EQ(reply->status, 0);
    EXPECT_FALSE(host.Reply(50ms));
    EXPECT_EQ(host.Stop(), SessionEnd::Stopped);
    EXPECT_EQ(host.Stats().unlinks, 1u);
}

// Audio: every packet is taken whole, one per 1 ms frame, URBs back in the order sent.
TEST(SpeakerSession, AudioIsSunkAtTheBusPace) {
    FakeVhci host(Speaker("latency-us=0"));
    auto audio = [&] {
        UsbipMessage m;
        m.ep = 1;
        m.direction = gadget::kDirOut;
        m.numberOfPackets = 8;
        m.transferLength = 8 * 192;
        m.data.assign(8 * 192, 0);
        for (uint32_t i = 0; i < 8; ++i)
            m.iso.push_back({i * 192, 192, 0, 0});
        return host.Submit(std::move(m));
    };
    const auto sent = std::chrono::steady_clock::now();
    const uint32_t first = audio();
    const uint32_t second = audio();
    for (uint32_t seqnum : {first, second}) {
        SCOPED_TRACE(seqnum);
        const std::optional<UsbipMessage> reply = host.Reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->seqnum, seqnum);
        EXPECT_EQ(reply->status, 0);
        EXPECT_EQ(reply->actualLength, 8u * 192);
        EXPECT_TRUE(reply->data.empty()); // OUT: no data comes back
        ASSERT_EQ(reply->iso.size(), 8u);
        for (const IsoPacket& p : reply->iso) {
            EXPECT_EQ(p.actualLength, 192u);
            EXPECT_EQ(p.status, 0);
        }
    }
    // Sixteen frames for the two: the second waited for the first.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 16ms);
    EXPECT_EQ(host.Stop(), SessionEnd::Stopped);
    EXPECT_EQ(host.Stats().audioPackets, 16u);
    EXPECT_EQ(host.Stats().audioBytes, 16u * 192);
}

// unplug-after: the transfer that finds the speaker gone is never answered, as a request to a
// device that was pulled out; the session ends so that the connection is dropped.
TEST(SpeakerSession, UnplugLeavesTheTransferUnansweredAndEndsTheSession) {
    FakeVhci host(Speaker("latency-us=0,unplug-after=2"));
    for (int i = 0; i < 2; ++i) {
        host.Control("C002940000000100");
        const std::optional<UsbipMessage> reply = host.Reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 0);
    }
    host.Control("C002940000000100");
    EXPECT_FALSE(host.Reply(100ms));
    EXPECT_EQ(host.Join(), SessionEnd::Unplugged);
    EXPECT_EQ(host.Stats().leftPending, 1u);
}

TEST(SpeakerSession, EndsWhenTheHostHangsUpOrTheStreamBreaks) {
    {
        FakeVhci host(Speaker("latency-us=0"));
        host.Hangup();
        EXPECT_EQ(host.Join(), SessionEnd::HostClosed);
    }
    {
        FakeVhci host(Speaker("latency-us=0"));
        std::vector<uint8_t> garbage(gadget::kHeaderSize, 0xFF);
        host.SendRaw(garbage);
        EXPECT_EQ(host.Join(), SessionEnd::BrokenStream);
        EXPECT_NE(host.Problem().find("unknown command"), std::string::npos) << host.Problem();
    }
}

// replug-after-ms: after a burn's read-back the speaker goes off the bus; the session sees it
// on its own, without a transfer, and ends so that the gadget can come back as a new device.
TEST(SpeakerSession, PowerCycleAfterAReadBackEndsTheSession) {
    auto speaker = Speaker("fw=0803,latency-us=0,twr-us=0,i2c-khz=3400,replug-after-ms=0");
    FakeVhci host(speaker);
    // The burn and its read-back, through the transport on the same speaker.
    auto backend = std::make_shared<dormane::sim::SimBackend>(std::make_shared<RealClock>());
    backend->AddSpeaker(speaker);
    rmSetBackend(backend);
    ASSERT_EQ(rmInitialize(), 1);
    ASSERT_EQ(rmDeviceStart(0x0D8C, 0x0082), 1);
    rmSetEepromSize(16384);
    uint8_t byte = 0x5A;
    ASSERT_EQ(rmEepromAccess(1, 0x3F00, &byte, 1), 1); // past the image: it stays valid
    uint8_t back = 0;
    ASSERT_EQ(rmEepromAccess(0, 0x3F00, &back, 1), 1);
    EXPECT_EQ(back, 0x5A);
    rmSetBackend(nullptr);

    EXPECT_EQ(host.Join(), SessionEnd::PowerCycle);
    EXPECT_TRUE(speaker->PowerCycling());
}

} // namespace
