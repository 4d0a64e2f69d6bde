// dormane-cli as a hostile user and a flaky world meet it: two burns of one speaker at once,
// a burn killed outright, a damaged speaker, and images that are not the one asked for.
#include "BurnSafetyFixture.h"

#include "Journal.h"

#include <nlohmann/json.hpp>

using namespace burnsafety;

namespace {

// ---------------------------------------------------------------- one burn at a time

TEST_F(BurnSafety, ASecondBurnOfTheSameSpeakerIsRefusedAndTheFirstOneWins) {
    // The burn writes in a hundred steps that cross the EEPROM's pages, byte by byte up to
    // each page boundary: 2 KB take several seconds.
    const auto first = Image(0x800, 0x0803, 1);
    const auto second = Image(0x800, 0x0803, 2);
    const std::string firstFile = WriteImage("first.bin", first);
    const std::string secondFile = WriteImage("second.bin", second);
    // Slow enough that the first burn outlasts the second one's wait for the speaker.
    const auto burning =
        Background({"--json", "--simulate=" + Scenario(true, "latency-us=600"), "flash", firstFile},
                   "first.err");
    ASSERT_TRUE(burning->WaitForLine(kProgressEvent)) << burning->Output() << Stderr("first.err");

    // A second burn and a status at the same time: both wait a few seconds for the speaker,
    // then give up without touching it.
    const std::string holder = dormane::test::SpeakerHolderName(burning->Id(), "dormane-cli");
    const auto flash =
        Background({"--simulate=" + Scenario(true), "flash", secondFile}, "second.err");
    const auto status = Background({"--simulate=" + Scenario(true), "status"}, "status.err");
    EXPECT_EQ(flash->Wait(), 5) << flash->Output() << Stderr("second.err");
    EXPECT_NE(Stderr("second.err").find("busy: " + holder), std::string::npos)
        << Stderr("second.err");
    EXPECT_EQ(status->Wait(), 5) << status->Output() << Stderr("status.err");

    EXPECT_EQ(burning->Wait(), 0) << burning->Output() << Stderr("first.err");
    EXPECT_NE(burning->Output().find(kVerifiedResult), std::string::npos) << burning->Output();
    EXPECT_TRUE(StartsWith(Bytes(eeprom_), first));
    // Nothing of the refused image, nor a backup of it.
    std::error_code ec;
    size_t backups = 0;
    for (const auto& e :
         std::filesystem::directory_iterator(dormane::files::U8Path(BackupFolder()), ec)) {
        (void)e;
        ++backups;
    }
    EXPECT_EQ(backups, 1u);
}

TEST_F(BurnSafety, AKilledBurnLeavesAJournalThatNamesTheWayBack) {
    const auto before = Bytes(eeprom_);
    const std::string file = WriteImage("fw.bin", Image(0x2000, 0x0803, 4));
    {
        const auto cli =
            Background({"--json", "--simulate=" + Scenario(true), "flash", file}, "cli.err");
        ASSERT_TRUE(cli->WaitForLine(std::string(kProgressEvent) + ",\"progress\":5"))
            << cli->Output() << Stderr("cli.err");
        ASSERT_TRUE(cli->Kill()); // beyond any handler: as a power loss
        EXPECT_EQ(cli->Wait(), dormane::test::BackgroundProcess::kKilled);
    }
    // Half an image: the speaker's firmware is damaged, and the last burn did not finish.
    const auto status = Run("status", Scenario(false));
    EXPECT_EQ(status.exitCode, 128) << status.out << Stderr();
    const std::string told = Stderr();
    EXPECT_NE(told.find("firmware is damaged"), std::string::npos) << told;
    EXPECT_NE(told.find("did not finish"), std::string::npos) << told;

    // The exact command it names, run as it stands, puts the speaker back as it was.
    const std::string marker = "keep the speaker on and run: ";
    const size_t at = told.find(marker);
    ASSERT_NE(at, std::string::npos) << told;
    const std::string command =
        told.substr(at + marker.size(), told.find('\n', at) - (at + marker.size()));
    EXPECT_EQ(command.rfind("dormane-cli --simulate=", 0), 0u) << command;
    const auto restored = dormane::test::RunCommandLine(
        command, dormane::files::U8String(std::filesystem::path(DORMANE_CLI_PATH).parent_path()),
        Env());
    ASSERT_EQ(restored.exitCode, 0) << restored.out << restored.err;
    EXPECT_TRUE(StartsWith(Bytes(eeprom_), {before.begin(), before.begin() + 0x200}));
    const auto again = Run("status", Scenario(false));
    EXPECT_EQ(again.exitCode, 0) << again.out << Stderr();
    EXPECT_EQ(Stderr().find("did not finish"), std::string::npos) << Stderr();
}

// An unplug in the middle of the writing: the journal stays, and the next status says the
// burn did not finish and how to restore, instead of calling the EEPROM's content valid.
TEST_F(BurnSafety, AnUnplugMidBurnIsReportedByTheNextStatus) {
    const std::string file = WriteImage("fw.bin", Image(0x1000, 0x0803, 11));
    // Gone in the middle of the writing: after the attach and the read for the backup.
    const auto failed = Run("flash " + Quote(file), Scenario(false, "unplug-after=3000"));
    ASSERT_EQ(failed.exitCode, 3) << failed.out << Stderr();
    const auto eeprom = Bytes(eeprom_);
    ASSERT_FALSE(StartsWith(eeprom, Bytes(file))) << "the unplug came after the whole image";

    const auto status = Run("status", Scenario(false));
    EXPECT_EQ(status.out.find("eeprom content: valid"), std::string::npos) << status.out;
    const std::string told = Stderr();
    EXPECT_NE(told.find("did not finish"), std::string::npos) << told;
    EXPECT_NE(told.find("To restore the firmware it had before (0813), keep the speaker on and "
                        "run: dormane-cli --simulate="),
              std::string::npos)
        << told;
    const auto json = Run("--json status", Scenario(false));
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["eepromValid"], false) << json.out;
    ASSERT_TRUE(j.contains("unfinishedBurn")) << json.out;
    EXPECT_EQ(j["unfinishedBurn"]["image"], file);
}

