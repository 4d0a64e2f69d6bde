// The support report's archive through libarchive: ustar entries, gzip-compressed.
#include "ReportArchive.h"

#include "FileSystem.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Writes the report's entries through one libarchive writer that streams into m_pFile. The first
// failure is kept in m_strError, and every later Add then returns false at once, so Close reports
// that first error. Destroying the object without Close frees the writer and discards the file.
class LibarchiveReport final : public ReportArchive {
public:
    // file is the stream the archive goes to; owned (and removed when the archive is not
    // whole) unless it is standard output.
    LibarchiveReport(archive* a, std::FILE* file, std::string path)
        : m_pArchive(a), m_pFile(file), m_strPath(std::move(path)) {}
    ~LibarchiveReport() override {
        if (m_pArchive) {
            archive_write_free(m_pArchive);
            Discard(); // never closed: not a whole archive
        }
    }
    LibarchiveReport(const LibarchiveReport&) = delete;
    LibarchiveReport& operator=(const LibarchiveReport&) = delete;

    // Each entry is a regular file with mode 0600, the current time as its mtime, and its content
    // written in one call. An empty content writes only the header. A short write counts as a
    // failure.
    bool Add(const std::string& name, const std::string& content) override {
        if (!m_strError.empty() || !m_pArchive)
            return false;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
        archive_entry_set_filetype(entry, AE_IFREG);
        // Unpacked, the report's files are as private as the archive itself.
        archive_entry_set_perm(entry, 0600);
        archive_entry_set_mtime(entry, std::time(nullptr), 0);
        bool ok = archive_write_header(m_pArchive, entry) == ARCHIVE_OK;
        if (ok && !content.empty())
            ok = archive_write_data(m_pArchive, content.data(), content.size()) ==
                 static_cast<la_ssize_t>(content.size());
        archive_entry_free(entry);
        if (!ok)
            m_strError = Why("cannot add " + name);
        return ok;
    }

    // Steps run in a fixed order: finish the archive, free the writer, flush, then close a file of
    // our own. Each step runs even after an earlier one failed, but only the first error is kept.
    // On any error a file we made is removed, while standard output is left open.
    bool Close(std::string& reason) override {
        if (!m_pArchive) {
            reason = "the archive is closed already";
            return false;
        }
        const bool closed = archive_write_close(m_pArchive) == ARCHIVE_OK;
        if (!closed && m_strError.empty())
            m_strError = Why("cannot finish the archive");
        archive_write_free(m_pArchive);
        m_pArchive = nullptr;
        // ferror also catches write errors from earlier buffered writes that the flush itself does
        // not report.
        const bool flushed = std::fflush(m_pFile) == 0 && !std::ferror(m_pFile);
        if (!flushed && m_strError.empty())
            m_strError = "cannot write " + Where() + " (" + dormane::files::LastErrorText() + ")";
        if (m_pFile != stdout && std::fclose(m_pFile) != 0 && m_strError.empty())
            m_strError = "cannot write " + Where() + " (" + dormane::files::LastErrorText() + ")";
        // stdout stays in m_pFile so that Where keeps saying "standard output" and Discard knows
        // there is no path to remove.
        if (m_pFile != stdout)
            m_pFile = nullptr;
        if (!m_strError.empty()) {
            Discard();
            reason = m_strError;
            return false;
        }
        return true;
    }

private:
    std::string Where() const { return m_pFile == stdout ? "standard output" : m_strPath; }

    // Must run while m_pArchive is still valid, since it reads the writer's last error text; in
    // Close it is called before archive_write_free.
    std::string Why(const std::string& what) const {
        const char* text = archive_error_string(m_pArchive);
        return what + " (" + (text ? text : "unknown error") + ")";
    }

    // Half an archive is not left behind in a file we made (standard output cannot be taken
    // back).
    void Discard() {
        // After Close the stream is already closed and m_pFile is null, so it is not closed twice
        // here; the path is still removed.
        if (m_pFile && m_pFile != stdout)
            std::fclose(m_pFile);
        if (m_pFile != stdout)
            dormane::files::RemoveFile(m_strPath);
        m_pFile = nullptr;
    }

    archive* m_pArchive;
    std::FILE* m_pFile;
    std::string m_strPath;
    std::string m_strError;
};

} // namespace

// The destination is standard output when path is kReportToStandardOutput, refused when that is a
// terminal, or otherwise a file that CreateNewFileStream makes. A gzip-filtered ustar writer is
// then opened on it. On any failure, reason is set, a created file is closed and removed, and null
// is returned.
std::unique_ptr<ReportArchive> CreateReportArchive(const std::string& path, std::string& reason) {
    std::FILE* file = nullptr;
    if (path == kReportToStandardOutput) {
        if (isatty(fileno(stdout))) {
            reason = "standard output is a terminal; send it to a file (doctor --report - > "
                     "report.tar.gz) or name the file (--report report.tar.gz)";
            return nullptr;
        }
        file = stdout;
    } else {
        file = dormane::files::CreateNewFileStream(path, reason);
        if (!file)
            return nullptr;
    }
    // Undoes only what this function made: standard output is never closed.
    auto drop = [&] {
        if (file != stdout) {
            std::fclose(file);
            dormane::files::RemoveFile(path);
        }
    };
    archive* a = archive_write_new();
    if (!a) {
        reason = "out of memory";
        drop();
        return nullptr;
    }
    if (archive_write_add_filter_gzip(a) != ARCHIVE_OK ||
        archive_write_set_format_ustar(a) != ARCHIVE_OK ||
        archive_write_open_FILE(a, file) != ARCHIVE_OK) {
        const char* text = archive_error_string(a);
        reason = "cannot create " + path + " (" + (text ? text : "unknown error") + ")";
        archive_write_free(a);
        drop();
        return nullptr;
    }
    return std::make_unique<LibarchiveReport>(a, file, path);
}

std::string ReportArchiveLibrary() {
    return archive_version_string();
}
