// The WinUSB backend over a fake system: which present device node is the speaker, the
// setup packet of every request byte by byte, Windows' errors, string 50, a speaker without
// a WinUSB binding, and discovery from SetupAPI's own hardware IDs.
#include "Discovery.h"
#include "FWUpdateInterface.h"
#include "Sim.h"
#include "SpeakerIdentity.h"
#include "Status.h"
#include "Transport.h"
#include "UpdateManager.h"
#include "WinUsbSystem.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

using dormane::UsbDeviceInfo;
using dormane::UsbResult;
using namespace dormane::winusb;

namespace {

// The device interface path of the speaker's HID interface (MI_02) when it is bound to WinUSB. The
// enumeration test expects the speaker's path to equal this exact string, and the open-failure
// test passes it straight to Open.
constexpr const char* kInterfacePath = "\\\\?\\usb#vid_0d8c&pid_0082&mi_02#7&1a2b&0&0002#{guid}";

// The speaker as Windows lists it: the composite device, its audio interface and its HID
// interface, the latter bound to WinUSB; and a mouse beside it.
std::vector<PresentDevice> SpeakerNodes(bool boundToWinUsb = true) {
    // Each entry gives, in order, an instance ID, the parent's instance ID (empty for a top-level
    // node), hardware IDs, compatible IDs, the bound service and the WinUSB interface path. The
    // mouse comes first, so it is devices[0] after enumeration. The audio and HID interface nodes
    // name the composite node as their parent, which is how the tests expect three speaker nodes
    // to become one device. With boundToWinUsb false, the HID interface sits on HidUsb with an
    // empty path.
    return {
        {"USB\\VID_046D&PID_C077\\5&AA&0&1",
         "",
         {"USB\\VID_046D&PID_C077&REV_7200"},
         {"USB\\Class_03&SubClass_01"},
         "HidUsb",
         ""},
        {"USB\\VID_0D8C&PID_0082\\5&1F&0&3",
         "",
         {"USB\\VID_0D8C&PID_0082&REV_0813", "USB\\VID_0D8C&PID_0082"},
         {"USB\\DevClass_00&SubClass_00", "USB\\COMPOSITE"},
         "usbccgp",
         ""},
        {"USB\\VID_0D8C&PID_0082&MI_00\\7&1A2B&0&0000",
         "USB\\VID_0D8C&PID_0082\\5&1F&0&3",
         {"USB\\VID_0D8C&PID_0082&REV_0813&MI_00"},
         {"USB\\Class_01&SubClass_01&Prot_00"},
         "usbaudio",
         ""},
        {"USB\\VID_0D8C&PID_0082&MI_02\\7&1A2B&0&0002",
         "USB\\VID_0D8C&PID_0082\\5&1F&0&3",
         {"USB\\VID_0D8C&PID_0082&REV_0813&MI_02", dormane::kSpeakerAccessHardwareId},
         {"USB\\Class_03&SubClass_00&Prot_00"},
         boundToWinUsb ? "WinUSB" : "HidUsb",
         boundToWinUsb ? kInterfacePath : ""},
    };
}

// Answers as SetupAPI and WinUSB would; the transfers go to a simulated speaker.
class FakeSystem final : public System {
public:
    // Builds a simulated speaker on a virtual clock and keeps its first enumerated device as the
    // target of every transfer and string read. devices.at(0) throws if the simulation lists
    // nothing. It then starts from the bound SpeakerNodes layout. Tests replace `nodes` afterwards
    // to change what Windows appears to list.
    FakeSystem() {
        dormane::sim::Scenario scenario;
        scenario.virtualClock = true;
        std::string error;
        m_sim = dormane::sim::SimBackend::Create(scenario,
                                                 std::make_shared<dormane::VirtualClock>(), error);
        std::vector<UsbDeviceInfo> devices;
        m_sim->Enumerate(devices);
        m_sim->Open(devices.at(0).path, m_device);
        nodes = SpeakerNodes();
    }

