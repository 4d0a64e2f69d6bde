/*
 * Writes firmware backups into a folder under the data folder and finds them again by name.
 * BackupFileName packs local time, VID, PID, firmware word and an optional raw mark into the name.
 * WriteBackupFile picks an unused name, adding a serial when one is taken. FirmwareOfBackup parses
 * a name back, BackupsNewestFirst orders the parsed names by stamp and serial, and NewestBackup
 * returns the first whose image RestorableFirmware accepts through UpdateManager. RoomForBackup
 * checks free space before a write.
 */
#include "Backup.h"

#include "Settings.h"
#include "Status.h"
#include "UpdateManager.h"

#include "FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace dormane::backup {

std::string BackupFolder() {
    return files::JoinPath(settings::DataFolder(), "backups");
}

std::string BackupFileName(uint16_t vid, uint16_t pid, uint16_t fwVersion, bool raw) {
    std::time_t now = std::time(nullptr);
    const std::tm local = files::LocalTime(now);
    // The longest name, with "-raw", is 53 characters, so 96 leaves room, and snprintf truncates
    // rather than overruns.
    char name[96];
    std::snprintf(name, sizeof name,
                  "backup-%04d%02d%02d-%02d%02d%02d-VID%04X-PID%04X-FW%04X%s.bin",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, vid, pid, fwVersion, raw ? "-raw" : "");
    return name;
}

int WriteNewFile(const std::string& path, const uint8_t* data, uint32_t size, std::string& reason) {
    return files::CreateNewFile(path, data, size, reason) ? status::kSuccess : status::kFailure;
}

bool RoomForBackup(uint32_t size, std::string& reason) {
    namespace fs = std::filesystem;
    // The folder may not be there yet: the disk it will be made on is that of the nearest
    // folder above it that is.
    std::error_code ec;
    fs::path at = files::U8Path(BackupFolder());
    // Walks up to the nearest folder that exists, stopping at the root, where has_relative_path is
    // false. When both the backups folder and the data folder are missing, the data folder's
    // parent is asked.
    while (!at.empty() && !fs::exists(at, ec) && at.has_relative_path())
        at = at.parent_path();
    const fs::space_info space = fs::space(at, ec);
    // fs::space reports -1 for a value it cannot give, and the error code is set when the call
    // fails; both cases are treated as room.
    if (ec || space.available == static_cast<std::uintmax_t>(-1))
        return true;
    // The journal and the file system's own blocks take a little more than the image.
    constexpr std::uintmax_t kMargin = 64 * 1024;
    // The sum is taken in uintmax_t so it cannot overflow 32 bits. For example, a 65536-byte image
    // needs 131072 bytes free.
    if (space.available >= std::uintmax_t{size} + kMargin)
        return true;
    reason =
        "the backup of the speaker's firmware would not fit: " + std::to_string(space.available) +
        " bytes are free on the disk of " + BackupFolder() + ", it needs " +
        std::to_string(std::uintmax_t{size} + kMargin);
    return false;
}

int WriteBackupFile(const uint8_t* data, uint32_t size, uint16_t vid, uint16_t pid,
                    uint16_t fwVersion, bool raw, std::string& pathOrReason) {
    // Empty input is refused before any folder is created.
    if (!data || size == 0) {
        pathOrReason = "nothing was read from the speaker to back up";
        return status::kFailure;
    }
    const std::string folder = BackupFolder();
    if (!files::MakePrivateFolders(folder)) {
        pathOrReason = "cannot create the folder " + folder + ": " + files::LastErrorText();
        return status::kFailure;
    }
    std::string name = BackupFileName(vid, pid, fwVersion, raw);
    // The stem drops ".bin" so that a serial goes before the extension, for example
    // "...-FW0813-2.bin".
    const std::string stem = name.substr(0, name.size() - 4);
    std::string reason;
    // Two burns in one second get distinct names instead of one replacing the other.
    for (int n = 0; n < 100; ++n) {
        const std::string candidate =
            files::JoinPath(folder, n == 0 ? name : stem + "-" + std::to_string(n) + ".bin");
        // Only a name that is already taken moves on to the next serial; a failed write ends the
        // search with its reason.
        if (files::Exists(candidate))
            continue;
        if (WriteNewFile(candidate, data, size, reason) == status::kSuccess) {
            pathOrReason = candidate;
            return status::kSuccess;
        }
        pathOrReason = reason;
        return status::kFailure;
    }
    // The base name and serials 1 to 99 are all taken.
    pathOrReason = "too many backups with the same name in " + folder;
    return status::kFailure;
}

