// The simulated speaker's own behaviours where they carry logic: the EEPROM's addressing,
// wrap-around and write cycle, the controller's timing, the faults and the scenario text.
#include "Sim.h"
#include "Discovery.h"
#include "ImageBuilder.h"
#include "Network.h"
#include "SpeakerIdentity.h"
#include "Transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

using namespace std::chrono_literals;
using dormane::UsbResult;
using dormane::VirtualClock;
using dormane::sim::Eeprom24C;
using dormane::sim::ParseScenario;
using dormane::sim::Scenario;
using dormane::sim::SimBackend;
using dormane::sim::SimSpeaker;

namespace {

// --- the EEPROM at the level of I2C bytes ----------------------------------------------------

class EepromBus {
public:
    // Fills the array with i * 7 + (i >> 8) truncated to a byte, so positions in different
    // 256-byte blocks mostly hold different bytes: position 0x3F0 gives 0x1B90 + 3, stored as
    // 0x93. The wrap-around and block tests can then tell positions apart by their content.
    explicit EepromBus(uint32_t size, Eeprom24C::Time twr = 3ms) : chip(size, twr) {
        for (uint32_t i = 0; i < size; ++i)
            chip.Memory()[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    }
    // START, device byte, address bytes: true when all were acknowledged.
    bool Address(uint8_t device, std::initializer_list<uint8_t> address) {
        // The transaction stays open, and callers end it with Stop or a repeated Start. now is
        // passed with every byte so the chip can compare it with the end of its write cycle.
        chip.Start();
        if (!chip.WriteByte(device, now))
            return false;
        for (uint8_t a : address)
            if (!chip.WriteByte(a, now))
                return false;
        return true;
    }
    // A random read: the address as a dummy write, then a repeated start with the device byte's
    // lowest bit set, n bytes read and a stop. If any byte before the data is not acknowledged the
    // result is empty and no stop is sent.
    std::vector<uint8_t> ReadFrom(uint8_t device, std::initializer_list<uint8_t> address,
                                  size_t n) {
        std::vector<uint8_t> out;
        if (!Address(device, address))
            return out;
        chip.Start();
        if (!chip.WriteByte(device | 1, now))
            return out;
        for (size_t i = 0; i < n; ++i)
            out.push_back(chip.ReadByte());
        chip.Stop(now);
        return out;
    }
    // Address, then data bytes whose acknowledgements are ignored, then the stop that commits the
    // write; returns false only when the device byte or an address byte is not acknowledged.
    bool Write(uint8_t device, std::initializer_list<uint8_t> address,
               const std::vector<uint8_t>& data) {
        if (!Address(device, address))
            return false;
        for (uint8_t b : data)
            chip.WriteByte(b, now);
        chip.Stop(now);
        return true;
    }
    // Reads the array directly, bypassing the bus and the address counter.
    uint8_t At(uint32_t p) const { return chip.Memory()[p]; }

    Eeprom24C chip;
    // Bus time; it stays 0 unless a test advances it, and the write-cycle checks compare it with
    // the end of the cycle.
    Eeprom24C::Time now{0};
};

// For one EEPROM size: the page size and number of address bytes expected, the device bytes that
// must be acknowledged and the device bytes that must not.
struct DensityCase {
    uint32_t size;
    uint32_t page;
    int addressBytes;
    std::vector<uint8_t> answers;
    std::vector<uint8_t> silent;
};

class EepromDensity : public ::testing::TestWithParam<DensityCase> {};

// The Stop after each Address closes the transaction, so the next device byte starts a fresh one.
TEST_P(EepromDensity, AnswersItsAddressesWithItsPageAndAddressWidth) {
    const DensityCase& c = GetParam();
    EepromBus bus(c.size);
    EXPECT_EQ(bus.chip.PageSize(), c.page);
    EXPECT_EQ(bus.chip.AddressBytes(), c.addressBytes);
    for (uint8_t dev : c.answers) {
        EXPECT_TRUE(bus.Address(dev, {})) << std::hex << int(dev);
        bus.chip.Stop(bus.now);
    }
    for (uint8_t dev : c.silent) {
        EXPECT_FALSE(bus.Address(dev, {})) << std::hex << int(dev);
        bus.chip.Stop(bus.now);
    }
}

// The tests are named by size. Chips up to 2048 bytes take one address byte and acknowledge
// several device bytes, one per block; from 4096 up they take two address bytes and, among the
// bytes tried, acknowledge only 0xA8.
INSTANTIATE_TEST_SUITE_P(
    Datasheets, EepromDensity,
    ::testing::Values(DensityCase{256, 8, 1, {0xA0}, {0xA2, 0xA8, 0xB0}},
                      DensityCase{512, 16, 1, {0xA0, 0xA2}, {0xA4, 0xA8}},
                      DensityCase{1024, 16, 1, {0xA0, 0xA2, 0xA4, 0xA6}, {0xA8, 0xAE}},
                      DensityCase{2048, 16, 1, {0xA0, 0xA6, 0xA8, 0xAE}, {0xB0, 0x50}},
                      DensityCase{4096, 32, 2, {0xA8}, {0xA0, 0xAA}},
                      DensityCase{16384, 64, 2, {0xA8}, {0xA0, 0xAE}},
                      DensityCase{65536, 128, 2, {0xA8}, {0xA2}}),
    [](const auto& info) { return std::to_string(info.param.size); });

// The block is bits 1 to 3 of the device byte: (0xA6 >> 1) & 7 = 3, so address 0xF0 is 3 * 256 +
// 0xF0 = 0x3F0. 0xAE gives block 7, and 0xFF in it is 0x7FF, the last byte of 2048.
TEST(Eeprom, BlockBitsOfASmallChipSelectItsBlocks) {
    EepromBus bus(2048);
    // Device byte 0xA6 = block 3: position 0x3F0.
    EXPECT_EQ(bus.ReadFrom(0xA6, {0xF0}, 1), std::vector<uint8_t>{bus.At(0x3F0)});
    EXPECT_EQ(bus.ReadFrom(0xAE, {0xFF}, 1), std::vector<uint8_t>{bus.At(0x7FF)});
}

TEST(Eeprom, PositionOfTheSizeReadsPositionZero) {
    for (uint32_t size : {4096u, 8192u, 16384u, 32768u}) {
        SCOPED_TRACE(size);
        EepromBus bus(size);
        // hi is the high address byte of position size, for example 0x10 for 4096, so address
        // 0x1000 must read the same six bytes as 0x0000: address bits above the array are ignored.
        const uint8_t hi = static_cast<uint8_t>(size >> 8);
        EXPECT_EQ(bus.ReadFrom(0xA8, {hi, 0x00}, 6), bus.ReadFrom(0xA8, {0x00, 0x00}, 6));
    }
    // 64 KB: position 0x10000 travels as 0x00 0x00 anyway.
    EepromBus big(65536);
    // A four-byte read from 0xFFFE crosses the end: 0xFFFE, 0xFFFF, then 0 and 1.
    EXPECT_EQ(big.ReadFrom(0xA8, {0xFF, 0xFE}, 4),
              (std::vector<uint8_t>{big.At(0xFFFE), big.At(0xFFFF), big.At(0), big.At(1)}));
}

TEST(Eeprom, SequentialReadWrapsAtTheEndOfTheArray) {
    EepromBus bus(256);
    // On a 256-byte chip the counter wraps from 0xFF to 0 in the middle of one sequential read.
    EXPECT_EQ(bus.ReadFrom(0xA0, {0xFE}, 4),
              (std::vector<uint8_t>{bus.At(0xFE), bus.At(0xFF), bus.At(0), bus.At(1)}));
}

TEST(Eeprom, WriteWrapsInsideItsPage) {
    // 20 bytes into a 16-byte page from offset 0: the last four overwrite the first four.
    EepromBus bus(2048);
    std::vector<uint8_t> data(20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(0xC0 + i);
    const uint8_t nextPage = bus.At(0x110);
    // Device byte 0xA2 is block 1, so address 0x00 is 0x100, the start of a 16-byte page that ends
    // at 0x10F.
    ASSERT_TRUE(bus.Write(0xA2, {0x00}, data)); // position 0x100
    // Bytes 0 to 3 hold data[16..19], 0xD0 to 0xD3; bytes 4 to 15 hold data[4..15], 0xC4 to 0xCF.
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(bus.At(0x100 + i), i < 4 ? 0xC0 + 16 + i : 0xC0 + i) << i;
    // Nothing spilled into the next page.
    EXPECT_EQ(bus.At(0x110), nextPage);

    // From the middle of a page: the counter's low bits wrap to the page start.
    EepromBus big(16384);
    // 0x3E and 0x3F are the last two bytes of the page; the third byte wraps to 0x00, not 0x40.
    ASSERT_TRUE(big.Write(0xA8, {0x00, 0x3E}, {1, 2, 3, 4})); // 64-byte page 0..63
    EXPECT_EQ(big.At(0x3E), 1);
    EXPECT_EQ(big.At(0x3F), 2);
    EXPECT_EQ(big.At(0x00), 3);
    EXPECT_EQ(big.At(0x01), 4);
}

TEST(Eeprom, WriteTakesEffectAtTheStopOnly) {
    EepromBus bus(16384);
    const uint8_t old = bus.At(0x200);
    ASSERT_TRUE(bus.Address(0xA8, {0x02, 0x00}));
    // The data byte is acknowledged but only held; it is not yet in the array.
    ASSERT_TRUE(bus.chip.WriteByte(static_cast<uint8_t>(~old), bus.now));
    EXPECT_EQ(bus.At(0x200), old);
    // A repeated start instead of a stop abandons the write (a random read's dummy write).
    bus.chip.Start();
    bus.chip.Stop(bus.now);
    EXPECT_EQ(bus.At(0x200), old);
    // The abandoned write starts no write cycle either, so the chip answers at once.
    EXPECT_FALSE(bus.chip.InWriteCycle(bus.now));
    ASSERT_TRUE(bus.Write(0xA8, {0x02, 0x00}, {static_cast<uint8_t>(~old)}));
    EXPECT_EQ(bus.At(0x200), static_cast<uint8_t>(~old));
}

TEST(Eeprom, NacksItsAddressDuringTheWriteCycle) {
    EepromBus bus(16384, 3ms);
    ASSERT_TRUE(bus.Write(0xA8, {0, 0}, {0x55}));
    // 2999 µs after the stop the 3 ms cycle is still running; one more microsecond ends it exactly
    // at twr.
    bus.now += 2999us;
    EXPECT_FALSE(bus.Address(0xA8, {}));
    // Stop closes the unacknowledged transaction before the next attempt.
    bus.chip.Stop(bus.now);
    bus.now += 1us;
    EXPECT_TRUE(bus.Address(0xA8, {}));
    bus.chip.Stop(bus.now);
    // An address without data starts no write cycle.
    EXPECT_FALSE(bus.chip.InWriteCycle(bus.now));
}

TEST(Eeprom, ReadWithoutAllAddressBytesGoesOnFromTheCounter) {
    EepromBus bus(16384);
    // Reading two bytes from 0x1234 leaves the counter at 0x1236.
    ASSERT_EQ(bus.ReadFrom(0xA8, {0x12, 0x34}, 2).size(), 2u); // counter now 0x1236
    // One address byte on a two-byte chip: the counter is not loaded.
    EXPECT_EQ(bus.ReadFrom(0xA8, {0x00}, 1), std::vector<uint8_t>{bus.At(0x1236)});
    EXPECT_EQ(bus.chip.AddressCounter(), 0x1237u);
}

TEST(Eeprom, ExtraBytesAfterAOneByteAddressAreData) {
    EepromBus bus(2048);
    // This chip takes one address byte, so 0x99 is a data byte written at 0x10.
    ASSERT_TRUE(bus.Write(0xA0, {0x10}, {0x99})); // as if a second address byte were sent
    EXPECT_EQ(bus.At(0x10), 0x99);
}

// --- the controller, over control transfers --------------------------------------------------

class Controller : public ::testing::Test {
protected:
    // Parses the scenario and builds a speaker on a fresh virtual clock; an ASSERT failure here
    // returns only from this helper, not from the calling test.
    void Make(const std::string& text) {
        Scenario s;
        std::string error;
        ASSERT_TRUE(ParseScenario(text, s, error)) << error;
        clock = std::make_shared<VirtualClock>();
        speaker = SimSpeaker::Create(s, clock, error);
        ASSERT_TRUE(speaker) << error;
    }
    // Writes bytes to register reg with bmRequestType 0x40 and bRequest 0x01; the count actually
    // transferred is discarded.
    UsbResult Write(uint16_t reg, std::vector<uint8_t> bytes) {
        uint16_t actual = 0;
        return speaker->Control(0x40, 0x01, reg, 0, bytes.data(),
                                static_cast<uint16_t>(bytes.size()), actual);
    }
    // Reads one byte of register 0x94; b starts at 0xFF so a transfer that wrote nothing cannot
    // read as 0. In these tests 0x80 means busy and 0x01 a NACK.
    uint8_t Status() {
        uint8_t b = 0xFF;
        uint16_t actual = 0;
        EXPECT_EQ(speaker->Control(0xC0, 0x02, 0x94, 0, &b, 1, actual), UsbResult::Ok);
        return b;
    }
    // Loads a block: device byte, the two position bytes, count and command.
    void Block(uint8_t dev, uint8_t p1, uint8_t p2, uint8_t count, uint8_t cmd) {
        // The 16-byte write to 0x80 carries the device byte and the position bytes; the 5-byte
        // write to 0x90 then carries the count at index 3 and the command at index 4.
        std::vector<uint8_t> head(16, 0);
        head[0] = dev, head[1] = p1, head[2] = p2;
        ASSERT_EQ(Write(0x80, head), UsbResult::Ok);
        ASSERT_EQ(Write(0x90, {0, 0, 0, count, cmd}), UsbResult::Ok);
    }

    std::shared_ptr<VirtualClock> clock;
    std::shared_ptr<SimSpeaker> speaker;
};

// replug-after-ms: an EEPROM access that only reads, after one that wrote, is a burn's
// read-back; N ms later the speaker is off the bus for a second and comes back running what
// its EEPROM holds, as a new device.
TEST_F(Controller, ReplugAfterAReadBackComesBackWithTheEepromsFirmware) {
    // The EEPROM holds an image built for 0x0813 while the speaker runs 0803, so the comeback
    // shows as a change of bcdDevice.
    Make("fw=0803,latency-us=0,replug-after-ms=500");
    speaker->PokeEeprom(0, dormane::imagebuilder::BuildSampleImage(0x0813));
    SimBackend backend(clock);
    const std::string path = backend.AddSpeaker(speaker);
    std::unique_ptr<dormane::UsbDevice> before;
    ASSERT_EQ(backend.Open(path, before), UsbResult::Ok);
    // One session, opened and closed by the writes to register 0x95, with an optional one-byte
    // write at 0x3000 that is given 10 ms to finish.
    auto session = [&](bool writes) {
        ASSERT_EQ(Write(0x95, {0x80}), UsbResult::Ok);
        if (writes) {
            Block(0xA8, 0x00, 0x30, 1, 0xB0); // one byte at 0x3000, past the image
            clock->Advance(10ms);
            EXPECT_EQ(Status(), 0);
        }
        ASSERT_EQ(Write(0x95, {0x00}), UsbResult::Ok);
    };
    session(false); // a read before any write arms nothing
    clock->Advance(600ms);
    EXPECT_FALSE(speaker->PowerCycling());
    session(true);
    clock->Advance(600ms);
    EXPECT_FALSE(speaker->PowerCycling()); // writing is not the end of a burn
    session(false);
    // A read-only session after a session that wrote arms the cycle when it ends; 499 ms later it
    // has not begun, and at 500 ms it has.
    clock->Advance(499ms);
    EXPECT_FALSE(speaker->PowerCycling());
    EXPECT_EQ(speaker->BcdDevice(), 0x0803);
    clock->Advance(1ms);
    EXPECT_TRUE(speaker->PowerCycling());
    std::vector<dormane::UsbDeviceInfo> devices;
    ASSERT_EQ(backend.Enumerate(devices), UsbResult::Ok);
    EXPECT_TRUE(devices.empty());
    // While the speaker is off the bus, a transfer fails with NotFound.
    EXPECT_EQ(Write(0x95, {0x00}), UsbResult::NotFound);
    clock->Advance(1000ms);
    EXPECT_FALSE(speaker->PowerCycling());
    ASSERT_EQ(backend.Enumerate(devices), UsbResult::Ok);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].bcdDevice, 0x0813);
    // The handle opened before the power cycle is stale; a new one works.
    uint8_t b = 0;
    EXPECT_EQ(before->ControlTransfer(0xC0, 0x02, 0x94, 0, &b, 1), UsbResult::NotFound);
    std::unique_ptr<dormane::UsbDevice> after;
    ASSERT_EQ(backend.Open(path, after), UsbResult::Ok);
    EXPECT_EQ(after->ControlTransfer(0xC0, 0x02, 0x94, 0, &b, 1), UsbResult::Ok);
    // Reads after the comeback (an attach) do not start another cycle.
    session(false);
    clock->Advance(2000ms);
    EXPECT_FALSE(speaker->PowerCycling());
    EXPECT_EQ(speaker->Counters().failedTransfers, 1u);
}

TEST_F(Controller, StatusIsBusyForTheTransferTimeAtTheBusClock) {
    // A 16-byte read with two position bytes: 20 bytes of 9 bits, start, repeated start and
    // stop: 183 bits, 1.83 ms at 100 kHz and 0.4575 ms at 400 kHz.
    for (auto [khz, bits] : {std::pair{100u, 183u}, std::pair{400u, 183u}}) {
        SCOPED_TRACE(khz);
        Make("latency-us=0,i2c-khz=" + std::to_string(khz));
        // Device byte 0xA9 with a count of 16 and command 0xBA is the 16-byte read that the
        // comment above times.
        Block(0xA9, 0, 0, 16, 0xBA);
        // The duration is bits * 1000000 / khz nanoseconds: 183 * 1000000 / 100 = 1830000 ns,
        // which is 1.83 ms, and / 400 = 457500 ns. latency-us=0 keeps the Status reads from moving
        // the clock.
        const auto duration = std::chrono::nanoseconds(bits * 1000000ull / khz);
        clock->Advance(duration - 1us);
        EXPECT_EQ(Status(), 0x80);
        clock->Advance(1us);
        EXPECT_EQ(Status(), 0x00);
        uint8_t data[16] = {};
        uint16_t actual = 0;
        // Register 0x83 returns the bytes read, here the first 16 bytes of the EEPROM from
        // position 0.
        ASSERT_EQ(speaker->Control(0xC0, 0x02, 0x83, 0, data, 16, actual), UsbResult::Ok);
        const std::vector<uint8_t> eeprom = speaker->Eeprom();
        EXPECT_TRUE(std::equal(data, data + 16, eeprom.begin()));
    }
}

TEST_F(Controller, NobodyAtTheAddressIsANack) {
    Make("latency-us=0");
    // 0xA1 is not acknowledged, so once the transfer has had 1 ms the status shows 0x01.
    Block(0xA1, 0, 0, 1, 0x9A); // a 16 KB chip answers 0xA8 only
    clock->Advance(1ms);
    EXPECT_EQ(Status(), 0x01);
    // Writing 0x50 to the status register clears the NACK bit; the NACK itself is counted once.
    ASSERT_EQ(Write(0x94, {0x50}), UsbResult::Ok);
    EXPECT_EQ(Status(), 0x00);
    EXPECT_EQ(speaker->Counters().nacksAnswered, 1u);
}

TEST_F(Controller, WriteCycleNacksTheNextTransfer) {
    Make("latency-us=0,twr-us=3000");
    // A 4-byte write at position 0, whose 3 ms write cycle follows the transfer.
    Block(0xA8, 0x00, 0x00, 4, 0xB0);
    clock->Advance(1ms);
    ASSERT_EQ(Status(), 0x00);
    // A read tried 1 ms later falls inside that cycle and is not acknowledged.
    Block(0xA9, 0, 0, 1, 0xBA);
    clock->Advance(1ms);
    EXPECT_EQ(Status(), 0x01);
    // 2 ms more puts the next attempt past the cycle; only the first block counts as an EEPROM
    // write.
    clock->Advance(2ms);
    Block(0xA9, 0, 0, 1, 0xBA);
    clock->Advance(1ms);
    EXPECT_EQ(Status(), 0x00);
    EXPECT_EQ(speaker->Counters().eepromWrites, 1u);
}

TEST_F(Controller, CommandsWhileBusyAreIgnored) {
    Make("latency-us=0");
    // With no advance, the first 16-byte read is still running when the second command arrives, so
    // the second is dropped and counted.
    Block(0xA9, 0, 0, 16, 0xBA);
    Block(0xA9, 0, 0, 16, 0xBA);
    EXPECT_EQ(speaker->Counters().i2cTransfers, 1u);
    EXPECT_EQ(speaker->Counters().commandsWhileBusy, 1u);
}

TEST_F(Controller, EveryTransferTakesTheLatencyOnTheClock) {
    Make("latency-us=250");
    const auto before = clock->Now();
    Status();
    Status();
    // Two transfers at 250 µs each.
    EXPECT_EQ(clock->Now() - before, 500us);
}

TEST_F(Controller, StallsWhatTheControllerDoesNotKnow) {
    Make("latency-us=0");
    uint8_t b[4] = {};
    uint16_t actual = 0;
    // Stalled in turn: another bRequest, a non-zero wIndex, the unknown register 0xFE, another
    // bmRequestType and a standard GET_DESCRIPTOR; each one counts as a failed transfer.
    EXPECT_EQ(speaker->Control(0xC0, 0x01, 0x94, 0, b, 1, actual), UsbResult::Stall);
    EXPECT_EQ(speaker->Control(0xC0, 0x02, 0x94, 1, b, 1, actual), UsbResult::Stall);
    EXPECT_EQ(speaker->Control(0xC0, 0x02, 0xFE, 0, b, 4, actual), UsbResult::Stall);
    EXPECT_EQ(speaker->Control(0xC1, 0x02, 0x94, 0, b, 1, actual), UsbResult::Stall);
    EXPECT_EQ(speaker->Control(0x80, 0x06, 0x0307, 0x0409, b, 4, actual), UsbResult::Stall);
    EXPECT_EQ(speaker->Counters().failedTransfers, 5u);
}

TEST_F(Controller, UnplugFailsEveryTransferAfterTheNth) {
    Make("latency-us=0,unplug-after=3");
    // The first three transfers succeed; the fourth fails, and the speaker stays unplugged from
    // then on.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Status(), 0x00);
    uint8_t b = 0;
    uint16_t actual = 0;
    EXPECT_EQ(speaker->Control(0xC0, 0x02, 0x94, 0, &b, 1, actual), UsbResult::NotFound);
    EXPECT_TRUE(speaker->Unplugged());
    // A backend built after the unplug neither lists the speaker nor opens it.
    SimBackend backend(clock);
    const std::string path = backend.AddSpeaker(speaker);
    std::vector<dormane::UsbDeviceInfo> list;
    ASSERT_EQ(backend.Enumerate(list), UsbResult::Ok);
    EXPECT_TRUE(list.empty());
    std::unique_ptr<dormane::UsbDevice> device;
    EXPECT_EQ(backend.Open(path, device), UsbResult::NotFound);
}

TEST_F(Controller, NackRateIsReproducibleForASeed) {
    // Make rebuilds the speaker and the clock on each call, so each sequence depends on its seed
    // alone.
    auto nacksOf = [&](const std::string& text) {
        Make("latency-us=0,nack=30," + text);
        std::vector<bool> seen;
        for (int i = 0; i < 200; ++i) {
            Block(0xA9, 0, 0, 1, 0xBA);
            clock->Advance(1ms);
            // Records whether each 1-byte read ended with the NACK bit set.
            seen.push_back(Status() & 0x01);
        }
        return seen;
    };
    const std::vector<bool> a = nacksOf("seed=7"), b = nacksOf("seed=7"), c = nacksOf("seed=8");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    const auto count = std::count(a.begin(), a.end(), true);
    // At 30 percent of 200 reads about 60 NACKs are expected; the bounds of 30 and 90 leave room
    // for the random draw.
    EXPECT_GT(count, 30);
    EXPECT_LT(count, 90);
}

// --- USB identity and strings ---------------------------------------------------------------

TEST(SimIdentity, PresentsTheScenarioOverUsb) {
    struct Case {
        std::string text;
        uint16_t pid, rev;
        std::string string50;
    };
    // No text gives the defaults; fw alone also sets the release; an explicit rev wins over fw;
    // and pid takes hex without 0x.
    for (const Case& c :
         {Case{"", 0x0082, 0x0813, "5023B"}, Case{"fw=0x0803", 0x0082, 0x0803, "5023B"},
          Case{"fw=0803,rev=0x0900,pid=00a1,string50=5023C", 0x00A1, 0x0900, "5023C"}}) {
        SCOPED_TRACE(c.text);
        Scenario s;
        std::string error;
        ASSERT_TRUE(ParseScenario(c.text + ",clock=virtual", s, error)) << error;
        auto backend = SimBackend::Create(s, std::make_shared<VirtualClock>(), error);
        ASSERT_TRUE(backend);
        std::vector<dormane::UsbDeviceInfo> list;
        ASSERT_EQ(backend->Init(), UsbResult::Ok);
        ASSERT_EQ(backend->Enumerate(list), UsbResult::Ok);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].vid, 0x0D8C);
        EXPECT_EQ(list[0].pid, c.pid);
        EXPECT_EQ(list[0].bcdDevice, c.rev);
        EXPECT_TRUE(list[0].HasInterfaceClass(dormane::kUsbClassAudio));
        EXPECT_TRUE(list[0].HasInterfaceClass(dormane::kUsbClassHid));
        std::unique_ptr<dormane::UsbDevice> device;
        ASSERT_EQ(backend->Open(list[0].path, device), UsbResult::Ok);
        std::string text;
        ASSERT_EQ(device->ReadString(50, text), UsbResult::Ok);
        EXPECT_EQ(text, c.string50);
        // Only string 50 is answered; string 49 stalls.
        EXPECT_EQ(device->ReadString(49, text), UsbResult::Stall);
        // The descriptors carry the same identity.
        const std::vector<uint8_t> d = backend->Speaker()->Descriptors();
        ASSERT_GE(d.size(), 18u);
        // Bytes 8 to 13 of the device descriptor are idVendor, idProduct and bcdDevice, each
        // little-endian.
        EXPECT_EQ(d[8] | d[9] << 8, 0x0D8C);
        EXPECT_EQ(d[10] | d[11] << 8, c.pid);
        EXPECT_EQ(d[12] | d[13] << 8, c.rev);
    }
}

