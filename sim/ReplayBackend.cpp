/*
 * Replays a recorded USB session as a backend. Load reads a JSON-lines file whose first line names
 * the format and whose later lines are one event each; every Init, Enumerate, Open, control
 * transfer and string read must then match the next event in order, or the backend diverges and
 * answers Io from then on. Each match also moves a virtual clock up to the event's recorded time,
 * so recorded waits pass without sleeping. Opened devices are ReplayDevice objects that forward to
 * the backend with their path, and m_lock serializes all calls. When an EEPROM file is set,
 * matched vendor control transfers are followed through the controller's I2C registers and
 * completed writes are copied into that file.
 */
#include "ReplayBackend.h"

#include "UsbRecorder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace dormane::sim {

// One parsed line of the recording; which fields hold data depends on op.
struct ReplayBackend::Event {
    size_t line = 0;
    int64_t t = 0; // microseconds since the recording's start
    std::string op;
    std::string path;
    UsbResult result = UsbResult::Ok;
    // control
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
    // out holds the bytes an OUT transfer sent, in the bytes an IN transfer returned.
    std::vector<uint8_t> out;
    std::vector<uint8_t> in;
    // enumerate
    std::vector<UsbDeviceInfo> devices;
    // string
    uint8_t index = 0;
    std::string text;
};

