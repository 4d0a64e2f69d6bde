// dormane.exe started at 96, 144 and 192 dpi (Windows' display scale of 100, 150 and
// 200 %, which wine takes from HKCU\Control Panel\Desktop\LogPixels when a program starts)
// on the test screen of 1280 x 1024: the window lies in the work area with its close button
// and Next on it (made smaller where it would not fit), and the start page's picture has the
// size of that layout; at a drawn scale it is that drawing, pixel for pixel.

#include "WizardDriver.h"

#include "TestPlatform.h"
#include "WinText.h"
#include "wizard/core/ArtworkScales.h"
#include "wizard/core/DialogTemplates.h"
#include "wizard/win32/LayoutScale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace res = dormane::res;
using wizardtest::WizardDriver;

// Sets the DPI programs start with from now on; puts the old setting back when it goes.
class DisplayDpi {
public:
    explicit DisplayDpi(DWORD dpi) {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_key, nullptr);
        DWORD size = sizeof m_old;
        m_hadOld = RegQueryValueExW(m_key, L"LogPixels", nullptr, nullptr,
                                    reinterpret_cast<BYTE*>(&m_old), &size) == ERROR_SUCCESS;
        m_set = RegSetValueExW(m_key, L"LogPixels", 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&dpi), sizeof dpi) == ERROR_SUCCESS;
    }
    ~DisplayDpi() {
        if (m_hadOld)
            RegSetValueExW(m_key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&m_old),
                           sizeof m_old);
        else
            RegDeleteValueW(m_key, L"LogPixels");
        RegCloseKey(m_key);
    }
    DisplayDpi(const DisplayDpi&) = delete;
    DisplayDpi& operator=(const DisplayDpi&) = delete;
    bool Set() const { return m_set; }

private:
    HKEY m_key = nullptr;
    DWORD m_old = 0;
    bool m_hadOld = false;
    bool m_set = false;
};

// The pixels of a bitmap, or of a rectangle of the screen, top row first, as 0x00RRGGBB.
std::vector<DWORD> Pixels(HDC source, HBITMAP bitmap, const RECT& r) {
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<DWORD> pixels(static_cast<size_t>(w) * h);
    HDC screen = GetDC(nullptr);
    if (bitmap != nullptr) {
        GetDIBits(screen, bitmap, 0, h, pixels.data(), &info, DIB_RGB_COLORS);
    } else {
        void* bits = nullptr;
        HBITMAP copy = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HDC memory = CreateCompatibleDC(screen);
        const HGDIOBJ old = SelectObject(memory, copy);
        BitBlt(memory, 0, 0, w, h, source, r.left, r.top, SRCCOPY);
        GdiFlush();
        std::memcpy(pixels.data(), bits, pixels.size() * sizeof(DWORD));
        SelectObject(memory, old);
        DeleteDC(memory);
        DeleteObject(copy);
    }
    ReleaseDC(nullptr, screen);
    for (DWORD& p : pixels)
        p &= 0xFFFFFF;
    return pixels;
}

struct DpiCase {
    DWORD dpi;
};

class WizardDpi : public ::testing::TestWithParam<DpiCase> {
protected:
    dormane::test::TempDir m_dir;
};

TEST_P(WizardDpi, PicturesForTheScaleAndTheWindowOnScreen) {
    const DpiCase& c = GetParam();
    DisplayDpi display(c.dpi);
    ASSERT_TRUE(display.Set());
    WizardDriver w(
        {"--simulate=fw=0803,clock=virtual,eeprom-file=" + m_dir.Path() + "\\speaker.eeprom",
         "--firmware-base-url", std::string("file://") + DORMANE_FIRMWARE_DIR},
        m_dir.Path());
    ASSERT_NE(w.Main(), nullptr);
    ASSERT_TRUE(w.WaitForPage(0));
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(w.Main(), MONITOR_DEFAULTTONEAREST), &monitor));
    const RECT area = monitor.rcWork;
    // The scale the wizard lays itself out at on this screen.
    const WORD points =
        dormane::res::win32::DialogPointsFor(c.dpi, area.right - area.left, area.bottom - area.top);
    const int percent = MulDiv(MulDiv(static_cast<int>(c.dpi), points, 8), 100, 96);
    const bool drawn = percent == 100 || percent == 150 || percent == 200;

    // The picture of the speakers, as the page shows it on screen, against the bitmap of
    // that scale in the program's own resources.
    HWND page = nullptr;
    for (HWND child = GetWindow(w.Main(), GW_CHILD); child != nullptr && page == nullptr;
         child = GetWindow(child, GW_HWNDNEXT))
        if (IsWindowVisible(child) && GetDlgItem(child, res::IDC_PICTURE) != nullptr)
            page = child;
    ASSERT_NE(page, nullptr);
    RECT picture{};
    ASSERT_TRUE(GetWindowRect(GetDlgItem(page, res::IDC_PICTURE), &picture));
    const HMODULE program = LoadLibraryExW(dormane::win::Widen(DORMANE_WIZARD_PATH).c_str(),
                                           nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(picture.right - picture.left, res::ScaledLength(240, percent)) << percent << " %";
    EXPECT_EQ(picture.bottom - picture.top, res::ScaledLength(223, percent)) << percent << " %";
    const auto expected = static_cast<HBITMAP>(LoadImageW(
        program, MAKEINTRESOURCEW(res::ScaledBitmapId(res::IDB_SPEAKERS, drawn ? percent : 100)),
        IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    ASSERT_NE(expected, nullptr);
    BITMAP bm{};
    GetObjectW(expected, sizeof bm, &bm);
    HDC screen = GetDC(nullptr);
    bool same = !drawn;
    if (drawn)
        WizardDriver::WaitFor(
            [&] {
                same = Pixels(screen, nullptr, picture) ==
                       Pixels(nullptr, expected, RECT{0, 0, bm.bmWidth, bm.bmHeight});
                return same;
            },
            5000);
    ReleaseDC(nullptr, screen);
    EXPECT_TRUE(same) << "the picture on screen is not the " << percent << " % bitmap";
    DeleteObject(expected);
    FreeLibrary(program);

    // The whole window in the work area, and the close button and Next on it.
    RECT window{};
    GetWindowRect(w.Main(), &window);
    EXPECT_GE(window.left, area.left);
    EXPECT_GE(window.top, area.top);
    EXPECT_LE(window.right, area.right) << "window " << window.right - window.left << " wide";
    EXPECT_LE(window.bottom, area.bottom) << "window " << window.bottom - window.top << " high";
    for (int id : {res::IDC_CLOSE, res::IDC_NEXT}) {
        RECT r{};
        GetWindowRect(GetDlgItem(w.Main(), id), &r);
        POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        EXPECT_TRUE(PtInRect(&area, centre)) << "control " << id << " off screen";
    }
    w.ClickMain(res::IDC_CLOSE);
    EXPECT_EQ(w.WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, WizardDpi,
                         ::testing::Values(DpiCase{96}, DpiCase{144}, DpiCase{192}),
                         [](const ::testing::TestParamInfo<DpiCase>& info) {
                             return "Dpi" + std::to_string(info.param.dpi);
                         });

} // namespace
