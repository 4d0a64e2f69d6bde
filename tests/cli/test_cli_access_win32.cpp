// dormane-cli access on Windows with the real helper beside it, under wine: the helper is
// started through Windows' elevation (the runas verb), its exit status and its last words come
// back. Wine lists no USB speaker, so these runs find none and change nothing; the sequences
// themselves are tested over a fake (tests/access).
#include "CliFixture.h"

namespace {

using namespace clitest;

TEST(CliAccessHelper, StatusAllowAndRemoveReachTheHelperAndReportIt) {
    const auto status = testsupport::RunCliArgs({"--json", "access", "status"});
    EXPECT_EQ(status.exitCode, 11) << status.out << status.err;
    const nlohmann::json out = nlohmann::json::parse(status.out);
    EXPECT_EQ(out["state"], "no-speaker");
    EXPECT_EQ(out["simulated"], false);
    EXPECT_EQ(out["supported"], true);

    const auto allow = testsupport::RunCliArgs({"access", "allow"});
    EXPECT_EQ(allow.exitCode, 3) << allow.out << allow.err;
    EXPECT_NE(allow.err.find("No speaker is plugged in"), std::string::npos) << allow.err;
    EXPECT_NE(allow.err.find("Nothing was changed"), std::string::npos) << allow.err;

    // Nothing recorded: remove is done at once, and again.
    for (int round = 0; round < 2; ++round) {
        const auto remove = testsupport::RunCliArgs({"--json", "access", "remove", "--all"});
        EXPECT_EQ(remove.exitCode, 0) << remove.out << remove.err;
        EXPECT_EQ(nlohmann::json::parse(remove.out)["status"], 0);
    }
}

} // namespace
