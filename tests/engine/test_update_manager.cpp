/*
 * Drives the firmware engine against a simulated speaker whose scenario string sets its EEPROM
 * size, content, identity and faults. Start builds speaker and engine, and AttachDevice must
 * succeed before UpdateFirmware. UpdateFirmware either refuses the image with the EEPROM untouched
 * (incompatible, missing, broken or too large) or writes a backup, starts the burn on its own
 * thread and returns 0. GteUpdateProgress and WaitForBurn then read the state: 512 while burning,
 * 1024 verified, 2048 failed, 256 idle. Interceptors set on the speaker see each control transfer
 * and can hold, count or fail it.
 */
#include "SimFixture.h"

#include <cstring>
#include <future>

using namespace dormane;
using dormane::imagebuilder::Descriptor;
using dormane::imagebuilder::ImageSpec;
using testsupport::ImageOfSize;
using testsupport::SimEngineTest;
using testsupport::WaitForBurn;

namespace {

// The IDs every attach asks for unless a test names another. The log prints them unpadded (0xD8C,
// 0x82), and backup names pad them (VID0D8C, PID0082).
constexpr int kVid = 0x0D8C;
constexpr int kPid = 0x0082;

// ---------------------------------------------------------------- attach

struct SizeCase {
    uint32_t eeprom;
    int attach; // AttachDevice result with the sample image as content
    // The size the engine reports after attach; 0 when no chip answered.
    uint32_t detected;
};

class AttachOnEepromSize : public SimEngineTest, public ::testing::WithParamInterface<SizeCase> {};

// The EEPROM is snapshotted before attach and compared after, so attach must leave every byte as
// found. at(0) throws when no size line was logged, which gtest reports as a failure.
TEST_P(AttachOnEepromSize, DetectsTheSizeAndLeavesTheContentAlone) {
    const SizeCase& c = GetParam();
    Start("eeprom=" + std::to_string(c.eeprom));
    const auto before = Speaker()->Eeprom();

    EXPECT_EQ(engine_->AttachDevice(kVid, kPid), c.attach);
    EXPECT_EQ(Core().EepromSize(), c.detected);
    EXPECT_EQ(Speaker()->Eeprom(), before) << "attaching must not change a single byte";
    EXPECT_EQ(LogMatching("UpdateManager::AttachDevice eeprom size").at(0),
              "UpdateManager::AttachDevice eeprom size " + std::to_string(c.detected));
}

// Detection starts with the 4 KB addressing (two position bytes at 0xA8), which chips of up
// to 1 KB (0xA0 to 0xA7) do not answer: no EEPROM, nothing touched. The speaker's wiring is
// 4 KB and more; a 2 KB chip would answer 0xA8 as its fifth block and be misread, so it is
// not in the table. 4 and 8 KB hold only part of the 12864-byte sample image: their content
// is invalid, but string 50 still identifies the speaker.
INSTANTIATE_TEST_SUITE_P(Sizes, AttachOnEepromSize,
                         ::testing::Values(SizeCase{256, 16, 0}, SizeCase{512, 16, 0},
                                           SizeCase{1024, 16, 0}, SizeCase{4096, 0, 4096},
                                           SizeCase{8192, 0, 8192}, SizeCase{16384, 0, 16384},
                                           SizeCase{32768, 0, 32768}, SizeCase{65536, 0, 65536}),
                         [](const auto& info) { return std::to_string(info.param.eeprom); });

struct ContentCase {
    const char* name;
    // Only broken changes the scenario. Blank is made after Start by writing 0xFF over the whole
    // EEPROM, and valid leaves the sample image in place.
    const char* content; // "valid", "broken", "blank"
    const char* string50;
    int attach;
    bool broken;
    // The ChipVer the engine reads from the device's image: 0 for the 5023B cases, 1 for 5023C, 2
    // where string 50 names no known revision.
    uint16_t chipVer;
};

class AttachContent : public SimEngineTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(AttachContent, IdentifiesTheSpeaker) {
    const ContentCase& c = GetParam();
    std::string scenario = std::string("string50=") + c.string50;
    if (std::string(c.content) == "broken")
        scenario += ",broken";
    Start(scenario);
    if (std::string(c.content) == "blank")
        Speaker()->PokeEeprom(0, std::vector<uint8_t>(Speaker()->EepromSize(), 0xFF));
    const auto before = Speaker()->Eeprom();