namespace {

// Register numbers as they appear in wValue of vendor transfers; TrackEeprom indexes m_regs by
// them, and the block data registers run from 0x83 up to 16 bytes, ending just below kRegCount.
constexpr uint16_t kRegBlockDevice = 0x80;
constexpr uint16_t kRegBlockLow = 0x81;
constexpr uint16_t kRegBlockHigh = 0x82;
constexpr uint16_t kRegBlockData = 0x83;
constexpr uint16_t kRegCount = 0x93;
constexpr uint16_t kRegCommand = 0x94; // the command when written, the status when read
constexpr uint8_t kCmdWrite1 = 0x90;   // one position byte, block bits in the device byte
constexpr uint8_t kCmdWrite2 = 0xB0;   // two position bytes
constexpr uint8_t kStatusNack = 0x01;
constexpr uint8_t kStatusBusy = 0x80;

// The process-wide handler and its lock; Load copies the handler into each new backend, so a later
// change does not reach backends loaded before it.
std::mutex& HandlerLock() {
    static std::mutex lock;
    return lock;
}

std::function<void(const std::string&)>& Handler() {
    static std::function<void(const std::string&)> handler;
    return handler;
}

// A line that is not what the format says; the message names the field.
struct BadLine {
    std::string what;
};

// Names are compared exactly against UsbResultName, so the recording must use the same spelling.
UsbResult ResultOf(const std::string& name) {
    for (UsbResult r :
         {UsbResult::Ok, UsbResult::NotFound, UsbResult::NoPermission, UsbResult::Stall,
          UsbResult::Timeout, UsbResult::Io, UsbResult::NotSupported, UsbResult::Busy})
        if (name == UsbResultName(r))
            return r;
    throw BadLine{"unknown result \"" + name + "\""};
}

// The whole text must be hex within max: "1A2B" gives 0x1A2B, "12z" fails as only two of three
// characters were used, and a value above max fails too.
unsigned HexField(const nlohmann::json& j, const char* key, unsigned max) {
    if (!j.contains(key) || !j[key].is_string())
        throw BadLine{std::string("\"") + key + "\" missing or not a text"};
    const std::string text = j[key].get<std::string>();
    size_t used = 0;
    unsigned long value = 0;
    try {
        value = std::stoul(text, &used, 16);
    } catch (const std::exception&) {
        // Both invalid_argument and out_of_range end here, so they give the same message below.
        used = 0;
    }
    if (used == 0 || used != text.size() || value > max)
        throw BadLine{std::string("\"") + key + "\" is not a hex number up to " +
                      std::to_string(max)};
    return static_cast<unsigned>(value);
}

std::vector<uint8_t> BytesField(const nlohmann::json& j, const char* key) {
    // A missing key reads as no bytes; "0aFF" gives {0x0A, 0xFF}, with either case of hex letter
    // accepted.
    const std::string text = j.value(key, std::string());
    if (text.size() % 2 != 0)
        throw BadLine{std::string("\"") + key + "\" has an odd number of hex digits"};
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        const auto nibble = [&](char c) -> unsigned {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            throw BadLine{std::string("\"") + key + "\" holds a character that is not hex"};
        };
        bytes.push_back(static_cast<uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    }
    return bytes;
}

ReplayBackend::Event ParseEvent(const nlohmann::json& j) {
    ReplayBackend::Event e;
    e.op = j.value("op", std::string());
    // t must be a whole number, so 1.5 or "100" is rejected.
    if (!j.contains("t") || !j["t"].is_number_integer())
        throw BadLine{"\"t\" missing or not a whole number"};
    e.t = j["t"].get<int64_t>();
    e.result = ResultOf(j.value("result", std::string()));
    e.path = j.value("path", std::string());
    // init and open carry only the common fields read above.
    if (e.op == "init" || e.op == "open") {
    } else if (e.op == "enumerate") {
        for (const auto& d : j.value("devices", nlohmann::json::array())) {
            UsbDeviceInfo info;
            info.path = d.value("path", std::string());
            info.vid = static_cast<uint16_t>(HexField(d, "vid", 0xFFFF));
            info.pid = static_cast<uint16_t>(HexField(d, "pid", 0xFFFF));
            info.bcdDevice = static_cast<uint16_t>(HexField(d, "bcdDevice", 0xFFFF));
            // A class that is not a number throws a JSON exception, which Load also reports with
            // the line number.
            for (const auto& c : d.value("classes", nlohmann::json::array()))
                info.interfaceClasses.push_back(c.get<uint8_t>());
            info.descriptors = BytesField(d, "descriptors");
            e.devices.push_back(std::move(info));
        }
    } else if (e.op == "control") {
        e.bmRequestType = static_cast<uint8_t>(HexField(j, "bmRequestType", 0xFF));
        e.bRequest = static_cast<uint8_t>(HexField(j, "bRequest", 0xFF));
        e.wValue = static_cast<uint16_t>(HexField(j, "wValue", 0xFFFF));
        e.wIndex = static_cast<uint16_t>(HexField(j, "wIndex", 0xFFFF));
        // Unlike the hex-text fields, wLength is a plain JSON number.
        e.wLength = j.value("wLength", uint16_t{0});
        e.out = BytesField(j, "out");
        e.in = BytesField(j, "in");
        // A successful IN transfer must have exactly wLength reply bytes, since Control copies
        // them into the caller's buffer of that length.
        if (e.result == UsbResult::Ok && (e.bmRequestType & 0x80) && e.in.size() != e.wLength)
            throw BadLine{"\"in\" does not hold wLength bytes"};
    } else if (e.op == "string") {
        e.index = j.value("index", uint8_t{0});
        e.text = j.value("text", std::string());
    } else {
        throw BadLine{"unknown op \"" + e.op + "\""};
    }
    return e;
}

// Hex(0xA, 4) gives "0x000A".
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::string DescribeControl(const std::string& path, uint8_t bmRequestType, uint8_t bRequest,
                            uint16_t wValue, uint16_t wIndex, uint16_t length, const uint8_t* out) {
    std::string text = "control on " + path + " bmRequestType=" + Hex(bmRequestType, 2) +
                       " bRequest=" + Hex(bRequest, 2) + " wValue=" + Hex(wValue, 4) +
                       " wIndex=" + Hex(wIndex, 4) + " wLength=" + std::to_string(length);
    // Payload bytes are shown only for the OUT direction, where the program supplied them.
    if (!(bmRequestType & 0x80) && out && length > 0)
        text += " out=" + HexBytes(out, length);
    return text;
}

std::string Describe(const ReplayBackend::Event& e) {
    if (e.op == "control")
        return DescribeControl(e.path, e.bmRequestType, e.bRequest, e.wValue, e.wIndex, e.wLength,
                               e.out.data());
    if (e.op == "open")
        return "open " + e.path;
    if (e.op == "string")
        return "string " + std::to_string(e.index) + " of " + e.path;
    return e.op;
}

class ReplayDevice final : public UsbDevice {
public:
    // The shared_ptr keeps the backend alive as long as any device opened from it.
    ReplayDevice(std::shared_ptr<ReplayBackend> backend, std::string path)
        : m_pBackend(std::move(backend)), m_strPath(std::move(path)) {}

