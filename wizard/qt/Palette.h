/*
 * Maps each colour in the shared table from PaletteColours.h to a QColor, with one accessor per
 * named colour and Colour() for lookup by enum value.
 */
#pragma once

#include "wizard/core/PaletteColours.h"
#include "wizard/core/TextStyles.h"

#include <QColor>

// The fixed colours every window of the wizard shares (wizard/core/PaletteColours.h), as Qt
// colours.
namespace dormane::palette {

// The three channels go to QColor's integer constructor, so every colour here is fully opaque.
inline QColor ToQColor(Rgb colour) {
    return {colour.r, colour.g, colour.b};
}

inline QColor PageWhite() {
    return ToQColor(rgb::PageWhite);
}
inline QColor TextBlack() {
    return ToQColor(rgb::TextBlack);
}
inline QColor AccentBlue() {
    return ToQColor(rgb::AccentBlue);
}
inline QColor OptionGrey() {
    return ToQColor(rgb::OptionGrey);
}
inline QColor AlertRed() {
    return ToQColor(rgb::AlertRed);
}
inline QColor ButtonGrey() {
    return ToQColor(rgb::ButtonGrey);
}
inline QColor FrameBlue() {
    return ToQColor(rgb::FrameBlue);
}
inline QColor TrackGrey() {
    return ToQColor(rgb::TrackGrey);
}
inline QColor BarGrey() {
    return ToQColor(rgb::BarGrey);
}
inline QColor WindowFrame() {
    return ToQColor(rgb::WindowFrame);
}

// For callers that hold a PaletteColour chosen at run time rather than a fixed name; the lookup
// goes through rgb::Of.
inline QColor Colour(dormane::res::PaletteColour colour) {
    return ToQColor(rgb::Of(colour));
}

} // namespace dormane::palette
