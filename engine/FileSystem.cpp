// What every platform's file backend shares.
#include "FileSystem.h"

#include <algorithm>

namespace dormane::files {

// Reads in chunks of at most 4096 bytes at the offset out.size(), never asking for more than is
// still allowed; a longer file is cut at maxBytes and still counts as read. For maxBytes 16384 and
// a 20000-byte file, four full reads fill out and the loop stops.
bool ReadSmallFile(const std::string& path, size_t maxBytes, std::string& out) {
    RandomAccessFile file;
    if (!file.Open(path))
        return false;
    out.clear();
    char buffer[4096];
    while (out.size() < maxBytes) {
        const int64_t n =
            file.ReadAt(out.size(), buffer, std::min(sizeof buffer, maxBytes - out.size()));
        if (n < 0)
            return false;
        // A read of zero bytes is the end of the file, so an empty file leaves out empty and
        // returns true.
        if (n == 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

std::string DescribeOwnFileRead(OwnFileRead result, size_t maxBytes) {
    switch (result) {
    case OwnFileRead::Ok:
        return "read";
    case OwnFileRead::Missing:
        return "missing";
    case OwnFileRead::Link:
        return "a symbolic link, which is not followed";
    case OwnFileRead::NotRegular:
        return "not a regular file";
    case OwnFileRead::OtherOwner:
        return "it belongs to another user";
    case OwnFileRead::TooLarge:
        // Whole KB, rounded down: 16384 gives "larger than 16 KB".
        return "larger than " + std::to_string(maxBytes / 1024) + " KB";
    case OwnFileRead::Unreadable:
        return "it cannot be read (" + LastErrorText() + ")";
    }
    return "unknown";
}

} // namespace dormane::files
