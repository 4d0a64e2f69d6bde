/*
 * Gives the engine its file operations over POSIX calls: an object that reads and writes a raw
 * descriptor at explicit offsets, plus helpers that create, append, read, move and remove files,
 * and a few process and clock queries. Every open goes through OpenRegular or CreatePrivate, which
 * add kQuietOpen. OpenRegular accepts only a regular file, and CreatePrivate gives every new file
 * owner-only permissions. The helpers for the user's own files open with O_NOFOLLOW and compare
 * the file's owner with the effective user ID. A failure either leaves errno for LastErrorText or
 * fills a reason string.
 */
#include "FileSystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace dormane::files {

const char kPathSeparator = '/';

namespace {

// Added to every open. The descriptor is not inherited across exec, a terminal at the path does
// not become the controlling one, and the open itself never waits.
constexpr int kQuietOpen = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
// What a new file and a new folder get, whatever the umask.
constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateFolder = 0700;

// RandomAccessFile keeps its descriptor in an intptr_t, the type the Windows build fills with a
// HANDLE; -1 marks it closed.
int Fd(intptr_t handle) {
    return static_cast<int>(handle);
}

// Opens without blocking (a FIFO planted at the path cannot hang the program) and keeps
// only a regular file.
int OpenRegular(const std::string& path, int flags, mode_t mode = 0) {
    const int fd = open(path.c_str(), flags | kQuietOpen, mode);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // EINVAL stops a caller that tests errno, as OpenOrCreate does for ENOENT, from taking a
        // folder or FIFO for a missing file.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// A new regular file, never through a link and never replacing anything, private whatever
// the umask (it can only take bits away from the mode open is given).
int CreatePrivate(const std::string& path, int access) {
    const int fd =
        open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | kQuietOpen, kPrivateFile);
    // fchmod sets the exact mode after the umask. On failure the file just made is unlinked and
    // errno is restored, since close and unlink may overwrite it.
    if (fd >= 0 && fchmod(fd, kPrivateFile) != 0) {
        const int error = errno;
        close(fd);
        unlink(path.c_str());
        errno = error;
        return -1;
    }
    return fd;
}

// Loops because write may take fewer bytes than asked. EINTR is retried, and a zero-byte write
// becomes EIO so errno never holds a stale or zero value.
bool WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

RandomAccessFile::~RandomAccessFile() {
    Close();
}

bool RandomAccessFile::Open(const std::string& path, bool forWriting) {
    Close();
    m_handle = OpenRegular(path, forWriting ? O_RDWR : O_RDONLY);
    return m_handle >= 0;
}

bool RandomAccessFile::OpenOrCreate(const std::string& path, bool& created) {
    Close();
    created = false;
    // Opens first and creates only on ENOENT. If another process creates the file between the two
    // calls, O_EXCL fails with EEXIST and the file it made is opened instead, with created left
    // false.
    int fd = OpenRegular(path, O_RDWR);
    if (fd < 0 && errno == ENOENT) {
        fd = CreatePrivate(path, O_RDWR);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = OpenRegular(path, O_RDWR);
    }
    m_handle = fd;
    return fd >= 0;
}

bool RandomAccessFile::CreateNew(const std::string& path) {
    Close();
    m_handle = CreatePrivate(path, O_RDWR);
    return m_handle >= 0;
}

void RandomAccessFile::Close() {
    if (m_handle >= 0)
        close(Fd(m_handle));
    m_handle = -1;
}

bool RandomAccessFile::IsOpen() const {
    return m_handle >= 0;
}

// -1 when the object is closed or fstat fails.
int64_t RandomAccessFile::Size() const {
    struct stat st {};
    if (m_handle < 0 || fstat(Fd(m_handle), &st) != 0)
        return -1;
    return st.st_size;
}

// Returns the count read, short only at end of file, or -1 on error. For example, 10 bytes asked
// at offset 95 of a 100-byte file gives 5. pread leaves the descriptor's own offset alone, so no
// seek is involved.
int64_t RandomAccessFile::ReadAt(uint64_t offset, void* buffer, size_t size) const {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t n =
            pread(Fd(m_handle), bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// False when pwrite fails or writes nothing; an EINTR is retried.
bool RandomAccessFile::WriteAt(uint64_t offset, const void* data, size_t size) const {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n =
            pwrite(Fd(m_handle), bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool AppendToOwnFile(const std::string& path, const std::string& text) {
    // Appends text, creating the file privately when it is missing, but never through a symbolic
    // link at the path itself.
    int fd = OpenRegular(path, O_WRONLY | O_APPEND | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT)
        fd = CreatePrivate(path, O_WRONLY | O_APPEND);
    if (fd < 0 && errno == EEXIST) // made by another writer just now
        fd = OpenRegular(path, O_WRONLY | O_APPEND | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st {};
    // Ownership is checked on the open descriptor, so the check and the write concern the same
    // file.
    bool ok = fstat(fd, &st) == 0 && st.st_uid == geteuid();
    ok = ok && WriteAll(fd, text.data(), text.size());
    close(fd);
    return ok;
}

// fsync runs before close so success means the data reached the disk. Any failure after the create
// unlinks the file again, leaving the name free.
bool CreateNewFile(const std::string& path, const uint8_t* data, size_t size, std::string& reason) {
    const int fd = CreatePrivate(path, O_WRONLY);
    if (fd < 0) {
        reason = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!WriteAll(fd, data, size) || fsync(fd) != 0) {
        reason = "cannot write " + path + ": " + std::strerror(errno);
        close(fd);
        unlink(path.c_str());
        return false;
    }
    if (close(fd) != 0) {
        reason = "cannot write " + path + ": " + std::strerror(errno);
        unlink(path.c_str());
        return false;
    }
    return true;
}

std::FILE* CreateNewFileStream(const std::string& path, std::string& reason) {
    const int fd = CreatePrivate(path, O_WRONLY);
    if (fd < 0) {
        // EEXIST gets its own wording instead of the system's text.
        reason = "cannot create " + path + ": " +
                 (errno == EEXIST ? std::string("something is there already") : LastErrorText());
        return nullptr;
    }
    // Writes block as they would on any file; only the open had to be quiet.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* stream = fdopen(fd, "wb");
    if (!stream) {
        reason = "cannot create " + path + ": " + LastErrorText();
        close(fd);
        unlink(path.c_str());
    }
    return stream;
}

// Sorts the failures before reading. ENOENT or ENOTDIR gives Missing, and the ELOOP raised by
// O_NOFOLLOW gives Link only when lstat confirms the path is a symbolic link. out keeps data only
// for Ok.
OwnFileRead ReadOwnFile(const std::string& path, size_t maxBytes, std::string& out) {
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | kQuietOpen);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return OwnFileRead::Missing;
        struct stat st {};
        if (errno == ELOOP && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return OwnFileRead::Link;
        return OwnFileRead::Unreadable;
    }
    struct stat st {};
    OwnFileRead result = OwnFileRead::Ok;
    if (fstat(fd, &st) != 0)
        result = OwnFileRead::Unreadable;
    else if (!S_ISREG(st.st_mode))
        result = OwnFileRead::NotRegular;
    else if (st.st_uid != geteuid())
        result = OwnFileRead::OtherOwner;
    else if (static_cast<uint64_t>(st.st_size) > maxBytes)
        result = OwnFileRead::TooLarge;
    // Read to at most one byte past the limit: a file that grows meanwhile is not taken whole.
    char buffer[65536];
    while (result == OwnFileRead::Ok) {
        // With maxBytes 100, the reads ask for at most 101 bytes in all. Getting the 101st byte
        // turns the result into TooLarge.
        const size_t want = std::min(sizeof buffer, maxBytes + 1 - out.size());
        const ssize_t n = read(fd, buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            result = OwnFileRead::Unreadable;
        // End of file or an error ends the loop; an error has already set Unreadable above.
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
        if (out.size() > maxBytes)
            result = OwnFileRead::TooLarge;
    }
    close(fd);
    if (result != OwnFileRead::Ok)
        out.clear();
    return result;
}

void HideFile(const std::string& /*path: names starting with a dot are the only mark here*/) {}

bool CreateEmptyFileIfMissing(const std::string& path) {
    // An existing file, a link to one (a dotfile manager's) or a read-only one is left alone.
    const int fd = CreatePrivate(path, O_WRONLY);
    // True when the file is made or anything at all is already at the path; false for any other
    // failure.
    if (fd < 0)
        return errno == EEXIST;
    close(fd);
    return true;
}

bool MakePrivateFolders(const std::string& path) {
    // Creates each prefix ending at a '/', then the whole path: "/a/b" tries "/a", then "/a/b". A
    // lone leading "/" is never tried because i starts at 1. Folders that already exist are taken
    // as they are.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/')
            continue;
        const std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), kPrivateFolder) == 0) {
            // The umask may have taken bits the owner needs; a folder we made is ours to set
            // (unless a link took its place meanwhile: a link is never followed).
            struct stat made {};
            if (lstat(part.c_str(), &made) != 0 || !S_ISDIR(made.st_mode) ||
                chmod(part.c_str(), kPrivateFolder) != 0)
                return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    struct stat st {};
    // Only the whole path must end up a folder; stat follows links here.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat, so a dangling link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

bool IsOwnRegularFile(const std::string& path) {
    struct stat st {};
    // lstat: a link is never an own regular file, whatever it points to.
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

bool RemoveFile(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

bool MoveIntoPlace(const std::string& from, const std::string& to, std::string& reason) {
    // rename replaces an existing target.
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    reason = "cannot rename " + from + " to " + to + ": " + std::strerror(errno);
    return false;
}

std::string CanonicalPath(const std::string& path) {
    char* canonical = realpath(path.c_str(), nullptr);
    // Empty when the path cannot be resolved.
    if (!canonical)
        return {};
    std::string result = canonical;
    std::free(canonical);
    return result;
}

std::string LastErrorText() {
    return std::strerror(errno);
}

int CurrentProcessId() {
    return static_cast<int>(getpid());
}

std::tm LocalTime(std::time_t when) {
    std::tm local{};
    // localtime_r fills the caller's struct rather than a shared static one.
    localtime_r(&when, &local);
    return local;
}

} // namespace dormane::files
