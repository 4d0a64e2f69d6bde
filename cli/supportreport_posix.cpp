/*
 * Builds the support report: an archive whose entries all sit under dormane-report/. It holds the
 * doctor result it is given, a description of the build and the system, and a list of the backups.
 * Where they can be read, it also holds the diagnostic log, the last USB recording and each
 * journal entry. A file that cannot be taken is listed with its reason in left-out.json. The
 * caller gets the entry names written, the files left out and whether the archive was closed
 * whole; CreateReportArchive supplies the archive itself.
 */
#include "SupportReport.h"

#include "Engine.h"
#include "ReportArchive.h"

#include "Backup.h"
#include "FWInfo.h"
#include "FileSystem.h"
#include "Journal.h"
#include "Settings.h"
#include "Status.h"
#include "Transport.h"
#include "UpdateManager.h"
#include "UsbRecorder.h"

#include <curl/curl.h>

#if __has_include(<sys/utsname.h>)
#include <sys/utsname.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Everything in the archive sits in one folder, so that unpacking it makes no mess.
constexpr const char* kFolder = "dormane-report/";

// A small file of the system's (the distribution's name).
std::string ReadFile(const std::string& path, bool& found) {
    std::string text;
    found = dormane::files::ReadSmallFile(path, 64 * 1024, text);
    return text;
}

nlohmann::json OperatingSystem() {
    nlohmann::json os = nlohmann::json::object();
#if __has_include(<sys/utsname.h>)
    utsname u{};
    if (uname(&u) == 0)
        os["kernel"] = std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
#endif
    bool found = false;
    // A missing or unreadable os-release gives an empty stream, so os then has no "name" key.
    std::istringstream release(ReadFile("/etc/os-release", found));
    for (std::string line; std::getline(release, line);) {
        // A prefix test: rfind from position 0 matches only at the start of the line.
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        // 12 is the length of "PRETTY_NAME=". PRETTY_NAME="My Linux" gives My Linux; a value
        // without double quotes is kept as it is. When several lines match, the last one wins.
        std::string name = line.substr(12);
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        os["name"] = name;
    }
    return os;
}

// The compiler, standard level and NDEBUG state are fixed when this file is built, not read at run
// time.
nlohmann::json About() {
    return {
        {"program", "dormane-cli"},
        {"version", DORMANE_VERSION},
        {"build",
         {{"compiler",
#if defined(__clang__)
           "clang " __clang_version__
#elif defined(__GNUC__)
           "gcc " __VERSION__
#else
           "unknown"
#endif
          },
          {"cplusplus", __cplusplus},
          {"optimised",
#ifdef NDEBUG
           true
#else
           false
#endif
          }}},
        {"os", OperatingSystem()},
        {"usbBackend", rmBackend()->Name()},
        {"libraries",
         {{"usb", dormane::UsbStackVersion()},
          {"curl", curl_version()},
          {"archive", ReportArchiveLibrary()},
          {"cli11", CLI11_VERSION},
          {"nlohmann-json", std::to_string(NLOHMANN_JSON_VERSION_MAJOR) + "." +
                                std::to_string(NLOHMANN_JSON_VERSION_MINOR) + "." +
                                std::to_string(NLOHMANN_JSON_VERSION_PATCH)}}},
    };
}