// The interface numbers of the configuration, as the device sends them: the HID interface
// carries the number the driver package for Windows binds WinUSB to, the audio ones others.
TEST(SimIdentity, TheHidInterfaceHasTheNumberTheDriverPackageMatches) {
    SimSpeaker speaker(Scenario{}, std::make_shared<VirtualClock>());
    const std::vector<uint8_t> d = speaker.Descriptors();
    // The walk skips the 18-byte device descriptor and the 9-byte configuration header.
    ASSERT_GE(d.size(), 18u + 9u);
    std::vector<std::pair<int, int>> interfaces; // number, class
    // Each descriptor starts with its length, so at moves on by d[at], and a length below 2 ends
    // the walk so that a zero length cannot loop forever. Type 0x04 is an interface descriptor,
    // and byte 3 is its alternate setting, byte 2 its number and byte 5 its class.
    for (size_t at = 18 + 9; at + 1 < d.size() && d[at] >= 2; at += d[at])
        if (d[at + 1] == 0x04 && d[at + 3] == 0) // interface descriptor, first setting
            interfaces.emplace_back(d[at + 2], d[at + 5]);
    const std::vector<std::pair<int, int>> want = {
        {0, dormane::kUsbClassAudio},
        {1, dormane::kUsbClassAudio},
        {dormane::kSpeakerHidInterface, dormane::kUsbClassHid}};
    EXPECT_EQ(interfaces, want);
    EXPECT_EQ(d[18 + 4], want.size()); // bNumInterfaces
    char id[64];
    // Builds the hardware ID from the speaker's own values; it must equal the constant, so
    // changing only the interface number or only the constant fails here.
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X&MI_%02X", speaker.Vid(), speaker.Pid(),
                  dormane::kSpeakerHidInterface);
    EXPECT_STREQ(id, dormane::kSpeakerAccessHardwareId);
}

