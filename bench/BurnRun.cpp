#include "BurnRun.h"

#include "FWUpdateInterface.h"
#include "Sim.h"
#include "SizedImage.h"
#include "Status.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace dormane::bench {
namespace {

constexpr const char* kFolderVariables[] = {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"};
constexpr uint16_t kVid = 0x0D8C;
constexpr uint16_t kPid = 0x0082;
constexpr uint16_t kRegAccess = 0x95;
constexpr uint16_t kRegBlockTail = 0x90;
constexpr uint8_t kReadCommand = 0xBA;  // a read with two position bytes
constexpr uint8_t kWriteCommand = 0xB0; // a write with two position bytes

Nanos ProcessCpuTime() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + Nanos(ts.tv_nsec);
}

rmStats Minus(const rmStats& a, const rmStats& b) {
    rmStats d;
    d.controlTransfers = a.controlTransfers - b.controlTransfers;
    d.failedTransfers = a.failedTransfers - b.failedTransfers;
    d.i2cBlocks = a.i2cBlocks - b.i2cBlocks;
    d.nacks = a.nacks - b.nacks;
    d.busyGiveUps = a.busyGiveUps - b.busyGiveUps;
    d.writeWaits = a.writeWaits - b.writeWaits;
    d.readWaits = a.readWaits - b.readWaits;
    return d;
}

// Finds where the write phase begins and ends, from the transfers the speaker sees: every
// EEPROM access begins with a read of register 0x95; the write phase is the first access
// that loads a write command (the EEPROM is read for the backup before it), and the
// read-back the first access after it that loads a read command. Their 0x95 reads mark the
// boundaries; the counters are taken there too.
class PhaseProbe {
public:
    explicit PhaseProbe(Nanos latency) : m_tLatency(latency) {}

    void See(const sim::ControlRecord& rec) {
        // The record carries the time the controller acted, a latency after the request was
        // sent; the counters already include this request.
        See(rec.bmRequestType & 0x80, rec.wValue, rec.data, rec.time - m_tLatency, 1);
    }
    // sent: when the request went out; counted: whether the transport's counters include it.
    void See(bool in, uint16_t wValue, const std::vector<uint8_t>& out, Nanos sent,
             uint64_t counted) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bFound)
            return;
        const bool block = !in && wValue == kRegBlockTail && out.size() == 5;
        if (in && wValue == kRegAccess) {
            m_tAccessStart = sent;
            m_accessStats = rmGetStats();
            m_accessStats.controlTransfers -= counted;
        } else if (block && out[4] == kWriteCommand && !m_bWriting) {
            m_bWriting = true;
            m_tWriteStart = m_tAccessStart;
            m_writeStats = m_accessStats;
        } else if (block && out[4] == kReadCommand && m_bWriting) {
            m_bFound = true;
        }
    }
    // Forgets what it saw: the attach before a burn reads the EEPROM too.
    void Reset() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bWriting = false;
        m_bFound = false;
    }
    // Where the writing began (false when it never did).
    bool WriteStart(Nanos& at, rmStats& stats) const {
        std::lock_guard<std::mutex> guard(m_lock);
        at = m_tWriteStart;
        stats = m_writeStats;
        return m_bWriting;
    }
    // Where the read-back began.
    bool Found(Nanos& at, rmStats& stats) const {
        std::lock_guard<std::mutex> guard(m_lock);
        at = m_tAccessStart;
        stats = m_accessStats;
        return m_bFound;
    }

private:
    const Nanos m_tLatency;
    mutable std::mutex m_lock;
    bool m_bWriting = false;
    bool m_bFound = false;
    Nanos m_tAccessStart{0};
    rmStats m_accessStats;
    Nanos m_tWriteStart{0};
    rmStats m_writeStats;
};

// Puts the transport and the clock back as a program finds them, whatever happened.
struct TransportReset {
    ~TransportReset() {
        rmSetBackend(nullptr);
        SetCurrentClock(nullptr);
    }
};

// The system's backend with every control transfer shown to the phase probe as it goes out
// (the transport has counted it by then).
class TappedDevice final : public UsbDevice {
public:
    TappedDevice(std::unique_ptr<UsbDevice> inner, std::shared_ptr<PhaseProbe> probe)
        : m_pInner(std::move(inner)), m_pProbe(std::move(probe)) {}
    UsbResult ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                              uint16_t wIndex, uint8_t* data, uint16_t length) override {
        const bool in = bmRequestType & 0x80;
        const std::vector<uint8_t> out =
            in || !data ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + length);
        m_pProbe->See(in, wValue, out, CurrentClock()->Now(), 1);
        return m_pInner->ControlTransfer(bmRequestType, bRequest, wValue, wIndex, data, length);
    }
    UsbResult ReadString(uint8_t index, std::string& utf8) override {
        return m_pInner->ReadString(index, utf8);
    }

