// The flat owner-drawn button: its colours, outline, caption and image read back from a
// memory drawing context, drawn through the parent's WM_DRAWITEM as the button control
// asks for it; hover, cursor, dialog codes and clicks through real window messages.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Win32TestSupport.h"
#include "wizard/win32/CButtonST_win32.h"
#include "wizard/win32/DialogTemplateEx.h"

namespace {

using wintest::MemoryCanvas;
using wintest::ParentWindow;

// Every button made here gets this id, so Draw reports it in WM_DRAWITEM and the click tests
// expect it in the parent's command list.
constexpr int kId = 1077;
// The default button size. It is also the size of the canvases and of Draw's item rectangle, so
// canvas corners are the button's corners.
constexpr int kW = 104;
constexpr int kH = 30;
constexpr COLORREF kGrey = RGB(112, 112, 112);
constexpr COLORREF kBlue = RGB(0, 120, 215);
// The focus background differs from every other colour here, so a focused drawing cannot pass for
// a rest or hot drawing.
constexpr COLORREF kFocusBk = RGB(10, 60, 30);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kFgNormal = RGB(255, 255, 0);
constexpr COLORREF kFgFocus = RGB(0, 255, 255);
constexpr COLORREF kPageGreen = RGB(30, 160, 90);

// Always a tab-stop child with id kId. The last four arguments are position and size, not a
// rectangle's corners.
HWND MakeButton(HWND parent, const wchar_t* text, DWORD type, bool visible = true, int x = 20,
                int y = 20, int w = kW, int h = kH) {
    return CreateWindowExW(0, L"BUTTON", text,
                           WS_CHILD | WS_TABSTOP | (visible ? WS_VISIBLE : 0) | type, x, y, w, h,
                           parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kId)),
                           GetModuleHandleW(nullptr), nullptr);
}

// A button bound to a CButtonST on a page of one colour. The members go in reverse order, so
// the button object lets go of its window before the page goes.
struct ButtonOnPage {
    struct Options {
        const wchar_t* text = L"Next";
        DWORD type = BS_PUSHBUTTON;
        COLORREF page = kWhite;
        bool pageVisible = true;
        bool buttonVisible = true;
        // The right and bottom fields carry width and height. For example, {30, 40, 200, 190} is a
        // 200 x 190 button at (30, 40).
        RECT at{20, 20, kW, kH}; // left, top, width, height
    };
    // Members are built in declaration order, so button exists before bound's initializer
    // subclasses hwnd. If hwnd is null, SubclassWindow fails, and every test asserts bound before
    // going on.
    explicit ButtonOnPage(const Options& o)
        : parent(50, 50, 400, 300, o.page, o.pageVisible),
          hwnd(MakeButton(parent.hwnd(), o.text, o.type, o.buttonVisible, o.at.left, o.at.top,
                          o.at.right, o.at.bottom)),
          bound(button.SubclassWindow(hwnd) != FALSE) {}

    ParentWindow parent;
    HWND hwnd;
    CButtonST button;
    bool bound;
};

// The navigation buttons' colours, with a focus background of its own to tell it apart.
void StyleLikeNext(CButtonST& b) {
    // Each state's expected colours in the tests below come from these six slots. Hot and pressed
    // share kBlue and kWhite.
    b.SetButtonColor(CLR_BK_NORMAL, kGrey);
    b.SetButtonColor(CLR_BK_HOT, kBlue);
    b.SetButtonColor(CLR_BK_FOCUS, kFocusBk);
    b.SetButtonColor(CLR_FG_HOT, kWhite);
    b.SetButtonColor(CLR_FG_NORMAL, kFgNormal);
    b.SetButtonColor(CLR_FG_FOCUS, kFgFocus);
}

// Asks the parent to draw the button, as the button control does.
void Draw(HWND parent, HWND button, HDC dc, UINT state, int w = kW, int h = kH) {
    // Zero-initialised, so the item id and data fields are 0. Only the fields a button drawing
    // needs are set.
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_BUTTON;
    dis.CtlID = kId;
    dis.itemAction = ODA_DRAWENTIRE;
    dis.itemState = state;
    dis.hwndItem = button;
    dis.hDC = dc;
    // The item rectangle starts at 0,0 and has the canvas's size, so the drawing fills the canvas
    // exactly.
    dis.rcItem = RECT{0, 0, w, h};
    // Sent to the parent, not the button: the drawing reaches the button only through the parent's
    // handling of WM_DRAWITEM.
    SendMessageW(parent, WM_DRAWITEM, kId, reinterpret_cast<LPARAM>(&dis));
}