    // Copies the media-class hardware ID lists even when mediaListOk is false, so the result flag
    // alone decides whether the caller may use them.
    bool ListMediaDevices(std::vector<std::vector<std::string>>& lists) override {
        lists = mediaLists;
        return mediaListOk;
    }
    bool ListUsbDevices(std::vector<PresentDevice>& out) override {
        out = nodes;
        return true;
    }
    // Records the path before any injected failure, so tests can see which interface the backend
    // tried, including failed attempts. A success hands out the fixed handle 7 and counts it.
    // Close checks that same handle and uncounts it, so openHandles returning to 0 shows that
    // every opened handle was closed.
    bool Open(const std::string& path, intptr_t& handle, uint32_t& error) override {
        openedPaths.push_back(path);
        if (openError) {
            error = openError;
            return false;
        }
        handle = 7;
        ++openHandles;
        return true;
    }
    void Close(intptr_t handle) override {
        EXPECT_EQ(handle, 7);
        --openHandles;
    }
    // The raw setup packet is logged before an injected error returns, so the byte-order test sees
    // each request even if it fails.
    bool ControlTransfer(intptr_t, const uint8_t setup[8], uint8_t* data, uint32_t length,
                         uint32_t& transferred, uint32_t& error) override {
        std::array<uint8_t, 8> packet{};
        std::copy(setup, setup + 8, packet.begin());
        packets.push_back(packet);
        if (transferError) {
            error = transferError;
            return false;
        }
        // wValue and wIndex are rebuilt little-endian from bytes 2 to 5. wLength in the packet is
        // not read: the caller's length goes to the simulated device.
        const uint16_t wValue = static_cast<uint16_t>(setup[2] | setup[3] << 8);
        const uint16_t wIndex = static_cast<uint16_t>(setup[4] | setup[5] << 8);
        const UsbResult r = m_device->ControlTransfer(setup[0], setup[1], wValue, wIndex, data,
                                                      static_cast<uint16_t>(length));
        // Any failure of the simulated device, a stall included, comes back as kErrorGenFailure.
        // The error-mapping test expects that code to become Stall.
        if (r != UsbResult::Ok) {
            error = kErrorGenFailure;
            return false;
        }
        // With length 4 and shortBy 2, this reports 2 bytes. shortBy 0 reports the full length. A
        // shortBy at or above length reports 0, avoiding a wrapped unsigned subtraction.
        transferred = shortBy < length ? length - shortBy : 0;
        return true;
    }
    // The language is only recorded, never checked, so the string test can assert which language
    // the backend asked for.
    bool GetDescriptor(intptr_t, uint8_t type, uint8_t index, uint16_t language, uint8_t* buffer,
                       uint32_t length, uint32_t& got, uint32_t& error) override {
        descriptorRequests.push_back({type, index, language});
        std::vector<uint8_t> descriptor;
        // Index 0 is the language table: a 4-byte string descriptor holding one little-endian
        // language ID.
        if (index == 0) {
            descriptor = {4, 3, 0x07, 0x04}; // one language: 0x0407
        } else {
            std::string text;
            if (m_device->ReadString(index, text) != UsbResult::Ok) {
                error = kErrorGenFailure;
                return false;
            }
            // Other indexes wrap the simulated string as UTF-16LE in a type-3 descriptor. For
            // example, "5023B" gives 10 bytes and a bLength of 12.
            const std::vector<uint8_t> utf16 = dormane::Utf8ToUtf16Le(text);
            descriptor = {static_cast<uint8_t>(2 + utf16.size()), 3};
            descriptor.insert(descriptor.end(), utf16.begin(), utf16.end());
        }
        // The copy is clamped to the caller's buffer. A smaller buffer gets the descriptor's head,
        // and `got` reports only the bytes copied.
        got = static_cast<uint32_t>(std::min<size_t>(descriptor.size(), length));
        std::copy(descriptor.begin(), descriptor.begin() + got, buffer);
        return true;
    }

