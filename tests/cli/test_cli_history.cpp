// history: the backups and burns of this user, newest first, as text and as JSON.
#include "CliFixture.h"

using namespace clitest;

namespace {

TEST_F(CliOnSimulator, HistoryListsBurnsAndBackupsNewestFirst) {
    const auto empty = RunWithEnv("--json history");
    ASSERT_EQ(empty.exitCode, 0) << empty.out << Stderr();
    EXPECT_EQ(nlohmann::json::parse(empty.out)["entries"], nlohmann::json::array()) << empty.out;

    ASSERT_EQ(RunWithEnv("flash " + Quote(kNonStandby), "fw=0813").exitCode, 0) << Stderr();
    // A dry run burns nothing and is no burn of the history.
    ASSERT_EQ(RunWithEnv("flash --dry-run " + Quote(kStandby)).exitCode, 0) << Stderr();
    // Gone in the middle of the writing: a burn that failed.
    ASSERT_EQ(RunWithEnv("flash " + Quote(kStandby), "unplug-after=15000").exitCode, 3) << Stderr();

    const auto r = RunWithEnv("--json history");
    ASSERT_EQ(r.exitCode, 0) << r.out << Stderr();
    const auto entries = nlohmann::json::parse(r.out)["entries"];
    std::vector<nlohmann::json> burns, backups;
    for (const auto& entry : entries)
        (entry["kind"] == "burn" ? burns : backups).push_back(entry);
    ASSERT_EQ(burns.size(), 2u) << r.out;
    ASSERT_EQ(backups.size(), 2u) << r.out;
    // Newest first: the failed burn of 8.13 over 8.03, then the verified one of 8.03.
    EXPECT_EQ(burns[0]["result"], "failed");
    EXPECT_EQ(burns[0]["fwBefore"], "0803");
    EXPECT_EQ(burns[0]["fwAfter"], "0813");
    EXPECT_EQ(burns[0]["image"], kStandby);
    EXPECT_EQ(burns[1]["result"], "verified");
    EXPECT_EQ(burns[1]["fwBefore"], "0813");
    EXPECT_EQ(burns[1]["fwAfter"], "0803");
    EXPECT_GE(burns[0]["time"].get<std::string>(), burns[1]["time"].get<std::string>());
    for (const auto& burn : burns) {
        EXPECT_EQ(burn["speaker"], "0D8C:0082");
        const std::string backup = burn["backup"].get<std::string>();
        EXPECT_EQ(backup.rfind(DataFile("backups"), 0), 0u) << backup;
        // Each burn's backup is listed as a backup too, with the firmware it holds.
        const auto listed = std::find_if(backups.begin(), backups.end(),
                                         [&](const auto& b) { return b["path"] == backup; });
        ASSERT_NE(listed, backups.end()) << backup << " not listed in " << r.out;
        EXPECT_EQ((*listed)["fwVersion"], burn["fwBefore"]);
        EXPECT_EQ((*listed)["raw"], false);
    }
    // Newest first over both kinds: no entry is older than one after it.
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_GE(entries[i - 1]["time"].get<std::string>(), entries[i]["time"].get<std::string>());

    // The text says the same, a line each, in the same order.
    const auto text = RunWithEnv("history");
    ASSERT_EQ(text.exitCode, 0) << Stderr();
    const size_t failed = text.out.find("firmware 0803 -> 0813  failed  backup ");
    const size_t verified = text.out.find("firmware 0813 -> 0803  verified  backup ");
    ASSERT_NE(failed, std::string::npos) << text.out;
    ASSERT_NE(verified, std::string::npos) << text.out;
    EXPECT_LT(failed, verified) << text.out;
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 4) << text.out;
}

} // namespace
