#pragma once

#include "wizard/core/SpeakerAccess.h"
#include "wizard/core/WarningTexts.h"
#include "wizard/core/WizardMessages.h"

#include <cstdint>
#include <string>

// What a device check found. The check's thread fills one and stores it before it posts
// WM_CHECK_DONE; the window thread takes it when the message arrives, so the flow never
// reads what another thread is writing.
struct CheckFindings {
    std::string versionText; // from discovery, when the first attach failed
    std::string fwVersion;   // the version word as four hexadecimal digits
    bool damaged = false;    // no valid image on the EEPROM
    bool unfinishedBurn = false;
    uint16_t repairFw = 0; // the backup's firmware, 0 when there is none
    // The speaker is connected, but the system did not let the check open it.
    bool notAccessible = false;

    // A damaged EEPROM or an unfinished burn: the mode page comes next instead of the
    // unsupported-speaker warning.
    bool NeedsRepair() const { return damaged || unfinishedBurn; }
};

// What the flow asks of the view that shows the wizard (the Qt window, the Win32 window).
// Every call comes on the window thread; none of them decides anything.
class IWizardView {
public:
    // The frame's buttons for a page.
    enum class Steps { Hidden, Shown, Unchanged };
    struct Frame {
        Steps steps;      // the four step buttons
        const char* next; // the text of "Next"
        bool nextShown;
        bool backShown; // its text is always "Back"
    };

    // What takes the keyboard focus when a page shows: the page's way on, never the close
    // button. Enter presses "Next" (its text may be Start or Finish) unless the focus is on
    // another push button; on the mode page the focus is on the option shown as chosen.
    enum class Focus { None, Next, Enable, Disable };

    virtual ~IWizardView() = default;

    // Shows the page and hides the others. The mode page shows CWizardFlow::m_bCurrentMode,
    // the finish page CWizardFlow::m_bChosenMode, the check page its animation.
    virtual void ShowPage(int page) = 0;
    virtual void SetFrame(const Frame& frame) = 0;
    // Puts the keyboard focus on the page's main action (None: on the window itself, where
    // Enter and Space press nothing).
    virtual void FocusMainAction(Focus focus) = 0;
    // Marks step button 0 to 3 as the current one and the others as normal.
    virtual void SetStepCurrent(int step) = 0;
    // Hides the step buttons, the pages, "Next" and "Back" (behind a warning).
    virtual void HideAll() = 0;
    // Runs warning 101 to 105 modally; returns CWizardFlow::kAnswerOk or IDCANCEL.
    virtual int ShowWarning(unsigned code) = 0;
    // Runs the version of warning 106 (the speaker is connected but may not be opened)
    // modally; returns CWizardFlow::kAnswerOk or IDCANCEL.
    virtual int ShowNoAccess(dormane::res::AccessPage page) = 0;
    // A message box with an OK button.
    virtual void ShowMessage(const char* text) = 0;
    // The mode the mode page shows now; false while the page was never made.
    virtual bool ReadChosenMode(bool& mode) = 0;
    virtual void SetProgress(int percent) = 0;
    // Queues a message for WindowProc.
    virtual void Post(unsigned message, intptr_t wParam) = 0;
    virtual void SetTimer(int id, int milliseconds) = 0;
    virtual void KillTimer(int id) = 0;
    // A close waits for a worker: show that it was seen and take no more input.
    virtual void ShowClosePending() = 0;
    // Ends the wizard's window; called once, after the power-cycle watch has stopped.
    virtual void Close() = 0;
};

// What the flow asks of the engine and the worker threads, apart from any view; called on
// the window thread. CWizardWorkers implements it once for both views.
class IWizardServices {
public:
    enum Worker {
        WORKER_CHECK,    // the device check; ends with WM_CHECK_DONE
        WORKER_DOWNLOAD, // the image of the chosen mode; ends with WM_DOWNLOAD_DONE
        WORKER_REPLUG,   // the power-cycle watch; may end with WM_REPLUG_DONE
        WORKER_ACCESS,   // dormane::AllowSpeakerAccess; ends with WM_ACCESS_DONE
    };

    virtual ~IWizardServices() = default;

    virtual void StartWorker(Worker worker) = 0;
    // Asks a running device check to stop soon (it never stops while the EEPROM holds the
    // size probe's marker); it still ends with WM_CHECK_DONE.
    virtual void CancelCheck() = 0;
    // Stops the power-cycle watch if it runs and waits for it; it posts nothing after.
    virtual void StopReplugWatch() = 0;
    // The network test: dormane::kNetworkAlive or kNetworkDown.
    virtual int TestNetwork() = 0;
    // Asks every running download to stop.
    virtual void CancelDownloads() = 0;
    // Starts the burn of the downloaded image, which must be fwVersion; an engine status.
    virtual int StartBurn(uint16_t fwVersion) = 0;
    // The burn's state (kBurnRunning, kBurnVerified, ...) and its percentage.
    virtual int BurnProgress(int& percent) = 0;
    virtual void DetachSpeaker() = 0;
    // How this computer can let Dormane open the speaker.
    virtual dormane::AccessWay SpeakerAccessWay() = 0;
    // The signal that asked the program to end, 0 when none did.
    virtual int ArrivedSignal() = 0;
    // What the check that posted WM_CHECK_DONE found; taken once, when the message arrives.
    virtual CheckFindings TakeCheckFindings() = 0;
};