    EXPECT_EQ(engine_->AttachDevice(kVid, kPid), c.attach);
    EXPECT_EQ(Core().EepromBroken(), c.broken);
    EXPECT_EQ(Core().DeviceImage().ChipVer, c.chipVer);
    // No eeprom= is given here, so every case runs on a 16384-byte chip.
    EXPECT_EQ(Core().EepromSize(), 16384u);
    EXPECT_EQ(Speaker()->Eeprom(), before) << "the probe marker must be taken back";
    // The line holds string 50 after the equals sign, then a space and its length; 5023B gives
    // string50 =5023B 5.
    EXPECT_EQ(LogMatching("UpdateManager::AttachDevice string50").at(0),
              std::string("UpdateManager::AttachDevice string50 =") + c.string50 + " " +
                  std::to_string(std::strlen(c.string50)));
    uint16_t version = 0;
    // GetFWVersion answers 16 exactly when the revision is unknown (ChipVer 2), and 0 otherwise.
    EXPECT_EQ(engine_->GetFWVersion(&version), c.chipVer == 2 ? 16 : 0);
}

// The revision match is case-sensitive: 5023b is unknown like 5023D and X, and each of these fails
// the attach with 16. Broken or blank content with a known string still attaches with 0 but marks
// the EEPROM broken.
INSTANTIATE_TEST_SUITE_P(
    Contents, AttachContent,
    ::testing::Values(ContentCase{"ValidRevB", "valid", "5023B", 0, false, 0},
                      ContentCase{"ValidRevC", "valid", "5023C", 0, false, 1},
                      ContentCase{"ValidUnknownRevision", "valid", "5023D", 16, false, 2},
                      ContentCase{"ValidLowerCase", "valid", "5023b", 16, false, 2},
                      ContentCase{"BrokenRevB", "broken", "5023B", 0, true, 0},
                      ContentCase{"BrokenUnknownRevision", "broken", "X", 16, true, 2},
                      ContentCase{"BlankRevC", "blank", "5023C", 0, true, 1}),
    [](const auto& info) { return info.param.name; });

// rfind at position 0 matches only at the start of a line, so exactly the two prefixes are kept.
// The expected list pins both the text, including the double space after AttachDevice, and the
// order.
TEST_F(SimEngineTest, AttachLogsEachStepInOrder) {
    Start("");
    ASSERT_EQ(engine_->AttachDevice(kVid, kPid), 0);
    const auto lines = Log();
    std::vector<std::string> attach;
    for (const auto& l : lines)
        if (l.rfind("UpdateManager::AttachDevice", 0) == 0 ||
            l.rfind("UpdateManager::ReadFWInfoDevice", 0) == 0)
            attach.push_back(l);
    EXPECT_EQ(attach,
              (std::vector<std::string>{
                  "UpdateManager::AttachDevice  rmDeviceStart VID =0xD8C PID =0x82, return 1",
                  "UpdateManager::AttachDevice eeprom size 16384",
                  "UpdateManager::ReadFWInfoDevice return 0x0",
                  "UpdateManager::AttachDevice FindHIDDevice VID =0xD8C PID =0x82",
                  "UpdateManager::AttachDevice string50 =5023B 5",
                  "UpdateManager::AttachDevice return 0x0",
              }));
}

TEST_F(SimEngineTest, EepromWithTheMagicWordIsNotWrittenAtAttach) {
    Start("");
    Speaker()->ResetCounters();
    // With the scenario's default content attach writes nothing, unlike the next test, where the
    // first bytes are overwritten beforehand.
    ASSERT_EQ(engine_->AttachDevice(kVid, kPid), 0);
    EXPECT_EQ(Speaker()->Counters().eepromWrites, 0u);
}

TEST_F(SimEngineTest, ProbeMarkerIsWrittenAndTakenBack) {
    Start("");
    // Poked over the start, these six bytes make the content read as broken. Attach then writes
    // its marker and puts these bytes back, two writes in all.
    std::vector<uint8_t> start = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    Speaker()->PokeEeprom(0, start);
    Speaker()->ResetCounters();
    ASSERT_EQ(engine_->AttachDevice(kVid, kPid), 0);
    EXPECT_EQ(Speaker()->Counters().eepromWrites, 2u) << "the marker, then the original bytes";
    const auto after = Speaker()->Eeprom();
    EXPECT_TRUE(std::equal(start.begin(), start.end(), after.begin()));
    EXPECT_TRUE(Core().EepromBroken());
}

TEST_F(SimEngineTest, NoSpeakerGivesSixteenWithOnlyTwoLines) {
    Start("absent");
    EXPECT_EQ(engine_->AttachDevice(kVid, kPid), 16);
    const auto lines = Log();
    // The min keeps the start iterator from going before begin when fewer than two lines were
    // logged. The last two lines must be the failed device start and return 0x10.
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - std::min<size_t>(lines.size(), 2), lines.end()),
        (std::vector<std::string>{
            "UpdateManager::AttachDevice  rmDeviceStart VID =0xD8C PID =0x82, return 0",
            "UpdateManager::AttachDevice return 0x10"}));
    uint16_t version = 0;
    EXPECT_EQ(engine_->GetFWVersion(&version), 16);
}

