/*
 * Implements the recording backend, which forwards each call to the wrapped backend and then
 * writes one JSON line for it. Every line carries the time in microseconds since construction.
 * Open wraps each opened device in a RecordingDevice, so its control transfers and string reads
 * are logged through the same Write. Write serialises the file and the error count under m_lock.
 * StartRecording creates the file, puts the wrapper in front of the transport's current backend
 * and updates a note file that names the newest recording.
 */
#include "UsbRecorder.h"

#include "Backup.h"
#include "FileSystem.h"
#include "Settings.h"
#include "TextUtf8.h"
#include "Transport.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace dormane {
namespace {

// The note holds one path.
constexpr size_t kMaxNoteBytes = 64 * 1024;

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : ValidUtf8(text)) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
            out += escaped;
        } else {
            out += ch; // valid UTF-8 passes as it is
        }
    }
    return out + "\"";
}

// Writes the number as a quoted JSON string so that its width is kept. For example, Hex(0x1D, 4)
// gives "0x001D" with the quotes.
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "\"0x%0*X\"", digits, value);
    return text;
}

// Begins with a comma because it is always appended after other fields.
std::string ResultField(UsbResult r) {
    return ",\"result\":" + JsonString(UsbResultName(r));
}

// The interface classes become a JSON array of numbers, and the descriptors become a hex string,
// which is empty when the backend holds none.
std::string DeviceJson(const UsbDeviceInfo& d) {
    std::string classes;
    for (uint8_t c : d.interfaceClasses)
        classes += (classes.empty() ? "" : ",") + std::to_string(c);
    return "{\"path\":" + JsonString(d.path) + ",\"vid\":" + Hex(d.vid, 4) +
           ",\"pid\":" + Hex(d.pid, 4) + ",\"bcdDevice\":" + Hex(d.bcdDevice, 4) +
           ",\"classes\":[" + classes + "],\"descriptors\":\"" +
           HexBytes(d.descriptors.data(), d.descriptors.size()) + "\"}";
}

// Uses gmtime_s or gmtime_r, which fill a local tm instead of a shared static one.
std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// An opened device whose transfers and string reads go to the recording.
class RecordingDevice final : public UsbDevice {
public:
    // The device keeps a reference to the recorder, so the recorder must outlive every device it
    // opened.
    RecordingDevice(RecordingBackend& recorder, std::unique_ptr<UsbDevice> inner, std::string path)
        : m_recorder(recorder), m_pInner(std::move(inner)), m_strPath(std::move(path)) {}

    UsbResult ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                              uint16_t wIndex, uint8_t* data, uint16_t length) override {
        const bool in = bmRequestType & 0x80;
        // The bytes sent, taken before the call: a backend may use the buffer as it likes.
        const std::string out = in || !data ? std::string() : HexBytes(data, length);
        const UsbResult r =
            m_pInner->ControlTransfer(bmRequestType, bRequest, wValue, wIndex, data, length);
        // Received bytes are logged only for a successful IN transfer with a buffer, and the log
        // covers the whole requested length.
        const std::string received =
            in && r == UsbResult::Ok && data ? HexBytes(data, length) : std::string();
        m_recorder.Write(
            "control",
            ",\"path\":" + JsonString(m_strPath) + ",\"bmRequestType\":" + Hex(bmRequestType, 2) +
                ",\"bRequest\":" + Hex(bRequest, 2) + ",\"wValue\":" + Hex(wValue, 4) +
                ",\"wIndex\":" + Hex(wIndex, 4) + ",\"wLength\":" + std::to_string(length) +
                ",\"out\":\"" + out + "\"" + ResultField(r) + ",\"in\":\"" + received + "\"");
        return r;
    }

    // On failure the text is logged as "", whatever utf8 was left holding.
    UsbResult ReadString(uint8_t index, std::string& utf8) override {
        const UsbResult r = m_pInner->ReadString(index, utf8);
        m_recorder.Write("string",
                         ",\"path\":" + JsonString(m_strPath) +
                             ",\"index\":" + std::to_string(index) + ResultField(r) +
                             ",\"text\":" + JsonString(r == UsbResult::Ok ? utf8 : std::string()));
        return r;
    }

private:
    RecordingBackend& m_recorder;
    std::unique_ptr<UsbDevice> m_pInner;
    std::string m_strPath;
};

} // namespace

