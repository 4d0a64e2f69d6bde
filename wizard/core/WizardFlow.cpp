#include "wizard/core/WizardFlow.h"

#include "Download.h"
#include "Network.h"
#include "Status.h"

namespace status = dormane::status;

namespace {

using Steps = IWizardView::Steps;
constexpr IWizardView::Frame kPageFrames[] = {
    {Steps::Hidden, "Start", true, false},  // PAGE_START
    {Steps::Shown, "Next", true, true},     // PAGE_STEP1
    {Steps::Shown, "Next", false, false},   // PAGE_CHECK
    {Steps::Unchanged, "Next", true, true}, // PAGE_STEP2
    {Steps::Shown, "Next", false, false},   // PAGE_STEP3
    {Steps::Shown, "Next", true, false},    // PAGE_STEP4
    {Steps::Hidden, "Finish", true, false}, // PAGE_FINISH
};

dormane::res::AccessPage NoAccessPage(dormane::AccessWay way) {
    switch (way) {
    case dormane::AccessWay::AllowHelper:
        return dormane::res::AccessPage::Allow;
    case dormane::AccessWay::NotSupported:
        return dormane::res::AccessPage::NotSupported;
    case dormane::AccessWay::InstallRule:
        break;
    }
    return dormane::res::AccessPage::InstallRule;
}

} // namespace

const IWizardView::Frame* CWizardFlow::PageFrame(int page) {
    if (page < PAGE_START || page > PAGE_FINISH)
        return nullptr;
    return &kPageFrames[page];
}

int CWizardFlow::StepOfPage(int page) {
    switch (page) {
    case PAGE_CHECK:
    case PAGE_STEP2:
        return 1;
    case PAGE_STEP3:
        return 2;
    case PAGE_STEP4:
    case PAGE_FINISH:
        return 3;
    default:
        return 0;
    }
}

IWizardView::Focus CWizardFlow::MainAction(int page, bool mode) {
    using Focus = IWizardView::Focus;
    if (page == PAGE_STEP2)
        return mode ? Focus::Enable : Focus::Disable;
    const IWizardView::Frame* frame = PageFrame(page);
    return frame && frame->nextShown ? Focus::Next : Focus::None;
}

// --- pages ---------------------------------------------------------------------------------

int CWizardFlow::SwitchPage(int page) {
    const IWizardView::Frame* frame = PageFrame(page);
    if (!frame)
        return 0;
    m_view.SetFrame(*frame);
    // The mode chosen on the mode page is the mode that is downloaded and written.
    if (page == PAGE_STEP3) {
        bool mode = false;
        if (m_view.ReadChosenMode(mode))
            m_bChosenMode = mode;
    }
    if (page != PAGE_STEP4)
        m_services.StopReplugWatch();
    m_view.ShowPage(page);
    m_view.FocusMainAction(MainAction(page, m_bCurrentMode));
    switch (page) {
    case PAGE_CHECK:
        m_bCheckRunning = true;
        m_services.StartWorker(IWizardServices::WORKER_CHECK);
        break;
    case PAGE_STEP3:
        m_bDownloadRunning = true;
        m_services.StartWorker(IWizardServices::WORKER_DOWNLOAD);
        break;
    case PAGE_STEP4:
        m_services.StartWorker(IWizardServices::WORKER_REPLUG);
        break;
    default:
        break;
    }
    m_nCurPage = page;
    m_view.SetStepCurrent(StepOfPage(page));
    return 1;
}

void CWizardFlow::ShowError(unsigned code) {
    m_view.HideAll();
    const int answer = m_view.ShowWarning(code);
    m_services.DetachSpeaker();
    SwitchPage(answer == kAnswerOk ? PAGE_CHECK : PAGE_STEP1);
}

void CWizardFlow::ShowUnsupported() {
    m_view.HideAll();
    const int answer = m_view.ShowWarning(WARN_UNSUPPORTED);
    m_services.DetachSpeaker();
    if (answer == kAnswerOk)
        SwitchPage(PAGE_STEP1);
    else
        EndWizard();
}

void CWizardFlow::ShowSpeakerBusy() {
    m_view.HideAll();
    const int answer = m_view.ShowWarning(WARN_SPEAKER_BUSY);
    m_services.DetachSpeaker();
    if (answer == kAnswerOk)
        SwitchPage(PAGE_CHECK);
    else
        EndWizard();
}