// Restore advice from a journal names a backup only when it is there and can put the speaker
// back, with the firmware it really holds; a record cut short says no less than it knows.
struct JournalCase {
    const char* name;
    bool fullRecord;      // false: only the speaker's line survived
    bool backupThere;     // the backup the record names exists
    uint16_t backupHolds; // the firmware of the image in it
    const char* said;
    const char* notSaid;
};

void PrintTo(const JournalCase& c, std::ostream* os) {
    *os << c.name;
}

class JournalAdvice : public BurnSafety, public ::testing::WithParamInterface<JournalCase> {};

TEST_P(JournalAdvice, NamesOnlyABackupThatCanPutTheSpeakerBack) {
    const JournalCase& c = GetParam();
    // The test's own folders are the program's, so that the record lands where it looks.
    const dormane::test::PrivateUserFolders folders(dir_.path());
    const std::string key = "sim-eeprom:" + dormane::files::CanonicalPath(eeprom_);
    const std::string backup = dormane::files::JoinPath(
        BackupFolder(), "backup-20250101-120000-VID0D8C-PID0082-FW0803.bin");
    if (c.backupThere) {
        std::filesystem::create_directories(dormane::files::U8Path(BackupFolder()));
        dormane::imagebuilder::WriteFile(backup, Image(0x200, c.backupHolds, 5));
    }
    if (c.fullRecord) {
        dormane::journal::Entry left;
        left.speaker = key;
        left.vid = 0x0D8C;
        left.pid = 0x0082;
        left.image = dir_ / "fw.bin";
        left.imageFw = 0x0813;
        left.imageSize = 0x400;
        left.imageDigest = "0";
        left.backup = backup;
        left.backupFw = 0x0803; // what the record says; the file may say otherwise
        left.started = "2025-01-01 12:00:01";
        std::string reason;
        ASSERT_TRUE(dormane::journal::Write(left, reason)) << reason;
    } else {
        std::filesystem::create_directories(
            dormane::files::U8Path(dormane::journal::JournalFolder()));
        testsupport::WriteText(dormane::journal::JournalPath(key), "speaker=" + key + "\n");
    }

    const auto r = Run("status", Scenario(false));
    EXPECT_EQ(r.exitCode, 0) << r.out << Stderr();
    const std::string told = Stderr();
    EXPECT_NE(told.find("did not finish"), std::string::npos) << told;
    EXPECT_NE(told.find(c.said), std::string::npos) << told;
    EXPECT_EQ(told.find(c.notSaid), std::string::npos) << told;
    EXPECT_EQ(told.find("()"), std::string::npos) << told;
    EXPECT_EQ(told.find("(, started"), std::string::npos) << told;
}

