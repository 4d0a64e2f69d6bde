/*
 * Reads what a screen reader gets from a window through Active Accessibility, and records the
 * state and value changes another process announces. Hear asks the window for its client
 * IAccessible, reads the role, state, name, value and description of the object itself, and
 * releases it. WinEventListener installs out-of-context hooks, whose events arrive through the
 * message queue of the thread that set them, so Pump must run on that thread. OnEvent gets no
 * context of its own and appends to the one listener held in g_listener.
 */
#include "AccessibleReader.h"

#include <oleacc.h>

namespace wizardtest {
namespace {

VARIANT Self() {
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    return self;
}

// Copies by length so that a text with embedded nulls stays whole, frees the BSTR in every case,
// and turns null into an empty string.
std::wstring Take(BSTR text) {
    std::wstring result = text != nullptr ? std::wstring(text, SysStringLen(text)) : L"";
    SysFreeString(text);
    return result;
}

// The one listener of this thread: a window event carries no context of its own.
WinEventListener* g_listener = nullptr;

} // namespace

HeardObject Hear(HWND window) {
    HeardObject heard;
    IAccessible* object = nullptr;
    if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                          __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&object))) ||
        object == nullptr)
        return heard;
    heard.found = true;
    const VARIANT self = Self();
    VARIANT answer;
    VariantInit(&answer);
    // Only a VT_I4 answer is taken; VariantClear frees an answer of any other kind before the
    // variant is reused.
    if (SUCCEEDED(object->get_accRole(self, &answer)) && answer.vt == VT_I4)
        heard.role = answer.lVal;
    VariantClear(&answer);
    if (SUCCEEDED(object->get_accState(self, &answer)) && answer.vt == VT_I4)
        heard.state = answer.lVal;
    VariantClear(&answer);
    BSTR text = nullptr;
    if (SUCCEEDED(object->get_accName(self, &text)))
        heard.name = Take(text);
    // Reset so that a failed call cannot hand the already freed string to Take again.
    text = nullptr;
    if (SUCCEEDED(object->get_accValue(self, &text)))
        heard.value = Take(text);
    text = nullptr;
    if (SUCCEEDED(object->get_accDescription(self, &text)))
        heard.description = Take(text);
    object->Release();
    return heard;
}

std::string RoleName(LONG role) {
    char text[64] = {};
    if (GetRoleTextA(static_cast<DWORD>(role), text, sizeof text) > 0)
        return text;
    // GetRoleTextA returns 0 for a role it cannot name, so the number is shown instead.
    return std::to_string(role);
}

WinEventListener::WinEventListener(DWORD processId) {
    g_listener = this;
    // Hooks all threads of the process (thread id 0) for each event separately; a hook that fails
    // is skipped and the other one still works.
    for (const DWORD event : {EVENT_OBJECT_STATECHANGE, EVENT_OBJECT_VALUECHANGE})
        if (const HWINEVENTHOOK hook =
                SetWinEventHook(event, event, nullptr, &WinEventListener::OnEvent, processId, 0,
                                WINEVENT_OUTOFCONTEXT))
            m_hooks.push_back(hook);
}

WinEventListener::~WinEventListener() {
    for (const HWINEVENTHOOK hook : m_hooks)
        UnhookWinEvent(hook);
    g_listener = nullptr;
}

void WinEventListener::Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

int WinEventListener::Count(DWORD event, HWND window) const {
    int count = 0;
    for (const Heard& heard : m_heard)
        if (heard.event == event && heard.window == window)
            ++count;
    return count;
}

void CALLBACK WinEventListener::OnEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object,
                                        LONG child, DWORD, DWORD) {
    if (g_listener != nullptr && object == OBJID_CLIENT && child == CHILDID_SELF)
        g_listener->m_heard.push_back({event, window});
}

} // namespace wizardtest