// The regular files in folder, by name; none when it cannot be read.
std::vector<fs::path> FilesIn(const std::string& folder) {
    // Given ec, a missing or unreadable folder yields an empty list instead of throwing; an entry
    // whose type cannot be read is skipped.
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Everything in folder, links and FIFOs included, by name: what the report would take.
std::vector<fs::path> EntriesIn(const std::string& folder) {
    // No type filter here: links, FIFOs and folders are all passed on, and ReadOwnFile's answer
    // for each one decides whether it goes in or is listed as left out.
    std::error_code ec;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(dormane::files::U8Path(folder), ec))
        entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The diagnostic log belongs in the report only while it is switched on and goes to its
// file: otherwise whatever lies at its path in the shared temp folder is not ours.
bool LogFileInUse() {
    namespace settings = dormane::settings;
    const auto enabled = settings::ReadSetting("EnableLog");
    const auto toFile = settings::ReadSetting("LogType");
    // EnableLog=1 without LogType gives true; EnableLog=1 with LogType=0 gives false; a missing
    // EnableLog gives false.
    return enabled && *enabled != 0 && (!toFile || *toFile != 0);
}

// Names, sizes and firmware versions of the backups, read with the engine's own checks; the
// backups themselves stay at home.
nlohmann::json Backups() {
    nlohmann::json list = nlohmann::json::array();
    std::error_code ec;
    // One reader serves every backup. A kSuccess status gives the version as Hex4 text, and any
    // other status gives null, with the status described under "check". file_size with ec yields
    // the largest uintmax_t value when the size cannot be read.
    UpdateManager reader;
    for (const fs::path& file : FilesIn(dormane::backup::BackupFolder())) {
        FWInfo info;
        const int status = reader.ReadFWInfoFile(file.string().c_str(), &info);
        list.push_back(
            {{"name", file.filename().string()},
             {"bytes", fs::file_size(file, ec)},
             {"fwVersion", status == dormane::status::kSuccess ? nlohmann::json(Hex4(info.FWVer))
                                                               : nlohmann::json(nullptr)},
             {"check", dormane::status::Describe(status)}});
    }
    return list;
}

} // namespace

// Entries are added in a fixed order. add records a name only when Add accepts it, and after one
// failure the archive refuses every later entry, so files lists only what went in before it.
ReportResult WriteSupportReport(const std::string& path, const nlohmann::json& doctor) {
    ReportResult result;
    std::unique_ptr<ReportArchive> archive = CreateReportArchive(path, result.reason);
    if (!archive)
        return result;
    auto add = [&](const std::string& name, const std::string& content) {
        if (archive->Add(kFolder + name, content))
            result.files.push_back(kFolder + name);
    };
    // A file of the user's, or a line in left-out.json saying why not.
    auto addFile = [&](const std::string& name, const std::string& file, size_t maxBytes) {
        namespace files = dormane::files;
        std::string content;
        const files::OwnFileRead read = files::ReadOwnFile(file, maxBytes, content);
        if (read == files::OwnFileRead::Ok)
            add(name, content);
        else
            result.leftOut.push_back({file, files::DescribeOwnFileRead(read, maxBytes)});
    };
    add("doctor.json", JsonText(doctor, 2) + "\n");
    add("about.json", JsonText(About(), 2) + "\n");
    add("backups.json", JsonText(Backups(), 2) + "\n");
    const std::string log = dormane::settings::LogFilePath();
    // The log is taken only while logging to a file is switched on, so that another program's file
    // at the same shared path is not packed.
    if (LogFileInUse() && dormane::files::Exists(log))
        addFile("VXFWUpdate.log", log, kReportMaxLogBytes);
    const std::string recordingPath = dormane::LastRecordingPath();
    if (!recordingPath.empty())
        addFile("recording/" + dormane::files::BaseName(recordingPath), recordingPath,
                kReportMaxRecordingBytes);
    for (const fs::path& file : EntriesIn(dormane::journal::JournalFolder())) {
        const std::string name = dormane::files::U8String(file.filename());
        addFile("journal/" + name, dormane::files::U8String(file), kReportMaxJournalBytes);
    }
    // Written last so that it lists every file left out above.
    if (!result.leftOut.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const LeftOutFile& file : result.leftOut)
            list.push_back({{"path", file.path}, {"reason", file.reason}});
        add("left-out.json", JsonText(list, 2) + "\n");
    }
    result.written = archive->Close(result.reason);
    // No whole archive holds them, so the names are dropped, and result.reason tells why.
    if (!result.written)
        result.files.clear();
    return result;
}
