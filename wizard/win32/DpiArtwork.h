#pragma once

// The Win32 wizard's pictures for the screen a window is on: each bitmap is drawn at 100 %,
// 150 % and 200 % (wizard/core/ArtworkScales.h), and a window shows the one for its own DPI, so
// nothing is blurred or pixel-doubled on a screen scaled by Windows.

#include <windows.h>

namespace dormane::win {

// The DPI a window is drawn at: the one Windows last announced for its top-level window
// (WM_DPICHANGED), else the window's own where the system tells it (Windows 10 1607 on),
// else the screen's.
UINT WindowDpi(HWND window);
// Notes the DPI Windows announced for a top-level window in WM_DPICHANGED.
void NoteWindowDpi(HWND topLevel, UINT dpi);

// The DPI a window's pictures are drawn for: its own, made smaller as the wizard's layout is
// when it is made smaller to fit its screen (LayoutScale.h).
UINT ArtworkDpi(HWND window);

// The drawn scale, in percent, for a window of that DPI (96 is 100 %).
int ArtworkPercentForDpi(UINT dpi);
// Bitmap `id` of the program's resources drawn for that DPI; between the drawn scales, the
// next larger one made smaller to the size for that DPI. Null when missing; the caller owns
// it.
HBITMAP LoadBitmapForDpi(int id, UINT dpi);

// Gives every bitmap picture of a dialog made from template `templateId` the bitmap drawn
// for that DPI; a picture takes the size of its new bitmap. At 100 % the pictures the
// dialog manager loaded stay.
void PickDialogArtwork(HWND dialog, int templateId, UINT dpi);
// WM_DPICHANGED of a top-level dialog: notes the DPI (the low word of wParam), takes the
// rectangle Windows suggests (lParam) and gives the dialog's own pictures their bitmaps for
// it. Its pages and image buttons are the caller's to do.
void OnDpiChanged(HWND dialog, int templateId, WPARAM wParam, LPARAM lParam);
// Frees the bitmaps PickDialogArtwork gave the dialog's pictures; for its WM_DESTROY.
void ReleaseDialogArtwork(HWND dialog, int templateId);

} // namespace dormane::win
