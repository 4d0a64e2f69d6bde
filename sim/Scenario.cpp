/*
 * Turns --simulate text into Scenario values. ParseScenarioList splits the text on ';' and hands
 * each part to ParseScenario, which splits on ',' and '=' and gives each item to ApplyItem, where
 * the key picks a field and one of the small parsers above checks its value. Every parse starts
 * from a default Scenario and writes to the caller's output only once everything has passed, so a
 * failure leaves out unchanged and error holds a message that begins with the key.
 * ParseScenarioList then checks rules across parts, expands speakers=N into N single speakers and
 * spreads the computer-wide flags to all of them.
 */
#include "Scenario.h"

#include "Eeprom24C.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace dormane::sim {
namespace {

// Accepts one to four hex digits, with or without a 0x or 0X prefix, so the value always fits 16
// bits. "0x0813" gives 0x0813, but "0x12345" (five digits) fails. "0x" alone also fails: the
// prefix is stripped only when something follows it, so from_chars stops at the 'x'.
bool ParseHexWord(std::string_view v, uint16_t& out) {
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X'))
        v.remove_prefix(2);
    if (v.empty() || v.size() > 4)
        return false;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value, 16);
    if (ec != std::errc() || end != v.data() + v.size())
        return false;
    out = static_cast<uint16_t>(value);
    return true;
}

// Decimal, or hexadecimal with a 0x prefix.
bool ParseUnsigned(std::string_view v, uint64_t& out) {
    int base = 10;
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        v.remove_prefix(2);
        base = 16;
    }
    if (v.empty())
        return false;
    // from_chars reports result_out_of_range for a number beyond uint64_t, and a leading sign or
    // trailing text leaves end short, so both fail. "0x" alone is read as decimal and fails at the
    // 'x'.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out, base);
    return ec == std::errc() && end == v.data() + v.size();
}

// Both bounds are inclusive: ParseRange("1", 1, 3400, n) passes and "0" fails. On failure out may
// still hold the parsed number.
bool ParseRange(std::string_view v, uint64_t lo, uint64_t hi, uint64_t& out) {
    return ParseUnsigned(v, out) && out >= lo && out <= hi;
}

bool ParsePercent(std::string_view v, double& out) {
    if (v.empty())
        return false;
    // strtod needs a NUL-terminated string, which a string_view does not promise, hence the copy.
    const std::string text(v);
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // The whole text must be consumed and the result must be finite and within 0..100, so "nan",
    // "inf", "50%" and "101" all fail.
    return end == text.c_str() + text.size() && std::isfinite(out) && out >= 0 && out <= 100;
}

std::string Bad(std::string_view key, std::string_view what) {
    return std::string(key) + ": " + std::string(what);
}

