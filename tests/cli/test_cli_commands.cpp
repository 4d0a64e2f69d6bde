// dormane-cli status, flash, backup and set against the simulated speaker.
#include "CliFixture.h"

#include "SpeakerLock.h"

#include <cstdio>

using namespace clitest;

namespace {

struct StatusCase {
    const char* name;
    const char* scenario;
    int exitCode;
    nlohmann::json expected; // keys that must have these values
};

class CliStatus : public CliOnSimulator, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(CliStatus, ReportsTheSpeaker) {
    const auto r = RunWithEnv("status --json", GetParam().scenario);
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.out << Stderr();
    const auto j = nlohmann::json::parse(r.out);
    for (const char* key : {"status", "attached", "fwVersion", "autoStandby", "eepromSize",
                            "chipVer", "eepromValid", "vid", "pid", "versionText"})
        EXPECT_TRUE(j.contains(key)) << key;
    for (auto& [key, value] : GetParam().expected.items())
        EXPECT_EQ(j[key], value) << key << " in " << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Speakers, CliStatus,
    ::testing::Values(
        StatusCase{"Enabled",
                   "fw=0813",
                   0,
                   {{"status", 0},
                    {"attached", true},
                    {"fwVersion", "0813"},
                    {"autoStandby", "enabled"},
                    {"eepromSize", 16384},
                    {"chipVer", 0},
                    {"eepromValid", true},
                    {"vid", 0x0D8C},
                    {"pid", 0x0082},
                    {"versionText", nullptr}}},
        StatusCase{"Disabled", "fw=0803", 0, {{"fwVersion", "0803"}, {"autoStandby", "disabled"}}},
        StatusCase{
            "Unsupported", "fw=0800", 0, {{"fwVersion", "0800"}, {"autoStandby", "unsupported"}}},
        StatusCase{
            "OtherProductFoundByDiscovery",
            "pid=00A1,fw=0803",
            0,
            {{"attached", true}, {"pid", 0x00A1}, {"versionText", "v8.03"}, {"fwVersion", "0803"}}},
        // Nothing was read: no size, no chip revision.
        StatusCase{"Absent",
                   "absent",
                   16,
                   {{"status", 16},
                    {"attached", false},
                    {"fwVersion", nullptr},
                    {"autoStandby", nullptr},
                    {"eepromSize", nullptr},
                    {"chipVer", nullptr}}},
        StatusCase{"UnknownRevision", "string50=XYZ", 16, {{"attached", false}, {"chipVer", 2}}},
        // No valid image: the firmware is damaged, and there is no version to show.
        StatusCase{"BrokenContent",
                   "broken",
                   128,
                   {{"status", 128},
                    {"attached", true},
                    {"eepromValid", false},
                    {"damaged", true},
                    {"fwVersion", nullptr}}}),
    [](const auto& info) { return info.param.name; });

// Runs status first so the EEPROM file exists; the flash run below passes only clock=real and is
// checked against that same file through eeprom_.
TEST_F(CliOnSimulator, FlashWritesTheImageAndShowsRisingProgressWhenAsked) {
    RunWithEnv("status", "fw=0813"); // the EEPROM file, with the sample image
    // A small image on the real clock: a burn of a second or two, long enough for the
    // progress display to see it under way (on the virtual clock it may be over at once).
    dormane::imagebuilder::ImageSpec layout;
    layout.descriptors = {dormane::imagebuilder::Descriptor::Image(0x40, 0x140)};
    layout.fwVer = 0x0803;
    // The bytes Build returns are what the burn must leave at the start of the EEPROM; the
    // comparison further down checks only that prefix.
    const auto image = dormane::imagebuilder::Build(layout);
    const std::string file = testsupport::WriteImage(dir_, "small.bin", image);
    const auto r = RunWithEnv("--progress flash " + Quote(file), "clock=real");
    ASSERT_EQ(r.exitCode, 0) << r.out << Stderr();
    const auto eeprom = Bytes(eeprom_);
    // The burn writes over the start of the chip and must not change the file's length: 16384
    // bytes before and after.
    ASSERT_EQ(eeprom.size(), 16384u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), eeprom.begin()));
    // Not a terminal, and --progress: one plain line per new percentage, ending at 100, on
    // standard error with the other messages.
    int last = -1;
    std::istringstream in(Stderr());
    std::string line;
    int lines = 0;
    // sscanf returns 1 only for lines that begin "progress N%", so every other message on standard
    // error is skipped. Each percentage must beat the one before; last starts at -1 so a first
    // "progress 0%" passes. For example 0, 14, 63, 100 passes, while 0, 14, 14 fails on the
    // repeat.
    while (std::getline(in, line)) {
        int p = 0;
        if (std::sscanf(line.c_str(), "progress %d%%", &p) == 1) {
            EXPECT_GT(p, last);
            last = p;
            ++lines;
        }
    }
    // Ending at 100 shows the burn was reported to the end; more than one line rules out a single
    // "progress 100%" printed only after the work was done.
    EXPECT_EQ(last, 100);
    EXPECT_GT(lines, 1);
    EXPECT_NE(r.out.find("Switch the speaker off and on again"), std::string::npos);
}

