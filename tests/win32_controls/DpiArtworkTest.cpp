// The pictures for a window's DPI: each bitmap is carried at 100, 150 and 200 %, the one
// for a DPI is picked, a dialog's pictures follow its DPI when Windows announces a new one,
// and the program declares per-monitor awareness so that Windows does announce it.

#include "wizard/win32/DpiArtwork.h"
#include "wizard/core/ArtworkScales.h"
#include "wizard/core/DialogTemplates.h"
#include "wizard/win32/CDialogEx_win32.h"
#include "wizard/win32/LayoutScale.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace res = dormane::res;
namespace win = dormane::win;

constexpr int kBitmaps[] = {res::IDB_LOGO,        res::IDB_BRAND,       res::IDB_CLOSE,
                            res::IDB_SPEAKERS,    res::IDB_PANEL_LIGHT, res::IDB_WARNING,
                            res::IDB_PANEL_POWER, res::IDB_ENABLE_ON,   res::IDB_ENABLE_OFF,
                            res::IDB_DISABLE_ON,  res::IDB_DISABLE_OFF};

SIZE SizeOf(HBITMAP bitmap) {
    BITMAP bm{};
    if (bitmap == nullptr || GetObjectW(bitmap, sizeof bm, &bm) == 0)
        return {0, 0};
    return {bm.bmWidth, bm.bmHeight};
}