// A failed attach still returns 16 as the wizard expects; what it found tells a speaker that
// needs access allowed from one that is not there, and the next attach answers afresh.
TEST_F(SimEngineTest, AttachTellsASpeakerItMayNotOpenFromAMissingOne) {
    struct Case {
        const char* scenario;
        int status;
        bool notAccessible;
    };
    // Each case gets a fresh engine. unplug-after=0 also fails with 16 but, like absent, is not
    // reported as lacking access, and the empty scenario attaches.
    for (const Case& c : {Case{"no-access", 16, true}, Case{"absent", 16, false},
                          Case{"unplug-after=0", 16, false}, Case{"", 0, false}}) {
        SCOPED_TRACE(c.scenario);
        Start(c.scenario);
        EXPECT_EQ(engine_->AttachDevice(kVid, kPid), c.status);
        EXPECT_EQ(engine_->SpeakerNotAccessible(), c.notAccessible);
        engine_.reset();
    }
    Start("no-access");
    EXPECT_EQ(engine_->AttachDevice(kVid, kPid), 16);
    ASSERT_TRUE(engine_->SpeakerNotAccessible());
    // Access is granted on the installed backend without a new Start, so the same engine's next
    // attach must answer afresh: 0, with the flag cleared.
    dormane::sim::InstalledSimBackend()->SetNoAccess(false);
    EXPECT_EQ(engine_->AttachDevice(kVid, kPid), 0);
    EXPECT_FALSE(engine_->SpeakerNotAccessible());
}

TEST_F(SimEngineTest, OtherProductIdIsNotAttached) {
    Start("pid=00A1");
    // The engine takes the product ID it is given: kPid fails with 16 against this speaker, 0x00A1
    // attaches.
    EXPECT_EQ(engine_->AttachDevice(kVid, kPid), 16);
    EXPECT_EQ(engine_->AttachDevice(kVid, 0x00A1), 0);
}

TEST_F(SimEngineTest, FailedDetectionDoesNotStickForTheNextAttach) {
    // A detection that found nothing (a flaky bus) leaves the transport at size 0: one-byte
    // addressing at 0xA0, which the speaker's EEPROM at 0xA8 never answers. The next attach
    // must still find it instead of failing until the program is restarted.
    Start("eeprom=16384");
    // Forces the transport to size 0 before attach, as a detection that found nothing would leave
    // it.
    rmSetEepromSize(0);
    EXPECT_EQ(engine_->AttachDevice(kVid, kPid), 0);
    EXPECT_EQ(Core().EepromSize(), 16384u);
}

TEST_F(SimEngineTest, VersionSurvivesDetach) {
    Start("fw=0803");
    ASSERT_EQ(engine_->AttachDevice(kVid, kPid), 0);
    ASSERT_EQ(engine_->DetachDevice(), 0);
    uint16_t version = 0;
    // The version read at attach survives detach; a null pointer makes both getters return 1.
    EXPECT_EQ(engine_->GetFWVersion(&version), 0);
    EXPECT_EQ(version, 0x0803);
    EXPECT_EQ(engine_->GetFWVersion(nullptr), 1);
    EXPECT_EQ(engine_->GteUpdateProgress(nullptr), 1);
}

// ---------------------------------------------------------------- compatibility

struct CompatCase {
    const char* name;
    bool deviceBroken;
    const char* string50;
    // Edits the sample spec before the file is built; Same leaves it as it is.
    std::function<void(ImageSpec&)> change;
    int expected;
    uint16_t requiredFw = 0; // the setting the burn is for; 0: any image
};

