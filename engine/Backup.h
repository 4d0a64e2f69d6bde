#pragma once

#include "FWInfo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Backups of the speaker's EEPROM, written before every burn, in the backups folder of the
// program's data folder: $XDG_STATE_HOME/dormane/backups/ (default
// ~/.local/state/dormane/backups/) on Linux, %LOCALAPPDATA%\Dormane\backups on Windows.
namespace dormane::backup {

std::string BackupFolder(); // the folder above

// "backup-YYYYMMDD-HHMMSS-VID0D8C-PID0082-FW0813.bin", or "...-raw.bin" for a whole EEPROM
// whose content failed the checks.
std::string BackupFileName(uint16_t vid, uint16_t pid, uint16_t fwVersion, bool raw);

// Writes the bytes to a new private file in the backup folder (created when missing) and
// returns 0 with its path, or 1 with the reason.
int WriteBackupFile(const uint8_t* data, uint32_t size, uint16_t vid, uint16_t pid,
                    uint16_t fwVersion, bool raw, std::string& pathOrReason);

// The firmware version word a backup's name records, when it is a backup of a valid image
// (not a raw EEPROM copy) of vid and pid; nothing otherwise.
std::optional<uint16_t> FirmwareOfBackup(const std::string& path, uint16_t vid, uint16_t pid);

// The firmware version word of the image in the file at path when it can put the speaker
// back: a regular file that passes the engine's own image checks, built for vid and pid and,
// unless chipVer is kChipVerUnknown, for that chip revision. Nothing otherwise (a deleted or
// damaged backup, a copy of an EEPROM without a valid image, another speaker's image).
std::optional<uint16_t> RestorableFirmware(const std::string& path, uint16_t vid, uint16_t pid,
                                           uint16_t chipVer);

struct FoundBackup {
    std::string path;
    uint16_t fwVersion = 0; // as the image in it says
};
// Every backup file of vid and pid by its name, newest first by the time the name records
// (the file's modification time changes with a clock set back or a copy), with the firmware
// version its name records. Unchecked: RestorableFirmware tells which can be used.
std::vector<FoundBackup> BackupsNewestFirst(uint16_t vid, uint16_t pid);
// The newest backup that RestorableFirmware accepts, with the firmware its image holds.
std::optional<FoundBackup> NewestBackup(uint16_t vid, uint16_t pid,
                                        uint16_t chipVer = kChipVerUnknown);

// Whether the backup folder's disk has room for a backup of size bytes (and the burn journal
// beside it); false with the reason when it has not. A disk that does not tell its free space
// is taken to have room: the backup itself then says whether it fits. Writes nothing.
bool RoomForBackup(uint32_t size, std::string& reason);
// Writes bytes to a new file at path (not replacing anything, no link followed), mode 0600.
int WriteNewFile(const std::string& path, const uint8_t* data, uint32_t size, std::string& reason);

} // namespace dormane::backup
