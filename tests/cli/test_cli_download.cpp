// dormane-cli's download options on every platform (Linux, and Windows under wine).
#include "CliFixture.h"

using namespace clitest;

namespace {

// On Windows the certificate store alone decides which servers are trusted: --ca-file is
// ignored there with a line that says so, and never fails a switch. Elsewhere it is used
// (a file:// mirror needs none).
TEST_F(CliOnSimulator, ACaFileNeverFailsASwitch) {
    const std::string ca = dir_ / "extra-ca.pem";
    testsupport::WriteText(ca, "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
    const auto r = RunWithEnv("set disable --firmware-base-url " + Quote("file://" + kFirmwareDir) +
                                  " --ca-file " + Quote(ca),
                              "fw=0813");
    ASSERT_EQ(r.exitCode, 0) << r.out << Stderr();
    const auto image = Bytes(kNonStandby);
    const auto eeprom = Bytes(eeprom_);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), eeprom.begin()));
    const bool windows = dormane::files::kPathSeparator == '\\';
    EXPECT_EQ(Stderr().find("--ca-file " + ca + " is ignored on Windows") != std::string::npos,
              windows)
        << Stderr();
}

} // namespace
