// The GIF block walker and frame cutter on small crafted files.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "wizard/gif/GifBlocks.h"
#include "wizard/gif/GifEncoder.h"

using gif::FrameCut;
using gif::GifBlockType;
using gif::GifEncoder;
using gif::GifWalker;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Four colours give a global table of 4 × 3 = 12 bytes, which is why the tests expect the first
// block at offset 13 + 12 = 25.
const std::vector<gif::Rgb> kPalette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Casting to size_t before multiplying keeps the product in size_t. Every pixel holds the same
// palette index.
Bytes Pixels(int w, int h, std::uint8_t index) {
    return Bytes(static_cast<std::size_t>(w) * h, index);
}

// The bytes appended by one encoder call.
template <typename F> Bytes BlockOf(F add) {
    // The encoder writes its header, screen and global table on construction. Taking the size
    // first leaves only the bytes of the one block that add appends. With kPalette, before is 25.
    GifEncoder e(4, 4, kPalette);
    const std::size_t before = e.Bytes().size();
    add(e);
    return Bytes(e.Bytes().begin() + static_cast<long>(before), e.Bytes().end());
}

// Expected stand-alone GIF: header, screen and global table of the source, the frame's
// own bytes, the trailer.
Bytes StandAlone(const Bytes& source, std::size_t prefix, const Bytes& span) {
    // Takes the first prefix bytes of the source, which must cover header, screen and global
    // table, then the frame's span. Any block between the table and the span, such as a loop
    // extension, is left out.
    Bytes out(source.begin(), source.begin() + static_cast<long>(prefix));
    out.insert(out.end(), span.begin(), span.end());
    // 0x3B is the GIF trailer, the same byte the trailer case in BlockTypesAndLengths uses.
    out.push_back(0x3B);
    return out;
}

// Walks a copy of exactly the given size, so that a read past the end is caught by the
// address sanitizer.
std::vector<FrameCut> Cut(const Bytes& data) {
    // The encoder's vector may have spare capacity past its size, and a read there would not be
    // flagged. The copy is meant to end at the data's last byte.
    const Bytes exact(data);
    return gif::CutAllFrames(exact.data(), exact.size());
}

// Same exact-size copy as Cut, but only counts graphic blocks without building frames.
std::size_t Count(const Bytes& data) {
    const Bytes exact(data);
    GifWalker w(exact.data(), exact.size());
    return w.CountGraphicBlocks();
}

} // namespace

TEST(GifHeader, RecognisesBothVersionsOnly) {
    struct Case {
        const char* bytes;
        bool gif;
    };
    // Only the two six-byte signatures pass. The check is case-sensitive, four bytes are too few,
    // and the PNG signature, which strlen measures as 6 bytes, is rejected.
    const Case cases[] = {{"GIF89a", true}, {"GIF87a", true},  {"GIF88a", false},
                          {"GIF8", false},  {"gif89a", false}, {"\x89PNG\r\n", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(
            gif::IsGifHeader(reinterpret_cast<const std::uint8_t*>(c.bytes), std::strlen(c.bytes)),
            c.gif)
            << c.bytes;
    }
    // A null pointer is rejected even when the length claims six bytes.
    EXPECT_FALSE(gif::IsGifHeader(nullptr, 6));
}

TEST(GifWalker, ReadsScreenAndGlobalTable) {
    // 300 and 200 do not fit in one byte, so this also checks that the two-byte little-endian
    // screen fields are read in full.
    GifEncoder e(300, 200, kPalette);
    e.AddTrailer();
    GifWalker w(e.Bytes().data(), e.Bytes().size());
    ASSERT_TRUE(w.IsGif());
    EXPECT_EQ(w.ScreenWidth(), 300);
    EXPECT_EQ(w.ScreenHeight(), 200);
    EXPECT_EQ(w.GlobalTableSize(), 12u); // 4 entries of 3 bytes
    // 6 bytes of signature plus the 7-byte logical screen descriptor make 13, then the 12-byte
    // table.
    EXPECT_EQ(w.ParseOffset(), 13u + 12u);
    EXPECT_EQ(w.NextBlockType(), GifBlockType::Trailer);
    EXPECT_EQ(w.CountGraphicBlocks(), 0u);

    // An empty palette writes no global table, so parsing starts right after the screen at 13.
    GifEncoder bare(8, 8, {});
    bare.AddTrailer();
    GifWalker b(bare.Bytes().data(), bare.Bytes().size());
    EXPECT_EQ(b.GlobalTableSize(), 0u);
    EXPECT_EQ(b.ParseOffset(), 13u);
}

TEST(GifWalker, DataTooShortForTheScreenIsNoGif) {
    // One byte short of the 13-byte header and screen. The walker must neither report a GIF nor
    // try to walk or skip anything.
    const Bytes twelve = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0x80, 0};
    GifWalker w(twelve.data(), twelve.size());
    EXPECT_FALSE(w.IsGif());
    EXPECT_EQ(w.NextBlockType(), GifBlockType::Unknown);
    EXPECT_FALSE(w.SkipGraphicBlock());
}