// Puts the pointer over the button and reports the move to it, as the system would.
void Hover(HWND button) {
    RECT r{};
    GetWindowRect(button, &r);
    // The real pointer goes to the window's centre in screen coordinates. The message below
    // carries the same centre in client coordinates, so both agree.
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    // Client coordinates from the window size. For 104 x 30 the move is reported at (52, 15).
    SendMessageW(button, WM_MOUSEMOVE, 0,
                 MAKELPARAM((r.right - r.left) / 2, (r.bottom - r.top) / 2));
}

HFONT CrispFont() {
    // The negative height asks for a 15-pixel character height. Non-antialiased glyphs leave no
    // blended edge pixels, so every caption pixel can be required to equal the caption colour
    // exactly.
    return CreateFontW(-15, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                       DEFAULT_PITCH, L"Tahoma");
}

struct StateCase {
    const char* name;
    UINT itemState;
    // Hot comes from a real hover, not from itemState, because the button tracks hotness itself.
    bool hot;
    COLORREF background;
    COLORREF caption;
};

class ButtonStates : public testing::TestWithParam<StateCase> {};

// Background and caption colour of each state, and no caption pixel in any other colour.
TEST_P(ButtonStates, BackgroundAndCaptionColours) {
    const StateCase& c = GetParam();
    ButtonOnPage page({});
    ASSERT_TRUE(page.bound);
    auto& [parent, hwnd, button, bound] = page;
    StyleLikeNext(button);
    // With the outline off, every non-background pixel must be caption. An outline would add
    // pixels in system colours.
    button.SetBorder(FALSE);
    HFONT font = CrispFont();
    // The bold crisp font replaces the default one. The test deletes it at the end.
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    if (c.hot) {
        Hover(hwnd);
        ASSERT_TRUE(button.IsHot());
    }
    // The canvas starts in a colour no state uses, so any pixel the drawing misses shows up as
    // wrong.
    MemoryCanvas canvas(kW, kH, RGB(1, 2, 3));
    Draw(parent.hwnd(), hwnd, canvas.dc(), c.itemState);

    EXPECT_EQ(canvas.Pixel(0, 0), c.background);
    EXPECT_EQ(canvas.Pixel(kW - 1, kH - 1), c.background);
    // The box around everything not in the background colour. With no caption it is empty, and
    // left equals right.
    const RECT text = canvas.BoundsOfPixelsOtherThan(c.background);
    ASSERT_LT(text.left, text.right) << "no caption drawn";
    int captionPixels = 0;
    for (int y = text.top; y < text.bottom; ++y) {
        for (int x = text.left; x < text.right; ++x) {
            const COLORREF p = canvas.Pixel(x, y);
            if (p != c.background) {
                EXPECT_EQ(p, c.caption) << "at " << x << "," << y;
                ++captionPixels;
            }
        }
    }
    // More than 20 pixels shows that real text was drawn, not a stray dot.
    EXPECT_GT(captionPixels, 20);
    DeleteObject(font);
}

