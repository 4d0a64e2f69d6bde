#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The record of this user's burns: one line appended to burns.log in the program's data
// folder when a burn ends, whatever its end, so that the user can look back at what was
// written to which speaker and where its backup is. The file is private, appended to only,
// never reached through a link.
namespace dormane::history {

struct BurnRecord {
    std::string ended; // local time, "YYYY-MM-DD HH:MM:SS"
    uint16_t vid = 0;  // the speaker, as it was attached
    uint16_t pid = 0;
    uint16_t fwBefore = 0; // 0: the EEPROM held no valid image
    uint16_t fwAfter = 0;  // the image's firmware
    bool verified = false; // the EEPROM read back equal to the image
    std::string image;     // the image file burned
    std::string backup;    // the backup saved before the burn
};

std::string HistoryPath();
// Appends the record; false when it could not. Never throws: a record that cannot be kept
// changes nothing of the burn it records.
bool Append(const BurnRecord& record) noexcept;
// Every record there is, oldest first; lines that are not records are left out.
std::vector<BurnRecord> ReadAll();

} // namespace dormane::history