class Compatibility : public SimEngineTest, public ::testing::WithParamInterface<CompatCase> {};

TEST_P(Compatibility, DecidesBeforeAnythingIsWritten) {
    const CompatCase& c = GetParam();
    // The broken flag comes from the scenario, so attach still returns 0 and the comparison runs
    // against broken content.
    Start(std::string("string50=") + c.string50 + (c.deviceBroken ? ",broken" : ""));
    ASSERT_EQ(engine_->AttachDevice(kVid, kPid), 0);
    ImageSpec spec = imagebuilder::SampleSpec(0x0803);
    c.change(spec);
    const std::string file = WriteFile("fw.bin", imagebuilder::Build(spec));
    const auto before = Speaker()->Eeprom();
    ClearLog();

    const int r = engine_->UpdateFirmware(file.c_str(), c.requiredFw);
    EXPECT_EQ(r, c.expected);
    char line[128];
    // The last compatibility line gives the broken flag as 0 or 1 and the result in hex; a broken
    // device refused with 64 logs broken 1, return 0x40.
    std::snprintf(line, sizeof line,
                  "UpdateManager::VerifyCompatibility eeprom data is broken %d, return 0x%X",
                  c.deviceBroken ? 1 : 0, c.expected);
    EXPECT_EQ(LogMatching("UpdateManager::VerifyCompatibility").back(), line);
    if (r == 0) {
        EXPECT_EQ(WaitForBurn(*engine_), 1024);
    } else {
        // On refusal nothing may be written, and the state is idle, 256, with progress 0.
        EXPECT_EQ(Speaker()->Eeprom(), before);
        int progress = -1;
        EXPECT_EQ(engine_->GteUpdateProgress(&progress), 256);
        EXPECT_EQ(progress, 0);
    }
}

void Same(ImageSpec&) {}

// With intact content, any change of vid, pid, chip or chipVer is refused with 64, and the 5023C
// device refuses the unchanged sample. With broken content a different pid and chip pass, but
// chipVer and vid are still compared. A requiredFw of 0x0803 matches the sample's 0x0803; 0x0813
// is refused even on a broken device.
INSTANTIATE_TEST_SUITE_P(
    Table, Compatibility,
    ::testing::Values(
        CompatCase{"Same", false, "5023B", Same, 0},
        CompatCase{"OtherVid", false, "5023B", [](ImageSpec& s) { s.vid = 0x1234; }, 64},
        CompatCase{"OtherPid", false, "5023B", [](ImageSpec& s) { s.pid = 0x00A1; }, 64},
        CompatCase{"OtherChip", false, "5023B", [](ImageSpec& s) { s.chip = 0x6502; }, 64},
        CompatCase{"OtherChipVer", false, "5023B", [](ImageSpec& s) { s.chipVer = 1; }, 64},
        CompatCase{"RevCDeviceRevBFile", false, "5023C", Same, 64},
        CompatCase{"BrokenChipVerAndVendorCount", true, "5023B",
                   [](ImageSpec& s) {
                       s.pid = 0x4321;
                       s.chip = 0x6599;
                   },
                   0},
        CompatCase{"BrokenOtherChipVer", true, "5023B", [](ImageSpec& s) { s.chipVer = 1; }, 64},
        // The speaker would come back under another vendor ID, which nothing looks for.
        CompatCase{"BrokenOtherVendor", true, "5023B", [](ImageSpec& s) { s.vid = 0x1234; }, 64},
        CompatCase{"ModeAskedAndGiven", false, "5023B", Same, 0, 0x0803},
        CompatCase{"OtherModeThanAsked", false, "5023B", Same, 64, 0x0813},
        CompatCase{"BrokenOtherModeThanAsked", true, "5023B", Same, 64, 0x0813}),
    [](const auto& info) { return info.param.name; });

