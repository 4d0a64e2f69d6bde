#pragma once

#include <windows.h>

#include <optional>
#include <string>

// What screen readers are told about the Win32 wizard's windows through Active Accessibility.
// The standard object of a window knows its class, not what the control is for: an
// owner-drawn option is a push button to it, a picture is a graphic to read, the animation a
// plain picture. Each described window answers WM_GETOBJECT with its standard object, put
// right where that says too little or the wrong thing. The answer is worked out anew at each
// question, from the window as it is then (its class, identifier, style, text and check).
// User-interface thread only.
namespace dormane::access {

// What a described window says about itself, beyond (or instead of) its standard object.
struct AccessibleFacts {
    LONG role = 0;        // ROLE_SYSTEM_*; 0 keeps the standard object's role
    LONG addState = 0;    // STATE_SYSTEM_* bits set on top of the standard object's
    LONG removeState = 0; // STATE_SYSTEM_* bits taken away from it
    std::optional<std::wstring> name;
    std::optional<std::wstring> value;
    std::optional<std::wstring> description;
};

// The facts of a control of one of the wizard's dialogs: a button that is an option is a
// radio button, checked when chosen; a button that is no tab stop (a step number) is
// read-only text; other buttons are push buttons named by their caption. A text is static
// text named by its text (the page's heading described as "Heading"), an empty one (a
// coloured strip) is hidden; a picture is hidden; the animation is a busy indicator; the
// progress bar tells its percentage as "NN%".
AccessibleFacts ControlFacts(HWND control);
// The facts of the warning dialog: an alert named by its window text (the warning's title),
// described by the text of its message control.
AccessibleFacts AlertFacts(HWND dialog);

// Describes every child control of the dialog by ControlFacts, for as long as it exists.
void DescribeControls(HWND dialog);
// Describes the warning dialog itself by AlertFacts.
void DescribeAlert(HWND dialog);

} // namespace dormane::access
