#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The USB/IP messages between the kernel's virtual host controller (vhci-hcd) and a device
// served from user space: every URB the host submits arrives as a CMD_SUBMIT and leaves as a
// RET_SUBMIT, a cancelled one as CMD_UNLINK / RET_UNLINK. Big-endian 48-byte headers; an OUT
// transfer's data and an isochronous URB's packet descriptors follow the header.
namespace dormane::gadget {

inline constexpr uint32_t kCmdSubmit = 1;
inline constexpr uint32_t kCmdUnlink = 2;
inline constexpr uint32_t kRetSubmit = 3;
inline constexpr uint32_t kRetUnlink = 4;
inline constexpr size_t kHeaderSize = 48;
inline constexpr size_t kIsoPacketSize = 16;
inline constexpr uint32_t kDirOut = 0;
inline constexpr uint32_t kDirIn = 1;
// What the host sends for a URB that is not isochronous (0, or all ones in older hosts).
inline constexpr uint32_t kNotIso = 0xFFFFFFFF;
// Bounds that no request to the speaker comes near; past them the stream is broken.
inline constexpr uint32_t kMaxTransferLength = 1u << 20;
inline constexpr uint32_t kMaxIsoPackets = 1024;

struct IsoPacket {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t actualLength = 0;
    int32_t status = 0;
};

// One message, either direction. Fields that a kind of message does not have stay zero.
struct UsbipMessage {
    uint32_t command = 0;
    uint32_t seqnum = 0;
    uint32_t devid = 0;
    uint32_t direction = 0;
    uint32_t ep = 0;
    // CMD_SUBMIT
    uint32_t transferFlags = 0;
    uint32_t transferLength = 0;
    uint32_t startFrame = 0;
    uint32_t numberOfPackets = 0;
    uint32_t interval = 0;
    uint8_t setup[8] = {};
    // RET_SUBMIT, RET_UNLINK
    int32_t status = 0;
    uint32_t actualLength = 0;
    uint32_t errorCount = 0;
    // CMD_UNLINK
    uint32_t unlinkSeqnum = 0;
    // The data stage that travels with the message: an OUT transfer's bytes in CMD_SUBMIT,
    // an IN transfer's in RET_SUBMIT.
    std::vector<uint8_t> data;
    std::vector<IsoPacket> iso;

    bool IsIso() const { return numberOfPackets != 0 && numberOfPackets != kNotIso; }
    uint16_t wValue() const { return static_cast<uint16_t>(setup[2] | setup[3] << 8); }
    uint16_t wIndex() const { return static_cast<uint16_t>(setup[4] | setup[5] << 8); }
    uint16_t wLength() const { return static_cast<uint16_t>(setup[6] | setup[7] << 8); }
};

std::vector<uint8_t> EncodeMessage(const UsbipMessage& m);

// Cuts whole messages out of a byte stream as it arrives. One reader reads one direction:
// the device side reads commands, the host side (tests) replies; a reply's length depends on
// the request it answers, so the host side says which direction each seqnum went.
class UsbipReader {
public:
    enum class Result { NeedMore, Ready, Malformed };

    void Feed(const uint8_t* bytes, size_t count);
    // Ready: out holds the next message. Malformed: why says what was wrong; the stream cannot
    // be resynchronised.
    Result Next(UsbipMessage& out, std::string& why);
    // For replies: the direction of the request with this seqnum (IN replies carry data).
    void ExpectReply(uint32_t seqnum, uint32_t direction);

private:
    bool Have(size_t count) const { return m_vBuffer.size() - m_nConsumed >= count; }

    std::vector<uint8_t> m_vBuffer;
    size_t m_nConsumed = 0;
    std::vector<std::pair<uint32_t, uint32_t>> m_vExpected; // seqnum, direction
};

} // namespace dormane::gadget
