// doctor: checks everything a firmware update needs on this machine, one verdict per check
// with what to do about it. It only reads from the speaker, never writes to it.
#include "Engine.h"

#include "Backup.h"
#include "Discovery.h"
#include "Download.h"
#include "FWInfo.h"
#include "FileSystem.h"
#include "Journal.h"
#include "Network.h"
#include "Paths.h"
#include "Platform.h"
#include "ReportArchive.h"
#include "Settings.h"
#include "SleepInhibitor.h"
#include "Status.h"
#include "SupportReport.h"
#include "Transport.h"
#include "UpdateManager.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace st = dormane::status;

// Skip is for a check that could not run or did not apply. RunDoctor counts it as neither a
// failure nor a warning.
enum class Verdict { Ok, Warn, Fail, Skip };

// The return after the switch covers any value outside the four enumerators.
const char* VerdictName(Verdict v) {
    switch (v) {
    case Verdict::Ok:
        return "ok";
    case Verdict::Warn:
        return "warn";
    case Verdict::Fail:
        return "fail";
    case Verdict::Skip:
        return "skip";
    }
    return "fail";
}

// One entry of doctor's result. id is the key in JSON; title labels the line in text.
struct Check {
    std::string id;
    std::string title;
    Verdict verdict = Verdict::Ok;
    std::string message;
    std::string advice; // empty when there is nothing to do
};

struct DoctorOptions {
    std::string baseUrl = dormane::kFirmwareBaseUrl;
    std::string caFile;
    std::string report; // --report FILE.tar.gz
};

// Masks the value to 16 bits and pads it to four hex digits: 0x813 gives "0813".
std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return text;
}

// Creates, writes and removes a file in folder: the honest test, which also sees read-only
// mounts and full disks that access() does not.
bool ProbeWritable(const std::string& folder, std::string& why) {
    // The process id and the counter make each probe name new, so two probes in one run never
    // collide.
    static int probes = 0;
    const std::string probe = dormane::files::JoinPath(
        folder, ".dormane-doctor-" + std::to_string(dormane::files::CurrentProcessId()) + "-" +
                    std::to_string(++probes));
    const uint8_t byte = 'x';
    // CreateNewFile does not write over an existing file. On failure, why carries the reason.
    if (!dormane::files::CreateNewFile(probe, &byte, 1, why))
        return false;
    // The removal's result is not checked, because the write has already shown that the folder
    // takes files.
    dormane::files::RemoveFile(probe);
    return true;
}