// With --json every line of standard output is one JSON object: the first is the started event,
// which names where the backup went, and the last is the result.
TEST_F(CliOnSimulator, FlashJsonLinesEndWithTheResult) {
    const auto r = RunWithEnv("--json flash " + Quote(kNonStandby), "fw=0813");
    ASSERT_EQ(r.exitCode, 0) << r.out << Stderr();
    const auto lines = JsonLines(r.out);
    // Three at the least: started, at least one event while writing, and the result.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front()["event"], "started");
    const std::string backup = lines.front()["backup"].get<std::string>();
    // rfind with position 0 is a starts-with test: the backup lies in the data folder's backups,
    // and its file name begins "backup-".
    EXPECT_EQ(backup.rfind(DataFile("backups"), 0), 0u) << backup;
    EXPECT_EQ(dormane::files::BaseName(backup).rfind("backup-", 0), 0u) << backup;
    EXPECT_EQ(lines.back()["event"], "result");
    EXPECT_EQ(lines.back()["state"], 1024);
    EXPECT_EQ(lines.back()["status"], 0);
}

// One refused image. file builds the path inside the test's own folder when the case runs, so each
// case makes its file fresh; exitCode is the status the refusal must end with.
struct RefusalCase {
    const char* name;
    std::function<std::string(const TempDir&)> file;
    int exitCode;
};

class CliFlashRefusal : public CliOnSimulator, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CliFlashRefusal, WritesNothingAndExitsWithTheStatus) {
    RunWithEnv("status"); // creates the EEPROM file with its default content
    // The snapshot taken before the flash is compared byte for byte afterwards: a refused image
    // must leave every byte as it was.
    const auto before = Bytes(eeprom_);
    const auto r = RunWithEnv("flash " + Quote(GetParam().file(dir_)));
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.out << Stderr();
    EXPECT_EQ(Bytes(eeprom_), before);
}

// A file that is not there ends with 32, a broken image with 128, and an image made for product
// 00A1 with 64, because the sample speaker reports 0082.
INSTANTIATE_TEST_SUITE_P(
    Files, CliFlashRefusal,
    ::testing::Values(RefusalCase{"Missing", [](const TempDir& d) { return d / "none.bin"; }, 32},
                      RefusalCase{"Invalid",
                                  [](const TempDir& d) {
                                      return testsupport::WriteImage(
                                          d, "bad.bin",
                                          dormane::imagebuilder::BuildSampleImageBroken(0x0803));
                                  },
                                  128},
                      RefusalCase{"Foreign",
                                  [](const TempDir& d) {
                                      auto spec = dormane::imagebuilder::SampleSpec(0x0803);
                                      spec.pid = 0x00A1;
                                      return testsupport::WriteImage(
                                          d, "other.bin", dormane::imagebuilder::Build(spec));
                                  },
                                  64}),
    [](const auto& info) { return info.param.name; });

