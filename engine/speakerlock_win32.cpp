// The speaker lock on Windows: the lock path (a simulated speaker's eeprom-file) is opened for
// writing and one byte far past any content is locked with LockFileEx. Only who may write the
// file can take it; the byte lies beyond anything the EEPROM's own reads and writes touch, so
// the lock never stands in their way; Windows drops it with the handle or the process. Who
// holds it cannot be learned from Windows, so a holder is "another program".
//
// A real speaker has no lock path: WinUSB lets one handle open a device at a time, and the
// transport holds its handle from the selection until it lets the speaker go, so no other
// program can drive the speaker meanwhile (its open fails and it is told the speaker is busy),
// and a user who cannot open the device cannot keep its owner out. A named object in the
// Global namespace would not do: any user can create it first and hold it.
#include "SpeakerLock.h"

#include "WinText.h"

#include <chrono>
#include <new>
#include <thread>

namespace dormane {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
// The locked byte: far beyond the end of any EEPROM file.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0;

class ByteLock final : public SpeakerLock {
public:
    explicit ByteLock(HANDLE file) : m_file(file) {}
    ~ByteLock() override { CloseHandle(m_file); } // closing the handle drops the lock
    ByteLock(const ByteLock&) = delete;
    ByteLock& operator=(const ByteLock&) = delete;

private:
    HANDLE m_file;
};

bool LockByte(HANDLE file) {
    OVERLAPPED at{};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

} // namespace

LockResult TakeSpeakerLock(const std::string& lockPath, int waitMs,
                           std::unique_ptr<SpeakerLock>& lock, SpeakerLockHolder& holder,
                           std::string& reason) {
    lock.reset();
    holder = SpeakerLockHolder{};
    // Shared with every other handle, so that the EEPROM file stays usable by all; never
    // created, never through a link.
    const HANDLE file =
        CreateFileW(win::Widen(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = "cannot open " + lockPath + " for writing: " + win::ErrorText(GetLastError());
        return LockResult::Failed;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        reason = lockPath + " is not a regular file";
        return LockResult::Failed;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (LockByte(file)) {
            lock.reset(new (std::nothrow) ByteLock(file));
            if (lock)
                return LockResult::Taken;
            CloseHandle(file);
            reason = "no memory for the lock of " + lockPath;
            return LockResult::Failed;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
            CloseHandle(file);
            reason = "cannot lock " + lockPath + ": " + win::ErrorText(error);
            return LockResult::Failed;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(kPollInterval);
    }
    CloseHandle(file);
    return LockResult::Busy;
}

} // namespace dormane