    UsbResult ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                              uint16_t wIndex, uint8_t* data, uint16_t length) override {
        return m_pBackend->Control(m_strPath, bmRequestType, bRequest, wValue, wIndex, data,
                                   length);
    }
    UsbResult ReadString(uint8_t index, std::string& utf8) override {
        return m_pBackend->String(m_strPath, index, utf8);
    }

private:
    std::shared_ptr<ReplayBackend> m_pBackend;
    std::string m_strPath;
};

} // namespace

// m_tStart is the clock reading at construction; event times are offsets from it.
ReplayBackend::ReplayBackend(std::string file, std::shared_ptr<VirtualClock> clock)
    : m_strFile(std::move(file)), m_pClock(std::move(clock)), m_tStart(m_pClock->Now()) {}

ReplayBackend::~ReplayBackend() {
    if (m_pEeprom)
        std::fclose(m_pEeprom);
}

std::shared_ptr<ReplayBackend> ReplayBackend::Load(const std::string& path,
                                                   std::shared_ptr<VirtualClock> clock,
                                                   std::string& error) {
    // Every failure returns nullptr with error naming the file and, for a bad line, its number.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "replay: cannot open " + path;
        return nullptr;
    }
    if (!clock)
        clock = std::make_shared<VirtualClock>();
    // Held by shared_ptr from the start, as Open later calls shared_from_this.
    std::shared_ptr<ReplayBackend> backend(new ReplayBackend(path, std::move(clock)));
    std::string text;
    size_t line = 0;
    while (std::getline(in, text)) {
        ++line;
        // Blank lines are skipped but still counted, so reported line numbers match the file.
        if (text.empty())
            continue;
        // Parsing without exceptions: bad JSON comes back as a discarded value instead of
        // throwing.
        const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        std::string what;
        if (j.is_discarded() || !j.is_object()) {
            what = "not a JSON object";
        } else if (line == 1) {
            if (j.value("recording", 0) != kRecordingFormat)
                what = "not a recording of format " + std::to_string(kRecordingFormat);
        } else {
            try {
                Event e = ParseEvent(j);
                e.line = line;
                backend->m_vEvents.push_back(std::move(e));
            } catch (const BadLine& bad) {
                what = bad.what;
            } catch (const nlohmann::json::exception& bad) {
                what = bad.what();
            }
        }
        if (!what.empty()) {
            error = "replay: " + path + " line " + std::to_string(line) + ": " + what;
            return nullptr;
        }
    }
    // Only a file with no lines at all is refused here; a header alone gives a backend with no
    // events, whose first call diverges.
    if (line == 0) {
        error = "replay: " + path + " is empty";
        return nullptr;
    }
    // Takes whatever process-wide handler is set at this moment.
    backend->SetDivergenceHandler(ReplayDivergenceHandler());
    return backend;
}

bool ReplayBackend::SetEepromFile(const std::string& path, std::string& error) {
    // "r+b" needs an existing file; seeking to its end lets ftell give the size used to wrap
    // addresses.
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (!file || std::fseek(file, 0, SEEK_END) != 0) {
        if (file)
            std::fclose(file);
        error = "eeprom-file: cannot open " + path + " for reading and writing";
        return false;
    }
    // The lock covers the swap, so a transfer in progress sees either the old file or the new one.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pEeprom)
        std::fclose(m_pEeprom);
    m_pEeprom = file;
    m_nEepromSize = std::ftell(file);
    return true;
}

void ReplayBackend::SetDivergenceHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_fnDiverged = std::move(handler);
}

std::string ReplayBackend::Divergence() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_strDivergence;
}

// The count of events matched so far.
size_t ReplayBackend::Answered() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nNext;
}

// Not locked, since the event list does not change after Load.
size_t ReplayBackend::Events() const {
    return m_vEvents.size();
}