TEST_F(CliOnSimulator, FlashWithAnUnplugEndsWithThree) {
    // Gone in the middle of the writing: after the attach and the read for the backup.
    const auto r = RunWithEnv("flash " + Quote(kNonStandby), "unplug-after=15000");
    // 3 is the status of a speaker lost during the burn.
    EXPECT_EQ(r.exitCode, 3) << r.out << Stderr();
}

TEST_F(CliOnSimulator, NoSpeakerIsSixteen) {
    const auto r = RunWithEnv("flash " + Quote(kNonStandby), "absent");
    // 16 is the same status that status --json gives for an absent speaker.
    EXPECT_EQ(r.exitCode, 16);
    EXPECT_NE(Stderr().find("No speaker found"), std::string::npos) << Stderr();
}

// The first backup, made without --full, holds just the firmware image, exactly the sample image
// for 0803, and not the whole 16 KB of the chip.
TEST_F(CliOnSimulator, BackupSavesTheImageAndNeverReplacesAFile) {
    const std::string out = dir_ / "saved.bin";
    auto r = RunWithEnv("backup " + Quote(out), "fw=0803");
    ASSERT_EQ(r.exitCode, 0) << r.out << Stderr();
    const auto saved = Bytes(out);
    const auto expected = dormane::imagebuilder::BuildSampleImage(0x0803);
    EXPECT_EQ(saved, expected);

    // A second backup to the same path ends with 1 and leaves the earlier file as it was, byte for
    // byte.
    r = RunWithEnv("backup " + Quote(out), "fw=0803");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Bytes(out), saved);

    // --full copies the whole EEPROM file, so the saved bytes must equal it in length and content.
    const std::string full = dir_ / "full.bin";
    r = RunWithEnv("backup --full " + Quote(full));
    ASSERT_EQ(r.exitCode, 0) << Stderr();
    EXPECT_EQ(Bytes(full), Bytes(eeprom_));
}

// When the content is not a valid image there is nothing to cut out: the command ends with 128,
// tells the user about --full, and creates no file.
TEST_F(CliOnSimulator, BackupOfInvalidContentNeedsFull) {
    const auto r = RunWithEnv("backup " + Quote(dir_ / "x.bin"), "broken");
    EXPECT_EQ(r.exitCode, 128);
    EXPECT_NE(Stderr().find("--full"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x.bin"));
}

// The speaker starts on 0803. set enable fetches the other image, the standby one, from the local
// mirror and burns it over the start of the EEPROM.
TEST_F(CliOnSimulator, SetFromAFileMirrorWritesTheOtherImage) {
    const auto r =
        RunWithEnv("set enable --firmware-base-url " + Quote("file://" + kFirmwareDir), "fw=0803");
    ASSERT_EQ(r.exitCode, 0) << r.out << Stderr();
    const auto image = Bytes(kStandby);
    const auto eeprom = Bytes(eeprom_);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), eeprom.begin()));
    // A second run finds the new setting and has nothing to do.
    const auto again = RunWithEnv("--json status");
    EXPECT_EQ(nlohmann::json::parse(again.out)["autoStandby"], "enabled");
    const auto unchanged =
        RunWithEnv("set enable --firmware-base-url " + Quote("file://" + kFirmwareDir));
    EXPECT_EQ(unchanged.exitCode, 0);
    EXPECT_NE(unchanged.out.find("already enabled"), std::string::npos) << unchanged.out;
}

// A mirror folder that does not exist ends with 4 before anything is written. The test looks for
// "(code 53)" only as text in the message.
TEST_F(CliOnSimulator, SetWithAMissingMirrorIsADownloadFailure) {
    RunWithEnv("status", "fw=0803");
    const auto before = Bytes(eeprom_);
    const auto r =
        RunWithEnv("set enable --firmware-base-url " + Quote("file://" + (dir_ / "nowhere")));
    EXPECT_EQ(r.exitCode, 4) << r.out;
    EXPECT_NE(Stderr().find("The download failed"), std::string::npos) << Stderr();
    EXPECT_NE(Stderr().find("(code 53)"), std::string::npos) << Stderr();
    EXPECT_EQ(Bytes(eeprom_), before);
}