private:
    std::unique_ptr<UsbDevice> m_pInner;
    std::shared_ptr<PhaseProbe> m_pProbe;
};

class TappedBackend final : public UsbBackend {
public:
    TappedBackend(std::shared_ptr<UsbBackend> inner, std::shared_ptr<PhaseProbe> probe)
        : m_pInner(std::move(inner)), m_pProbe(std::move(probe)) {}
    const char* Name() const override { return m_pInner->Name(); }
    UsbResult Init() override { return m_pInner->Init(); }
    UsbResult Enumerate(std::vector<UsbDeviceInfo>& out) override {
        return m_pInner->Enumerate(out);
    }
    UsbResult Open(const std::string& path, std::unique_ptr<UsbDevice>& out) override {
        std::unique_ptr<UsbDevice> inner;
        const UsbResult r = m_pInner->Open(path, inner);
        if (r == UsbResult::Ok)
            out = std::make_unique<TappedDevice>(std::move(inner), m_pProbe);
        return r;
    }

private:
    std::shared_ptr<UsbBackend> m_pInner;
    std::shared_ptr<PhaseProbe> m_pProbe;
};

} // namespace

Nanos MeasuredLatency::Mean() const {
    if (samples.empty())
        return Nanos(0);
    Nanos sum(0);
    for (Nanos d : samples)
        sum += d;
    return sum / static_cast<int64_t>(samples.size());
}

BenchFolders::BenchFolders() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dormane-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return;
    m_strRoot = pattern;
    for (const char* name : kFolderVariables) {
        const char* v = std::getenv(name);
        m_vSaved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        setenv(name, (m_strRoot + "/" + name).c_str(), 1);
    }
}

BenchFolders::~BenchFolders() {
    for (const auto& [name, value] : m_vSaved) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::error_code ec;
    if (!m_strRoot.empty())
        std::filesystem::remove_all(m_strRoot, ec);
}

bool MeasureBurn(const BurnRequest& request, const BenchFolders& folders, MeasuredBurn& out,
                 std::string& error) {
    out = MeasuredBurn{};
    if (!folders.Ok()) {
        error = "no private temp folder";
        return false;
    }
    const std::vector<uint8_t> image =
        imagebuilder::Build(SizedImageSpec(request.totalSize, request.totalSize));
    const std::string file = folders.Root() + "/image-" + std::to_string(request.totalSize);
    if (!imagebuilder::WriteFile(file, image)) {
        error = "cannot write " + file;
        return false;
    }

    sim::Scenario scenario;
    scenario.eepromSize = kBenchEepromSize;
    scenario.latencyUs = request.profile.latencyUs;
    scenario.i2cKhz = request.profile.i2cKhz;
    scenario.twrUs = request.profile.twrUs;
    std::shared_ptr<Clock> clock;
    if (request.realClock)
        clock = std::make_shared<RealClock>();
    else
        clock = std::make_shared<VirtualClock>();
    const TransportReset reset;
    SetCurrentClock(clock);
    std::shared_ptr<sim::SimBackend> backend = sim::SimBackend::Create(scenario, clock, error);
    if (!backend)
        return false;
    rmSetBackend(backend);
    const std::shared_ptr<sim::SimSpeaker> speaker = backend->Speaker(0);

    FWUpdateInterface engine;
    if (engine.Init() != status::kSuccess || engine.AttachDevice(kVid, kPid) != status::kSuccess) {
        error = "the simulated speaker does not attach";
        return false;
    }
    auto probe = std::make_shared<PhaseProbe>(request.profile.Latency());
    speaker->SetInterceptor([probe](const sim::ControlRecord& rec) {
        probe->See(rec);
        return std::optional<UsbResult>();
    });

    rmResetStats();
    rmStats start = rmGetStats();
    Nanos t0 = clock->Now();
    const Nanos cpu0 = ProcessCpuTime();
    const auto wall0 = std::chrono::steady_clock::now();
    out.updateResult = engine.UpdateFirmware(file.c_str());
    int progress = 0;
    out.state = engine.GteUpdateProgress(&progress);
    while (out.updateResult == status::kSuccess && out.state == status::kBurnRunning) {
        std::this_thread::sleep_for(request.pollInterval);
        out.state = engine.GteUpdateProgress(&progress);
    }
    out.wall = std::chrono::steady_clock::now() - wall0;
    out.cpu = ProcessCpuTime() - cpu0;
    const Nanos t1 = clock->Now();
    const rmStats end = rmGetStats();
    speaker->SetInterceptor(nullptr);

    // The write phase is timed from the burn's first write, not from the call: the EEPROM
    // is read for the backup before it.
    Nanos writeStart{0};
    rmStats atWriteStart;
    if (probe->WriteStart(writeStart, atWriteStart)) {
        t0 = writeStart;
        start = atWriteStart;
    }
    Nanos boundary{0};
    rmStats atBoundary;
    if (probe->Found(boundary, atBoundary)) {
        out.writeTime = boundary - t0;
        out.readTime = t1 - boundary;
        out.write = Minus(atBoundary, start);
        out.read = Minus(end, atBoundary);
    } else {
        out.writeTime = t1 - t0; // no read-back was started
        out.write = Minus(end, start);
    }
    const std::vector<uint8_t> eeprom = speaker->Eeprom();
    out.contentOk = std::equal(image.begin(), image.end(), eeprom.begin());
    return true;
}

} // namespace dormane::bench