// Called with m_lock held, so the handler runs under the lock and must not call locked methods of
// this backend.
void ReplayBackend::Diverge(const std::string& message) {
    m_strDivergence = message;
    if (m_fnDiverged)
        m_fnDiverged(message);
}

const ReplayBackend::Event* ReplayBackend::Take(const std::string& came,
                                                const std::function<bool(const Event&)>& same) {
    // The first divergence stays: every later call gets nullptr and the first message is kept.
    if (!m_strDivergence.empty())
        return nullptr;
    if (m_nNext >= m_vEvents.size()) {
        Diverge("replay diverged: " + m_strFile + " ends at line " +
                std::to_string(m_vEvents.empty() ? 1 : m_vEvents.back().line) +
                ", but the program went on with: " + came);
        return nullptr;
    }
    const Event& e = m_vEvents[m_nNext];
    if (!same(e)) {
        Diverge("replay diverged at line " + std::to_string(e.line) + " of " + m_strFile +
                ": the recording expected " + Describe(e) + ", but came " + came);
        return nullptr;
    }
    // The cursor moves only past an event that matched.
    ++m_nNext;
    // The recorded run's time, on the virtual clock: its waits replay without being slept.
    const Clock::Duration at = m_tStart + std::chrono::microseconds(e.t);
    const Clock::Duration now = m_pClock->Now();
    // The clock never goes back: with start 0, e.t 5000 and now 2000 it advances by 3000, while a
    // program already past 5000 leaves it as it is.
    if (now < at)
        m_pClock->Advance(at - now);
    return &e;
}

UsbResult ReplayBackend::Init() {
    std::lock_guard<std::mutex> guard(m_lock);
    const Event* e = Take("init", [](const Event& x) { return x.op == "init"; });
    // A divergence gives Io, not the recorded result.
    return e ? e->result : UsbResult::Io;
}

UsbResult ReplayBackend::Enumerate(std::vector<UsbDeviceInfo>& out) {
    // out is cleared first, so a divergence leaves it empty.
    out.clear();
    std::lock_guard<std::mutex> guard(m_lock);
    const Event* e = Take("enumerate", [](const Event& x) { return x.op == "enumerate"; });
    if (!e)
        return UsbResult::Io;
    out = e->devices;
    for (UsbDeviceInfo& d : out) {
        // Nothing outside this process reaches a replayed speaker: no lock. Its burn journal
        // is kept under the recording's name.
        d.lockPath.clear();
        d.journalKey = "replay:" + m_strFile;
    }
    return e->result;
}

UsbResult ReplayBackend::Open(const std::string& path, std::unique_ptr<UsbDevice>& out) {
    out.reset();
    UsbResult r = UsbResult::Io;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const Event* e =
            Take("open " + path, [&](const Event& x) { return x.op == "open" && x.path == path; });
        if (e)
            r = e->result;
    }
    // The device is made after the lock is released, only for a recorded success.
    if (r == UsbResult::Ok)
        out = std::make_unique<ReplayDevice>(shared_from_this(), path);
    return r;
}

UsbResult ReplayBackend::Control(const std::string& path, uint8_t bmRequestType, uint8_t bRequest,
                                 uint16_t wValue, uint16_t wIndex, uint8_t* data, uint16_t length) {
    // Bit 7 of bmRequestType is the USB direction bit, set for device-to-host.
    const bool in = bmRequestType & 0x80;
    std::lock_guard<std::mutex> guard(m_lock);
    const Event* e = Take(
        DescribeControl(path, bmRequestType, bRequest, wValue, wIndex, length, data),
        [&](const Event& x) {
            if (x.op != "control" || x.path != path || x.bmRequestType != bmRequestType ||
                x.bRequest != bRequest || x.wValue != wValue || x.wIndex != wIndex ||
                x.wLength != length)
                return false;
            // IN requests match on the setup fields alone; their reply comes from the recording.
            if (in)
                return true;
            // A zero-length OUT transfer matches only an event with no recorded out bytes.
            if (length == 0)
                return x.out.empty();
            return data && x.out.size() == length && std::equal(x.out.begin(), x.out.end(), data);
        });
    if (!e)
        return UsbResult::Io;
    // A recorded failure returns before data is written or the EEPROM is tracked.
    if (e->result != UsbResult::Ok)
        return e->result;
    // e->in holds exactly wLength bytes, checked when parsed, and wLength equals length by the
    // match above.
    if (in && data)
        std::copy(e->in.begin(), e->in.end(), data);
    TrackEeprom(bmRequestType, wValue, data, length);
    return UsbResult::Ok;
}