// 0800 is the firmware that status reports as unsupported; set refuses it with 1.
TEST_F(CliOnSimulator, SetRefusesUnsupportedFirmware) {
    const auto r =
        RunWithEnv("set disable --firmware-base-url " + Quote("file://" + kFirmwareDir), "fw=0800");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(Stderr().find("does not support"), std::string::npos) << Stderr();
}

// Data on standard output, messages on standard error; with --json one JSON object whose
// status is the exit status, on every path.
struct JsonPathCase {
    // One call with --json. error is text that must appear both in the last object's error member
    // and on standard error; nullptr skips that check.
    const char* name;
    const char* args;
    const char* scenario;
    int exitCode;
    const char* error; // part of the "error" member; nullptr: none
};

void PrintTo(const JsonPathCase& c, std::ostream* os) {
    *os << c.name;
}

class CliJsonPaths : public CliOnSimulator, public ::testing::WithParamInterface<JsonPathCase> {};

// The last JSON line must carry the exit status as its status member, on success and on every
// failure.
TEST_P(CliJsonPaths, EndWithAnObjectThatCarriesTheStatus) {
    const JsonPathCase& c = GetParam();
    const auto r = RunWithEnv(std::string("--json ") + c.args, c.scenario);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << Stderr();
    const auto lines = JsonLines(r.out); // throws, failing the test, on anything but JSON
    ASSERT_FALSE(lines.empty()) << Stderr();
    EXPECT_EQ(lines.back()["status"], c.exitCode) << r.out;
    if (c.error) {
        ASSERT_TRUE(lines.back()["error"].is_string()) << r.out;
        EXPECT_NE(lines.back()["error"].get<std::string>().find(c.error), std::string::npos)
            << r.out;
        EXPECT_NE(Stderr().find(c.error), std::string::npos) << Stderr();
    }
}

// The statuses: 2 for usage errors, found before any speaker is touched; 32 for a file that cannot
// be opened; 16 when no speaker is found; 128 for damaged content; 1 for firmware that is not
// supported. DumpPastTheEnd asks for 0x3FF0 + 32 = 0x4010 bytes of a chip that holds 0x4000.
INSTANTIATE_TEST_SUITE_P(
    Table, CliJsonPaths,
    ::testing::Values(
        JsonPathCase{"Status", "status", "fw=0813", 0, nullptr},
        JsonPathCase{"NoSpeaker", "status", "absent", 16, "No speaker found"},
        JsonPathCase{"UnknownCommand", "frobnicate", "", 2, "unknown command 'frobnicate'"},
        JsonPathCase{"UnknownOption", "status --bogus", "", 2, "--bogus"},
        JsonPathCase{"BadPid", "status --pid twelve", "", 2, "--pid takes a product ID"},
        JsonPathCase{"BadScenario", "status", "i2c-khz=fast", 2, "i2c-khz"},
        JsonPathCase{"MissingImage", "flash /no/such/image.bin", "", 32, "cannot be opened"},
        JsonPathCase{"FlashWithoutSpeaker", "flash /no/such/image.bin", "absent", 16,
                     "No speaker found"},
        JsonPathCase{"BackupOfADamagedSpeaker", "backup x.bin", "broken", 128, "--full"},
        JsonPathCase{"DumpBadOffset", "dump zero 16", "", 2, "OFFSET takes a position"},
        JsonPathCase{"DumpPastTheEnd", "dump 0x3FF0 32", "", 2, "holds 16384 bytes"},
        JsonPathCase{"VerifyMissingFile", "verify /no/such/image.bin", "", 32, "cannot be opened"},
        JsonPathCase{"BackupToStandardOutput", "backup -", "", 2, "name a file instead"},
        JsonPathCase{"UnsupportedFirmware", "set disable --file /x.bin", "fw=0800", 1,
                     "does not support"}),
    [](const auto& info) { return std::string(info.param.name); });

