// The burn history's file on Linux: private, and never written through a link another user
// could have planted; a record that cannot be kept changes nothing of the burn.
#include "CliFixture.h"

#include <sys/stat.h>

#include <filesystem>

using namespace clitest;

namespace {

TEST_F(CliOnSimulator, TheHistoryFileIsPrivateAndNeverFollowsALink) {
    ASSERT_EQ(RunWithEnv("flash " + Quote(kNonStandby), "fw=0813").exitCode, 0) << Stderr();
    const std::string history = DataFile("burns.log");
    struct stat st {};
    ASSERT_EQ(lstat(history.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link in its place: the burn is verified all the same, the link's target untouched.
    const std::string target = dir_ / "target.txt";
    testsupport::WriteText(target, "untouched\n");
    std::filesystem::remove(history);
    std::filesystem::create_symlink(target, history);
    const auto r = RunWithEnv("flash " + Quote(kStandby));
    EXPECT_EQ(r.exitCode, 0) << r.out << Stderr();
    EXPECT_EQ(testsupport::ReadText(target), "untouched\n");
    const auto listed = RunWithEnv("--json history");
    ASSERT_EQ(listed.exitCode, 0) << Stderr();
    const nlohmann::json entries = nlohmann::json::parse(listed.out)["entries"];
    ASSERT_TRUE(entries.is_array()) << listed.out;
    for (const auto& entry : entries)
        EXPECT_NE(entry["kind"], "burn") << listed.out;
}

} // namespace