// The pixels of a bitmap, top row first, as 0x00RRGGBB.
std::vector<DWORD> PixelsOf(HBITMAP bitmap) {
    const SIZE size = SizeOf(bitmap);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size.cx;
    info.bmiHeader.biHeight = -size.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<DWORD> pixels(static_cast<size_t>(size.cx) * size.cy);
    HDC dc = GetDC(nullptr);
    GetDIBits(dc, bitmap, 0, size.cy, pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    for (DWORD& p : pixels)
        p &= 0xFFFFFF;
    return pixels;
}

// Whether every 2 x 2 block is of one colour: a picture enlarged from half its pixels.
bool PixelDoubled(HBITMAP bitmap) {
    const SIZE size = SizeOf(bitmap);
    const std::vector<DWORD> p = PixelsOf(bitmap);
    for (LONG y = 0; y + 1 < size.cy; y += 2)
        for (LONG x = 0; x + 1 < size.cx; x += 2) {
            const size_t i = static_cast<size_t>(y) * size.cx + x;
            if (p[i + 1] != p[i] || p[i + size.cx] != p[i] || p[i + size.cx + 1] != p[i])
                return false;
        }
    return true;
}

// The bitmap static that shows template control `id`, and what it shows.
HBITMAP PictureBitmap(HWND dialog, int id) {
    return reinterpret_cast<HBITMAP>(
        SendMessageW(GetDlgItem(dialog, id), STM_GETIMAGE, IMAGE_BITMAP, 0));
}

SIZE ControlSize(HWND dialog, int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    return {r.right - r.left, r.bottom - r.top};
}

struct DpiCase {
    UINT dpi;
    int percent; // the drawing used
    int size;    // the size it is shown at, in percent of the designed one
};

class DpiArtworkPick : public testing::TestWithParam<DpiCase> {};

// Every bitmap at every DPI: the drawn scale at or above the screen's, at the designed size
// for the screen (a drawing made smaller between the drawn scales); the larger scales are
// drawings of their own, not enlarged pixels.
TEST_P(DpiArtworkPick, EveryDrawingAtItsScale) {
    const DpiCase& c = GetParam();
    EXPECT_EQ(win::ArtworkPercentForDpi(c.dpi), c.percent);
    for (int id : kBitmaps) {
        const HBITMAP designed = win::LoadBitmapForDpi(id, 96);
        const HBITMAP bitmap = win::LoadBitmapForDpi(id, c.dpi);
        ASSERT_NE(bitmap, nullptr) << id;
        const SIZE d = SizeOf(designed);
        const SIZE s = SizeOf(bitmap);
        EXPECT_EQ(s.cx, res::ScaledLength(d.cx, c.size)) << id;
        EXPECT_EQ(s.cy, res::ScaledLength(d.cy, c.size)) << id;
        if (c.percent == 200) {
            EXPECT_FALSE(PixelDoubled(bitmap)) << id;
        }
        DeleteObject(designed);
        DeleteObject(bitmap);
    }
}

INSTANTIATE_TEST_SUITE_P(Win32, DpiArtworkPick,
                         testing::Values(DpiCase{96, 100, 100}, DpiCase{120, 150, 125},
                                         DpiCase{144, 150, 150}, DpiCase{168, 200, 175},
                                         DpiCase{192, 200, 200}, DpiCase{288, 200, 200}),
                         [](const testing::TestParamInfo<DpiCase>& info) {
                             return "Dpi" + std::to_string(info.param.dpi);
                         });

// The close cross sits on the key colour (pure black, left out when drawn). Made smaller
// between the drawn scales, its strokes keep their grey and its key stays pure black: no
// pixel mixes the two into a dark fringe that would show around the cross.
TEST(DpiArtworkKey, ReducedCrossHasNoDarkFringe) {
    for (const UINT dpi : {120u, 108u, 168u}) {
        const HBITMAP cross = win::LoadBitmapForDpi(res::IDB_CLOSE, dpi);
        ASSERT_NE(cross, nullptr);
        EXPECT_EQ(SizeOf(cross).cx, res::ScaledLength(11, MulDiv(dpi, 100, 96)));
        int key = 0;
        int stroke = 0;
        for (DWORD p : PixelsOf(cross)) {
            if (p == 0) {
                ++key;
                continue;
            }
            // The stroke is 0x808080 on white: nothing darker belongs to the drawing.
            EXPECT_GE(static_cast<int>(GetBValue(p)), 0x70)
                << std::hex << p << " at " << std::dec << dpi;
            ++stroke;
        }
        EXPECT_GT(key, 0) << dpi;
        EXPECT_GT(stroke, 0) << dpi;
        DeleteObject(cross);
    }
}

// The main window's template (its logo and product name are bitmap pictures) told of a new
// DPI as Windows tells it: it takes the suggested rectangle, its pictures are the bitmaps
// drawn for that DPI, its pages ask for that DPI, and it goes back as well; the bitmaps it
// was given are freed with the window.
TEST(DpiArtworkWindow, FollowsTheAnnouncedDpi) {
    CDialogEx window(res::IDD_MAIN, nullptr);
    ASSERT_TRUE(window.Create());
    const HWND hwnd = window.GetSafeHwnd();
    const HWND page =
        CreateWindowExW(0, L"Static", L"", WS_CHILD, 0, 0, 10, 10, hwnd, nullptr, nullptr, nullptr);
    ASSERT_EQ(win::WindowDpi(hwnd), 96u) << "the tests run at 96 dpi";
    const SIZE logo96 = ControlSize(hwnd, res::IDC_LOGO);
    EXPECT_EQ(logo96.cx, 47);
    EXPECT_EQ(logo96.cy, 16);

    HBITMAP given = nullptr;
    for (const UINT dpi : {192u, 144u, 96u}) {
        const int percent = win::ArtworkPercentForDpi(dpi);
        RECT suggested{40, 30, 40 + static_cast<LONG>(dpi) * 8, 30 + static_cast<LONG>(dpi) * 4};
        win::OnDpiChanged(hwnd, res::IDD_MAIN, MAKEWPARAM(dpi, dpi),
                          reinterpret_cast<LPARAM>(&suggested));
        RECT now{};
        GetWindowRect(hwnd, &now);
        EXPECT_EQ(now.left, suggested.left);
        EXPECT_EQ(now.top, suggested.top);
        EXPECT_EQ(now.right, suggested.right);
        EXPECT_EQ(now.bottom, suggested.bottom);
        EXPECT_EQ(win::WindowDpi(hwnd), dpi);
        EXPECT_EQ(win::WindowDpi(page), dpi) << "a page draws for its window's DPI";
        for (int id : {res::IDC_LOGO, res::IDC_BRAND}) {
            const int image = id == res::IDC_LOGO ? res::IDB_LOGO : res::IDB_BRAND;
            const HBITMAP expected = win::LoadBitmapForDpi(image, dpi);
            const HBITMAP shown = PictureBitmap(hwnd, id);
            const SIZE size = SizeOf(expected);
            EXPECT_EQ(SizeOf(shown).cx, size.cx) << id << " at " << percent << " %";
            EXPECT_EQ(ControlSize(hwnd, id).cx, size.cx) << id << " at " << percent << " %";
            EXPECT_EQ(ControlSize(hwnd, id).cy, size.cy) << id << " at " << percent << " %";
            EXPECT_TRUE(PixelsOf(shown) == PixelsOf(expected)) << id << " at " << percent << " %";
            DeleteObject(expected);
        }
        if (dpi == 144)
            given = PictureBitmap(hwnd, res::IDC_LOGO);
    }
    const HBITMAP last = PictureBitmap(hwnd, res::IDC_LOGO);
    EXPECT_EQ(GetObjectType(given), 0u) << "the 150 % logo was not freed when replaced";
    DestroyWindow(hwnd);
    EXPECT_EQ(GetObjectType(last), 0u) << "the window's last logo was not freed with it";
}

// The dialog font, and with it the whole window, is made smaller only where the window would
// not fit the screen's work area: 150 % on 1280 x 1024.
TEST(DpiArtworkLayout, SmallerOnlyWhereTheWindowDoesNotFit) {
    using dormane::res::win32::DialogPointsFor;
    EXPECT_EQ(DialogPointsFor(96, 1280, 1024), 8);
    EXPECT_EQ(DialogPointsFor(144, 1920, 1200), 8);
    EXPECT_EQ(DialogPointsFor(192, 2560, 1600), 8);
    const WORD fitted = DialogPointsFor(144, 1280, 1024);
    EXPECT_LT(fitted, 8);
    EXPECT_GT(fitted, 4);
    EXPECT_LT(DialogPointsFor(192, 1280, 1024), fitted + 1);
}

TEST(DpiArtworkManifest, DeclaresPerMonitorAwareness) {
    const HMODULE module = GetModuleHandleW(nullptr);
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(info, nullptr);
    const auto* p = static_cast<const char*>(LockResource(LoadResource(module, info)));
    const std::string manifest(p, SizeofResource(module, info));
    EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
    EXPECT_NE(manifest.find("http://schemas.microsoft.com/SMI/2016/WindowsSettings"),
              std::string::npos);
}

} // namespace
