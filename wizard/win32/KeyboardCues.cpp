/*
 * A thread keyboard hook marks the top-level window that holds the focus with a window property on
 * the first key pressed there and repaints the focused control; FocusCuesShown reads that mark or
 * the system's always-show setting, and ForgetKeyboardUse clears it.
 */
#include "wizard/win32/KeyboardCues.h"

namespace dormane::win {
namespace {

const wchar_t kKeyboardUsed[] = L"Dormane.KeyboardUsed";

// Sees each key before the dialog manager does (Enter and Tab never reach the controls).
LRESULT CALLBACK KeyboardProc(int code, WPARAM wParam, LPARAM lParam) {
    // Bit 31 of lParam is the transition state, 0 while a key goes down or repeats, so only
    // presses count.
    const bool keyDown = (static_cast<DWORD>(lParam) & 0x80000000u) == 0; // bit 31: released
    if (code == HC_ACTION && keyDown) {
        const HWND focus = GetFocus();
        const HWND root = focus != nullptr ? GetAncestor(focus, GA_ROOT) : nullptr;
        // The mark is set once per window, so later keys skip the property write and repaint.
        if (root != nullptr && GetPropW(root, kKeyboardUsed) == nullptr) {
            SetPropW(root, kKeyboardUsed, reinterpret_cast<HANDLE>(1));
            InvalidateRect(focus, nullptr, FALSE);
        }
    }
    // The key always passes on, so the dialog manager still handles it.
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

void WatchKeyboardForFocusCues() {
    // Per thread, since the hook watches only the installing thread; a failed install leaves null
    // and is retried next call.
    thread_local HHOOK hook = nullptr;
    if (hook == nullptr)
        hook = SetWindowsHookExW(WH_KEYBOARD, KeyboardProc, nullptr, GetCurrentThreadId());
}

bool FocusCuesShown(HWND control) {
    BOOL always = FALSE;
    if (SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &always, 0) && always)
        return true;
    const HWND root = GetAncestor(control, GA_ROOT);
    return root != nullptr && GetPropW(root, kKeyboardUsed) != nullptr;
}

void ForgetKeyboardUse(HWND window) {
    RemovePropW(window, kKeyboardUsed);
}

} // namespace dormane::win
