// dormane-cli on Linux: set over HTTPS from a local mirror with a CA of the test's own, and
// the support report read back with tar.
#include "../engine/ShellRunner.h"
#include "CliFixture.h"

using namespace clitest;

namespace {

// A private CA and a server certificate for 127.0.0.1, made with openssl for this test.
bool MakeCertificates(const std::string& d) {
    using dormane::test::RunProgram;
    // The openssl program that the build named in DORMANE_TEST_OPENSSL.
    const std::string ssl = DORMANE_TEST_OPENSSL;
    dormane::test::WriteFileBytes(d + "/server.ext",
                                  "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    // Three openssl steps joined with &&, so each runs only if the one before it exited 0. The
    // first makes a self-signed CA. The second makes a key and a signing request for the server.
    // The third signs that request with the CA, using the extension file. If any step fails, the
    // function returns false, and the test stops at the ASSERT that calls it.
    return RunProgram({ssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", d + "/ca.key", "-out",
                       d + "/ca.pem", "-days", "2", "-subj", "/CN=Dormane CLI test CA"}) == 0 &&
           RunProgram({ssl, "req", "-new", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", d + "/server.key",
                       "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"}) == 0 &&
           RunProgram({ssl, "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem",
                       "-CAkey", d + "/ca.key", "-set_serial", "7", "-days", "2", "-out",
                       d + "/server.pem", "-extfile", d + "/server.ext"}) == 0;
}

TEST_F(CliOnSimulator, SetDownloadsOverHttpsAndBurnsTheImage) {
    const std::string certs = dir_ / "certs";
    std::filesystem::create_directories(certs);
    ASSERT_TRUE(MakeCertificates(certs));
    // The Python script serves kFirmwareDir over HTTPS with the new server key and certificate. It
    // runs as a child process for the length of the test.
    dormane::test::ChildProcess server({DORMANE_TEST_PYTHON, DORMANE_TEST_SERVER_SCRIPT, "--root",
                                        kFirmwareDir, "--cert", certs + "/server.pem", "--key",
                                        certs + "/server.key"});
    ASSERT_TRUE(server.Started());
    // The first line the server prints is taken as its port. An empty line means no port was read,
    // and the test stops before the CLI is run.
    const std::string port = server.ReadLine();
    ASSERT_FALSE(port.empty());

    // set downloads over HTTPS and trusts the server only through --ca-file, which names the
    // test's own CA.
    const auto r =
        RunWithEnv("set disable --firmware-base-url " + Quote("https://127.0.0.1:" + port) +
                       " --ca-file " + Quote(certs + "/ca.pem"),
                   "fw=0813");
    ASSERT_EQ(r.exitCode, 0) << r.out << Stderr();
    const auto image = Bytes(kNonStandby);
    const auto eeprom = Bytes(eeprom_);
    // Only as many bytes as the image holds are compared, so the EEPROM must begin with the image.
    // Bytes past the image are not checked.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), eeprom.begin()));
    // The downloaded file is the one that was burned.
    EXPECT_EQ(Bytes(dir_ / "data/Temp/VanteqUpdate.bin"), image);

    // Without the CA the server is not trusted: a download failure, nothing written.
    const auto untrusted =
        RunWithEnv("set enable --firmware-base-url " + Quote("https://127.0.0.1:" + port));
    // 4 is the exit status the test expects for a failed download.
    EXPECT_EQ(untrusted.exitCode, 4) << untrusted.out;
    EXPECT_NE(Stderr().find("The download failed: the server's certificate is not trusted"),
              std::string::npos)
        << Stderr();
    // The EEPROM must still match the bytes after the first burn, which shows that the untrusted
    // run wrote nothing.
    EXPECT_EQ(Bytes(eeprom_), eeprom);
}

// doctor --report: the archive holds what README lists, read back with tar.
TEST_F(CliOnSimulator, DoctorReportHoldsWhatABugReportNeeds) {
    // A config file with logging turned on. The report is later expected to hold VXFWUpdate.log
    // with an Init line in it.
    std::filesystem::create_directories(dir_ / "config/Voxtrel");
    testsupport::WriteText(dir_ / "config/Voxtrel/FWUpdateTool.conf",
                           "[General]\nEnableLog=1\nLogType=1\n");
    // A recorded burn: a backup and a recording. A burn that was cut off leaves its journal.
    const auto burn = RunWithEnv(
        "--record " + Quote(dir_ / "burn.jsonl") + " flash " + Quote(kNonStandby), "fw=0813");
    ASSERT_EQ(burn.exitCode, 0) << burn.out << Stderr();
    // A journal written by hand stands for a burn that was cut off. Its file name must match the
    // entry that the expected listing names.
    const std::string journal = "burn-0123456789abcdef.txt";
    std::filesystem::create_directories(dir_ / "state/dormane/journal");
    testsupport::WriteText(dir_ / ("state/dormane/journal/" + journal),
                           "speaker=sim-eeprom:x\nstarted=2026-01-02 03:04:05\n");
    const std::string report = dir_ / "report.tar.gz";
    // --json makes standard output a single JSON document. It must have a "report" key once the
    // archive has been written.
    const auto r = RunWithEnv("--json doctor --firmware-base-url " +
                              Quote("file://" + kFirmwareDir) + " --report " + Quote(report));
    const auto doctor = nlohmann::json::parse(r.out);
    ASSERT_TRUE(doctor.contains("report")) << r.out << Stderr();
    // tar lists the members of the archive. Sorting with LC_ALL=C puts them in byte order, so the
    // comparison depends neither on the order inside the archive nor on the locale.
    const auto listing =
        testsupport::RunShell("tar -tzf " + Quote(report) + " | LC_ALL=C sort").out;
    // Exactly six members, all under dormane-report/. No backup file is among them, only
    // backups.json.
    EXPECT_EQ(listing, "dormane-report/VXFWUpdate.log\n"
                       "dormane-report/about.json\n"
                       "dormane-report/backups.json\n"
                       "dormane-report/doctor.json\n"
                       "dormane-report/journal/" +
                           journal +
                           "\n"
                           "dormane-report/recording/burn.jsonl\n");
    // Extracts one member to standard output (-O) and returns its text.
    auto member = [&](const std::string& name) {
        return testsupport::RunShell("tar -xzOf " + Quote(report) + " dormane-report/" + name).out;
    };
    // doctor.json is the run's own result, without the report's note about itself.
    nlohmann::json withoutReport = doctor;
    // doctor.json in the archive must equal the printed result once its "report" key is removed.
    withoutReport.erase("report");
    EXPECT_EQ(nlohmann::json::parse(member("doctor.json")), withoutReport);
    const auto about = nlohmann::json::parse(member("about.json"));
    EXPECT_EQ(about["program"], "dormane-cli");
    EXPECT_EQ(about["usbBackend"], "simulated");
    // Each of the three libraries must be reported with a non-empty string. get<std::string>
    // throws if the value is not a string.
    for (const char* library : {"usb", "curl", "archive"})
        EXPECT_FALSE(about["libraries"][library].get<std::string>().empty()) << library;
    // The backups are listed, not included.
    const auto backups = nlohmann::json::parse(member("backups.json"));
    // The single flash made the only backup, and that backup holds the firmware from before the
    // burn, 0813.
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0]["fwVersion"], "0813");
    // The "bytes" field must equal the size of the backup file, which is found in
    // state/dormane/backups under the entry's "name".
    EXPECT_EQ(backups[0]["bytes"],
              std::filesystem::file_size(
                  dir_ / ("state/dormane/backups/" + backups[0]["name"].get<std::string>())));
    EXPECT_EQ(member("recording/burn.jsonl"), testsupport::ReadText(dir_ / "burn.jsonl"));
    EXPECT_EQ(member("journal/" + journal),
              testsupport::ReadText(dir_ / ("state/dormane/journal/" + journal)));
    // The log must contain the Init line, so the log written under the enabled config made it into
    // the report.
    EXPECT_NE(member("VXFWUpdate.log").find("FWUpdateInterface::Init"), std::string::npos);
}