void CWizardFlow::ShowNoAccess(dormane::res::AccessPage page) {
    using dormane::res::AccessPage;
    m_view.HideAll();
    const int answer = m_view.ShowNoAccess(page);
    m_services.DetachSpeaker();
    const bool helper = page == AccessPage::Allow || page == AccessPage::AllowRefused ||
                        page == AccessPage::AllowFailed;
    if (answer == kAnswerOk && helper)
        StartAllow();
    else if (answer == kAnswerOk)
        SwitchPage(PAGE_CHECK); // Retry, once the rule is in and the speaker plugged in again
    else if (helper)
        SwitchPage(PAGE_STEP1); // "Back"
    else
        EndWizard(); // "Exit Tool": the computer must change first (a rule, a restart)
}

void CWizardFlow::StartAllow() {
    // The check page, without its worker: the helper runs first, the check after it.
    m_view.SetFrame(kPageFrames[PAGE_CHECK]);
    m_view.ShowPage(PAGE_CHECK);
    m_view.FocusMainAction(MainAction(PAGE_CHECK, m_bCurrentMode));
    m_nCurPage = PAGE_CHECK;
    m_view.SetStepCurrent(StepOfPage(PAGE_CHECK));
    m_bAccessRunning = true;
    m_services.StartWorker(IWizardServices::WORKER_ACCESS);
}

// --- navigation ----------------------------------------------------------------------------

void CWizardFlow::OnBnClickedNext() {
    if (m_bEnded || !kPageFrames[m_nCurPage].nextShown)
        return;
    if (m_nCurPage >= PAGE_START && m_nCurPage < PAGE_FINISH)
        SwitchPage(m_nCurPage + 1);
    else
        EndWizard();
}

void CWizardFlow::OnBnClickedBack() {
    if (m_bEnded || !kPageFrames[m_nCurPage].backShown)
        return;
    if (m_nCurPage == PAGE_STEP2)
        SwitchPage(PAGE_STEP1); // the check page is skipped
    else if (m_nCurPage > PAGE_START)
        SwitchPage(m_nCurPage - 1);
}

bool CWizardFlow::BurnRunning() {
    int percent = 0;
    return m_services.BurnProgress(percent) == status::kBurnRunning;
}

void CWizardFlow::RequestClose() {
    if (m_bEnded || m_bClosePending)
        return;
    // Closing now would leave a half-written EEPROM.
    if (BurnRunning()) {
        m_view.ShowMessage(kBurnRunningText);
        return;
    }
    // A worker uses the window until its message arrives: close then. The access helper
    // is not stopped: it finishes, or undoes its own steps.
    if (WorkerRunning()) {
        m_bClosePending = true;
        m_view.ShowClosePending();
        // The check's image read can last minutes on a slow speaker: it stops between two
        // transfers instead.
        if (m_bCheckRunning)
            m_services.CancelCheck();
        if (m_bDownloadRunning) {
            m_services.CancelDownloads();
            m_view.SetTimer(IDT_CANCEL_DOWNLOAD, kProgressPeriodMs);
        }
        return;
    }
    EndWizard();
}

void CWizardFlow::EndWizard() {
    if (m_bEnded)
        return;
    m_bEnded = true;
    m_view.KillTimer(IDT_UPDATE_PROGRESS);
    m_view.KillTimer(IDT_CANCEL_DOWNLOAD);
    // The watch would post to a window that is gone.
    m_services.StopReplugWatch();
    m_view.Close();
}

// --- messages and the progress timer -------------------------------------------------------

