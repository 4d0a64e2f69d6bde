/*
 * Presents simulated speakers through the UsbBackend interface and installs them for the whole
 * process. SimBackend keeps its speakers, with a parallel per-speaker no-access list, under
 * m_lock. Enumerate lists the present speakers by port path, and Open hands out a SimDevice that
 * forwards control transfers and string reads to its speaker until that speaker's plugging count
 * changes. InstallSimulatedSpeaker parses the scenario text, builds either a ReplayBackend or a
 * SimBackend, and sets the process clock before the backend. It then records any SimBackend under
 * a separate lock so that InstalledSimBackend can return it later.
 */
#include "SimBackend.h"

#include "Network.h"
#include "ReplayBackend.h"
#include "Transport.h"

namespace dormane::sim {
namespace {

// The simulated speakers sit on the ports of one hub behind root port 4 of bus 1.
constexpr const char* kPathPrefix = "1-4.";

class SimDevice final : public UsbDevice {
public:
    // The plugging count at open time marks which connection of the speaker this handle belongs
    // to.
    explicit SimDevice(std::shared_ptr<SimSpeaker> speaker)
        : m_pSpeaker(std::move(speaker)), m_nPlugging(m_pSpeaker->Plugging()) {}

    UsbResult ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                              uint16_t wIndex, uint8_t* data, uint16_t length) override {
        // A speaker that went through a power cycle is a new device: this handle is stale.
        if (m_pSpeaker->Plugging() != m_nPlugging)
            return UsbResult::NotFound;
        uint16_t actual = 0;
        // The speaker's faults and counters apply inside Control; only a successful transfer goes
        // on to complete its data stage, using the byte count the speaker reported.
        const UsbResult r =
            m_pSpeaker->Control(bmRequestType, bRequest, wValue, wIndex, data, length, actual);
        if (r != UsbResult::Ok)
            return r;
        // As the speaker's driver ends it, and the libusb backend too.
        return CompleteDataStage(bmRequestType, bRequest, wValue, data, length, actual);
    }

    UsbResult ReadString(uint8_t index, std::string& utf8) override {
        if (m_pSpeaker->Plugging() != m_nPlugging)
            return UsbResult::NotFound;
        // The same request libusb sends, so that faults and counters apply to it too.
        uint8_t buf[255] = {};
        uint16_t actual = 0;
        // A standard GET_DESCRIPTOR request for a string descriptor: descriptor type 3 in the high
        // byte of wValue, the index in the low byte, and language ID 0x0409 in wIndex. 255 bytes
        // is the most a descriptor's one-byte length field can state.
        const UsbResult r = m_pSpeaker->Control(0x80, 0x06, static_cast<uint16_t>(0x0300 | index),
                                                0x0409, buf, sizeof buf, actual);
        if (r != UsbResult::Ok)
            return r;
        return StringDescriptorText(buf, actual, utf8);
    }

private:
    std::shared_ptr<SimSpeaker> m_pSpeaker;
    uint64_t m_nPlugging;
};

// Function-local statics are created on first use. This lock guards only the installed pointer,
// not a backend's own m_lock.
std::mutex& InstalledLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<SimBackend>& Installed() {
    static std::shared_ptr<SimBackend> backend;
    return backend;
}

} // namespace

// A null clock falls back to the process's current clock.
SimBackend::SimBackend(std::shared_ptr<Clock> clock)
    : m_pClock(clock ? std::move(clock) : CurrentClock()) {}

std::shared_ptr<SimBackend> SimBackend::Create(const Scenario& scenario,
                                               std::shared_ptr<Clock> clock, std::string& error) {
    return Create(std::vector<Scenario>{scenario}, std::move(clock), error);
}

// Absent scenarios take no port, so paths number only the speakers present: for [absent, default]
// the default speaker is "1-4.1". An absent scenario's no-driver still counts. If any speaker
// cannot be created, the partly built backend is dropped and SimSpeaker::Create's error is passed
// on.
std::shared_ptr<SimBackend> SimBackend::Create(const std::vector<Scenario>& speakers,
                                               std::shared_ptr<Clock> clock, std::string& error) {
    auto backend = std::make_shared<SimBackend>(std::move(clock));
    for (const Scenario& scenario : speakers) {
        backend->SetNoDriver(backend->m_bNoDriver || scenario.noDriver);
        if (scenario.absent)
            continue;
        std::shared_ptr<SimSpeaker> speaker =
            SimSpeaker::Create(scenario, backend->GetClock(), error);
        if (!speaker)
            return nullptr;
        backend->AddSpeaker(std::move(speaker), scenario.noAccess);
    }
    return backend;
}

std::string SimBackend::PathOf(size_t index) {
    // Index 0 gives "1-4.1".
    return kPathPrefix + std::to_string(index + 1);
}

UsbResult SimBackend::Init() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bNoDriver ? UsbResult::NotSupported : UsbResult::Ok;
}

