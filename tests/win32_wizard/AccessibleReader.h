#pragma once

// What a screen reader hears of another program's window: its client object as
// AccessibleObjectFromWindow hands it over, and the window events the program announces.

#include <windows.h>

#include <string>
#include <vector>

namespace wizardtest {

// Role, state and texts of a window's object itself (CHILDID_SELF).
struct HeardObject {
    bool found = false; // the window handed over an object
    LONG role = 0;
    LONG state = 0;
    std::wstring name;
    std::wstring value;
    std::wstring description;
};

// Asks the window for its client object, as a screen reader does, and reads it. The calling
// thread must have initialised COM.
HeardObject Hear(HWND window);

// The name of a role, for messages ("radio button"), or its number.
std::string RoleName(LONG role);

// Records the state changes a process announces for its windows, from creation to
// destruction; the thread that made it must pump its messages (Pump) to receive them.
class StateChangeListener {
public:
    explicit StateChangeListener(DWORD processId);
    ~StateChangeListener();
    StateChangeListener(const StateChangeListener&) = delete;
    StateChangeListener& operator=(const StateChangeListener&) = delete;

    // Delivers the events waiting in this thread's queue.
    static void Pump();
    // The windows whose client object was announced as changed, in order.
    const std::vector<HWND>& Changed() const { return m_changed; }

private:
    static void CALLBACK OnEvent(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD);

    HWINEVENTHOOK m_hook = nullptr;
    std::vector<HWND> m_changed;
};

} // namespace wizardtest
