// A cancelled attach: the wizard closed during its device check. The attach stops between two
// transfers of its reads, but never while the size detection's probe marker is on the EEPROM,
// and the attach after it works as if nothing had happened.
#include "SimFixture.h"

#include <atomic>
#include <future>
#include <mutex>

using namespace dormane;
using testsupport::SimEngineTest;

namespace {

constexpr int kVid = 0x0D8C;
constexpr int kPid = 0x0082;
constexpr uint16_t kRegBlockTail = 0x90;
constexpr uint8_t kCmdWrite2 = 0xB0; // two position bytes
constexpr uint8_t kCmdRead2 = 0xBA;

// The transfer that starts an I2C transfer: the block's last five bytes, ending in the
// command, written to 0x90.
bool IsI2CCommand(const sim::ControlRecord& rec) {
    return !(rec.bmRequestType & 0x80) && rec.wValue == kRegBlockTail && rec.data.size() == 5;
}
bool IsCommand(const sim::ControlRecord& rec, uint8_t command) {
    return IsI2CCommand(rec) && rec.data[4] == command;
}

// Counts the speaker's transfers and holds the attach's thread at one of them, so that the
// test can ask for the cancel at a known point of the attach and count what follows.
class TransferCounter {
public:
    // Picks the transfer to stop at (once); runs on the attach's thread.
    using HoldAt = std::function<bool(const sim::ControlRecord&)>;

    void Install(sim::SimSpeaker& speaker, HoldAt holdAt) {
        auto state = m_state;
        state->holdAt = std::move(holdAt);
        speaker.SetInterceptor([state](const sim::ControlRecord& rec) {
            ++state->transfers;
            if (IsI2CCommand(rec))
                ++state->i2c;
            if (IsCommand(rec, kCmdRead2))
                ++state->reads;
            if (!state->held && state->holdAt && state->holdAt(rec)) {
                state->held = true;
                state->transfersAtHold = state->transfers.load();
                state->i2cAtHold = state->i2c.load();
                state->holding.set_value();
                state->release.get_future().wait();
            }
            return std::optional<UsbResult>();
        });
    }
    // Waits until the attach stands at the chosen transfer; false when it never got there.
    bool WaitForHold() {
        return m_state->holding.get_future().wait_for(std::chrono::seconds(60)) ==
               std::future_status::ready;
    }
    void Release() {
        if (!m_bReleased.exchange(true))
            m_state->release.set_value();
    }
    uint64_t Transfers() const { return m_state->transfers; }
    uint64_t I2C() const { return m_state->i2c; }
    uint64_t Reads() const { return m_state->reads; }
    // What came after the held transfer, that one included.
    uint64_t TransfersSinceHold() const {
        return m_state->transfers - m_state->transfersAtHold + 1;
    }
    uint64_t I2CSinceHold() const { return m_state->i2c - m_state->i2cAtHold; }

private:
    struct State {
        HoldAt holdAt;
        std::atomic<uint64_t> transfers{0}, i2c{0}, reads{0};
        bool held = false; // the attach's thread only
        uint64_t transfersAtHold = 0, i2cAtHold = 0;
        std::promise<void> holding, release;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::atomic<bool> m_bReleased{false};
};

class AttachCancel : public SimEngineTest {
protected:
    void TearDown() override {
        counter_.Release();
        if (attach_.valid())
            attach_.wait();
        if (engine_)
            Speaker()->SetInterceptor(nullptr);
        SimEngineTest::TearDown();
    }
    // Starts the attach on a thread of its own, as the wizard's check does.
    void StartAttach() {
        attach_ =
            std::async(std::launch::async, [this] { return engine_->AttachDevice(kVid, kPid); });
    }
    // The attach holds at the chosen transfer; the cancel comes from this thread, then the
    // attach goes on and ends.
    int CancelAtHold() {
        if (!counter_.WaitForHold()) {
            ADD_FAILURE() << "the attach never reached the transfer to cancel at";
            counter_.Release();
            return attach_.get();
        }
        engine_->CancelAttach();
        counter_.Release();
        return attach_.get();
    }

