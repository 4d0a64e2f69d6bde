/*
 * These functions encode and decode USB/IP messages. EncodeMessage writes the 48-byte big-endian
 * header, then any data stage, then one 16-byte descriptor per isochronous packet. UsbipReader
 * buffers arriving bytes, and Next cuts one whole message at a time from them, consuming nothing
 * until all of it is there. A RET_SUBMIT's data length depends on its request's direction, so the
 * reader keeps the seqnums given to ExpectReply and drops each one once its reply is read.
 */
#include "UsbipWire.h"

#include <algorithm>
#include <cstring>

namespace dormane::gadget {
namespace {

// Writes big-endian: 0x01020304 becomes 01 02 03 04.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

} // namespace

// Five common words (20 bytes) come first. CMD_SUBMIT then adds five words and 8 setup bytes,
// filling exactly 48. The other kinds are zero-padded to 48; for example, RET_UNLINK is 24 bytes
// plus 24 zeros. Data and iso descriptors are appended whatever the command, so the caller sets
// them only where they belong.
std::vector<uint8_t> EncodeMessage(const UsbipMessage& m) {
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + m.data.size() + m.iso.size() * kIsoPacketSize);
    Put32(out, m.command);
    Put32(out, m.seqnum);
    Put32(out, m.devid);
    Put32(out, m.direction);
    Put32(out, m.ep);
    switch (m.command) {
    case kCmdSubmit:
        Put32(out, m.transferFlags);
        Put32(out, m.transferLength);
        Put32(out, m.startFrame);
        Put32(out, m.numberOfPackets);
        Put32(out, m.interval);
        out.insert(out.end(), std::begin(m.setup), std::end(m.setup));
        break;
    case kRetSubmit:
        Put32(out, static_cast<uint32_t>(m.status));
        Put32(out, m.actualLength);
        Put32(out, m.startFrame);
        Put32(out, m.numberOfPackets);
        Put32(out, m.errorCount);
        out.resize(kHeaderSize, 0);
        break;
    case kCmdUnlink:
        Put32(out, m.unlinkSeqnum);
        out.resize(kHeaderSize, 0);
        break;
    case kRetUnlink:
        Put32(out, static_cast<uint32_t>(m.status));
        out.resize(kHeaderSize, 0);
        break;
    default:
        out.resize(kHeaderSize, 0);
        break;
    }
    out.insert(out.end(), m.data.begin(), m.data.end());
    for (const IsoPacket& p : m.iso) {
        Put32(out, p.offset);
        Put32(out, p.length);
        Put32(out, p.actualLength);
        Put32(out, static_cast<uint32_t>(p.status));
    }
    return out;
}

// Clearing when everything was consumed is cheap. Otherwise, once more than 64 KiB has been
// consumed, the unread tail is moved to the front.
void UsbipReader::Feed(const uint8_t* bytes, size_t count) {
    // Drop what was handed out before growing, so that a long session stays small.
    if (m_nConsumed > 0 && m_nConsumed == m_vBuffer.size()) {
        m_vBuffer.clear();
        m_nConsumed = 0;
    } else if (m_nConsumed > 65536) {
        m_vBuffer.erase(m_vBuffer.begin(), m_vBuffer.begin() + static_cast<ptrdiff_t>(m_nConsumed));
        m_nConsumed = 0;
    }
    m_vBuffer.insert(m_vBuffer.end(), bytes, bytes + count);
}

void UsbipReader::ExpectReply(uint32_t seqnum, uint32_t direction) {
    m_vExpected.emplace_back(seqnum, direction);
}