    // The public members are the test's knobs and logs. Tests set them before a call and inspect
    // them after it.
    std::vector<PresentDevice> nodes;
    std::vector<std::vector<std::string>> mediaLists;
    bool mediaListOk = true;
    // A zero in openError or transferError means no failure is injected. Any other value is
    // returned as the Windows error of that call.
    uint32_t openError = 0;
    uint32_t transferError = 0;
    uint32_t shortBy = 0;
    int openHandles = 0;
    std::vector<std::string> openedPaths;
    std::vector<std::array<uint8_t, 8>> packets;
    struct DescriptorRequest {
        uint8_t type, index;
        uint16_t language;
    };
    std::vector<DescriptorRequest> descriptorRequests;

private:
    std::shared_ptr<dormane::sim::SimBackend> m_sim;
    std::unique_ptr<dormane::UsbDevice> m_device;
};

// Every test gets a fresh fake system and a WinUSB backend built over it. The fixture keeps its
// own pointer to the same system, so a test can change nodes and error codes after the backend
// exists.
class WinUsbBackendTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    std::shared_ptr<dormane::UsbBackend> backend = MakeWinUsbBackend(system);

    // Opens devices.at(1) because the mouse is listed first in SpeakerNodes. at() throws if fewer
    // than two devices appear. Failures here are only EXPECTs, so callers assert that the result
    // is not null.
    std::unique_ptr<dormane::UsbDevice> OpenSpeaker() {
        std::vector<UsbDeviceInfo> devices;
        EXPECT_EQ(backend->Enumerate(devices), UsbResult::Ok);
        std::unique_ptr<dormane::UsbDevice> device;
        EXPECT_EQ(backend->Open(devices.at(1).path, device), UsbResult::Ok);
        return device;
    }
};

TEST_F(WinUsbBackendTest, TheCompositeSpeakerIsOneDeviceReachedThroughItsWinUsbInterface) {
    std::vector<UsbDeviceInfo> devices;
    ASSERT_EQ(backend->Enumerate(devices), UsbResult::Ok);
    ASSERT_EQ(devices.size(), 2u); // the mouse and the speaker; interfaces are not devices
    const UsbDeviceInfo& speaker = devices[1];
    EXPECT_EQ(speaker.vid, 0x0D8C);
    EXPECT_EQ(speaker.pid, 0x0082);
    EXPECT_EQ(speaker.bcdDevice, 0x0813);
    EXPECT_TRUE(speaker.HasInterfaceClass(dormane::kUsbClassAudio));
    EXPECT_TRUE(speaker.HasInterfaceClass(dormane::kUsbClassHid));
    // The speaker is reached through its HID interface's WinUSB path, not through the composite
    // node's instance ID.
    EXPECT_EQ(speaker.path, kInterfacePath);
    // WinUSB admits one handle at a time: the transport's own handle is the speaker's lock.
    EXPECT_TRUE(speaker.lockPath.empty());
    // These nodes carry no location paths, and this key has no "@" suffix. In the two-speaker
    // layout, the nodes carry locations and the keys do carry one.
    EXPECT_EQ(speaker.journalKey, "usb-vid-0D8C");
    EXPECT_TRUE(devices[0].path.empty()); // the mouse has no WinUSB interface
}

TEST_F(WinUsbBackendTest, ASpeakerWithoutWinUsbIsPresentButCannotBeOpened) {
    // Unbound layout: the HID interface is on HidUsb with no interface path.
    system->nodes = SpeakerNodes(false);
    std::vector<UsbDeviceInfo> devices;
    ASSERT_EQ(backend->Enumerate(devices), UsbResult::Ok);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_TRUE(devices[1].path.empty());
    std::unique_ptr<dormane::UsbDevice> device;
    // The empty path is refused with NoPermission before the system's Open is ever called, which
    // the empty openedPaths confirms.
    EXPECT_EQ(backend->Open(devices[1].path, device), UsbResult::NoPermission);
    EXPECT_EQ(device, nullptr);
    EXPECT_TRUE(system->openedPaths.empty());

    // The transport reports it as a speaker it may not open, which the front ends explain.
    rmSetBackend(backend);
    ASSERT_EQ(rmInitialize(), 1);
    EXPECT_EQ(rmDeviceStart(0x0D8C, 0x0082), 0);
    EXPECT_EQ(rmLastError(), UsbResult::NoPermission);
    rmSetBackend(nullptr);
}

