#pragma once

#include <memory>
#include <string>

// One program at a time drives a speaker's controller, across processes and users: an
// exclusive lock on something that only those who may drive the speaker can open, which the
// kernel drops when the holder dies. Nobody else can take it, so nobody else can keep the
// owner from the speaker, nor pose as its holder. Everything that drives the controller's I2C
// master holds it (an attach, a burn to the end of its read-back, a dump, a backup).
//
// The lock stands on the device's lockPath (UsbDeviceInfo): the USB device node for a real
// speaker on Linux, which the udev rule opens to the seat's user alone; the eeprom-file of a
// simulated speaker. One backend per platform: flock(2) on the path opened for writing
// (engine/speakerlock_posix.cpp); on Windows a byte-range lock on a file opened for writing,
// and for a real speaker the WinUSB device handle itself, which WinUSB lets one process hold
// at a time (engine/speakerlock_win32.cpp).
namespace dormane {

// How long a second process waits for the speaker before it refuses.
inline constexpr int kSpeakerLockWaitMs = 3000;

// Who holds a speaker, as the system tells it (pid 0 when it cannot be learned safely).
struct SpeakerLockHolder {
    long pid = 0;
    std::string program;
    // "PID 1234 (dormane-cli)", or "another program" when the system does not tell.
    std::string Describe() const;
};

// A lock that is held. Releasing is destruction.
class SpeakerLock {
public:
    virtual ~SpeakerLock() = default;
};

enum class LockResult { Taken, Busy, Failed };

// Takes the lock on lockPath (a device's UsbDeviceInfo::lockPath), waiting up to waitMs for a
// holder to let go. The path is opened for writing and never created: who cannot write it
// cannot lock it. Busy fills holder; Failed fills reason (the path cannot be used).
LockResult TakeSpeakerLock(const std::string& lockPath, int waitMs,
                           std::unique_ptr<SpeakerLock>& lock, SpeakerLockHolder& holder,
                           std::string& reason);

// A short, stable hexadecimal name for a key that may be a long path (FNV-1a, 64 bits).
std::string KeyDigest(const std::string& key);

} // namespace dormane
