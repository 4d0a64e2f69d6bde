/*
 * Tests when the program counts the network as alive. A table of interface lists is fed straight
 * to IsNetworkAliveIn. Fixture tests then replace the process-wide interface source and forced
 * answer to see how IsNetworkAlive combines them, and TearDown resets both so no test leaks into
 * the next. A last test lists the real machine's interfaces.
 */
#include "Network.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/socket.h>

namespace dormane {
namespace {

// Up and running are both needed: the UpButNoCarrier and AdministrativelyDown cases each drop one
// of the two bits and expect no network.
constexpr unsigned kUpRunning = IFF_UP | IFF_RUNNING;

struct NetCase {
    // Becomes the suffix of the generated test name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<NetInterface> interfaces;
    // The expected return, kNetworkAlive or kNetworkDown.
    int result;
};

class NetworkTest : public ::testing::TestWithParam<NetCase> {};

TEST_P(NetworkTest, AliveOnlyWithAnAddressedInterfaceBeyondLoopback) {
    EXPECT_EQ(IsNetworkAliveIn(GetParam().interfaces), GetParam().result);
}

// Each interface is given as name, flags and address family. The only alive rows hold an entry
// that is up, running, not loopback and has AF_INET or AF_INET6. AF_PACKET or a family of 0 counts
// as no address. OneGoodAmongDeadOnes shows that one such entry is enough, even after an AF_PACKET
// entry with the same name.
const NetCase kNetCases[] = {
    {"NoInterfaces", {}, kNetworkDown},
    {"LoopbackOnly",
     {{"lo", kUpRunning | IFF_LOOPBACK, AF_INET}, {"lo", kUpRunning | IFF_LOOPBACK, AF_INET6}},
     kNetworkDown},
    {"LinkWithoutIpAddress", {{"eth0", kUpRunning, AF_PACKET}}, kNetworkDown},
    {"EntryWithoutAddress", {{"tun0", kUpRunning, 0}}, kNetworkDown},
    {"UpButNoCarrier", {{"eth0", IFF_UP, AF_INET}}, kNetworkDown},
    {"AdministrativelyDown", {{"eth0", IFF_RUNNING, AF_INET}}, kNetworkDown},
    {"WiredIpv4", {{"eth0", kUpRunning, AF_INET}}, kNetworkAlive},
    {"WirelessIpv6Only", {{"wlan0", kUpRunning | IFF_MULTICAST, AF_INET6}}, kNetworkAlive},
    {"OneGoodAmongDeadOnes",
     {{"lo", kUpRunning | IFF_LOOPBACK, AF_INET},
      {"eth0", IFF_UP, AF_INET},
      {"wlan0", kUpRunning, AF_PACKET},
      {"wlan0", kUpRunning, AF_INET}},
     kNetworkAlive},
};

INSTANTIATE_TEST_SUITE_P(Table, NetworkTest, ::testing::ValuesIn(kNetCases),
                         [](const auto& info) { return std::string(info.param.name); });

class NetworkSource : public ::testing::Test {
protected:
    // Clears the replaced source and the forced answer, since both are process-wide and would
    // otherwise carry over into later tests.
    void TearDown() override {
        SetNetInterfaceSource(nullptr);
        SetNetworkAnswer(0);
    }
};

// The simulated computer of --simulate=offline: no network whatever the interfaces say,
// until the answer is taken back.
TEST_F(NetworkSource, ASetAnswerStandsOverTheInterfaces) {
    // A source fills the list it is given and returns 1 on success.
    SetNetInterfaceSource([](std::vector<NetInterface>& out) {
        out = {{"eth0", kUpRunning, AF_INET}};
        return 1;
    });
    SetNetworkAnswer(kNetworkDown);
    EXPECT_EQ(IsNetworkAlive(), kNetworkDown);
    // SystemNetworkAlive ignores the forced answer and still asks the source, which reports eth0
    // up.
    EXPECT_EQ(SystemNetworkAlive(), kNetworkAlive);
    // An answer of 0 withdraws the forced value, so the interfaces decide again.
    SetNetworkAnswer(0);
    EXPECT_EQ(IsNetworkAlive(), kNetworkAlive);
}

TEST_F(NetworkSource, AsksTheReplacedSource) {
    int calls = 0;
    // The counter is captured by reference. After two calls it must be 2, with each answer
    // matching the source then installed, so no earlier result is reused.
    SetNetInterfaceSource([&calls](std::vector<NetInterface>& out) {
        ++calls;
        out = {{"eth0", kUpRunning, AF_INET}};
        return 1;
    });
    EXPECT_EQ(IsNetworkAlive(), kNetworkAlive);
    SetNetInterfaceSource([&calls](std::vector<NetInterface>& out) {
        ++calls;
        out = {{"lo", kUpRunning | IFF_LOOPBACK, AF_INET}};
        return 1;
    });
    EXPECT_EQ(IsNetworkAlive(), kNetworkDown);
    EXPECT_EQ(calls, 2);
}

TEST_F(NetworkSource, UnlistableInterfacesMeanNoNetwork) {
    // Whatever a failing source left in the list does not count.
    SetNetInterfaceSource([](std::vector<NetInterface>& out) {
        out = {{"eth0", kUpRunning, AF_INET}};
        // A return of 0 means failure, so the eth0 entry already written into the list must be
        // discarded.
        return 0;
    });
    EXPECT_EQ(IsNetworkAlive(), kNetworkDown);
}

// Runs against the real system, which is expected to list at least one named loopback interface.
TEST(NetworkInterfaces, TheMachineListsItsLoopback) {
    std::vector<NetInterface> interfaces;
    ASSERT_EQ(ListNetInterfaces(interfaces), 1);
    bool loopback = false;
    for (const auto& entry : interfaces)
        loopback = loopback || ((entry.flags & IFF_LOOPBACK) && !entry.name.empty());
    EXPECT_TRUE(loopback);
}

} // namespace
} // namespace dormane