// Sets the one Scenario field a key names, or returns false with error set. value is an empty
// optional when the item had no '=', which is how a bare flag is told apart from "key=" with an
// empty value. A repeated key overwrites the earlier value, and flags can only be switched on.
bool ApplyItem(std::string_view key, std::optional<std::string_view> value, Scenario& s,
               std::string& error) {
    // Keys that stand alone.
    bool* const flag = key == "absent"      ? &s.absent
                       : key == "broken"    ? &s.broken
                       : key == "no-driver" ? &s.noDriver
                       : key == "no-access" ? &s.noAccess
                       : key == "offline"   ? &s.offline
                                            : nullptr;
    // A flag given any value fails, even an empty one: "absent=" arrives here with value holding
    // "" and is rejected.
    if (flag) {
        if (value) {
            error = Bad(key, "takes no value");
            return false;
        }
        *flag = true;
        return true;
    }
    static constexpr std::string_view kValued[] = {
        "pid",         "rev",   "fw",           "string50",        "eeprom",
        "eeprom-file", "nack",  "unplug-after", "latency-us",      "i2c-khz",
        "twr-us",      "clock", "seed",         "replug-after-ms", "replay",
        "speakers"};
    // Every name in this table has its own branch below, so an accepted key always sets a field.
    bool known = false;
    for (std::string_view k : kValued)
        known = known || k == key;
    if (!known) {
        error = Bad(key, "unknown key");
        return false;
    }
    if (!value) {
        error = Bad(key, "needs a value (" + std::string(key) + "=...)");
        return false;
    }
    const std::string_view v = *value;
    uint64_t n = 0;
    if (key == "pid" || key == "rev" || key == "fw") {
        uint16_t word = 0;
        if (!ParseHexWord(v, word)) {
            error = Bad(key, "expected a hex word such as 0x0813");
            return false;
        }
        if (key == "pid")
            s.pid = word;
        else if (key == "rev")
            s.rev = word;
        else
            s.fw = word;
    } else if (key == "string50") {
        if (v.size() > 126) { // a string descriptor holds at most 126 UTF-16 units
            error = Bad(key, "longer than a string descriptor can hold");
            return false;
        }
        s.string50 = std::string(v);
    } else if (key == "eeprom") {
        // n is capped at 65536 before the cast so a huge number cannot wrap to a valid 32-bit
        // size; 4294967552 (2^32 + 256) would otherwise become 256.
        if (!ParseUnsigned(v, n) || n > 65536 || !Eeprom24C::ValidSize(static_cast<uint32_t>(n))) {
            error = Bad(key, "expected a power of two from 256 to 65536");
            return false;
        }
        s.eepromSize = static_cast<uint32_t>(n);
    } else if (key == "eeprom-file") {
        if (v.empty()) {
            error = Bad(key, "expected a path");
            return false;
        }
        s.eepromFile = std::string(v);
    } else if (key == "nack") {
        // ParsePercent writes straight into nackPercent, so a rejected value may already be stored
        // there; s is local, though, and is dropped on failure.
        if (!ParsePercent(v, s.nackPercent)) {
            error = Bad(key, "expected a percentage from 0 to 100");
            return false;
        }
    } else if (key == "unplug-after") {
        if (!ParseUnsigned(v, n)) {
            error = Bad(key, "expected a number of control transfers");
            return false;
        }
        // Any count is accepted, 0 included. Assigning engages the optional, which otherwise stays
        // empty.
        s.unplugAfter = n;
    } else if (key == "latency-us") {
        if (!ParseRange(v, 0, 1000000, n)) {
            error = Bad(key, "expected microseconds from 0 to 1000000");
            return false;
        }
        s.latencyUs = static_cast<uint32_t>(n);
    } else if (key == "i2c-khz") {
        // Up to the fastest I2C mode; 0 would never finish a transfer.
        if (!ParseRange(v, 1, 3400, n)) {
            error = Bad(key, "expected a number from 1 to 3400");
            return false;
        }
        s.i2cKhz = static_cast<uint32_t>(n);
    } else if (key == "twr-us") {
        if (!ParseRange(v, 0, 1000000, n)) {
            error = Bad(key, "expected microseconds from 0 to 1000000");
            return false;
        }
        s.twrUs = static_cast<uint32_t>(n);
    } else if (key == "clock") {
        if (v != "real" && v != "virtual") {
            error = Bad(key, "expected real or virtual");
            return false;
        }
        s.virtualClock = v == "virtual";
    } else if (key == "replug-after-ms") {
        if (!ParseRange(v, 0, 3600000, n)) {
            error = Bad(key, "expected milliseconds from 0 to 3600000");
            return false;
        }
        // Setting it, even to 0, engages the optional.
        s.replugAfterMs = static_cast<uint32_t>(n);
    } else if (key == "replay") {
        if (v.empty()) {
            error = Bad(key, "expected the path of a recording");
            return false;
        }
        s.replayFile = std::string(v);
    } else if (key == "speakers") {
        // This is the count for one part; ParseScenarioList enforces the limit of 16 across all
        // parts.
        if (!ParseRange(*value, 1, 16, n)) {
            error = Bad(key, "expected a number of speakers from 1 to 16");
            return false;
        }
        s.speakers = static_cast<uint32_t>(n);
    } else if (key == "seed") {
        if (!ParseUnsigned(v, n)) {
            error = Bad(key, "expected a number");
            return false;
        }
        s.seed = n;
    }
    return true;
}

} // namespace