TEST(GifWalker, BlockTypesAndLengths) {
    struct Case {
        const char* name;
        Bytes block;
        GifBlockType type;
    };
    // Each block is built by the encoder, then appended alone with AddRaw to a fresh encoder. The
    // expected length is the block's full size, including any sub-block chain and its zero
    // terminator.
    const Case cases[] = {
        {"application", BlockOf([](GifEncoder& e) { e.AddLoopExtension(0); }),
         GifBlockType::Application},
        {"comment", BlockOf([](GifEncoder& e) { e.AddComment("made for a test"); }),
         GifBlockType::Comment},
        {"control", BlockOf([](GifEncoder& e) { e.AddControlExtension(2, 6); }),
         GifBlockType::ControlExt},
        {"plain text", BlockOf([](GifEncoder& e) { e.AddPlainText(0, 0, 4, 4, "hi"); }),
         GifBlockType::PlainText},
        {"image", BlockOf([](GifEncoder& e) { e.AddImage(0, 0, 4, 4, Pixels(4, 4, 1)); }),
         GifBlockType::Image},
        {"image with local table",
         BlockOf([](GifEncoder& e) { e.AddImage(0, 0, 4, 4, Pixels(4, 4, 1), kPalette); }),
         GifBlockType::Image},
        {"trailer", {0x3B}, GifBlockType::Trailer},
    };
    for (const Case& c : cases) {
        GifEncoder e(4, 4, kPalette);
        e.AddRaw(c.block);
        const Bytes data = e.Bytes();
        GifWalker w(data.data(), data.size());
        // NextBlockType looks at the block at the parse offset without consuming it, so
        // NextBlockLength still measures the same block.
        EXPECT_EQ(w.NextBlockType(), c.type) << c.name;
        // Each block runs exactly to the end of the data.
        EXPECT_EQ(w.NextBlockLength(), c.block.size()) << c.name;
    }
}

TEST(GifWalker, UnrecognisedBlocksStopTheWalk) {
    // 0x99 introduces no block, 0x21 0x77 is an extension with a label the walker does not know,
    // and a lone 0x21 has no label at all. In each case the valid image that follows is never
    // reached.
    const Bytes blocks[] = {{0x99}, {0x21, 0x77, 0}, {0x21}};
    for (const Bytes& b : blocks) {
        GifEncoder e(4, 4, kPalette);
        e.AddRaw(b);
        e.AddImage(0, 0, 4, 4, Pixels(4, 4, 0));
        e.AddTrailer();
        EXPECT_EQ(Count(e.Bytes()), 0u);
        EXPECT_TRUE(Cut(e.Bytes()).empty());
    }
}

TEST(GifCut, SingleImageWithoutControlExtension) {
    GifEncoder e(4, 4, kPalette);
    const std::size_t start = e.Bytes().size();
    // The image sits at (1, 2) with size 3 × 2 inside the 4 × 4 screen. This checks that the
    // frame's geometry comes from the image descriptor, not from the screen.
    e.AddImage(1, 2, 3, 2, Pixels(3, 2, 2));
    const Bytes span(e.Bytes().begin() + static_cast<long>(start), e.Bytes().end());
    e.AddTrailer();
    const Bytes data = e.Bytes();

    EXPECT_EQ(Count(data), 1u);
    const auto frames = Cut(data);
    ASSERT_EQ(frames.size(), 1u);
    const FrameCut& f = frames[0];
    // With no control extension, the frame gets kNoDelay and disposal 0 instead of any encoder
    // default.
    EXPECT_EQ(f.delay, gif::kNoDelay);
    EXPECT_EQ(f.disposal, 0u);
    EXPECT_EQ(f.left, 1);
    EXPECT_EQ(f.top, 2);
    EXPECT_EQ(f.width, 3);
    EXPECT_EQ(f.height, 2);
    EXPECT_EQ(f.gif, StandAlone(data, start, span));
}