// A private scratch folder in the system temp folder, removed with its content.
class ScratchFolder {
public:
    // Tries stem-0 up to stem-99 and keeps the first name that does not exist and can be made
    // private. After 100 failures path() stays empty, which CheckFirmwareServer reports as a
    // failure.
    ScratchFolder() {
        namespace files = dormane::files;
        const std::string stem =
            files::JoinPath(dormane::settings::SystemTempFolder(),
                            "dormane-doctor-" + std::to_string(files::CurrentProcessId()));
        for (int n = 0; n < 100 && m_path.empty(); ++n) {
            const std::string candidate = stem + "-" + std::to_string(n);
            if (!files::Exists(candidate) && files::MakePrivateFolders(candidate))
                m_path = candidate;
        }
    }
    // Removal errors go to ec and are ignored, so the destructor never throws.
    ~ScratchFolder() {
        if (m_path.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(dormane::files::U8Path(m_path), ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The download writes to g_strFirmwarePath; the doctor points it at a scratch file for as
// long as it lives, so that it never replaces an image a burn is about to read.
class FirmwarePathOverride {
public:
    // Saves the global before replacing it. The destructor puts it back, including when a check
    // returns early.
    explicit FirmwarePathOverride(const std::string& path) : m_saved(dormane::g_strFirmwarePath) {
        dormane::g_strFirmwarePath = path;
    }
    ~FirmwarePathOverride() { dormane::g_strFirmwarePath = m_saved; }
    FirmwarePathOverride(const FirmwarePathOverride&) = delete;
    FirmwarePathOverride& operator=(const FirmwarePathOverride&) = delete;

private:
    std::string m_saved;
};

// Runs the checks in a fixed order in which later checks read flags set by earlier ones. CheckUsb
// sets m_usbUp for CheckSpeaker, CheckSpeaker sets m_speakerFound and m_pid for CheckAccess, and
// CheckAccess sets m_accessOk for CheckFirmware and m_accessRefused for both access-setup reads.
class Doctor {
public:
    // Both are held by reference, so options and ctx must outlive the Doctor.
    Doctor(const DoctorOptions& options, const CliContext& ctx) : m_options(options), m_ctx(ctx) {}

    std::vector<Check> Run() {
        CheckUsb();
        CheckSpeaker();
        CheckAccess();
        CheckFirmware();
        CheckAccessSetupStep();
        CheckSettings();
        CheckTempFolder();
        CheckBackupFolder();
        CheckNetwork();
        CheckFirmwareServer();
        CheckSleepInhibitor();
        return m_checks;
    }

private:
    // The returned reference holds only until the next Add, which may reallocate m_checks.
    Check& Add(const char* id, const char* title, Verdict verdict, std::string message,
               std::string advice = {}) {
        m_checks.push_back({id, title, verdict, std::move(message), std::move(advice)});
        return m_checks.back();
    }

    void CheckUsb() {
        // rmInitialize's result becomes m_usbUp, which CheckSpeaker needs before it looks for a
        // device.
        m_usbUp = rmInitialize() != 0;
        const std::string backend = rmBackend()->Name();
        if (m_usbUp) {
            Add("usb", "USB subsystem", Verdict::Ok, "reachable (" + backend + " backend)");
            return;
        }
        const dormane::UsbResult why = rmLastError();
        // NotSupported means there is no USB at all. Any other error means USB is there but cannot
        // be initialised, so the advice differs.
        if (why == dormane::UsbResult::NotSupported)
            Add("usb", "USB subsystem", Verdict::Fail,
                "there is no USB subsystem on this machine (" + backend + " backend)",
                "Run Dormane on a machine with USB. In a container or a virtual machine, pass "
                "the host's USB bus (/dev/bus/usb) through.");
        else
            Add("usb", "USB subsystem", Verdict::Fail,
                std::string("the USB subsystem cannot be initialised (") +
                    dormane::UsbResultName(why) + ")",
                "Check that /dev/bus/usb exists and can be read, then run doctor again.");
    }

    void CheckSpeaker() {
        if (!m_usbUp) {
            Add("speaker", "Speaker", Verdict::Skip, "not looked for: USB is not reachable");
            return;
        }
        std::vector<dormane::UsbDeviceInfo> devices;
        const dormane::UsbResult r = rmBackend()->Enumerate(devices);
        if (r != dormane::UsbResult::Ok) {
            Add("speaker", "Speaker", Verdict::Fail,
                std::string("the USB devices cannot be listed (") + dormane::UsbResultName(r) + ")",
                "Check that /dev/bus/usb can be read, then run doctor again.");
            return;
        }
        // With --device only the speaker chosen is looked at (every check below selects it
        // alone); without, one of several is, and the user is told which ones there are.
        const std::string chosen = rmDevicePath();
        // speakers lists every audio-class device of the vendor before the --device filter, so the
        // messages below can name all of them.
        std::vector<std::string> speakers;
        for (const auto& d : devices)
            if (d.vid == kSpeakerVid && d.HasInterfaceClass(dormane::kUsbClassAudio))
                speakers.push_back(d.path);
        // With --device, devices keeps only that path, so the hardware-id search below sees that
        // one device alone.
        if (!chosen.empty())
            devices.erase(std::remove_if(devices.begin(), devices.end(),
                                         [&chosen](const dormane::UsbDeviceInfo& d) {
                                             return d.path != chosen;
                                         }),
                          devices.end());
        uint16_t pid = 0;
        std::string versionText;
        // A found speaker sets m_pid, which CheckAccess and CheckFirmware open by.
        if (dormane::FindUsbSpeakerInHardwareIds(dormane::HardwareIdLists(devices), pid,
                                                 versionText) == dormane::kSpeakerFound) {
            m_speakerFound = true;
            m_pid = pid;
            const std::string found =
                "USB " + Hex4(kSpeakerVid) + ":" + Hex4(pid) + ", release " + versionText;
            // Several speakers and no --device give a warning, since one of them was checked
            // without the user choosing which. For example, two speakers give "2 speakers are
            // connected (a, b); ...".
            if (chosen.empty() && speakers.size() > 1) {
                std::string paths;
                for (const std::string& path : speakers)
                    paths += (paths.empty() ? "" : ", ") + path;
                Add("speaker", "Speaker", Verdict::Warn,
                    std::to_string(speakers.size()) + " speakers are connected (" + paths +
                        "); the checks of the speaker are of one of them (" + found + ")",
                    "Run doctor again with --device PATH for each speaker (dormane-cli list "
                    "shows them).");
                return;
            }
            Add("speaker", "Speaker", Verdict::Ok, (chosen.empty() ? "" : chosen + ": ") + found);
            return;
        }
        // --device named a path that is not a speaker while speakers are connected elsewhere, so
        // their paths are listed.
        if (!chosen.empty() && !speakers.empty()) {
            std::string paths;
            for (const std::string& path : speakers)
                paths += (paths.empty() ? "" : ", ") + path;
            Add("speaker", "Speaker", Verdict::Fail,
                "no speaker is connected at " + chosen +
                    " (--device); the speakers connected: " + paths,
                "Run doctor again with --device and one of these paths.");
            return;
        }
        bool otherDevice = false;
        // Looks only at devices, which is already limited to the --device path when one was given.
        for (const auto& d : devices)
            otherDevice = otherDevice || d.vid == kSpeakerVid;
        if (otherDevice)
            Add("speaker", "Speaker", Verdict::Fail,
                "a device of vendor " + Hex4(kSpeakerVid) +
                    " is connected, but it has no audio interface: it is not the speaker",
                "Connect the speaker itself by USB and switch it on.");
        else
            Add("speaker", "Speaker", Verdict::Fail,
                "no device of vendor " + Hex4(kSpeakerVid) + " on the USB bus",
                "Connect the speaker by USB, switch it on, and run doctor again.");
    }

    void CheckAccess() {
        if (!m_speakerFound) {
            Add("access", "Speaker access", Verdict::Skip, "not tried: no speaker found");
            return;
        }
        // Opens each matching device and reads one register: no write reaches the speaker.
        if (rmSelectAudioDevice(kSpeakerVid, m_pid) > 0) {
            m_accessOk = true;
            Add("access", "Speaker access", Verdict::Ok,
                "the speaker can be opened and answers vendor requests");
            return;
        }
        const dormane::UsbResult why = rmLastError();
        // Only a permission refusal leads on to the access setup. Any other error asks for a
        // replug.
        if (why != dormane::UsbResult::NoPermission) {
            Add("access", "Speaker access", Verdict::Fail,
                std::string("the speaker does not answer vendor requests (") +
                    dormane::UsbResultName(why) + ")",
                "Unplug the speaker, plug it in again, switch it on and run doctor again.");
            return;
        }
        // Read by AccessSetupNow, both here and in CheckAccessSetupStep.
        m_accessRefused = true;
        const AccessSetup setup = AccessSetupNow();
        // When the setup is in place yet access was refused, the advice is to replug. Otherwise it
        // is the setup's own advice.
        Add("access", "Speaker access", Verdict::Fail,
            "this user may not open the speaker" +
                (setup.ready ? ", although the access setup is in place (" + setup.detail + ")"
                             : std::string(": ") + setup.detail),
            setup.ready ? "Unplug the speaker and plug it in again. On Linux the rule gives "
                          "access to the user logged in at this machine's seat, not to a remote "
                          "(SSH) session."
                        : setup.advice);
    }

    // Reads the image on the EEPROM with the engine's own checks; unlike an attach it never
    // writes (no size probe), so it reads with the transport's initial addressing.
    void CheckFirmware() {
        if (!m_accessOk) {
            Add("firmware", "Speaker firmware", Verdict::Skip,
                "not read: the speaker cannot be opened");
            return;
        }
        // A result of 0 means the speaker could not be selected. Nothing is held yet, so nothing
        // needs to be stopped.
        if (rmDeviceStart(kSpeakerVid, m_pid) == 0) {
            Add("firmware", "Speaker firmware", Verdict::Fail, "the speaker could not be selected",
                "Unplug the speaker, plug it in again, switch it on and run doctor again.");
            return;
        }
        const dormane::UsbDeviceInfo* selected = rmSelectedDevice();
        // The selected device's journal key finds this speaker's last burn. The key is empty when
        // no device is selected.
        const std::string journalKey = selected ? selected->journalKey : std::string();
        UpdateManager reader;
        FWInfo info;
        // Reads drive the controller's I2C master too: never beside another program's burn.
        std::unique_ptr<dormane::SpeakerLock> lock;
        // On failure the device is stopped before the check is added, so nothing stays selected.
        const int held = reader.HoldSpeaker("doctor", lock);
        if (held != st::kSuccess) {
            rmDeviceStop();
            Add("firmware", "Speaker firmware", Verdict::Fail,
                held == st::kSpeakerBusy
                    ? "not read: the speaker is busy, " + reader.BusyHolder().Describe() +
                          " is using it"
                    : "not read: the speaker cannot be locked against other programs (" +
                          reader.LockProblem() + ")",
                "Wait until the other program has finished, then run doctor again.");
            return;
        }
        // r is kSuccess for a valid image, kFailure for a read error, and any other status for an
        // EEPROM without a valid image.
        const int r = reader.ReadFWInfoDevice(&info);
        // The lock and the device are let go before the journal and the backups are read, which
        // need neither of them.
        lock.reset();
        rmDeviceStop();
        std::string leftUnder;
        const auto left = dormane::journal::FindForSpeaker(journalKey, leftUnder);
        if (r == st::kFailure) {
            Add("firmware", "Speaker firmware", Verdict::Fail,
                "the speaker's EEPROM could not be read",
                "Keep the speaker switched on, unplug it and plug it in again, then run doctor "
                "again.");
            return;
        }
        // Any status other than success or failure means the image is invalid. The advice offers
        // set, plus the newest backup when one exists.
        if (r != st::kSuccess) {
            std::string advice =
                "Repair it with: " + CommandLine(m_ctx, "set enable") + " (or: set disable).";
            if (const auto newest =
                    dormane::backup::NewestBackup(kSpeakerVid, m_pid, kChipVerUnknown))
                advice += " Or put back the newest backup (firmware " + Hex4(newest->fwVersion) +
                          ") with: " + CommandLine(m_ctx, "flash " + QuoteForShell(newest->path));
            Add("firmware", "Speaker firmware", Verdict::Fail,
                "the speaker's firmware is damaged: its EEPROM holds no valid image", advice);
            return;
        }
        // A journal entry whose image digest differs from what the EEPROM now holds means the last
        // burn did not finish. A matching digest falls through to Ok.
        if (left &&
            dormane::journal::DigestOf(info.Data.get(), info.TotalSize) != left->imageDigest) {
            // The backup is named only when it can put this speaker back.
            const auto backupFw =
                dormane::backup::RestorableFirmware(left->backup, kSpeakerVid, m_pid, info.ChipVer);
            Add("firmware", "Speaker firmware", Verdict::Fail,
                "firmware " + Hex4(info.FWVer) +
                    ", but the last burn of this speaker did not finish",
                backupFw ? "Restore the firmware it had before (" + Hex4(*backupFw) + ") with: " +
                               CommandLine(m_ctx, "flash " + QuoteForShell(left->backup))
                         : "No backup of the firmware it had before is available; write a whole "
                           "image again with: " +
                               CommandLine(m_ctx, "set enable") + " (or: set disable).");
            return;
        }
        Add("firmware", "Speaker firmware", Verdict::Ok,
            "firmware " + Hex4(info.FWVer) + ": " + SettingOf(info.FWVer));
    }

    // The simulated speaker stands for the computer's own setup too: under --simulate nothing
    // of the real system is read.
    AccessSetup AccessSetupNow() const {
        // Without --simulate, the platform's own setup is read.
        if (!m_ctx.scenario)
            return CheckAccessSetup();
        AccessSetup setup;
        // When simulated, the setup counts as ready unless the simulated speaker refused access.
        setup.ready = !m_accessRefused;
        setup.detail = m_accessRefused
                           ? "the simulated speaker may not be opened (no-access)"
                           : "the speaker is simulated; this computer's own setup is not looked at";
        if (m_accessRefused)
            setup.advice = AccessAllowAdvice();
        return setup;
    }

    void CheckAccessSetupStep() {
        const AccessSetup setup = AccessSetupNow();
        // Simulated and ready gives Skip, since nothing real was looked at. A setup that is not
        // ready is only a warning, with the setup's advice.
        if (m_ctx.scenario && setup.ready)
            Add(AccessSetupId(), AccessSetupTitle(), Verdict::Skip, setup.detail);
        else if (setup.ready)
            Add(AccessSetupId(), AccessSetupTitle(), Verdict::Ok, setup.detail);
        else
            Add(AccessSetupId(), AccessSetupTitle(), Verdict::Warn, setup.detail, setup.advice);
    }

    void CheckSettings() {
        namespace settings = dormane::settings;
        const std::string file = settings::SettingsLocation();
        const SettingsStoreState store = SettingsStore();
        // Missing settings are fine. The advice on how to switch the log on is kept in JSON, but
        // text prints advice only for Fail and Warn.
        if (store == SettingsStoreState::Missing) {
            Add("settings", "Settings and log", Verdict::Ok,
                "no settings yet (" + file + "); the diagnostic log is off", SettingsHowTo());
            return;
        }
        if (store == SettingsStoreState::Unreadable) {
            Add("settings", "Settings and log", Verdict::Warn,
                file + " cannot be read; the diagnostic log stays off",
                "Make it a readable file of yours, or delete it (it is created anew).");
            return;
        }
        const auto enable = settings::ReadSetting("EnableLog");
        const auto type = settings::ReadSetting("LogType");
        // EnableLog unset or 0 means the log is off. The message shows the value, or "not set".
        if (!enable || *enable == 0) {
            Add("settings", "Settings and log", Verdict::Ok,
                file + ": the diagnostic log is off (EnableLog " +
                    (enable ? std::to_string(*enable) : std::string("not set")) + ")");
            return;
        }
        // LogType 0 sends the log to the debug output, so no file or folder needs checking. An
        // unset LogType goes on to the file checks.
        if (type && *type == 0) {
            Add("settings", "Settings and log", Verdict::Ok,
                file + ": the diagnostic log is on, to " + DebugOutputName() +
                    " (LogType 0; --trace shows it on standard error)");
            return;
        }
        // The log refuses a file in its place that is not a regular file of this user.
        const std::string log = settings::LogFilePath();
        // A missing log file is fine. An existing path that is not this user's regular file keeps
        // the log from being written.
        if (dormane::files::Exists(log) && !dormane::files::IsOwnRegularFile(log)) {
            Add("settings", "Settings and log", Verdict::Warn,
                "the diagnostic log is on, but " + log +
                    " is not a regular file of this user, so no log is written",
                "Delete " + log + ", or set TMPDIR to a folder of your own.");
            return;
        }
        std::string why;
        // The system temp folder is tested by a real write, not by its permission bits.
        if (!ProbeWritable(settings::SystemTempFolder(), why)) {
            Add("settings", "Settings and log", Verdict::Warn,
                "the diagnostic log is on, but " + settings::SystemTempFolder() +
                    " cannot be written (" + why + ")",
                TempFolderAdvice());
            return;
        }
        Add("settings", "Settings and log", Verdict::Ok,
            file + ": the diagnostic log is on, written to " + log);
    }

    // made false means the folder could not be created, and then it is not probed. use completes
    // the advice with what the folder is for.
    void CheckFolder(const char* id, const char* title, const std::string& folder, bool made,
                     const char* use) {
        std::string why;
        if (!made)
            Add(id, title, Verdict::Fail, folder + " cannot be created",
                std::string("Make sure the folder above it can be written; ") + use + ".");
        else if (!ProbeWritable(folder, why))
            Add(id, title, Verdict::Fail, folder + " cannot be written (" + why + ")",
                std::string("Make the folder writable for this user; ") + use + ".");
        else
            Add(id, title, Verdict::Ok, folder + " is writable");
    }

    void CheckTempFolder() {
        // Made as the wizard makes it at start-up.
        const bool made = dormane::InitLocalAppPaths() != 0;
        CheckFolder("temp-folder", "Temp folder", dormane::TempFolder(), made,
                    "the downloaded firmware image is kept there");
    }

    void CheckBackupFolder() {
        const std::string folder = dormane::backup::BackupFolder();
        // 0700 makes any folder it creates private to this user.
        CheckFolder("backup-folder", "Backup folder", folder,
                    dormane::MakeFolders(folder, 0700) != 0,
                    "a backup of the speaker's firmware is written there before every burn");
    }

    void CheckNetwork() {
        if (dormane::IsNetworkAlive() == dormane::kNetworkAlive)
            Add("network", "Network", Verdict::Ok, "a network interface is up");
        else
            Add("network", "Network", Verdict::Fail,
                "no network interface other than loopback is up",
                "Connect to a network. Without one, \"dormane-cli flash FILE\" still burns an "
                "image file you already have.");
    }

    void CheckFirmwareServer() {
        const std::string& base = m_options.baseUrl;
        // Shown and kept in the report without a password the URL may carry.
        const std::string shownBase = dormane::UrlForDisplay(base);
        const char* advice = FirmwareServerAdvice();
        // The scratch folder lasts as long as this check and is removed, with the test downloads,
        // when the check returns.
        ScratchFolder scratch;
        if (scratch.path().empty()) {
            Add("firmware-server", "Firmware server", Verdict::Fail,
                "no scratch folder for the test download in " +
                    dormane::settings::SystemTempFolder(),
                "Set TMPDIR to a folder you can write.");
            return;
        }
        // The base URL and --ca-file are set for the download module before anything is fetched.
        dormane::SetDownloadOptions({base, m_options.caFile});
        // target sends each download into the scratch folder until the check returns, then
        // restores the global path.
        const FirmwarePathOverride target(scratch.path() + "/" + dormane::kFirmwareFileName);
        UpdateManager reader;
        std::string found;
        // Fetches the enable image, then the disable image. The first failure ends the check, so
        // the Ok line is added only after both have passed.
        for (const bool enable : {true, false}) {
            // Each image must carry its own version: 0813 for enable, 0803 for disable.
            const uint16_t expected = enable ? 0x0813 : 0x0803;
            const std::string url = dormane::FirmwareUrl(enable, base);
            const std::string shownUrl = dormane::UrlForDisplay(url);
            const int code = dormane::DownloadFile(url);
            if (code != dormane::kDownloadOk) {
                Add("firmware-server", "Firmware server", Verdict::Fail,
                    shownUrl + " cannot be fetched: " + dormane::DescribeDownloadResult(code) +
                        " (code " + std::to_string(code) + ")",
                    advice);
                return;
            }
            FWInfo info;
            // The downloaded file is read back from the overridden path and checked as a firmware
            // image.
            const int status = reader.ReadFWInfoFile(dormane::g_strFirmwarePath.c_str(), &info);
            if (status != st::kSuccess) {
                Add("firmware-server", "Firmware server", Verdict::Fail,
                    shownUrl + " answers, but not with a valid firmware image (" +
                        st::Describe(status) + ")",
                    advice);
                return;
            }
            if (info.FWVer != expected) {
                Add("firmware-server", "Firmware server", Verdict::Fail,
                    shownUrl + " holds firmware " + Hex4(info.FWVer) + ", not " + Hex4(expected),
                    "The server or mirror holds the wrong images; use the maker's server.");
                return;
            }
            // After both passes, found reads "0813 and 0803".
            found += (found.empty() ? "" : " and ") + Hex4(info.FWVer);
        }
        Add("firmware-server", "Firmware server", Verdict::Ok,
            shownBase + " answers with both images (firmware " + found + ")");
    }

    void CheckSleepInhibitor() {
        // The lock is really taken, and it is released when lock goes out of scope at return.
        const auto inhibitor = dormane::CurrentSleepInhibitor();
        std::unique_ptr<dormane::InhibitLock> lock;
        std::string reason;
        // A refusal is only a warning, because a burn goes on without the lock.
        if (inhibitor->Take("Checking that a firmware update can keep the machine awake", lock,
                            reason) == st::kSuccess)
            Add("sleep-inhibitor", "Sleep inhibitor", Verdict::Ok,
                std::string(inhibitor->Name()) +
                    " grants the lock that keeps the machine awake during a burn");
        else
            Add("sleep-inhibitor", "Sleep inhibitor", Verdict::Warn,
                std::string("no ") + inhibitor->Name() + " lock: " + reason +
                    "; a burn goes on without it",
                "Keep the machine from sleeping or shutting down while a burn runs.");
    }

    const DoctorOptions& m_options;
    const CliContext& m_ctx;
    // Set by CheckAccess when the speaker opened and answered; CheckFirmware reads only when it is
    // true.
    bool m_accessOk = false;
    bool m_accessRefused = false; // the speaker is there, but this user may not open it
    std::vector<Check> m_checks;
    bool m_usbUp = false;
    // Set by CheckSpeaker; CheckAccess is skipped without it.
    bool m_speakerFound = false;
    // Stays the default pid unless CheckSpeaker finds a speaker.
    uint16_t m_pid = kSpeakerDefaultPid;
};

// Runs every check and sets exit status 1 when any failed; warnings alone keep 0. It writes the
// support report from the JSON result when asked, then prints the result as JSON or text.
void RunDoctor(const DoctorOptions& options, CliContext& ctx) {
    if (int r = PrepareBackend(ctx); r != 0) {
        ctx.exitCode = r;
        return;
    }
    // A --ca-file that will not be used is noted on standard error, with or without --json.
    if (const std::string note = dormane::CaFileIgnoredNote(options.caFile); !note.empty())
        std::fprintf(stderr, "dormane-cli: %s\n", note.c_str());
    const std::vector<Check> checks = Doctor(options, ctx).Run();
    int failed = 0;
    int warned = 0;
    for (const Check& c : checks) {
        // A bool adds as 0 or 1.
        failed += c.verdict == Verdict::Fail;
        warned += c.verdict == Verdict::Warn;
    }
    ctx.exitCode = failed ? st::kFailure : 0;

    nlohmann::json list = nlohmann::json::array();
    for (const Check& c : checks)
        list.push_back(
            {{"id", c.id},
             {"title", c.title},
             {"verdict", VerdictName(c.verdict)},
             {"message", c.message},
             {"advice", c.advice.empty() ? nlohmann::json(nullptr) : nlohmann::json(c.advice)}});
    nlohmann::json result{
        {"status", ctx.exitCode}, {"failed", failed}, {"warnings", warned}, {"checks", list}};
    // With the archive on standard output, doctor's own output goes to standard error.
    const bool reportToStdout = options.report == kReportToStandardOutput;
    std::FILE* out = reportToStdout ? stderr : stdout;
    ReportResult report;
    if (!options.report.empty()) {
        // The archive is built from result before "report" is added to it, so the archive's JSON
        // has no entry for itself.
        report = WriteSupportReport(options.report, result);
        // Left-out files are named on standard error whether or not the archive was written.
        for (const LeftOutFile& file : report.leftOut)
            std::fprintf(stderr, "dormane-cli: the support report leaves out %s: %s\n",
                         file.path.c_str(), file.reason.c_str());
        if (report.written) {
            nlohmann::json leftOut = nlohmann::json::array();
            for (const LeftOutFile& file : report.leftOut)
                leftOut.push_back({{"path", file.path}, {"reason", file.reason}});
            result["report"] = {
                {"path", options.report}, {"files", report.files}, {"leftOut", leftOut}};
        } else {
            // A report that could not be written makes the run fail even when every check passed.
            // result's status and error are updated to match.
            Complain(ctx, "the support report could not be written: " + report.reason);
            ctx.exitCode = st::kFailure;
            result["status"] = ctx.exitCode;
            result["error"] = ctx.error;
        }
    }

    if (ctx.json && reportToStdout) {
        // Dumped on one line with invalid UTF-8 replaced, then marked as written.
        std::fprintf(out, "%s\n",
                     result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        ctx.jsonWritten = true; // standard output carries the archive alone
        return;
    }
    if (ctx.json) {
        PrintJson(ctx, result);
        return;
    }
    for (const Check& c : checks) {
        // Each mark is four characters wide, so the titles line up.
        const char* mark = c.verdict == Verdict::Ok     ? " ok "
                           : c.verdict == Verdict::Warn ? "warn"
                           : c.verdict == Verdict::Fail ? "FAIL"
                                                        : "skip";
        std::fprintf(out, "[%s] %s: %s\n", mark, c.title.c_str(), c.message.c_str());
        // Advice is printed only for Fail and Warn. The advice on Ok and Skip checks stays in
        // JSON.
        if (!c.advice.empty() && (c.verdict == Verdict::Fail || c.verdict == Verdict::Warn))
            std::fprintf(out, "       what to do: %s\n", c.advice.c_str());
    }
    if (failed == 0 && warned == 0)
        std::fprintf(out, "Everything a firmware update needs is in place.\n");
    else
        std::fprintf(out, "%d problem(s), %d warning(s).\n", failed, warned);
    // "standard output" is named instead of "-" when the archive went there.
    if (report.written)
        std::fprintf(
            out, "Support report written to %s (%zu files); attach it to your bug report.\n",
            reportToStdout ? "standard output" : options.report.c_str(), report.files.size());
}

void AddDoctor(CLI::App& app, CliContext& ctx) {
    auto options = std::make_shared<DoctorOptions>();
    CLI::App* cmd = app.add_subcommand(
        "doctor", "Check what a firmware update needs: USB, the speaker and the permission to "
                  "open it (the udev rule; WinUSB on Windows), the settings and log, the temp and "
                  "backup folders, the "
                  "network, the firmware server and the sleep inhibitor; each with a verdict "
                  "and what to do. Nothing is written to the speaker. Exit status: 0 no "
                  "problem (warnings allowed), 1 a check failed or the report could not be "
                  "written.");
    // type_name shows "URL" in help instead of CLI11's own type name.
    cmd->add_option("--firmware-base-url", options->baseUrl,
                    "Firmware server, mirror or file:// folder to try (default " +
                        std::string(dormane::kFirmwareBaseUrl) + ")")
        ->type_name("URL");
    cmd->add_option("--ca-file", options->caFile, "Also trust this CA certificate (PEM)")
        ->type_name("FILE");
    cmd->add_option("--report", options->report,
                    "Also write a support report to FILE.tar.gz, a new file (an existing one is "
                    "never replaced; - writes it to standard output): doctor's JSON, versions "
                    "of the program, the system and its libraries, the diagnostic log when it "
                    "is on, the newest recording, the burn journal and the list of backups "
                    "(README says more)")
        ->type_name("FILE");
    cmd->callback([options, &ctx] { RunDoctor(*options, ctx); });
}

// A namespace-scope object, so AddDoctor is registered with the number 70 during static
// initialisation.
CommandRegistrar registrar(70, &AddDoctor);

} // namespace