INSTANTIATE_TEST_SUITE_P(
    Table, JournalAdvice,
    ::testing::Values(
        JournalCase{"BackupThere", true, true, 0x0803,
                    "To restore the firmware it had before (0803), keep the speaker on and run: ",
                    "no backup is available"},
        JournalCase{"BackupDeleted", true, false, 0, "no backup is available",
                    "To restore the firmware"},
        JournalCase{"BackupHoldsAnotherFirmware", true, true, 0x0813,
                    "the firmware it had before (0813)", "(0803)"},
        JournalCase{"RecordCutShort", false, false, 0,
                    "The last burn of this speaker did not finish. No backup",
                    "To restore the firmware"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BurnSafety, AFailedBurnNamesTheRestoreAndTheSameSetWorksAgain) {
    const std::string mirror = "--firmware-base-url " + Quote("file://" + kFirmwareDir);
    // The speaker vanishes in the middle of the writing.
    const auto failed = Run("set disable " + mirror, Scenario(false, "unplug-after=2500"));
    EXPECT_EQ(failed.exitCode, 3) << failed.out << Stderr();
    const std::string told = Stderr();
    EXPECT_NE(told.find("The burn failed"), std::string::npos) << told;
    EXPECT_NE(told.find("run: dormane-cli --simulate="), std::string::npos) << told;
    EXPECT_NE(told.find(" flash " + dormane::files::JoinPath(BackupFolder(), "backup-")),
              std::string::npos)
        << told;

    const auto repaired = Run("set disable " + mirror, Scenario(false));
    EXPECT_EQ(repaired.exitCode, 0) << repaired.out << Stderr();
    EXPECT_TRUE(
        StartsWith(Bytes(eeprom_),
                   Bytes(kFirmwareDir +
                         "/pm/pm_firmware/pelko_zuro/pelko_z_non_standby_V8.03_000E4712h.bin")));
}

// The restore command runs as printed, whatever the folders it names are called: blanks,
// quotes, a dollar sign for a POSIX shell, and percent signs, which the command prompt
// expands even inside quotes.
TEST_F(BurnSafety, TheRestoreCommandRunsAsPrintedWhateverTheFoldersAreCalled) {
    const auto before = Bytes(eeprom_);
    const std::string root = dir_ / "x%OS%y 'q' $HOME %%";
    std::filesystem::create_directories(dormane::files::U8Path(root));
    const auto folders = dormane::test::PrivateUserFolders::Variables(root);
    const std::string file = WriteImage("fw.bin", Image(0x1000, 0x0803, 13));
    const auto failed = Run("flash " + Quote(file), Scenario(false, "unplug-after=3000"), folders);
    ASSERT_EQ(failed.exitCode, 3) << failed.out << Stderr();
    const std::string told = Stderr();
    const std::string marker = "keep it on and run: ";
    const size_t at = told.find(marker);
    ASSERT_NE(at, std::string::npos) << told;
    std::string command =
        told.substr(at + marker.size(), told.find('\n', at) - (at + marker.size()));
    EXPECT_NE(command.find(" flash "), std::string::npos) << command;
    // The command repeats the simulated speaker; its unplug was this run's fault, not the
    // speaker's, so it goes (the key holds nothing a shell reads).
    const std::string fault = ",unplug-after=3000";
    ASSERT_NE(command.find(fault), std::string::npos) << command;
    command.erase(command.find(fault), fault.size());

    auto env = Env();
    env.insert(env.end(), folders.begin(), folders.end());
    const auto restored = dormane::test::RunCommandLine(
        command, dormane::files::U8String(std::filesystem::path(DORMANE_CLI_PATH).parent_path()),
        env);
    ASSERT_EQ(restored.exitCode, 0) << command << "\n" << restored.out << restored.err;
    EXPECT_TRUE(StartsWith(Bytes(eeprom_), {before.begin(), before.begin() + 0x200}));
}

TEST_F(BurnSafety, SetRepairsADamagedSpeaker) {
    const std::string mirror = "--firmware-base-url " + Quote("file://" + kFirmwareDir);
    // No valid image: the first bytes of a burn that was cut off.
    std::vector<uint8_t> damaged(kEepromSize, 0xFF);
    damaged[0] = 'V';
    damaged[1] = 'X';
    dormane::imagebuilder::WriteFile(eeprom_, damaged);
    const auto before = Run("status", Scenario(false));
    EXPECT_EQ(before.exitCode, 128) << before.out;
    EXPECT_NE(Stderr().find("Repair it with: dormane-cli --simulate="), std::string::npos)
        << Stderr();

    const auto r = Run("set enable " + mirror, Scenario(false));
    EXPECT_EQ(r.exitCode, 0) << r.out << Stderr();
    EXPECT_NE(Stderr().find("damaged"), std::string::npos) << Stderr();
    EXPECT_TRUE(StartsWith(
        Bytes(eeprom_),
        Bytes(kFirmwareDir + "/pm/pm_firmware/pelko_zuro/pelko_z_standby_V8.13_000E6094h.bin")));
    EXPECT_EQ(Run("status", Scenario(false)).exitCode, 0);
}

// ---------------------------------------------------------------- only the image asked for

struct RefusedImageCase {
    const char* name;
    const char* command; // {file} is replaced by the image's path
    bool damagedSpeaker;
    std::vector<uint8_t> (*image)();
    int exitCode;
    const char* message;
};

void PrintTo(const RefusedImageCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedImage : public BurnSafety, public ::testing::WithParamInterface<RefusedImageCase> {};

TEST_P(RefusedImage, WritesNothingAndSaysWhy) {
    const RefusedImageCase& c = GetParam();
    if (c.damagedSpeaker) {
        std::vector<uint8_t> damaged(kEepromSize, 0xFF);
        damaged[0] = 'X';
        dormane::imagebuilder::WriteFile(eeprom_, damaged);
    }
    const auto before = Bytes(eeprom_);
    std::string command = c.command;
    command.replace(command.find("{file}"), 6, Quote(WriteImage("image.bin", c.image())));
    const auto r = Run(command, Scenario(false));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << Stderr();
    EXPECT_NE(Stderr().find(c.message), std::string::npos) << Stderr();
    EXPECT_EQ(Bytes(eeprom_), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedImage,
    ::testing::Values(
        RefusedImageCase{"AlwaysOnImageForEnable", "set enable --force --file {file}", false,
                         [] { return Image(0x400, 0x0803, 5); }, 64,
                         "the image holds firmware 0803, not the 8.13 that enable needs"},
        RefusedImageCase{"StandbyImageForDisable", "set disable --file {file}", false,
                         [] { return Image(0x400, 0x0813, 5); }, 64,
                         "the image holds firmware 0813, not the 8.03 that disable needs"},
        RefusedImageCase{"WrongModeOverADamagedSpeaker", "set disable --file {file}", true,
                         [] { return Image(0x400, 0x0813, 5); }, 64, "not the 8.03"},
        RefusedImageCase{"ForeignVendorOverADamagedSpeaker", "flash {file}", true,
                         [] { return Image(0x400, 0x0803, 5, 0x1234); }, 64,
                         "built for USB vendor 1234"},
        RefusedImageCase{"TruncatedImage", "flash {file}", false,
                         [] {
                             auto bytes = Image(0x400, 0x0803, 5);
                             bytes.resize(0x3F0);
                             return bytes;
                         },
                         128, "invalid"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BurnSafety, ABackupThatCannotBeSavedStopsTheBurnAndIsNamed) {
    // A regular file where the per-user folders have to be: no backup folder can be made
    // below it.
    testsupport::WriteText(dir_ / "blocker", "x");
    const auto before = Bytes(eeprom_);
    const std::string file = WriteImage("fw.bin", Image(0x400, 0x0803, 7));
    const auto r = Run("flash " + Quote(file), Scenario(false),
                       dormane::test::PrivateUserFolders::Variables(dir_ / "blocker"));
    EXPECT_EQ(r.exitCode, 1) << r.out << Stderr();
    EXPECT_NE(Stderr().find(
                  "the backup of the speaker's firmware could not be saved: cannot "
                  "create the folder " +
                  dormane::files::JoinPath(
                      dormane::test::PrivateUserFolders::DataFolder(dir_ / "blocker"), "backups")),
              std::string::npos)
        << Stderr();
    EXPECT_EQ(Bytes(eeprom_), before);
}

// NACKs are the EEPROM's write cycle, retried as a matter of course: a developer's
// business, shown on standard error only with --trace.
TEST_F(BurnSafety, TheTransportsNacksStayOffTheTerminalUnlessTraced) {
    const std::string file = WriteImage("fw.bin", Image(0x400, 0x0803, 8));
    const auto quiet = Run("flash " + Quote(file), Scenario(false, "nack=20"));
    EXPECT_EQ(quiet.exitCode, 0) << quiet.out << Stderr();
    EXPECT_EQ(Stderr().find("NACK!!"), std::string::npos) << Stderr();
    const auto traced = Run("--trace flash " + Quote(file), Scenario(false, "nack=20"));
    EXPECT_EQ(traced.exitCode, 0) << traced.out << Stderr();
    EXPECT_NE(Stderr().find("NACK!!"), std::string::npos);
}

TEST_F(BurnSafety, FlashSaysWhichSettingTheImageGives) {
    const std::string file = WriteImage("fw.bin", Image(0x400, 0x0803, 6));
    const auto r = Run("flash " + Quote(file), Scenario(false));
    EXPECT_EQ(r.exitCode, 0) << r.out << Stderr();
    EXPECT_NE(Stderr().find("Writing auto-standby disabled (firmware 8.03: always on)"),
              std::string::npos)
        << Stderr();
}

} // namespace