// Hot or pressed beats focus. For example, hotAndFocused expects kBlue and kWhite, not kFocusBk
// and kFgFocus.
INSTANTIATE_TEST_SUITE_P(
    Win32, ButtonStates,
    testing::Values(StateCase{"rest", 0, false, kGrey, kFgNormal},
                    StateCase{"focused", ODS_FOCUS, false, kFocusBk, kFgFocus},
                    StateCase{"pressed", ODS_SELECTED, false, kBlue, kWhite},
                    StateCase{"pressedAndFocused", ODS_SELECTED | ODS_FOCUS, false, kBlue, kWhite},
                    StateCase{"hot", 0, true, kBlue, kWhite},
                    StateCase{"hotAndFocused", ODS_FOCUS, true, kBlue, kWhite}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

struct BorderCase {
    const char* name;
    UINT itemState;
    bool hot;
    bool border;
    int topLeftColour;     // system colour index, or -1 for the background
    int bottomRightColour; // likewise
};

class ButtonBorder : public testing::TestWithParam<BorderCase> {};

// Raised while hot, sunken while pressed, none at rest or when switched off.
TEST_P(ButtonBorder, OutlineColours) {
    const BorderCase& c = GetParam();
    // An empty caption leaves only background and outline pixels to check.
    ButtonOnPage page({.text = L""});
    ASSERT_TRUE(page.bound);
    auto& [parent, hwnd, button, bound] = page;
    StyleLikeNext(button);
    button.SetBorder(c.border ? TRUE : FALSE);
    if (c.hot) {
        Hover(hwnd);
        ASSERT_TRUE(button.IsHot());
    }
    MemoryCanvas canvas(kW, kH, RGB(1, 2, 3));
    Draw(parent.hwnd(), hwnd, canvas.dc(), c.itemState);
    // The fill the test expects: blue when hot or pressed, grey otherwise. The focus state is not
    // exercised here.
    const COLORREF bk = (c.hot || (c.itemState & ODS_SELECTED)) ? kBlue : kGrey;
    const auto colour = [bk](int index) { return index < 0 ? bk : GetSysColor(index); };
    const COLORREF tl = colour(c.topLeftColour);
    const COLORREF br = colour(c.bottomRightColour);
    // Top and left edges share one colour, and right and bottom edges share the other.
    EXPECT_EQ(canvas.Pixel(0, 0), tl);
    EXPECT_EQ(canvas.Pixel(kW / 2, 0), tl);
    EXPECT_EQ(canvas.Pixel(0, kH / 2), tl);
    EXPECT_EQ(canvas.Pixel(kW - 1, kH / 2), br);
    EXPECT_EQ(canvas.Pixel(kW / 2, kH - 1), br);
    // The top-right corner takes the bottom-right colour, so the right edge covers the top row.
    EXPECT_EQ(canvas.Pixel(kW - 1, 0), br) << "the right edge runs the full height";
    // One pixel in from the corner is already fill, so the outline is one pixel wide.
    EXPECT_EQ(canvas.Pixel(1, 1), bk);
}

INSTANTIATE_TEST_SUITE_P(
    Win32, ButtonBorder,
    testing::Values(BorderCase{"rest", 0, false, true, -1, -1},
                    BorderCase{"hotRaised", 0, true, true, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW},
                    BorderCase{"pressedSunken", ODS_SELECTED, false, true, COLOR_BTNSHADOW,
                               COLOR_BTNHIGHLIGHT},
                    BorderCase{"pressedWithoutBorder", ODS_SELECTED, false, false, -1, -1},
                    BorderCase{"hotWithoutBorder", 0, true, false, -1, -1}),
    [](const testing::TestParamInfo<BorderCase>& info) { return std::string(info.param.name); });

TEST(Win32Button, PressedCaptionMovesOnePixelRightAndDown) {
    ButtonOnPage page({});
    ASSERT_TRUE(page.bound);
    auto& [parent, hwnd, button, bound] = page;
    StyleLikeNext(button);
    button.SetBorder(FALSE);
    HFONT font = CrispFont();
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    // Hot and pressed both fill with kBlue, so one colour separates the caption from the
    // background in both drawings.
    Hover(hwnd);
    MemoryCanvas hot(kW, kH, 0);
    Draw(parent.hwnd(), hwnd, hot.dc(), 0);
    MemoryCanvas pressed(kW, kH, 0);
    Draw(parent.hwnd(), hwnd, pressed.dc(), ODS_SELECTED);
    // The caption's bounding boxes at rest-hot and pressed. Each edge is expected to move by
    // exactly one pixel.
    const RECT a = hot.BoundsOfPixelsOtherThan(kBlue);
    const RECT b = pressed.BoundsOfPixelsOtherThan(kBlue);
    ASSERT_LT(a.left, a.right);
    EXPECT_EQ(b.left, a.left + 1);
    EXPECT_EQ(b.top, a.top + 1);
    EXPECT_EQ(b.right, a.right + 1);
    EXPECT_EQ(b.bottom, a.bottom + 1);
    // Centred: the margins left and right differ by at most one pixel.
    EXPECT_LE(std::abs((a.left - 0) - (kW - a.right)), 1);
    DeleteObject(font);
}

// A transparent image button without border over a green page: the page around the image
// and under its black pixels, the image's own colours elsewhere; pressed, one pixel lower
// and to the right.
TEST(Win32Button, TransparentImageShowsThePageAroundAndUnderItsKeyColour) {
    constexpr int bw = 200;
    // The button is larger than the 177 x 177 image. Centred, the image starts at (200-177)/2 = 11
    // and (190-177)/2 = 6, or at 12 and 7 when pressed.
    constexpr int bh = 190;
    // Hidden, so that the page under it is the page's own colour.
    ButtonOnPage page(
        {.text = L"", .page = kPageGreen, .buttonVisible = false, .at = {30, 40, bw, bh}});
    ASSERT_TRUE(page.bound);
    auto& [parent, hwnd, button, bound] = page;
    // A black image with a red square: black is the key colour.
    const RECT redSquare{40, 50, 120, 130};
    // Two separate bitmaps, because SetImages takes ownership of each handle it is given. The
    // later test shows the button deletes replaced images.
    HBITMAP hot = wintest::MakeBitmap(177, 177, RGB(0, 0, 0), redSquare, RGB(200, 0, 0));
    HBITMAP normal = wintest::MakeBitmap(177, 177, RGB(0, 0, 0), redSquare, RGB(200, 0, 0));
    // SetImages returns 0 on success. The ownership test below expects 1 on failure.
    ASSERT_EQ(button.SetImages(hot, normal), 0);
    // Takes the page under the hidden button as the background, so pure green is expected around
    // and under the key colour.
    button.SetTransparent();
    button.SetBorder(FALSE);

    for (const bool pressedState : {false, true}) {
        MemoryCanvas canvas(bw, bh, RGB(1, 2, 3));
        Draw(parent.hwnd(), hwnd, canvas.dc(), pressedState ? ODS_SELECTED : 0, bw, bh);
        const int shift = pressedState ? 1 : 0;
        const int left = (bw - 177) / 2 + shift;
        const int top = (bh - 177) / 2 + shift;
        SCOPED_TRACE(pressedState ? "pressed" : "at rest");
        EXPECT_EQ(canvas.Pixel(0, 0), kPageGreen);
        EXPECT_EQ(canvas.Pixel(bw - 1, bh - 1), kPageGreen);
        // (5, 5) inside the image lies in the black area outside the red square, so the page must
        // show through.
        EXPECT_EQ(canvas.Pixel(left + 5, top + 5), kPageGreen) << "black is see-through";
        EXPECT_EQ(canvas.Pixel(left + redSquare.left, top + redSquare.top), RGB(200, 0, 0));
        EXPECT_EQ(canvas.Pixel(left + redSquare.right - 1, top + redSquare.bottom - 1),
                  RGB(200, 0, 0));
        // The pixel just left of the square is black in the image, so it must be page green.
        EXPECT_EQ(canvas.Pixel(left + redSquare.left - 1, top + redSquare.top), kPageGreen);
        // The first non-green column is the square's left edge. Neither the black frame nor an
        // outline adds pixels.
        EXPECT_EQ(canvas.BoundsOfPixelsOtherThan(kPageGreen).left, left + redSquare.left);
    }
}

// The page under a transparent button is copied once; SetTransparent takes it again.
TEST(Win32Button, TransparentBackgroundIsCachedUntilSetAgain) {
    ButtonOnPage page({.text = L"", .page = kPageGreen, .buttonVisible = false});
    ASSERT_TRUE(page.bound);
    auto& [parent, hwnd, button, bound] = page;
    // The first call makes the button take its copy of the page. The recolouring below must not
    // reach that copy.
    button.SetTransparent();
    button.SetBorder(FALSE);
    MemoryCanvas first(kW, kH, 0);
    Draw(parent.hwnd(), hwnd, first.dc(), 0);
    EXPECT_EQ(first.Pixel(kW / 2, kH / 2), kPageGreen);

    // The page turns yellow, but the drawing still shows the green copy taken earlier.
    parent.SetColour(RGB(250, 240, 10));
    MemoryCanvas cached(kW, kH, 0);
    Draw(parent.hwnd(), hwnd, cached.dc(), 0);
    EXPECT_EQ(cached.Pixel(kW / 2, kH / 2), kPageGreen);

    // Calling SetTransparent again refreshes the copy, so the new page colour appears.
    button.SetTransparent();
    MemoryCanvas fresh(kW, kH, 0);
    Draw(parent.hwnd(), hwnd, fresh.dc(), 0);
    EXPECT_EQ(fresh.Pixel(kW / 2, kH / 2), RGB(250, 240, 10));
}

// Only pure black is the key: a near-black image is drawn as it is.
TEST(Win32Button, ImageWithoutPureBlackIsOpaque) {
    ButtonOnPage page({.text = L"", .page = kPageGreen, .buttonVisible = false});
    ASSERT_TRUE(page.bound);
    auto& [parent, hwnd, button, bound] = page;
    button.SetTransparent();
    button.SetBorder(FALSE);
    // A 20 x 10 bitmap one step off black, given as the only image. With no normal image, it is
    // still drawn at rest.
    ASSERT_EQ(button.SetImages(wintest::MakeBitmap(20, 10, RGB(1, 1, 1)), nullptr), 0);
    MemoryCanvas canvas(kW, kH, 0);
    Draw(parent.hwnd(), hwnd, canvas.dc(), 0);
    const RECT image = canvas.BoundsOfPixelsOtherThan(kPageGreen);
    // The image keeps its full size, so no pixel of it was treated as see-through.
    EXPECT_EQ(image.right - image.left, 20);
    EXPECT_EQ(image.bottom - image.top, 10);
    EXPECT_EQ(canvas.Pixel(image.left, image.top), RGB(1, 1, 1));
}

// The hot image while hot or pressed, the normal one at rest.
TEST(Win32Button, ImageOfTheState) {
    ButtonOnPage page({.text = L""});
    ASSERT_TRUE(page.bound);
    auto& [parent, hwnd, button, bound] = page;
    button.SetBorder(FALSE);
    StyleLikeNext(button);
    // The hot image is blue and the normal one green, both 10 x 10. The centre pixel lies inside
    // the image even after the one-pixel pressed shift.
    ASSERT_EQ(button.SetImages(wintest::MakeBitmap(10, 10, RGB(0, 0, 200)),
                               wintest::MakeBitmap(10, 10, RGB(0, 200, 0))),
              0);
    const int cx = kW / 2;
    const int cy = kH / 2;
    MemoryCanvas rest(kW, kH, 0);
    Draw(parent.hwnd(), hwnd, rest.dc(), 0);
    EXPECT_EQ(rest.Pixel(cx, cy), RGB(0, 200, 0));
    MemoryCanvas pressed(kW, kH, 0);
    Draw(parent.hwnd(), hwnd, pressed.dc(), ODS_SELECTED);
    EXPECT_EQ(pressed.Pixel(cx, cy), RGB(0, 0, 200));
    Hover(hwnd);
    MemoryCanvas hot(kW, kH, 0);
    Draw(parent.hwnd(), hwnd, hot.dc(), 0);
    EXPECT_EQ(hot.Pixel(cx, cy), RGB(0, 0, 200));
}

// Replaced images are deleted; a failure removes both images and deletes what was given.
TEST(Win32Button, ImagesAreOwnedAndReplaced) {
    ButtonOnPage page({.text = L"", .pageVisible = false});
    ASSERT_TRUE(page.bound);
    auto& [parent, hwnd, button, bound] = page;
    // GetObjectW returns 0 for a deleted handle, which serves here as the check that a bitmap is
    // gone.
    BITMAP bm{};
    HBITMAP first = wintest::MakeBitmap(8, 8, RGB(9, 9, 9));
    HBITMAP firstNormal = wintest::MakeBitmap(8, 8, RGB(9, 9, 9));
    ASSERT_EQ(button.SetImages(first, firstNormal), 0);
    HBITMAP second = wintest::MakeBitmap(8, 8, RGB(9, 9, 9));
    // Replacing the images deletes both earlier ones, even though no normal image is given now.
    ASSERT_EQ(button.SetImages(second, nullptr), 0);
    EXPECT_EQ(GetObjectW(first, sizeof(bm), &bm), 0) << "the first hot image is still alive";
    EXPECT_EQ(GetObjectW(firstNormal, sizeof(bm), &bm), 0);
    EXPECT_NE(GetObjectW(second, sizeof(bm), &bm), 0);

    HBITMAP kept = wintest::MakeBitmap(8, 8, RGB(9, 9, 9));
    // A brush where a bitmap belongs: its size cannot be read.
    const auto notABitmap = reinterpret_cast<HBITMAP>(CreateSolidBrush(RGB(1, 1, 1)));
    // The failure is reported as 1. The test then expects the current image and both handles just
    // given to be deleted.
    EXPECT_EQ(button.SetImages(kept, notABitmap), 1);
    EXPECT_EQ(GetObjectW(second, sizeof(bm), &bm), 0);
    // GetObjectType returns 0 for a handle that no longer exists.
    EXPECT_EQ(GetObjectType(kept), 0u) << "a failed SetImages keeps nothing";
    EXPECT_EQ(GetObjectType(notABitmap), 0u);
    StyleLikeNext(button);
    MemoryCanvas canvas(kW, kH, 0);
    Draw(parent.hwnd(), hwnd, canvas.dc(), 0);
    const RECT drawn = canvas.BoundsOfPixelsOtherThan(kGrey);
    // At rest, with an empty caption, only the grey fill may remain. An empty box means no image
    // survived the failure.
    EXPECT_TRUE(IsRectEmpty(&drawn)) << "an image was drawn after a failed SetImages";
}

TEST(Win32Button, HoverFollowsThePointer) {
    ButtonOnPage page({});
    ASSERT_TRUE(page.bound);
    auto& [parent, hwnd, button, bound] = page;
    Hover(hwnd);
    EXPECT_TRUE(button.IsHot());
    // TME_QUERY fills the structure with the calling thread's current tracking request, showing
    // the button asked to hear when the pointer leaves.
    TRACKMOUSEEVENT query{sizeof(query), TME_QUERY, nullptr, 0};
    ASSERT_TRUE(TrackMouseEvent(&query));
    EXPECT_EQ(query.hwndTrack, hwnd);
    EXPECT_NE(query.dwFlags & TME_LEAVE, 0u) << "the leave is not watched";

    // A move reported at a point outside the button, over the parent.
    SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(kW + 40, kH + 40));
    EXPECT_FALSE(button.IsHot());
}

TEST(Win32Button, DraggingOntoTheButtonDoesNotLightIt) {
    ButtonOnPage page({});
    ASSERT_TRUE(page.bound);
    auto& [parent, hwnd, button, bound] = page;
    // MK_LBUTTON marks the left button as held. A move that arrives during a drag must not light
    // the button.
    SendMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(kW / 2, kH / 2));
    EXPECT_FALSE(button.IsHot());
}

