// The download's deadline and minimum rate against the tests' own HTTP server made to
// trickle, with the limits made small for the test; and URLs as they are shown. Runs on Linux
// (libcurl) and under wine (WinINet).
#include "Download.h"
#include "FaultyServer.h"
#include "FileSystem.h"
#include "Paths.h"
#include "TestPlatform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dormane {
namespace {

using soak::FaultyServer;
using soak::Misbehaviour;

struct PaceCase {
    const char* name;
    size_t bodyBytes;
    size_t paceBytes; // sent per step
    int pauseMs;      // after each step
    long deadlineSec;
    uint64_t minRateBytes;
    long windowSec;
    int result;
    const char* reason; // part of the sentence; null: none
};

void PrintTo(const PaceCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadPace : public ::testing::TestWithParam<PaceCase> {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        m_saved = g_strFirmwarePath;
        g_strFirmwarePath =
            files::JoinPath(files::JoinPath(m_dir.Path(), "Temp"), "VanteqUpdate.bin");
    }
    void TearDown() override {
        g_strFirmwarePath = m_saved;
        SetDownloadOptions({});
    }
    test::TempDir m_dir;
    std::string m_saved;
};

TEST_P(DownloadPace, EndsASlowTransferWithItsReason) {
    const PaceCase& c = GetParam();
    FaultyServer server;
    ASSERT_TRUE(server.Listening());
    const std::string body = test::PatternBytes(c.bodyBytes, 5);
    // The server gives up after 20 s whatever happens: a download that ignores its limits
    // ends then, short of the body, and fails the test instead of hanging it.
    server.SetPace(c.paceBytes, c.pauseMs, 20000);
    const std::string url =
        server.Serve(std::vector<uint8_t>(body.begin(), body.end()), Misbehaviour::Trickle);
    DownloadOptions options;
    options.deadlineSec = c.deadlineSec;
    options.minRateBytes = c.minRateBytes;
    options.minRateWindowSec = c.windowSec;
    SetDownloadOptions(options);

    std::string reason;
    OwnImage own;
    EXPECT_EQ(DownloadFile(url, &reason, &own), c.result) << reason;
    if (c.reason) {
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_EQ(own.Path(), "");
    } else {
        EXPECT_EQ(reason, "");
        EXPECT_TRUE(test::ReadFileBytes(own.Path()) == body);
    }
}

const PaceCase kPaceCases[] = {
    // A byte every 100 ms: never silent long enough to stall, far below the rate.
    {"AByteNowAndThenFailsTheMinimumRate", 64 * 1024, 1, 100, 60, 1024, 2, kDownloadReadFailed,
     "fewer than 1024 bytes arrived in the last 2 seconds"},
    // 40 KB a second, well above the rate, but 1 MiB would take 25 seconds.
    {"ASteadyButLongTransferMeetsTheDeadline", 1024 * 1024, 4096, 100, 2, 1024, 1,
     kDownloadReadFailed, "did not end within 2 seconds"},
    {"AQuickTransferIsWithinBothLimits", 64 * 1024, 16 * 1024, 10, 2, 1024, 1, kDownloadOk,
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, DownloadPace, ::testing::ValuesIn(kPaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ShownUrlCase {
    const char* name;
    const char* url;
    const char* shown;
};

void PrintTo(const ShownUrlCase& c, std::ostream* os) {
    *os << c.name;
}

class ShownUrl : public ::testing::TestWithParam<ShownUrlCase> {};

TEST_P(ShownUrl, NeverCarriesAPassword) {
    EXPECT_EQ(UrlForDisplay(GetParam().url), GetParam().shown);
}

const ShownUrlCase kShownUrlCases[] = {
    {"UserAndPassword", "https://user:secret@host/pm/x.bin", "https://***@host/pm/x.bin"},
    {"UserAlone", "http://user@mirror:8080", "http://***@mirror:8080"},
    {"AtSignInThePassword", "https://a:b@c@host:443/p?q=1", "https://***@host:443/p?q=1"},
    {"NoCredentials", "https://firmware.voxtrel.com/pm/x.bin",
     "https://firmware.voxtrel.com/pm/x.bin"},
    // An @ in the path or the query is no password.
    {"AtSignInThePath", "https://host/pm/a@b.bin", "https://host/pm/a@b.bin"},
    {"AtSignInTheQuery", "https://host?who=a@b", "https://host?who=a@b"},
    {"AtSignInAFilePath", "file:///srv/mirror@2", "file:///srv/mirror@2"},
    {"NoScheme", "not a url", "not a url"},
    {"Empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, ShownUrl, ::testing::ValuesIn(kShownUrlCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace dormane
