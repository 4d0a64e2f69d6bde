// dormane.exe walked by real input under wine on a private X server, against the simulated
// speaker and a file mirror of the firmware server: the switch from page to page with the
// EEPROM compared afterwards, every warning and its answers, the close refused during a burn,
// and the colours of the navigation button and the progress bar on screen.

#include "WizardDriver.h"

#include "AccessibleReader.h"
#include "ImageBuilder.h"
#include "TestPlatform.h"
#include "WinText.h"
#include "wizard/core/DialogTemplates.h"
#include "wizard/core/WarningTexts.h"
#include "wizard/win32/Palette_win32.h"

#include <gtest/gtest.h>

#include <oleacc.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace res = dormane::res;
using wizardtest::WizardDriver;

enum Page { START = 0, STEP1, CHECK, MODE, PROGRESS, POWER_CYCLE, FINISH };

using dormane::palette::kAccentBlue;
using dormane::palette::kButtonGrey;
using dormane::palette::kTrackGrey;
using dormane::win::Narrow;
using dormane::win::Widen;

// A bluish colour, as the accent blue of a selected option's frame; grey has no tint.
bool IsBlue(COLORREF c) {
    return GetBValue(c) > 150 && GetRValue(c) < 100 && GetBValue(c) > GetGValue(c) + 40;
}

class WizardWalk : public ::testing::Test {
protected:
    // Windows' default: focus cues only once the keyboard is used (wine's own prefix asks for
    // them always). Not written to the registry: it lasts as long as this display's wine.
    void SetUp() override {
        SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &m_bCuesBefore, 0);
        SetKeyboardCues(false);
    }
    void TearDown() override { SetKeyboardCues(m_bCuesBefore != FALSE); }
    static void SetKeyboardCues(bool always) {
        SystemParametersInfoW(SPI_SETKEYBOARDCUES, 0,
                              reinterpret_cast<PVOID>(static_cast<UINT_PTR>(always)),
                              SPIF_SENDCHANGE);
    }
    BOOL m_bCuesBefore = FALSE;
    std::string Eeprom() const { return m_dir.Path() + "\\speaker.eeprom"; }
    std::string Mirror() const { return std::string("file://") + DORMANE_FIRMWARE_DIR; }
    std::string Image(bool standby) const {
        return dormane::test::ReadFileBytes(
            std::string(DORMANE_FIRMWARE_DIR) +
            (standby ? "/pm/pm_firmware/pelko_zuro/pelko_z_standby_V8.13_000E6094h.bin"
                     : "/pm/pm_firmware/pelko_zuro/pelko_z_non_standby_V8.03_000E4712h.bin"));
    }
    // The EEPROM begins with the image of that setting, byte for byte.
    void ExpectEepromHolds(bool standby) const {
        const std::string image = Image(standby);
        const std::string eeprom = dormane::test::ReadFileBytes(Eeprom());
        ASSERT_FALSE(image.empty());
        ASSERT_GE(eeprom.size(), image.size());
        EXPECT_TRUE(eeprom.compare(0, image.size(), image) == 0)
            << "the EEPROM does not hold the " << (standby ? "8.13" : "8.03") << " image";
    }
    std::unique_ptr<WizardDriver> Start(const std::string& scenario,
                                        const std::string& mirror = "") {
        auto wizard = std::make_unique<WizardDriver>(
            std::vector<std::string>{"--simulate=" + scenario + ",eeprom-file=" + Eeprom(),
                                     "--firmware-base-url", mirror.empty() ? Mirror() : mirror},
            m_dir.Path());
        EXPECT_NE(wizard->Main(), nullptr) << "the wizard's window did not appear";
        return wizard;
    }
    // The visible page's window, where the mode buttons are.
    static HWND PageWindow(const WizardDriver& w) {
        for (HWND child = GetWindow(w.Main(), GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            wchar_t cls[16] = {};
            GetClassNameW(child, cls, 16);
            if (std::wstring(cls) == L"#32770" && IsWindowVisible(child))
                return child;
        }
        return nullptr;
    }
    // The colour of the left edge of an option image, half way down: its frame.
    static COLORREF OptionFrame(const WizardDriver& w, int buttonId, int imageSize) {
        const HWND page = PageWindow(w);
        RECT r{};
        GetClientRect(GetDlgItem(page, buttonId), &r);
        const int left = (r.right - imageSize) / 2;
        return w.ScreenPixel(page, buttonId, left + 1, r.bottom / 2);
    }
    // Whether the option's frame turns blue (selected) or stays grey within a few seconds: a
    // page that has just been shown may not be painted yet.
    static bool OptionShownSelected(const WizardDriver& w, int buttonId, int imageSize) {
        return WizardDriver::WaitFor([&] { return IsBlue(OptionFrame(w, buttonId, imageSize)); },
                                     3000);
    }
    // The focus outline of an option: a dark one-pixel frame at the edge of its button, where
    // the page is white.
    static bool OptionOutlined(const WizardDriver& w, int buttonId) {
        const HWND page = PageWindow(w);
        RECT r{};
        GetClientRect(GetDlgItem(page, buttonId), &r);
        const COLORREF edge = w.ScreenPixel(page, buttonId, 0, r.bottom / 2);
        return GetRValue(edge) + GetGValue(edge) + GetBValue(edge) < 3 * 96;
    }
    static bool OptionShownOutlined(const WizardDriver& w, int buttonId) {
        return WizardDriver::WaitFor([&] { return OptionOutlined(w, buttonId); }, 3000);
    }
    static bool OptionShownUnselected(const WizardDriver& w, int buttonId, int imageSize) {
        return WizardDriver::WaitFor([&] { return !IsBlue(OptionFrame(w, buttonId, imageSize)); },
                                     3000);
    }
    // From the start page to the mode page.
    static void WalkToModePage(WizardDriver& w) {
        ASSERT_TRUE(w.WaitForPage(START));
        w.ClickMain(res::IDC_NEXT);
        ASSERT_TRUE(w.WaitForPage(STEP1)) << Narrow(w.PageHeading());
        w.ClickMain(res::IDC_NEXT);
        ASSERT_TRUE(w.WaitForPage(MODE)) << Narrow(w.PageHeading());
    }

    dormane::test::TempDir m_dir;
};

