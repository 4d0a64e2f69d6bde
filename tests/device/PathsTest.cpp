/*
 * Tests how the program chooses its folders. InitLocalAppPaths takes the application-data folder
 * from XDG_DATA_HOME or HOME, fills g_strLocalAppData and g_strFirmwarePath, and creates a private
 * Temp folder below it. The settings functions derive the home, state and config folders. Each
 * test works inside a TempDir and sets the variables through ScopedEnv before the call under test,
 * so the real user's folders stay untouched. The tables write paths relative to the temp folder,
 * and the full values are built at run time.
 */
#include "Paths.h"

#include "Settings.h"
#include "TestPlatform.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dormane {
namespace {

using test::ScopedEnv;
using test::TempDir;

// lstat makes a symlink report as a link rather than as its target, and a failed call gives 0.
// Both cases then fail S_ISDIR.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode;
}

struct PathCase {
    const char* name;
    const char* xdg;      // relative to the temp folder when it starts with '/'; null: unset
    const char* expected; // the local application-data folder, relative to the temp folder
};

class LocalAppPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(LocalAppPaths, FollowTheDataHomeAndCreateTempPrivately) {
    const PathCase& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    // HOME always points into the temp folder, so fallback cases land at <tmp>/home/.local/share.
    const std::string home = dir.Path() + "/home";
    ScopedEnv homeEnv("HOME", home.c_str());
    std::string xdg;
    if (c.xdg != nullptr)
        xdg = c.xdg[0] == '/' ? dir.Path() + c.xdg : c.xdg;
    ScopedEnv xdgEnv("XDG_DATA_HOME", c.xdg != nullptr ? xdg.c_str() : nullptr);

    ASSERT_EQ(InitLocalAppPaths(), 1);
    const std::string expected = dir.Path() + c.expected;
    EXPECT_EQ(g_strLocalAppData, expected);
    EXPECT_EQ(g_strFirmwarePath, expected + "/Temp/VanteqUpdate.bin");
    EXPECT_EQ(TempFolder(), expected + "/Temp");
    const mode_t mode = ModeOf(expected + "/Temp");
    EXPECT_TRUE(S_ISDIR(mode));
    // Temp must be owner-only, with its permission bits exactly 0700.
    EXPECT_EQ(mode & 0777, 0700u);
}

const PathCase kPathCases[] = {
    {"DataHome", "/data", "/data"},
    {"DataHomeWithTrailingSlashes", "/data//", "/data"},
    {"MissingFoldersAboveAreMade", "/a/b/c", "/a/b/c"},
    {"UnsetFallsBackToHome", nullptr, "/home/.local/share"},
    {"EmptyFallsBackToHome", "", "/home/.local/share"},
    {"RelativeIsIgnored", "relative/data", "/home/.local/share"},
};

INSTANTIATE_TEST_SUITE_P(Table, LocalAppPaths, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalAppPathsFailure, TempOccupiedByAFileFails) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    // A regular file takes the place where Temp would be created, so making the folder has to
    // fail.
    test::WriteFileBytes(dir.Path() + "/Temp", "not a folder");
    // An absolute XDG_DATA_HOME wins over HOME, so the data folder is the temp folder itself.
    ScopedEnv xdgEnv("XDG_DATA_HOME", dir.Path().c_str());
    EXPECT_EQ(InitLocalAppPaths(), 0);
    // The paths are still known, so a later download reports its own failure.
    EXPECT_EQ(g_strFirmwarePath, dir.Path() + "/Temp/VanteqUpdate.bin");
}

// One rule for every folder of ours: a relative HOME or XDG value is ignored, the user
// database decides, and every path is absolute.
struct HomeCase {
    const char* name;
    const char* home;  // '/' first: below the test's folder; "~": left unset; else as it is
    const char* state; // XDG_STATE_HOME, the same way; null: unset
    const char* config;
    const char* data;
    const char* expectedHome; // below the test's folder, or "=" for the user database's home
};

// Failure messages show only the case name instead of the raw struct.
void PrintTo(const HomeCase& c, std::ostream* os) {
    *os << c.name;
}

class OneHomeRule : public ::testing::TestWithParam<HomeCase> {};

TEST_P(OneHomeRule, PutsEveryFolderBelowAnAbsoluteHome) {
    const HomeCase& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    // A null or "~" value means unset, a leading '/' gets the temp prefix, and any other value,
    // even "" or ".", is set literally.
    auto value = [&](const char* v) -> std::optional<std::string> {
        if (v == nullptr || std::string(v) == "~")
            return std::nullopt;
        return v[0] == '/' ? dir.Path() + v : std::string(v);
    };
    const auto home = value(c.home);
    const auto state = value(c.state);
    const auto config = value(c.config);
    const auto data = value(c.data);
    ScopedEnv homeEnv("HOME", home ? home->c_str() : nullptr);
    ScopedEnv stateEnv("XDG_STATE_HOME", state ? state->c_str() : nullptr);
    ScopedEnv configEnv("XDG_CONFIG_HOME", config ? config->c_str() : nullptr);
    ScopedEnv dataEnv("XDG_DATA_HOME", data ? data->c_str() : nullptr);

    std::string expected;
    // "=" expects the home from the password database entry for the current uid. This is the
    // result for a relative, dot, empty or unset HOME.
    if (std::string(c.expectedHome) == "=") {
        const passwd* account = getpwuid(getuid());
        ASSERT_NE(account, nullptr);
        expected = account->pw_dir;
    } else {
        expected = dir.Path() + c.expectedHome;
    }
    EXPECT_EQ(settings::HomeFolder(), expected);
    // An absolute XDG_STATE_HOME gets "/dormane" appended. Otherwise the home is used, so in
    // RelativeXdgFoldersAreIgnored the value "state" gives <tmp>/home/.local/state/dormane.
    EXPECT_EQ(settings::DataFolder(), state && (*state)[0] == '/'
                                          ? *state + "/dormane"
                                          : expected + "/.local/state/dormane");
    EXPECT_EQ(settings::ConfigHome(),
              config && (*config)[0] == '/' ? *config : expected + "/.config");
    // The download's folder follows the same home.
    EXPECT_EQ(LocalAppDataFolder(), data && (*data)[0] == '/' ? *data : expected + "/.local/share");
    // Every derived path, the settings file included, must be absolute.
    for (const std::string& path : {settings::DataFolder(), settings::ConfigHome(),
                                    settings::SettingsFilePath(), LocalAppDataFolder()})
        EXPECT_EQ(path.front(), '/') << path;
}

// RelativeEverything shows that a relative HOME falls back to the password database while the
// relative XDG values are ignored as well.
const HomeCase kHomeCases[] = {
    {"AbsoluteHome", "/home", nullptr, nullptr, nullptr, "/home"},
    {"RelativeHomeIsIgnored", "relative/home", nullptr, nullptr, nullptr, "="},
    {"DotHomeIsIgnored", ".", nullptr, nullptr, nullptr, "="},
    {"EmptyHomeIsIgnored", "", nullptr, nullptr, nullptr, "="},
    {"UnsetHome", "~", nullptr, nullptr, nullptr, "="},
    {"AbsoluteXdgFolders", "/home", "/state", "/config", "/data", "/home"},
    {"RelativeXdgFoldersAreIgnored", "/home", "state", "config", "data", "/home"},
    {"RelativeEverything", "home", "state", "config", "data", "="},
};

INSTANTIATE_TEST_SUITE_P(Table, OneHomeRule, ::testing::ValuesIn(kHomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace dormane
