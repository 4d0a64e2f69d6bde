#pragma once

#include "wizard/core/WizardFlow.h"

#include "Download.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class FWUpdateInterface;
namespace dormane {
class UsbBackend;
}

// The wizard's worker threads and the engine they share, apart from any window: the device
// check, the download and the power-cycle watch each run on a thread of their own and end by
// posting one message to the window. Both wizard windows (Qt, Win32) own one and hand it a
// poster; the threads never touch a window. These are the flow's services, the same for
// both views.
//
// Ownership: the flow and the poster's window must outlive this object; its destructor
// waits for every thread, so nothing is posted after it.
class CWizardWorkers : public IWizardServices {
public:
    // Queues a message for the window thread; called from the workers.
    using Poster = std::function<void(unsigned message, intptr_t wParam)>;

    static constexpr uint16_t kVendorId = 0x0D8C;
    static constexpr uint16_t kDefaultProductId = 0x0082;

    CWizardWorkers(CWizardFlow& flow, Poster post);
    ~CWizardWorkers() override;
    CWizardWorkers(const CWizardWorkers&) = delete;
    CWizardWorkers& operator=(const CWizardWorkers&) = delete;

    // --- window thread -------------------------------------------------------------------
    // Creates the engine facade and initialises it; returns Init's status.
    int InitEngine();
    FWUpdateInterface* Engine() const { return m_pUpdate.get(); }

    // --- the flow's services (IWizardServices) -----------------------------------------------
    // The thread the flow asks for.
    void StartWorker(Worker worker) override;
    // One thread per visit of the check page, of the progress page, of the power-cycle page.
    void StartCheck();
    // Asks the running check to end soon: its attach stops between two transfers (never
    // while the size probe's marker is on the EEPROM) and no other attach follows. The check
    // still posts WM_CHECK_DONE.
    void CancelCheck() override;
    void StartDownload();
    void StartReplugWatch();
    // Runs the access helper (Windows' prompt first) and posts WM_ACCESS_DONE.
    void StartAccess();
    // Stops the power-cycle watch if it runs and waits for it; it posts nothing after.
    void StopReplugWatch() override;
    // Waits for every worker; a running download is cancelled, again and again until it
    // ends (one that had not begun listening for the cancel yet is cancelled too).
    void WaitForAll();
    // The watch has posted its message (or was stopped) and its thread is ending.
    bool ReplugWatchDone() const { return m_bReplugDone.load(); }

    void DetachSpeaker() override;
    // Hands the downloaded image to the engine; it must hold fwVersion.
    int StartBurn(uint16_t fwVersion) override;
    int BurnProgress(int& percent) override;
    int TestNetwork() override;
    void CancelDownloads() override;
    dormane::AccessWay SpeakerAccessWay() override;
    int ArrivedSignal() override;
    CheckFindings TakeCheckFindings() override;

    // --- device-check thread ---------------------------------------------------------------
    // Attaches the speaker (discovery as fallback), reads its firmware version and what it
    // needs repaired, and stores what it found for TakeCheckFindings; returns the check's
    // status.
    int CheckDevice();

    std::unique_ptr<FWUpdateInterface> m_pUpdate;
    // Written by the check thread before it posts WM_CHECK_DONE, read after.
    bool m_bAttached = false;
    uint16_t m_wPid = 0xFFFF;

private:
    static unsigned CheckDeviceThreadProc(CWizardWorkers* workers);
    static unsigned DownloadThreadProc(CWizardWorkers* workers);
    static unsigned AccessThreadProc(CWizardWorkers* workers);
    static unsigned ReplugThreadProc(CWizardWorkers* workers,
                                     std::shared_ptr<dormane::UsbBackend> usb, uint16_t fwVersion);
    void NoteDamage(CheckFindings& found) const;

    CWizardFlow& m_flow;
    Poster m_post;
    std::thread m_checkThread;
    std::thread m_downloadThread;
    std::thread m_replugThread;
    std::thread m_accessThread;
    std::atomic<bool> m_bCheckCancelled{false};
    std::atomic<bool> m_bStopReplug{false};
    std::atomic<bool> m_bReplugDone{true};
    std::atomic<bool> m_bDownloadThreadDone{true}; // set by the download thread at its end
    // The image this wizard downloaded, which its burn reads; written by the download thread
    // before it posts WM_DOWNLOAD_DONE, read after.
    dormane::OwnImage m_ownImage;
    // What the last check found: stored by the check thread before it posts WM_CHECK_DONE,
    // taken by the window thread when the message arrives.
    std::mutex m_findingsLock;
    CheckFindings m_checkFindings;
};