struct LeaveCase {
    const char* name;
    // When set, the message goes to the parent rather than the button. The deactivation case uses
    // this.
    bool toParent;
    UINT msg;
    WPARAM wParam;
};

class ButtonLeavesHot : public testing::TestWithParam<LeaveCase> {};

TEST_P(ButtonLeavesHot, ClearsTheHighlight) {
    const LeaveCase& c = GetParam();
    ButtonOnPage page({});
    ASSERT_TRUE(page.bound);
    auto& [parent, hwnd, button, bound] = page;
    Hover(hwnd);
    ASSERT_TRUE(button.IsHot());
    // EnableWindow really disables the window and sends WM_ENABLE itself. Sending the message
    // alone would leave the window enabled.
    if (c.msg == WM_ENABLE) {
        EnableWindow(hwnd, FALSE);
    } else {
        SendMessageW(c.toParent ? parent.hwnd() : hwnd, c.msg, c.wParam, 0);
    }
    EXPECT_FALSE(button.IsHot());
}

INSTANTIATE_TEST_SUITE_P(
    Win32, ButtonLeavesHot,
    testing::Values(LeaveCase{"pointerLeaves", false, WM_MOUSELEAVE, 0},
                    LeaveCase{"focusLost", false, WM_KILLFOCUS, 0},
                    LeaveCase{"cancelMode", false, WM_CANCELMODE, 0},
                    LeaveCase{"disabled", false, WM_ENABLE, 0},
                    LeaveCase{"windowDeactivated", true, WM_ACTIVATE, WA_INACTIVE}),
    [](const testing::TestParamInfo<LeaveCase>& info) { return std::string(info.param.name); });

