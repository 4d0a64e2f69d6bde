// A burn's progress on a terminal: one line that updates in place, on a pseudo-terminal that
// script(1) gives the program.
#include "../engine/ShellRunner.h"
#include "CliFixture.h"
#include "HelpChecks.h"
#include "ImageBuilder.h"

using namespace clitest;

namespace {

// Every command the help lists, a command added later too. The help is made by the same code
// on every platform; here, where a program starts in milliseconds, each one is read.
TEST(CliHelp, EveryListedCommandsHelpNamesTheProgramAndTheGlobalOptions) {
    const auto top = testsupport::RunCliArgs({"--help"});
    ASSERT_EQ(top.exitCode, 0) << top.out << top.err;
    const std::vector<std::string> commands = CommandsInHelp(top.out);
    EXPECT_GE(commands.size(), 7u) << top.out;
    for (const std::string& command : commands)
        CheckHelp({command, {"Usage: dormane-cli " + command}});
}

class CliOnTerminal : public CliOnSimulator {
protected:
    // The program's standard output and error both on a pseudo-terminal; what it showed there.
    testsupport::CliResult RunOnTerminal(const std::string& args, const std::string& simulate) {
        std::string command = "env";
        for (const auto& [name, value] : Env())
            if (value)
                command += " " + name + "=" + Quote(*value);
        command += " " + Quote(DORMANE_CLI_PATH) + " " + Quote(simulate) + " " + args;
        // Within script's own command line the whole command is one word for sh -c.
        std::string quoted;
        for (char c : command)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return testsupport::RunShell("script -qec '" + quoted + "' /dev/null </dev/null");
    }
};

TEST_F(CliOnTerminal, ProgressIsOneLineThatUpdatesInPlace) {
    // A speaker with a small image, burnt with another small one on the real clock: the burn
    // lasts long enough to be seen writing (on the virtual clock it can be over before the
    // line is first drawn), and its backup and read-back stay short.
    auto small = [](uint16_t fw) {
        dormane::imagebuilder::ImageSpec layout;
        layout.descriptors = {dormane::imagebuilder::Descriptor::Image(0x40, 0x200 - 0x40)};
        layout.fwVer = fw;
        return dormane::imagebuilder::Build(layout);
    };
    std::vector<uint8_t> speaker(16384, 0xFF);
    const auto before = small(0x0813);
    std::copy(before.begin(), before.end(), speaker.begin());
    dormane::imagebuilder::WriteFile(eeprom_, speaker);
    const std::string image = dir_ / "small.bin";
    dormane::imagebuilder::WriteFile(image, small(0x0803));
    const auto r = RunOnTerminal("flash " + Quote(image),
                                 "--simulate=clock=real,latency-us=0,eeprom-file=" + eeprom_);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string& screen = r.out; // a terminal ends its lines with CR LF
    const size_t first = screen.find("\rBurning ");
    ASSERT_NE(first, std::string::npos) << screen;
    const size_t done = screen.find("The firmware was written and verified.");
    ASSERT_NE(done, std::string::npos) << screen;
    // Every drawing of the line starts it again ('\r'); no line ends between them.
    const std::string progress = screen.substr(first, done - first);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), '\n'), 1) << progress;
    EXPECT_NE(progress.find("100%"), std::string::npos) << progress;
    EXPECT_NE(progress.find("writing"), std::string::npos) << progress;
    EXPECT_EQ(screen.find("progress "), std::string::npos) << screen;
}

TEST_F(CliOnTerminal, QuietShowsNoProgressEvenOnATerminal) {
    RunWithEnv("status", "fw=0813");
    const auto r = RunOnTerminal("--quiet flash " + Quote(kNonStandby), Sim());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "") << r.out;
}

} // namespace