TEST_F(CliOnSimulator, DoctorReportThatCannotBeWrittenFails) {
    // None of the folders in this path exist, so the archive cannot be created.
    const std::string report = dir_ / "no/such/folder/report.tar.gz";
    const auto r = RunWithEnv("doctor --firmware-base-url " + Quote("file://" + kFirmwareDir) +
                              " --report " + Quote(report));
    // A report that cannot be written fails the run with exit status 1. The message names the
    // path, and no file is left behind.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(Stderr().find("the support report could not be written: cannot create " + report),
              std::string::npos)
        << Stderr();
    EXPECT_FALSE(std::filesystem::exists(report));
}

} // namespace

namespace {

// ---------------------------------------------------------------- any bytes in what is printed

// Every folder the programs print is named in Latin-1, as an older home folder may be: the
// JSON on standard output stays valid UTF-8 (each byte that is not replaced by U+FFFD) and no
// command aborts, a burn least of all.
class NonUtf8Folders : public ::testing::Test {
protected:
    void SetUp() override {
        // The base folder's name holds 0xE9 bytes standing alone, which is not well-formed UTF-8.
        // Every path below it inherits those bytes.
        base_ = dir_ / "\xE9t\xE9";
        for (const char* sub : {"", "/config", "/state", "/data", "/tmp"})
            std::filesystem::create_directories(base_ + sub);
        // The literal is split because "\xE9a" would be read as a single, longer hex escape.
        // Ending the literal after \xE9 keeps the "a" as its own character.
        eeprom_ = base_ + "/sp\xE9"
                          "aker.eeprom";
        image_ = base_ + "/fw-\xE0-jour.bin";
        dormane::imagebuilder::WriteFile(image_, dormane::imagebuilder::BuildSampleImage(0x0803));
    }
    // Home, config, state, data and temporary files all point into base_. As a result, every path
    // the program prints contains the non-UTF-8 bytes.
    testsupport::Environment Env() const {
        return {{"HOME", base_},
                {"XDG_CONFIG_HOME", base_ + "/config"},
                {"XDG_STATE_HOME", base_ + "/state"},
                {"XDG_DATA_HOME", base_ + "/data"},
                {"TMPDIR", base_ + "/tmp"}};
    }
    // Every run gets --json and a virtual-clock simulator at firmware 0813 that works on eeprom_.
    // The case's own arguments are added after these.
    dormane::test::ProgramResult Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"--json",
                                         "--simulate=clock=virtual,fw=0813,eeprom-file=" + eeprom_};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::RunCliArgs(argv, Env());
    }

    // This fixture does not derive from CliOnSimulator, so it keeps its own temporary folder. The
    // folder is built before SetUp uses it.
    TempDir dir_;
    std::string base_, eeprom_, image_;
};

