/*
 * Helpers the USB backends share: a printable name for each UsbResult, a default wait for backends
 * that must poll, the rule that ends a short control transfer, and conversions between UTF-8 and
 * the UTF-16LE text of string descriptors. The conversions go in both directions, and each one
 * replaces what it cannot encode with U+FFFD instead of failing.
 */
#include "UsbBackend.h"

#include "DebugOutput.h"

#include <cstdio>
#include <cstring>

namespace dormane {

// A value outside the enum matches no case, leaves the switch and is named "unknown".
const char* UsbResultName(UsbResult r) {
    switch (r) {
    case UsbResult::Ok:
        return "ok";
    case UsbResult::NotFound:
        return "not found";
    case UsbResult::NoPermission:
        return "no permission";
    case UsbResult::Stall:
        return "stall";
    case UsbResult::Timeout:
        return "timeout";
    case UsbResult::Io:
        return "i/o error";
    case UsbResult::NotSupported:
        return "not supported";
    case UsbResult::Busy:
        return "busy";
    }
    return "unknown";
}

// With no hotplug notice the wait is a sleep of the whole timeout on the process-wide clock, and
// it always reports Ok so the caller enumerates again.
UsbResult UsbBackend::WaitForChange(Clock::Duration timeout) {
    CurrentClock()->SleepFor(timeout);
    return UsbResult::Ok;
}

// A full data stage is Ok. A short OUT stage (bit 7 clear) is Io. A short IN stage is zero-filled
// up to length and logged: with actual 60 and length 64, bytes 60 to 63 become zero and the result
// is Ok.
UsbResult CompleteDataStage(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint8_t* data,
                            uint16_t length, uint16_t actual) {
    if (actual >= length)
        return UsbResult::Ok;
    if (!(bmRequestType & 0x80))
        return UsbResult::Io;
    std::memset(data + actual, 0, length - actual);
    char note[96];
    std::snprintf(note, sizeof note,
                  "short IN transfer: %u of %u bytes (request 0x%02X, value 0x%04X), the rest "
                  "reads as zero",
                  actual, length, bRequest, wValue);
    DebugOutput(note);
    return UsbResult::Ok;
}

namespace {

// Picks the 1-, 2-, 3- or 4-byte form by range. For example, U+00E9 gives 0xC0|3 = 0xC3, then
// 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16Le(std::vector<uint8_t>& out, uint32_t unit) {
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
}

constexpr uint32_t kReplacement = 0xFFFD;

} // namespace

// bytes/2 drops a trailing odd byte. A high surrogate is paired only when a unit follows it and
// that unit is a low surrogate. For example, D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 =
// U+1F600. An unpaired half becomes U+FFFD, and the unit after it is decoded on its own.
std::string Utf16LeToUtf8(const uint8_t* data, size_t bytes) {
    std::string out;
    const size_t units = bytes / 2;
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = data[2 * i] | (data[2 * i + 1] << 8);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            uint32_t low = data[2 * i + 2] | (data[2 * i + 3] << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF)
            u = kReplacement;
        AppendUtf8(out, u);
    }
    return out;
}

// descriptor[0] is the descriptor's own length. It must be at least 2 (the header) and no more
// than the bytes received. The text is that length minus 2, and received bytes past it are
// ignored.
UsbResult StringDescriptorText(const uint8_t* descriptor, size_t got, std::string& utf8) {
    constexpr uint8_t kStringDescriptorType = 0x03;
    if (got < 2 || descriptor[1] != kStringDescriptorType || descriptor[0] > got ||
        descriptor[0] < 2)
        return UsbResult::Io;
    utf8 = Utf16LeToUtf8(descriptor + 2, descriptor[0] - 2u);
    return UsbResult::Ok;
}

// Each step decodes one sequence from its lead byte and emits one UTF-16 unit, or two for a code
// point above U+FFFF.
std::vector<uint8_t> Utf8ToUtf16Le(const std::string& utf8) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < utf8.size()) {
        const uint8_t b = static_cast<uint8_t>(utf8[i]);
        uint32_t cp = kReplacement;
        size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2, cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, cp = b & 0x07;
        }
        // A stray continuation byte or a byte of 0xF8 and above gets no length, so it counts as
        // invalid here.
        bool valid = b < 0x80 || len > 1;
        for (size_t k = 1; valid && k < len; ++k) {
            if (i + k >= utf8.size() || (static_cast<uint8_t>(utf8[i + k]) & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        }
        // A bad sequence consumes only its lead byte, so decoding resumes at the next byte. A
        // truncated sequence therefore loses only its first byte to U+FFFD.
        if (!valid || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = kReplacement;
            len = 1;
        }
        i += len;
        // Splits the code point into a surrogate pair. For example, U+1F600 becomes 0xF600, which
        // gives a high unit of 0xD800+0x3D = D83D and a low unit of 0xDC00+0x200 = DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            AppendUtf16Le(out, 0xD800 + (cp >> 10));
            AppendUtf16Le(out, 0xDC00 + (cp & 0x3FF));
        } else {
            AppendUtf16Le(out, cp);
        }
    }
    return out;
}

} // namespace dormane
