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

std::wstring Take(BSTR text) {
    std::wstring result = text != nullptr ? std::wstring(text, SysStringLen(text)) : L"";
    SysFreeString(text);
    return result;
}

// The one listener of this thread: a window event carries no context of its own.
StateChangeListener* g_listener = nullptr;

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
    if (SUCCEEDED(object->get_accRole(self, &answer)) && answer.vt == VT_I4)
        heard.role = answer.lVal;
    VariantClear(&answer);
    if (SUCCEEDED(object->get_accState(self, &answer)) && answer.vt == VT_I4)
        heard.state = answer.lVal;
    VariantClear(&answer);
    BSTR text = nullptr;
    if (SUCCEEDED(object->get_accName(self, &text)))
        heard.name = Take(text);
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
    return std::to_string(role);
}

StateChangeListener::StateChangeListener(DWORD processId) {
    g_listener = this;
    m_hook = SetWinEventHook(EVENT_OBJECT_STATECHANGE, EVENT_OBJECT_STATECHANGE, nullptr,
                             &StateChangeListener::OnEvent, processId, 0, WINEVENT_OUTOFCONTEXT);
}

StateChangeListener::~StateChangeListener() {
    if (m_hook != nullptr)
        UnhookWinEvent(m_hook);
    g_listener = nullptr;
}

void StateChangeListener::Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void CALLBACK StateChangeListener::OnEvent(HWINEVENTHOOK, DWORD, HWND window, LONG object,
                                           LONG child, DWORD, DWORD) {
    if (g_listener != nullptr && object == OBJID_CLIENT && child == CHILDID_SELF)
        g_listener->m_changed.push_back(window);
}

} // namespace wizardtest
