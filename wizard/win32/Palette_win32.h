/*
 * Turns the shared core palette's Rgb values into COLORREF constants at compile time, so Win32
 * drawing matches the core's colours.
 */
#pragma once

#include "wizard/core/PaletteColours.h"

#include <windows.h>

// The fixed colours every window of the wizard shares (wizard/core/PaletteColours.h), as
// Windows colours (0x00BBGGRR).
namespace dormane::palette {

constexpr COLORREF ToColorRef(Rgb colour) {
    // RGB packs red into the low byte: r 0x12, g 0x34, b 0x56 gives 0x00563412.
    return RGB(colour.r, colour.g, colour.b);
}

inline constexpr COLORREF kPageWhite = ToColorRef(rgb::PageWhite);
inline constexpr COLORREF kTextBlack = ToColorRef(rgb::TextBlack);
inline constexpr COLORREF kAccentBlue = ToColorRef(rgb::AccentBlue);
inline constexpr COLORREF kOptionGrey = ToColorRef(rgb::OptionGrey);
inline constexpr COLORREF kAlertRed = ToColorRef(rgb::AlertRed);
inline constexpr COLORREF kButtonGrey = ToColorRef(rgb::ButtonGrey);
inline constexpr COLORREF kFrameBlue = ToColorRef(rgb::FrameBlue);
inline constexpr COLORREF kTrackGrey = ToColorRef(rgb::TrackGrey);
inline constexpr COLORREF kBarGrey = ToColorRef(rgb::BarGrey);

} // namespace dormane::palette