// The hand cursor 3001 of the program's resources, shown over the button.
TEST(Win32Button, HoverCursorIsTheHand) {
    ButtonOnPage page({});
    ASSERT_TRUE(page.bound);
    auto& [parent, hwnd, button, bound] = page;
    // No hover cursor is set until SetHoverCursor is called.
    EXPECT_EQ(button.GetHoverCursor(), nullptr);
    button.SetHoverCursor(3001);
    const HCURSOR hand = button.GetHoverCursor();
    ASSERT_NE(hand, nullptr);
    ICONINFO info{};
    // GetIconInfo creates copies of the cursor's bitmaps that the caller must delete, hence the
    // DeleteObject calls below. hbmColor is null for a monochrome cursor.
    ASSERT_TRUE(GetIconInfo(hand, &info));
    // fIcon false means the handle is a cursor, with its hotspot at (5, 0).
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(info.xHotspot, 5u);
    EXPECT_EQ(info.yHotspot, 0u);
    DeleteObject(info.hbmMask);
    if (info.hbmColor != nullptr) {
        DeleteObject(info.hbmColor);
    }
    // A different system cursor is set first, so GetCursor afterwards shows that WM_SETCURSOR
    // replaced it.
    SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
    // TRUE tells the system the button set the cursor itself.
    EXPECT_EQ(SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd),
                           MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
              TRUE);
    EXPECT_EQ(GetCursor(), hand);
}

