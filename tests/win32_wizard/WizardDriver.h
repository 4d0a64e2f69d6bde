#pragma once

// A running dormane.exe and what a user does to it: clicks at the controls where the window
// itself says they are, Enter and Escape, all as real input (SendInput), and what the window
// shows (the page's heading, which buttons are visible, the warning on top).

#include "TestPlatform.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wizardtest {

class WizardDriver {
public:
    // Starts dormane.exe (or a copy of it at program) with these arguments, a private set of
    // user folders below root and the extra variables; waits for its window.
    WizardDriver(const std::vector<std::string>& args, const std::string& root,
                 const std::string& program = {}, const dormane::test::Environment& extra = {});
    ~WizardDriver();
    WizardDriver(const WizardDriver&) = delete;
    WizardDriver& operator=(const WizardDriver&) = delete;

    // The wizard's window (the one with the Next button), null once it is gone.
    HWND Main() const;
    // The warning dialog on top of it, null when there is none.
    HWND Warning() const;
    // A message box of the program (one OK button), null when there is none.
    HWND MessageBox() const;

    // The heading (control 3052) of the page on show; empty when no page is visible.
    std::wstring PageHeading() const;
    // The page on show by its heading: 0 to 6, or -1.
    int Page() const;
    bool Visible(int controlId) const;
    std::wstring Text(HWND window, int controlId) const;

    // Moves the pointer to the centre of the control and clicks it with the left button.
    void Click(HWND window, int controlId);
    void ClickMain(int controlId) { Click(Main(), controlId); }
    void MovePointerTo(HWND window, int controlId);
    void Key(WORD virtualKey);
    // The control that has the keyboard focus in the wizard's process, null when none.
    HWND Focus() const;
    // The template identifier of the focused control, 0 when a window without one (a
    // dialog itself) has the focus, -1 when nothing has it.
    int FocusId() const;
    // The colour on screen at a point of a control's window, in its client coordinates.
    COLORREF ScreenPixel(HWND window, int controlId, int x, int y) const;

    // Waits up to the time for the condition; false when it never held.
    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 20000);
    // Waits for page to be on show.
    bool WaitForPage(int page, int timeoutMs = 20000) const;
    // Waits for the program to end; its exit status, or -1 when it did not end in time.
    int WaitForExit(int timeoutMs = 20000);

    DWORD ProcessId() const { return m_pid; }

private:
    std::vector<HWND> TopLevelWindows() const;

    std::unique_ptr<dormane::test::BackgroundProcess> m_process;
    DWORD m_pid = 0;
    bool m_bExited = false;
    int m_nExitCode = -1;
};

// The headings of the seven pages, by index.
const std::wstring& PageHeadingOf(int page);

} // namespace wizardtest
