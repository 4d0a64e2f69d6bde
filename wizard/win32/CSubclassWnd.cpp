/*
 * Binds one window at a time to the object through comctl32 subclassing. SetWindowSubclass stores
 * the object's pointer as reference data. The static Proc casts it back and hands each message to
 * the virtual WindowProc, and Default passes the rest to the next procedure in the chain.
 * WM_NCDESTROY ends the binding on its own.
 */
#include "wizard/win32/CSubclassWnd.h"

#include <commctrl.h>

#include <utility>

namespace {
// The same identifier is used when adding and when removing, which pairs the two calls with this
// class's Proc.
constexpr UINT_PTR kSubclassId = 1;
} // namespace

CSubclassWnd::~CSubclassWnd() {
    // A derived control has let go already; this only catches a plain binding.
    if (m_hWnd != nullptr) {
        RemoveWindowSubclass(m_hWnd, &CSubclassWnd::Proc, kSubclassId);
    }
}

BOOL CSubclassWnd::SubclassDlgItem(UINT id, HWND parent) {
    const HWND control = GetDlgItem(parent, static_cast<int>(id));
    return control != nullptr && SubclassWindow(control);
}

BOOL CSubclassWnd::SubclassWindow(HWND hwnd) {
    // Refuses a second binding while m_hWnd is set, as well as a null or dead handle or a failed
    // subclass call. m_hWnd is set only after success.
    if (m_hWnd != nullptr || hwnd == nullptr || !IsWindow(hwnd) ||
        !SetWindowSubclass(hwnd, &CSubclassWnd::Proc, kSubclassId,
                           reinterpret_cast<DWORD_PTR>(this))) {
        return FALSE;
    }
    m_hWnd = hwnd;
    return TRUE;
}

HWND CSubclassWnd::UnsubclassWindow() {
    // m_hWnd is cleared before the subclass is removed, so a second call returns null and removes
    // nothing.
    const HWND hwnd = std::exchange(m_hWnd, nullptr);
    if (hwnd != nullptr) {
        RemoveWindowSubclass(hwnd, &CSubclassWnd::Proc, kSubclassId);
    }
    return hwnd;
}

LRESULT CSubclassWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    return Default(msg, wParam, lParam);
}

LRESULT CSubclassWnd::Default(UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefSubclassProc(m_hWnd, msg, wParam, lParam);
}

LRESULT CALLBACK CSubclassWnd::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                    DWORD_PTR ref) {
    auto* self = reinterpret_cast<CSubclassWnd*>(ref);
    if (msg == WM_NCDESTROY) {
        // The window goes; the object stays usable for another one.
        self->UnsubclassWindow();
        return DefSubclassProc(hwnd, msg, wParam, lParam);
    }
    return self->WindowProc(msg, wParam, lParam);
}