TEST(SimIdentity, NonAsciiString50SurvivesTheUtf16Trip) {
    Scenario s;
    s.string50 = "5023\xC3\x9F\xF0\x9F\x94\x8A"; // sharp s and a speaker sign
    auto speaker = std::make_shared<SimSpeaker>(s, std::make_shared<VirtualClock>());
    SimBackend backend(std::make_shared<VirtualClock>());
    const std::string path = backend.AddSpeaker(speaker);
    std::unique_ptr<dormane::UsbDevice> device;
    ASSERT_EQ(backend.Open(path, device), UsbResult::Ok);
    std::string text;
    ASSERT_EQ(device->ReadString(50, text), UsbResult::Ok);
    // The string travels as UTF-16 and back; its 4-byte UTF-8 character needs a surrogate pair on
    // the way.
    EXPECT_EQ(text, s.string50);
}

// What a host's USB stack asks of every device when it enumerates and configures it and
// binds its drivers (a real kernel stalled at "can't set config" before these were answered),
// in the order a host sends them: the state they set carries from row to row.
TEST(SimIdentity, AnswersTheStandardRequestsOfAHostThatConfiguresIt) {
    struct Row {
        const char* what;
        uint8_t bmRequestType, bRequest;
        uint16_t wValue, wIndex, wLength;
        UsbResult result;
        std::vector<uint8_t> in; // checked when the result is Ok
    };
    // All rows run against one speaker in order: setting configuration 1 makes the alternate
    // settings available, and configuration 0 near the end takes them away again.
    const std::vector<Row> rows = {
        {"alternate setting before configuration", 0x01, 0x0B, 1, 1, 0, UsbResult::Stall, {}},
        {"configuration while addressed", 0x80, 0x08, 0, 0, 1, UsbResult::Ok, {0}},
        {"a configuration it does not have", 0x00, 0x09, 2, 0, 0, UsbResult::Stall, {}},
        {"configuration 1", 0x00, 0x09, 1, 0, 0, UsbResult::Ok, {}},
        {"configuration read back", 0x80, 0x08, 0, 0, 1, UsbResult::Ok, {1}},
        {"streaming interface to 48 kHz", 0x01, 0x0B, 1, 1, 0, UsbResult::Ok, {}},
        {"its alternate setting read back", 0x81, 0x0A, 0, 1, 1, UsbResult::Ok, {1}},
        {"an alternate setting it does not have", 0x01, 0x0B, 2, 1, 0, UsbResult::Stall, {}},
        {"an interface it does not have", 0x01, 0x0B, 0, 3, 0, UsbResult::Stall, {}},
        {"device status", 0x80, 0x00, 0, 0, 2, UsbResult::Ok, {0, 0}},
        {"HID endpoint status", 0x82, 0x00, 0, 0x81, 2, UsbResult::Ok, {0, 0}},
        {"an endpoint it does not have", 0x82, 0x00, 0, 0x82, 2, UsbResult::Stall, {}},
        {"halt cleared on the audio endpoint", 0x02, 0x01, 0, 0x01, 0, UsbResult::Ok, {}},
        {"remote wake-up it does not offer", 0x00, 0x03, 1, 0, 0, UsbResult::Stall, {}},
        {"report descriptor from an audio interface",
         0x81,
         0x06,
         0x2200,
         0,
         64,
         UsbResult::Stall,
         {}},
        {"HID class request (set idle)", 0x21, 0x0A, 0, 2, 0, UsbResult::Stall, {}},
        {"unconfigured again", 0x00, 0x09, 0, 0, 0, UsbResult::Ok, {}},
        {"alternate setting after that", 0x81, 0x0A, 0, 1, 1, UsbResult::Stall, {}},
    };
    auto speaker = std::make_shared<SimSpeaker>(Scenario{}, std::make_shared<VirtualClock>());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Filled with 0xEE so bytes the speaker did not write stay visible; a zero-length request
        // passes nullptr.
        std::vector<uint8_t> data(row.wLength, 0xEE);
        uint16_t actual = 0;
        EXPECT_EQ(speaker->Control(row.bmRequestType, row.bRequest, row.wValue, row.wIndex,
                                   data.empty() ? nullptr : data.data(), row.wLength, actual),
                  row.result);
        // Only successful device-to-host rows are compared, trimmed to the count actually
        // returned.
        if (row.result == UsbResult::Ok && (row.bmRequestType & 0x80)) {
            data.resize(actual);
            EXPECT_EQ(data, row.in);
        }
    }
}