bool CWizardFlow::WindowProc(unsigned message, intptr_t wParam, intptr_t) {
    switch (message) {
    case WM_CHECK_DONE:
        // Only a running check has findings to hand over: on Windows the dialog manager's
        // DM_SETDEFID carries the same number.
        if (m_bCheckRunning)
            m_findings = m_services.TakeCheckFindings();
        m_bCheckRunning = false;
        break;
    case WM_DOWNLOAD_DONE:
        m_bDownloadRunning = false;
        m_view.KillTimer(IDT_CANCEL_DOWNLOAD);
        break;
    case WM_ACCESS_DONE:
        m_bAccessRunning = false;
        break;
    case WM_UPDATE_DONE:
    case WM_NETTEST_DONE:
    case WM_REPLUG_DONE:
    case WM_CLOSE:
        break;
    default:
        return false;
    }
    if (m_bEnded)
        return true;
    if (m_bClosePending) {
        // The close waited for this worker; the wizard goes no further.
        if (!WorkerRunning())
            EndWizard();
        return true;
    }

    switch (message) {
    case WM_CHECK_DONE:
        if (wParam == status::kSpeakerBusy)
            ShowSpeakerBusy(); // another program is burning it
        else if (wParam == status::kSuccess)
            m_view.Post(WM_NETTEST_DONE, m_services.TestNetwork() == dormane::kNetworkAlive
                                             ? dormane::kNetworkAlive
                                             : dormane::kNetworkDown);
        else if ((wParam == status::kFailure || wParam == status::kNoDevice) &&
                 m_findings.notAccessible)
            ShowNoAccess(NoAccessPage(m_services.SpeakerAccessWay()));
        else if (wParam == status::kFailure || wParam == status::kNoDevice)
            ShowError(WARN_NO_SPEAKER);
        break;
    case WM_ACCESS_DONE:
        if (wParam == dormane::kAccessAllowed)
            SwitchPage(PAGE_CHECK);
        else if (wParam == dormane::kAccessRefused)
            ShowNoAccess(dormane::res::AccessPage::AllowRefused);
        else if (wParam == dormane::kAccessRestart)
            ShowNoAccess(dormane::res::AccessPage::AllowRestart);
        else
            ShowNoAccess(dormane::res::AccessPage::AllowFailed);
        break;
    case WM_DOWNLOAD_DONE: {
        const int started = wParam == dormane::kDownloadOk ? StartUpdate() : status::kFailure;
        if (started == status::kSpeakerBusy)
            ShowSpeakerBusy(); // another program took the speaker since the check
        else if (started != status::kSuccess)
            ShowError(WARN_UPDATE_FAILED);
        break;
    }
    case WM_UPDATE_DONE:
        // Asked to end while the burn ran (a logout, a polite kill): it has ended now.
        if (m_services.ArrivedSignal() != 0) {
            m_nExitCode = wParam == status::kBurnVerified ? 0 : kExitBurnFailed;
            EndWizard();
        } else if (wParam == status::kBurnVerified)
            SwitchPage(PAGE_STEP4);
        else
            ShowError(WARN_UPDATE_FAILED);
        break;
    case WM_NETTEST_DONE:
        if (wParam == dormane::kNetworkAlive) {
            DecideCurrentMode();
            SwitchPage(PAGE_STEP2);
            if (!NeedsRepair() && m_findings.fwVersion != "0803" && m_findings.fwVersion != "0813")
                ShowUnsupported();
        } else {
            ShowError(WARN_NO_NETWORK);
        }
        break;
    case WM_REPLUG_DONE:
        // The speaker is back with the firmware just written: the switch took effect, so
        // the finish page follows without "Next". Otherwise "Next" stays the way on.
        if (wParam == 1 && m_nCurPage == PAGE_STEP4)
            SwitchPage(PAGE_FINISH);
        break;
    case WM_CLOSE:
        RequestClose();
        break;
    }
    return true;
}

int CWizardFlow::StartUpdate() {
    // Only the image of the chosen mode may be written, whatever the server sent.
    const int result = m_services.StartBurn(ChosenFirmware());
    if (result == status::kSuccess)
        m_view.SetTimer(IDT_UPDATE_PROGRESS, kProgressPeriodMs);
    return result;
}

void CWizardFlow::OnTimer(int id) {
    if (id == IDT_CANCEL_DOWNLOAD) {
        m_services.CancelDownloads();
        return;
    }
    if (id != IDT_UPDATE_PROGRESS)
        return;
    int percent = 0;
    const int state = m_services.BurnProgress(percent);
    if (state == status::kBurnRunning) {
        m_view.SetProgress(percent);
        return;
    }
    // A burn that reports success short of 100 percent counts as failed.
    const bool done = state == status::kBurnVerified && percent == 100;
    m_view.Post(WM_UPDATE_DONE, done ? status::kBurnVerified : status::kBurnFailed);
    m_view.KillTimer(IDT_UPDATE_PROGRESS);
}

// --- the current setting -------------------------------------------------------------------

// The fourth character of the version text "0" means auto-standby is disabled.
static bool TextSaysStandby(const std::string& text) {
    return !(text.size() > 3 && text[3] == '0');
}

bool CWizardFlow::ClassifyCurrentSetting(const std::string& text) {
    m_bCurrentMode = TextSaysStandby(text);
    return m_bCurrentMode;
}

bool CWizardFlow::CurrentModeOf(const CheckFindings& found) {
    // "Enable" unless a backup says the speaker ran with auto-standby off.
    if (found.NeedsRepair())
        return found.repairFw != kAlwaysOnFirmware;
    // The version text stays empty when the first attach succeeds (discovery does not run),
    // so the firmware version word decides whenever it names one of the two builds.
    if (found.fwVersion == "0803")
        return false;
    if (found.fwVersion == "0813")
        return true;
    return TextSaysStandby(found.versionText);
}

bool CWizardFlow::DecideCurrentMode() {
    m_bCurrentMode = CurrentModeOf(m_findings);
    return m_bCurrentMode;
}
