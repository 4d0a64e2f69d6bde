#pragma once

#include "wizard/core/TextStyles.h"

// The fixed colours every window of the wizard shares, as red, green and blue; each view
// turns them into its own colour type (QColor, COLORREF).
namespace dormane::palette {

struct Rgb {
    int r;
    int g;
    int b;
};

namespace rgb {
inline constexpr Rgb PageWhite{255, 255, 255};
inline constexpr Rgb TextBlack{0, 0, 0};
inline constexpr Rgb AccentBlue{0, 120, 215};   // selected, current, hover, progress
inline constexpr Rgb OptionGrey{100, 100, 100}; // the option that is not selected
inline constexpr Rgb AlertRed{255, 0, 0};
inline constexpr Rgb ButtonGrey{112, 112, 112};
inline constexpr Rgb FrameBlue{0, 150, 215}; // the warning dialog's border
inline constexpr Rgb TrackGrey{200, 200, 200};
inline constexpr Rgb BarGrey{242, 242, 242};     // the main window's bottom bar
inline constexpr Rgb WindowFrame{100, 100, 100}; // the main window's thin border

// The colour a text style's resolved colour names.
constexpr Rgb Of(res::PaletteColour colour) {
    switch (colour) {
    case res::PaletteColour::AccentBlue:
        return AccentBlue;
    case res::PaletteColour::OptionGrey:
        return OptionGrey;
    case res::PaletteColour::AlertRed:
        return AlertRed;
    case res::PaletteColour::TextBlack:
        break;
    }
    return TextBlack;
}
} // namespace rgb

} // namespace dormane::palette
