// The speaker lock on POSIX: flock(2) on the device's own node (or the simulated speaker's
// eeprom-file), opened for writing. A user who may not write the node cannot open it so, and
// so can neither hold the lock nor plant anything in its place; the holder is named from the
// kernel's table of locks, which nobody can write into.
#include "SpeakerLock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <thread>

namespace dormane {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);

class FlockLock final : public SpeakerLock {
public:
    explicit FlockLock(int fd) : m_fd(fd) {}
    ~FlockLock() override { close(m_fd); } // closing the last descriptor drops the lock
    FlockLock(const FlockLock&) = delete;
    FlockLock& operator=(const FlockLock&) = delete;

private:
    int m_fd;
};

// Opens the path for writing, as a driver of the speaker must be able to: never created,
// never through a link, never blocking, and only a regular file (the eeprom-file) or a
// character device (the USB device node).
int OpenLockTarget(const std::string& path, std::string& reason) {
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        reason = "cannot open " + path + " for writing: " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
        close(fd);
        reason = path + " is neither a device nor a regular file";
        return -1;
    }
    return fd;
}

std::string ProgramOf(long pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    std::FILE* file = std::fopen(path, "re");
    if (!file)
        return {};
    char name[64] = {};
    const bool read = std::fgets(name, sizeof name, file) != nullptr;
    std::fclose(file);
    if (!read)
        return {};
    name[std::strcspn(name, "\n")] = '\0';
    return name;
}

// The process that holds a flock on the file behind fd, from /proc/locks (its lines read
// "1: FLOCK  ADVISORY  WRITE 1234 00:05:567 0 EOF", the device in hexadecimal, the inode in
// decimal; waiters are marked "->"). Nobody: pid 0.
SpeakerLockHolder ReadHolder(int fd) {
    SpeakerLockHolder holder;
    struct stat st {};
    std::FILE* locks = fstat(fd, &st) == 0 ? std::fopen("/proc/locks", "re") : nullptr;
    if (!locks)
        return holder;
    char line[256];
    while (std::fgets(line, sizeof line, locks)) {
        if (std::strstr(line, "->"))
            continue;
        char kind[16] = {};
        long pid = 0;
        unsigned devMajor = 0, devMinor = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &devMajor, &devMinor,
                        &inode) != 5 ||
            std::strcmp(kind, "FLOCK") != 0)
            continue;
        if (devMajor == major(st.st_dev) && devMinor == minor(st.st_dev) && inode == st.st_ino &&
            pid > 0) {
            holder.pid = pid;
            holder.program = ProgramOf(pid);
            break;
        }
    }
    std::fclose(locks);
    return holder;
}

} // namespace

LockResult TakeSpeakerLock(const std::string& lockPath, int waitMs,
                           std::unique_ptr<SpeakerLock>& lock, SpeakerLockHolder& holder,
                           std::string& reason) {
    lock.reset();
    const int fd = OpenLockTarget(lockPath, reason);
    if (fd < 0)
        return LockResult::Failed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lock.reset(new (std::nothrow) FlockLock(fd));
            if (lock)
                return LockResult::Taken;
            close(fd);
            reason = "no memory for the lock of " + lockPath;
            return LockResult::Failed;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            reason = "cannot lock " + lockPath + ": " + std::strerror(errno);
            close(fd);
            return LockResult::Failed;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(kPollInterval);
    }
    holder = ReadHolder(fd);
    close(fd);
    return LockResult::Busy;
}

} // namespace dormane
