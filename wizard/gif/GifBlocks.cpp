/*
 * Parses GIF bytes block by block without copying them, and rebuilds single frames from them.
 * GifWalker reads the screen fields once in its constructor and then keeps one offset, which
 * Rewind places after the global colour table. BlockTypeAt and BlockLengthAt classify and measure
 * the block at any offset. The skip and cut methods move that offset only when every block they
 * pass ends within the data; a failing step puts it back, so a caller's loop simply stops at the
 * first block that cannot be read. CutAllFrames repeats CutNextFrame from the first block until
 * the first failure.
 */
#include "wizard/gif/GifBlocks.h"

#include <cstring>
#include <limits>

namespace gif {

namespace {

constexpr std::size_t kHeaderSize = 6;
// Six header bytes plus the seven-byte descriptor: width, height, packed byte, background index
// and aspect ratio.
constexpr std::size_t kScreenEnd = 13; // header plus logical screen descriptor

// Fixed parts of each block before its sub-block chain.
constexpr std::size_t kApplicationFixed = 14;
// Introducer and label; the comment text lies wholly in its sub-blocks. The application's 14 are
// introducer, label, the size byte 11, 8 identifier bytes and 3 authentication bytes.
constexpr std::size_t kCommentFixed = 2;
// The whole block, with no chain after it: introducer, label, size byte 4, packed byte, two delay
// bytes, transparent index and terminator.
constexpr std::size_t kControlExtLength = 8;
// Introducer, label, size byte 12 and the twelve bytes of grid position, grid size, cell size and
// the two colour indices.
constexpr std::size_t kPlainTextFixed = 15;
constexpr std::size_t kImageFixed = 11; // descriptor (10) and the LZW code size byte

// No table unless bit 7 is set. Otherwise there are three bytes for each of 2^(n+1) entries, where
// n is the low three bits: n = 0 gives 6 bytes and n = 7 gives 768.
std::uint32_t ColourTableBytes(std::uint8_t packed) {
    if ((packed & 0x80) == 0) {
        return 0;
    }
    return 3u * (2u << (packed & 7));
}

} // namespace

bool IsGifHeader(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < kHeaderSize) {
        return false;
    }
    return std::memcmp(data, "GIF87a", kHeaderSize) == 0 ||
           std::memcmp(data, "GIF89a", kHeaderSize) == 0;
}

// Delays of 0 to 4 hundredths all become 100 ms; 5 gives 50 ms and 250 gives 2500 ms.
std::uint32_t FrameWaitMs(std::uint32_t delay) {
    if (delay < 5) {
        return 100;
    }
    return delay * 10u; // wraps like the 32-bit product it stands for
}

// Data under 13 bytes is rejected, so the screen fields read below at offsets 6 to 10 always lie
// within it. A non-GIF walker keeps m_bGif false, and every block query then answers Unknown.
GifWalker::GifWalker(const std::uint8_t* data, std::size_t size) : m_pData(data), m_nSize(size) {
    // Offsets are 32-bit; larger data is not walked at all.
    if (size > std::numeric_limits<std::uint32_t>::max() || size < kScreenEnd ||
        !IsGifHeader(data, size)) {
        return;
    }
    m_bGif = true;
    m_nScreenWidth = Word(6);
    m_nScreenHeight = Word(8);
    // A global table that runs past the data leaves the offset at or beyond m_nSize after Rewind.
    // BlockTypeAt answers Unknown there, so the walk ends before anything is copied.
    m_nGlobalTableSize = ColourTableBytes(m_pData[10]);
    Rewind();
}

void GifWalker::Rewind() {
    m_nOffset = m_bGif ? static_cast<std::uint32_t>(kScreenEnd) + m_nGlobalTableSize : 0;
}

// Little-endian 16-bit value; the caller must already know that offset + 1 lies within the data.
std::uint16_t GifWalker::Word(std::size_t offset) const {
    return static_cast<std::uint16_t>(m_pData[offset] | (m_pData[offset + 1] << 8));
}