TEST_F(SimEngineTest, ImageLargerThanTheEepromIsRefused) {
    Start("eeprom=8192");
    ASSERT_EQ(engine_->AttachDevice(kVid, kPid), 0);
    ASSERT_TRUE(Core().EepromBroken()); // the 12864-byte sample cannot be whole in 8 KB
    const auto before = Speaker()->Eeprom();
    ClearLog();
    const std::string file = WriteFile("fw.bin", imagebuilder::BuildSampleImage(0x0803));
    // 0x3240 is 12864 bytes against a chip of 0x2000, 8192, so the image is refused with 64 before
    // any backup is made.
    EXPECT_EQ(engine_->UpdateFirmware(file.c_str()), 64);
    EXPECT_EQ(LogMatching("UpdateManager::VerifyCompatibility"),
              (std::vector<std::string>{
                  "UpdateManager::VerifyCompatibility FW total size 0x3240 larger than eeprom "
                  "size 0x2000",
                  "UpdateManager::VerifyCompatibility eeprom data is broken 1, return 0x40"}));
    EXPECT_EQ(Speaker()->Eeprom(), before);
    EXPECT_TRUE(Backups().empty());
}

TEST_F(SimEngineTest, RefusedFilesReportTheReadersStatus) {
    Start("");
    ASSERT_EQ(engine_->AttachDevice(kVid, kPid), 0);
    // Each refusal has its own status: 32 for a missing file, 128 for an image the reader finds
    // broken, 1 for a null or empty path. Only the empty path logs a return line.
    EXPECT_EQ(engine_->UpdateFirmware((dir_ / "missing.bin").c_str()), 32);
    EXPECT_EQ(engine_->UpdateFirmware(
                  WriteFile("bad.bin", imagebuilder::BuildSampleImageBroken(0x0803)).c_str()),
              128);
    ClearLog();
    EXPECT_EQ(engine_->UpdateFirmware(nullptr), 1);
    EXPECT_TRUE(Log().empty()) << "a null path gives no line";
    EXPECT_EQ(engine_->UpdateFirmware(""), 1);
    EXPECT_EQ(Log().back(), "UpdateManager::UpdateFirmware return 0x1");
}

// ---------------------------------------------------------------- burning

struct BurnCase {
    const char* name;
    uint32_t totalSize;
};

class BurnSizes : public SimEngineTest, public ::testing::WithParamInterface<BurnCase> {};

TEST_P(BurnSizes, WritesExactlyTheImageAndReachesHundred) {
    Start("eeprom=16384");
    ASSERT_EQ(engine_->AttachDevice(kVid, kPid), 0);
    // Something recognisable after the image, to see that it stays.
    std::vector<uint8_t> tail(16384 - 0x3240);
    // The bytes from 0x3240 to the chip's end follow i*7+3 truncated to a byte (3, 10, 17, ...),
    // so any stray write past the image shows.
    for (size_t i = 0; i < tail.size(); ++i)
        tail[i] = static_cast<uint8_t>(i * 7 + 3);
    Speaker()->PokeEeprom(0x3240, tail);
    const auto before = Speaker()->Eeprom();

    const auto image = ImageOfSize(GetParam().totalSize);
    const std::string file = WriteFile("fw.bin", image);
    ASSERT_EQ(engine_->UpdateFirmware(file.c_str()), 0);
    int progress = -1;
    std::vector<int> states;
    // WaitForBurn records every state it polled; a 256 among them would mean the engine looked
    // idle mid-burn.
    EXPECT_EQ(WaitForBurn(*engine_, &progress, &states), 1024);
    EXPECT_EQ(progress, 100);
    EXPECT_EQ(std::count(states.begin(), states.end(), 256), 0) << "never idle while burning";

    const auto after = Speaker()->Eeprom();
    const uint32_t total = GetParam().totalSize;
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + total, after.begin()));
    // The comparison starts at total, so for the smaller images the original content between the
    // image's end and 0x3240 must stay too, not only the poked tail.
    EXPECT_TRUE(std::equal(before.begin() + total, before.end(), after.begin() + total))
        << "nothing after TotalSize may change";
    EXPECT_EQ(LogMatching("UpdateManager::BurnFW"),
              (std::vector<std::string>{"UpdateManager::BurnFW binary compare pass",
                                        "UpdateManager::BurnFW returm 0x400"}));
}

// 4724 = 47 x 100 + 24; 4800 is a multiple of 100 (its last step has nothing to write);
// 84 is below 100 (only the last step writes); 12864 is the sample's size.
INSTANTIATE_TEST_SUITE_P(Sizes, BurnSizes,
                         ::testing::Values(BurnCase{"Remainder", 4724}, BurnCase{"Multiple", 4800},
                                           BurnCase{"Tiny", 84}, BurnCase{"Sample", 12864}),
                         [](const auto& info) { return info.param.name; });

