#pragma once

#include "Command.h"

#include <string>
#include <vector>

// doctor --report FILE.tar.gz: what a bug report needs, in one archive, and nothing private
// beyond it: doctor's own JSON, the program's version and build, the operating system and
// the libraries with their versions, the diagnostic log when it is switched on, the newest
// recording (--record), the burn journal, and the list of backups with their sizes and
// firmware versions (not the backups themselves). Each file is taken only when it is a
// regular file of this user, read without following a link or blocking, and within its size
// limit; the others are listed in left-out.json with the reason.
struct LeftOutFile {
    std::string path;
    std::string reason;
};

struct ReportResult {
    bool written = false;
    std::vector<std::string> files;   // the names in the archive
    std::vector<LeftOutFile> leftOut; // files the report would have taken but did not
    std::string reason;               // why it was not written
};

// The most the report takes of each file.
inline constexpr size_t kReportMaxLogBytes = 4u << 20;
inline constexpr size_t kReportMaxRecordingBytes = 64u << 20;
inline constexpr size_t kReportMaxJournalBytes = 64u << 10;

ReportResult WriteSupportReport(const std::string& path, const nlohmann::json& doctor);