TEST(GifCut, TwoFramesCarryDelayDisposalAndGeometry) {
    GifEncoder e(10, 10, kPalette);
    e.AddLoopExtension(0);
    // Header, screen and global table only: the loop extension written after them must not appear
    // in any stand-alone frame.
    const std::size_t prefix = 13 + 12;
    std::vector<Bytes> spans;
    std::size_t start = e.Bytes().size();
    e.AddControlExtension(2, 6);
    e.AddImage(0, 0, 10, 10, Pixels(10, 10, 1));
    spans.emplace_back(e.Bytes().begin() + static_cast<long>(start), e.Bytes().end());
    start = e.Bytes().size();
    // The third argument is the transparent index as MakeGif in tst_cpictureex passes it. The
    // delay of 300 needs both bytes of the delay field.
    e.AddControlExtension(3, 300, 0);
    // A local table on the second frame stays inside its span, because the span is taken from the
    // encoder's own bytes.
    e.AddImage(2, 3, 4, 5, Pixels(4, 5, 2), kPalette);
    spans.emplace_back(e.Bytes().begin() + static_cast<long>(start), e.Bytes().end());
    e.AddTrailer();
    const Bytes data = e.Bytes();

    EXPECT_EQ(Count(data), 2u);
    const auto frames = Cut(data);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].delay, 6u);
    EXPECT_EQ(frames[0].disposal, 2u);
    EXPECT_EQ(frames[0].width, 10);
    EXPECT_EQ(frames[1].delay, 300u);
    EXPECT_EQ(frames[1].disposal, 3u);
    EXPECT_EQ(frames[1].left, 2);
    EXPECT_EQ(frames[1].top, 3);
    EXPECT_EQ(frames[1].width, 4);
    EXPECT_EQ(frames[1].height, 5);
    // The application extension before the first frame belongs to no frame.
    EXPECT_EQ(frames[0].gif, StandAlone(data, prefix, spans[0]));
    EXPECT_EQ(frames[1].gif, StandAlone(data, prefix, spans[1]));
}

TEST(GifCut, CommentsAndApplicationsAroundFrames) {
    GifEncoder e(4, 4, kPalette);
    e.AddComment("before the first frame");
    // Like the comment before it, this application block precedes the first control extension, so
    // the first frame's span starts after both.
    e.AddApplication("XMP Data", "XMP", {1, 2, 3});
    const std::size_t start = e.Bytes().size();
    e.AddControlExtension(1, 10);
    // Blocks between a control extension and its image are part of the frame.
    e.AddComment("between control and image");
    e.AddImage(0, 0, 4, 4, Pixels(4, 4, 3));
    const Bytes span(e.Bytes().begin() + static_cast<long>(start), e.Bytes().end());
    // Whether this comment joins the second frame is not checked here, only the second frame's
    // delay.
    e.AddComment("between frames");
    e.AddControlExtension(1, 20);
    e.AddImage(0, 0, 4, 4, Pixels(4, 4, 0));
    e.AddTrailer();
    const Bytes data = e.Bytes();

    EXPECT_EQ(Count(data), 2u);
    const auto frames = Cut(data);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].gif, StandAlone(data, 13 + 12, span));
    EXPECT_EQ(frames[0].delay, 10u);
    EXPECT_EQ(frames[1].delay, 20u);
}

TEST(GifCut, PlainTextExtensionIsAGraphicBlock) {
    GifEncoder e(40, 20, kPalette);
    // Disposal 0 and delay 5 on both frames: only the first frame's geometry is checked below.
    e.AddControlExtension(0, 5);
    e.AddPlainText(3, 4, 30, 16, "text frame");
    e.AddControlExtension(0, 5);
    e.AddImage(0, 0, 4, 4, Pixels(4, 4, 1));
    e.AddTrailer();
    EXPECT_EQ(Count(e.Bytes()), 2u);
    const auto frames = Cut(e.Bytes());
    ASSERT_EQ(frames.size(), 2u);
    // It carries its text grid where an image carries its rectangle.
    EXPECT_EQ(frames[0].left, 3);
    EXPECT_EQ(frames[0].top, 4);
    EXPECT_EQ(frames[0].width, 30);
    EXPECT_EQ(frames[0].height, 16);
}

TEST(GifCut, ControlExtensionWithoutImageEndsTheWalk) {
    GifEncoder e(4, 4, kPalette);
    e.AddImage(0, 0, 4, 4, Pixels(4, 4, 1));
    // A control extension followed directly by the trailer yields no frame and ends the walk
    // without discarding the image before it.
    e.AddControlExtension(2, 6);
    e.AddTrailer();
    EXPECT_EQ(Count(e.Bytes()), 1u);
    EXPECT_EQ(Cut(e.Bytes()).size(), 1u);
}