std::wstring WindowText(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

// --- the switch ----------------------------------------------------------------------------

TEST_F(WizardWalk, SwitchEnablesAutoStandbyAndTheEepromHoldsTheImage) {
    auto w = Start("fw=0803,clock=virtual");
    ASSERT_TRUE(w->WaitForPage(START));
    EXPECT_EQ(w->Text(w->Main(), res::IDC_NEXT), L"Start");
    EXPECT_FALSE(w->Visible(res::IDC_BACK));
    EXPECT_FALSE(w->Visible(res::IDC_STEP1));

    w->ClickMain(res::IDC_NEXT);
    ASSERT_TRUE(w->WaitForPage(STEP1));
    EXPECT_EQ(w->Text(w->Main(), res::IDC_NEXT), L"Next");
    EXPECT_TRUE(w->Visible(res::IDC_BACK));
    EXPECT_TRUE(w->Visible(res::IDC_STEP1) && w->Visible(res::IDC_STEP4));

    w->ClickMain(res::IDC_NEXT);
    ASSERT_TRUE(w->WaitForPage(MODE));
    EXPECT_TRUE(w->Visible(res::IDC_BACK));
    // Firmware 8.03: "Disable" is preselected, its picture in blue and the other in grey.
    // The selected one first: once it is blue, the page has been painted.
    EXPECT_TRUE(OptionShownSelected(*w, res::IDC_DISABLE, 179));
    EXPECT_TRUE(OptionShownUnselected(*w, res::IDC_ENABLE, 177));
    EXPECT_FALSE(OptionOutlined(*w, res::IDC_DISABLE)) << "the mouse alone shows no outline";

    w->Click(PageWindow(*w), res::IDC_ENABLE);
    EXPECT_TRUE(OptionShownSelected(*w, res::IDC_ENABLE, 177));
    EXPECT_TRUE(OptionShownUnselected(*w, res::IDC_DISABLE, 179));
    EXPECT_FALSE(OptionOutlined(*w, res::IDC_ENABLE));

    w->ClickMain(res::IDC_NEXT);
    ASSERT_TRUE(w->WaitForPage(POWER_CYCLE)) << Narrow(w->PageHeading());
    EXPECT_FALSE(w->Visible(res::IDC_BACK));
    ExpectEepromHolds(true);

    w->ClickMain(res::IDC_NEXT);
    ASSERT_TRUE(w->WaitForPage(FINISH));
    EXPECT_EQ(w->PageHeading(), L"Auto-Standby has been enabled.");
    EXPECT_EQ(w->Text(w->Main(), res::IDC_NEXT), L"Finish");
    w->ClickMain(res::IDC_NEXT);
    EXPECT_EQ(w->WaitForExit(), 0);
}

// Next without a click on the mode page writes the setting the speaker has; Back from the
// mode page skips the check page, and going on checks the speaker again.
TEST_F(WizardWalk, ThePreselectedSettingIsWrittenWhenNothingIsClicked) {
    auto w = Start("fw=0813,clock=virtual");
    WalkToModePage(*w);
    EXPECT_TRUE(OptionShownSelected(*w, res::IDC_ENABLE, 177));
    w->ClickMain(res::IDC_BACK);
    ASSERT_TRUE(w->WaitForPage(STEP1));
    w->ClickMain(res::IDC_NEXT);
    ASSERT_TRUE(w->WaitForPage(MODE));
    // Enter presses the focused Next.
    w->Key(VK_RETURN);
    ASSERT_TRUE(w->WaitForPage(POWER_CYCLE)) << Narrow(w->PageHeading());
    w->Key(VK_RETURN);
    ASSERT_TRUE(w->WaitForPage(FINISH));
    EXPECT_EQ(w->PageHeading(), L"Auto-Standby has been enabled.");
    ExpectEepromHolds(true);
    w->ClickMain(res::IDC_CLOSE);
    EXPECT_EQ(w->WaitForExit(), 0);
}

// A user who asked the system to show focus cues always sees them from the start.
TEST_F(WizardWalk, FocusCuesAskedForAlwaysShowAtOnce) {
    SetKeyboardCues(true);
    auto w = Start("fw=0803,clock=virtual");
    WalkToModePage(*w);
    EXPECT_TRUE(OptionShownSelected(*w, res::IDC_DISABLE, 179));
    EXPECT_EQ(w->FocusId(), res::IDC_DISABLE);
    EXPECT_TRUE(OptionShownOutlined(*w, res::IDC_DISABLE));
    w->ClickMain(res::IDC_CLOSE);
    EXPECT_EQ(w->WaitForExit(), 0);
}

// A whole switch by keyboard alone: the focus starts on each page's way on (never the close
// button), Tab reaches the acting controls in reading order and never a step number, Space
// picks an option, Enter goes on, Space on Finish ends.
TEST_F(WizardWalk, AWholeSwitchByKeyboardAlone) {
    auto w = Start("fw=0803,clock=virtual");
    ASSERT_TRUE(w->WaitForPage(START));
    ASSERT_TRUE(WizardDriver::WaitFor([&] { return w->FocusId() == res::IDC_NEXT; }, 5000))
        << "focus on " << w->FocusId();
    w->Key(VK_RETURN);
    ASSERT_TRUE(w->WaitForPage(STEP1)) << Narrow(w->PageHeading());
    EXPECT_EQ(w->FocusId(), res::IDC_NEXT);
    // Reading order, and no step number: the close button, Back, Next.
    std::vector<int> cycle;
    for (int i = 0; i < 3; ++i) {
        w->Key(VK_TAB);
        cycle.push_back(w->FocusId());
    }
    EXPECT_EQ(cycle, (std::vector<int>{res::IDC_CLOSE, res::IDC_BACK, res::IDC_NEXT}));
    w->Key(VK_RETURN);
    ASSERT_TRUE(w->WaitForPage(MODE)) << Narrow(w->PageHeading());
    // The option shown as chosen has the focus; Tab goes on to Back, Next, the close button
    // and the other option.
    EXPECT_EQ(w->FocusId(), res::IDC_DISABLE);
    cycle.clear();
    for (int i = 0; i < 4; ++i) {
        w->Key(VK_TAB);
        cycle.push_back(w->FocusId());
    }
    EXPECT_EQ(cycle,
              (std::vector<int>{res::IDC_BACK, res::IDC_NEXT, res::IDC_CLOSE, res::IDC_ENABLE}));
    w->Key(VK_SPACE);
    EXPECT_TRUE(OptionShownSelected(*w, res::IDC_ENABLE, 177));
    EXPECT_TRUE(OptionShownOutlined(*w, res::IDC_ENABLE)) << "keys were pressed";
    EXPECT_FALSE(OptionOutlined(*w, res::IDC_DISABLE));
    w->Key(VK_RETURN); // from the option: "Next"
    ASSERT_TRUE(w->WaitForPage(POWER_CYCLE)) << Narrow(w->PageHeading());
    EXPECT_EQ(w->FocusId(), res::IDC_NEXT);
    ExpectEepromHolds(true);
    w->Key(VK_RETURN);
    ASSERT_TRUE(w->WaitForPage(FINISH));
    EXPECT_EQ(w->PageHeading(), L"Auto-Standby has been enabled.");
    EXPECT_EQ(w->FocusId(), res::IDC_NEXT);
    w->Key(VK_SPACE);
    EXPECT_EQ(w->WaitForExit(), 0);
}

// What a screen reader reads from the windows: the close button named "Close" though it
// shows a cross, the options named by their labels and checked as chosen.
TEST_F(WizardWalk, ScreenReadersReadTheNamesBack) {
    auto w = Start("fw=0813,clock=virtual");
    ASSERT_TRUE(w->WaitForPage(START));
    EXPECT_EQ(WindowText(w->Main()), L"Dormane");
    EXPECT_EQ(w->Text(w->Main(), res::IDC_CLOSE), L"Close");
    EXPECT_EQ(w->Text(w->Main(), res::IDC_NEXT), L"Start");
    WalkToModePage(*w);
    const HWND page = PageWindow(*w);
    ASSERT_NE(page, nullptr);
    const HWND enable = GetDlgItem(page, res::IDC_ENABLE);
    const HWND disable = GetDlgItem(page, res::IDC_DISABLE);
    EXPECT_EQ(WindowText(enable), L"Enable Auto-Standby");
    EXPECT_EQ(WindowText(disable), L"Disable Auto-Standby");
    EXPECT_EQ(SendMessageW(enable, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageW(disable, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageW(enable, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_RADIOBUTTON);
    w->Click(page, res::IDC_DISABLE);
    EXPECT_TRUE(WizardDriver::WaitFor(
        [&] { return SendMessageW(disable, BM_GETCHECK, 0, 0) == BST_CHECKED; }, 3000));
    EXPECT_EQ(SendMessageW(enable, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    // The names are not drawn: the options show their pictures only.
    EXPECT_TRUE(OptionShownSelected(*w, res::IDC_DISABLE, 179));
    w->ClickMain(res::IDC_CLOSE);
    EXPECT_EQ(w->WaitForExit(), 0);
}

// --- what screen readers hear ---------------------------------------------------------------

// Whose control a row names: the wizard's frame, the page on show or the warning.
enum class Owner { Frame, Page, Warning };

// What a screen reader must hear of one control on one page. A null name is the control's
// text in the page's template; a null description is not looked at.
struct HeardRow {
    int page;
    Owner owner;
    int id;
    LONG role;
    const wchar_t* name;
    LONG has;    // state bits that must be set
    LONG hasNot; // state bits that must not be set
    const wchar_t* description;
};

constexpr LONG kInvisible = STATE_SYSTEM_INVISIBLE;
constexpr LONG kFocusable = STATE_SYSTEM_FOCUSABLE;
constexpr LONG kChecked = STATE_SYSTEM_CHECKED;
constexpr LONG kStatic = ROLE_SYSTEM_STATICTEXT;
constexpr LONG kGraphic = ROLE_SYSTEM_GRAPHIC;
constexpr LONG kPush = ROLE_SYSTEM_PUSHBUTTON;

// A switch to "Disable" on a speaker that stands on "Enable", page by page; the progress bar
// and the choice by keyboard are looked at in the walk itself.
const HeardRow kHeardRows[] = {
    // The frame: the close button named though it shows a cross, Back hidden on the start
    // page, the pictures and the coloured strips hidden.
    {START, Owner::Frame, res::IDC_CLOSE, kPush, L"Close", kFocusable, kInvisible, nullptr},
    {START, Owner::Frame, res::IDC_NEXT, kPush, L"Start", kFocusable, kInvisible, nullptr},
    {START, Owner::Frame, res::IDC_BACK, kPush, L"Back", kInvisible, 0, nullptr},
    {START, Owner::Frame, res::IDC_TITLE, kStatic, L"Dormane", 0, kInvisible, nullptr},
    {START, Owner::Frame, res::IDC_LOGO, kGraphic, L"", kInvisible, 0, nullptr},
    {START, Owner::Frame, res::IDC_BRAND, kGraphic, L"", kInvisible, 0, nullptr},
    {START, Owner::Frame, res::IDC_TITLE_STRIP, kStatic, L"", kInvisible, 0, nullptr},
    {START, Owner::Page, res::IDC_HEADING, kStatic, nullptr, 0, kInvisible, L"Heading"},
    {START, Owner::Page, res::IDC_BODY, kStatic, nullptr, 0, kInvisible, L""},
    {START, Owner::Page, res::IDC_PICTURE, kGraphic, L"", kInvisible, 0, nullptr},
    // The step numbers show where the wizard is: read-only, never focused.
    {STEP1, Owner::Frame, res::IDC_STEP1, kStatic, L"Step 1", STATE_SYSTEM_READONLY,
     kFocusable | kInvisible, nullptr},
    {STEP1, Owner::Frame, res::IDC_STEP4, kStatic, L"Step 4", STATE_SYSTEM_READONLY,
     kFocusable | kInvisible, nullptr},
    {STEP1, Owner::Frame, res::IDC_NEXT, kPush, L"Next", kFocusable, kInvisible, nullptr},
    {STEP1, Owner::Frame, res::IDC_BACK, kPush, L"Back", kFocusable, kInvisible, nullptr},
    {STEP1, Owner::Page, res::IDC_HEADING, kStatic, nullptr, 0, kInvisible, L"Heading"},
    {STEP1, Owner::Page, res::IDC_TEXT, kStatic, nullptr, 0, kInvisible, nullptr},
    {STEP1, Owner::Page, res::IDC_PICTURE, kGraphic, L"", kInvisible, 0, nullptr},
    {CHECK, Owner::Page, res::IDC_HEADING, kStatic, nullptr, 0, kInvisible, L"Heading"},
    {CHECK, Owner::Page, res::IDC_ANIMATION, ROLE_SYSTEM_ANIMATION, L"Busy", STATE_SYSTEM_BUSY,
     kInvisible, nullptr},
    // The options: radio buttons named by their labels, the one the speaker has checked.
    {MODE, Owner::Page, res::IDC_ENABLE, ROLE_SYSTEM_RADIOBUTTON, L"Enable Auto-Standby",
     kChecked | kFocusable, kInvisible, L"Speaker will go to standby when it is idle for 20 min"},
    {MODE, Owner::Page, res::IDC_DISABLE, ROLE_SYSTEM_RADIOBUTTON, L"Disable Auto-Standby",
     kFocusable, kChecked | kInvisible, nullptr},
    {MODE, Owner::Page, res::IDC_ENABLE_LABEL, kStatic, nullptr, 0, kInvisible, nullptr},
    {MODE, Owner::Page, res::IDC_DISABLE_TEXT, kStatic, nullptr, 0, kInvisible, nullptr},
    {PROGRESS, Owner::Page, res::IDC_DO_NOT_TURN_OFF, kStatic, nullptr, 0, kInvisible, nullptr},
    {PROGRESS, Owner::Page, res::IDC_WARNING_ICON, kGraphic, L"", kInvisible, 0, nullptr},
    {POWER_CYCLE, Owner::Page, res::IDC_TEXT, kStatic, nullptr, 0, kInvisible, nullptr},
    {POWER_CYCLE, Owner::Page, res::IDC_POWER_PICTURE, kGraphic, L"", kInvisible, 0, nullptr},
    {POWER_CYCLE, Owner::Frame, res::IDC_BACK, kPush, L"Back", kInvisible, 0, nullptr},
    {FINISH, Owner::Page, res::IDC_HEADING, kStatic, L"Auto-Standby has been disabled.", 0,
     kInvisible, L"Heading"},
    {FINISH, Owner::Frame, res::IDC_NEXT, kPush, L"Finish", kFocusable, kInvisible, nullptr},
};

constexpr int kPageTemplates[] = {res::IDD_PAGE_START, res::IDD_PAGE_STEP1, res::IDD_PAGE_CHECK,
                                  res::IDD_PAGE_STEP2, res::IDD_PAGE_STEP3, res::IDD_PAGE_STEP4,
                                  res::IDD_PAGE_FINISH};

// The control's text in the page's template.
std::wstring TemplateText(int page, int id) {
    if (const res::DialogTemplate* t = res::FindDialogTemplate(kPageTemplates[page]))
        for (const res::ControlTemplate& c : t->controls)
            if (c.id == id)
                return Widen(c.text);
    return L"(not in the template)";
}

class WizardHeard : public WizardWalk {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override { CoUninitialize(); }

    static void ExpectHeard(HWND window, const HeardRow& row, const std::wstring& name) {
        const wizardtest::HeardObject heard = wizardtest::Hear(window);
        SCOPED_TRACE("page " + std::to_string(row.page) + ", control " + std::to_string(row.id));
        ASSERT_TRUE(heard.found) << "no object";
        EXPECT_EQ(wizardtest::RoleName(heard.role), wizardtest::RoleName(row.role));
        EXPECT_EQ(Narrow(heard.name), Narrow(name));
        EXPECT_EQ(heard.state & row.has, row.has) << std::hex << heard.state;
        EXPECT_EQ(heard.state & row.hasNot, 0) << std::hex << heard.state;
        if (row.description != nullptr) {
            EXPECT_EQ(Narrow(heard.description), Narrow(row.description));
        }
    }
    // Every row of the page on show, and every control of the page and the frame heard as
    // something a screen reader can say: no bare window, nothing shown without a name.
    static void ExpectPageHeard(const WizardDriver& w, int page) {
        ASSERT_EQ(w.Page(), page) << Narrow(w.PageHeading());
        const HWND pageWindow = PageWindow(w);
        for (const HeardRow& row : kHeardRows) {
            if (row.page != page)
                continue;
            const HWND owner = row.owner == Owner::Frame ? w.Main() : pageWindow;
            const HWND control = GetDlgItem(owner, row.id);
            ASSERT_NE(control, nullptr) << row.id;
            ExpectHeard(control, row,
                        row.name != nullptr ? std::wstring(row.name) : TemplateText(page, row.id));
        }
        for (const HWND owner : {w.Main(), pageWindow}) {
            for (HWND c = GetWindow(owner, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
                wchar_t cls[16] = {};
                GetClassNameW(c, cls, 16);
                if (std::wstring(cls) == L"#32770") // a page: its controls are read above
                    continue;
                const wizardtest::HeardObject heard = wizardtest::Hear(c);
                SCOPED_TRACE("page " + std::to_string(page) + ", control " +
                             std::to_string(GetDlgCtrlID(c)));
                EXPECT_TRUE(heard.role == ROLE_SYSTEM_STATICTEXT || heard.role == kGraphic ||
                            heard.role == kPush || heard.role == ROLE_SYSTEM_RADIOBUTTON ||
                            heard.role == ROLE_SYSTEM_ANIMATION ||
                            heard.role == ROLE_SYSTEM_PROGRESSBAR)
                    << wizardtest::RoleName(heard.role);
                EXPECT_TRUE((heard.state & kInvisible) != 0 || !heard.name.empty())
                    << "shown without a name";
            }
        }
        // The heading is the page's first text.
        EXPECT_EQ(GetDlgCtrlID(GetWindow(pageWindow, GW_CHILD)), res::IDC_HEADING);
    }
};

// Every control of every page as a screen reader hears it, and a switch by keyboard heard:
// the check moves to "Disable" and both options announce the change.
TEST_F(WizardHeard, ScreenReadersHearEveryControlsRoleNameAndState) {
    auto w = Start("fw=0813,latency-us=1000,i2c-khz=400");
    ASSERT_TRUE(w->WaitForPage(START));
    ExpectPageHeard(*w, START);
    w->Key(VK_RETURN);
    ASSERT_TRUE(w->WaitForPage(STEP1));
    ExpectPageHeard(*w, STEP1);
    w->Key(VK_RETURN);
    ASSERT_TRUE(w->WaitForPage(CHECK)) << Narrow(w->PageHeading());
    ExpectPageHeard(*w, CHECK);
    ASSERT_TRUE(w->WaitForPage(MODE, 60000)) << Narrow(w->PageHeading());
    ExpectPageHeard(*w, MODE);

    const HWND page = PageWindow(*w);
    const HWND enable = GetDlgItem(page, res::IDC_ENABLE);
    const HWND disable = GetDlgItem(page, res::IDC_DISABLE);
    wizardtest::WinEventListener listener(w->ProcessId());
    // The focus starts on the chosen option; Tab to the other one, Space chooses it.
    ASSERT_EQ(w->FocusId(), res::IDC_ENABLE);
    for (int i = 0; i < 5 && w->FocusId() != res::IDC_DISABLE; ++i)
        w->Key(VK_TAB);
    ASSERT_EQ(w->FocusId(), res::IDC_DISABLE);
    EXPECT_NE(wizardtest::Hear(disable).state & STATE_SYSTEM_FOCUSED, 0);
    w->Key(VK_SPACE);
    EXPECT_TRUE(WizardDriver::WaitFor(
        [&] { return (wizardtest::Hear(disable).state & kChecked) != 0; }, 3000));
    EXPECT_EQ(wizardtest::Hear(enable).state & kChecked, 0);
    EXPECT_TRUE(WizardDriver::WaitFor(
        [&] {
            wizardtest::WinEventListener::Pump();
            return listener.Count(EVENT_OBJECT_STATECHANGE, enable) > 0 &&
                   listener.Count(EVENT_OBJECT_STATECHANGE, disable) > 0;
        },
        3000))
        << "state changes announced: Enable " << listener.Count(EVENT_OBJECT_STATECHANGE, enable)
        << ", Disable " << listener.Count(EVENT_OBJECT_STATECHANGE, disable);

    w->Key(VK_RETURN);
    ASSERT_TRUE(w->WaitForPage(PROGRESS)) << Narrow(w->PageHeading());
    ExpectPageHeard(*w, PROGRESS);
    // The bar says what the label beside it says: its value, as "NN%".
    const HWND progress = PageWindow(*w);
    wizardtest::HeardObject bar;
    std::wstring label;
    EXPECT_TRUE(WizardDriver::WaitFor(
        [&] {
            bar = wizardtest::Hear(GetDlgItem(progress, res::IDC_PROGRESS));
            label = w->Text(progress, res::IDC_PERCENT);
            return bar.value == label && w->Text(progress, res::IDC_PERCENT) == label;
        },
        5000))
        << Narrow(bar.value) << " / " << Narrow(label);
    EXPECT_EQ(wizardtest::RoleName(bar.role), wizardtest::RoleName(ROLE_SYSTEM_PROGRESSBAR));
    EXPECT_EQ(bar.value.empty() ? L'\0' : bar.value.back(), L'%');
    EXPECT_FALSE(bar.name.empty());
    // Each new value is announced.
    const HWND barWindow = GetDlgItem(progress, res::IDC_PROGRESS);
    EXPECT_TRUE(WizardDriver::WaitFor(
        [&] {
            wizardtest::WinEventListener::Pump();
            return listener.Count(EVENT_OBJECT_VALUECHANGE, barWindow) > 0;
        },
        5000))
        << "no new value of the bar announced";

    ASSERT_TRUE(w->WaitForPage(POWER_CYCLE, 120000)) << Narrow(w->PageHeading());
    ExpectPageHeard(*w, POWER_CYCLE);
    w->Key(VK_RETURN);
    ASSERT_TRUE(w->WaitForPage(FINISH));
    ExpectPageHeard(*w, FINISH);
    w->Key(VK_RETURN);
    EXPECT_EQ(w->WaitForExit(), 0);
}

// The warning: an alert named by its title and described by its message; its buttons named
// by their captions, its icon hidden.
TEST_F(WizardHeard, ScreenReadersHearTheWarningAsAnAlert) {
    auto w = Start("absent,clock=virtual");
    ASSERT_TRUE(w->WaitForPage(START));
    w->Key(VK_RETURN);
    ASSERT_TRUE(w->WaitForPage(STEP1));
    w->Key(VK_RETURN);
    ASSERT_TRUE(WizardDriver::WaitFor([&] { return w->Warning() != nullptr; }))
        << Narrow(w->PageHeading());
    const HWND warning = w->Warning();
    const res::WarningText* text = res::FindWarningText(res::WARN_NO_SPEAKER);
    ASSERT_NE(text, nullptr);
    const HeardRow rows[] = {
        {-1, Owner::Warning, 0, ROLE_SYSTEM_ALERT, nullptr, 0, kInvisible, nullptr},
        {-1, Owner::Warning, res::IDC_WARN_RETRY, kPush, nullptr, kFocusable, kInvisible, nullptr},
        {-1, Owner::Warning, res::IDC_WARN_TITLE, kStatic, nullptr, 0, kInvisible, nullptr},
        {-1, Owner::Warning, res::IDC_WARN_MESSAGE, kStatic, nullptr, 0, kInvisible, nullptr},
    };
    const std::wstring names[] = {Widen(text->title), Widen(text->retry), Widen(text->title),
                                  Widen(text->message)};
    for (std::size_t i = 0; i < std::size(rows); ++i)
        ExpectHeard(rows[i].id == 0 ? warning : GetDlgItem(warning, rows[i].id), rows[i], names[i]);
    EXPECT_EQ(Narrow(wizardtest::Hear(warning).description), text->message);
    // The icon has no identifier of its own: the one picture of the dialog.
    int pictures = 0;
    for (HWND c = GetWindow(warning, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if ((GetWindowLongPtrW(c, GWL_STYLE) & SS_TYPEMASK) != SS_BITMAP ||
            GetDlgCtrlID(c) == res::IDC_WARN_RETRY || GetDlgCtrlID(c) == res::IDC_WARN_BACK)
            continue;
        ++pictures;
        EXPECT_NE(wizardtest::Hear(c).state & kInvisible, 0) << "the icon is read out";
    }
    EXPECT_EQ(pictures, 1);
    w->Key(VK_ESCAPE);
    EXPECT_TRUE(w->WaitForPage(STEP1));
}

// The window opens centred on the work area of the screen, wholly inside it.
TEST_F(WizardWalk, CentredInTheWorkArea) {
    auto w = Start("fw=0803,clock=virtual");
    ASSERT_TRUE(w->WaitForPage(START));
    RECT window{};
    ASSERT_TRUE(GetWindowRect(w->Main(), &window));
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(w->Main(), MONITOR_DEFAULTTONEAREST), &monitor));
    const RECT area = monitor.rcWork;
    EXPECT_GE(window.left, area.left);
    EXPECT_GE(window.top, area.top);
    EXPECT_LE(window.right, area.right);
    EXPECT_LE(window.bottom, area.bottom);
    EXPECT_NEAR((window.left + window.right) / 2, (area.left + area.right) / 2, 1);
    EXPECT_NEAR((window.top + window.bottom) / 2, (area.top + area.bottom) / 2, 1);
    w->ClickMain(res::IDC_CLOSE);
    EXPECT_EQ(w->WaitForExit(), 0);
}

// --- the warnings --------------------------------------------------------------------------

enum class Answer { ClickRetry, ClickBack, Enter, Escape };

// Answers the warning as a user would: a click on one of its buttons, or a key.
void Give(WizardDriver& w, HWND warning, Answer answer) {
    switch (answer) {
    case Answer::ClickRetry:
        w.Click(warning, res::IDC_WARN_RETRY);
        break;
    case Answer::ClickBack:
        w.Click(warning, res::IDC_WARN_BACK);
        break;
    case Answer::Enter:
        w.Key(VK_RETURN);
        break;
    case Answer::Escape:
        w.Key(VK_ESCAPE);
        break;
    }
}
enum class Then { Prerequisites, SameWarningAgain, ProgramEnds };

struct WarningCase {
    const char* name;
    const char* scenario;
    bool missingMirror; // the firmware server holds no images
    unsigned code;
    Answer answer;
    Then then;
};

void PrintTo(const WarningCase& c, std::ostream* os) {
    *os << c.name;
}

class WizardWarnings : public WizardWalk, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(WizardWarnings, TheWarningShowsItsTextsAndTheAnswerLeadsOn) {
    const WarningCase& c = GetParam();
    auto w = Start(std::string(c.scenario) + ",clock=virtual",
                   c.missingMirror ? "file://" + m_dir.Path() + "/no-mirror" : "");
    ASSERT_TRUE(w->WaitForPage(START));
    w->ClickMain(res::IDC_NEXT);
    ASSERT_TRUE(w->WaitForPage(STEP1));
    w->ClickMain(res::IDC_NEXT);
    if (c.code == res::WARN_UPDATE_FAILED) {
        ASSERT_TRUE(w->WaitForPage(MODE));
        w->ClickMain(res::IDC_NEXT);
    }
    ASSERT_TRUE(WizardDriver::WaitFor([&] { return w->Warning() != nullptr; }))
        << "no warning; the page is " << Narrow(w->PageHeading());
    const HWND warning = w->Warning();
    const res::WarningText* text = res::FindWarningText(c.code);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(w->Text(warning, res::IDC_WARN_TITLE), Widen(text->title));
    // A screen reader names the dialog by its window text: the title.
    EXPECT_EQ(WindowText(warning), Widen(text->title));
    EXPECT_EQ(w->Text(warning, res::IDC_WARN_MESSAGE), Widen(text->message));
    EXPECT_EQ(w->Text(warning, res::IDC_WARN_RETRY), Widen(text->retry));
    EXPECT_EQ(IsWindowVisible(GetDlgItem(warning, res::IDC_WARN_BACK)) != FALSE, text->backShown);
    if (text->backShown) {
        EXPECT_EQ(w->Text(warning, res::IDC_WARN_BACK), Widen(text->back));
    }
    // The warning stands over an empty frame.
    EXPECT_EQ(w->Page(), -1);
    EXPECT_FALSE(w->Visible(res::IDC_NEXT) || w->Visible(res::IDC_BACK));

    Give(*w, warning, c.answer);
    switch (c.then) {
    case Then::Prerequisites:
        EXPECT_TRUE(w->WaitForPage(STEP1)) << Narrow(w->PageHeading());
        break;
    case Then::SameWarningAgain:
        // The check runs again and meets the same trouble.
        ASSERT_TRUE(WizardDriver::WaitFor([&] {
            const HWND again = w->Warning();
            return again != nullptr && again != warning;
        }));
        EXPECT_EQ(w->Text(w->Warning(), res::IDC_WARN_TITLE), Widen(text->title));
        w->Key(VK_ESCAPE);
        EXPECT_TRUE(w->WaitForPage(STEP1));
        break;
    case Then::ProgramEnds:
        EXPECT_EQ(w->WaitForExit(), 0);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, WizardWarnings,
    ::testing::Values(WarningCase{"NoSpeakerRetryChecksAgain", "absent", false,
                                  res::WARN_NO_SPEAKER, Answer::Enter, Then::SameWarningAgain},
                      WarningCase{"NoSpeakerBack", "absent", false, res::WARN_NO_SPEAKER,
                                  Answer::ClickBack, Then::Prerequisites},
                      WarningCase{"NoNetworkRetryChecksAgain", "fw=0803,offline", false,
                                  res::WARN_NO_NETWORK, Answer::ClickRetry, Then::SameWarningAgain},
                      WarningCase{"NoNetworkEscape", "fw=0803,offline", false, res::WARN_NO_NETWORK,
                                  Answer::Escape, Then::Prerequisites},
                      // One button only, captioned "Back", on the right; it has the focus.
                      WarningCase{"UpdateFailedEnter", "fw=0803", true, res::WARN_UPDATE_FAILED,
                                  Answer::Enter, Then::Prerequisites},
                      WarningCase{"UpdateFailedClick", "fw=0803", true, res::WARN_UPDATE_FAILED,
                                  Answer::ClickRetry, Then::Prerequisites},
                      WarningCase{"UnsupportedRestart", "fw=0800", false, res::WARN_UNSUPPORTED,
                                  Answer::ClickRetry, Then::Prerequisites},
                      WarningCase{"UnsupportedExitTool", "fw=0800", false, res::WARN_UNSUPPORTED,
                                  Answer::ClickBack, Then::ProgramEnds},
                      WarningCase{"UnsupportedEscape", "fw=0800", false, res::WARN_UNSUPPORTED,
                                  Answer::Escape, Then::ProgramEnds}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that answers "Enable" with the image of the other setting: the image is refused
// before anything is written, and the update is reported as failed, not as done.
TEST_F(WizardWalk, TheImageOfTheOtherSettingIsNeverWritten) {
    const std::string swapped = m_dir.Path() + "/swapped";
    std::filesystem::create_directories(swapped + "/pm/pm_firmware/pelko_zuro");
    dormane::test::WriteFileBytes(
        swapped + "/pm/pm_firmware/pelko_zuro/pelko_z_standby_V8.13_000E6094h.bin", Image(false));
    auto w = Start("fw=0803,clock=virtual", "file://" + swapped);
    WalkToModePage(*w);
    const std::string before = dormane::test::ReadFileBytes(Eeprom());
    ASSERT_FALSE(before.empty());
    w->Click(PageWindow(*w), res::IDC_ENABLE);
    w->ClickMain(res::IDC_NEXT);
    ASSERT_TRUE(WizardDriver::WaitFor([&] { return w->Warning() != nullptr; }))
        << Narrow(w->PageHeading());
    EXPECT_EQ(w->Text(w->Warning(), res::IDC_WARN_TITLE), L"Setting Update Failed");
    EXPECT_TRUE(dormane::test::ReadFileBytes(Eeprom()) == before) << "the EEPROM was written";
    w->Key(VK_RETURN);
    EXPECT_TRUE(w->WaitForPage(STEP1));
}

// --- another program burns the speaker ----------------------------------------------------

// A small image of the speaker's identity, as bytes of a file.
std::string SmallImage(uint16_t fw) {
    dormane::imagebuilder::ImageSpec layout;
    layout.descriptors = {dormane::imagebuilder::Descriptor::Image(0x40, 0x800 - 0x40)};
    layout.fwVer = fw;
    layout.fillSeed = fw;
    const std::vector<uint8_t> image = dormane::imagebuilder::Build(layout);
    return std::string(image.begin(), image.end());
}

struct BusyCase {
    const char* name;
    Answer answer;
    bool otherFinishesFirst; // the answer waits until the other program has finished
    int page;                // where the wizard goes on, -1 when it ends
};

void PrintTo(const BusyCase& c, std::ostream* os) {
    *os << c.name;
}

class WizardBusy : public WizardWalk, public ::testing::WithParamInterface<BusyCase> {};

// dormane-cli burns the speaker (the shared EEPROM file) slowly while the wizard checks it:
// the busy warning, never 103's advice to turn the speaker off; Retry checks again and finds
// what the other program wrote, the other answer ends the program.
TEST_P(WizardBusy, TheWarningSaysToKeepTheSpeakerOnAndTheAnswerLeadsOn) {
    const BusyCase& c = GetParam();
    const std::string before = SmallImage(0x0803);
    const std::string theirs = SmallImage(0x0813);
    dormane::test::WriteFileBytes(Eeprom(), before + std::string(16384 - before.size(), '\xFF'));
    const std::string theirsFile = m_dir.Path() + "\\theirs.bin";
    dormane::test::WriteFileBytes(theirsFile, theirs);
    auto w = Start("fw=0803,clock=virtual");
    ASSERT_TRUE(w->WaitForPage(START));

    dormane::test::BackgroundProcess other(
        {DORMANE_CLI_PATH, "--json",
         "--simulate=clock=real,latency-us=3000,eeprom-file=" + Eeprom(), "flash", theirsFile},
        dormane::test::PrivateUserFolders::Variables(m_dir.Path()), m_dir.Path() + "\\other.txt");
    // Its attach reads the EEPROM first, for longer than WaitForLine waits for a silent
    // program (it gives up after a second without output): ask again until it burns.
    bool burning = false;
    for (int i = 0; i < 60 && !burning; ++i)
        burning = other.WaitForLine("{\"event\":\"progress\""); // --json: progress on stdout
    ASSERT_TRUE(burning) << other.Output()
                         << dormane::test::ReadFileBytes(m_dir.Path() + "\\other.txt");

    w->ClickMain(res::IDC_NEXT);
    ASSERT_TRUE(w->WaitForPage(STEP1));
    w->ClickMain(res::IDC_NEXT);
    ASSERT_TRUE(WizardDriver::WaitFor([&] { return w->Warning() != nullptr; }))
        << "no warning; the page is " << Narrow(w->PageHeading());
    const HWND warning = w->Warning();
    const res::WarningText* text = res::FindWarningText(res::WARN_SPEAKER_BUSY);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(w->Text(warning, res::IDC_WARN_TITLE), L"Speaker Busy");
    EXPECT_EQ(w->Text(warning, res::IDC_WARN_MESSAGE), Widen(text->message));
    EXPECT_EQ(w->Text(warning, res::IDC_WARN_MESSAGE).find(L"turn off"), std::wstring::npos);
    EXPECT_EQ(w->Text(warning, res::IDC_WARN_RETRY), L"Retry");
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(warning, res::IDC_WARN_BACK)));
    EXPECT_EQ(w->Text(warning, res::IDC_WARN_BACK), L"Exit Tool");
    // The warning stands over an empty frame.
    EXPECT_EQ(w->Page(), -1);

    if (c.otherFinishesFirst) {
        EXPECT_EQ(other.Wait(), 0) << other.Output();
    }
    Give(*w, warning, c.answer);
    if (c.page < 0) {
        EXPECT_EQ(w->WaitForExit(), 0);
    } else {
        ASSERT_TRUE(w->WaitForPage(c.page)) << Narrow(w->PageHeading());
        // The new check found the setting the other program wrote: "Enable" preselected.
        EXPECT_TRUE(OptionShownSelected(*w, res::IDC_ENABLE, 177));
    }
    // The other program ends as it would have alone: the EEPROM holds its image.
    if (!c.otherFinishesFirst) {
        EXPECT_EQ(other.Wait(), 0) << other.Output();
    }
    EXPECT_EQ(dormane::test::ReadFileBytes(Eeprom()).compare(0, theirs.size(), theirs), 0)
        << "the EEPROM does not hold the other program's image";
}

INSTANTIATE_TEST_SUITE_P(Answers, WizardBusy,
                         ::testing::Values(BusyCase{"RetryOnceItHasFinished", Answer::ClickRetry,
                                                    true, MODE},
                                           BusyCase{"EnterIsRetry", Answer::Enter, true, MODE},
                                           BusyCase{"ExitToolEnds", Answer::ClickBack, false, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a speaker that is connected but may not be opened --------------------------------------

struct AccessCase {
    const char* name;
    Answer answer;
    const char* helperExit; // the stand-in helper's exit status for allow; null: not started
    res::AccessPage then;   // the page shown again after the helper
};

void PrintTo(const AccessCase& c, std::ostream* os) {
    *os << c.name;
}

class WizardAccess : public WizardWalk, public ::testing::WithParamInterface<AccessCase> {};

// The simulated speaker is on the bus but refuses to be opened. A copy of the wizard runs
// beside a stand-in for dormane-access.exe that notes how it was started: Allow (or Enter)
// starts it through Windows' elevation with "allow", then checks again; the simulated speaker
// still refuses, so the page comes back, with the line that says how the helper ended.
TEST_P(WizardAccess, ThePageSaysHowToAllowAndAllowRunsTheHelper) {
    const AccessCase& c = GetParam();
    const std::string program = m_dir.Path() + "\\program";
    std::filesystem::create_directories(program);
    std::filesystem::copy_file(DORMANE_WIZARD_PATH, program + "\\dormane.exe");
    std::filesystem::copy_file(DORMANE_ACCESS_STUB_PATH, program + "\\dormane-access.exe");
    const std::string log = m_dir.Path() + "\\helper.log";
    auto w = std::make_unique<WizardDriver>(
        std::vector<std::string>{"--simulate=fw=0803,no-access,clock=virtual,eeprom-file=" +
                                     Eeprom(),
                                 "--firmware-base-url", Mirror()},
        m_dir.Path(), program + "\\dormane.exe",
        dormane::test::Environment{{"DORMANE_STUB_LOG", log},
                                   {"DORMANE_STUB_ALLOW", c.helperExit ? c.helperExit : "0"}});
    ASSERT_TRUE(w->WaitForPage(START));
    w->ClickMain(res::IDC_NEXT);
    ASSERT_TRUE(w->WaitForPage(STEP1));
    w->ClickMain(res::IDC_NEXT);
    ASSERT_TRUE(WizardDriver::WaitFor([&] { return w->Warning() != nullptr; }))
        << "no warning; the page is " << Narrow(w->PageHeading());
    const HWND warning = w->Warning();
    const res::WarningText& text = res::FindAccessText(res::AccessPage::Allow);
    // Never 101's "Cannot Find Speaker" for a speaker that is there.
    EXPECT_EQ(w->Text(warning, res::IDC_WARN_TITLE), L"Allow Access");
    EXPECT_EQ(w->Text(warning, res::IDC_WARN_MESSAGE), Widen(text.message));
    EXPECT_NE(w->Text(warning, res::IDC_WARN_MESSAGE).find(L"the sound keeps playing."),
              std::wstring::npos);
    EXPECT_EQ(w->Text(warning, res::IDC_WARN_RETRY), L"Allow");
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(warning, res::IDC_WARN_BACK)));
    EXPECT_EQ(w->Text(warning, res::IDC_WARN_BACK), L"Back");
    EXPECT_EQ(w->Page(), -1);

    Give(*w, warning, c.answer);
    if (!c.helperExit) {
        EXPECT_TRUE(w->WaitForPage(STEP1)) << Narrow(w->PageHeading());
        EXPECT_EQ(dormane::test::ReadFileBytes(log), "") << "the helper was started";
        return;
    }
    ASSERT_TRUE(WizardDriver::WaitFor([&] {
        const HWND again = w->Warning();
        return again != nullptr && again != warning;
    })) << "the page did not come back; the page is "
        << Narrow(w->PageHeading());
    const HWND again = w->Warning();
    const res::WarningText& then = res::FindAccessText(c.then);
    EXPECT_EQ(w->Text(again, res::IDC_WARN_TITLE), L"Allow Access");
    EXPECT_EQ(w->Text(again, res::IDC_WARN_MESSAGE), Widen(then.message));
    EXPECT_EQ(w->Text(again, res::IDC_WARN_RETRY), Widen(then.retry));
    EXPECT_EQ(IsWindowVisible(GetDlgItem(again, res::IDC_WARN_BACK)) != FALSE, then.backShown);
    // Started once, with "allow", from the wizard's own folder.
    const std::string started = dormane::test::ReadFileBytes(log);
    EXPECT_EQ(started.rfind("dormane-access allow | wizard-beside=1", 0), 0u) << started;
    EXPECT_EQ(std::count(started.begin(), started.end(), '\n'), 1) << started;
    w->Key(VK_ESCAPE);
    if (c.then == res::AccessPage::AllowRestart) {
        EXPECT_EQ(w->WaitForExit(), 0); // "Exit Tool": the computer restarts first
    } else {
        EXPECT_TRUE(w->WaitForPage(STEP1)); // "Back"
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WizardAccess,
    ::testing::Values(
        // Allowed: the check runs again (the simulated speaker still refuses: the plain page).
        AccessCase{"EnterIsAllowThenTheCheckRunsAgain", Answer::Enter, "0", res::AccessPage::Allow},
        AccessCase{"HelperFailedComesBackWithItsLine", Answer::ClickRetry, "1",
                   res::AccessPage::AllowFailed},
        AccessCase{"RestartNeededComesBackWithItsLine", Answer::ClickRetry, "6",
                   res::AccessPage::AllowRestart},
        AccessCase{"BackGoesToThePrerequisites", Answer::ClickBack, nullptr,
                   res::AccessPage::Allow}),
    [](const auto& info) { return std::string(info.param.name); });

// With a slow speaker the check's image read lasts minutes; a close ends the program at once.
TEST_F(WizardWalk, CloseDuringASlowCheckEndsTheProgramPromptly) {
    // About 80 s for the whole image at 20 ms a transfer; the size detection and the header
    // take fewer than 6 s of it.
    auto w = Start("fw=0803,latency-us=20000");
    ASSERT_TRUE(w->WaitForPage(START));
    w->ClickMain(res::IDC_NEXT);
    ASSERT_TRUE(w->WaitForPage(STEP1));
    w->ClickMain(res::IDC_NEXT);
    ASSERT_TRUE(w->WaitForPage(CHECK));
    std::this_thread::sleep_for(std::chrono::seconds(8));
    ASSERT_EQ(w->Page(), CHECK) << "the check ended by itself";
    const auto closed = std::chrono::steady_clock::now();
    w->ClickMain(res::IDC_CLOSE);
    EXPECT_EQ(w->WaitForExit(60000), 0);
    // A hang check with a wide margin: the read had about a minute to go.
    const auto took = std::chrono::steady_clock::now() - closed;
    EXPECT_LT(took, std::chrono::seconds(20))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// --- on screen -----------------------------------------------------------------------------

TEST_F(WizardWalk, NextIsGreyAtRestAndBlueUnderThePointer) {
    auto w = Start("fw=0803,clock=virtual");
    ASSERT_TRUE(w->WaitForPage(START));
    const HWND main = w->Main();
    w->MovePointerTo(main, res::IDC_TITLE_STRIP);
    ASSERT_TRUE(WizardDriver::WaitFor(
        [&] { return w->ScreenPixel(main, res::IDC_NEXT, 3, 3) == kButtonGrey; }, 3000))
        << std::hex << w->ScreenPixel(main, res::IDC_NEXT, 3, 3);
    w->MovePointerTo(main, res::IDC_NEXT);
    EXPECT_TRUE(WizardDriver::WaitFor(
        [&] { return w->ScreenPixel(main, res::IDC_NEXT, 3, 3) == kAccentBlue; }, 3000))
        << std::hex << w->ScreenPixel(main, res::IDC_NEXT, 3, 3);
    w->MovePointerTo(main, res::IDC_TITLE_STRIP);
    EXPECT_TRUE(WizardDriver::WaitFor(
        [&] { return w->ScreenPixel(main, res::IDC_NEXT, 3, 3) == kButtonGrey; }, 3000))
        << std::hex << w->ScreenPixel(main, res::IDC_NEXT, 3, 3);
}

// On the real clock the burn takes seconds: the bar fills in blue from the left over the grey
// track, a close is refused with a message, and the burn goes on to its verified end.
TEST_F(WizardWalk, CloseDuringTheBurnIsRefusedAndTheBurnFinishes) {
    auto w = Start("fw=0803,latency-us=1000,i2c-khz=400");
    WalkToModePage(*w);
    w->Click(PageWindow(*w), res::IDC_ENABLE);
    w->ClickMain(res::IDC_NEXT);
    ASSERT_TRUE(w->WaitForPage(PROGRESS));
    HWND progress = PageWindow(*w);
    int percent = 0;
    ASSERT_TRUE(WizardDriver::WaitFor(
        [&] {
            percent = _wtoi(w->Text(progress, res::IDC_PERCENT).c_str());
            return percent >= 20 && percent <= 80;
        },
        60000))
        << "percent " << percent;
    RECT bar{};
    GetClientRect(GetDlgItem(progress, res::IDC_PROGRESS), &bar);
    EXPECT_EQ(w->ScreenPixel(progress, res::IDC_PROGRESS, 1, bar.bottom / 2), kAccentBlue);
    EXPECT_EQ(w->ScreenPixel(progress, res::IDC_PROGRESS, bar.right - 2, bar.bottom / 2),
              kTrackGrey);

    w->ClickMain(res::IDC_CLOSE);
    ASSERT_TRUE(WizardDriver::WaitFor([&] { return w->MessageBox() != nullptr; }, 5000));
    EXPECT_TRUE(w->Main() != nullptr);
    w->Key(VK_RETURN);
    ASSERT_TRUE(WizardDriver::WaitFor([&] { return w->MessageBox() == nullptr; }, 5000));
    ASSERT_TRUE(w->WaitForPage(POWER_CYCLE, 120000)) << Narrow(w->PageHeading());
    ExpectEepromHolds(true);
}

// Without the speaker's driver the engine cannot start: the box says so over the start page,
// and OK ends the program.
TEST_F(WizardWalk, InitializationFailedShowsOverTheStartPageAndEnds) {
    auto w = Start("no-driver");
    ASSERT_TRUE(WizardDriver::WaitFor([&] { return w->MessageBox() != nullptr; }, 10000));
    EXPECT_EQ(w->Text(w->MessageBox(), 0xFFFF), L"Initialization failed.");
    EXPECT_EQ(w->Page(), START);
    w->Key(VK_RETURN);
    EXPECT_EQ(w->WaitForExit(), 0);
}

} // namespace

// The list of cases is checked against the groups ctest runs; gtest_main's greeting would be
// taken for a test's name there.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