struct DlgCodeCase {
    const char* name;
    DWORD templateType;
    WPARAM newStyle; // BM_SETSTYLE from the dialog manager, or 0xFFFF for none
    LRESULT pushFlag;
};

class ButtonDialogCode : public testing::TestWithParam<DlgCodeCase> {};

// Enter in a dialog presses the focused button: the code says default or not, and the
// button stays owner-drawn whatever type the dialog manager gives it.
TEST_P(ButtonDialogCode, DefaultFlagFollowsTheDialogManager) {
    const DlgCodeCase& c = GetParam();
    ButtonOnPage page({.type = c.templateType, .pageVisible = false});
    ASSERT_TRUE(page.bound);
    auto& [parent, hwnd, button, bound] = page;
    // Subclassing made the button owner-drawn, whatever push-button type the window was created
    // with.
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
    EXPECT_NE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_TABSTOP, 0) << "other style bits kept";
    if (c.newStyle != 0xFFFF) {
        // The dialog manager switches default status with BM_SETSTYLE. The button takes the
        // request but keeps its owner-drawn type.
        SendMessageW(hwnd, BM_SETSTYLE, c.newStyle, TRUE);
        EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
    }
    const LRESULT code = SendMessageW(hwnd, WM_GETDLGCODE, 0, 0);
    // Exactly one push flag matches the latest requested style. For example, madePlain starts as
    // default and must then report undefault.
    EXPECT_EQ(code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON), c.pushFlag);
    // The button flag is expected in every case.
    EXPECT_NE(code & DLGC_BUTTON, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Win32, ButtonDialogCode,
    testing::Values(DlgCodeCase{"plain", BS_PUSHBUTTON, 0xFFFF, DLGC_UNDEFPUSHBUTTON},
                    DlgCodeCase{"defaultInTemplate", BS_DEFPUSHBUTTON, 0xFFFF, DLGC_DEFPUSHBUTTON},
                    DlgCodeCase{"madeDefault", BS_PUSHBUTTON, BS_DEFPUSHBUTTON, DLGC_DEFPUSHBUTTON},
                    DlgCodeCase{"madePlain", BS_DEFPUSHBUTTON, BS_PUSHBUTTON,
                                DLGC_UNDEFPUSHBUTTON}),
    [](const testing::TestParamInfo<DlgCodeCase>& info) { return std::string(info.param.name); });