// Items are split on ',' and only at the first '=', so a value may contain '=' ("eeprom-file=a=b"
// gives the path "a=b") but never a comma. Empty items from ",," or a trailing comma are skipped,
// and an empty text yields the defaults.
bool ParseScenario(const std::string& text, Scenario& out, std::string& error) {
    Scenario s;
    std::string_view rest(text);
    std::string_view modelKey; // the first key that describes the model, which a replay has not
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (item.empty())
            continue;
        const size_t eq = item.find('=');
        std::string_view key = item.substr(0, eq);
        std::optional<std::string_view> value;
        if (eq != std::string_view::npos)
            value = item.substr(eq + 1);
        // An item such as "=5" fails here, and the message quotes the whole item.
        if (key.empty()) {
            error = "'" + std::string(item) + "': missing key";
            return false;
        }
        if (!ApplyItem(key, value, s, error))
            return false;
        // Every key other than replay, eeprom-file and clock counts as describing the model, flags
        // such as absent included. So "replay=r.bin,clock=virtual" passes while
        // "replay=r.bin,pid=0x82" fails naming pid. Only the first such key is kept, for the
        // message.
        if (modelKey.empty() && key != "replay" && key != "eeprom-file" && key != "clock")
            modelKey = key;
    }
    if (!s.replayFile.empty() && !modelKey.empty()) {
        error = Bad("replay", "cannot be combined with " + std::string(modelKey) +
                                  ": the recording is the speaker");
        return false;
    }
    out = s;
    error.clear();
    return true;
}

// The do-while runs at least once, so an empty text gives one default speaker. A trailing ';' adds
// nothing because rest is then empty, but a leading or doubled ';' yields an empty part, which
// becomes a default speaker.
bool ParseScenarioList(const std::string& text, std::vector<Scenario>& out, std::string& error) {
    std::vector<Scenario> parts;
    std::string_view rest(text);
    do {
        const size_t semicolon = rest.find(';');
        const std::string part(rest.substr(0, semicolon));
        rest =
            semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        Scenario s;
        if (!ParseScenario(part, s, error)) {
            // The prefix is added only when the text has several parts, and it counts parts, not
            // expanded speakers. In "pid=0x1;speakers=40" the second part fails as "speaker 2:
            // speakers: ...".
            if (text.find(';') != std::string::npos)
                error = "speaker " + std::to_string(parts.size() + 1) + ": " + error;
            return false;
        }
        parts.push_back(std::move(s));
    } while (!rest.empty());
    // With a single part, ParseScenario has already checked a replay against model keys, and the
    // clock cannot differ.
    if (parts.size() > 1) {
        for (const Scenario& s : parts) {
            if (!s.replayFile.empty()) {
                error = Bad("replay", "stands alone: the recording is the one speaker");
                return false;
            }
            if (s.virtualClock != parts.front().virtualClock) {
                error = Bad("clock", "every speaker runs on one clock; say it the same in each");
                return false;
            }
        }
    }
    std::vector<Scenario> speakers;
    bool noDriver = false;
    bool offline = false;
    for (const Scenario& s : parts) {
        noDriver = noDriver || s.noDriver;
        offline = offline || s.offline;
        // Each part becomes s.speakers copies with a count of 1. With eeprom-file=a.bin and
        // speakers=3 the copies use a.bin, a.bin.2 and a.bin.3.
        for (uint32_t k = 1; k <= s.speakers; ++k) {
            Scenario one = s;
            one.speakers = 1;
            if (k > 1 && !one.eepromFile.empty())
                one.eepromFile += "." + std::to_string(k);
            speakers.push_back(std::move(one));
        }
    }
    // The cap applies to the total, so "speakers=10;speakers=10" fails here even though each part
    // is in range.
    if (speakers.size() > 16) {
        error = Bad("speakers", "at most 16 speakers in all");
        return false;
    }
    // no-driver and offline describe the computer, so if any part sets one, every speaker carries
    // it. absent and no-access stay per speaker.
    for (Scenario& s : speakers) {
        s.noDriver = noDriver;
        s.offline = offline;
    }
    out = std::move(speakers);
    error.clear();
    return true;
}

} // namespace dormane::sim
