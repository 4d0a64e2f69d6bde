// The focus outline is for keyboard users: a window of the wizard shows it from the first key
// pressed in it, or always when the user asked Windows to show focus cues always. Kept here
// rather than in the system's UI state, which the dialog manager clears on Tab and arrows
// only, not on Enter or Space.
#pragma once

#include <windows.h>

namespace dormane::win {

// Starts watching the calling thread's keys, once per thread.
void WatchKeyboardForFocusCues();
// Whether the focus outline shows in control's top-level window.
bool FocusCuesShown(HWND control);
// Called when a top-level window is destroyed.
void ForgetKeyboardUse(HWND window);

} // namespace dormane::win