// The wizard's decisions, apart from any window: the page sequence and its buttons, the
// routing of the custom messages and their result codes, the progress timer, the answers to
// the warnings, the close while a worker runs and the current-setting check.
class CWizardFlow {
public:
    enum {
        PAGE_START = 0,
        PAGE_STEP1 = 1,
        PAGE_CHECK = 2,
        PAGE_STEP2 = 3,
        PAGE_STEP3 = 4,
        PAGE_STEP4 = 5,
        PAGE_FINISH = 6,
    };
    // The warning's answers: the dialog's IDOK and IDCANCEL (named apart from the Windows
    // macros of the same values).
    static constexpr int kAnswerOk = 1;
    static constexpr int kAnswerCancel = 2;
    // The warning table's codes, named in the flow's scope.
    static constexpr unsigned WARN_NO_SPEAKER = dormane::res::WARN_NO_SPEAKER;
    static constexpr unsigned WARN_NO_NETWORK = dormane::res::WARN_NO_NETWORK;
    static constexpr unsigned WARN_UPDATE_FAILED = dormane::res::WARN_UPDATE_FAILED;
    static constexpr unsigned WARN_UNSUPPORTED = dormane::res::WARN_UNSUPPORTED;
    static constexpr unsigned WARN_SPEAKER_BUSY = dormane::res::WARN_SPEAKER_BUSY;
    static constexpr unsigned WARN_NO_ACCESS = dormane::res::WARN_NO_ACCESS;
    static constexpr int IDT_UPDATE_PROGRESS = 256;
    // While a close waits for a download, the cancel is repeated on this timer, so that a
    // download that had not begun when the close came is cancelled too.
    static constexpr int IDT_CANCEL_DOWNLOAD = 257;
    static constexpr int kProgressPeriodMs = 100;
    static constexpr uint16_t kStandbyFirmware = 0x0813;  // "Enable"
    static constexpr uint16_t kAlwaysOnFirmware = 0x0803; // "Disable"
    static constexpr int kExitBurnFailed = 3;
    static constexpr const char* kBurnRunningText =
        "The setting is being updated. Please wait until it has finished.";

    CWizardFlow(IWizardView& view, IWizardServices& services)
        : m_view(view), m_services(services) {}

    // The frame's buttons of a page (a page index out of range gets none).
    static const IWizardView::Frame* PageFrame(int page);
    // The step button (0 to 3) that is current on a page.
    static int StepOfPage(int page);
    // What has the keyboard focus on a page; mode is the option the mode page shows.
    static IWizardView::Focus MainAction(int page, bool mode);

    int SwitchPage(int page);
    // "Next" and "Back" act only where the page shows them: Enter may reach a hidden
    // default button.
    void OnBnClickedNext();
    void OnBnClickedBack();
    // A close from the close button, the window manager or Escape: refused with a message
    // while a burn runs, deferred while a worker runs (which is asked to stop), otherwise
    // the end.
    void RequestClose();
    // Reacts to a posted message; returns true when it was one of the wizard's.
    bool WindowProc(unsigned message, intptr_t wParam, intptr_t lParam);
    void OnTimer(int id);
    int StartUpdate();

    // The fourth character of the discovery's version text "0" means auto-standby is
    // disabled, anything else (none included) that it is enabled.
    bool ClassifyCurrentSetting(const std::string& text);
    // The current mode from the firmware version word when it names one of the two builds,
    // otherwise from the version text. A speaker that needs repair gets the setting of its
    // backup instead, or "Enable" without one.
    static bool CurrentModeOf(const CheckFindings& found);
    // Sets m_bCurrentMode from what the last check found.
    bool DecideCurrentMode();
    bool NeedsRepair() const { return m_findings.NeedsRepair(); }
    // What the last check found (empty before its WM_CHECK_DONE arrived).
    const CheckFindings& Findings() const { return m_findings; }

    bool Ended() const { return m_bEnded; }
    bool ClosePending() const { return m_bClosePending; }
    bool CheckRunning() const { return m_bCheckRunning; }
    bool DownloadRunning() const { return m_bDownloadRunning; }
    bool AccessRunning() const { return m_bAccessRunning; }
    // 0, or kExitBurnFailed when a signal ended the program right after a failed burn.
    int ExitCode() const { return m_nExitCode; }
    // The image of the chosen mode.
    uint16_t ChosenFirmware() const { return m_bChosenMode ? kStandbyFirmware : kAlwaysOnFirmware; }

    int m_nCurPage = PAGE_START;
    bool m_bCurrentMode = false;
    bool m_bChosenMode = false;

private:
    void ShowError(unsigned code);
    void ShowUnsupported();
    // Another program holds the speaker: Retry checks again, the other answer ends.
    void ShowSpeakerBusy();
    // The speaker is there but may not be opened: how to allow it, never "not found".
    void ShowNoAccess(dormane::res::AccessPage page);
    // Runs the access helper while the check page shows; the check follows its message.
    void StartAllow();
    bool WorkerRunning() const { return m_bCheckRunning || m_bDownloadRunning || m_bAccessRunning; }
    void EndWizard();
    bool BurnRunning();

    IWizardView& m_view;
    IWizardServices& m_services;
    CheckFindings m_findings;
    bool m_bCheckRunning = false;    // from its start until its message arrived
    bool m_bDownloadRunning = false; // likewise
    bool m_bAccessRunning = false;   // likewise
    bool m_bClosePending = false;
    bool m_bEnded = false;
    int m_nExitCode = 0;
};