std::optional<uint16_t> FirmwareOfBackup(const std::string& path, uint16_t vid, uint16_t pid) {
    const std::string name = files::BaseName(path);
    char head[40];
    std::snprintf(head, sizeof head, "-VID%04X-PID%04X-FW", vid, pid);
    // The head is written with uppercase hex, the same way BackupFileName writes it, so the match
    // follows that spelling.
    const size_t at = name.find(head);
    if (name.rfind("backup-", 0) != 0 || at == std::string::npos)
        return std::nullopt;
    // rest starts at the firmware word, for example "0813.bin" or "0813-2.bin"; rest[4] must be
    // '.' or '-', and at least 8 characters are needed.
    const std::string rest = name.substr(at + std::strlen(head));
    // "0813.bin" or "0813-N.bin"; "-raw" marks a copy of an EEPROM without a valid image.
    if (rest.size() < 8 || rest.find("-raw") != std::string::npos ||
        rest.compare(rest.size() - 4, 4, ".bin") != 0 || (rest[4] != '.' && rest[4] != '-'))
        return std::nullopt;
    char* end = nullptr;
    const std::string word = rest.substr(0, 4);
    // The word is accepted only when strtoul consumes all four characters.
    const unsigned long value = std::strtoul(word.c_str(), &end, 16);
    if (!end || *end != '\0')
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::optional<uint16_t> RestorableFirmware(const std::string& path, uint16_t vid, uint16_t pid,
                                           uint16_t chipVer) {
    if (path.empty())
        return std::nullopt;
    UpdateManager reader;
    FWInfo image;
    // The file is rejected when UpdateManager cannot read it as an image or its VID or PID differ;
    // the chip revision is compared only when it is known.
    if (reader.ReadFWInfoFile(path.c_str(), &image) != status::kSuccess || image.VID != vid ||
        image.PID != pid || (chipVer != kChipVerUnknown && image.ChipVer != chipVer))
        return std::nullopt;
    return image.FWVer;
}

std::vector<FoundBackup> BackupsNewestFirst(uint16_t vid, uint16_t pid) {
    namespace fs = std::filesystem;
    struct Named {
        std::string stamp; // "YYYYMMDD-HHMMSS" from the name
        unsigned serial;   // the "-N" of a later backup in the same second
        FoundBackup found;
    };
    std::vector<Named> named;
    std::error_code ec;
    // With the error-code overload, a missing folder gives an empty loop instead of an exception.
    for (const fs::directory_entry& entry :
         fs::directory_iterator(files::U8Path(BackupFolder()), ec)) {
        const std::string path = files::U8String(entry.path());
        const std::optional<uint16_t> fw = FirmwareOfBackup(path, vid, pid);
        if (!fw)
            continue;
        const std::string name = files::BaseName(path);
        // "backup-" + "YYYYMMDD-HHMMSS" + "-VID....-PID....-FW...." + ("-N") + ".bin"
        constexpr size_t kStampAt = 7, kStampLength = 15;
        const std::string stamp = name.substr(kStampAt, kStampLength);
        // The stamp must be fixed-width "YYYYMMDD-HHMMSS", so that comparing strings orders stamps
        // the same way as times.
        if (stamp.size() != kStampLength || stamp[8] != '-' ||
            stamp.find_first_not_of("0123456789-") != std::string::npos)
            continue;
        const size_t fwAt = name.find("-FW");
        unsigned serial = 0;
        // fwAt+7 is the character after the four hex digits: '-' starts a serial, '.' means none.
        // For "-FW0813-3.bin", strtoul from fwAt+8 reads 3.
        if (fwAt != std::string::npos && name[fwAt + 7] == '-')
            serial = static_cast<unsigned>(std::strtoul(name.c_str() + fwAt + 8, nullptr, 10));
        named.push_back({stamp, serial, FoundBackup{path, *fw}});
    }
    std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
        // A larger stamp comes first; within one second a larger serial comes first, so -2, then
        // -1, then the unnumbered name, the order in which they were written in reverse.
        return a.stamp != b.stamp ? a.stamp > b.stamp : a.serial > b.serial;
    });
    std::vector<FoundBackup> out;
    for (Named& n : named)
        out.push_back(std::move(n.found));
    return out;
}

std::optional<FoundBackup> NewestBackup(uint16_t vid, uint16_t pid, uint16_t chipVer) {
    for (FoundBackup& candidate : BackupsNewestFirst(vid, pid)) {
        // The version recorded in the name is replaced by the one the image itself holds, and
        // candidates that fail are passed over in order.
        if (const auto fw = RestorableFirmware(candidate.path, vid, pid, chipVer)) {
            candidate.fwVersion = *fw;
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace dormane::backup
