// What a screen reader hears of single controls, asked in this process through the window
// as a screen reader asks (AccessibleObjectFromWindow): the bar's percentage of its range,
// an option's role and check, a step number, and an object kept after its window is gone.

#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <string>

#include "Win32TestSupport.h"
#include "wizard/win32/Accessible_win32.h"
#include "wizard/win32/CButtonST_win32.h"

namespace {

// The object a screen reader gets for the window's client area; null when none.
IAccessible* ObjectOf(HWND window) {
    IAccessible* object = nullptr;
    if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                          __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&object))))
        return nullptr;
    return object;
}

VARIANT Self() {
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    return self;
}

LONG RoleOf(IAccessible* object) {
    VARIANT role;
    VariantInit(&role);
    if (FAILED(object->get_accRole(Self(), &role)) || role.vt != VT_I4)
        return -1;
    return role.lVal;
}

LONG StateOf(IAccessible* object) {
    VARIANT state;
    VariantInit(&state);
    if (FAILED(object->get_accState(Self(), &state)) || state.vt != VT_I4)
        return -1;
    return state.lVal;
}

std::wstring NameOf(IAccessible* object) {
    BSTR text = nullptr;
    if (FAILED(object->get_accName(Self(), &text)) || text == nullptr)
        return L"";
    std::wstring name(text, SysStringLen(text));
    SysFreeString(text);
    return name;
}

std::wstring ValueOf(IAccessible* object) {
    BSTR text = nullptr;
    if (FAILED(object->get_accValue(Self(), &text)) || text == nullptr)
        return L"";
    std::wstring value(text, SysStringLen(text));
    SysFreeString(text);
    return value;
}

HWND MakeChild(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 10, 10, 120, 30, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
}

struct BarCase {
    const char* name;
    int lower;
    int upper;
    int position;
    const wchar_t* heard;
};

class AccessibleBarValue : public testing::TestWithParam<BarCase> {};

// The value is the share of the range, not the raw position.
TEST_P(AccessibleBarValue, SaysThePercentOfItsRange) {
    const BarCase& c = GetParam();
    wintest::ParentWindow parent(0, 0, 300, 100, RGB(255, 255, 255), false);
    const HWND bar = MakeChild(parent.hwnd(), PROGRESS_CLASSW, L"", PBS_SMOOTH, 3000);
    ASSERT_NE(bar, nullptr);
    dormane::access::DescribeControls(parent.hwnd());
    SendMessageW(bar, PBM_SETRANGE32, static_cast<WPARAM>(c.lower), c.upper);
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(c.position), 0);
    IAccessible* object = ObjectOf(bar);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(RoleOf(object), ROLE_SYSTEM_PROGRESSBAR);
    EXPECT_EQ(ValueOf(object), c.heard);
    object->Release();
}

INSTANTIATE_TEST_SUITE_P(Win32, AccessibleBarValue,
                         testing::Values(BarCase{"fromZero", 0, 100, 42, L"42%"},
                                         BarCase{"rangeNotStartingAt0", 100, 300, 150, L"25%"},
                                         BarCase{"full", 0, 100, 100, L"100%"},
                                         BarCase{"rangeOfZeroWidth", 50, 50, 50, L"0%"}),
                         [](const testing::TestParamInfo<BarCase>& info) {
                             return std::string(info.param.name);
                         });

// An option is a radio button whose check follows the choice, also for an object a screen
// reader got before the choice changed.
TEST(Win32Accessible, AnOptionIsARadioCheckedWhileChosen) {
    wintest::ParentWindow parent(0, 0, 300, 100, RGB(255, 255, 255), false);
    const HWND window = MakeChild(parent.hwnd(), L"BUTTON", L"", WS_TABSTOP | BS_PUSHBUTTON, 3038);
    ASSERT_NE(window, nullptr);
    dormane::access::DescribeControls(parent.hwnd());
    CButtonST option;
    ASSERT_TRUE(option.SubclassWindow(window));
    option.SetOption(TRUE);
    option.SetUndrawnCaption(L"Enable Auto-Standby");
    IAccessible* object = ObjectOf(window);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(RoleOf(object), ROLE_SYSTEM_RADIOBUTTON);
    EXPECT_EQ(NameOf(object), L"Enable Auto-Standby");
    EXPECT_EQ(StateOf(object) & STATE_SYSTEM_CHECKED, 0);
    option.SetCheck(TRUE);
    EXPECT_NE(StateOf(object) & STATE_SYSTEM_CHECKED, 0);
    option.SetCheck(FALSE);
    EXPECT_EQ(StateOf(object) & STATE_SYSTEM_CHECKED, 0);
    object->Release();
}

// A button that is no tab stop only shows where the wizard is; one that is, acts.
TEST(Win32Accessible, AStepNumberIsReadOnlyTextAndAnActionAPushButton) {
    wintest::ParentWindow parent(0, 0, 300, 100, RGB(255, 255, 255), false);
    const HWND step = MakeChild(parent.hwnd(), L"BUTTON", L"3", BS_PUSHBUTTON, 1094);
    const HWND next =
        MakeChild(parent.hwnd(), L"BUTTON", L"Next", WS_TABSTOP | BS_PUSHBUTTON, 1077);
    ASSERT_TRUE(step != nullptr && next != nullptr);
    dormane::access::DescribeControls(parent.hwnd());
    IAccessible* stepObject = ObjectOf(step);
    IAccessible* nextObject = ObjectOf(next);
    ASSERT_TRUE(stepObject != nullptr && nextObject != nullptr);
    EXPECT_EQ(RoleOf(stepObject), ROLE_SYSTEM_STATICTEXT);
    EXPECT_EQ(NameOf(stepObject), L"Step 3");
    EXPECT_NE(StateOf(stepObject) & STATE_SYSTEM_READONLY, 0);
    EXPECT_EQ(StateOf(stepObject) & STATE_SYSTEM_FOCUSABLE, 0);
    EXPECT_EQ(RoleOf(nextObject), ROLE_SYSTEM_PUSHBUTTON);
    EXPECT_EQ(NameOf(nextObject), L"Next");
    stepObject->Release();
    nextObject->Release();
}

// A screen reader may keep an object after the window has gone: it then answers without
// the window (a failure or the standard object's answer), and is released cleanly.
TEST(Win32Accessible, AnObjectKeptAfterItsWindowIsGoneStillAnswers) {
    wintest::ParentWindow parent(0, 0, 300, 100, RGB(255, 255, 255), false);
    const HWND text = MakeChild(parent.hwnd(), L"STATIC", L"Checking current setting", 0, 3052);
    ASSERT_NE(text, nullptr);
    dormane::access::DescribeControls(parent.hwnd());
    IAccessible* object = ObjectOf(text);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(RoleOf(object), ROLE_SYSTEM_STATICTEXT);
    EXPECT_EQ(NameOf(object), L"Checking current setting");
    IOleWindow* window = nullptr;
    ASSERT_TRUE(
        SUCCEEDED(object->QueryInterface(__uuidof(IOleWindow), reinterpret_cast<void**>(&window))));
    HWND held = nullptr;
    EXPECT_TRUE(SUCCEEDED(window->GetWindow(&held)));
    EXPECT_EQ(held, text);
    window->Release();
    DestroyWindow(text);
    // Whatever the answers are, none may name the text of a window that is gone.
    EXPECT_NE(NameOf(object), L"Checking current setting");
    RoleOf(object);
    StateOf(object);
    object->Release();
}

} // namespace