// usbhid reads the report descriptor with the length the HID descriptor announces; a report
// descriptor of another length, or none, leaves the HID interface without a driver.
TEST(SimIdentity, HidInterfaceHasTheReportDescriptorItsHidDescriptorAnnounces) {
    auto speaker = std::make_shared<SimSpeaker>(Scenario{}, std::make_shared<VirtualClock>());
    uint8_t hid[64] = {};
    uint16_t actual = 0;
    // GET_DESCRIPTOR for the HID descriptor of interface 2: 9 bytes, type 0x21.
    ASSERT_EQ(speaker->Control(0x81, 0x06, 0x2100, 2, hid, sizeof hid, actual), UsbResult::Ok);
    ASSERT_EQ(actual, 9);
    EXPECT_EQ(hid[1], 0x21);
    // The same bytes as in the configuration descriptor.
    const std::vector<uint8_t> d = speaker->Descriptors();
    const auto at = std::search(d.begin(), d.end(), hid, hid + 9);
    EXPECT_NE(at, d.end());
    // Bytes 7 and 8 of the HID descriptor, little-endian, give the length of the report
    // descriptor.
    const uint16_t announced = static_cast<uint16_t>(hid[7] | hid[8] << 8);

    uint8_t report[255] = {};
    // report holds 255 bytes, so the length check works as long as the announced length fits in
    // it.
    ASSERT_EQ(speaker->Control(0x81, 0x06, 0x2200, 2, report, sizeof report, actual),
              UsbResult::Ok);
    EXPECT_EQ(actual, announced);
    // A whole application collection: usage page and usage first, its end last.
    EXPECT_EQ(report[0], 0x05);
    EXPECT_EQ(report[4], 0xA1);
    EXPECT_EQ(report[actual - 1], 0xC0);

    // A device without the HID interface has no report descriptor to give.
    speaker->SetIdentity(0x0D8C, 0x0082, {dormane::kUsbClassAudio});
    EXPECT_EQ(speaker->Control(0x81, 0x06, 0x2200, 2, report, sizeof report, actual),
              UsbResult::Stall);
}