// What the wizard's check does with it: the attach fails as for a missing speaker (16), and
// the engine tells that this one is there but needs access allowed; a missing one is not.
TEST_F(WinUsbBackendTest, TheEngineTellsASpeakerWithoutWinUsbFromAMissingOne) {
    // Both cases fail the attach with kNoDevice. Only SpeakerNotAccessible separates a present but
    // unbound speaker from a list holding just the mouse.
    struct Case {
        const char* what;
        std::vector<PresentDevice> nodes;
        bool notAccessible;
    };
    for (const Case& c : {Case{"its HID interface on HidUsb", SpeakerNodes(false), true},
                          Case{"no speaker", {SpeakerNodes().front()}, false}}) {
        SCOPED_TRACE(c.what);
        system->nodes = c.nodes;
        // The backend is installed before engine.Init, so the engine starts on the fake system.
        rmSetBackend(backend);
        FWUpdateInterface engine;
        ASSERT_EQ(engine.Init(), dormane::status::kSuccess);
        EXPECT_EQ(engine.AttachDevice(0x0D8C, 0x0082), dormane::status::kNoDevice);
        EXPECT_EQ(engine.SpeakerNotAccessible(), c.notAccessible);
        rmSetBackend(nullptr);
    }
}

TEST_F(WinUsbBackendTest, EveryRequestGoesOutAsItsSetupPacketByteForByte) {
    auto device = OpenSpeaker();
    ASSERT_NE(device, nullptr);
    struct Case {
        uint8_t type, request;
        uint16_t value, index, length;
        std::array<uint8_t, 8> wire;
    };
    // Each row pairs a request with its expected wire bytes, with wValue, wIndex and wLength low
    // byte first. For example, 0x1234, 0xABCD and 2 become 34 12 CD AB 02 00, and a length of 16
    // puts 0x10 in byte 6.
    const Case cases[] = {
        {0xC0, 0x02, 0x0094, 0x0000, 1, {0xC0, 0x02, 0x94, 0x00, 0x00, 0x00, 0x01, 0x00}},
        {0x40, 0x01, 0x0080, 0x0000, 16, {0x40, 0x01, 0x80, 0x00, 0x00, 0x00, 0x10, 0x00}},
        {0x40, 0x01, 0x0090, 0x0000, 5, {0x40, 0x01, 0x90, 0x00, 0x00, 0x00, 0x05, 0x00}},
        {0xC0, 0x02, 0x0083, 0x0000, 16, {0xC0, 0x02, 0x83, 0x00, 0x00, 0x00, 0x10, 0x00}},
        {0xC0, 0x02, 0x1234, 0xABCD, 2, {0xC0, 0x02, 0x34, 0x12, 0xCD, 0xAB, 0x02, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The log is cleared before each request, so exactly one packet must come from each
        // ControlTransfer. The transfer's own result is not checked here.
        system->packets.clear();
        std::vector<uint8_t> data(c.length, 0);
        device->ControlTransfer(c.type, c.request, c.value, c.index, data.data(), c.length);
        ASSERT_EQ(system->packets.size(), 1u);
        EXPECT_EQ(system->packets[0], c.wire);
    }
}

TEST_F(WinUsbBackendTest, WindowsErrorsBecomeTheBackendsResults) {
    auto device = OpenSpeaker();
    ASSERT_NE(device, nullptr);
    // kErrorAccessDenied during a transfer means NoPermission, while the same code on open means
    // Busy in the open-failure test. A code outside the named ones, here 87, is expected to become
    // Io.
    const std::pair<uint32_t, UsbResult> cases[] = {
        {kErrorGenFailure, UsbResult::Stall},
        {kErrorSemTimeout, UsbResult::Timeout},
        {kErrorDeviceNotConnected, UsbResult::NotFound},
        {kErrorBadCommand, UsbResult::NotFound},
        {kErrorAccessDenied, UsbResult::NoPermission},
        {87, UsbResult::Io},
    };
    for (const auto& [error, expected] : cases) {
        system->transferError = error;
        uint8_t status = 0;
        EXPECT_EQ(device->ControlTransfer(0xC0, 0x02, 0x94, 0, &status, 1), expected) << error;
    }
}

TEST_F(WinUsbBackendTest, AShortReadIsZeroFilledAndAShortWriteFails) {
    auto device = OpenSpeaker();
    ASSERT_NE(device, nullptr);
    // Every transfer from now on reports 2 bytes fewer than asked.
    system->shortBy = 2;
    uint8_t in[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The fake lets the simulated device write into the whole buffer. Bytes 2 and 3 reading as
    // zero shows that the backend clears everything past the reported count.
    EXPECT_EQ(device->ControlTransfer(0xC0, 0x02, 0x83, 0, in, sizeof in), UsbResult::Ok);
    EXPECT_EQ(in[2], 0);
    EXPECT_EQ(in[3], 0);
    uint8_t out[4] = {};
    // The same shortfall on an OUT transfer is an error, not a success.
    EXPECT_EQ(device->ControlTransfer(0x40, 0x01, 0x83, 0, out, sizeof out), UsbResult::Io);
}

TEST_F(WinUsbBackendTest, String50IsReadInTheDevicesOwnLanguage) {
    auto device = OpenSpeaker();
    ASSERT_NE(device, nullptr);
    std::string text;
    ASSERT_EQ(device->ReadString(50, text), UsbResult::Ok);
    EXPECT_EQ(text, "5023B");
    // The backend makes two requests: first the language table at index 0, then string 50 in the
    // language that table names, which the fake answers as 0x0407.
    ASSERT_EQ(system->descriptorRequests.size(), 2u);
    EXPECT_EQ(system->descriptorRequests[0].index, 0);
    EXPECT_EQ(system->descriptorRequests[1].type, 3);
    EXPECT_EQ(system->descriptorRequests[1].index, 50);
    EXPECT_EQ(system->descriptorRequests[1].language, 0x0407);
}

TEST_F(WinUsbBackendTest, OpenFailuresAndTheHandleIsClosedWithTheDevice) {
    // Each injected open error maps to a result, and the backend returns it without a device.
    const std::pair<uint32_t, UsbResult> cases[] = {
        {kErrorAccessDenied, UsbResult::Busy},     // another program has it open
        {kErrorSharingViolation, UsbResult::Busy}, // the same, in other words
        {kErrorFileNotFound, UsbResult::NotFound}, // unplugged since the enumeration
        {1, UsbResult::Io},
    };
    for (const auto& [error, expected] : cases) {
        system->openError = error;
        std::unique_ptr<dormane::UsbDevice> device;
        EXPECT_EQ(backend->Open(kInterfacePath, device), expected);
    }
    system->openError = 0;
    {
        auto device = OpenSpeaker();
        EXPECT_EQ(system->openHandles, 1);
    }
    EXPECT_EQ(system->openHandles, 0);
}

TEST_F(WinUsbBackendTest, TheEngineReadsTheSpeakerThroughTheBackend) {
    rmSetBackend(backend);
    ASSERT_EQ(rmInitialize(), 1);
    ASSERT_EQ(rmDeviceStart(0x0D8C, 0x0082), 1);
    uint8_t head[2] = {};
    // Reads the first two EEPROM bytes of the default simulated image through the transport, from
    // start to stop.
    EXPECT_EQ(rmEepromAccess(0, 0, head, 2), 1);
    EXPECT_EQ(head[0], 0x56); // the image's magic word
    EXPECT_EQ(head[1], 0x58);
    rmDeviceStop();
    rmSetBackend(nullptr);
}

// Another program holds the speaker open: the engine says the speaker is busy (exit 5 in
// the command line), not that it cannot be reached, and names nobody it cannot vouch for.
TEST_F(WinUsbBackendTest, ASpeakerAnotherProgramHoldsOpenIsBusy) {
    rmSetBackend(backend);
    UpdateManager core;
    ASSERT_EQ(core.Initialize(), 0);
    // Set after Initialize, so only the attach's open fails.
    system->openError = kErrorAccessDenied;
    EXPECT_EQ(core.AttachDevice(0x0D8C, 0x0082), dormane::status::kSpeakerBusy);
    EXPECT_EQ(rmLastError(), UsbResult::Busy);
    EXPECT_EQ(core.BusyHolder().Describe(), "another program");
    // The open failed, so no setup packet may have been recorded.
    EXPECT_TRUE(system->packets.empty()) << "a request reached the speaker";
    // Once it has let go, the same speaker attaches.
    system->openError = 0;
    // The same UpdateManager attaches once opens succeed again. A failed attach leaves nothing
    // that blocks a retry.
    EXPECT_EQ(core.AttachDevice(0x0D8C, 0x0082), 0);
    core.DetachDevice();
    rmSetBackend(nullptr);
}

TEST(WinUsbHardwareId, Parsing) {
    struct Case {
        const char* id;
        bool ok;
        uint16_t vid, pid, rev;
        int mi;
    };
    // Prefixes are matched without regard to case. A missing REV gives rev 0, and a missing MI
    // keeps mi at -1. A missing PID, another bus such as HID, or a root hub ID without VID_ fails.
    const Case cases[] = {
        {"USB\\VID_0D8C&PID_0082&REV_0813", true, 0x0D8C, 0x0082, 0x0813, -1},
        {"usb\\vid_0d8c&pid_0082&rev_0813&mi_03", true, 0x0D8C, 0x0082, 0x0813, 3},
        {"USB\\VID_0D8C&PID_0082", true, 0x0D8C, 0x0082, 0, -1},
        {"USB\\VID_0D8C", false, 0, 0, 0, -1},
        {"HID\\VID_0D8C&PID_0082", false, 0, 0, 0, -1},
        {"USB\\ROOT_HUB30", false, 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        uint16_t vid = 0, pid = 0, rev = 0;
        // mi starts at -1 on each round, so cases without MI_ expect it to stay, or be set to, -1.
        int mi = -1;
        EXPECT_EQ(ParseUsbHardwareId(c.id, vid, pid, rev, mi), c.ok) << c.id;
        if (!c.ok)
            continue;
        EXPECT_EQ(vid, c.vid) << c.id;
        EXPECT_EQ(pid, c.pid) << c.id;
        EXPECT_EQ(rev, c.rev) << c.id;
        EXPECT_EQ(mi, c.mi) << c.id;
    }
}

// Discovery takes SetupAPI's own lists of the media class, not the enumeration.
TEST_F(WinUsbBackendTest, DiscoveryReadsTheSystemsHardwareIds) {
    // The first list holds a non-USB ID and the second is empty. Only the third list's lowercase
    // USB ID matches, with PID 00A1 and revision 0803, which becomes "v8.03". The PID is taken
    // from the ID, not fixed to 0x0082.
    system->mediaLists = {
        {"HDAUDIO\\FUNC_01&VEN_10EC"}, {}, {"usb\\vid_0d8c&pid_00a1&rev_0803&mi_00"}};
    uint16_t pid = 0xFFFF;
    std::string version;
    EXPECT_EQ(dormane::FindUsbSpeakerOn(backend.get(), pid, version), dormane::kSpeakerFound);
    EXPECT_EQ(pid, 0x00A1);
    EXPECT_EQ(version, "v8.03");

    system->mediaListOk = false; // the device list cannot be opened
    pid = 0xFFFF;
    // On failure, pid keeps its 0xFFFF start value, showing that it is left untouched.
    EXPECT_EQ(dormane::FindUsbSpeakerOn(backend.get(), pid, version), dormane::kSpeakerNotFound);
    EXPECT_EQ(pid, 0xFFFF);
}

} // namespace

TEST(WinUsbLocationPath, TheHostControllerAndThePortChainAreReadFromALocationPath) {
    struct Case {
        const char* location;
        bool ok;
        const char* controller;
        std::vector<int> ports;
    };
    // The controller is uppercased and cut after USBROOT(n). Each following USB(n) adds a port,
    // and a bare controller is a root hub with no ports. ACPI-only paths, USBMI interface hops,
    // port 0 or 256, non-decimal or empty numbers, a trailing '#' and empty text all fail.
    const Case cases[] = {
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)#USB(2)",
         true,
         "PCIROOT(0)#PCI(1400)#USBROOT(0)",
         {4, 2}},
        {"pciroot(0)#pci(1400)#usbroot(1)#usb(12)", true, "PCIROOT(0)#PCI(1400)#USBROOT(1)", {12}},
        {"PCIROOT(0)#PCI(0D00)#USBROOT(0)",
         true,
         "PCIROOT(0)#PCI(0D00)#USBROOT(0)",
         {}}, // a root hub
        {"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS04)", false, "", {}},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)#USBMI(2)", false, "", {}}, // an interface
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(0)", false, "", {}},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(256)", false, "", {}},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4A)", false, "", {}},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB()", false, "", {}},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#", false, "", {}},
        {"", false, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        // Stale start values show that a successful parse overwrites both outputs: the ports must
        // equal the case's list exactly, not have it appended.
        std::string controller = "stale";
        std::vector<int> ports = {9};
        ASSERT_EQ(ParseUsbLocationPath(c.location, controller, ports), c.ok);
        if (c.ok) {
            EXPECT_EQ(controller, c.controller);
            EXPECT_EQ(ports, c.ports);
        }
    }
}