// dump lists what the EEPROM holds where it holds it, and nothing past its end: there the
// chip would answer with its first bytes again.
struct DumpCase {
    // offset and count are read only when the dump succeeds: they select the bytes of the EEPROM
    // file that the data member must show.
    const char* name;
    const char* args;
    int exitCode;
    const char* said; // on standard error; nullptr: nothing
    uint32_t offset;  // of the bytes listed, when the dump succeeds
    uint32_t count;
};

void PrintTo(const DumpCase& c, std::ostream* os) {
    *os << c.name;
}

class CliDump : public CliOnSimulator, public ::testing::WithParamInterface<DumpCase> {};

// The expected data is built from the file itself as two lowercase hex digits per byte. For
// LastBytes that is the bytes at 0x3FF0 to 0x3FFF, 32 characters in all.
TEST_P(CliDump, ListsOnlyWhatIsThere) {
    const DumpCase& c = GetParam();
    RunWithEnv("status", "fw=0813"); // the EEPROM file, 16 KB with the sample image
    const auto eeprom = Bytes(eeprom_);
    const auto r = RunWithEnv(std::string("--json dump ") + c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << Stderr();
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["status"], c.exitCode);
    // A refused dump must say why in both places and carry no data member at all. The early return
    // skips the byte comparison, which has nothing to compare.
    if (c.said) {
        EXPECT_NE(Stderr().find(c.said), std::string::npos) << Stderr();
        EXPECT_NE(j["error"].get<std::string>().find(c.said), std::string::npos) << r.out;
        EXPECT_FALSE(j.contains("data")) << r.out;
        return;
    }
    std::string hex;
    for (uint32_t i = c.offset; i < c.offset + c.count; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", eeprom.at(i));
        hex += two;
    }
    EXPECT_EQ(j["data"], hex);
    EXPECT_EQ(j["eepromSize"], 16384);
    EXPECT_EQ(Bytes(eeprom_), eeprom); // a dump writes nothing
}

