#include "TextUtf8.h"

#include <cstdint>

namespace dormane {

namespace {

constexpr const char kReplacement[] = "\xEF\xBF\xBD";

// How many continuation bytes follow a lead byte, and the range its first one must lie in
// (the well-formed sequences of Unicode's table 3-7); 0 continuations for ASCII, -1 for a
// byte that starts nothing.
struct Lead {
    int continuations;
    uint8_t low, high; // the first continuation's range
};

Lead LeadOf(uint8_t b) {
    if (b < 0x80)
        return {0, 0, 0};
    if (b >= 0xC2 && b <= 0xDF)
        return {1, 0x80, 0xBF};
    if (b == 0xE0)
        return {2, 0xA0, 0xBF};
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
        return {2, 0x80, 0xBF};
    if (b == 0xED)
        return {2, 0x80, 0x9F}; // no surrogates
    if (b == 0xF0)
        return {3, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {3, 0x80, 0xBF};
    if (b == 0xF4)
        return {3, 0x80, 0x8F}; // nothing above U+10FFFF
    return {-1, 0, 0};
}

} // namespace

std::string ValidUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        const Lead lead = LeadOf(b);
        if (lead.continuations < 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t taken = 1;
        bool whole = true;
        for (int k = 0; k < lead.continuations; ++k) {
            if (i + taken >= bytes.size()) {
                whole = false;
                break;
            }
            const auto c = static_cast<uint8_t>(bytes[i + taken]);
            const uint8_t low = k == 0 ? lead.low : 0x80;
            const uint8_t high = k == 0 ? lead.high : 0xBF;
            if (c < low || c > high) {
                whole = false;
                break;
            }
            ++taken;
        }
        if (whole)
            out.append(bytes, i, taken);
        else
            out += kReplacement; // the byte that broke the sequence starts afresh
        i += taken;
    }
    return out;
}

} // namespace dormane