namespace {

// The two HID interface paths differ only in their instance part, so openedPaths shows which
// speaker an open reached.
constexpr const char* kLeftInterface = "\\\\?\\usb#vid_0d8c&pid_0082&mi_02#7&aa&0&0002#{guid}";
constexpr const char* kRightInterface = "\\\\?\\usb#vid_0d8c&pid_0082&mi_02#7&bb&0&0002#{guid}";

// A speaker's composite node and its HID interface, plugged in at location.
void AddSpeaker(std::vector<PresentDevice>& nodes, const std::string& tag,
                const std::string& location, const char* interfacePath) {
    // The composite node carries the given location plus a second, ACPI-only location path, which
    // the location parser rejects.
    const std::string device = "USB\\VID_0D8C&PID_0082\\5&" + tag;
    nodes.push_back({device,
                     "",
                     {"USB\\VID_0D8C&PID_0082&REV_0813"},
                     {"USB\\COMPOSITE"},
                     "usbccgp",
                     "",
                     {location, "ACPI(_SB_)#ACPI(PCI0)#ACPI(" + tag + ")"}});
    // The interface nodes' locations end in #USBMI(n), a form the location parser refuses.
    nodes.push_back({"USB\\VID_0D8C&PID_0082&MI_00\\7&" + tag + "&0&0000",
                     device,
                     {"USB\\VID_0D8C&PID_0082&REV_0813&MI_00"},
                     {"USB\\Class_01&SubClass_01&Prot_00"},
                     "usbaudio",
                     "",
                     {location + "#USBMI(0)"}});
    nodes.push_back({"USB\\VID_0D8C&PID_0082&MI_02\\7&" + tag + "&0&0002",
                     device,
                     {"USB\\VID_0D8C&PID_0082&REV_0813&MI_02"},
                     {"USB\\Class_03&SubClass_00&Prot_00"},
                     interfacePath ? "WinUSB" : "HidUsb",
                     interfacePath ? interfacePath : "",
                     {location + "#USBMI(2)"}});
}

// Two controllers listed against the order of their text, a speaker on a hub behind the
// second, and one on the first that is bound to WinUSB only when asked.
std::vector<PresentDevice> TwoSpeakerNodes(bool rightBound) {
    // The PCI(1400) root hub is listed before PCI(0D00). Its hardware IDs have no VID_, so it is
    // no device of ours.
    std::vector<PresentDevice> nodes = {
        {"USB\\ROOT_HUB30\\4&BB&0&0",
         "",
         {"USB\\ROOT_HUB30&VID8086&PID7AE0"},
         {},
         "USBHUB3",
         "",
         {"PCIROOT(0)#PCI(1400)#USBROOT(0)"}},
        {"USB\\ROOT_HUB30\\4&AA&0&0",
         "",
         {"USB\\ROOT_HUB30&VID8086&PID7AE1"},
         {},
         "USBHUB3",
         "",
         {"PCIROOT(0)#PCI(0D00)#USBROOT(0)"}},
    };
    // The left speaker sits on port 2 of a hub in port 4 under PCI(1400), which becomes bus 2,
    // giving "2-4.2".
    AddSpeaker(nodes, "AA", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)#USB(2)", kLeftInterface);
    // The right speaker is on port 3 directly under PCI(0D00), which becomes bus 1, giving "1-3".
    AddSpeaker(nodes, "BB", "PCIROOT(0)#PCI(0D00)#USBROOT(0)#USB(3)",
               rightBound ? kRightInterface : nullptr);
    return nodes;
}

} // namespace

