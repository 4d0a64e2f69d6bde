/*
 * Keeps a text log of burn records in the data folder, one line per record. Line turns a record
 * into a tab-separated line with a version field first, hex words and escaped text. Parse reverses
 * that, and Append adds one line to the file. ReadAll reads the file up to a size limit and keeps
 * only lines that parse. Escaped and Unescaped, and Hex4 and ParseHex4, are the pairs the two
 * directions use.
 */
#include "BurnHistory.h"

#include "FileSystem.h"
#include "Settings.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace dormane::history {

namespace {

// The limit passed to ReadOwnFile; any result other than Ok yields no records.
constexpr size_t kMaxHistory = 4 * 1024 * 1024;

// Fields are separated by tabs, records by line ends: a path holding either is written with
// backslash escapes.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string Unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        // Any other escaped character stands for itself, so "\\\\" reads back as one backslash.
        // For example, "a<tab>b" is written as "a\tb" and reads back as "a<tab>b".
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// Exactly four characters, all consumed by strtoul, so "08G3" or "813" fails.
bool ParseHex4(const std::string& text, uint16_t& value) {
    if (text.size() != 4)
        return false;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
    if (!end || *end != '\0')
        return false;
    value = static_cast<uint16_t>(parsed);
    return true;
}

// "1 <ended> <vid> <pid> <before> <after> verified|failed <image> <backup>": the first field
// is the record's version, so that a later program can tell its own records from these.
std::string Line(const BurnRecord& r) {
    return "1\t" + Escaped(r.ended) + "\t" + Hex4(r.vid) + "\t" + Hex4(r.pid) + "\t" +
           Hex4(r.fwBefore) + "\t" + Hex4(r.fwAfter) + "\t" + (r.verified ? "verified" : "failed") +
           "\t" + Escaped(r.image) + "\t" + Escaped(r.backup) + "\n";
}

bool Parse(const std::string& line, BurnRecord& r) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        // substr with npos takes the rest of the line; empty fields between adjacent tabs are
        // kept, so the field count is always the tab count plus one.
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos)
            break;
        start = tab + 1;
    }
    // Exactly nine fields and version "1"; lines of any other version are left out.
    if (fields.size() != 9 || fields[0] != "1")
        return false;
    if (fields[6] != "verified" && fields[6] != "failed")
        return false;
    r.ended = Unescaped(fields[1]);
    r.verified = fields[6] == "verified";
    r.image = Unescaped(fields[7]);
    r.backup = Unescaped(fields[8]);
    // The hex fields are checked last, so on failure r may be partly filled; ReadAll then discards
    // it.
    return ParseHex4(fields[2], r.vid) && ParseHex4(fields[3], r.pid) &&
           ParseHex4(fields[4], r.fwBefore) && ParseHex4(fields[5], r.fwAfter);
}

} // namespace

std::string HistoryPath() {
    return files::JoinPath(settings::DataFolder(), "burns.log");
}

bool Append(const BurnRecord& record) noexcept {
    try {
        const std::string folder = settings::DataFolder();
        // Without a data folder nothing is written and false is returned.
        if (folder.empty() || !files::MakePrivateFolders(folder))
            return false;
        // One write of the whole line, so that two programs ending burns at once never
        // interleave their records.
        return files::AppendToOwnFile(HistoryPath(), Line(record));
    } catch (...) {
        // Any exception, such as a failed allocation, becomes false.
        return false;
    }
}

std::vector<BurnRecord> ReadAll() {
    std::vector<BurnRecord> records;
    std::string text;
    if (files::ReadOwnFile(HistoryPath(), kMaxHistory, text) != files::OwnFileRead::Ok)
        return records;
    std::istringstream in(text);
    std::string line;
    // Escaped line ends inside fields keep every record on a single line, so getline yields whole
    // records.
    while (std::getline(in, line)) {
        BurnRecord record;
        if (Parse(line, record))
            records.push_back(std::move(record));
    }
    return records;
}

} // namespace dormane::history
