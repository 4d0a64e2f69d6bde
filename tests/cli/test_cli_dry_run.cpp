// set and flash --dry-run: every check of a burn up to its first write, and nothing written.
#include "CliFixture.h"

#include <filesystem>

using namespace clitest;

namespace {

struct DryRunCase {
    const char* name;
    const char* scenario;
    std::string args; // $OTHERVENDOR: a valid image built for another USB vendor
    int exitCode;
    std::string said; // on standard output for 0, on standard error otherwise
};

void PrintTo(const DryRunCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kMirror = "--firmware-base-url " + Quote("file://" + kFirmwareDir);

class CliDryRun : public CliOnSimulator, public ::testing::WithParamInterface<DryRunCase> {};

TEST_P(CliDryRun, ChecksEverythingAndWritesNothing) {
    const DryRunCase& c = GetParam();
    ASSERT_EQ(RunWithEnv("status", c.scenario).exitCode, 0) << Stderr(); // the EEPROM file
    const auto before = Bytes(eeprom_);
    std::string args = c.args;
    if (const size_t at = args.find("$OTHERVENDOR"); at != std::string::npos) {
        dormane::imagebuilder::ImageSpec layout;
        layout.descriptors = {dormane::imagebuilder::Descriptor::Image(0x40, 0x1C0)};
        layout.fwVer = 0x0803;
        layout.vid = 0x1234;
        args.replace(at, 12,
                     Quote(testsupport::WriteImage(dir_, "other.bin",
                                                   dormane::imagebuilder::Build(layout))));
    }
    const auto r = RunWithEnv(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << Stderr();
    const std::string& said = c.exitCode == 0 ? r.out : Stderr();
    EXPECT_NE(said.find(c.said), std::string::npos) << c.said << " not in\n" << r.out << Stderr();
    EXPECT_EQ(Bytes(eeprom_), before);
    // No backup, no journal: the state folder holds nothing of a burn.
    for (const char* folder : {"backups", "journal"}) {
        std::error_code ec;
        EXPECT_TRUE(!std::filesystem::exists(DataFile(folder), ec) ||
                    std::filesystem::is_empty(DataFile(folder), ec))
            << folder;
    }
    EXPECT_EQ(Stderr().find("Backup of the speaker's firmware"), std::string::npos) << Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliDryRun,
    ::testing::Values(
        DryRunCase{"FlashWouldWrite", "fw=0813", "flash --dry-run " + Quote(kNonStandby), 0,
                   "Dry run: would write " + kNonStandby +
                       " (firmware 8.03: auto-standby disabled) to the speaker (USB 0D8C:0082)"},
        DryRunCase{"SetDownloadsAndWouldWrite", "fw=0803", "set enable --dry-run " + kMirror, 0,
                   "(firmware 8.13: auto-standby enabled) to the speaker"},
        DryRunCase{"SetWithTheWrongImageIsStillRefused", "fw=0813",
                   "set disable --dry-run --file " + Quote(kStandby), 64,
                   "the image holds firmware 0813, not the 8.03 that disable needs"},
        DryRunCase{"AnImageOfAnotherVendorIsStillRefused", "fw=0813",
                   "flash --dry-run $OTHERVENDOR", 64, "the image was refused"},
        DryRunCase{"AMissingImageIsStillRefused", "fw=0813",
                   "flash --dry-run " + Quote("/nonexistent/fw.bin"), 32, "the image was refused"}),
    [](const auto& info) { return std::string(info.param.name); });

// The JSON line says what would be written, and nothing else comes on standard output.
TEST_F(CliOnSimulator, DryRunJsonIsOneResultLine) {
    ASSERT_EQ(RunWithEnv("status", "fw=0803").exitCode, 0);
    const auto r = RunWithEnv("--json set enable --dry-run --file " + Quote(kStandby));
    ASSERT_EQ(r.exitCode, 0) << r.out << Stderr();
    const auto lines = JsonLines(r.out);
    ASSERT_FALSE(lines.empty());
    const nlohmann::json& last = lines.back();
    EXPECT_EQ(last["event"], "dry-run") << r.out;
    EXPECT_EQ(last["status"], 0);
    EXPECT_EQ(last["fwVersion"], "0813");
    EXPECT_EQ(last["image"], kStandby);
    for (const auto& line : lines)
        EXPECT_NE(line["event"], "started") << r.out;
}

} // namespace