// OneBytePastTheEnd ends at 0x4001 and AtTheEnd starts at 0x4000, both past the end of 16384
// bytes. In 32 bits, WrappingOffset's 0xFFFFFFF0 + 32 wraps round to 0x10, and it must still be
// refused. SmallerSizeGiven ends at 0xFF0 + 32 = 0x1010, past the 4096 given, and the message
// names that size rather than the file's.
INSTANTIATE_TEST_SUITE_P(
    Table, CliDump,
    ::testing::Values(DumpCase{"Start", "0 32", 0, nullptr, 0, 32},
                      DumpCase{"LastBytes", "0x3FF0 16", 0, nullptr, 0x3FF0, 16},
                      DumpCase{"OneBytePastTheEnd", "0x3FF0 17", 2, "holds 16384 bytes", 0, 0},
                      DumpCase{"AtTheEnd", "0x4000 1", 2, "holds 16384 bytes", 0, 0},
                      DumpCase{"WrappingOffset", "0xFFFFFFF0 32", 2, "holds 16384 bytes", 0, 0},
                      DumpCase{"SmallerSizeGiven", "0xFF0 32 --eeprom-size 4096", 2,
                               "holds 4096 bytes", 0, 0},
                      DumpCase{"SizeGiven", "0x100 16 --eeprom-size 16384", 0, nullptr, 0x100, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// An EEPROM of all 0xFF holds no image to read its size from. Without --eeprom-size the dump ends
// with 2 and names the option. With the size it lists the bytes, shown in the text form as
// uppercase hex after an eight-digit offset.
TEST_F(CliOnSimulator, DumpOfAnEepromWithoutAnImageNeedsItsSizeAndWritesNothing) {
    dormane::imagebuilder::WriteFile(eeprom_, std::vector<uint8_t>(16384, 0xFF));
    const auto r = RunWithEnv("dump 0 16");
    EXPECT_EQ(r.exitCode, 2) << r.out << Stderr();
    EXPECT_NE(Stderr().find("--eeprom-size"), std::string::npos) << Stderr();
    EXPECT_EQ(Bytes(eeprom_), std::vector<uint8_t>(16384, 0xFF));
    const auto sized = RunWithEnv("dump 0 16 --eeprom-size 16384");
    EXPECT_EQ(sized.exitCode, 0) << sized.out << Stderr();
    EXPECT_NE(sized.out.find("00000000  FF FF FF FF"), std::string::npos) << sized.out;
    EXPECT_EQ(Bytes(eeprom_), std::vector<uint8_t>(16384, 0xFF));
}

// Every command that drives the controller's I2C master waits for the speaker while another
// program holds it, then refuses without touching it.
TEST_F(CliOnSimulator, CommandsThatReadTheEepromWaitForTheSpeakerAndRefuse) {
    RunWithEnv("status", "fw=0813");
    const auto before = Bytes(eeprom_);
    std::unique_ptr<dormane::SpeakerLock> held;
    dormane::SpeakerLockHolder holder;
    std::string reason;
    ASSERT_EQ(
        dormane::TakeSpeakerLock(dormane::files::CanonicalPath(eeprom_), 0, held, holder, reason),
        dormane::LockResult::Taken)
        << reason;
    const std::vector<std::string> commands = {"dump 0 16", "status",
                                               "backup --full " + Quote(dir_ / "b.bin"),
                                               "flash " + Quote(kNonStandby)};
    // Each command must end with 5, say the speaker is busy and print no dump line. The backup
    // must leave no file behind, and the EEPROM must be unchanged once all of them have run.
    for (const std::string& args : commands) {
        const auto r = RunWithEnv(args);
        EXPECT_EQ(r.exitCode, 5) << args << "\n" << r.out << Stderr();
        EXPECT_NE(Stderr().find("is busy"), std::string::npos) << args << "\n" << Stderr();
        EXPECT_EQ(r.out.find("00000000"), std::string::npos) << args << "\n" << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "b.bin"));
    EXPECT_EQ(Bytes(eeprom_), before);
    // Once the lock is released, the same dump succeeds, which shows that the lock was the cause
    // of every refusal above.
    held.reset();
    EXPECT_EQ(RunWithEnv("dump 0 16").exitCode, 0) << Stderr();
}

// An image that cannot be read gets no TotalSize record on standard output, only the message on
// standard error.
TEST_F(CliOnSimulator, VerifyPrintsNoRecordOfAFileItCouldNotRead) {
    const auto r = RunWithEnv("verify " + Quote(dir_ / "missing.bin"));
    EXPECT_EQ(r.exitCode, 32);
    EXPECT_EQ(r.out.find("TotalSize"), std::string::npos) << r.out;
    EXPECT_NE(Stderr().find("missing.bin: the file cannot be opened"), std::string::npos)
        << Stderr();
    const auto j = nlohmann::json::parse(RunWithEnv("--json verify " + Quote(dir_ / "x")).out);
    // Because the expected object takes its error from j itself, the comparison ignores the text
    // of the error and fails on any member besides status and error.
    EXPECT_EQ(j, nlohmann::json({{"status", 32}, {"error", j["error"]}}));
    EXPECT_TRUE(j["error"].is_string());
}

// The speaker already runs 0813, which status reports as enabled, so set enable burns nothing and
// prints a single object: the unchanged event with status 0.
TEST_F(CliOnSimulator, SetWithNothingToChangePrintsOneObjectWithItsStatus) {
    RunWithEnv("status", "fw=0813");
    const auto r = RunWithEnv("--json set enable --file " + Quote(kStandby));
    EXPECT_EQ(r.exitCode, 0) << r.out << Stderr();
    const auto lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0]["status"], 0);
    EXPECT_EQ(lines[0]["event"], "unchanged");
    EXPECT_EQ(lines[0]["fwVersion"], "0813");
}

TEST_F(CliOnSimulator, BackupToStandardOutputWritesTheImage) {
    // Run without the line-end mending of RunWithEnv: the bytes must come out as they are.
    const auto r =
        dormane::test::RunCapturing({DORMANE_CLI_PATH, Sim("fw=0803"), "backup", "-"}, Env());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The bytes on standard output are the sample image for 0803 itself, and no file called "-" is
    // created in the test folder.
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()),
              dormane::imagebuilder::BuildSampleImage(0x0803));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "-"));
}

