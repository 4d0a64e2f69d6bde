#pragma once

// The scales every bitmap of the program is drawn at, and how a view finds the one for its
// screen. A bitmap drawn at 150 % or 200 % is its own resource, numbered apart from the
// 100 % one, so both wizards look it up the same way by number.

#include <array>

namespace dormane::res {

// 100 %, 150 % and 200 % of the designed pixel sizes.
inline constexpr std::array<int, 3> kArtworkPercents = {100, 150, 200};

// The resource number of bitmap `id` drawn at `percent`: the number itself at 100 %,
// 30000 above it at 150 % and 40000 above it at 200 % (every bitmap number is below 10000).
constexpr int ScaledBitmapId(int id, int percent) {
    return percent >= 200 ? id + 40000 : percent >= 150 ? id + 30000 : id;
}

// The pixel length of a designed length drawn at `percent`, rounded half up.
constexpr int ScaledLength(int length, int percent) {
    return (length * percent + 50) / 100;
}

// The drawn scale for a screen of `pixelRatioPercent` (96 dpi or a pixel ratio of 1 is
// 100): the smallest one at or above it, so a picture is only ever made smaller (125 %
// draws the 150 % bitmap), and 200 % above that.
constexpr int ArtworkPercentFor(int pixelRatioPercent) {
    for (int percent : kArtworkPercents) {
        if (pixelRatioPercent <= percent) {
            return percent;
        }
    }
    return kArtworkPercents.back();
}

} // namespace dormane::res
