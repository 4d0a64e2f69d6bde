#include "BurnModel.h"
#include "BurnRun.h"
#include "Status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using dormane::bench::Nanos;
using dormane::bench::TimingProfile;
using std::chrono::microseconds;

// Worked out on paper. Bit times: 10 us at 100 kHz, 2.5 us at 400 kHz. A 16-byte page is
// 173 bits on the bus, a 16-byte read 183, a 1-byte write 38, a 1-byte read 48; the device
// byte with its start is 10 bits.
struct ChunkCase {
    const char* what;
    TimingProfile profile;
    uint32_t bytes;
    Nanos write;
    Nanos read;
};

const ChunkCase kChunkCases[] = {
    // write: 1730 + 3000 - 100 = 4630 > max(250, 1730) + 750; read: 750 + 1830 + 250
    {"write cycle and bus time dominate",
     {250, 100, 3000},
     16,
     microseconds(4630),
     microseconds(2830)},
    // write: max(1000, 432.5) + 3000 = 4000 > 432.5 + 3000 - 25; read: 3000 + 1000 + 1000
    {"latency dominates", {1000, 400, 3000}, 16, microseconds(4000), microseconds(5000)},
    // write: 432.5 + 5000 - 25 = 5407.5; read: 375 + 457.5 + 125
    {"short latency, long write cycle", {125, 400, 5000}, 16, Nanos(5407500), Nanos(957500)},
    // write: 380 + 3000 - 100 = 3280; read: 750 + 480 + 250
    {"one byte", {250, 100, 3000}, 1, microseconds(3280), microseconds(1480)},
};

TEST(Floors, OfOneChunkAreTheHandWorkedOnes) {
    for (const ChunkCase& c : kChunkCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dormane::bench::WriteChunkFloor(c.bytes, c.profile), c.write);
        EXPECT_EQ(dormane::bench::ReadChunkFloor(c.bytes, c.profile), c.read);
    }
}

TEST(Floors, OfAnImageAddTheShortLastChunkAtItsOwnLength) {
    const TimingProfile p{250, 100, 3000};
    // Two whole chunks and one of a single byte.
    EXPECT_EQ(dormane::bench::WriteFloor(33, p), microseconds(2 * 4630 + 3280));
    EXPECT_EQ(dormane::bench::ReadFloor(33, p), microseconds(2 * 2830 + 1480));
    EXPECT_EQ(dormane::bench::ReadFloor(0, p), Nanos(0));
}

// A floor is only true when no burn ever beats it: the engine's own burn on the simulated
// speaker, phase by phase, under profiles where latency, bus time or write cycle dominate.
TEST(Floors, AreNeverBeatenByTheEnginesBurn) {
    setenv("DORMANE_LOGIND_BUS_ADDRESS", "none", 0);
    const dormane::bench::BenchFolders folders;
    ASSERT_TRUE(folders.Ok());
    for (const TimingProfile& p : {TimingProfile{125, 400, 3000}, TimingProfile{250, 100, 3000},
                                   TimingProfile{1000, 400, 5000}}) {
        SCOPED_TRACE(std::to_string(p.latencyUs) + " us, " + std::to_string(p.i2cKhz) + " kHz");
        dormane::bench::BurnRequest request;
        request.totalSize = 4096;
        request.profile = p;
        dormane::bench::MeasuredBurn burn;
        std::string error;
        ASSERT_TRUE(dormane::bench::MeasureBurn(request, folders, burn, error)) << error;
        ASSERT_EQ(burn.state, dormane::status::kBurnVerified);
        EXPECT_GE(burn.writeTime, dormane::bench::WriteFloor(request.totalSize, p));
        EXPECT_GE(burn.readTime, dormane::bench::ReadFloor(request.totalSize, p));
    }
}

} // namespace
