/*
 * Gives the engine the same file operations over the Win32 API, widening each UTF-8 path to UTF-16
 * at the call. RandomAccessFile keeps a HANDLE in its intptr_t, with -1 meaning none, and reads
 * and writes at explicit offsets through OVERLAPPED structures instead of seeking. OpenRegular
 * accepts only a disk file that is neither a folder nor a device. The helpers that make new files
 * use CREATE_NEW, so nothing at the path is replaced, and most add FILE_FLAG_OPEN_REPARSE_POINT so
 * that a link is opened as itself rather than followed. Ownership is judged by attributes alone: a
 * file that is not a reparse point, folder or device is taken as the user's own.
 */
#include "FileSystem.h"

#include "WinText.h"

#include <algorithm>
#include <fcntl.h>
#include <io.h>
#include <vector>

namespace dormane::files {

const char kPathSeparator = '\\';

namespace {

using win::Widen;

// Turns the stored intptr_t back into the HANDLE it was made from.
HANDLE H(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Opens without waiting on anything (a named pipe or a device at the path is refused
// before it is read) and keeps only an ordinary disk file. existed tells whether the file was
// there before (taken right after the open: later calls may change the last error).
HANDLE OpenRegular(const std::string& path, DWORD access, DWORD disposition, DWORD flags = 0,
                   bool* existed = nullptr) {
    // The attributes are read back below, whatever else the caller asked for.
    const HANDLE file = CreateFileW(Widen(path).c_str(), access | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return file;
    // With OPEN_ALWAYS the call succeeds either way and sets ERROR_ALREADY_EXISTS only when the
    // file was already there. With OPEN_EXISTING it was there by definition.
    if (existed)
        *existed = disposition == OPEN_EXISTING || GetLastError() == ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION info{};
    // FILE_TYPE_DISK rules out pipes and consoles, and the attribute test rules out a folder or
    // device. ERROR_INVALID_NAME replaces the successful open's last error, so the caller reports
    // the refusal.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
        CloseHandle(file);
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// Writes in chunks of at most 1 GiB (1u << 30) so each count fits a DWORD. With at, each chunk
// gets a fresh OVERLAPPED at the start offset plus the bytes done: start 4096 after 1000 bytes
// written gives 5096.
bool WriteAll(HANDLE file, const void* data, size_t size, OVERLAPPED* at) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
        DWORD written = 0;
        if (at) {
            const uint64_t offset = (uint64_t{at->OffsetHigh} << 32 | at->Offset) + done;
            OVERLAPPED next{};
            next.Offset = static_cast<DWORD>(offset);
            next.OffsetHigh = static_cast<DWORD>(offset >> 32);
            if (!WriteFile(file, bytes + done, chunk, &written, &next) || written == 0)
                return false;
        } else if (!WriteFile(file, bytes + done, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// A path reached through a junction or a symbolic link is not followed for the files that
// must not be redirected.
bool IsReparsePoint(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    // A path whose attributes cannot be read, such as a missing one, is not a reparse point.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace

RandomAccessFile::~RandomAccessFile() {
    Close();
}

bool RandomAccessFile::Open(const std::string& path, bool forWriting) {
    Close();
    // OpenRegular adds FILE_READ_ATTRIBUTES to this access so it can run its file-type check.
    const HANDLE file =
        OpenRegular(path, GENERIC_READ | (forWriting ? GENERIC_WRITE : 0), OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    m_handle = reinterpret_cast<intptr_t>(file);
    return true;
}

bool RandomAccessFile::OpenOrCreate(const std::string& path, bool& created) {
    Close();
    bool existed = true;
    // OPEN_ALWAYS opens or creates in one call. created is written only when the call succeeds,
    // from whether the file existed before.
    const HANDLE file = OpenRegular(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0, &existed);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    created = !existed;
    m_handle = reinterpret_cast<intptr_t>(file);
    return true;
}

bool RandomAccessFile::CreateNew(const std::string& path) {
    Close();
    // Bypasses OpenRegular. CREATE_NEW fails if anything is at the path, and the reparse-point
    // flag keeps a link from being followed. Others may read or delete the file but not write it.
    const HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    m_handle = reinterpret_cast<intptr_t>(file);
    return true;
}

void RandomAccessFile::Close() {
    if (m_handle != -1)
        CloseHandle(H(m_handle));
    m_handle = -1;
}

bool RandomAccessFile::IsOpen() const {
    return m_handle != -1;
}

int64_t RandomAccessFile::Size() const {
    LARGE_INTEGER size{};
    // -1 when the object is closed or the size cannot be read.
    if (m_handle == -1 || !GetFileSizeEx(H(m_handle), &size))
        return -1;
    return size.QuadPart;
}

// A synchronous ReadFile given an OVERLAPPED reads at that offset, in chunks of at most 1 GiB.
// ERROR_HANDLE_EOF or a zero-byte read ends the loop, so the count falls short only at end of
// file; -1 on any other error.
int64_t RandomAccessFile::ReadAt(uint64_t offset, void* buffer, size_t size) const {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
        if (!ReadFile(H(m_handle), bytes + done, chunk, &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return static_cast<int64_t>(done);
}

bool RandomAccessFile::WriteAt(uint64_t offset, const void* data, size_t size) const {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // False for a closed object before any write is tried.
    return m_handle != -1 && WriteAll(H(m_handle), data, size, &at);
}

bool AppendToOwnFile(const std::string& path, const std::string& text) {
    // Refuses a reparse point before the open. The open itself carries
    // FILE_FLAG_OPEN_REPARSE_POINT, so a link placed there in between is opened as itself, not
    // followed. With FILE_APPEND_DATA as the only data access, each write lands at the end of the
    // file.
    if (IsReparsePoint(path))
        return false;
    const HANDLE file =
        OpenRegular(path, FILE_APPEND_DATA, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = WriteAll(file, text.data(), text.size(), nullptr);
    CloseHandle(file);
    return ok;
}

bool CreateNewFile(const std::string& path, const uint8_t* data, size_t size, std::string& reason) {
    // Share mode 0 keeps other handles out while the data is written.
    const HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = "cannot create " + path + ": " + win::ErrorText(GetLastError());
        return false;
    }
    const bool ok = WriteAll(file, data, size, nullptr) && FlushFileBuffers(file);
    // The error is taken before CloseHandle, which may change it. On failure the partial file is
    // deleted.
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) {
        reason = "cannot write " + path + ": " + win::ErrorText(error);
        DeleteFileW(Widen(path).c_str());
    }
    return ok;
}

std::FILE* CreateNewFileStream(const std::string& path, std::string& reason) {
    const HANDLE file =
        CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = "cannot create " + path + ": " + win::ErrorText(GetLastError());
        return nullptr;
    }
    // _open_osfhandle hands the HANDLE to the C runtime descriptor. After a successful call only
    // _close may close it; before that only CloseHandle may.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    std::FILE* stream = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (!stream) {
        reason = "cannot create " + path;
        if (fd >= 0)
            _close(fd);
        else
            CloseHandle(file);
        DeleteFileW(Widen(path).c_str());
    }
    return stream;
}

OwnFileRead ReadOwnFile(const std::string& path, size_t maxBytes, std::string& out) {
    out.clear();
    // Sorted by attributes before any open. Unreadable attributes count as Missing whatever the
    // cause, a reparse point is Link, and a folder or device is NotRegular.
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return OwnFileRead::Missing;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return OwnFileRead::Link;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return OwnFileRead::NotRegular;
    RandomAccessFile file;
    if (!file.Open(path))
        return OwnFileRead::Unreadable;
    // Files in the user's profile and the temp folder are the user's own unless they are
    // links (as IsOwnRegularFile).
    if (file.Size() < 0)
        return OwnFileRead::Unreadable;
    if (static_cast<uint64_t>(file.Size()) > maxBytes)
        return OwnFileRead::TooLarge;
    // The buffer holds maxBytes + 1 bytes, capped at 64 KiB: with maxBytes 100 it is 101 bytes.
    // Reading one byte past the limit catches a file that grew after the size check.
    std::string text(maxBytes + 1 > 65536 ? 65536 : maxBytes + 1, '\0');
    while (out.size() <= maxBytes) {
        const int64_t n =
            file.ReadAt(out.size(), text.data(), std::min(text.size(), maxBytes + 1 - out.size()));
        if (n < 0) {
            out.clear();
            return OwnFileRead::Unreadable;
        }
        if (n == 0)
            break;
        out.append(text.data(), static_cast<size_t>(n));
    }
    if (out.size() > maxBytes) {
        out.clear();
        return OwnFileRead::TooLarge;
    }
    return OwnFileRead::Ok;
}

void HideFile(const std::string& path) {
    const std::wstring wide = Widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it is cleared before HIDDEN is added. A
    // path whose attributes cannot be read is left alone.
    if (attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(wide.c_str(),
                           (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_HIDDEN);
}

bool CreateEmptyFileIfMissing(const std::string& path) {
    // Without the reparse-point flag, an existing file or a link to one fails with
    // ERROR_FILE_EXISTS and counts as present.
    const HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS;
    CloseHandle(file);
    return true;
}

bool MakePrivateFolders(const std::string& path) {
    // The folders live in the user's own profile, whose permissions already keep others out.
    for (size_t i = 1; i <= path.size(); ++i) {
        // Splits at both '\\' and '/', then tries the whole path.
        if (i != path.size() && path[i] != '\\' && path[i] != '/')
            continue;
        const std::string part = path.substr(0, i);
        // A prefix such as "C:" names a drive and cannot be created.
        if (part.size() == 2 && part[1] == ':')
            continue; // a drive
        // ERROR_ACCESS_DENIED is accepted for a prefix the user may not create in; the attribute
        // check at the end decides whether the whole path is a folder.
        if (!CreateDirectoryW(Widen(part).c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_ACCESS_DENIED)
            return false;
    }
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::string& path) {
    return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsOwnRegularFile(const std::string& path) {
    // Files in the user's profile and the temp folder are the user's own unless they are
    // links; a link or a folder is never removed.
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

bool RemoveFile(const std::string& path) {
    return DeleteFileW(Widen(path).c_str()) != 0;
}

bool MoveIntoPlace(const std::string& from, const std::string& to, std::string& reason) {
    // Replaces an existing target. With write-through, the call returns only after the move is
    // flushed to disk.
    if (MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    reason = "cannot rename " + from + " to " + to + ": " + win::ErrorText(GetLastError());
    return false;
}

std::string CanonicalPath(const std::string& path) {
    // Opens with no data access, and backup semantics let folders open too. Windows then gives the
    // final path with links resolved; a failure, or an answer too long for the 32768-character
    // buffer, yields an empty string.
    const HANDLE file =
        CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetFinalPathNameByHandleW(
        file, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    CloseHandle(file);
    if (n == 0 || n >= buffer.size())
        return {};
    std::wstring result(buffer.data(), n);
    if (result.rfind(L"\\\\?\\", 0) == 0)
        result.erase(0, 4);
    // Two spellings of one path (case, short names) name one EEPROM.
    CharUpperBuffW(result.data(), static_cast<DWORD>(result.size()));
    return win::Narrow(result);
}

std::string LastErrorText() {
    return win::ErrorText(GetLastError());
}

int CurrentProcessId() {
    return static_cast<int>(GetCurrentProcessId());
}

std::tm LocalTime(std::time_t when) {
    std::tm local{};
    // localtime_s fills the caller's struct; its argument order is the reverse of the POSIX
    // localtime_r.
    localtime_s(&local, &when);
    return local;
}

} // namespace dormane::files
