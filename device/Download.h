#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace dormane {

// Result codes of a download, as the download thread posts them.
inline constexpr int kDownloadOk = 48;            // the whole body is in the temp file
inline constexpr int kDownloadFileFailed = 51;    // the temp file could not be created or written
inline constexpr int kDownloadNoInternet = 52;    // the transfer could not be set up
inline constexpr int kDownloadOpenUrlFailed = 53; // failed before the first byte of the body
inline constexpr int kDownloadReadFailed = 54;    // failed or cancelled after that

inline constexpr long kConnectTimeoutMs = 10000;
// A transfer during which no byte arrives for this long has stalled and fails.
inline constexpr long kStallTimeoutSec = 30;
// However the bytes come, a download ends after this long: the image is at most 1 MiB,
// which even a slow line brings in well under a minute.
inline constexpr long kDownloadDeadlineSec = 300;
// A transfer that brings fewer than kMinRateBytes in the last kMinRateWindowSec seconds
// (a server that sends a byte now and then, which the stall watch never sees) fails.
inline constexpr uint64_t kMinRateBytes = 1024;
inline constexpr long kMinRateWindowSec = 60;
// No image of this speaker is larger than its 64 KB EEPROM: a body past this is not one.
inline constexpr uint64_t kMaxBodyBytes = 1024 * 1024;

inline constexpr const char* kFirmwareBaseUrl = "https://firmware.voxtrel.com";
inline constexpr const char* kStandbyFirmwarePath =
    "/pm/pm_firmware/pelko_zuro/pelko_z_standby_V8.13_000E6094h.bin";
inline constexpr const char* kNonStandbyFirmwarePath =
    "/pm/pm_firmware/pelko_zuro/pelko_z_non_standby_V8.03_000E4712h.bin";

// The URL of the image for a mode: firmware 8.13 lets the speaker go to standby, 8.03 keeps
// it on. Slashes at the end of baseUrl are dropped so that a mirror may be written either way.
std::string FirmwareUrl(bool enableStandby, const std::string& baseUrl = kFirmwareBaseUrl);

// A URL as it is shown and stored (messages, the log, the support report): without the user
// name and password a URL may carry (https://user:secret@host/ gives https://***@host/). The
// download itself still uses them.
std::string UrlForDisplay(const std::string& url);

// What every download says it is: "dormane/VERSION (OS)", so that a mirror's operator can
// tell our requests from others and which release makes them.
std::string UserAgent();
// The OS part of it, from the download's platform file ("Linux", "Windows").
const char* DownloadSystemName();

// Process-wide download settings (the command line's --firmware-base-url and --ca-file).
struct DownloadOptions {
    std::string baseUrl = kFirmwareBaseUrl; // where FirmwareUrl callers take the images from
    std::string caFile; // a PEM file trusted in addition to the system's CA store; empty: none
    // The limits above; tests make them small instead of waiting minutes.
    long stallTimeoutSec = kStallTimeoutSec;
    long deadlineSec = kDownloadDeadlineSec;
    uint64_t minRateBytes = kMinRateBytes;
    long minRateWindowSec = kMinRateWindowSec;
};
void SetDownloadOptions(const DownloadOptions& options);
DownloadOptions GetDownloadOptions();

// Whether --ca-file is used on this platform: on Windows the system's certificate store
// alone decides, and a CA file given there is ignored. CaFileIgnoredNote is the line that
// says so (empty where the file is used or none was given).
bool CaFileIsUsed();
std::string CaFileIgnoredNote(const std::string& caFile);

// The deadline and the minimum rate of a transfer, fed with the body bytes received so far.
class TransferWatch {
public:
    using Clock = std::chrono::steady_clock;
    TransferWatch(const DownloadOptions& options, Clock::time_point start);
    // Empty while the transfer may go on; otherwise the sentence why it must end.
    std::string Check(uint64_t received, Clock::time_point now);

private:
    Clock::time_point m_tStart;
    Clock::duration m_deadline;
    Clock::duration m_window;
    uint64_t m_nMinBytes;
    long m_nDeadlineSec;
    long m_nWindowSec;
    // (when, bytes so far): enough of the past to know what arrived within the window.
    std::deque<std::pair<Clock::time_point, uint64_t>> m_samples;
};

// This run's own copy of a downloaded image: the file the burn reads, which no other
// download ever writes. The file is removed when the object is reset or goes.
class OwnImage {
public:
    OwnImage() = default;
    ~OwnImage() { Reset(); }
    OwnImage(const OwnImage&) = delete;
    OwnImage& operator=(const OwnImage&) = delete;

    const std::string& Path() const { return m_strPath; }
    void Reset();
    void Take(std::string path); // removes the file held before

private:
    std::string m_strPath;
};

// Fetches url (https, http or file) into a private file of this run's own beside
// g_strFirmwarePath (created new with mode 0600, never through a link); fills the paths first
// when InitLocalAppPaths has not run. The body is streamed to that file as it arrives. Only a
// whole body counts: an HTTP status other than 200 gives 53, and so does a file:// URL that
// names no regular file (a FIFO is refused at once, never waited on); a body that ends before
// its Content-Length, a connection that closes early, a body past kMaxBodyBytes, a stall of
// stallTimeoutSec, fewer than minRateBytes in minRateWindowSec or a transfer past deadlineSec
// give 54. A whole image is then moved into place at g_strFirmwarePath in one step (never
// written through what is there) and handed over in own, which the burn reads: another
// download that runs at the same time never changes it. Without own the run's file is removed
// once the image is in place. After a failure nothing is left of the run's file, and
// g_strFirmwarePath holds what it held before.
// Returns one of the codes above; reason, when given, receives a sentence on a failure.
// Safe to call from any thread, any number of downloads at once.
int DownloadFile(const std::string& url, std::string* reason = nullptr, OwnImage* own = nullptr);

// Makes every download in progress end soon with kDownloadReadFailed. Downloads that start
// after the call are not affected. Callable from any thread.
void CancelDownloads();

// Short English meaning of a download result, for the command line.
const char* DescribeDownloadResult(int code);

} // namespace dormane