// With an unknown command, standard output stays empty; the list of commands, starting with verify
// and status, goes to standard error.
TEST_F(CliOnSimulator, UnknownCommandListsTheCommands) {
    const auto r = RunWithEnv("frobnicate");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(Stderr().find("unknown command 'frobnicate'; the commands are verify, status, "),
              std::string::npos)
        << Stderr();
}

// set --wait-replug after a verified burn: the replug event says whether the speaker came back
// and what it runs; the exit status whether the setting asked for is in effect.
struct ReplugCase {
    const char* name;
    const char* scenario;
    const char* wait;
    int exitCode;
    nlohmann::json replug; // keys of the replug event that must have these values
};

class CliWaitReplug : public CliOnSimulator, public ::testing::WithParamInterface<ReplugCase> {};

// Every case burns the standby image and checks the EEPROM's prefix first. The final JSON line
// must then be the replug event, whose status equals the exit code.
TEST_P(CliWaitReplug, ReportsTheSettingInEffect) {
    const auto r = RunWithEnv("--json set enable --file " + Quote(kStandby) + " " + GetParam().wait,
                              GetParam().scenario);
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.out << Stderr();
    // The burn itself was verified in every case: the EEPROM holds the image.
    const auto image = Bytes(kStandby);
    const auto eeprom = Bytes(eeprom_);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), eeprom.begin()));
    const auto lines = JsonLines(r.out);
    ASSERT_FALSE(lines.empty());
    const nlohmann::json& last = lines.back();
    EXPECT_EQ(last["event"], "replug") << r.out;
    EXPECT_EQ(last["status"], GetParam().exitCode);
    for (auto& [key, value] : GetParam().replug.items())
        EXPECT_EQ(last[key], value) << key << " in " << last.dump();
}

// BackWithTheOldFirmware ends with 7 although the EEPROM holds 0813: the firmware that is running
// decides inEffect. In NotSwitchedOffInTime the replug comes after 20000 ms, and the 10-second
// wait ends first, so the speaker is never seen leaving.
INSTANTIATE_TEST_SUITE_P(
    Speakers, CliWaitReplug,
    ::testing::Values(
        ReplugCase{"BackWithTheNewFirmware",
                   "fw=0803,replug-after-ms=500",
                   "--wait-replug",
                   0,
                   {{"left", true},
                    {"back", true},
                    {"running", "0813"},
                    {"eeprom", "0813"},
                    {"inEffect", true}}},
        // rev= pins the release number: the speaker comes back still running 8.03.
        ReplugCase{"BackWithTheOldFirmware",
                   "fw=0803,rev=0803,replug-after-ms=500",
                   "--wait-replug=30",
                   7,
                   {{"back", true}, {"running", "0803"}, {"eeprom", "0813"}, {"inEffect", false}}},
        // Switched off after the wait has ended: not seen leaving.
        ReplugCase{"NotSwitchedOffInTime",
                   "fw=0803,replug-after-ms=20000",
                   "--wait-replug=10",
                   7,
                   {{"left", false}, {"back", false}, {"running", nullptr}, {"inEffect", false}}}),
    [](const ::testing::TestParamInfo<ReplugCase>& info) { return info.param.name; });

// Zero seconds is a usage error, status 2, raised before the burn: the EEPROM keeps the 0803 image
// that status left.
TEST_F(CliOnSimulator, WaitReplugTakesSecondsOnly) {
    RunWithEnv("status", "fw=0803");
    const auto before = Bytes(eeprom_);
    const auto r = RunWithEnv("set enable --file " + Quote(kStandby) + " --wait-replug=0");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(Stderr().find("--wait-replug takes a number of seconds"), std::string::npos)
        << Stderr();
    EXPECT_EQ(Bytes(eeprom_), before);
}

// A value that does not parse is a usage error, 2, and the message names its key, as the
// BadScenario row of the JSON table also checks.
TEST_F(CliOnSimulator, BadScenarioIsAUsageErrorNamingTheKey) {
    const auto r = RunWithEnv("status", "i2c-khz=fast");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(Stderr().find("i2c-khz"), std::string::npos) << Stderr();
}

} // namespace