TEST(Win32Button, ClickTakesTheFocusAndNotifiesTheParent) {
    ButtonOnPage page({});
    ASSERT_TRUE(page.bound);
    auto& [parent, hwnd, button, bound] = page;
    // The parent is brought to the foreground before the click, as it would be for a real click.
    SetForegroundWindow(parent.hwnd());
    const LPARAM at = MAKELPARAM(kW / 2, kH / 2);
    SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    // The button takes focus on the press, before any release.
    EXPECT_EQ(GetFocus(), hwnd);
    SendMessageW(hwnd, WM_LBUTTONUP, 0, at);
    // Queued messages are delivered before the parent's received commands are counted.
    wintest::PumpMessages();
    ASSERT_EQ(parent.Commands().size(), 1u);
    // The parent records each WM_COMMAND as an (id, notification) pair.
    EXPECT_EQ(parent.Commands()[0], std::make_pair(kId, static_cast<int>(BN_CLICKED)));
}

// A double click counts as a second click.
TEST(Win32Button, DoubleClickIsASecondClick) {
    ButtonOnPage page({});
    ASSERT_TRUE(page.bound);
    auto& [parent, hwnd, button, bound] = page;
    SetForegroundWindow(parent.hwnd());
    const LPARAM at = MAKELPARAM(kW / 2, kH / 2);
    SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(hwnd, WM_LBUTTONUP, 0, at);
    // The system sends WM_LBUTTONDBLCLK in place of the second press of a double click.
    SendMessageW(hwnd, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    SendMessageW(hwnd, WM_LBUTTONUP, 0, at);
    wintest::PumpMessages();
    ASSERT_EQ(parent.Commands().size(), 2u);
    // The second notification is a plain BN_CLICKED.
    EXPECT_EQ(parent.Commands()[1].second, BN_CLICKED);
}

TEST(Win32Button, SystemColourChangeBringsBackTheSystemColours) {
    ButtonOnPage page({.pageVisible = false});
    ASSERT_TRUE(page.bound);
    auto& [parent, hwnd, button, bound] = page;
    StyleLikeNext(button);
    // Sent to the parent, which resets all of the button's slots to system colours.
    SendMessageW(parent.hwnd(), WM_SYSCOLORCHANGE, 0, 0);
    // Even slots take COLOR_BTNFACE and odd slots COLOR_BTNTEXT. For example, slot 0 is face and
    // slot 1 is text.
    for (int slot = 0; slot < CLR_MAX_COLORS; ++slot) {
        const bool text = slot % 2 == 1;
        EXPECT_EQ(button.GetButtonColor(slot), GetSysColor(text ? COLOR_BTNTEXT : COLOR_BTNFACE))
            << "slot " << slot;
    }
    // A slot one past the last reads as CLR_INVALID.
    EXPECT_EQ(button.GetButtonColor(CLR_MAX_COLORS), CLR_INVALID);
}

// The button's control-colour request is answered with the hollow brush; other controls'
// requests reach the parent's own procedure.
TEST(Win32Button, ControlColourIsHollow) {
    ButtonOnPage page({.pageVisible = false});
    ASSERT_TRUE(page.bound);
    auto& [parent, hwnd, button, bound] = page;
    MemoryCanvas canvas(4, 4, 0);
    EXPECT_EQ(SendMessageW(parent.hwnd(), WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(canvas.dc()),
                           reinterpret_cast<LPARAM>(hwnd)),
              reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH)));
    // Once unbound, the parent's own procedure answers with something other than the hollow brush.
    button.UnsubclassWindow();
    EXPECT_NE(SendMessageW(parent.hwnd(), WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(canvas.dc()),
                           reinterpret_cast<LPARAM>(hwnd)),
              reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH)));
}