namespace dormane::bench {

bool MeasureUsbBurn(const BurnRequest& request, const BenchFolders& folders, MeasuredBurn& out,
                    MeasuredLatency& latency, std::string& error) {
    constexpr int kLatencySamples = 500;
    out = MeasuredBurn{};
    latency = MeasuredLatency{};
    if (!folders.Ok()) {
        error = "no private temp folder";
        return false;
    }
    const std::vector<uint8_t> image =
        imagebuilder::Build(SizedImageSpec(request.totalSize, request.totalSize));
    const std::string file = folders.Root() + "/image-" + std::to_string(request.totalSize);
    if (!imagebuilder::WriteFile(file, image)) {
        error = "cannot write " + file;
        return false;
    }
    const TransportReset reset;
    auto clock = std::make_shared<RealClock>();
    SetCurrentClock(clock);
    auto probe = std::make_shared<PhaseProbe>(Nanos(0));
    rmSetBackend(std::make_shared<TappedBackend>(MakeSystemUsbBackend(), probe));

    FWUpdateInterface engine;
    if (engine.Init() != status::kSuccess || engine.AttachDevice(kVid, kPid) != status::kSuccess) {
        error = "no speaker attaches on the USB bus";
        return false;
    }
    // It burns a test image: never into a real speaker, only into one that a program serves to
    // the kernel's virtual host controller (dormane-gadget).
    const UsbDeviceInfo* device = rmSelectedDevice();
    std::error_code ec;
    const std::string sysfs =
        device ? std::filesystem::canonical("/sys/bus/usb/devices/" + device->path, ec).string()
               : std::string();
    if (sysfs.find("/vhci_hcd.") == std::string::npos) {
        error = "the speaker found is not on the virtual host controller (vhci-hcd); the test "
                "image is burned only into dormane-gadget's speaker";
        return false;
    }
    if (rmGetEepromSize() < request.totalSize) {
        error = "the speaker's EEPROM (" + std::to_string(rmGetEepromSize()) +
                " bytes) is smaller than the image";
        return false;
    }
    for (int i = 0; i < kLatencySamples; ++i) {
        uint8_t status = 0;
        const Nanos t0 = clock->Now();
        if (!rmRegRead(0x94, 1, &status)) {
            error = "a status read failed";
            return false;
        }
        latency.samples.push_back(clock->Now() - t0);
    }
    std::sort(latency.samples.begin(), latency.samples.end());

    probe->Reset();
    rmResetStats();
    const rmStats start = rmGetStats();
    const Nanos t0 = clock->Now();
    const Nanos cpu0 = ProcessCpuTime();
    out.updateResult = engine.UpdateFirmware(file.c_str());
    int progress = 0;
    out.state = engine.GteUpdateProgress(&progress);
    while (out.updateResult == status::kSuccess && out.state == status::kBurnRunning) {
        std::this_thread::sleep_for(request.pollInterval);
        out.state = engine.GteUpdateProgress(&progress);
    }
    const Nanos t1 = clock->Now();
    out.wall = t1 - t0;
    out.cpu = ProcessCpuTime() - cpu0;
    const rmStats end = rmGetStats();
    // As on the simulated speaker: the write phase starts at the burn's first write, after
    // the backup's read.
    Nanos writeT0 = t0;
    rmStats writeStart = start;
    Nanos firstWrite{0};
    rmStats atFirstWrite;
    if (probe->WriteStart(firstWrite, atFirstWrite) && firstWrite > t0) {
        writeT0 = firstWrite;
        writeStart = atFirstWrite;
    }
    Nanos boundary{0};
    rmStats atBoundary;
    if (probe->Found(boundary, atBoundary) && boundary > writeT0) {
        out.writeTime = boundary - writeT0;
        out.readTime = t1 - boundary;
        out.write = Minus(atBoundary, writeStart);
        out.read = Minus(end, atBoundary);
    } else {
        out.writeTime = t1 - writeT0;
        out.write = Minus(end, writeStart);
    }
    out.contentOk = out.state == status::kBurnVerified;
    return true;
}

} // namespace dormane::bench