    TransferCounter counter_;
    std::future<int> attach_;
};

TEST_F(AttachCancel, ACancelDuringTheImageReadEndsTheAttachWithinATransfer) {
    Start("");
    const auto before = Speaker()->Eeprom();
    // A whole attach first, to know how many chunks it reads.
    TransferCounter whole;
    whole.Install(*Speaker(), nullptr);
    ASSERT_EQ(engine_->AttachDevice(kVid, kPid), 0);
    const uint64_t reads = whole.Reads();
    const uint64_t transfers = whole.Transfers();
    // The sample image alone is 804 chunks of 16 bytes.
    ASSERT_GT(reads, 800u);

    // Half way through the image read.
    auto seen = std::make_shared<uint64_t>(0);
    counter_.Install(*Speaker(), [reads, seen](const sim::ControlRecord& rec) {
        return IsCommand(rec, kCmdRead2) && ++*seen == reads / 2;
    });
    StartAttach();
    EXPECT_EQ(CancelAtHold(), status::kFailure);
    // The chunk under way is finished and the controller put back; no other chunk is read.
    EXPECT_EQ(counter_.I2CSinceHold(), 0u);
    EXPECT_LE(counter_.TransfersSinceHold(), 12u) << "of " << transfers << " for a whole attach";
    EXPECT_EQ(LogMatching("UpdateManager::AttachDevice cancelled").size(), 1u);
    uint16_t version = 0;
    EXPECT_EQ(engine_->GetFWVersion(&version), status::kNoDevice) << "nothing identified";
    EXPECT_EQ(Speaker()->Eeprom(), before);

    // The cancel was spent on that attach: the next one reads everything and identifies the
    // speaker.
    Speaker()->SetInterceptor(nullptr);
    TransferCounter again;
    again.Install(*Speaker(), nullptr);
    EXPECT_EQ(engine_->AttachDevice(kVid, kPid), 0);
    EXPECT_EQ(again.Reads(), reads);
    EXPECT_EQ(engine_->GetFWVersion(&version), 0);
    EXPECT_EQ(version, 0x0813);
}

TEST_F(AttachCancel, ACancelBeforeTheAttachStopsItBeforeItTouchesTheSpeaker) {
    Start("");
    engine_->CancelAttach();
    TransferCounter counter;
    counter.Install(*Speaker(), nullptr);
    EXPECT_EQ(engine_->AttachDevice(kVid, kPid), status::kFailure);
    EXPECT_EQ(counter.I2C(), 0u);
    EXPECT_EQ(engine_->AttachDevice(kVid, kPid), 0) << "one cancel stops one attach";
    EXPECT_GT(counter.Reads(), 800u);
}

// Where the cancel comes while the probe marker is on the EEPROM; in each case the size
// search goes on, the first bytes are put back, and only then does the attach stop.
struct MarkerCase {
    const char* name;
    // The write command that puts the marker, or the nth read after it.
    int readsAfterMarker;
};

void PrintTo(const MarkerCase& c, std::ostream* os) {
    *os << c.name;
}

class CancelWithTheMarkerOut : public AttachCancel,
                               public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(CancelWithTheMarkerOut, RestoresTheFirstBytesBeforeItStops) {
    Start("");
    // No magic word at position 0: the detection writes its marker there.
    Speaker()->PokeEeprom(0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
    const auto before = Speaker()->Eeprom();
    Speaker()->ResetCounters();

    const int readsAfter = GetParam().readsAfterMarker;
    auto marker = std::make_shared<bool>(false);
    auto reads = std::make_shared<int>(0);
    counter_.Install(*Speaker(), [readsAfter, marker, reads](const sim::ControlRecord& rec) {
        if (!*marker) {
            *marker = IsCommand(rec, kCmdWrite2);
            return *marker && readsAfter == 0;
        }
        return IsCommand(rec, kCmdRead2) && ++*reads == readsAfter;
    });
    StartAttach();
    EXPECT_EQ(CancelAtHold(), status::kFailure);

    EXPECT_EQ(Speaker()->Eeprom(), before) << "the EEPROM must hold its own first bytes again";
    EXPECT_EQ(Speaker()->Counters().eepromWrites, 2u) << "the marker, then the original bytes";
    EXPECT_FALSE(Core().RestoreFailed());
    // The search was not cut short by the cancel, and nothing was read after the restore.
    EXPECT_EQ(LogMatching("UpdateManager::AttachDevice eeprom size").at(0),
              "UpdateManager::AttachDevice eeprom size 16384");
    EXPECT_TRUE(LogMatching("UpdateManager::ReadFWInfoDevice").empty());
    EXPECT_EQ(LogMatching("UpdateManager::AttachDevice cancelled").size(), 1u);

    // The next attach finds the same EEPROM and works as ever.
    Speaker()->SetInterceptor(nullptr);
    EXPECT_EQ(engine_->AttachDevice(kVid, kPid), 0);
    EXPECT_TRUE(Core().EepromBroken());
    EXPECT_EQ(Speaker()->Eeprom(), before);
}

INSTANTIATE_TEST_SUITE_P(Points, CancelWithTheMarkerOut,
                         ::testing::Values(MarkerCase{"AtTheMarkersWrite", 0},
                                           MarkerCase{"DuringTheSizeSearch", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