GifBlockType GifWalker::BlockTypeAt(std::size_t offset) const {
    if (!m_bGif || offset >= m_nSize) {
        return GifBlockType::Unknown;
    }
    // 0x2C starts an image descriptor, 0x3B the trailer and 0x21 an extension, whose kind is given
    // by the label byte after it.
    switch (m_pData[offset]) {
    case 0x2C:
        return GifBlockType::Image;
    case 0x3B:
        return GifBlockType::Trailer;
    case 0x21:
        // An introducer as the last byte has no label to read.
        if (offset + 1 >= m_nSize) {
            return GifBlockType::Unknown;
        }
        switch (m_pData[offset + 1]) {
        case 0xFF:
            return GifBlockType::Application;
        case 0xFE:
            return GifBlockType::Comment;
        case 0xF9:
            return GifBlockType::ControlExt;
        case 0x01:
            return GifBlockType::PlainText;
        default:
            return GifBlockType::Unknown;
        }
    default:
        return GifBlockType::Unknown;
    }
}

// Follows a chain of sub-blocks, each a length byte n and then n bytes, up to the zero-length
// terminator, and returns the total size including the terminator; for 03 a b c 00 it returns 5.
// The terminator itself must lie before m_nSize, so every byte of the chain does too. A chain is
// never shorter than 1 byte, so 0 can mean failure.
std::uint32_t GifWalker::SubBlocksLength(std::size_t offset) const {
    std::size_t pos = offset;
    for (;;) {
        if (pos >= m_nSize) {
            return 0; // the chain runs past the data
        }
        const std::uint8_t n = m_pData[pos];
        pos += std::size_t{n} + 1;
        if (n == 0) {
            break;
        }
    }
    return static_cast<std::uint32_t>(pos - offset);
}

