#include "wizard/core/WizardWorkers.h"

#include "wizard/core/SpeakerAccess.h"
#include "wizard/core/WizardFlow.h"
#include "wizard/core/WizardMessages.h"

#include "Backup.h"
#include "BurnShield.h"
#include "Discovery.h"
#include "Download.h"
#include "FWUpdateInterface.h"
#include "Network.h"
#include "Paths.h"
#include "Replug.h"
#include "Status.h"
#include "Transport.h"
#include "UpdateManager.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace status = dormane::status;

CWizardWorkers::CWizardWorkers(CWizardFlow& flow, Poster post)
    : m_flow(flow), m_post(std::move(post)) {}

CWizardWorkers::~CWizardWorkers() {
    WaitForAll();
}

int CWizardWorkers::InitEngine() {
    m_pUpdate = std::make_unique<FWUpdateInterface>();
    return m_pUpdate->Init();
}

void CWizardWorkers::WaitForAll() {
    // A worker still running uses the flow and the window to the last: let it end first.
    if (m_checkThread.joinable())
        m_checkThread.join();
    StopReplugWatch();
    while (m_downloadThread.joinable() && !m_bDownloadThreadDone.load()) {
        dormane::CancelDownloads();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (m_downloadThread.joinable())
        m_downloadThread.join();
    // The helper cannot be stopped halfway; it ends by itself.
    if (m_accessThread.joinable())
        m_accessThread.join();
}

void CWizardWorkers::DetachSpeaker() {
    if (m_bAttached && m_pUpdate) {
        m_pUpdate->DetachDevice();
        m_bAttached = false;
    }
}

int CWizardWorkers::StartBurn(uint16_t fwVersion) {
    if (!m_pUpdate)
        return status::kFailure;
    const std::string path = m_ownImage.Path();
    return m_pUpdate->UpdateFirmware(path.c_str(), fwVersion);
}

int CWizardWorkers::BurnProgress(int& percent) {
    if (!m_pUpdate)
        return status::kBurnIdle;
    return m_pUpdate->GteUpdateProgress(&percent);
}

// --- the device check ------------------------------------------------------------------------

void CWizardWorkers::StartCheck() {
    if (m_checkThread.joinable())
        m_checkThread.join(); // the previous check has posted its message and is ending
    m_bCheckCancelled = false;
    m_checkThread = std::thread(CheckDeviceThreadProc, this);
}

void CWizardWorkers::CancelCheck() {
    m_bCheckCancelled = true;
    if (m_pUpdate)
        m_pUpdate->CancelAttach();
}

unsigned CWizardWorkers::CheckDeviceThreadProc(CWizardWorkers* workers) {
    // Still attached when the check page is reached again from the mode page.
    workers->DetachSpeaker();
    const int result = workers->CheckDevice();
    workers->m_post(WM_CHECK_DONE, result);
    return 0;
}

int CWizardWorkers::CheckDevice() {
    if (!m_pUpdate)
        return status::kFailure;
    CheckFindings found;
    int result = m_pUpdate->AttachDevice(kVendorId, kDefaultProductId);
    // A busy speaker has been found already; another attach would only wait for it again.
    // A cancelled check looks no further.
    if (result != status::kSuccess && result != status::kSpeakerBusy && !m_bCheckCancelled &&
        dormane::FindUsbSpeaker(m_wPid, found.versionText) == 1)
        result = m_pUpdate->AttachDevice(kVendorId, m_wPid);
    // The speaker is on the bus, but the system did not let the attach open it.
    if (result != status::kSuccess && result != status::kSpeakerBusy)
        found.notAccessible = m_pUpdate->SpeakerNotAccessible();
    if (result == status::kSuccess) {
        m_bAttached = true;
        NoteDamage(found);
        uint16_t word = 0;
        result = m_pUpdate->GetFWVersion(&word);
        if (result == status::kSuccess) {
            char text[8];
            std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(word));
            found.fwVersion = text;
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_findingsLock);
        m_checkFindings = std::move(found);
    }
    // Visible only when standard output is redirected.
    std::printf("%d", result);
    std::fflush(stdout);
    return result;
}

