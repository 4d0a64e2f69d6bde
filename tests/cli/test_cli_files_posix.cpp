// dormane-cli's own files on a machine shared with others: private whatever the umask, a new
// file never written through what another user put in its place, a support report that takes
// only the user's own regular files, no password of a URL on the screen or in the report, and
// no FIFO that makes a run wait for ever.
#include "../engine/ShellRunner.h"
#include "CliFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

using namespace clitest;

namespace {

namespace fs = std::filesystem;

// The uid and gid a hostile local user runs as here.
constexpr int kOtherUser = 65534;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Runs argv as the other local user; its exit status, or -1.
int RunAsOtherUser(const std::vector<std::string>& argv) {
    std::vector<std::string> line = {DORMANE_TEST_SETPRIV, "--reuid=" + std::to_string(kOtherUser),
                                     "--regid=" + std::to_string(kOtherUser), "--clear-groups"};
    line.insert(line.end(), argv.begin(), argv.end());
    return dormane::test::RunProgram(line);
}

// The members of a report, one name a line, sorted.
std::string Listing(const std::string& archive) {
    return testsupport::RunShell("tar -tzf " + Quote(archive) + " | LC_ALL=C sort").out;
}

std::string Member(const std::string& archive, const std::string& name) {
    return testsupport::RunShell("tar -xzOf " + Quote(archive) + " dormane-report/" + name).out;
}

class CliFiles : public CliOnSimulator {
protected:
    // Runs with the fixture's folders; a run that waits for ever is ended after a minute.
    dormane::test::ProgramResult Run(const std::vector<std::string>& args,
                                     const testsupport::Environment& more = {}) {
        std::vector<std::string> argv = {Sim()};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::Environment env = Env();
        env.insert(env.end(), more.begin(), more.end());
        auto result = testsupport::RunCliArgs(argv, env, 60);
        stderr_ = result.err;
        return result;
    }
    void SwitchLogOn(bool on) {
        fs::create_directories(dir_ / "config/Voxtrel");
        testsupport::WriteText(dir_ / "config/Voxtrel/FWUpdateTool.conf",
                               std::string("[General]\nEnableLog=") + (on ? "1" : "0") +
                                   "\nLogType=1\n");
    }
    std::string Report() { return dir_ / "report.tar.gz"; }
    dormane::test::ProgramResult Doctor(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"doctor", "--firmware-base-url", "file://" + kFirmwareDir,
                                         "--report", Report()};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    }
};

// ---------------------------------------------------------------- modes under umask 000

class UmaskZero {
public:
    UmaskZero() : m_saved(umask(0)) {}
    ~UmaskZero() { umask(m_saved); }

private:
    mode_t m_saved;
};

TEST_F(CliFiles, EverythingTheProgramsCreateIsPrivateUnderUmaskZero) {
    // Deep and missing: every folder on the way is the programs' to make.
    const std::string state = dir_ / "fresh/state";
    const testsupport::Environment deep = {{"XDG_STATE_HOME", state}};
    fs::create_directories(dir_ / "tmp");
    const testsupport::Environment tmp = {{"TMPDIR", dir_ / "tmp"}};
    testsupport::Environment env = deep;
    env.insert(env.end(), tmp.begin(), tmp.end());
    {
        const UmaskZero open;
        auto r = Run({"--record", dir_ / "first.jsonl", "status"}, env);
        ASSERT_EQ(r.exitCode, 0) << r.out << Stderr();
        // The settings file the first run made, switched on by the user: the log is made.
        testsupport::WriteText(dir_ / "config/Voxtrel/FWUpdateTool.conf",
                               "[General]\nEnableLog=1\nLogType=1\n");
        r = Run({"--record", dir_ / "second.jsonl", "set", "disable", "--firmware-base-url",
                 "file://" + kFirmwareDir},
                env);
        ASSERT_EQ(r.exitCode, 0) << r.out << Stderr();
        r = Run({"doctor", "--firmware-base-url", "file://" + kFirmwareDir, "--report", Report()},
                env);
        ASSERT_NE(r.out.find("Support report written"), std::string::npos) << r.out << Stderr();
    }
    std::vector<std::string> made = {
        dir_ / "fresh", dir_ / "first.jsonl",        dir_ / "second.jsonl", Report(),
        eeprom_,        dir_ / "tmp/VXFWUpdate.log", dir_ / "config",       dir_ / "data"};
    for (const std::string& top : std::vector<std::string>(made)) {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(top, ec))
            made.push_back(entry.path().string());
    }
    // The files the test expects among them.
    for (const std::string& name :
         {state + "/dormane/last-recording", dir_ / "data/Temp/VanteqUpdate.bin",
          dir_ / "config/Voxtrel/FWUpdateTool.conf", state + "/dormane/backups"})
        EXPECT_NE(std::find(made.begin(), made.end(), name), made.end()) << name;
    for (const std::string& path : made) {
        const mode_t mode = ModeOf(path);
        ASSERT_NE(mode, 0u) << path << " was not made";
        EXPECT_TRUE(S_ISDIR(mode) || S_ISREG(mode)) << path;
        EXPECT_EQ(mode & 07777, S_ISDIR(mode) ? 0700u : 0600u) << path;
    }
}

