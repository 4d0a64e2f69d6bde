// A speaker that is plugged in but may not be opened, from the command line: no command calls
// it missing, and each says what lets Dormane reach it on this platform (the udev rule on
// Linux, dormane-cli access allow on Windows), without reading anything of the real system
// while the speaker is simulated.
#include "CliFixture.h"

namespace {

using namespace clitest;

const std::string kAdvice = DORMANE_ACCESS_ADVICE;

bool SaysMissing(const std::string& text) {
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* missing : {"no speaker", "not plugged in", "cable is connected"})
        if (lower.find(missing) != std::string::npos)
            return true;
    return false;
}

TEST_F(CliOnSimulator, StatusOfASpeakerThatMayNotBeOpenedSaysHowToAllowIt) {
    const auto text = RunWithEnv("status", "no-access");
    EXPECT_EQ(text.exitCode, 16) << text.out << Stderr();
    EXPECT_NE(Stderr().find("is connected, but"), std::string::npos) << Stderr();
    EXPECT_NE(Stderr().find(kAdvice), std::string::npos) << Stderr();
    EXPECT_FALSE(SaysMissing(Stderr())) << Stderr();

    const auto json = RunWithEnv("--json status", "no-access");
    const nlohmann::json out = nlohmann::json::parse(json.out);
    EXPECT_EQ(out["status"], 16);
    EXPECT_EQ(out["notAccessible"], true);
    EXPECT_NE(out["error"].get<std::string>().find(kAdvice), std::string::npos) << json.out;

    // A speaker that is not there is missing, and nothing else.
    const auto absent = nlohmann::json::parse(RunWithEnv("--json status", "absent").out);
    EXPECT_EQ(absent["notAccessible"], false);
    EXPECT_TRUE(SaysMissing(absent["error"].get<std::string>()));
}

TEST_F(CliOnSimulator, AccessStatusFollowsTheSimulatedSpeaker) {
    struct Case {
        const char* scenario;
        int exitCode;
        const char* state;
        bool advice;
    };
    for (const Case& c : {Case{"", 0, "allowed", false}, Case{"no-access", 10, "not-allowed", true},
                          Case{"absent", 11, "no-speaker", false}}) {
        SCOPED_TRACE(c.scenario);
        const auto r = RunWithEnv("--json access status", c.scenario);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << Stderr();
        const nlohmann::json out = nlohmann::json::parse(r.out);
        EXPECT_EQ(out["state"], c.state);
        EXPECT_EQ(out["simulated"], true);
        EXPECT_EQ(out["advice"].is_string(), c.advice);
        if (c.advice) {
            EXPECT_NE(out["advice"].get<std::string>().find(kAdvice), std::string::npos);
        }
    }
}

TEST_F(CliOnSimulator, DoctorSaysTheSpeakerIsThereButMayNotBeOpened) {
    const auto r = RunWithEnv(
        "--json doctor --firmware-base-url " + Quote("file://" + kFirmwareDir), "no-access");
    const nlohmann::json out = nlohmann::json::parse(r.out);
    std::map<std::string, nlohmann::json> checks;
    for (const auto& check : out["checks"]) {
        checks[check["id"]] = check;
        EXPECT_FALSE(SaysMissing(check["message"].get<std::string>())) << check.dump();
    }
    EXPECT_EQ(checks["speaker"]["verdict"], "ok");
    ASSERT_TRUE(checks.count("access"));
    EXPECT_EQ(checks["access"]["verdict"], "fail");
    EXPECT_NE(checks["access"]["advice"].get<std::string>().find(kAdvice), std::string::npos)
        << checks["access"].dump();
    // The step that lets a user open it speaks of the simulated speaker, not of this computer.
    const auto setup = std::find_if(out["checks"].begin(), out["checks"].end(), [](const auto& c) {
        return c["id"] == "winusb" || c["id"] == "udev-rule";
    });
    ASSERT_NE(setup, out["checks"].end());
    EXPECT_EQ((*setup)["verdict"], "warn");
    EXPECT_NE((*setup)["message"].get<std::string>().find("simulated"), std::string::npos)
        << setup->dump();

    // A simulated speaker that may be opened leaves the computer's own setup unread.
    const auto fine = nlohmann::json::parse(
        RunWithEnv("--json doctor --firmware-base-url " + Quote("file://" + kFirmwareDir)).out);
    for (const auto& check : fine["checks"])
        if (check["id"] == "winusb" || check["id"] == "udev-rule") {
            EXPECT_EQ(check["verdict"], "skip") << check.dump();
        }
}

TEST_F(CliOnSimulator, AllowAndRemoveLeaveTheComputerAloneForASimulatedSpeaker) {
    for (const char* args : {"access allow", "access remove", "access remove --all"}) {
        SCOPED_TRACE(args);
        const auto r = RunWithEnv(args, "no-access");
        EXPECT_EQ(r.exitCode, 2) << r.out << Stderr();
        EXPECT_NE(Stderr().find("simulated"), std::string::npos) << Stderr();
    }
    const auto none = RunWithEnv("access");
    EXPECT_EQ(none.exitCode, 2) << Stderr(); // a subcommand is required
}

} // namespace