TEST(SimContent, DefaultIsTheSampleImageOrItsBrokenTwin) {
    struct Case {
        std::string text;
        std::vector<uint8_t> image;
    };
    namespace ib = dormane::imagebuilder;
    // The default content is the sample image for the scenario's fw, and broken uses the broken
    // variant.
    for (const Case& c :
         {Case{"", ib::BuildSampleImage(0x0813)}, Case{"fw=0x0803", ib::BuildSampleImage(0x0803)},
          Case{"broken", ib::BuildSampleImageBroken(0x0813)}}) {
        SCOPED_TRACE(c.text);
        Scenario s;
        std::string error;
        ASSERT_TRUE(ParseScenario(c.text, s, error));
        SimSpeaker speaker(s, std::make_shared<VirtualClock>());
        const std::vector<uint8_t> eeprom = speaker.Eeprom();
        ASSERT_EQ(eeprom.size(), 16384u);
        EXPECT_TRUE(std::equal(c.image.begin(), c.image.end(), eeprom.begin()));
        // Everything after the image is 0xFF, up to the default size of 16384 bytes.
        EXPECT_TRUE(std::all_of(eeprom.begin() + c.image.size(), eeprom.end(),
                                [](uint8_t b) { return b == 0xFF; }));
    }
    // The two images must differ, or the broken case above would prove nothing.
    EXPECT_NE(ib::BuildSampleImage(0x0813), ib::BuildSampleImageBroken(0x0813));
}

// --- eeprom-file ----------------------------------------------------------------------------

class EepromFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The name includes the process ID and the test name, so concurrent runs and tests do not
        // share files; removing the directory first clears anything an earlier run left behind.
        dir = std::filesystem::path(::testing::TempDir()) /
              ("dormane-sim-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // Uninstalls the speaker and resets the clock before the directory is removed.
        dormane::sim::UninstallSimulatedSpeaker();
        dormane::SetCurrentClock(nullptr);
        std::filesystem::remove_all(dir);
    }
    static std::vector<uint8_t> Slurp(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::filesystem::path dir;
};

TEST_F(EepromFile, NewFileGetsTheDefaultContentAndEveryWrite) {
    const auto path = dir / "eeprom.bin";
    std::string error;
    // eeprom=4096 with a file that does not exist yet: installing writes the default content to
    // it.
    ASSERT_TRUE(dormane::sim::InstallSimulatedSpeaker(
        "clock=virtual,eeprom=4096,eeprom-file=" + path.string(), error))
        << error;
    auto speaker = dormane::sim::InstalledSimBackend()->Speaker();
    EXPECT_EQ(Slurp(path), speaker->Eeprom());
    ASSERT_EQ(rmInitialize(), 1);
    ASSERT_EQ(rmDeviceStart(0x0D8C, 0x0082), 1);
    std::vector<uint8_t> data(100, 0x3C);
    // 100 bytes of 0x3C are written at 0x50 through the engine, and the file must follow at once.
    ASSERT_EQ(rmEepromAccess(1, 0x50, data.data(), 100), 1);
    const std::vector<uint8_t> file = Slurp(path);
    EXPECT_EQ(file, speaker->Eeprom());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 0x50));
}

TEST_F(EepromFile, ExistingFileIsTheContentAndAShortOneGrowsOnTheFirstWrite) {
    const auto path = dir / "short.bin";
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    ASSERT_TRUE(dormane::imagebuilder::WriteFile(path.string(), bytes));
    Scenario s;
    std::string error;
    ASSERT_TRUE(ParseScenario("eeprom=256,latency-us=0,eeprom-file=" + path.string(), s, error));
    auto speaker = SimSpeaker::Create(s, std::make_shared<VirtualClock>(), error);
    ASSERT_TRUE(speaker) << error;
    // The five file bytes come first, and the rest of the 256 bytes is 0xFF.
    std::vector<uint8_t> expected(256, 0xFF);
    std::copy(bytes.begin(), bytes.end(), expected.begin());
    EXPECT_EQ(speaker->Eeprom(), expected);
    EXPECT_EQ(Slurp(path), bytes); // reading leaves the file alone

    // One byte written at position 9 through the controller.
    uint16_t actual = 0;
    std::vector<uint8_t> head(16, 0);
    // Device byte 0xA0, position 9 in head[1], and the data byte 0x77 in head[3].
    head[0] = 0xA0, head[1] = 9, head[3] = 0x77;
    ASSERT_EQ(speaker->Control(0x40, 0x01, 0x80, 0, head.data(), 16, actual), UsbResult::Ok);
    // A count of 1 at index 3 and command 0x90 at index 4 start the write; the file is checked
    // with no clock advance, and latency-us=0.
    uint8_t tail[5] = {0, 0, 0, 1, 0x90};
    ASSERT_EQ(speaker->Control(0x40, 0x01, 0x90, 0, tail, 5, actual), UsbResult::Ok);
    expected[9] = 0x77;
    // The file has grown to the full 256 bytes, with 0x77 at position 9.
    EXPECT_EQ(Slurp(path), expected);
}

TEST_F(EepromFile, FileLargerThanTheEepromIsABadScenario) {
    const auto path = dir / "big.bin";
    // A 600-byte file for a 512-byte EEPROM.
    ASSERT_TRUE(dormane::imagebuilder::WriteFile(path.string(), std::vector<uint8_t>(600)));
    std::string error;
    EXPECT_FALSE(
        dormane::sim::InstallSimulatedSpeaker("eeprom=512,eeprom-file=" + path.string(), error));
    EXPECT_EQ(error.rfind("eeprom-file:", 0), 0u) << error;
}

// --- the scenario text ----------------------------------------------------------------------

TEST(ScenarioText, DefaultsAreARealisticPresentSpeaker) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(ParseScenario("", s, error));
    EXPECT_EQ(s.pid, 0x0082);
    EXPECT_EQ(s.fw, 0x0813);
    // Without a rev key, Rev() follows fw.
    EXPECT_EQ(s.Rev(), 0x0813);
    EXPECT_EQ(s.string50, "5023B");
    EXPECT_EQ(s.eepromSize, 16384u);
    EXPECT_FALSE(s.absent || s.broken || s.noDriver || s.noAccess || s.virtualClock);
    EXPECT_EQ(s.nackPercent, 0);
    EXPECT_FALSE(s.unplugAfter);
    EXPECT_EQ(s.latencyUs, 250u);
    EXPECT_EQ(s.i2cKhz, 100u);
    EXPECT_EQ(s.twrUs, 3000u);
}

TEST(ScenarioText, EveryKeyIsRead) {
    Scenario s;
    std::string error;
    // Numbers take hex with or without 0x (eeprom=0x800 is 2048, rev=0901 is 0x0901), nack takes a
    // fraction and flags take no value.
    ASSERT_TRUE(ParseScenario("pid=0x00A1,rev=0901,fw=0x0803,string50=5023C,eeprom=0x800,"
                              "eeprom-file=/x/y.bin,absent,broken,no-driver,no-access,offline,"
                              "nack=12.5,"
                              "unplug-after=7,latency-us=125,i2c-khz=400,twr-us=5000,"
                              "clock=virtual,seed=42,replug-after-ms=500",
                              s, error))
        << error;
    EXPECT_EQ(s.replugAfterMs, 500u);
    EXPECT_EQ(s.pid, 0x00A1);
    EXPECT_EQ(s.Rev(), 0x0901);
    EXPECT_EQ(s.fw, 0x0803);
    EXPECT_EQ(s.string50, "5023C");
    EXPECT_EQ(s.eepromSize, 2048u);
    EXPECT_EQ(s.eepromFile, "/x/y.bin");
    EXPECT_TRUE(s.absent && s.broken && s.noDriver && s.noAccess && s.offline && s.virtualClock);
    EXPECT_EQ(s.nackPercent, 12.5);
    EXPECT_EQ(s.unplugAfter, 7u);
    EXPECT_EQ(s.latencyUs, 125u);
    EXPECT_EQ(s.i2cKhz, 400u);
    EXPECT_EQ(s.twrUs, 5000u);
    EXPECT_EQ(s.seed, 42u);
}