// On NeedMore, m_nConsumed is unchanged, so the next call rereads the same header once more bytes
// have been fed.
UsbipReader::Result UsbipReader::Next(UsbipMessage& out, std::string& why) {
    if (!Have(kHeaderSize))
        return Result::NeedMore;
    const uint8_t* h = m_vBuffer.data() + m_nConsumed;
    UsbipMessage m;
    m.command = Get32(h);
    m.seqnum = Get32(h + 4);
    m.devid = Get32(h + 8);
    m.direction = Get32(h + 12);
    m.ep = Get32(h + 16);
    size_t dataLength = 0;
    switch (m.command) {
    case kCmdSubmit:
        m.transferFlags = Get32(h + 20);
        m.transferLength = Get32(h + 24);
        m.startFrame = Get32(h + 28);
        m.numberOfPackets = Get32(h + 32);
        m.interval = Get32(h + 36);
        std::memcpy(m.setup, h + 40, sizeof m.setup);
        // These bounds reject a stream that is not USB/IP before its lengths are trusted to size a
        // wait or a copy.
        if (m.direction != kDirOut && m.direction != kDirIn) {
            why = "CMD_SUBMIT with direction " + std::to_string(m.direction);
            return Result::Malformed;
        }
        if (m.ep > 15) {
            why = "CMD_SUBMIT to endpoint " + std::to_string(m.ep);
            return Result::Malformed;
        }
        if (m.transferLength > kMaxTransferLength) {
            why = "CMD_SUBMIT of " + std::to_string(m.transferLength) + " bytes";
            return Result::Malformed;
        }
        // Only an OUT submit carries data after the header.
        if (m.direction == kDirOut)
            dataLength = m.transferLength;
        break;
    case kRetSubmit: {
        m.status = static_cast<int32_t>(Get32(h + 20));
        m.actualLength = Get32(h + 24);
        m.startFrame = Get32(h + 28);
        m.numberOfPackets = Get32(h + 32);
        m.errorCount = Get32(h + 36);
        auto it = std::find_if(m_vExpected.begin(), m_vExpected.end(),
                               [&](const auto& e) { return e.first == m.seqnum; });
        if (it == m_vExpected.end()) {
            why = "RET_SUBMIT for seqnum " + std::to_string(m.seqnum) + ", which was not sent";
            return Result::Malformed;
        }
        // The direction recorded for the request replaces the one in the reply header.
        m.direction = it->second;
        if (m.actualLength > kMaxTransferLength) {
            why = "RET_SUBMIT of " + std::to_string(m.actualLength) + " bytes";
            return Result::Malformed;
        }
        if (m.direction == kDirIn)
            dataLength = m.actualLength;
        break;
    }
    case kCmdUnlink:
        m.unlinkSeqnum = Get32(h + 20);
        break;
    case kRetUnlink:
        m.status = static_cast<int32_t>(Get32(h + 20));
        break;
    default:
        why = "unknown command " + std::to_string(m.command);
        return Result::Malformed;
    }
    size_t isoCount = 0;
    // For example, an isochronous OUT CMD_SUBMIT of 192 bytes in 8 packets needs 48 + 192 + 8×16 =
    // 368 bytes before it is Ready.
    if ((m.command == kCmdSubmit || m.command == kRetSubmit) && m.IsIso()) {
        if (m.numberOfPackets > kMaxIsoPackets) {
            why = std::to_string(m.numberOfPackets) + " isochronous packets";
            return Result::Malformed;
        }
        isoCount = m.numberOfPackets;
    }
    if (!Have(kHeaderSize + dataLength + isoCount * kIsoPacketSize))
        return Result::NeedMore;
    const uint8_t* p = h + kHeaderSize;
    m.data.assign(p, p + dataLength);
    p += dataLength;
    m.iso.resize(isoCount);
    for (IsoPacket& packet : m.iso) {
        packet.offset = Get32(p);
        packet.length = Get32(p + 4);
        packet.actualLength = Get32(p + 8);
        packet.status = static_cast<int32_t>(Get32(p + 12));
        p += kIsoPacketSize;
    }
    if (m.command == kRetSubmit || m.command == kRetUnlink) {
        // A reply answers its request once.
        const uint32_t answered = m.seqnum;
        m_vExpected.erase(std::remove_if(m_vExpected.begin(), m_vExpected.end(),
                                         [&](const auto& e) { return e.first == answered; }),
                          m_vExpected.end());
    }
    // The message is consumed only once it has been decoded in full.
    m_nConsumed += kHeaderSize + dataLength + isoCount * kIsoPacketSize;
    out = std::move(m);
    return Result::Ready;
}

} // namespace dormane::gadget