// eeprom-file backs the simulated EEPROM with a real file. After the burn the file is still 16384
// bytes, begins with the image and keeps everything after it.
TEST_F(SimEngineTest, BurnIntoTheEepromFileLeavesItHoldingTheImage) {
    const std::string eepromFile = dir_ / "speaker.eeprom";
    Start("fw=0813,eeprom-file=" + eepromFile);
    ASSERT_EQ(engine_->AttachDevice(kVid, kPid), 0);
    const auto before = testsupport::ReadText(eepromFile);
    const auto image = imagebuilder::BuildSampleImage(0x0803);
    ASSERT_EQ(engine_->UpdateFirmware(WriteFile("fw.bin", image).c_str()), 0);
    ASSERT_EQ(WaitForBurn(*engine_), 1024);
    const std::string after = testsupport::ReadText(eepromFile);
    ASSERT_EQ(after.size(), 16384u);
    EXPECT_EQ(std::memcmp(after.data(), image.data(), image.size()), 0);
    EXPECT_EQ(after.substr(image.size()), before.substr(image.size()));
}

TEST_F(SimEngineTest, UnplugInTheMiddleEndsFailed) {
    Start("");
    ASSERT_EQ(engine_->AttachDevice(kVid, kPid), 0);
    const std::string file = WriteFile("fw.bin", imagebuilder::BuildSampleImage(0x0803));
    auto speaker = Speaker();
    // Counted from the burn's first write (the block tail with the write command 0xB0): the
    // EEPROM is read for the backup before it.
    std::atomic<int> seen{0};
    // The counter is atomic because the interceptor is called from the burn thread.
    speaker->SetInterceptor(
        [&seen](const dormane::sim::ControlRecord& rec) -> std::optional<UsbResult> {
            // A write is a host-to-device transfer (bit 7 of bmRequestType clear) to register 0x90
            // with five data bytes, the last 0xB0. Once one is seen, every transfer counts, reads
            // included; the first 2000 pass, and each one after fails with NotFound.
            const bool write = !(rec.bmRequestType & 0x80) && rec.wValue == 0x90 &&
                               rec.data.size() == 5 && rec.data[4] == 0xB0;
            if ((seen > 0 || write) && ++seen > 2000)
                return UsbResult::NotFound; // the speaker is gone
            return std::nullopt;
        });
    ASSERT_EQ(engine_->UpdateFirmware(file.c_str()), 0);
    int progress = 0;
    EXPECT_EQ(WaitForBurn(*engine_, &progress), 2048);
    EXPECT_LT(progress, 100);
    speaker->SetInterceptor(nullptr);
}

struct NackCase {
    int percent;
    // Percent and seed both go into the scenario string.
    int seed;
};

class NackStorm : public SimEngineTest, public ::testing::WithParamInterface<NackCase> {};