struct AnyBytesCase {
    const char* name;
    // A plain function pointer. The table's lambdas capture nothing, so each one converts to it.
    std::vector<std::string> (*args)(const std::string& base, const std::string& image);
    int exitCode; // -1: whatever the checks find (doctor)
};

void PrintTo(const AnyBytesCase& c, std::ostream* os) {
    *os << c.name;
}

class AnyBytes : public NonUtf8Folders, public ::testing::WithParamInterface<AnyBytesCase> {};

TEST_P(AnyBytes, JsonStaysValidAndNothingAborts) {
    const AnyBytesCase& c = GetParam();
    const auto r = Run(c.args(base_, image_));
    // A case with exitCode -1 only limits doctor to 0 or 1, because its status depends on what its
    // checks find.
    if (c.exitCode >= 0)
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    else
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode << "\n" << r.err;
    std::vector<nlohmann::json> lines;
    // JsonLines parses every line of standard output, and ill-formed UTF-8 makes it throw, which
    // fails the assertion.
    ASSERT_NO_THROW(lines = JsonLines(r.out)) << r.out; // strict: ill-formed UTF-8 throws
    ASSERT_FALSE(lines.empty());
    // "\xEF\xBF\xBD" is U+FFFD in UTF-8. Finding it proves that a folder name was printed, with
    // its bad bytes replaced rather than left out.
    EXPECT_NE(r.out.find("\xEF\xBF\xBD"), std::string::npos) << "no folder name was printed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnyBytes,
    ::testing::Values(
        AnyBytesCase{"Flash",
                     [](const std::string&, const std::string& image) {
                         return std::vector<std::string>{"flash", image};
                     },
                     0},
        AnyBytesCase{"SetFromAFile",
                     [](const std::string&, const std::string& image) {
                         return std::vector<std::string>{"set", "disable", "--file", image};
                     },
                     0},
        AnyBytesCase{"Backup",
                     [](const std::string& base, const std::string&) {
                         return std::vector<std::string>{"backup", base + "/b\xE9.bin"};
                     },
                     0},
        AnyBytesCase{"Verify",
                     [](const std::string& base, const std::string&) {
                         // verify of a file that does not exist is expected to exit with 32.
                         return std::vector<std::string>{"verify", base + "/missing\xE9.bin"};
                     },
                     32},
        AnyBytesCase{
            "Doctor",
            [](const std::string&, const std::string&) {
                // A file URL to a folder that does not exist, so doctor's download check cannot
                // succeed.
                return std::vector<std::string>{"doctor", "--firmware-base-url", "file:///nowhere"};
            },
            -1},
        AnyBytesCase{"DoctorReport",
                     [](const std::string& base, const std::string&) {
                         return std::vector<std::string>{"doctor", "--firmware-base-url",
                                                         "file:///nowhere", "--report",
                                                         base + "/r\xE9port.tar.gz"};
                     },
                     -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The burn's own report through a folder of any name: the burn ends verified, its journal
// goes, and status afterwards shows the speaker as the burn left it.
TEST_F(NonUtf8Folders, ABurnReportsToItsEndAndLeavesNoJournal) {
    const auto r = Run({"flash", image_});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto lines = JsonLines(r.out);
    EXPECT_EQ(lines.front()["event"], "started");
    EXPECT_EQ(lines.back()["event"], "result");
    // The last JSON line must be the result event, with state 1024.
    EXPECT_EQ(lines.back()["state"], 1024);
    const auto image = Bytes(image_);
    const auto eeprom = Bytes(eeprom_);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), eeprom.begin()));
    std::error_code ec;
    // is_empty with an error_code returns false if the folder is missing, so the journal folder
    // must exist and be empty. If the call fails, the message of ec is shown.
    EXPECT_TRUE(std::filesystem::is_empty(base_ + "/state/dormane/journal", ec)) << ec.message();
    const auto status = Run({"status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    // After the burn, status reports the image's 0803 rather than the simulator's starting
    // firmware, 0813.
    EXPECT_EQ(nlohmann::json::parse(status.out)["fwVersion"], "0803");
}

// ---------------------------------------------------------------- standard output that fails

struct FullOutputCase {
    const char* name;
    const char* args;
    const char* scenario; // added to the simulated speaker's
    int exitCode;
    bool burns; // the EEPROM holds the image afterwards
};

void PrintTo(const FullOutputCase& c, std::ostream* os) {
    *os << c.name;
}

class FullOutput : public CliOnSimulator, public ::testing::WithParamInterface<FullOutputCase> {};

TEST_P(FullOutput, IsAnErrorButNeverCutsABurnOff) {
    const FullOutputCase& c = GetParam();
    RunWithEnv("status", "fw=0813");
    std::string env;
    for (const auto& [name, value] : Env())
        env += name + "=" + Quote(*value) + " ";
    std::string args = c.args;
    const size_t at = args.find("{image}");
    if (at != std::string::npos)
        args.replace(at, 7, Quote(kNonStandby));
    // Standard output goes to /dev/full, where every write fails with "No space left on device".
    // Standard error goes to a file so the message can be read back.
    const auto r = testsupport::RunShell("env " + env + Quote(DORMANE_CLI_PATH) + " " +
                                         Quote(Sim(c.scenario)) + " " + args + " >/dev/full 2>" +
                                         Quote(dir_ / "stderr"));
    EXPECT_EQ(r.exitCode, c.exitCode);
    const std::string told = testsupport::ReadText(dir_ / "stderr");
    EXPECT_NE(told.find("standard output could not be written: No space left on device"),
              std::string::npos)
        << told;
    const auto image = Bytes(kNonStandby);
    const auto eeprom = Bytes(eeprom_);
    // Commands that do not burn exit 1 because their output failed, while the absent speaker keeps
    // its own status, 16. Both flash cases still exit 0, and their EEPROM must begin with the
    // image.
    EXPECT_EQ(std::equal(image.begin(), image.end(), eeprom.begin()), c.burns);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FullOutput,
    ::testing::Values(FullOutputCase{"Status", "status", "", 1, false},
                      FullOutputCase{"StatusJson", "--json status", "", 1, false},
                      FullOutputCase{"Verify", "verify {image}", "", 1, false},
                      FullOutputCase{"Help", "--help", "", 1, false},
                      // A failure keeps its own status.
                      FullOutputCase{"NoSpeaker", "--json status", "absent", 16, false},
                      // After a burn its own result decides: verified.
                      FullOutputCase{"Flash", "flash {image}", "", 0, true},
                      FullOutputCase{"FlashJson", "--json flash {image}", "", 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- a file named like a flag

TEST_F(CliOnSimulator, AFileNamedLikeAFlagAfterTheDoubleDashIsAFile) {
    // A file in dir_ whose name is literally "--json", holding a sample image of firmware 0803.
    dormane::imagebuilder::WriteFile(dir_ / "--json",
                                     dormane::imagebuilder::BuildSampleImage(0x0803));
    // The CLI runs from dir_, so the relative name "--json" after "--" is found as a file.
    const auto r = testsupport::RunShell("cd " + Quote(dir_.path()) + " && " +
                                         Quote(DORMANE_CLI_PATH) + " verify -- --json");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("FWVer: 0803\n"), std::string::npos) << r.out;
    // No '{' anywhere in standard output means "--json" was not taken as the flag, so the output
    // stayed text.
    EXPECT_EQ(r.out.find('{'), std::string::npos) << r.out;
}

} // namespace
