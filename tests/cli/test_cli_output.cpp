// Where dormane-cli's words go: help as users read it, data on standard output, messages and
// progress on standard error, and as much of them as --quiet, -v and --progress ask for.
#include "CliFixture.h"
#include "HelpChecks.h"

#include <functional>
#include <set>

using namespace clitest;

namespace {

// ---------------------------------------------------------------- help

TEST(CliHelp, EveryHelpNamesTheProgramValuesAndGlobalOptionsAsUsersWriteThem) {
    // The top-level help is read first because its command list is what gets checked: each of the
    // seven known commands must be among the names CommandsInHelp finds in it, and the failure
    // message prints the whole help.
    const auto top = testsupport::RunCliArgs({"--help"});
    ASSERT_EQ(top.exitCode, 0) << top.out << top.err;
    const std::vector<std::string> commands = clitest::CommandsInHelp(top.out);
    for (const char* known : {"verify", "status", "dump", "flash", "backup", "set", "doctor"})
        EXPECT_NE(std::find(commands.begin(), commands.end(), known), commands.end())
            << known << " not in\n"
            << top.out;

    // Each case pairs a command ("" for the top level) with strings its help must contain. Options
    // that take an optional value must appear as users type them, such as
    // "--wait-replug[=SECONDS]", not in some internal spelling.
    const std::vector<clitest::HelpCase> cases = {
        {"", {"Usage: dormane-cli [OPTIONS]"}},
        {"flash", {"Usage: dormane-cli flash [OPTIONS] FILE", "--wait-replug[=SECONDS]"}},
        {"set",
         {"Usage: dormane-cli set [OPTIONS] MODE", "--wait-replug[=SECONDS]", "--file FILE",
          "--firmware-base-url URL"}},
        {"backup", {"Usage: dormane-cli backup [OPTIONS] FILE"}},
        {"doctor", {"--report FILE"}},
    };
    // CheckHelp runs each command's help and looks for every listed string in it.
    for (const clitest::HelpCase& c : cases)
        clitest::CheckHelp(c);
}

// ---------------------------------------------------------------- data and messages

struct StreamCase {
    // The name is also the test's name, through PrintTo and the name generator of the
    // instantiation, so it must be unique in the table and a valid test name.
    const char* name;
    std::string args;     // after --simulate; $SMALL: a small image of firmware 8.03
    const char* scenario; // "damaged": an EEPROM with no valid image
    int exitCode;
    std::vector<std::string> out;    // on standard output
    std::vector<std::string> err;    // on standard error
    std::vector<std::string> notOut; // on neither: "" checks an output is empty
    std::vector<std::string> notErr;
};

// Lets a failing case be shown by its name instead of as the raw bytes of the struct.
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kVerified = "The firmware was written and verified.";
const std::string kMirror = "--firmware-base-url " + Quote("file://" + kFirmwareDir);

class CliStreams : public CliOnSimulator, public ::testing::WithParamInterface<StreamCase> {
protected:
    // Replaces only the first "$SMALL". The image has one descriptor at 0x40 that is 0x1C0 bytes
    // long, so it ends at 0x40 + 0x1C0 = 0x200, or 512 bytes. With fwVer 0x0803, that is the
    // "firmware 0803, 512 bytes" that the verbose case expects to see.
    std::string Expand(std::string args) {
        const std::string marker = "$SMALL";
        if (const size_t at = args.find(marker); at != std::string::npos) {
            dormane::imagebuilder::ImageSpec layout;
            layout.descriptors = {dormane::imagebuilder::Descriptor::Image(0x40, 0x1C0)};
            layout.fwVer = 0x0803;
            args.replace(at, marker.size(),
                         Quote(testsupport::WriteImage(dir_, "small.bin",
                                                       dormane::imagebuilder::Build(layout))));
        }
        return args;
    }
};

TEST_P(CliStreams, DataGoesToStandardOutputAndMessagesToStandardError) {
    const StreamCase& c = GetParam();
    std::string scenario = c.scenario;
    // "damaged" is not passed to the simulator. The test writes the EEPROM file itself as 16384
    // bytes of 0xFF, sets only its first two bytes, and then runs with no scenario.
    if (scenario == "damaged") {
        std::vector<uint8_t> damaged(16384, 0xFF);
        damaged[0] = 'V';
        damaged[1] = 'X';
        dormane::imagebuilder::WriteFile(eeprom_, damaged);
        scenario.clear();
    }
    const auto r = RunWithEnv(Expand(c.args), scenario);
    // Standard error is taken from the fixture only once the run has ended.
    const std::string err = Stderr();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << err;
    for (const auto& text : c.out)
        EXPECT_NE(r.out.find(text), std::string::npos) << text << " not in\n" << r.out;
    for (const auto& text : c.err)
        EXPECT_NE(err.find(text), std::string::npos) << text << " not in\n" << err;
    // An empty string in notOut or notErr means the whole stream must be empty. Any other string
    // must not occur anywhere in that stream.
    for (const auto& text : c.notOut)
        EXPECT_TRUE(text.empty() ? r.out.empty() : r.out.find(text) == std::string::npos)
            << "'" << text << "' on standard output:\n"
            << r.out;
    for (const auto& text : c.notErr)
        EXPECT_TRUE(text.empty() ? err.empty() : err.find(text) == std::string::npos)
            << "'" << text << "' on standard error:\n"
            << err;
}

// Taken together, the table says the following. A plain flash puts only the verified result on
// standard output and its messages on standard error. --progress adds "progress" lines on standard
// error, ending at 100%, and no "Burning" line. -v adds the attach and image details. --quiet
// empties both streams, except for what status reports as data and for errors.
INSTANTIATE_TEST_SUITE_P(
    Table, CliStreams,
    ::testing::Values(
        StreamCase{"Flash",
                   "flash $SMALL",
                   "fw=0813",
                   0,
                   {kVerified},
                   {"Backup of the speaker's firmware: ", "Writing auto-standby disabled"},
                   {"Backup", "Writing", "progress"},
                   {"progress", "Burning", "Image ", "Attached"}},
        StreamCase{"FlashWithProgress",
                   "--progress flash $SMALL",
                   "fw=0813",
                   0,
                   {kVerified},
                   {"progress ", "progress 100%\n"},
                   {"progress"},
                   {"Burning"}},
        StreamCase{"FlashVerbose",
                   "-v flash $SMALL",
                   "fw=0813",
                   0,
                   {kVerified},
                   {"Attached the speaker: USB 0D8C:0082, EEPROM 16384 bytes", "Image ",
                    "firmware 0803, 512 bytes", "Writing"},
                   {"Image "},
                   {"progress"}},
        StreamCase{"SetDownloads",
                   "set disable " + kMirror,
                   "fw=0813",
                   0,
                   {kVerified},
                   {"Auto-standby is enabled now", "Downloading file://", "Backup of the",
                    "Writing auto-standby disabled"},
                   {"Downloading", "Auto-standby is enabled now", "Writing", "progress"},
                   {"progress"}},
        StreamCase{"SetUnchangedIsTheResult",
                   "set enable " + kMirror,
                   "fw=0813",
                   0,
                   {"Auto-standby is already enabled"},
                   {},
                   {"Downloading"},
                   {""}},
        StreamCase{"StatusIsData", "status", "fw=0813", 0, {"firmware: 0813"}, {}, {}, {""}},
        StreamCase{"DamagedSpeakerAdviceIsAMessage",
                   "status",
                   "damaged",
                   128,
                   {},
                   {"firmware is damaged", "Repair it with: dormane-cli"},
                   {""},
                   {}},
        // --quiet: errors only; what a command is asked to show is still shown.
        StreamCase{"QuietFlash", "-q flash $SMALL", "fw=0813", 0, {}, {}, {""}, {""}},
        StreamCase{"QuietSet", "--quiet set disable " + kMirror, "fw=0813", 0, {}, {}, {""}, {""}},
        StreamCase{"QuietStatus", "-q status", "fw=0813", 0, {"firmware: 0813"}, {}, {}, {""}},
        StreamCase{"QuietStillTellsErrors",
                   "-q flash " + Quote("/nonexistent/fw.bin"),
                   "fw=0813",
                   32,
                   {},
                   {"the image was refused"},
                   {""},
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
