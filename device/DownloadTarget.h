#pragma once

#include "Download.h"
#include "FileSystem.h"

#include <cstdint>
#include <string>

// What both download backends do with the files: the body goes to a private file of the run's
// own beside g_strFirmwarePath, and only a whole image is moved into place there.
namespace dormane::download {

class TargetFile {
public:
    TargetFile() = default;
    // Removes the run's file unless Finish handed it over.
    ~TargetFile();
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // Makes the Temp folder when missing and creates the run's file, new and private (a name
    // no other download uses). False with why on a failure.
    bool Create(std::string& why);
    // Appends; false when not every byte was written.
    bool Write(const void* data, size_t size);
    uint64_t Size() const { return m_nSize; }
    const std::string& Path() const { return m_strPath; }
    // The whole image: a copy of it replaces g_strFirmwarePath in one step (the entry there,
    // a link included, is replaced, never written through), then the run's file goes to own,
    // or is removed without one. False with why when the copy cannot be put in place.
    bool Finish(OwnImage* own, std::string& why);

private:
    files::RandomAccessFile m_file;
    std::string m_strPath;
    uint64_t m_nSize = 0;
};

} // namespace dormane::download
