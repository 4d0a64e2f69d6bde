// dormane-cli on Linux as a hostile world meets it: signals in the middle of a burn, and
// FIFOs where files belong.
#include "../engine/ShellRunner.h"
#include "BurnSafetyFixture.h"

#include "SpeakerLock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

using namespace burnsafety;
using testsupport::RunShell;

namespace {

// The fixture's variables as env(1) takes them, for the runs that need a shell.
std::string EnvText(const testsupport::Environment& env) {
    std::string text;
    for (const auto& [name, value] : env)
        if (value)
            text += name + "=" + Quote(*value) + " ";
    return text;
}

// ---------------------------------------------------------------- signals

struct SignalCase {
    const char* name;
    int signal;       // sent in the middle of the burn; 0: none
    bool closeOutput; // the reader of standard output goes away, as "| head -1" does
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class BurnUnderSignal : public BurnSafety, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(BurnUnderSignal, FinishesTheBurnAndExitsWithItsResult) {
    const SignalCase& c = GetParam();
    const auto image = Image(0x180, 0x0803, 3);
    const std::string file = WriteImage("fw.bin", image);
    const auto cli =
        Background({"--json", "--simulate=" + Scenario(true), "flash", file}, "cli.err");
    ASSERT_TRUE(cli->WaitForLine(kProgressEvent)) << cli->Output() << Stderr("cli.err");
    if (c.closeOutput)
        cli->CloseOutput();
    if (c.signal != 0) {
        ASSERT_EQ(kill(cli->Id(), c.signal), 0);
    }

    EXPECT_EQ(cli->Wait(), 0) << cli->Output() << Stderr("cli.err");
    EXPECT_TRUE(StartsWith(Bytes(eeprom_), image));
    if (c.signal == SIGINT || c.signal == SIGTERM) {
        EXPECT_NE(Stderr("cli.err").find("cannot be stopped"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BurnUnderSignal,
                         ::testing::Values(SignalCase{"TerminalClosed", SIGHUP, false},
                                           SignalCase{"BrokenPipe", SIGPIPE, false},
                                           SignalCase{"ReaderGone", 0, true},
                                           SignalCase{"ReaderGoneThenHangUp", SIGHUP, true},
                                           SignalCase{"Quit", SIGQUIT, false},
                                           SignalCase{"PoliteKill", SIGTERM, false},
                                           SignalCase{"Interrupt", SIGINT, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- always a way back

// ---------------------------------------------------------------- another local user

// What another user of the machine, with no access to the speaker, can do where a shared
// lock folder is: hold a file named after the speaker with a forged holder in it, create it
// first for themselves alone, plant a link or a FIFO there. None of it keeps the owner from
// the speaker: its lock stands on the speaker itself. Run as root: the owner is played by
// daemon (uid 1), the other user by nobody, each through setpriv.
struct HostileCase {
    const char* name;
    const char* script; // run as nobody; NAME is the file in the shared folder
    bool holds;         // it keeps running, holding what it made
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr uid_t kOwner = 1;     // daemon
constexpr uid_t kOther = 65534; // nobody

class AnotherUser : public BurnSafety, public ::testing::WithParamInterface<HostileCase> {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root, to act as two other local users with setpriv";
        if (RunShell("command -v setpriv && command -v flock && command -v setsid").exitCode != 0)
            GTEST_SKIP() << "needs setpriv, flock and setsid (util-linux)";
        BurnSafety::SetUp();
        // A shared folder that every user can reach and write, as /run/lock is; the owner's
        // own folder, which nobody else can enter.
        char shared[] = "/tmp/dormane-shared-XXXXXX";
        char owner[] = "/tmp/dormane-owner-XXXXXX";
        ASSERT_NE(mkdtemp(shared), nullptr);
        shared_ = shared;
        ASSERT_NE(mkdtemp(owner), nullptr);
        owner_ = owner;
        ASSERT_EQ(chmod(shared_.c_str(), 0711), 0);
        ASSERT_EQ(mkdir((shared_ + "/lock").c_str(), 01777), 0);
        ASSERT_EQ(chmod((shared_ + "/lock").c_str(), 01777), 0);
        ASSERT_EQ(chown(owner_.c_str(), kOwner, kOwner), 0);
        ASSERT_EQ(chmod(owner_.c_str(), 0700), 0);
    }
    void TearDown() override {
        if (holder_ > 0)
            kill(-holder_, SIGKILL); // the group this test started for the other user
        for (const std::string& folder : {shared_, owner_})
            if (!folder.empty())
                RunShell("rm -rf " + Quote(folder));
    }
    // A file of the owner's, in the owner's folder.
    std::string OwnersFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string path = owner_ + "/" + name;
        dormane::imagebuilder::WriteFile(path, bytes);
        EXPECT_EQ(chown(path.c_str(), kOwner, kOwner), 0);
        EXPECT_EQ(chmod(path.c_str(), 0600), 0);
        return path;
    }

    std::string shared_, owner_;
    pid_t holder_ = 0;
};

TEST_P(AnotherUser, CannotKeepTheOwnerFromTheSpeaker) {
    const HostileCase& c = GetParam();
    const std::string eeprom = OwnersFile("speaker.eeprom", Bytes(eeprom_));
    const auto image = Image(0x400, 0x0803, 12);
    const std::string file = OwnersFile("fw.bin", image);
    // The name a lock file of this speaker would have in the shared folder.
    const std::string key = "sim-eeprom:" + dormane::files::CanonicalPath(eeprom);
    const std::string name = shared_ + "/lock/dormane-speaker-" + dormane::KeyDigest(key) + ".lock";
    std::string script = c.script;
    for (size_t at; (at = script.find("NAME")) != std::string::npos;)
        script.replace(at, 4, name);
    const std::string pidFile = dir_ / "hostile.pid";
    const std::string as = " --regid=" + std::to_string(kOther) + " --clear-groups ";
    const auto started =
        RunShell("setsid setpriv --reuid=" + std::to_string(kOther) + as + "sh -c " +
                 Quote(script) + " </dev/null >/dev/null 2>&1 & echo $! > " + Quote(pidFile));
    ASSERT_EQ(started.exitCode, 0);
    holder_ = static_cast<pid_t>(std::stol(testsupport::ReadText(pidFile)));
    // What the other user made is in place before the owner starts.
    const std::string there = "test -e " + Quote(name) + " || test -L " + Quote(name);
    for (int i = 0; i < 100 && RunShell(there).exitCode != 0; ++i)
        usleep(50000);
    ASSERT_EQ(RunShell(there).exitCode, 0);
    if (c.holds)
        usleep(300000); // and holds it

    // The owner burns, told where the shared folder is, as a program that looked there would
    // be.
    const std::string env = "env -i PATH=/usr/bin:/bin HOME=" + Quote(owner_) +
                            " XDG_STATE_HOME=" + Quote(owner_ + "/state") +
                            " XDG_DATA_HOME=" + Quote(owner_ + "/data") +
                            " XDG_CONFIG_HOME=" + Quote(owner_ + "/config") +
                            " TMPDIR=" + Quote(owner_) + " DORMANE_LOGIND_BUS_ADDRESS=none" +
                            " DORMANE_LOCK_DIR=" + Quote(shared_ + "/lock") + " ";
    const auto r = RunShell("setpriv --reuid=" + std::to_string(kOwner) +
                            " --regid=" + std::to_string(kOwner) + " --clear-groups " + env +
                            Quote(DORMANE_CLI_PATH) + " " +
                            Quote("--simulate=clock=virtual,eeprom-file=" + eeprom) + " flash " +
                            Quote(file) + " 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(StartsWith(Bytes(eeprom), image)) << r.out;
    for (const char* word : {"busy", "systemd", "cannot be locked"})
        EXPECT_EQ(r.out.find(word), std::string::npos) << word << " in " << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnotherUser,
    ::testing::Values(
        HostileCase{"HoldsAFileWithAForgedHolder",
                    "printf \"1 systemd\\n\" > NAME && chmod 666 NAME && exec flock -x NAME "
                    "sleep 60",
                    true},
        HostileCase{"CreatedTheFileFirstForThemselves", "umask 077 && : > NAME", false},
        HostileCase{"PlantedALink", "ln -s /etc/shadow NAME", false},
        HostileCase{"PlantedAFifo", "mkfifo -m 600 NAME", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- FIFOs where files belong

TEST_F(BurnSafety, AFifoAsTheImageIsRefusedAtOnce) {
    const std::string fifo = dir_ / "image.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto before = Bytes(eeprom_);
    // timeout ends a CLI that would wait for a writer that never comes (exit 124).
    const auto r = RunShell("env " + EnvText(Env()) + "timeout 60 " + Quote(DORMANE_CLI_PATH) +
                            " --simulate=" + Quote(Scenario(false)) + " flash " + Quote(fifo) +
                            " 2>" + Quote(dir_ / "stderr"));
    EXPECT_EQ(r.exitCode, 32) << r.out << Stderr();
    EXPECT_EQ(Bytes(eeprom_), before);
}

TEST_F(BurnSafety, AFifoAsTheLogFileCannotHangTheProgram) {
    std::filesystem::create_directories(dir_ / "config/Voxtrel");
    testsupport::WriteText(dir_ / "config/Voxtrel/FWUpdateTool.conf",
                           "[General]\nEnableLog=1\nLogType=1\n");
    const std::string fifo = dir_ / "VXFWUpdate.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto r =
        RunShell("env " + EnvText(Env()) + "timeout 60 " + Quote(DORMANE_CLI_PATH) +
                 " --simulate=" + Quote(Scenario(false)) + " status 2>" + Quote(dir_ / "stderr"));
    EXPECT_EQ(r.exitCode, 0) << r.out << Stderr();
    EXPECT_NE(r.out.find("firmware: 0813"), std::string::npos) << r.out;
}

} // namespace