// ---------------------------------------------------------------- new files, never replaced

enum class InTheWay { File, LinkToFile, DanglingLink };

struct NewFileCase {
    const char* name;
    bool report; // doctor --report FILE; else --record FILE
    InTheWay inTheWay;
};

void PrintTo(const NewFileCase& c, std::ostream* os) {
    *os << c.name;
}

class NewFileOnly : public CliFiles, public ::testing::WithParamInterface<NewFileCase> {};

TEST_P(NewFileOnly, IsRefusedWhereSomethingIsAlready) {
    const NewFileCase& c = GetParam();
    // A backup of the user's, which the path given leads to.
    const std::string victim = dir_ / "backup-FW0803.bin";
    const std::string target = dir_ / "out";
    switch (c.inTheWay) {
    case InTheWay::File:
        testsupport::WriteText(target, "keep me");
        break;
    case InTheWay::LinkToFile:
        testsupport::WriteText(victim, "keep me");
        ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
        break;
    case InTheWay::DanglingLink:
        ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
        break;
    }
    const auto r =
        c.report
            ? Run({"doctor", "--firmware-base-url", "file://" + kFirmwareDir, "--report", target})
            : Run({"--record", target, "status"});
    EXPECT_EQ(r.exitCode, c.report ? 1 : 2) << r.out << Stderr();
    EXPECT_NE(Stderr().find("cannot create " + target), std::string::npos) << Stderr();
    if (c.inTheWay == InTheWay::File) {
        EXPECT_EQ(testsupport::ReadText(target), "keep me");
    } else {
        EXPECT_TRUE(S_ISLNK(ModeOf(target)));
    }
    if (c.inTheWay == InTheWay::LinkToFile) {
        EXPECT_EQ(testsupport::ReadText(victim), "keep me");
    }
    if (c.inTheWay == InTheWay::DanglingLink) {
        EXPECT_EQ(ModeOf(victim), 0u) << "the link was followed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NewFileOnly,
    ::testing::Values(NewFileCase{"RecordOverAFile", false, InTheWay::File},
                      NewFileCase{"RecordThroughALink", false, InTheWay::LinkToFile},
                      NewFileCase{"RecordThroughADanglingLink", false, InTheWay::DanglingLink},
                      NewFileCase{"ReportOverAFile", true, InTheWay::File},
                      NewFileCase{"ReportThroughALink", true, InTheWay::LinkToFile},
                      NewFileCase{"ReportThroughADanglingLink", true, InTheWay::DanglingLink}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliFiles, RecordingOntoADeviceIsRefused) {
    const auto r = Run({"--record", "/dev/zero", "status"});
    EXPECT_EQ(r.exitCode, 2) << r.out << Stderr();
    // The report that follows has no recording to take, and finishes.
    const auto doctor = Doctor();
    EXPECT_NE(doctor.out.find("Support report written"), std::string::npos)
        << doctor.out << Stderr();
    EXPECT_EQ(Listing(Report()).find("recording/"), std::string::npos);
}

TEST_F(CliFiles, ReportGoesToStandardOutputWithTheChecksOnStandardError) {
    const auto r =
        Run({"doctor", "--firmware-base-url", "file://" + kFirmwareDir, "--report", "-"});
    ASSERT_GT(r.out.size(), 2u) << Stderr();
    EXPECT_EQ(r.out.substr(0, 2), "\x1f\x8b") << "not a gzip stream";
    testsupport::WriteText(Report(), r.out);
    EXPECT_NE(Listing(Report()).find("dormane-report/doctor.json\n"), std::string::npos);
    EXPECT_NE(Stderr().find("[ ok ] Speaker:"), std::string::npos) << Stderr();
    EXPECT_NE(Stderr().find("Support report written to standard output"), std::string::npos);

    // With --json the object goes to standard error too: standard output is the archive's.
    const auto json =
        Run({"--json", "doctor", "--firmware-base-url", "file://" + kFirmwareDir, "--report", "-"});
    EXPECT_EQ(json.out.substr(0, 2), "\x1f\x8b");
    std::string err = Stderr();
    while (!err.empty() && err.back() == '\n')
        err.pop_back();
    const auto last = nlohmann::json::parse(err.substr(err.rfind('\n') + 1));
    EXPECT_EQ(last["report"]["path"], "-");
}

// ---------------------------------------------------------------- what the report takes

enum class LogPlant {
    OwnFile,         // the user's own log
    LinkToSecret,    // a link to a private file of the user, planted by another user
    FifoByOther,     // a FIFO planted by another user
    FileOfOther,     // another user's regular file
    LinkToDevZero,   // a link to /dev/zero
    OwnFileTooLarge, // past the report's limit for a log
};

struct LogCase {
    const char* name;
    LogPlant plant;
    bool logOn;
    bool taken;         // the log is in the report
    const char* reason; // part of the reason it is left out; null: not listed at all
};

void PrintTo(const LogCase& c, std::ostream* os) {
    *os << c.name;
}

class ReportLog : public CliFiles, public ::testing::WithParamInterface<LogCase> {};

TEST_P(ReportLog, TakesOnlyTheUsersOwnRegularFileWhileLoggingIsOn) {
    const LogCase& c = GetParam();
    const bool byOther = c.plant == LogPlant::LinkToSecret || c.plant == LogPlant::FifoByOther ||
                         c.plant == LogPlant::FileOfOther;
    if (byOther && (geteuid() != 0 || std::string(DORMANE_TEST_SETPRIV).empty()))
        GTEST_SKIP() << "needs root and setpriv to act as another local user";
    // A temp folder shared with everyone, as /tmp is (the fixture's own folder lets others
    // pass through to it).
    ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
    const std::string shared = dir_ / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string log = shared + "/VXFWUpdate.log";
    const std::string secret = dir_ / "id_private";
    testsupport::WriteText(secret, "PRIVATE KEY OF THE USER\n");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    SwitchLogOn(c.logOn);
    switch (c.plant) {
    case LogPlant::OwnFile:
        testsupport::WriteText(log, "[1/2 3:4:5] the user's own line\n");
        break;
    case LogPlant::LinkToSecret:
        ASSERT_EQ(RunAsOtherUser({"ln", "-s", secret, log}), 0);
        break;
    case LogPlant::FifoByOther:
        ASSERT_EQ(RunAsOtherUser({"mkfifo", log}), 0);
        break;
    case LogPlant::FileOfOther:
        ASSERT_EQ(RunAsOtherUser({"sh", "-c", "echo planted line > " + Quote(log)}), 0);
        break;
    case LogPlant::LinkToDevZero:
        ASSERT_EQ(symlink("/dev/zero", log.c_str()), 0);
        break;
    case LogPlant::OwnFileTooLarge:
        testsupport::WriteText(log, std::string(5u << 20, 'x'));
        break;
    }

    const auto r =
        Run({"doctor", "--firmware-base-url", "file://" + kFirmwareDir, "--report", Report()},
            {{"TMPDIR", shared}});
    ASSERT_NE(r.out.find("Support report written"), std::string::npos) << r.out << Stderr();
    const std::string listing = Listing(Report());
    EXPECT_EQ(listing.find("dormane-report/VXFWUpdate.log\n") != std::string::npos, c.taken)
        << listing;
    const std::string everything = testsupport::RunShell("tar -xzOf " + Quote(Report())).out;
    EXPECT_EQ(everything.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(everything.find("planted line"), std::string::npos);
    if (c.reason) {
        const std::string said = "leaves out " + log + ": ";
        const size_t at = Stderr().find(said);
        ASSERT_NE(at, std::string::npos) << Stderr();
        const std::string line = Stderr().substr(at, Stderr().find('\n', at) - at);
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        const auto leftOut = nlohmann::json::parse(Member(Report(), "left-out.json"));
        ASSERT_EQ(leftOut.size(), 1u) << leftOut;
        EXPECT_EQ(leftOut[0]["path"], log);
        EXPECT_NE(leftOut[0]["reason"].get<std::string>().find(c.reason), std::string::npos);
    } else {
        EXPECT_EQ(Stderr().find("leaves out"), std::string::npos) << Stderr();
        EXPECT_EQ(listing.find("left-out.json"), std::string::npos) << listing;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReportLog,
    ::testing::Values(
        LogCase{"OwnLogWhileOn", LogPlant::OwnFile, true, true, nullptr},
        LogCase{"OwnLogWhileOff", LogPlant::OwnFile, false, false, nullptr},
        LogCase{"LinkPlantedByAnotherUser", LogPlant::LinkToSecret, true, false, "symbolic link"},
        LogCase{"FifoPlantedByAnotherUser", LogPlant::FifoByOther, true, false,
                "not a regular file"},
        LogCase{"FileOfAnotherUser", LogPlant::FileOfOther, true, false, "another user"},
        LogCase{"LinkToDevZero", LogPlant::LinkToDevZero, true, false, "symbolic link"},
        LogCase{"OwnLogTooLarge", LogPlant::OwnFileTooLarge, true, false, "larger than"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliFiles, ARecordingThatBecameAFifoIsLeftOutAndTheReportEnds) {
    const std::string recording = dir_ / "speaker.jsonl";
    ASSERT_EQ(Run({"--record", recording, "status"}).exitCode, 0) << Stderr();
    ASSERT_EQ(unlink(recording.c_str()), 0);
    ASSERT_EQ(mkfifo(recording.c_str(), 0600), 0);
    const auto r = Doctor();
    ASSERT_NE(r.out.find("Support report written"), std::string::npos) << r.out << Stderr();
    EXPECT_EQ(Listing(Report()).find("recording/"), std::string::npos);
    EXPECT_NE(Stderr().find("leaves out " + recording + ": not a regular file"), std::string::npos)
        << Stderr();
}

// ---------------------------------------------------------------- a file:// mirror that blocks

TEST_F(CliFiles, AFifoInAFileMirrorFailsTheDownloadAtOnce) {
    const std::string mirror = dir_ / "mirror";
    const std::string folder = mirror + "/pm/pm_firmware/pelko_zuro";
    fs::create_directories(folder);
    ASSERT_EQ(mkfifo((folder + "/pelko_z_standby_V8.13_000E6094h.bin").c_str(), 0600), 0);
    RunWithEnv("status", "fw=0803");
    const auto before = Bytes(eeprom_);
    const auto r = Run({"set", "enable", "--firmware-base-url", "file://" + mirror});
    EXPECT_EQ(r.exitCode, 4) << r.out << Stderr();
    EXPECT_NE(Stderr().find("not a regular file"), std::string::npos) << Stderr();
    EXPECT_EQ(Bytes(eeprom_), before);
}

// ---------------------------------------------------------------- passwords in URLs

TEST_F(CliFiles, APasswordInTheFirmwareUrlIsNeverShownNorKept) {
    dormane::test::ChildProcess server(
        {DORMANE_TEST_PYTHON, DORMANE_TEST_SERVER_SCRIPT, "--root", kFirmwareDir});
    ASSERT_TRUE(server.Started());
    const std::string port = server.ReadLine();
    ASSERT_FALSE(port.empty());
    const std::string base = "http://mirror-user:s3cret-pass@127.0.0.1:" + port;

    auto r = Run({"set", "disable", "--firmware-base-url", base}, {{"no_proxy", "*"}});
    ASSERT_EQ(r.exitCode, 0) << r.out << Stderr();
    EXPECT_NE(Stderr().find("Downloading http://***@127.0.0.1:" + port + "/pm/"), std::string::npos)
        << Stderr();
    EXPECT_EQ((r.out + Stderr()).find("s3cret"), std::string::npos) << r.out << Stderr();

    r = Run({"doctor", "--firmware-base-url", base, "--report", Report()}, {{"no_proxy", "*"}});
    EXPECT_NE(r.out.find("http://***@127.0.0.1:" + port + " answers with both images"),
              std::string::npos)
        << r.out;
    EXPECT_EQ((r.out + Stderr()).find("s3cret"), std::string::npos) << r.out << Stderr();
    const std::string everything = testsupport::RunShell("tar -xzOf " + Quote(Report())).out;
    ASSERT_FALSE(everything.empty());
    EXPECT_EQ(everything.find("s3cret"), std::string::npos);
}

} // namespace
