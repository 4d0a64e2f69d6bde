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

// Records the state and value changes a process announces for its windows' client objects;
// the thread that made it must pump its messages (Pump) to receive them. One at a time.
class WinEventListener {
public:
    explicit WinEventListener(DWORD processId);
    ~WinEventListener();
    WinEventListener(const WinEventListener&) = delete;
    WinEventListener& operator=(const WinEventListener&) = delete;

    // Delivers the events waiting in this thread's queue.
    static void Pump();
    // How many times the window announced that event (EVENT_OBJECT_STATECHANGE or
    // EVENT_OBJECT_VALUECHANGE) so far.
    int Count(DWORD event, HWND window) const;

private:
    struct Heard {
        DWORD event;
        HWND window;
    };
    static void CALLBACK OnEvent(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD);

    std::vector<HWINEVENTHOOK> m_hooks;
    std::vector<Heard> m_heard;
};

} // namespace wizardtest
