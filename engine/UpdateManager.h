#pragma once

#include "Backup.h"
#include "BurnShield.h"
#include "FWInfo.h"
#include "Journal.h"
#include "SpeakerLock.h"
#include "UsbBackend.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// The engine core: attaches to the speaker, reads and checks firmware images, burns a file
// into the EEPROM on a thread of its own, reads it back and compares, and reports progress.
class UpdateManager {
public:
    UpdateManager();
    // Waits for a running burn to end: the burn thread uses this object to the last.
    virtual ~UpdateManager();

    UpdateManager(const UpdateManager&) = delete;
    UpdateManager& operator=(const UpdateManager&) = delete;

    int Initialize();
    int AttachDevice(int vid, int pid);
    // Asks the attach under way (or, when none runs, the next one) to give up: its reads stop
    // between two transfers and it fails with 1. A size detection whose probe marker is on the
    // EEPROM puts the first bytes back before it stops. The attach that stops consumes the
    // request. Safe from any thread.
    void CancelAttach();
    int GetFWVersion(uint16_t* version);
    int UpdateFirmware(const char* path);
    // The same, for a burn that must give one setting: an image whose firmware version word
    // is not requiredFwVer (0: any) is refused with 64 before anything is written.
    int UpdateFirmware(const char* path, uint16_t requiredFwVer);
    // Every check UpdateFirmware makes before its first write, and nothing written: the image
    // and its fit to the speaker, the speaker lock (taken and let go), the EEPROM read as it
    // is now and the room for the backup. kSuccess when a burn would start now, else the
    // status UpdateFirmware would refuse with (SaveProblem, LockProblem, BusyHolder say why).
    int CheckUpdate(const char* path, uint16_t requiredFwVer);
    int GteUpdateProgress(int* progress);
    int DetachDevice();

    uint32_t DetectEEPSize();
    int ReadFWInfoDevice(FWInfo* info);
    bool FindHIDDevice(std::unique_ptr<dormane::UsbDevice>& handle, uint16_t vid, uint16_t pid);
    int BurnFW(FWInfo* info);

    // Operations on one image record, shared by the file and the EEPROM readers.
    int ReadFWInfoFile(const char* path, FWInfo* info);
    bool CheckMagicWord(const uint8_t* header);
    bool ParseEEPROMConfig(FWInfo* info, const uint8_t* header);
    bool VerifyCheckSum(FWInfo* info);
    bool ReadExtInfo(FWInfo* info);