TEST_F(WinUsbBackendTest, TwoSpeakersAreNamedByWhereTheyArePluggedIn) {
    for (bool rightBound : {true, false}) {
        SCOPED_TRACE(rightBound ? "both bound" : "the right one not yet allowed");
        system->nodes = TwoSpeakerNodes(rightBound);
        std::vector<UsbDeviceInfo> devices;
        ASSERT_EQ(backend->Enumerate(devices), UsbResult::Ok);
        ASSERT_EQ(devices.size(), 2u); // root hubs have no VID_ and are no devices of ours
        // The device order follows the order the nodes are listed, while bus numbers follow the
        // sorted controller text.
        EXPECT_EQ(devices[0].path, "2-4.2");
        EXPECT_EQ(devices[1].path, "1-3"); // PCI(0D00) sorts first, though listed second
        EXPECT_EQ(devices[0].journalKey, "usb-vid-0D8C@2-4.2");
        EXPECT_EQ(devices[1].journalKey, "usb-vid-0D8C@1-3");
        for (const UsbDeviceInfo& speaker : devices) {
            EXPECT_TRUE(speaker.HasInterfaceClass(dormane::kUsbClassAudio));
            EXPECT_TRUE(speaker.HasInterfaceClass(dormane::kUsbClassHid));
        }

        // Each path opens its own speaker's WinUSB interface, and only that one.
        struct Case {
            std::string path;
            UsbResult expected;
            std::vector<std::string> opened;
        };
        // "1-4.2" names a hub that bus 1 lacks, and there is no bus 3. Both must fail without any
        // open. The unbound right speaker fails with NoPermission, also without one.
        const Case cases[] = {
            {"2-4.2", UsbResult::Ok, {kLeftInterface}},
            {"1-3", rightBound ? UsbResult::Ok : UsbResult::NoPermission,
             rightBound ? std::vector<std::string>{kRightInterface} : std::vector<std::string>{}},
            {"1-4.2", UsbResult::NotFound, {}}, // unplugged, or never there
            {"3-3", UsbResult::NotFound, {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            system->openedPaths.clear();
            std::unique_ptr<dormane::UsbDevice> device;
            EXPECT_EQ(backend->Open(c.path, device), c.expected);
            EXPECT_EQ(device != nullptr, c.expected == UsbResult::Ok);
            EXPECT_EQ(system->openedPaths, c.opened);
        }
    }
}

// --device: the transport picks the speaker by the path `list` shows, whether or not the
// other one may be opened; the one not yet allowed is told apart as such.
TEST_F(WinUsbBackendTest, TheEngineSelectsOneOfTwoSpeakersByItsPath) {
    struct Case {
        bool rightBound;
        const char* path;
        int started;
        UsbResult error;
        const char* opened; // the interface every open went to
    };
    const Case cases[] = {
        {true, "2-4.2", 1, UsbResult::Ok, kLeftInterface},
        {true, "1-3", 1, UsbResult::Ok, kRightInterface},
        {false, "2-4.2", 1, UsbResult::Ok, kLeftInterface},
        {false, "1-3", 0, UsbResult::NoPermission, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.rightBound ? " both bound" : " right not allowed"));
        system->nodes = TwoSpeakerNodes(c.rightBound);
        system->openedPaths.clear();
        rmSetBackend(backend);
        // Requiring one speaker makes the chosen path decide which of the two is selected.
        rmRequireOneSpeaker(true);
        rmSetDevicePath(c.path);
        ASSERT_EQ(rmInitialize(), 1);
        EXPECT_EQ(rmDeviceStart(0x0D8C, 0x0082), c.started);
        EXPECT_EQ(rmLastError(), c.error);
        if (c.started) {
            ASSERT_NE(rmSelectedDevice(), nullptr);
            EXPECT_EQ(rmSelectedDevice()->path, c.path);
            EXPECT_EQ(rmSelectedDevice()->journalKey, std::string("usb-vid-0D8C@") + c.path);
        }
        // Every open the transport made during this case went to the selected speaker's interface.
        // For the unbound right speaker, no open happened at all.
        for (const std::string& opened : system->openedPaths)
            EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(system->openedPaths.empty(), c.opened == nullptr);
        // Stopping and resetting the path, the one-speaker flag and the backend returns the
        // transport's global state to its defaults, so no case leaks into the next.
        rmDeviceStop();
        rmSetDevicePath("");
        rmRequireOneSpeaker(false);
        rmSetBackend(nullptr);
    }
}