std::uint32_t GifWalker::BlockLengthAt(std::size_t offset) const {
    // Each length is checked to end within the data before it is returned, so a caller
    // may read any byte of the block.
    std::size_t fixed = 0;
    switch (BlockTypeAt(offset)) {
    case GifBlockType::Application:
        fixed = kApplicationFixed;
        break;
    case GifBlockType::Comment:
        fixed = kCommentFixed;
        break;
    case GifBlockType::ControlExt:
        return offset + kControlExtLength <= m_nSize ? static_cast<std::uint32_t>(kControlExtLength)
                                                     : 0;
    case GifBlockType::PlainText:
        fixed = kPlainTextFixed;
        break;
    case GifBlockType::Image:
        // The packed byte at offset 9 must exist before the local table size can be added. A
        // missing LZW code size byte is caught by the fixed-part check below.
        if (offset + 10 > m_nSize) {
            return 0;
        }
        fixed = kImageFixed + ColourTableBytes(m_pData[offset + 9]);
        break;
    case GifBlockType::Trailer:
        // The trailer is one byte with no chain.
        return 1;
    case GifBlockType::Unknown:
        return 0;
    }
    if (offset + fixed > m_nSize) {
        return 0;
    }
    // The chain starts right after the fixed part, so for an image it is the LZW data.
    const std::uint32_t chain = SubBlocksLength(offset + fixed);
    if (chain == 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(fixed + chain);
}

GifBlockType GifWalker::NextBlockType() const {
    return BlockTypeAt(m_nOffset);
}

std::uint32_t GifWalker::NextBlockLength() const {
    return BlockLengthAt(m_nOffset);
}

// On a zero length the offset stays put, so a failed skip never moves the walker.
bool GifWalker::SkipBlock() {
    const std::uint32_t len = NextBlockLength();
    if (len == 0) {
        return false;
    }
    m_nOffset += len;
    return true;
}

// It stops at a graphic control extension rather than passing it, so a frame's first block stays
// at the offset for the caller.
bool GifWalker::SkipToGraphicBlock() {
    for (;;) {
        switch (NextBlockType()) {
        case GifBlockType::Application:
        case GifBlockType::Comment:
            if (!SkipBlock()) {
                return false;
            }
            break;
        case GifBlockType::ControlExt:
        case GifBlockType::PlainText:
        case GifBlockType::Image:
            return true;
        case GifBlockType::Trailer:
        case GifBlockType::Unknown:
            return false;
        }
    }
}

// Control extensions are skipped as well, so any extensions between a control extension and its
// image are passed over and end up in the same frame.
bool GifWalker::SkipToRenderingBlock() {
    for (;;) {
        switch (NextBlockType()) {
        case GifBlockType::Image:
        case GifBlockType::PlainText:
            return true;
        case GifBlockType::Trailer:
        case GifBlockType::Unknown:
            return false;
        case GifBlockType::Application:
        case GifBlockType::Comment:
        case GifBlockType::ControlExt:
            if (!SkipBlock()) {
                return false;
            }
            break;
        }
    }
}

// Any failure puts the starting offset back, so a partly skipped frame is never left behind.
bool GifWalker::SkipGraphicBlock() {
    const std::uint32_t start = m_nOffset;
    if (!SkipToGraphicBlock()) {
        m_nOffset = start;
        return false;
    }
    if (NextBlockType() == GifBlockType::ControlExt) {
        if (!SkipBlock() || !SkipToRenderingBlock()) {
            m_nOffset = start;
            return false;
        }
    }
    if (!SkipBlock()) {
        m_nOffset = start;
        return false;
    }
    return true;
}

std::optional<FrameCut> GifWalker::CutNextFrame() {
    const std::uint32_t start = m_nOffset;
    auto fail = [&]() -> std::optional<FrameCut> {
        m_nOffset = start;
        return std::nullopt;
    };
    FrameCut cut;
    if (!SkipToGraphicBlock()) {
        return fail();
    }
    // The cut starts here, at the control extension when there is one. Everything up to the end of
    // the rendering block goes into the frame, including any application or comment blocks in
    // between.
    const std::size_t frameStart = m_nOffset;
    if (NextBlockType() == GifBlockType::ControlExt) {
        if (NextBlockLength() == 0) {
            return fail();
        }
        // Disposal is bits 2 to 4 of the packed byte; a packed byte of 0x08 gives disposal 2. The
        // delay word follows it, and the checked 8-byte length covers both reads.
        cut.disposal = (m_pData[m_nOffset + 3] >> 2) & 7;
        cut.delay = Word(m_nOffset + 4);
        if (!SkipBlock() || !SkipToRenderingBlock()) {
            return fail();
        }
    }
    const std::uint32_t len = NextBlockLength();
    if (len == 0) {
        return fail();
    }
    // Both fixed parts are known to lie within the data once the length is valid.
    if (NextBlockType() == GifBlockType::Image) {
        cut.left = Word(m_nOffset + 1);
        cut.top = Word(m_nOffset + 3);
        cut.width = Word(m_nOffset + 5);
        cut.height = Word(m_nOffset + 7);
    } else {
        // A plain text extension places its text grid where an image would be.
        cut.left = Word(m_nOffset + 3);
        cut.top = Word(m_nOffset + 5);
        cut.width = Word(m_nOffset + 7);
        cut.height = Word(m_nOffset + 9);
    }
    m_nOffset += len;
    // With a 768-byte global table the prefix is 781 bytes, so a frame spanning 500 bytes gives a
    // cut of 781 + 500 + 1 = 1282 bytes.
    const std::size_t span = m_nOffset - frameStart;
    const std::size_t prefix = kScreenEnd + m_nGlobalTableSize;
    cut.gif.reserve(prefix + span + 1);
    cut.gif.assign(m_pData, m_pData + prefix);
    cut.gif.insert(cut.gif.end(), m_pData + frameStart, m_pData + m_nOffset);
    // A fresh trailer closes the cut so that it decodes as a one-frame GIF.
    cut.gif.push_back(0x3B);
    return cut;
}

// Counting starts at the first block whatever the current offset. The second rewind means a later
// cut also starts at the first frame.
std::size_t GifWalker::CountGraphicBlocks() {
    Rewind();
    std::size_t count = 0;
    while (SkipGraphicBlock()) {
        ++count;
    }
    Rewind();
    return count;
}

// A non-GIF input gives an empty list. Otherwise cutting stops at the first failure, so frames
// after a damaged block are not returned.
std::vector<FrameCut> CutAllFrames(const std::uint8_t* data, std::size_t size) {
    std::vector<FrameCut> frames;
    GifWalker walker(data, size);
    if (!walker.IsGif()) {
        return frames;
    }
    while (auto cut = walker.CutNextFrame()) {
        frames.push_back(std::move(*cut));
    }
    return frames;
}

} // namespace gif
