// The local application-data folder on Linux (the XDG base directories, by the engine's one
// rule for the home folder), and folders made in it.
#include "Paths.h"

#include "Settings.h"

#include <cerrno>
#include <sys/stat.h>

namespace dormane {

std::string LocalAppDataFolder() {
    return settings::BaseFolder("XDG_DATA_HOME", ".local/share");
}

namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int MakeFolders(const std::string& path, unsigned mode) {
    if (path.empty())
        return 0;
    if (IsFolder(path))
        return 1;
    // Each prefix ending before a '/' is one folder to make, from the top down.
    for (std::size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        const std::string prefix = path.substr(0, pos);
        if (!prefix.empty() && prefix.back() != '/') {
            if (mkdir(prefix.c_str(), mode) == 0) {
                // The umask must not decide a new folder's mode (nor leave out the owner).
                struct stat made {};
                if (lstat(prefix.c_str(), &made) != 0 || !S_ISDIR(made.st_mode) ||
                    chmod(prefix.c_str(), mode) != 0)
                    return 0;
            } else if (errno != EEXIST) {
                return 0;
            }
        }
        if (pos == std::string::npos)
            break;
    }
    return IsFolder(path) ? 1 : 0;
}

} // namespace dormane