// Three outcomes are accepted: attach failing, the image refused, or a burn ending verified or
// failed. The one hard rule is that verified means the EEPROM holds the image.
TEST_P(NackStorm, NeverVerifiesWrongContent) {
    Start("nack=" + std::to_string(GetParam().percent) +
          ",seed=" + std::to_string(GetParam().seed));
    const auto original = Speaker()->Eeprom();
    if (engine_->AttachDevice(kVid, kPid) != 0) {
        // Four attempts per chunk do not get every read through a heavy storm; then the
        // attach fails and nothing may have been written.
        EXPECT_EQ(Speaker()->Eeprom(), original);
        return;
    }
    const auto image = imagebuilder::BuildSampleImage(0x0803);
    const std::string file = WriteFile("fw.bin", image);
    const int r = engine_->UpdateFirmware(file.c_str());
    if (r != 0) {
        // The storm may corrupt what attach read; then the image is refused, never written.
        EXPECT_TRUE(r == 64 || r == 128) << r;
        return;
    }
    const int state = WaitForBurn(*engine_);
    ASSERT_TRUE(state == 1024 || state == 2048) << state;
    const auto after = Speaker()->Eeprom();
    if (state == 1024) {
        EXPECT_TRUE(std::equal(image.begin(), image.end(), after.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(Storms, NackStorm,
                         ::testing::Values(NackCase{5, 1}, NackCase{5, 2}, NackCase{10, 3},
                                           NackCase{10, 4}, NackCase{15, 5}, NackCase{20, 6},
                                           NackCase{30, 7}),
                         [](const auto& info) {
                             // Names read for instance 5pct_seed1.
                             return std::to_string(info.param.percent) + "pct_seed" +
                                    std::to_string(info.param.seed);
                         });

// ---------------------------------------------------------------- while a burn runs

class HeldBurn : public SimEngineTest {
protected:
    // Starts a burn whose writes wait until Release(). Only the writes: the reading of the
    // EEPROM for the backup happens before the burn thread starts.
    void StartHeldBurn() {
        Start("");
        ASSERT_EQ(engine_->AttachDevice(kVid, kPid), 0);
        file_ = WriteFile("fw.bin", imagebuilder::BuildSampleImage(0x0803));
        // The shared future is copied into the interceptor, so the burn thread waits on its own
        // handle while the test carries on.
        released_ = released_promise_.get_future().share();
        auto released = released_;
        Speaker()->SetInterceptor([released](const dormane::sim::ControlRecord& rec) {
            // The block's tail (register 0x90) carrying the two-byte write command 0xB0.
            const bool write = !(rec.bmRequestType & 0x80) && rec.wValue == 0x90 &&
                               rec.data.size() == 5 && rec.data[4] == 0xB0;
            // Every write blocks until Release; after set_value each wait returns at once, and the
            // rest of the burn runs freely.
            if (write)
                released.wait();
            return std::optional<UsbResult>();
        });
        // Returns 0 while the burn thread is parked at its first write.
        ASSERT_EQ(engine_->UpdateFirmware(file_.c_str()), 0);
    }
    void Release() {
        // A promise takes set_value only once and a second call throws, so the flag lets both a
        // test and TearDown call Release.
        if (!releasedOnce_) {
            releasedOnce_ = true;
            released_promise_.set_value();
        }
    }
    void TearDown() override {
        // Releasing first keeps a test that failed before Release from leaving the burn thread
        // blocked when the engine is torn down.
        Release();
        SimEngineTest::TearDown();
    }

    std::string file_;
    std::promise<void> released_promise_;
    std::shared_future<void> released_;
    bool releasedOnce_ = false;
};

TEST_F(HeldBurn, StateIsBurningFromTheMomentTheBurnIsStarted) {
    StartHeldBurn();
    int progress = -1;
    // The state is 512 as soon as UpdateFirmware has returned, before any write has gone through,
    // with progress still 0.
    EXPECT_EQ(engine_->GteUpdateProgress(&progress), 512);
    EXPECT_EQ(progress, 0);
    Release();
    EXPECT_EQ(WaitForBurn(*engine_), 1024);
}

TEST_F(HeldBurn, OtherOperationsAreRefusedAndTouchNothing) {
    StartHeldBurn();
    const auto backups = Backups().size();
    // While burning, update, attach and detach are each refused with 1, the state stays 512, and
    // no backup is added.
    EXPECT_EQ(engine_->UpdateFirmware(file_.c_str()), 1);
    EXPECT_EQ(engine_->AttachDevice(kVid, kPid), 1);
    EXPECT_EQ(engine_->DetachDevice(), 1);
    int progress = 0;
    EXPECT_EQ(engine_->GteUpdateProgress(&progress), 512);
    EXPECT_EQ(Backups().size(), backups);
    Release();
    EXPECT_EQ(WaitForBurn(*engine_), 1024);
    EXPECT_EQ(engine_->DetachDevice(), 0) << "after the burn everything works again";
}

TEST_F(HeldBurn, DestroyingTheEngineWaitsForTheBurn) {
    StartHeldBurn();
    // Release comes from another thread after 50 ms while this one sits in reset. The full image
    // in the EEPROM afterwards shows that destruction waited for the burn.
    std::thread releaser([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Release();
    });
    engine_.reset(); // must block until the burn has ended
    releaser.join();
    const auto after = Speaker()->Eeprom();
    const auto image = imagebuilder::BuildSampleImage(0x0803);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), after.begin()));
}

// ---------------------------------------------------------------- backups

TEST_F(SimEngineTest, ValidDeviceImageIsBackedUpBeforeTheBurn) {
    Start("fw=0813");
    ASSERT_EQ(engine_->AttachDevice(kVid, kPid), 0);
    const auto original = Speaker()->Eeprom();
    ASSERT_EQ(engine_->UpdateFirmware(
                  WriteFile("fw.bin", imagebuilder::BuildSampleImage(0x0803)).c_str()),
              0);
    ASSERT_EQ(WaitForBurn(*engine_), 1024);
    const auto backups = Backups();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(Core().LastBackupPath(), backups[0]);
    // The name carries the device's firmware, 0813, not the 0803 being burned.
    EXPECT_NE(backups[0].find("-VID0D8C-PID0082-FW0813.bin"), std::string::npos) << backups[0];
    const std::string text = testsupport::ReadText(backups[0]);
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    // The backup is the image's size, 0x3240, and matches the start of the EEPROM before the burn.
    ASSERT_EQ(bytes.size(), 0x3240u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), original.begin()));
    // The backup is a valid image of its own: flashing it restores the speaker.
    UpdateManager reader;
    FWInfo info;
    // A fresh UpdateManager reads the backup as an image with firmware 0x0813.
    EXPECT_EQ(reader.ReadFWInfoFile(backups[0].c_str(), &info), 0);
    EXPECT_EQ(info.FWVer, 0x0813);
    EXPECT_EQ(LogMatching("UpdateManager::UpdateFirmware backup ").at(0),
              "UpdateManager::UpdateFirmware backup " + backups[0]);
}