UsbResult ReplayBackend::String(const std::string& path, uint8_t index, std::string& utf8) {
    std::lock_guard<std::mutex> guard(m_lock);
    const Event* e = Take("string " + std::to_string(index) + " of " + path, [&](const Event& x) {
        return x.op == "string" && x.path == path && x.index == index;
    });
    if (!e)
        return UsbResult::Io;
    if (e->result == UsbResult::Ok)
        utf8 = e->text;
    return e->result;
}

// Follows the controller's I2C master through its registers: a write transfer whose status
// then reads done, without a NACK, has put its bytes into the EEPROM. Runs under the lock.
void ReplayBackend::TrackEeprom(uint8_t bmRequestType, uint16_t wValue, const uint8_t* data,
                                uint16_t length) {
    if (!m_pEeprom || (bmRequestType & 0x60) != 0x40 || !data)
        return;
    const bool in = bmRequestType & 0x80;
    for (uint16_t i = 0; i < length; ++i) {
        // A transfer of several bytes covers consecutive registers from wValue: wValue 0x80 with
        // length 4 touches 0x80 to 0x83.
        const uint32_t reg = uint32_t{wValue} + i;
        // Registers past the end of m_regs are not tracked.
        if (reg >= sizeof m_regs)
            break;
        if (!in && reg == kRegCommand) {
            // Writing the command register arms a pending write only for the two write commands;
            // any other command disarms it.
            m_bWritePending = data[i] == kCmdWrite1 || data[i] == kCmdWrite2;
            m_regs[reg] = data[i];
        } else if (!in) {
            m_regs[reg] = data[i];
        } else if (reg == kRegCommand && m_bWritePending &&
                   !(data[i] & (kStatusBusy | kStatusNack))) {
            m_bWritePending = false;
            const bool twoBytes = m_regs[kRegCommand] == kCmdWrite2;
            // The two-byte form is low | high << 8, so 0x34 and 0x12 give 0x1234; the one-byte
            // form puts device bits 1 to 3 at bits 8 to 10, so device 0x06 and low 0x10 give
            // 0x310.
            const uint32_t position =
                twoBytes ? m_regs[kRegBlockLow] | (m_regs[kRegBlockHigh] << 8)
                         : m_regs[kRegBlockLow] | ((m_regs[kRegBlockDevice] & 0x0Eu) << 7);
            // At most 16 data bytes, the registers from kRegBlockData up to just below kRegCount.
            const uint8_t count = std::min<uint8_t>(m_regs[kRegCount], 16);
            // Bytes go to consecutive offsets wrapped by the file size: a 256-byte file takes
            // position 0x310 at offset 0x10; an empty file receives nothing.
            for (uint8_t k = 0; k < count && m_nEepromSize > 0; ++k) {
                // An EEPROM ignores the address bits above its size.
                const long at = static_cast<long>((position + k) % m_nEepromSize);
                if (std::fseek(m_pEeprom, at, SEEK_SET) == 0)
                    std::fputc(m_regs[kRegBlockData + k], m_pEeprom);
            }
            // Flushed after each completed write, so the file shows it at once.
            std::fflush(m_pEeprom);
        } else if (reg == kRegCommand && (data[i] & kStatusNack)) {
            m_bWritePending = false;
        }
    }
}

// Only backends loaded after this call take the new handler.
void SetReplayDivergenceHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard<std::mutex> guard(HandlerLock());
    Handler() = std::move(handler);
}

std::function<void(const std::string&)> ReplayDivergenceHandler() {
    std::lock_guard<std::mutex> guard(HandlerLock());
    return Handler();
}

} // namespace dormane::sim
