// history: the backups and the burns of this user, newest first.
#include "Engine.h"

#include "Backup.h"
#include "BurnHistory.h"
#include "FileSystem.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// One row of either kind holds both its JSON object and its text line, so RunHistory sorts once
// and then prints whichever form is asked for.
struct Entry {
    std::string time; // "YYYY-MM-DD HH:MM:SS", which sorts as time does
    // Backups get 0 and burns get 1, 2, … in the order ReadAll returns them. The descending sort
    // therefore puts a burn above a backup of the same second.
    unsigned order;   // among entries of one second: the later written, the higher
    nlohmann::json json;
    std::string line;
};

std::string Speaker(uint16_t vid, uint16_t pid) {
    return Hex4(vid) + ":" + Hex4(pid);
}

// "0813", or "none" for an EEPROM that held no valid image.
std::string Firmware(uint16_t fwVersion) {
    return fwVersion == 0 ? std::string("none") : Hex4(fwVersion);
}

// Exactly four hex digits are required, so strtoul never sees a sign, a "0x" prefix or a value
// above 0xFFFF. For example, "0d8c" gives 0x0D8C.
bool ParseHexWord(const std::string& text, uint16_t& value) {
    if (text.size() != 4 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = static_cast<uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
    return true;
}

// "backup-YYYYMMDD-HHMMSS-VID0D8C-PID0082-FW0813[-raw][-N].bin", as the engine names them.
bool ParseBackupName(const std::string& name, std::string& time, uint16_t& vid, uint16_t& pid,
                     uint16_t& fw, bool& raw) {
    // The fixed offsets are: "backup-" takes 0–6, the stamp 7–21, "-VID" 22–25, the VID 26–29,
    // "-PID" 30–33, the PID 34–37, "-FW" 38–40 and the FW 41–44. An optional suffix follows, then
    // ".bin". The shortest valid name is therefore 45 + 4 = 49 characters.
    if (name.size() < 49 || name.rfind("backup-", 0) != 0 ||
        name.compare(name.size() - 4, 4, ".bin") != 0 || name.compare(22, 4, "-VID") != 0 ||
        name.compare(30, 4, "-PID") != 0 || name.compare(38, 3, "-FW") != 0)
        return false;
    const std::string stamp = name.substr(7, 15);
    // The stamp is "YYYYMMDD-HHMMSS". Its ninth character must be the dash, and the rest may hold
    // only digits and dashes.
    if (stamp[8] != '-' || stamp.find_first_not_of("0123456789-") != std::string::npos)
        return false;
    // The stamp is rebuilt as "YYYY-MM-DD HH:MM:SS", the same fixed-width form as the burn
    // records, so both kinds compare as strings in RunHistory's sort.
    time = stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " +
           stamp.substr(9, 2) + ":" + stamp.substr(11, 2) + ":" + stamp.substr(13, 2);
    // The search starts at offset 45, past the FW digits, so only the suffix can mark a raw
    // backup. The FW field of a raw backup is then shown as null or "none".
    raw = name.find("-raw", 45) != std::string::npos;
    return ParseHexWord(name.substr(26, 4), vid) && ParseHexWord(name.substr(34, 4), pid) &&
           ParseHexWord(name.substr(41, 4), fw);
}

// The error_code overload means a missing or unreadable backup folder yields an empty list instead
// of throwing. Names that do not parse are skipped. Directory order is unspecified, and
// RunHistory's sort fixes the final order.
std::vector<Entry> Backups() {
    namespace fs = std::filesystem;
    std::vector<Entry> entries;
    std::error_code ec;
    for (const fs::directory_entry& file :
         fs::directory_iterator(dormane::files::U8Path(dormane::backup::BackupFolder()), ec)) {
        const std::string path = dormane::files::U8String(file.path());
        std::string time;
        uint16_t vid = 0, pid = 0, fw = 0;
        bool raw = false;
        if (!ParseBackupName(dormane::files::BaseName(path), time, vid, pid, fw, raw))
            continue;
        Entry entry;
        entry.time = time;
        entry.order = 0; // a backup is saved before the burn of the same second ends
        entry.json = {{"kind", "backup"},
                      {"time", time},
                      {"speaker", Speaker(vid, pid)},
                      {"fwVersion", raw ? nlohmann::json(nullptr) : nlohmann::json(Hex4(fw))},
                      {"raw", raw},
                      {"path", path}};
        entry.line = time + "  backup  " + Speaker(vid, pid) + "  firmware " +
                     (raw ? std::string("none (the whole EEPROM)") : Hex4(fw)) + "  " + path;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Burns are stamped with their end time, so a burn sorts where it finished. Its backup, saved
// earlier, sorts below it.
std::vector<Entry> Burns() {
    std::vector<Entry> entries;
    unsigned order = 1;
    for (const auto& burn : dormane::history::ReadAll()) {
        Entry entry;
        entry.time = burn.ended;
        entry.order = order++;
        const char* result = burn.verified ? "verified" : "failed";
        entry.json = {{"kind", "burn"},
                      {"time", burn.ended},
                      {"speaker", Speaker(burn.vid, burn.pid)},
                      {"fwBefore", burn.fwBefore == 0 ? nlohmann::json(nullptr)
                                                      : nlohmann::json(Hex4(burn.fwBefore))},
                      {"fwAfter", Hex4(burn.fwAfter)},
                      {"result", result},
                      {"image", burn.image},
                      {"backup", burn.backup}};
        entry.line = burn.ended + "  burn    " + Speaker(burn.vid, burn.pid) + "  firmware " +
                     Firmware(burn.fwBefore) + " -> " + Hex4(burn.fwAfter) + "  " + result +
                     "  backup " + (burn.backup.empty() ? std::string("none") : burn.backup);
        entries.push_back(std::move(entry));
    }
    return entries;
}

void RunHistory(CliContext& ctx) {
    // Burns come first and backups are appended after them. Entries tied in both time and order,
    // such as two backups of one second, keep this order under stable_sort.
    std::vector<Entry> entries = Burns();
    std::vector<Entry> backups = Backups();
    entries.insert(entries.end(), std::make_move_iterator(backups.begin()),
                   std::make_move_iterator(backups.end()));
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Newest first: times compare as strings in descending order, then order breaks the tie.
        return a.time != b.time ? a.time > b.time : a.order > b.order;
    });
    if (ctx.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const Entry& entry : entries)
            list.push_back(entry.json);
        // With --json the list is printed even when empty, with status 0. Text mode prints a note
        // instead.
        PrintJson(ctx, {{"status", 0}, {"entries", list}});
    } else if (entries.empty()) {
        Note(ctx, "No backup and no burn yet.");
    } else {
        for (const Entry& entry : entries)
            std::printf("%s\n", entry.line.c_str());
    }
    // The exit code is 0 whatever was found, since no speaker or file is required.
    ctx.exitCode = 0;
}

void AddHistory(CLI::App& app, CliContext& ctx) {
    CLI::App* cmd = app.add_subcommand(
        "history", "List this user's backups of the speaker's firmware and burns (time, speaker, "
                   "firmware before and after, result, backup), newest first. No speaker needed.");
    cmd->callback([&ctx] { RunHistory(ctx); });
}

CommandRegistrar registrar(95, &AddHistory);

} // namespace