TEST_F(SimEngineTest, InvalidContentIsBackedUpWhole) {
    Start("broken");
    ASSERT_EQ(engine_->AttachDevice(kVid, kPid), 0);
    const auto original = Speaker()->Eeprom();
    ASSERT_EQ(engine_->UpdateFirmware(
                  WriteFile("fw.bin", imagebuilder::BuildSampleImage(0x0803)).c_str()),
              0);
    ASSERT_EQ(WaitForBurn(*engine_), 1024);
    const auto backups = Backups();
    ASSERT_EQ(backups.size(), 1u);
    // Broken content gives a -raw.bin backup equal to the whole EEPROM, not just an image's worth.
    EXPECT_NE(backups[0].find("-raw.bin"), std::string::npos) << backups[0];
    const std::string bytes = testsupport::ReadText(backups[0]);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), original);
}

TEST_F(SimEngineTest, NoBurnWithoutABackup) {
    Start("");
    ASSERT_EQ(engine_->AttachDevice(kVid, kPid), 0);
    // A file where the data folder should be: the backup folder cannot be made.
    const auto dataFolder = files::U8Path(test::PrivateUserFolders::DataFolder(dir_.path()));
    std::filesystem::create_directories(dataFolder.parent_path());
    testsupport::WriteText(files::U8String(dataFolder), "not a folder");
    const auto before = Speaker()->Eeprom();
    // Without a backup the update is refused with 1, the EEPROM untouched and the state idle.
    EXPECT_EQ(engine_->UpdateFirmware(
                  WriteFile("fw.bin", imagebuilder::BuildSampleImage(0x0803)).c_str()),
              1);
    EXPECT_EQ(Speaker()->Eeprom(), before);
    int progress = 0;
    EXPECT_EQ(engine_->GteUpdateProgress(&progress), 256);
    ASSERT_FALSE(LogMatching("UpdateManager::UpdateFirmware backup failed").empty());
}

} // namespace

namespace {

TEST(SimulatedSpeakerFile, ReportsTheVersionOfTheImageItHolds) {
    // A second run of the main job keeps its EEPROM file: the release number the speaker
    // shows must follow what was burned into it, not the scenario's first firmware.
    testsupport::TempDir dir;
    const std::string file =
        testsupport::WriteImage(dir, "speaker.eeprom", imagebuilder::BuildSampleImage(0x0813));
    sim::Scenario scenario;
    std::string error;
    // The scenario asks for fw=0803, but the file holds a 0x0813 image, and BcdDevice must follow
    // the file; rev=0800 below overrides both.
    ASSERT_TRUE(sim::ParseScenario("fw=0803,eeprom-file=" + file, scenario, error)) << error;
    auto speaker = sim::SimSpeaker::Create(scenario, nullptr, error);
    ASSERT_TRUE(speaker) << error;
    EXPECT_EQ(speaker->BcdDevice(), 0x0813);

    ASSERT_TRUE(sim::ParseScenario("fw=0803,rev=0800,eeprom-file=" + file, scenario, error));
    EXPECT_EQ(sim::SimSpeaker::Create(scenario, nullptr, error)->BcdDevice(), 0x0800)
        << "an explicit rev= still wins";
}

} // namespace