TEST(ScenarioText, BadItemsNameTheirKey) {
    struct Case {
        const char* text;
        const char* key;
    };
    // Each bad item's error starts with its key and a colon: values that do not parse or are out
    // of range, flags given a value, an unknown key, and replay combined with any other key.
    for (const Case& c :
         {Case{"pid=xyz", "pid"}, Case{"pid=0x12345", "pid"}, Case{"fw=", "fw"}, Case{"rev", "rev"},
          Case{"eeprom=1000", "eeprom"}, Case{"eeprom=128", "eeprom"},
          Case{"eeprom=131072", "eeprom"}, Case{"nack=101", "nack"}, Case{"nack=-1", "nack"},
          Case{"unplug-after=two", "unplug-after"}, Case{"latency-us=1.5", "latency-us"},
          Case{"i2c-khz=0", "i2c-khz"}, Case{"twr-us=", "twr-us"}, Case{"clock=fast", "clock"},
          Case{"seed=-3", "seed"}, Case{"absent=1", "absent"}, Case{"broken=yes", "broken"},
          Case{"offline=1", "offline"}, Case{"no-access=yes", "no-access"},
          Case{"fw=0813,colour=red", "colour"}, Case{"no-access,replay=r.jsonl", "replay"},
          Case{"eeprom-file=", "eeprom-file"}, Case{"replug-after-ms=soon", "replug-after-ms"},
          Case{"replay=", "replay"},
          // A recording is the whole speaker: nothing of the model goes with it.
          Case{"replay=r.jsonl,fw=0803", "replay"}, Case{"nack=5,replay=r.jsonl", "replay"}}) {
        SCOPED_TRACE(c.text);
        Scenario s;
        std::string error;
        EXPECT_FALSE(ParseScenario(c.text, s, error));
        EXPECT_EQ(error.rfind(std::string(c.key) + ":", 0), 0u) << error;
    }
}