// Every prefix of a valid file: the walk finds exactly the frames that end within it and
// never reads beyond it.
TEST(GifCut, TruncatedDataYieldsOnlyWholeFrames) {
    GifEncoder e(6, 6, kPalette);
    e.AddLoopExtension(0);
    std::vector<std::size_t> frameEnds;
    // Each frame is control extension, comment and image, so truncation can fall inside any of the
    // three kinds of block.
    for (int i = 0; i < 3; ++i) {
        e.AddControlExtension(2, 6);
        e.AddComment("x");
        e.AddImage(0, 0, 6, 6, Pixels(6, 6, static_cast<std::uint8_t>(i)), kPalette);
        // Offset just past the frame's image: the first length at which that frame is whole.
        frameEnds.push_back(e.Bytes().size());
    }
    e.AddTrailer();
    const Bytes full = e.Bytes();
    // n runs from 0 to the full size. Below 13 bytes nothing is a GIF, and with n equal to
    // full.size() - 1 only the trailer is missing, yet all three frames still count.
    for (std::size_t n = 0; n <= full.size(); ++n) {
        const Bytes part(full.begin(), full.begin() + static_cast<long>(n));
        std::size_t expected = 0;
        for (std::size_t end : frameEnds) {
            // A frame counts once its last byte lies within the first n bytes. With n equal to
            // frameEnds[0] - 1, expected is 0. With n equal to frameEnds[0], expected is 1.
            expected += end <= n ? 1 : 0;
        }
        EXPECT_EQ(Count(part), expected) << "length " << n;
        EXPECT_EQ(Cut(part).size(), expected) << "length " << n;
    }
}

TEST(GifCut, SubBlockChainRunningPastTheEnd) {
    GifEncoder e(4, 4, kPalette);
    e.AddImage(0, 0, 4, 4, Pixels(4, 4, 1));
    // An image whose single sub-block claims 200 bytes of which 3 follow.
    e.AddRaw({0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0, 2, 200, 1, 2, 3});
    EXPECT_EQ(Count(e.Bytes()), 1u);
    EXPECT_EQ(Cut(e.Bytes()).size(), 1u);
}

TEST(GifCut, ApplicationExtensionCutShort) {
    GifEncoder e(4, 4, kPalette);
    // An application extension whose 11-byte identifier block has only three bytes. The type is
    // still recognised from the two introducer bytes.
    e.AddRaw({0x21, 0xFF, 11, 'N', 'E', 'T'});
    GifWalker w(e.Bytes().data(), e.Bytes().size());
    EXPECT_EQ(w.NextBlockType(), GifBlockType::Application);
    // Zero here means the block's length could not be determined, which stops both skipping and
    // cutting.
    EXPECT_EQ(w.NextBlockLength(), 0u);
    EXPECT_FALSE(w.SkipGraphicBlock());
    EXPECT_FALSE(w.CutNextFrame().has_value());
}

TEST(GifDelay, ShortDelaysShowForATenthOfASecond) {
    struct Case {
        std::uint32_t delay;
        std::uint32_t ms;
    };
    // Delays are in hundredths of a second. From 5 up the wait is delay × 10 (6 → 60, 65535 →
    // 655350), while 0 to 4 wait 100 ms. kNoDelay maps to a fixed wait that tst_cpictureex also
    // expects.
    const Case cases[] = {{0, 100}, {1, 100},    {4, 100},        {5, 50},
                          {6, 60},  {100, 1000}, {65535, 655350}, {gif::kNoDelay, 0xFFFFFFF6u}};
    for (const Case& c : cases) {
        EXPECT_EQ(gif::FrameWaitMs(c.delay), c.ms) << "delay " << c.delay;
    }
}

TEST(GifEncoder, CodeSizes) {
    // The result is the bit count whose power of two covers the colours, with 2 as the floor: 4
    // colours need 2 bits, 5 need 3, 64 need 6, 256 need 8.
    EXPECT_EQ(GifEncoder::CodeSizeFor(2), 2);
    EXPECT_EQ(GifEncoder::CodeSizeFor(4), 2);
    EXPECT_EQ(GifEncoder::CodeSizeFor(5), 3);
    EXPECT_EQ(GifEncoder::CodeSizeFor(64), 6);
    EXPECT_EQ(GifEncoder::CodeSizeFor(256), 8);
}
