// dormane-cli with two speakers connected: list shows both, --device chooses the one every
// command works on (its EEPROM, its lock, its journal), and a command that needs one speaker
// refuses to pick one of several by itself.
#include "BurnSafetyFixture.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <thread>

using namespace burnsafety;

namespace {

const std::string kMirror = "--firmware-base-url " + Quote("file://" + kFirmwareDir);

// Speaker A (1-4.1) and speaker B (1-4.2), each with an EEPROM file of its own that starts
// with a small image: A firmware 8.13, B firmware 8.03.
class TwoSpeakers : public BurnSafety {
protected:
    void SetUp() override {
        BurnSafety::SetUp(); // A's content
        std::vector<uint8_t> content(kEepromSize, 0xFF);
        const auto start = Image(0x200, 0x0803, 98);
        std::copy(start.begin(), start.end(), content.begin());
        dormane::imagebuilder::WriteFile(b_, content);
    }
    // Both speakers; extraA and extraB go to one speaker's part of the scenario alone.
    std::string Both(const std::string& extraA = "", const std::string& extraB = "",
                     bool realClock = false) const {
        const std::string clock = realClock ? "clock=real" : "clock=virtual";
        return clock + ",eeprom-file=" + eeprom_ + (extraA.empty() ? "" : "," + extraA) + ";" +
               clock + ",eeprom-file=" + b_ + (extraB.empty() ? "" : "," + extraB);
    }
    size_t Backups() const {
        std::error_code ec;
        size_t n = 0;
        for (auto it =
                 std::filesystem::directory_iterator(dormane::files::U8Path(BackupFolder()), ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            ++n;
        return n;
    }

    std::string b_ = dir_ / "second.eeprom";
};

// ---------------------------------------------------------------- list

TEST_F(TwoSpeakers, ListShowsEachSpeakerWithItsPathAndFirmware) {
    const auto text = Run("list", Both());
    ASSERT_EQ(text.exitCode, 0) << text.out << Stderr();
    EXPECT_NE(text.out.find("1-4.1  USB 0D8C:0082  firmware 0813  auto-standby: enabled\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("1-4.2  USB 0D8C:0082  firmware 0803  auto-standby: disabled\n"),
              std::string::npos)
        << text.out;

    const auto json = Run("--json list", Both());
    ASSERT_EQ(json.exitCode, 0) << json.out << Stderr();
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["status"], 0);
    ASSERT_EQ(j["speakers"].size(), 2u) << json.out;
    const char* paths[] = {"1-4.1", "1-4.2"};
    const char* versions[] = {"0813", "0803"};
    const char* settings[] = {"enabled", "disabled"};
    for (size_t i = 0; i < 2; ++i) {
        const auto& s = j["speakers"][i];
        EXPECT_EQ(s["path"], paths[i]) << s;
        EXPECT_EQ(s["vid"], 0x0D8C) << s;
        EXPECT_EQ(s["pid"], 0x0082) << s;
        EXPECT_EQ(s["release"], versions[i]) << s;
        EXPECT_EQ(s["openable"], true) << s;
        EXPECT_EQ(s["fwVersion"], versions[i]) << s;
        EXPECT_EQ(s["autoStandby"], settings[i]) << s;
        EXPECT_EQ(s["error"], nullptr) << s;
    }
}

struct ListCase {
    const char* name;
    const char* extraB; // B's part of the scenario
    bool damageB;       // B's image fails its checksum
    const char* device; // --device, or ""
    size_t listed;      // speakers in the answer
    bool bOpenable;     // B, the last one listed
    const char* bError; // in B's error; "" for none
};

void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

class ListCases : public TwoSpeakers, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListCases, SaysWhatItCouldReadOfEachSpeaker) {
    const ListCase& c = GetParam();
    const std::string device = *c.device ? std::string(" --device ") + c.device : "";
    if (c.damageB) {
        auto bytes = Bytes(b_);
        bytes[0x150] ^= 0x5A;
        dormane::imagebuilder::WriteFile(b_, bytes);
    }
    const auto r = Run("--json list" + device, Both("", c.extraB));
    ASSERT_EQ(r.exitCode, 0) << r.out << Stderr();
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["speakers"].size(), c.listed) << r.out;
    const auto& b = j["speakers"][c.listed - 1];
    EXPECT_EQ(b["path"], "1-4.2") << b;
    EXPECT_EQ(b["openable"], c.bOpenable) << b;
    EXPECT_EQ(b["damaged"], c.damageB) << b;
    if (*c.bError) {
        EXPECT_EQ(b["fwVersion"], nullptr) << b;
        ASSERT_TRUE(b["error"].is_string()) << b;
        EXPECT_NE(b["error"].get<std::string>().find(c.bError), std::string::npos) << b;
        // The repair it names is of that speaker.
        if (c.damageB) {
            EXPECT_NE(b["error"].get<std::string>().find(" --device 1-4.2 set enable"),
                      std::string::npos)
                << b;
        }
    } else {
        EXPECT_EQ(b["fwVersion"], "0803") << b;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListCases,
    ::testing::Values(
        ListCase{"OnlyTheChosenOne", "", false, "1-4.2", 1, true, ""},
        ListCase{"OneThatMayNotBeOpened", "no-access", false, "", 2, false, DORMANE_ACCESS_ADVICE},
        ListCase{"OneWhoseImageIsDamaged", "", true, "", 2, true,
                 "firmware is damaged: its EEPROM holds no valid image (a burn that was cut off "
                 "leaves it so). Repair it with: dormane-cli --simulate="}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- --device

// set on each speaker in turn: only the chosen speaker's EEPROM changes, and status on each
// shows what that one runs.
TEST_F(TwoSpeakers, DeviceChoosesTheSpeakerThatSetAndStatusWorkOn) {
    // Both start from the sample images (the files are made afresh).
    std::filesystem::remove(dormane::files::U8Path(eeprom_));
    std::filesystem::remove(dormane::files::U8Path(b_));
    const std::string scenario =
        "clock=virtual,eeprom-file=" + eeprom_ + ";clock=virtual,fw=0x0803,eeprom-file=" + b_;
    ASSERT_EQ(Run("--device 1-4.1 status", scenario).exitCode, 0) << Stderr();

    struct Step {
        const char* device;
        const char* setting;
        const char* firmware; // what status on that speaker then says
    };
    const Step steps[] = {{"1-4.1", "disable", "firmware: 0803"},
                          {"1-4.2", "enable", "firmware: 0813"},
                          {"1-4.1", "enable", "firmware: 0813"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.device) + " " + step.setting);
        const std::string chosen = std::string(step.device) == "1-4.1" ? eeprom_ : b_;
        const std::string other = chosen == eeprom_ ? b_ : eeprom_;
        const auto chosenBefore = Bytes(chosen);
        const auto otherBefore = Bytes(other);
        const auto set =
            Run(std::string("--device ") + step.device + " set " + step.setting + " " + kMirror,
                scenario);
        ASSERT_EQ(set.exitCode, 0) << set.out << Stderr();
        EXPECT_NE(Bytes(chosen), chosenBefore);
        EXPECT_EQ(Bytes(other), otherBefore);
        const auto status = Run(std::string("status --device ") + step.device, scenario);
        EXPECT_EQ(status.exitCode, 0) << Stderr();
        EXPECT_NE(status.out.find(step.firmware), std::string::npos) << status.out;
    }
}

// A command that needs one speaker does not pick one of two: it names both and touches none.
TEST_F(TwoSpeakers, WithoutDeviceACommandRefusesAndNamesTheSpeakers) {
    const std::string file = WriteImage("fw.bin", Image(0x400, 0x0803, 5));
    const auto a = Bytes(eeprom_);
    const auto b = Bytes(b_);
    const std::string commands[] = {"status", "set enable " + kMirror, "flash " + Quote(file),
                                    "dump 0 16", "backup " + Quote(dir_ / "copy.bin")};
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const auto r = Run(command, Both());
        EXPECT_EQ(r.exitCode, 2) << r.out << Stderr();
        const std::string told = Stderr();
        EXPECT_NE(told.find("several speakers are connected: 1-4.1 (product 0082), 1-4.2 "
                            "(product 0082); choose one with --device"),
                  std::string::npos)
            << told;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(Bytes(eeprom_), a);
    EXPECT_EQ(Bytes(b_), b);
    EXPECT_EQ(Backups(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dormane::files::U8Path(dir_ / "copy.bin")));

    const auto json = Run("--json status", Both());
    EXPECT_EQ(json.exitCode, 2);
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["status"], 2);
    EXPECT_EQ(j["speakers"], nlohmann::json({"1-4.1", "1-4.2"})) << json.out;
}

struct UnknownCase {
    const char* name;
    const char* extraA;
    const char* scenarioB; // "" for one speaker alone
    const char* device;
    const char* told;
};

void PrintTo(const UnknownCase& c, std::ostream* os) {
    *os << c.name;
}

class UnknownDevice : public TwoSpeakers, public ::testing::WithParamInterface<UnknownCase> {};

TEST_P(UnknownDevice, IsRefusedWithTheSpeakersThereAre) {
    const UnknownCase& c = GetParam();
    const std::string scenario = "clock=virtual,eeprom-file=" + eeprom_ +
                                 (*c.extraA ? std::string(",") + c.extraA : "") +
                                 (*c.scenarioB ? std::string(";") + c.scenarioB : "");
    const auto a = Bytes(eeprom_);
    for (const char* command : {"status", "list"}) {
        SCOPED_TRACE(command);
        const auto r = Run(std::string("--device ") + c.device + " " + command, scenario);
        EXPECT_EQ(r.exitCode, 16) << r.out << Stderr();
        EXPECT_NE(Stderr().find(c.told), std::string::npos) << Stderr();
    }
    EXPECT_EQ(Bytes(eeprom_), a);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnknownDevice,
    ::testing::Values(
        UnknownCase{"OneSpeaker", "", "", "1-4.2",
                    "--device 1-4.2: no speaker is connected there; the speakers connected: "
                    "1-4.1 (product 0082)"},
        UnknownCase{"TwoSpeakers", "", "clock=virtual,pid=0x0083", "2-1",
                    "the speakers connected: 1-4.1 (product 0082), 1-4.2 (product 0083)"},
        UnknownCase{"NoneAtAll", "absent", "", "1-4.2", "no speaker is connected at all"}),
    [](const ::testing::TestParamInfo<UnknownCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- journal and lock per speaker

// A burn of A that did not finish is A's alone: B's status does not report it, B's burn does
// not clear it, and the way back A's status names is for A.
TEST_F(TwoSpeakers, AnUnfinishedBurnIsReportedForItsSpeakerOnly) {
    const std::string file = WriteImage("fw.bin", Image(0x1000, 0x0803, 11));
    const auto cut = Run("--device 1-4.1 flash " + Quote(file), Both("unplug-after=3000"));
    ASSERT_EQ(cut.exitCode, 3) << cut.out << Stderr();

    const auto statusB = Run("--device 1-4.2 status", Both());
    EXPECT_EQ(statusB.exitCode, 0) << Stderr();
    EXPECT_EQ(Stderr().find("did not finish"), std::string::npos) << Stderr();
    EXPECT_NE(statusB.out.find("eeprom content: valid"), std::string::npos) << statusB.out;

    const std::string imageB = WriteImage("b.bin", Image(0x400, 0x0813, 12));
    const auto burnB = Run("--device 1-4.2 flash " + Quote(imageB), Both());
    ASSERT_EQ(burnB.exitCode, 0) << burnB.out << Stderr();
    EXPECT_TRUE(StartsWith(Bytes(b_), Bytes(imageB)));

    Run("--device 1-4.1 status", Both());
    const std::string told = Stderr();
    EXPECT_NE(told.find("did not finish"), std::string::npos) << told;
    // The restore it names runs on A, not on whichever speaker another run would find.
    EXPECT_NE(told.find("--device 1-4.1 flash"), std::string::npos) << told;
    const auto listed = nlohmann::json::parse(Run("--json list", Both()).out);
    EXPECT_NE(listed["speakers"][0]["error"].get<std::string>().find("did not finish"),
              std::string::npos)
        << listed;
    EXPECT_EQ(listed["speakers"][1]["error"], nullptr) << listed;
}

// Each speaker has its own lock: B can be burned while A is, a second burn of A is refused.
TEST_F(TwoSpeakers, BurnsOfTwoSpeakersRunTogetherAndASecondOfOneIsRefused) {
    const auto imageA = Image(0x800, 0x0803, 1);
    const auto imageB = Image(0x400, 0x0813, 2);
    const std::string fileA = WriteImage("a.bin", imageA);
    const std::string fileB = WriteImage("b.bin", imageB);
    // Slow enough that A's burn outlasts B's and a second burn's wait for A.
    const auto burningA = Background(
        {"--simulate=" + Both("latency-us=800", "", true), "--device", "1-4.1", "flash", fileA},
        "a.err");
    // A's backup is saved under A's lock, before its first write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Backups() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Backups(), 1u) << burningA->Output() << Stderr("a.err");

    const auto burnB = Run("--device 1-4.2 flash " + Quote(fileB), Both());
    EXPECT_EQ(burnB.exitCode, 0) << burnB.out << Stderr();
    EXPECT_TRUE(StartsWith(Bytes(b_), imageB));

    const auto secondA = Run("--device 1-4.1 flash " + Quote(fileB), Both());
    EXPECT_EQ(secondA.exitCode, 5) << secondA.out << Stderr();
    EXPECT_NE(Stderr().find("busy"), std::string::npos) << Stderr();

    EXPECT_EQ(burningA->Wait(), 0) << burningA->Output() << Stderr("a.err");
    EXPECT_TRUE(StartsWith(Bytes(eeprom_), imageA));
    EXPECT_TRUE(StartsWith(Bytes(b_), imageB));
}

// doctor looks at the speaker chosen; without a choice it says that there are several.
TEST_F(TwoSpeakers, DoctorChecksTheChosenSpeakerAndSaysWhenThereAreSeveral) {
    struct Case {
        const char* device;
        const char* verdict;
        const char* message; // in the speaker check's message
        const char* access;  // the access check's verdict
    };
    const Case cases[] = {
        {"", "warn", "2 speakers are connected (1-4.1, 1-4.2)", "ok"},
        {"1-4.2", "ok", "1-4.2: USB 0D8C:0083, release v8.03", "fail"},
        {"1-4.1", "ok", "1-4.1: USB 0D8C:0082, release v8.13", "ok"},
        {"1-4.7", "fail",
         "no speaker is connected at 1-4.7 (--device); the speakers connected: "
         "1-4.1, 1-4.2",
         "skip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const std::string device = *c.device ? std::string(" --device ") + c.device : "";
        const auto r =
            Run("--json doctor" + device + " " + kMirror, Both("", "pid=0x0083,no-access"));
        const auto out = nlohmann::json::parse(r.out);
        std::map<std::string, nlohmann::json> checks;
        for (const auto& check : out["checks"])
            checks[check["id"]] = check;
        EXPECT_EQ(checks["speaker"]["verdict"], c.verdict) << checks["speaker"];
        EXPECT_NE(checks["speaker"]["message"].get<std::string>().find(c.message),
                  std::string::npos)
            << checks["speaker"];
        EXPECT_EQ(checks["access"]["verdict"], c.access) << checks["access"];
    }
}

} // namespace