// For example, {0x0A, 0xFF} gives "0AFF".
std::string HexBytes(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

// Takes the clock once, and every line's "t" is an offset from this start. A failed header write
// only counts an error.
RecordingBackend::RecordingBackend(std::shared_ptr<UsbBackend> inner, std::FILE* file,
                                   std::string program, std::string version)
    : m_pInner(std::move(inner)), m_pClock(CurrentClock()), m_tStart(m_pClock->Now()),
      m_pFile(file) {
    const std::string header = "{\"recording\":" + std::to_string(kRecordingFormat) +
                               ",\"program\":" + JsonString(program) +
                               ",\"version\":" + JsonString(version) +
                               ",\"backend\":" + JsonString(m_pInner->Name()) +
                               ",\"started\":" + JsonString(UtcNow()) + "}\n";
    std::lock_guard<std::mutex> guard(m_lock);
    if (std::fputs(header.c_str(), m_pFile) < 0 || std::fflush(m_pFile) != 0)
        ++m_nWriteErrors;
}

// Closes the file it was given.
RecordingBackend::~RecordingBackend() {
    std::fclose(m_pFile);
}

// The fields must start with a comma, as ResultField and every caller's text do. A failed write or
// flush counts an error and changes nothing that the caller sees.
void RecordingBackend::Write(const char* op, const std::string& fields) {
    const auto since =
        std::chrono::duration_cast<std::chrono::microseconds>(m_pClock->Now() - m_tStart);
    const std::string line =
        "{\"t\":" + std::to_string(since.count()) + ",\"op\":\"" + op + "\"" + fields + "}\n";
    std::lock_guard<std::mutex> guard(m_lock);
    if (std::fputs(line.c_str(), m_pFile) < 0 || std::fflush(m_pFile) != 0)
        ++m_nWriteErrors;
}

uint64_t RecordingBackend::WriteErrors() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nWriteErrors;
}

// Each call runs on the wrapped backend first, so the line records the real result, which is then
// returned unchanged.
UsbResult RecordingBackend::Init() {
    const UsbResult r = m_pInner->Init();
    Write("init", ResultField(r));
    return r;
}

// The line lists whatever out holds, even when the enumeration failed.
UsbResult RecordingBackend::Enumerate(std::vector<UsbDeviceInfo>& out) {
    const UsbResult r = m_pInner->Enumerate(out);
    std::string devices;
    for (const UsbDeviceInfo& d : out)
        devices += (devices.empty() ? "" : ",") + DeviceJson(d);
    Write("enumerate", ResultField(r) + ",\"devices\":[" + devices + "]");
    return r;
}

// The device is wrapped only when the open succeeded and produced one. Otherwise out is cleared,
// so the caller never keeps an unrecorded device.
UsbResult RecordingBackend::Open(const std::string& path, std::unique_ptr<UsbDevice>& out) {
    std::unique_ptr<UsbDevice> inner;
    const UsbResult r = m_pInner->Open(path, inner);
    Write("open", ",\"path\":" + JsonString(path) + ResultField(r));
    if (r == UsbResult::Ok && inner)
        out = std::make_unique<RecordingDevice>(*this, std::move(inner), path);
    else
        out.reset();
    return r;
}

// Waits are forwarded but not recorded.
UsbResult RecordingBackend::WaitForChange(Clock::Duration timeout) {
    return m_pInner->WaitForChange(timeout);
}

UsbResult RecordingBackend::SystemHardwareIdLists(std::vector<std::vector<std::string>>& out) {
    return m_pInner->SystemHardwareIdLists(out);
}

// The FILE is handed to the RecordingBackend, which closes it. The wrapper shares ownership of the
// previous backend.
bool StartRecording(const std::string& path, const std::string& program, const std::string& version,
                    std::string& reason) {
    // Like a backup: a new private file, never an existing one replaced, never a link
    // followed (a recording named after a backup must not overwrite it).
    std::FILE* file = files::CreateNewFileStream(path, reason);
    if (!file)
        return false;
    std::shared_ptr<UsbBackend> inner = rmSharedBackend();
    rmSetBackend(std::make_shared<RecordingBackend>(std::move(inner), file, program, version));
    // Noted for the support report; a recording that cannot be noted is still made.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(files::U8Path(path), ec);
    // When the path cannot be made absolute, it is noted as given.
    NoteLastRecording(ec ? path : files::U8String(absolute));
    return true;
}

// Any failure here leaves the note as it was and reports nothing.
void NoteLastRecording(const std::string& recordingPath) {
    const std::string note = LastRecordingNotePath();
    if (!files::MakePrivateFolders(settings::DataFolder()))
        return;
    // Written beside the note and moved over it in one step: the note in place is replaced,
    // never written through (it may be a link another program put there).
    const std::string fresh = note + "." + std::to_string(files::CurrentProcessId()) + ".new";
    // The temporary name carries the process ID, so two processes do not share it. A leftover from
    // an earlier run with the same ID is removed before the file is created anew.
    files::RemoveFile(fresh);
    const std::string text = recordingPath + "\n";
    std::string reason;
    if (!files::CreateNewFile(fresh, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                              reason))
        return;
    if (!files::MoveIntoPlace(fresh, note, reason))
        files::RemoveFile(fresh);
}

std::string LastRecordingNotePath() {
    return files::JoinPath(settings::DataFolder(), "last-recording");
}

// The note is read only when ReadOwnFile accepts it within kMaxNoteBytes. Only the first line
// counts, cut at a CR or an LF.
std::string LastRecordingPath() {
    std::string text;
    if (files::ReadOwnFile(LastRecordingNotePath(), kMaxNoteBytes, text) != files::OwnFileRead::Ok)
        return {};
    const size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

} // namespace dormane