void CWizardWorkers::NoteDamage(CheckFindings& found) const {
    const UpdateManager* core = m_pUpdate ? m_pUpdate->Core() : nullptr;
    if (!core)
        return;
    // No valid image (a burn that was cut off): the speaker is damaged, not unsupported.
    found.damaged = core->EepromBroken();
    const auto& left = core->LeftJournal();
    found.unfinishedBurn = left.has_value();
    // The setting to offer for the repair: what the backup saved before the unfinished burn
    // holds, else the newest backup of this speaker.
    if (left && left->backupFw != 0)
        found.repairFw = left->backupFw;
    else if (const auto newest =
                 dormane::backup::NewestBackup(core->AttachedVid(), core->AttachedPid()))
        found.repairFw = newest->fwVersion;
}

// --- the download ----------------------------------------------------------------------------

void CWizardWorkers::StartDownload() {
    if (m_downloadThread.joinable())
        m_downloadThread.join();
    m_bDownloadThreadDone = false;
    m_downloadThread = std::thread(DownloadThreadProc, this);
}

unsigned CWizardWorkers::DownloadThreadProc(CWizardWorkers* workers) {
    const std::string url =
        dormane::FirmwareUrl(workers->m_flow.m_bChosenMode, dormane::GetDownloadOptions().baseUrl);
    const int result = dormane::DownloadFile(url, nullptr, &workers->m_ownImage);
    workers->m_post(WM_DOWNLOAD_DONE, result);
    workers->m_bDownloadThreadDone = true;
    return 0;
}

// --- the power-cycle watch -------------------------------------------------------------------

void CWizardWorkers::StartWorker(Worker worker) {
    switch (worker) {
    case WORKER_CHECK:
        StartCheck();
        break;
    case WORKER_DOWNLOAD:
        StartDownload();
        break;
    case WORKER_REPLUG:
        StartReplugWatch();
        break;
    case WORKER_ACCESS:
        StartAccess();
        break;
    }
}

// --- letting Dormane open the speaker ----------------------------------------------------------

void CWizardWorkers::StartAccess() {
    if (m_accessThread.joinable())
        m_accessThread.join(); // the previous run has posted its message and is ending
    m_accessThread = std::thread(AccessThreadProc, this);
}

unsigned CWizardWorkers::AccessThreadProc(CWizardWorkers* workers) {
    workers->m_post(WM_ACCESS_DONE, dormane::AllowSpeakerAccess());
    return 0;
}

void CWizardWorkers::StartReplugWatch() {
    StopReplugWatch();
    m_bStopReplug = false;
    m_bReplugDone = false;
    m_replugThread =
        std::thread(ReplugThreadProc, this, rmSharedBackend(), m_flow.ChosenFirmware());
}

void CWizardWorkers::StopReplugWatch() {
    m_bStopReplug = true;
    if (m_replugThread.joinable())
        m_replugThread.join(); // it looks at the flag between polls
}

unsigned CWizardWorkers::ReplugThreadProc(CWizardWorkers* workers,
                                          std::shared_ptr<dormane::UsbBackend> usb,
                                          uint16_t fwVersion) {
    const dormane::ReplugOutcome outcome =
        dormane::WaitForReplug(*usb, kVendorId, dormane::kDefaultReplugWait,
                               [workers] { return workers->m_bStopReplug.load(); });
    if (!workers->m_bStopReplug)
        workers->m_post(WM_REPLUG_DONE, dormane::ReplugRuns(outcome, fwVersion) ? 1 : 0);
    workers->m_bReplugDone = true;
    return 0;
}

int CWizardWorkers::TestNetwork() {
    return dormane::IsNetworkAlive();
}

void CWizardWorkers::CancelDownloads() {
    dormane::CancelDownloads();
}

dormane::AccessWay CWizardWorkers::SpeakerAccessWay() {
    return dormane::SpeakerAccessWay();
}

int CWizardWorkers::ArrivedSignal() {
    return dormane::ArrivedSignal();
}

CheckFindings CWizardWorkers::TakeCheckFindings() {
    std::lock_guard<std::mutex> guard(m_findingsLock);
    CheckFindings taken = std::move(m_checkFindings);
    m_checkFindings = CheckFindings{};
    return taken;
}