    // Read-only views for the command line's diagnostics; valid while no burn runs.
    const FWInfo& DeviceImage() const { return m_deviceImage; }
    const FWInfo& FileImage() const { return m_fileImage; }
    bool EepromBroken() const { return m_bEepromBroken; }
    // The IDs the speaker was attached with. Over a damaged EEPROM the device image's own
    // fields hold whatever the broken bytes say; these are what the speaker answers to.
    uint16_t AttachedVid() const { return m_wAttachedVid; }
    uint16_t AttachedPid() const { return m_wAttachedPid; }
    uint32_t EepromSize() const { return m_nEepromSize; }
    // The last attach learned the chip revision (from string 50 or the EEPROM's extension
    // block), even if it is one the engine does not know.
    bool ChipRevisionRead() const { return m_bChipRevisionRead; }
    bool BurnRunning() const;
    // The backup written before the last burn ("" when none), and the whole EEPROM as read
    // at attach when its content failed the checks (for the raw backup).
    std::string LastBackupPath() const;
    // Who held the speaker when the last operation was refused with kSpeakerBusy, and why
    // the lock could not be used when it failed with 1 ("" when it could).
    dormane::SpeakerLockHolder BusyHolder() const { return m_busyHolder; }
    std::string LockProblem() const { return m_strLockProblem; }
    // Why the last UpdateFirmware refused with 1 before anything was written: the backup or
    // the burn journal could not be saved ("" otherwise).
    std::string SaveProblem() const { return m_strSaveProblem; }
    // The last attach wrote the size probe's marker and could not put the EEPROM's first
    // bytes back: the speaker holds a damaged image now.
    bool RestoreFailed() const { return m_bRestoreFailed; }
    // The last attach found the speaker on the bus but was not let open it (no udev rule on
    // Linux; its HID interface not given to WinUSB on Windows): the way on is to allow
    // access, not to connect the speaker.
    bool SpeakerNotAccessible() const { return m_bNotAccessible; }
    // The journal of a burn that did not finish, as the last attach found it for this speaker.
    const std::optional<dormane::journal::Entry>& LeftJournal() const { return m_leftJournal; }
    // Reads the whole detected EEPROM into out; false when it cannot be read. The caller holds
    // the speaker (HoldSpeaker) for as long as it reads.
    bool ReadWholeEeprom(std::unique_ptr<uint8_t[]>& out, uint32_t& size);
    // Takes the speaker lock of the selected device, for a command that drives the
    // controller's I2C master outside an attach or a burn (a dump, a backup of the whole
    // EEPROM): kSuccess with lock held until it is released, kSpeakerBusy (BusyHolder says
    // who has it) or kFailure (LockProblem says why). operation names the caller in the log.
    int HoldSpeaker(const char* operation, std::unique_ptr<dormane::SpeakerLock>& lock);
    // The backup at path, when it is one that can put this speaker back: a regular file
    // holding a valid image (by the engine's own checks) of the attached speaker's vendor,
    // product and chip revision. Its firmware version word from the image itself.
    std::optional<uint16_t> UsableBackup(const std::string& path) const;
    // The newest usable backup of the attached speaker, by the time its name records.
    std::optional<dormane::backup::FoundBackup> NewestUsableBackup() const;

private:
    // A cancel asked for, and the attach may stop now (no probe marker on the EEPROM).
    bool AttachCancelled() const;
    int EndAttach(int result);
    bool BusyOrCollect();
    void SetState(int state);
    void SetProgress(int progress);
    int WriteBackup();
    int LockSpeaker(const char* operation, std::unique_ptr<dormane::SpeakerLock>& lock);
    bool Compatible(uint16_t requiredFwVer);
    int ReadEepromAsItIsNow(bool& changed);
    int StartBurn(const char* path, uint16_t requiredFwVer);
    int WriteJournal();
    void FindJournal();
    void EndJournal();
    // Adds the burn that ended to the user's burn history; on the burn thread, never throws.
    void RecordBurn(bool verified) noexcept;
    static void BurnThread(UpdateManager* self, std::unique_ptr<dormane::SpeakerLock> lock,
                           std::unique_ptr<dormane::BurnSignalShield> shield);

    FWInfo m_deviceImage;
    FWInfo m_fileImage;
    bool m_bEepromBroken = false;
    int m_nBurnState;
    int m_nBurnProgress = 0;
    mutable std::mutex m_lock; // guards the burn state and the burn progress
    std::unique_ptr<dormane::UsbDevice> m_hHid;
    uint32_t m_nEepromSize = 0;
    bool m_bChipRevisionRead = false;
    std::thread m_burnThread;
    std::string m_strLastBackup;
    std::unique_ptr<uint8_t[]> m_rawEeprom; // the whole EEPROM, kept when its content was invalid
    uint32_t m_nRawEepromSize = 0;
    dormane::SpeakerLockHolder m_busyHolder;
    std::string m_strLockProblem;
    std::string m_strSaveProblem;
    bool m_bRestoreFailed = false;
    bool m_bNotAccessible = false;
    std::string m_strJournalKey;     // the attached speaker's, "" when it has none
    std::string m_strLeftJournalKey; // the key m_leftJournal was found under
    std::string m_strFileImagePath;
    uint16_t m_wAttachedVid = 0;
    uint16_t m_wAttachedPid = 0;
    std::optional<dormane::journal::Entry> m_leftJournal;
    std::atomic<bool> m_bCancelAttach{false};
    bool m_bProbeMarkerOut = false; // the attach's thread only
};