// The button window may go before the object: the parent stops forwarding to it.
TEST(Win32Button, DestroyedButtonLeavesTheParentAlone) {
    ButtonOnPage page({.pageVisible = false});
    ASSERT_TRUE(page.bound);
    auto& [parent, hwnd, button, bound] = page;
    // Destroying the window clears the object's handle, so GetSafeHwnd returns null.
    DestroyWindow(hwnd);
    EXPECT_EQ(button.GetSafeHwnd(), nullptr);
    MemoryCanvas canvas(kW, kH, RGB(1, 2, 3));
    Draw(parent.hwnd(), hwnd, canvas.dc(), 0);
    // The canvas keeps its starting colour, so nothing was drawn for the stale handle.
    EXPECT_EQ(canvas.Pixel(kW / 2, kH / 2), RGB(1, 2, 3));
}

} // namespace

namespace {

// The mode page's enable button as the page sets it up: bitmap 225 (177 x 177) on a
// transparent, borderless button bound to control 3038 of template 104 on a white page. The
// page shows around the image, never a grey fill; pressed, the image moves down and right.
TEST(Win32Button, ModePageImageButtonShowsThePageAroundItsImage) {
    ParentWindow main(0, 0, 1100, 500, kWhite);
    // The page's dialog template as bytes. The vector holds the data that
    // CreateDialogIndirectParamW reads.
    const std::vector<std::uint8_t> page =
        dormane::res::win32::BuildDialogTemplate(dormane::res::IDD_PAGE_STEP2);
    HWND dlg = CreateDialogIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(page.data()), main.hwnd(),
        [](HWND, UINT msg, WPARAM, LPARAM) -> INT_PTR {
            // The page's white background.
            if (msg == WM_CTLCOLORDLG) {
                return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
            }
            // Returns TRUE for WM_INITDIALOG and FALSE for every other message, which leaves those
            // to the dialog's default handling.
            return msg == WM_INITDIALOG;
        },
        0);
    ASSERT_NE(dlg, nullptr);
    CButtonST button;
    ASSERT_TRUE(button.SubclassDlgItem(dormane::res::IDC_ENABLE, dlg));
    const HMODULE module = GetModuleHandleW(nullptr);
    // Each call loads a new handle. SetImages owns the two it is given, and a third serves as the
    // reference below.
    const auto load = [module] {
        return static_cast<HBITMAP>(LoadImageW(module,
                                               MAKEINTRESOURCEW(dormane::res::IDB_ENABLE_ON),
                                               IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
    };
    ASSERT_EQ(button.SetImages(load(), load()), 0);
    button.SetTransparent();
    button.SetBorder(FALSE);
    button.SetHoverCursor(dormane::res::IDR_HAND_CURSOR);
    // The page is shown and painted before any drawing is checked.
    ShowWindow(dlg, SW_SHOW);
    UpdateWindow(dlg);

    RECT r{};
    // The client size sets both the canvas and the item rectangle, so the image is centred exactly
    // as the page draws it.
    GetClientRect(button.GetSafeHwnd(), &r);
    const HBITMAP reference = load();
    HDC refDc = CreateCompatibleDC(nullptr);
    // The reference bitmap is selected into a memory DC so GetPixel can read the image's own
    // colours.
    const HGDIOBJ old = SelectObject(refDc, reference);
    for (const UINT state : {0u, static_cast<UINT>(ODS_SELECTED)}) {
        SCOPED_TRACE(state);
        MemoryCanvas canvas(r.right, r.bottom, RGB(1, 2, 3));
        Draw(dlg, button.GetSafeHwnd(), canvas.dc(), state, r.right, r.bottom);
        const int shift = state == ODS_SELECTED ? 1 : 0;
        const int left = (r.right - 177) / 2 + shift;
        const int top = (r.bottom - 177) / 2 + shift;
        for (int y = 0; y < r.bottom; ++y) {
            for (int x = 0; x < r.right; ++x) {
                const bool inImage = x >= left && x < left + 177 && y >= top && y < top + 177;
                const COLORREF source = inImage ? GetPixel(refDc, x - left, y - top) : 0;
                // Outside the image, or under a black source pixel, the white page is expected.
                // Elsewhere the source colour must be reproduced exactly.
                const COLORREF want = (!inImage || source == RGB(0, 0, 0)) ? kWhite : source;
                // ASSERT stops this state at the first differing pixel rather than reporting every
                // pixel of the image.
                ASSERT_EQ(canvas.Pixel(x, y), want) << "at " << x << "," << y;
            }
        }
    }
    // The original object is restored first, because a bitmap still selected into a DC cannot be
    // deleted.
    SelectObject(refDc, old);
    DeleteDC(refDc);
    DeleteObject(reference);
    DestroyWindow(dlg);
}

} // namespace
