// What every platform's download shares: the URLs, the options, the limits, the files and
// the result texts.
#include "Download.h"

#include "DownloadTarget.h"
#include "Paths.h"

#include <atomic>
#include <mutex>

namespace dormane {

namespace {

// g_options is shared between threads: SetDownloadOptions and GetDownloadOptions copy the whole
// struct under the mutex.
std::mutex g_optionsMutex;
DownloadOptions g_options;

// Tells the files of the downloads of one process apart (the process id tells the
// processes apart).
std::atomic<unsigned> g_nextTarget{0};

// Seconds(1) gives "1 second", and Seconds(30) gives "30 seconds".
std::string Seconds(long seconds) {
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

} // namespace

std::string UserAgent() {
    return std::string("dormane/") + DORMANE_VERSION + " (" + DownloadSystemName() + ")";
}

std::string UrlForDisplay(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const size_t authority = scheme + 3;
    const size_t end = url.find_first_of("/?#", authority);
    const size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
    if (at == std::string::npos || at < authority)
        return url;
    return url.substr(0, authority) + "***" + url.substr(at);
}

std::string CaFileIgnoredNote(const std::string& caFile) {
    // Empty when no CA file was given or when it is used, so the caller prints a note only when
    // the option has no effect.
    if (caFile.empty() || CaFileIsUsed())
        return {};
    return "--ca-file " + caFile +
           " is ignored on Windows: the Windows certificate store decides which servers are "
           "trusted";
}

TransferWatch::TransferWatch(const DownloadOptions& options, Clock::time_point start)
    : m_tStart(start), m_deadline(std::chrono::seconds(options.deadlineSec)),
      m_window(std::chrono::seconds(options.minRateWindowSec)), m_nMinBytes(options.minRateBytes),
      m_nDeadlineSec(options.deadlineSec), m_nWindowSec(options.minRateWindowSec) {
    // The first sample (start, 0) lets the first full window be measured from the very beginning.
    m_samples.emplace_back(start, 0);
}

// The deadline is checked first and counts from the start. The rate test begins only once a whole
// window has passed. With a 30-second window, samples are taken at least 1.875 s apart; at now =
// 40 s the front sample is the last one at or before 10 s, so the span measured lies between 30
// and about 31.9 s. received must never shrink, or the unsigned difference wraps.
std::string TransferWatch::Check(uint64_t received, Clock::time_point now) {
    if (now - m_tStart >= m_deadline)
        return "the download did not end within " + Seconds(m_nDeadlineSec) + " (" +
               std::to_string(received) + " bytes arrived)";
    // A few samples per window are enough; the window measured is at most 1/16 longer.
    if (now - m_samples.back().first >= m_window / 16)
        m_samples.emplace_back(now, received);
    if (now - m_tStart < m_window)
        return {};
    // The front sample is the last one at or before the window's start.
    const Clock::time_point windowStart = now - m_window;
    while (m_samples.size() >= 2 && m_samples[1].first <= windowStart)
        m_samples.pop_front();
    if (received - m_samples.front().second < m_nMinBytes)
        return "fewer than " + std::to_string(m_nMinBytes) + " bytes arrived in the last " +
               Seconds(m_nWindowSec) + " (" + std::to_string(received) + " bytes in all)";
    return {};
}

// The owned image file is deleted from disk, not just forgotten.
void OwnImage::Reset() {
    if (!m_strPath.empty())
        files::RemoveFile(m_strPath);
    m_strPath.clear();
}

// A previously owned file is removed before the new path is taken, so at most one is kept.
void OwnImage::Take(std::string path) {
    Reset();
    m_strPath = std::move(path);
}

namespace download {

// The temp file is removed unless Finish has handed it to an OwnImage.
TargetFile::~TargetFile() {
    m_file.Close();
    if (!m_strPath.empty())
        files::RemoveFile(m_strPath);
}

// Names are g_strFirmwarePath + "." + process id + "-" + counter; with process id 4321 this tries
// ".4321-0", ".4321-1" and so on, up to 100 times. It stops early when a create failed and the
// candidate does not exist, since the failure is then not a name clash.
bool TargetFile::Create(std::string& why) {
    if (g_strFirmwarePath.empty())
        InitLocalAppPaths();
    // The Temp folder may have been removed since start-up.
    if (g_strFirmwarePath.empty() || !MakeFolders(TempFolder(), 0700)) {
        why = "the folder " + TempFolder() + " cannot be created";
        return false;
    }
    const std::string stem =
        g_strFirmwarePath + "." + std::to_string(files::CurrentProcessId()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = stem + std::to_string(g_nextTarget.fetch_add(1));
        if (m_file.CreateNew(candidate)) {
            m_strPath = candidate;
            files::HideFile(candidate);
            return true;
        }
        if (!files::Exists(candidate))
            break;
    }
    why = "the temp file " + g_strFirmwarePath + " cannot be created (" + files::LastErrorText() +
          ")";
    return false;
}

// Each write goes at offset m_nSize, so the chunks are appended in order. m_nSize grows only on
// success.
bool TargetFile::Write(const void* data, size_t size) {
    if (!m_file.WriteAt(m_nSize, data, size))
        return false;
    m_nSize += size;
    return true;
}

// The file is read back and its length compared with the bytes written. A copy is then written
// whole to ".new" and moved onto g_strFirmwarePath, so that path never holds half an image. The
// downloaded file itself goes to own when given; otherwise the destructor removes it.
bool TargetFile::Finish(OwnImage* own, std::string& why) {
    m_file.Close();
    std::string image;
    if (!files::ReadSmallFile(m_strPath, kMaxBodyBytes + 1, image) || image.size() != m_nSize) {
        why = "the temp file " + m_strPath + " could not be written";
        return false;
    }
    // A copy of the image, whole and flushed before it takes the place of the previous one.
    const std::string fresh = m_strPath + ".new";
    files::RemoveFile(fresh);
    std::string reason;
    if (!files::CreateNewFile(fresh, reinterpret_cast<const uint8_t*>(image.data()), image.size(),
                              reason)) {
        why = "the temp file " + g_strFirmwarePath + " could not be written (" + reason + ")";
        return false;
    }
    files::HideFile(fresh);
    if (!files::MoveIntoPlace(fresh, g_strFirmwarePath, reason)) {
        files::RemoveFile(fresh);
        why = "the temp file " + g_strFirmwarePath + " could not be written (" + reason + ")";
        return false;
    }
    if (own) {
        own->Take(m_strPath);
        m_strPath.clear(); // handed over
    }
    return true;
}

} // namespace download

std::string FirmwareUrl(bool enableStandby, const std::string& baseUrl) {
    std::string url = baseUrl;
    // Trailing slashes are stripped, so a base ending in "//" still gets exactly the one separator
    // that the path supplies.
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    url += enableStandby ? kStandbyFirmwarePath : kNonStandbyFirmwarePath;
    return url;
}

void SetDownloadOptions(const DownloadOptions& options) {
    std::lock_guard lock(g_optionsMutex);
    g_options = options;
}

DownloadOptions GetDownloadOptions() {
    std::lock_guard lock(g_optionsMutex);
    return g_options;
}

// Any code not listed here, including an unexpected value, gives "unknown download result".
const char* DescribeDownloadResult(int code) {
    switch (code) {
    case kDownloadOk:
        return "downloaded";
    case kDownloadFileFailed:
        return "the temp file could not be created or written";
    case kDownloadNoInternet:
        return "the download could not be set up";
    case kDownloadOpenUrlFailed:
        return "the firmware server could not be reached or the URL could not be opened";
    case kDownloadReadFailed:
        return "the transfer broke off before the whole image arrived";
    default:
        return "unknown download result";
    }
}

} // namespace dormane