// Several speakers: one scenario each, separated by ';', or a count of alike ones.
TEST(ScenarioText, ListGivesOneScenarioPerSpeaker) {
    struct Case {
        const char* text;
        std::vector<std::string> files; // each speaker's eeprom-file, in order
        std::vector<uint16_t> fws;
        bool noDriver; // for every speaker
        bool offline;
    };
    // speakers=N repeats one scenario N times and numbers its eeprom-file from the second copy on,
    // as .2 and .3. In the last two cases offline and no-driver, each given for only one speaker,
    // end up on every speaker, and each result has speakers set to 1.
    const Case cases[] = {
        {"fw=0x0803", {""}, {0x0803}, false, false},
        {"eeprom-file=/a;fw=0x0803,eeprom-file=/b", {"/a", "/b"}, {0x0813, 0x0803}, false, false},
        {"speakers=3,eeprom-file=/e",
         {"/e", "/e.2", "/e.3"},
         {0x0813, 0x0813, 0x0813},
         false,
         false},
        {"speakers=2;fw=0x0803,offline", {"", "", ""}, {0x0813, 0x0813, 0x0803}, false, true},
        {"fw=0x0803;no-driver", {"", ""}, {0x0803, 0x0813}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Scenario> speakers;
        std::string error;
        ASSERT_TRUE(dormane::sim::ParseScenarioList(c.text, speakers, error)) << error;
        ASSERT_EQ(speakers.size(), c.files.size());
        for (size_t i = 0; i < speakers.size(); ++i) {
            EXPECT_EQ(speakers[i].eepromFile, c.files[i]) << i;
            EXPECT_EQ(speakers[i].fw, c.fws[i]) << i;
            EXPECT_EQ(speakers[i].speakers, 1u) << i;
            EXPECT_EQ(speakers[i].noDriver, c.noDriver) << i;
            EXPECT_EQ(speakers[i].offline, c.offline) << i;
        }
    }
}

TEST(ScenarioText, BadListsNameTheSpeakerAndTheKey) {
    struct Case {
        const char* text;
        const char* error; // how the message starts
    };
    // From the second speaker on, an error is prefixed with the speaker's number. These lists
    // fail: a count of 0 or 17, counts in two items, clocks that differ between items, and replay
    // inside a list.
    for (const Case& c :
         {Case{"fw=0x0803;pid=xyz", "speaker 2: pid:"}, Case{"speakers=0", "speakers:"},
          Case{"speakers=17", "speakers:"}, Case{"speakers=9;speakers=8", "speakers:"},
          Case{"clock=virtual;clock=real", "clock:"}, Case{";replay=r.jsonl", "replay:"}}) {
        SCOPED_TRACE(c.text);
        std::vector<Scenario> speakers;
        std::string error;
        EXPECT_FALSE(dormane::sim::ParseScenarioList(c.text, speakers, error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

// --- installing it -------------------------------------------------------------------------

class Install : public ::testing::Test {
protected:
    // Restores the global backend, clock and network answer that the Install tests change.
    void TearDown() override {
        rmSetBackend(nullptr);
        dormane::SetCurrentClock(nullptr);
        dormane::SetNetworkAnswer(0);
    }
};

TEST_F(Install, InstallsTheBackendAndTheClockItAsksFor) {
    std::string error;
    ASSERT_TRUE(dormane::sim::InstallSimulatedSpeaker("clock=virtual,latency-us=1000", error));
    EXPECT_STREQ(rmBackend()->Name(), "simulated");
    auto clock = std::dynamic_pointer_cast<VirtualClock>(dormane::CurrentClock());
    ASSERT_TRUE(clock);
    ASSERT_EQ(rmInitialize(), 1);
    const auto before = clock->Now();
    ASSERT_EQ(rmDeviceStart(0x0D8C, 0x0082), 1);
    // rmDeviceStart makes one control transfer, the probe, and latency-us=1000 advances the
    // virtual clock by exactly 1 ms.
    EXPECT_EQ(clock->Now() - before, 1ms); // the probe, on the installed clock
    EXPECT_EQ(dormane::sim::InstalledSimBackend()->Speaker()->Counters().controlTransfers, 1u);

    // Without clock=virtual, the installed clock is the real one again.
    ASSERT_TRUE(dormane::sim::InstallSimulatedSpeaker("", error));
    EXPECT_TRUE(std::dynamic_pointer_cast<dormane::RealClock>(dormane::CurrentClock()));
}

TEST_F(Install, OfflineFailsTheNetworkTestUntilAnotherScenarioIsInstalled) {
    std::string error;
    ASSERT_TRUE(dormane::sim::InstallSimulatedSpeaker("offline,clock=virtual", error));
    EXPECT_EQ(dormane::IsNetworkAlive(), dormane::kNetworkDown);
    // A bad scenario installs nothing and changes nothing.
    EXPECT_FALSE(dormane::sim::InstallSimulatedSpeaker("offline=1", error));
    EXPECT_EQ(dormane::IsNetworkAlive(), dormane::kNetworkDown);
    ASSERT_TRUE(dormane::sim::InstallSimulatedSpeaker("clock=virtual", error));
    // Another scenario gives back the system's own answer.
    EXPECT_EQ(dormane::IsNetworkAlive(), dormane::SystemNetworkAlive());
}

TEST_F(Install, AbsentAndNoDriverFailWhereTheEngineLooks) {
    std::string error;
    ASSERT_TRUE(dormane::sim::InstallSimulatedSpeaker("absent,clock=virtual", error));
    ASSERT_EQ(rmInitialize(), 1);
    // With absent, initialization succeeds but no speaker is found.
    EXPECT_EQ(rmDeviceStart(0x0D8C, 0x0082), 0);
    EXPECT_EQ(rmLastError(), UsbResult::NotFound);

    ASSERT_TRUE(dormane::sim::InstallSimulatedSpeaker("no-driver,clock=virtual", error));
    ::testing::internal::CaptureStderr();
    // no-driver makes initialization fail; what it prints to stderr is captured and discarded.
    EXPECT_EQ(rmInitialize(), 0);
    ::testing::internal::GetCapturedStderr();
}

// A speaker the system does not let this program open: it is on the bus and discovery finds
// it, but the attach is refused with NoPermission, never reported as missing.
TEST_F(Install, NoAccessListsTheSpeakerButRefusesToOpenIt) {
    std::string error;
    ASSERT_TRUE(dormane::sim::InstallSimulatedSpeaker("no-access,fw=0803,clock=virtual", error));
    ASSERT_EQ(rmInitialize(), 1);
    std::vector<dormane::UsbDeviceInfo> devices;
    ASSERT_EQ(rmBackend()->Enumerate(devices), UsbResult::Ok);
    ASSERT_EQ(devices.size(), 1u);
    std::unique_ptr<dormane::UsbDevice> device;
    EXPECT_EQ(rmBackend()->Open(devices[0].path, device), UsbResult::NoPermission);
    EXPECT_FALSE(device);
    EXPECT_EQ(rmDeviceStart(0x0D8C, 0x0082), 0);
    EXPECT_EQ(rmLastError(), UsbResult::NoPermission);
    uint16_t pid = 0;
    std::string versionText;
    // Discovery finds the speaker and gives "v8.03" for fw=0803 without any control transfer
    // reaching it.
    EXPECT_EQ(dormane::FindUsbSpeaker(pid, versionText), dormane::kSpeakerFound);
    EXPECT_EQ(versionText, "v8.03");
    EXPECT_EQ(dormane::sim::InstalledSimBackend()->Speaker()->Counters().controlTransfers, 0u);
}

// Each speaker on a port of its own, with its own EEPROM and access; a chosen path narrows
// every selection to that speaker.
TEST_F(Install, SeveralSpeakersEachOnAPortOfTheirOwn) {
    std::string error;
    // Three speakers; the third refuses to be opened.
    ASSERT_TRUE(dormane::sim::InstallSimulatedSpeaker(
        "clock=virtual;clock=virtual,fw=0x0803;clock=virtual,no-access", error))
        << error;
    ASSERT_EQ(rmInitialize(), 1);
    std::vector<dormane::UsbDeviceInfo> devices;
    ASSERT_EQ(rmBackend()->Enumerate(devices), UsbResult::Ok);
    ASSERT_EQ(devices.size(), 3u);
    const char* paths[] = {"1-4.1", "1-4.2", "1-4.3"};
    const uint16_t releases[] = {0x0813, 0x0803, 0x0813};
    const UsbResult opens[] = {UsbResult::Ok, UsbResult::Ok, UsbResult::NoPermission};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(devices[i].path, paths[i]);
        EXPECT_EQ(devices[i].bcdDevice, releases[i]);
        std::unique_ptr<dormane::UsbDevice> device;
        EXPECT_EQ(rmBackend()->Open(devices[i].path, device), opens[i]) << paths[i];
    }
    auto backend = dormane::sim::InstalledSimBackend();
    // Without a choice the selection keeps the last speaker that answers, as it always has.
    ASSERT_EQ(rmDeviceStart(0x0D8C, 0x0082), 1);
    // Of the three, 1-4.3 refuses to open, so the last one that answers is 1-4.2.
    EXPECT_EQ(rmSelectedDevice()->path, "1-4.2");
    for (size_t i : {size_t{0}, size_t{1}}) {
        // Counters are reset each round so that only the chosen speaker's probe is counted.
        backend->Speaker(0)->ResetCounters();
        backend->Speaker(1)->ResetCounters();
        rmSetDevicePath(paths[i]);
        ASSERT_EQ(rmDeviceStart(0x0D8C, 0x0082), 1) << paths[i];
        EXPECT_EQ(rmSelectedDevice()->path, paths[i]);
        EXPECT_EQ(backend->Speaker(i)->Counters().controlTransfers, 1u) << paths[i];
        EXPECT_EQ(backend->Speaker(1 - i)->Counters().controlTransfers, 0u) << paths[i];
    }
    // A chosen speaker that may not be opened is not replaced by another one.
    rmSetDevicePath("1-4.3");
    EXPECT_EQ(rmDeviceStart(0x0D8C, 0x0082), 0);
    EXPECT_EQ(rmLastError(), UsbResult::NoPermission);
    // A path that no speaker has gives NotFound.
    rmSetDevicePath("1-4.9");
    EXPECT_EQ(rmDeviceStart(0x0D8C, 0x0082), 0);
    EXPECT_EQ(rmLastError(), UsbResult::NotFound);
    // A command that needs one speaker: of several, none is opened unless one is chosen.
    rmRequireOneSpeaker(true);
    rmSetDevicePath("");
    for (size_t i = 0; i < 3; ++i)
        backend->Speaker(i)->ResetCounters();
    // Three speakers and no path: the start is refused before any speaker gets a transfer.
    EXPECT_EQ(rmDeviceStart(0x0D8C, 0x0082), 0);
    EXPECT_TRUE(rmRefusedSeveral());
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(backend->Speaker(i)->Counters().controlTransfers, 0u) << i;
    rmSetDevicePath("1-4.2");
    EXPECT_EQ(rmDeviceStart(0x0D8C, 0x0082), 1);
    EXPECT_FALSE(rmRefusedSeveral());
    // Installing another backend forgets the choice; one speaker alone is taken as ever.
    ASSERT_TRUE(dormane::sim::InstallSimulatedSpeaker("clock=virtual", error));
    EXPECT_EQ(rmDevicePath(), "");
    rmRequireOneSpeaker(true);
    ASSERT_EQ(rmInitialize(), 1);
    // With one speaker, the single-speaker requirement is met without a path.
    EXPECT_EQ(rmDeviceStart(0x0D8C, 0x0082), 1);
    EXPECT_FALSE(rmRefusedSeveral());
}

TEST_F(Install, BadScenarioLeavesTheBackendAlone) {
    std::string error;
    ASSERT_TRUE(dormane::sim::InstallSimulatedSpeaker("clock=virtual", error));
    auto installed = dormane::sim::InstalledSimBackend();
    // The error names the bad key, and the backend installed before stays installed.
    EXPECT_FALSE(dormane::sim::InstallSimulatedSpeaker("i2c-khz=fast", error));
    EXPECT_EQ(error.rfind("i2c-khz:", 0), 0u);
    EXPECT_EQ(dormane::sim::InstalledSimBackend(), installed);
    EXPECT_EQ(rmBackend(), installed.get());
}

// The burn drives the transport on its own thread while another thread watches: the
// speaker's counters and content must be safe to read meanwhile.
TEST_F(Install, InspectionWhileAnotherThreadBurns) {
    std::string error;
    ASSERT_TRUE(dormane::sim::InstallSimulatedSpeaker("clock=virtual,eeprom=4096", error));
    ASSERT_EQ(rmInitialize(), 1);
    ASSERT_EQ(rmDeviceStart(0x0D8C, 0x0082), 1);
    auto speaker = dormane::sim::InstalledSimBackend()->Speaker();
    std::vector<uint8_t> data(4096, 0xA5);
    std::atomic<bool> done{false};
    // Writes all 4096 bytes through the engine while the main thread keeps reading the counters,
    // the content and the stats.
    std::thread burner([&] {
        EXPECT_EQ(rmEepromAccess(1, 0, data.data(), 4096), 1);
        done = true;
    });
    uint64_t last = 0;
    // done is atomic, so the loop sees the burner's store; the transfer count may only grow from
    // one read to the next.
    while (!done) {
        const uint64_t now = speaker->Counters().i2cTransfers;
        EXPECT_GE(now, last);
        last = now;
        (void)speaker->Eeprom();
        (void)rmGetStats();
        std::this_thread::yield();
    }
    burner.join();
    // After the join, the whole EEPROM holds the 0xA5 bytes that were written.
    EXPECT_EQ(speaker->Eeprom(), data);
}

} // namespace
