#pragma once

// How large the Win32 wizard lays itself out. Its dialogs are measured in dialog units of
// the dialog font, which Windows enlarges with the display scale; at 150 % the window is
// about 1540 pixels wide, more than a 1280-pixel screen. Then the dialog font, and with it
// every window, text and picture, is made smaller in whole points until the wizard's window
// fits the work area of the screen that holds the pointer. At 100 % nothing changes.

#include <windows.h>

namespace dormane::res::win32 {

// The point size of the dialog font: 8, or less when the wizard's window would not fit.
// Measured once per process.
WORD DialogPoints();
// The point size for a work area of that size at that DPI (exposed for tests).
WORD DialogPointsFor(UINT dpi, LONG areaWidth, LONG areaHeight);
// The DPI the wizard is laid out for on a screen of `dpi`: the screen's DPI scaled down as
// the dialog font is (144 at 150 % when the window fits).
UINT LayoutDpi(UINT dpi);

} // namespace dormane::res::win32