// out is cleared first, so a no-driver failure leaves it empty. An unplugged or power-cycling
// speaker is hidden without renumbering the rest: with speaker 0 unplugged only "1-4.2" is listed,
// and paths stay the same across a replug.
UsbResult SimBackend::Enumerate(std::vector<UsbDeviceInfo>& out) {
    out.clear();
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bNoDriver)
        return UsbResult::NotSupported;
    for (size_t i = 0; i < m_vSpeakers.size(); ++i) {
        const SimSpeaker& s = *m_vSpeakers[i];
        if (s.Unplugged() || s.PowerCycling())
            continue;
        UsbDeviceInfo info;
        info.path = PathOf(i);
        info.vid = s.Vid();
        info.pid = s.Pid();
        info.bcdDevice = s.BcdDevice();
        info.interfaceClasses = s.InterfaceClasses();
        info.lockPath = s.LockPath();
        info.journalKey = s.FileKey();
        info.descriptors = s.Descriptors();
        out.push_back(std::move(info));
    }
    return UsbResult::Ok;
}

UsbResult SimBackend::Open(const std::string& path, std::unique_ptr<UsbDevice>& out) {
    out.reset();
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bNoDriver)
        return UsbResult::NotSupported;
    // Speakers are matched by path. A hidden speaker gives NotFound before no-access is checked,
    // and a path that no speaker has gives NotFound after the loop.
    for (size_t i = 0; i < m_vSpeakers.size(); ++i) {
        if (path != PathOf(i))
            continue;
        if (m_vSpeakers[i]->Unplugged() || m_vSpeakers[i]->PowerCycling())
            return UsbResult::NotFound;
        if (m_vNoAccess[i])
            return UsbResult::NoPermission;
        out = std::make_unique<SimDevice>(m_vSpeakers[i]);
        return UsbResult::Ok;
    }
    return UsbResult::NotFound;
}

// m_vNoAccess grows with m_vSpeakers, so index i describes the same speaker in both vectors.
std::string SimBackend::AddSpeaker(std::shared_ptr<SimSpeaker> speaker, bool noAccess) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_vSpeakers.push_back(std::move(speaker));
    m_vNoAccess.push_back(noAccess || m_bNoAccess);
    return PathOf(m_vSpeakers.size() - 1);
}

std::shared_ptr<SimSpeaker> SimBackend::Speaker(size_t index) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return index < m_vSpeakers.size() ? m_vSpeakers[index] : nullptr;
}

size_t SimBackend::SpeakerCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_vSpeakers.size();
}

void SimBackend::SetNoDriver(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bNoDriver = on;
}

void SimBackend::SetNoAccess(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bNoAccess = on;
    // Overwrites every existing per-speaker setting, including the noAccess passed to AddSpeaker.
    m_vNoAccess.assign(m_vSpeakers.size(), on);
}

namespace {

// The backend and the clock the scenario asks for, installed for the whole process.
bool InstallBackend(const std::vector<Scenario>& speakers, std::string& error) {
    // speakers is never empty here: ParseScenarioList yields at least one part and every part at
    // least one speaker. All parts share virtualClock, so the front's clock stands for every
    // speaker.
    const Scenario& scenario = speakers.front();
    if (!scenario.replayFile.empty()) {
        // A replay runs on the virtual clock whatever clock= says: it moves to the recorded
        // times itself.
        auto clock = std::make_shared<VirtualClock>();
        std::shared_ptr<ReplayBackend> replay =
            ReplayBackend::Load(scenario.replayFile, clock, error);
        // On failure nothing has been installed yet, because the clock and the backend are set
        // only after loading succeeds.
        if (!replay ||
            (!scenario.eepromFile.empty() && !replay->SetEepromFile(scenario.eepromFile, error)))
            return false;
        // The clock goes in before the backend. Installed is cleared because a replay is not a
        // SimBackend, so InstalledSimBackend returns null while it runs.
        SetCurrentClock(clock);
        rmSetBackend(replay);
        std::lock_guard<std::mutex> guard(InstalledLock());
        Installed().reset();
        return true;
    }
    std::shared_ptr<Clock> clock;
    if (scenario.virtualClock)
        clock = std::make_shared<VirtualClock>();
    else
        clock = std::make_shared<RealClock>();
    std::shared_ptr<SimBackend> backend = SimBackend::Create(speakers, clock, error);
    if (!backend)
        return false;
    // As with a replay, the clock the speakers were built with becomes current before the backend
    // does.
    SetCurrentClock(clock);
    rmSetBackend(backend);
    std::lock_guard<std::mutex> guard(InstalledLock());
    Installed() = std::move(backend);
    return true;
}

} // namespace

bool InstallSimulatedSpeaker(const std::string& scenarioText, std::string& error) {
    std::vector<Scenario> speakers;
    // ParseScenarioList has copied any part's offline into every speaker, so the front's flag
    // speaks for the whole list.
    if (!ParseScenarioList(scenarioText, speakers, error) || !InstallBackend(speakers, error))
        return false;
    // The computer around the speaker: offline makes its network test fail; any other
    // scenario asks the system again.
    SetNetworkAnswer(speakers.front().offline ? kNetworkDown : 0);
    return true;
}

std::shared_ptr<SimBackend> InstalledSimBackend() {
    std::lock_guard<std::mutex> guard(InstalledLock());
    return Installed();
}

void UninstallSimulatedSpeaker() {
    // The device is stopped before its backend is taken away, and the installed pointer is cleared
    // last so that InstalledSimBackend returns null afterwards.
    rmDeviceStop();
    rmSetBackend(nullptr);
    std::lock_guard<std::mutex> guard(InstalledLock());
    Installed().reset();
}

} // namespace dormane::sim
