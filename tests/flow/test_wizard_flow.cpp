// Whole walks through the wizard's flow with a fake window: what the user does and what the
// workers post, in order, and what the flow asked the window to do.
#include "wizard/core/WizardFlow.h"

#include "Download.h"
#include "Network.h"
#include "Status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace status = dormane::status;

namespace {

// What the device check finds, handed to the flow with WM_CHECK_DONE, as the real worker's
// findings are.
struct Speaker {
    // Defaults describe a healthy speaker whose firmware word is "0803", with no backup (repairFw
    // 0). ANewCheckForgetsTheRepair relies on these defaults when it checks with Speaker{} and
    // then expects the findings' word to be "0803".
    std::string fwVersion = "0803";
    std::string versionText;
    bool damaged = false;
    bool unfinishedBurn = false;
    // Firmware of the backup image, used when the speaker is damaged or has an unfinished burn.
    // Zero means there is none: the mode table then expects "Enable" (true) and the
    // unfinished-burn walk expects "burn 0813".
    uint16_t repairFw = 0;
    bool notAccessible = false; // on the bus, but the system refused to let it be opened
};

// Stands in for the view and the services at once: records every request as a short line,
// in one log, and answers warnings from a script.
class FakeWindow : public IWizardView, public IWizardServices {
public:
    // Set right after the flow is built, because the flow takes this window in its constructor.
    // ShowPage dereferences it on the mode page, so it must be set before the first SwitchPage.
    CWizardFlow* flow = nullptr;
    Speaker speaker;
    // Filled by StartWorker(WORKER_CHECK) and emptied by TakeCheckFindings. The flow therefore
    // sees a check's findings only when it takes them, not when the check starts.
    CheckFindings checked; // what the last check started found
    // The answers the fake gives to the flow's queries: network test, burn start, engine state and
    // percent, the signal, and this computer's access way. Each walk overwrites them before its
    // steps run.
    int network = dormane::kNetworkAlive;
    int burnStart = status::kSuccess;
    int burnState = status::kBurnIdle;
    int burnPercent = 0;
    // Returned by ArrivedSignal. The signal walks set it to 15 and expect the flow to end as soon
    // as the burn's result arrives.
    int signal = 0;
    dormane::AccessWay accessWay = dormane::AccessWay::InstallRule;
    // Scripted answers to warnings and no-access pages, consumed from the front, one per prompt.
    // The walk fails if any remain unasked.
    std::deque<int> answers;
    // One log for both interfaces, so InOrder can check the order of page, worker, post, timer and
    // warning lines against each other.
    std::vector<std::string> log;
    // What the flow posted, held until a Pump step delivers it. A post is therefore never handled
    // inside the call that made it.
    std::deque<std::pair<unsigned, intptr_t>> posted;
    // Codes in the order they were asked. No-access pages are recorded under WARN_NO_ACCESS, so
    // walks list them beside ordinary warnings.
    std::vector<unsigned> warnings;
    // Holds the address of the frame the flow passed, not a copy. The frame must outlive the check
    // that reads it after SwitchPage.
    const Frame* frame = nullptr;
    Focus focus = Focus::None;
    // Counts FocusMainAction calls, so the keyboard test can require exactly one per page switch.
    int focusCalls = 0;
    // -1 until the flow calls SetStepCurrent. Every page in kPages expects 0 or more, so the
    // initial value would show a switch that never set the step.
    int currentStep = -1;
    // ReadChosenMode fails until the mode page has been shown. modeOnPage then holds the option
    // marked there, which Toggle flips.
    bool modePageMade = false;
    bool modeOnPage = false;
    // Each walk requires exactly one Close when it ends and none otherwise, so a second close
    // request would show up here.
    int closes = 0;

    void Note(const std::string& line) { log.push_back(line); }

    // Like the real page, the mode page opens with the flow's current setting marked. A Toggle
    // step later picks the other one.
    void ShowPage(int page) override {
        if (page == CWizardFlow::PAGE_STEP2) {
            modePageMade = true;
            modeOnPage = flow->m_bCurrentMode; // the page shows the current setting
        }
        Note("page " + std::to_string(page));
    }
    // Keeps only a pointer; see frame above.
    void SetFrame(const Frame& f) override { frame = &f; }
    void FocusMainAction(Focus f) override {
        focus = f;
        ++focusCalls;
    }
    void SetStepCurrent(int step) override { currentStep = step; }
    void HideAll() override { Note("hide"); }
    // The log line comes before the answer, so "warning N" lines sit between what led to the
    // prompt and what the answer caused.
    int ShowWarning(unsigned code) override {
        Note("warning " + std::to_string(code));
        return Answer(code);
    }
    // Logs which no-access page was shown, by its short name. The answer comes from the same
    // script as warnings.
    int ShowNoAccess(dormane::res::AccessPage page) override {
        Note(std::string("no-access ") + AccessPageName(page));
        return Answer(CWizardFlow::WARN_NO_ACCESS);
    }
    // Short names used in the "no-access ..." log lines the walks expect. "?" covers any value
    // outside the listed enumerators.
    static const char* AccessPageName(dormane::res::AccessPage page) {
        using dormane::res::AccessPage;
        switch (page) {
        case AccessPage::InstallRule:
            return "rule";
        case AccessPage::Allow:
            return "allow";
        case AccessPage::AllowRefused:
            return "refused";
        case AccessPage::AllowFailed:
            return "failed";
        case AccessPage::AllowRestart:
            return "restart";
        case AccessPage::NotSupported:
            return "unsupported";
        }
        return "?";
    }
    dormane::AccessWay SpeakerAccessWay() override { return accessWay; }
    // Records the code before answering. An unscripted prompt adds a non-fatal failure and answers
    // Cancel, so the walk still runs to its end and reports everything else.
    int Answer(unsigned code) {
        warnings.push_back(code);
        if (answers.empty()) {
            ADD_FAILURE() << "warning " << code << " has no scripted answer";
            return CWizardFlow::kAnswerCancel;
        }
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void ShowMessage(const char* text) override { Note(std::string("message ") + text); }
    // Returns false while the mode page was never made, leaving mode untouched. Otherwise it
    // returns the option currently marked, after any Toggle steps.
    bool ReadChosenMode(bool& mode) override {
        if (!modePageMade)
            return false;
        mode = modeOnPage;
        return true;
    }
    // For the check worker the findings are copied field by field from the current speaker onto
    // fresh CheckFindings. A change to window.speaker before the next check therefore takes
    // effect, and fields not copied keep their defaults.
    void StartWorker(Worker worker) override {
        switch (worker) {
        case WORKER_CHECK:
            checked = CheckFindings{};
            checked.fwVersion = speaker.fwVersion;
            checked.versionText = speaker.versionText;
            checked.damaged = speaker.damaged;
            checked.unfinishedBurn = speaker.unfinishedBurn;
            checked.repairFw = speaker.repairFw;
            checked.notAccessible = speaker.notAccessible;
            Note("worker check");
            break;
        case WORKER_ACCESS:
            Note("worker access");
            break;
        case WORKER_DOWNLOAD:
            Note("worker download");
            break;
        case WORKER_REPLUG:
            Note("worker replug");
            break;
        }
    }
    void CancelCheck() override { Note("cancel check"); }
    // Does nothing and logs nothing, so no walk can expect or forbid it.
    void StopReplugWatch() override {}
    // The log format "post <message> <wParam>" is what kPostNetAlive, kPostVerified and
    // kPostBurnFailed are built to match.
    void Post(unsigned message, intptr_t wParam) override {
        Note("post " + std::to_string(message) + " " + std::to_string(wParam));
        posted.emplace_back(message, wParam);
    }
    // Answers at once with the configured value. A network walk sets kNetworkDown here to get
    // warning 102 after a successful check.
    int TestNetwork() override { return network; }
    // Logged as "timer+<id> <ms>" and "timer-<id>". The literal ids in kProgressOn, kCancelOn and
    // the end check must agree with the ids the flow passes.
    void SetTimer(int id, int milliseconds) override {
        Note("timer+" + std::to_string(id) + " " + std::to_string(milliseconds));
    }
    void KillTimer(int id) override { Note("timer-" + std::to_string(id)); }
    void CancelDownloads() override { Note("cancel"); }
    // The version is logged as four upper-case hex digits, e.g. 0x0813 gives "burn 0813", matching
    // the speakers' word strings. Only a successful start resets the engine to running at 0%. A
    // refusal leaves the engine state as it was and returns the code.
    int StartBurn(uint16_t fwVersion) override {
        char text[16];
        std::snprintf(text, sizeof text, "burn %04X", static_cast<unsigned>(fwVersion));
        Note(text);
        if (burnStart == status::kSuccess) {
            burnState = status::kBurnRunning;
            burnPercent = 0;
        }
        return burnStart;
    }
    // Reports whatever the last Tick step set; between ticks the value stays put.
    int BurnProgress(int& percent) override {
        percent = burnPercent;
        return burnState;
    }
    void SetProgress(int percent) override { Note("progress " + std::to_string(percent)); }
    void DetachSpeaker() override { Note("detach"); }
    void ShowClosePending() override { Note("pending"); }
    int ArrivedSignal() override { return signal; }
    // Taken once, as the real worker's slot is.
    CheckFindings TakeCheckFindings() override { return std::exchange(checked, CheckFindings{}); }
    void Close() override {
        ++closes;
        Note("close");
    }
};

// One thing that happens to the wizard.
struct Step {
    // Message and Tick use value; Tick also uses percent. The other kinds carry only their kind.
    enum Kind { Next, Back, Close, Toggle, Message, Tick, CancelTick, Pump } kind;
    unsigned message = 0;
    intptr_t value = 0; // the message's wParam, or the burn's state for Tick
    int percent = 0;
};
// Aggregate initialisation sets only kind; the other fields keep their zero defaults.
Step Next() {
    return {Step::Next};
}
Step Back() {
    return {Step::Back};
}
Step CloseClick() {
    return {Step::Close};
}
// The user picks the other setting on the mode page.
Step Toggle() {
    return {Step::Toggle};
}
Step Msg(unsigned message, intptr_t value) {
    return {Step::Message, message, value};
}
// The progress timer fires while the engine reports this state.
Step Tick(int state, int percent) {
    // The engine state travels in value, as the comment on the field says, and percent sets the
    // reported progress.
    return {Step::Tick, 0, state, percent};
}
Step CancelTick() {
    return {Step::CancelTick};
}
// The window's queue delivers what was posted, the flow's own posts included.
Step Pump() {
    return {Step::Pump};
}

// Each step drives one entry point of the flow. Message and Pump require WindowProc to claim the
// message, so a walk also checks that every wizard message is handled.
void RunSteps(CWizardFlow& flow, FakeWindow& window, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        switch (step.kind) {
        case Step::Next:
            flow.OnBnClickedNext();
            break;
        case Step::Back:
            flow.OnBnClickedBack();
            break;
        case Step::Close:
            flow.RequestClose();
            break;
        case Step::Toggle:
            // Changes only what the page shows. The flow learns of it later, through
            // ReadChosenMode.
            window.modeOnPage = !window.modeOnPage;
            break;
        case Step::Message:
            EXPECT_TRUE(flow.WindowProc(step.message, step.value, 0));
            break;
        // The engine's state is set before the progress timer fires, so the tick reads the new
        // state and percent.
        case Step::Tick:
            window.burnState = static_cast<int>(step.value);
            window.burnPercent = step.percent;
            flow.OnTimer(CWizardFlow::IDT_UPDATE_PROGRESS);
            break;
        case Step::CancelTick:
            flow.OnTimer(CWizardFlow::IDT_CANCEL_DOWNLOAD);
            break;
        case Step::Pump:
            // Loops until the queue is empty, so posts made while a posted message is handled are
            // delivered in the same Pump, first in, first out.
            while (!window.posted.empty()) {
                const auto [message, value] = window.posted.front();
                window.posted.pop_front();
                EXPECT_TRUE(flow.WindowProc(message, value, 0));
            }
            break;
        }
    }
}

// Whether every line of wanted appears in log, in that order (others may come between).
::testing::AssertionResult InOrder(const std::vector<std::string>& log,
                                   const std::vector<std::string>& wanted) {
    // Each search starts just after the previous match, so a line wanted twice must appear twice.
    // For example, close_during_burn_is_refused needs kBusyText logged two times.
    auto at = log.begin();
    for (const std::string& line : wanted) {
        at = std::find(at, log.end(), line);
        if (at == log.end()) {
            std::string all;
            for (const std::string& l : log)
                all += "\n  " + l;
            // The failure lists the whole log, one line each, to show what happened instead.
            return ::testing::AssertionFailure()
                   << "\"" << line << "\" missing or out of order in:" << all;
        }
        // Moves past the match so the same log line cannot satisfy two wanted lines.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// Short names for the answers and pages used in the tables below.
constexpr int OK = CWizardFlow::kAnswerOk;
constexpr int CANCEL = CWizardFlow::kAnswerCancel;
constexpr int kStart = CWizardFlow::PAGE_START;
constexpr int kStep1 = CWizardFlow::PAGE_STEP1;
constexpr int kCheck = CWizardFlow::PAGE_CHECK;
constexpr int kMode = CWizardFlow::PAGE_STEP2;
constexpr int kBurn = CWizardFlow::PAGE_STEP3;
constexpr int kPower = CWizardFlow::PAGE_STEP4;
constexpr int kFinish = CWizardFlow::PAGE_FINISH;

// Built in Post's log format from the message and the result it carries.
const std::string kPostNetAlive =
    "post " + std::to_string(WM_NETTEST_DONE) + " " + std::to_string(dormane::kNetworkAlive);
const std::string kPostVerified =
    "post " + std::to_string(WM_UPDATE_DONE) + " " + std::to_string(status::kBurnVerified);
const std::string kPostBurnFailed =
    "post " + std::to_string(WM_UPDATE_DONE) + " " + std::to_string(status::kBurnFailed);
// Literal SetTimer log lines, in the format "timer+<id> <ms>".
const std::string kProgressOn = "timer+256 100";
const std::string kCancelOn = "timer+257 100";
// Logged when a close is asked while the burn runs; the refused-close walk expects it once for
// each attempt.
const std::string kBusyText = std::string("message ") + CWizardFlow::kBurnRunningText;

// Start, the power-supply page and the check page.
const std::vector<Step> kToCheck = {Next(), Next()};
// ... the check finds the speaker, the network is up: the mode page.
const std::vector<Step> kToMode = {Next(), Next(), Msg(WM_CHECK_DONE, status::kSuccess), Pump()};
// ... the other setting is chosen and the download begins.
const std::vector<Step> kToDownload = {Next(), Next(),   Msg(WM_CHECK_DONE, status::kSuccess),
                                       Pump(), Toggle(), Next()};
// ... the download ends and the burn runs.
const std::vector<Step> kToBurn = {
    Next(),   Next(), Msg(WM_CHECK_DONE, status::kSuccess),       Pump(),
    Toggle(), Next(), Msg(WM_DOWNLOAD_DONE, dormane::kDownloadOk)};

// Takes the prefix by value and appends the rest, so the shared prefixes like kToBurn stay
// unchanged for the other walks.
std::vector<Step> Then(std::vector<Step> first, const std::vector<Step>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// One scripted run and what must hold after it. Fields are set by position in kWalks, so their
// order matters. The last two have defaults and are given only by walks that change them.
struct Walk {
    const char* name;
    Speaker speaker;
    int network;
    int signal;
    std::vector<int> answers;
    std::vector<Step> steps;
    // What must be seen afterwards.
    int page;
    // ended must match both flow.Ended() and whether Close was called once.
    bool ended;
    int exitCode;
    // Compared exactly, in order, against every prompt shown, no-access pages included.
    std::vector<unsigned> warnings;
    // These lines must appear in this order with others allowed between; never lists lines that
    // must not appear at all.
    std::vector<std::string> inOrder;
    std::vector<std::string> never;
    int burnStart = status::kSuccess; // what the engine answers when the burn is started
    dormane::AccessWay accessWay = dormane::AccessWay::InstallRule; // this computer's way
};

// Lets gtest print a failing parameter by its name instead of its bytes.
void PrintTo(const Walk& walk, std::ostream* os) {
    *os << walk.name;
}

// Fields in order: word, version text, damaged, unfinished burn, backup firmware, and, for
// kNoAccess, not accessible. kForeign's word is neither 0803 nor 0813, and the walks expect
// warning 104 for it on the way to the mode page.
const Speaker k0803{"0803", "", false, false, 0};
const Speaker k0813{"0813", "", false, false, 0};
const Speaker kForeign{"0A01", "V8.1.3", false, false, 0};
// Damaged with a 0x0803 backup. Its walk presses Next on the mode page without toggling and
// expects "burn 0803", the backup's image.
const Speaker kDamagedAlwaysOn{"FFFF", "", true, false, 0x0803};
const Speaker kUnfinishedNoBackup{"0803", "", false, true, 0};
const Speaker kNoAccess{"0803", "", false, false, 0, true};

const std::string kPostAccessDone = "post " + std::to_string(WM_ACCESS_DONE);
using dormane::AccessWay;

// Example, the first walk: k0803 reaches the mode page and Toggle picks the other setting. The
// download ends and "burn 0813" starts the progress timer. Ticks log 40%, then verified at 100%
// posts kPostVerified. Pumping it kills the timer and shows page 5. The replug message shows page
// 6, and Next closes without ever hiding the window.
const Walk kWalks[] = {
    {"switch_to_standby_and_back_on_power_cycle",
     k0803,
     dormane::kNetworkAlive,
     0,
     {},
     Then(kToBurn, {Tick(status::kBurnRunning, 40), Tick(status::kBurnVerified, 100), Pump(),
                    Msg(WM_REPLUG_DONE, 1), Next()}),
     kFinish,
     true,
     0,
     {},
     {"page 1", "page 2", "worker check", kPostNetAlive, "page 3", "page 4", "worker download",
      "burn 0813", kProgressOn, "progress 40", kPostVerified, "timer-256", "page 5",
      "worker replug", "page 6", "close"},
     {"hide"}},
    {"switch_to_always_on_without_replug_message",
     k0813,
     dormane::kNetworkAlive,
     0,
     {},
     Then(kToBurn,
          {Tick(status::kBurnVerified, 100), Pump(), Msg(WM_REPLUG_DONE, 0), Next(), Next()}),
     kFinish,
     true,
     0,
     {},
     {"page 3", "burn 0803", kPostVerified, "page 5", "page 6", "close"},
     {"progress 0"}},
    {"mode_kept_burns_the_current_image",
     k0813,
     dormane::kNetworkAlive,
     0,
     {},
     Then(kToMode, {Next(), Msg(WM_DOWNLOAD_DONE, dormane::kDownloadOk)}),
     kBurn,
     false,
     0,
     {},
     {"burn 0813", kProgressOn},
     {"burn 0803"}},
    {"replug_message_off_the_power_page_is_ignored",
     k0803,
     dormane::kNetworkAlive,
     0,
     {},
     Then(kToMode, {Msg(WM_REPLUG_DONE, 1)}),
     kMode,
     false,
     0,
     {},
     {"page 3"},
     {"page 6"}},
    {"back_skips_the_check_page",
     k0803,
     dormane::kNetworkAlive,
     0,
     {},
     Then(kToMode, {Back(), Back(), Back()}),
     kStart,
     false,
     0,
     {},
     {"page 3", "page 1", "page 0"},
     {"close"}},
    {"no_speaker_retry_then_back",
     k0803,
     dormane::kNetworkAlive,
     0,
     {OK, CANCEL},
     Then(kToCheck, {Msg(WM_CHECK_DONE, status::kNoDevice), Msg(WM_CHECK_DONE, status::kFailure)}),
     kStep1,
     false,
     0,
     {101, 101},
     {"worker check", "hide", "warning 101", "detach", "page 2", "worker check", "warning 101",
      "detach", "page 1"},
     {kPostNetAlive}},
    // The speaker is there, but the system does not let Dormane open it: a page of its own
    // with the way to allow it, never 101's "make sure the USB cable is connected".
    {"no_access_linux_retry_checks_again",
     kNoAccess,
     dormane::kNetworkAlive,
     0,
     {OK},
     Then(kToCheck,
          {Msg(WM_CHECK_DONE, status::kNoDevice), Msg(WM_CHECK_DONE, status::kSuccess), Pump()}),
     kMode,
     false,
     0,
     {106},
     {"worker check", "hide", "no-access rule", "detach", "page 2", "worker check", kPostNetAlive,
      "page 3"},
     {"warning 101", "worker access", "close"}},
    {"no_access_linux_exit_ends",
     kNoAccess,
     dormane::kNetworkAlive,
     0,
     {CANCEL},
     Then(kToCheck, {Msg(WM_CHECK_DONE, status::kFailure)}),
     kCheck,
     true,
     0,
     {106},
     {"worker check", "hide", "no-access rule", "detach", "close"},
     {"warning 101", "worker access"}},
    {"no_access_windows_allow_runs_the_helper_then_checks",
     kNoAccess,
     dormane::kNetworkAlive,
     0,
     {OK},
     Then(kToCheck,
          {Msg(WM_CHECK_DONE, status::kNoDevice), Msg(WM_ACCESS_DONE, dormane::kAccessAllowed),
           Msg(WM_CHECK_DONE, status::kSuccess), Pump()}),
     kMode,
     false,
     0,
     {106},
     {"worker check", "hide", "no-access allow", "detach", "page 2", "worker access", "page 2",
      "worker check", kPostNetAlive, "page 3"},
     {"warning 101", "close"},
     status::kSuccess,
     AccessWay::AllowHelper},
    {"no_access_windows_refused_prompt_comes_back_with_its_line",
     kNoAccess,
     dormane::kNetworkAlive,
     0,
     {OK, OK},
     Then(kToCheck,
          {Msg(WM_CHECK_DONE, status::kNoDevice), Msg(WM_ACCESS_DONE, dormane::kAccessRefused),
           Msg(WM_ACCESS_DONE, dormane::kAccessAllowed), Msg(WM_CHECK_DONE, status::kSuccess),
           Pump()}),
     kMode,
     false,
     0,
     {106, 106},
     {"no-access allow", "worker access", "hide", "no-access refused", "detach", "worker access",
      "worker check", "page 3"},
     {"warning 101", "close"},
     status::kSuccess,
     AccessWay::AllowHelper},
    {"no_access_windows_back_returns_to_the_prerequisites",
     kNoAccess,
     dormane::kNetworkAlive,
     0,
     {CANCEL},
     Then(kToCheck, {Msg(WM_CHECK_DONE, status::kNoDevice)}),
     kStep1,
     false,
     0,
     {106},
     {"no-access allow", "detach", "page 1"},
     {"worker access", "warning 101", "close"},
     status::kSuccess,
     AccessWay::AllowHelper},
    {"no_access_windows_arm64_offers_no_allow_and_ends",
     kNoAccess,
     dormane::kNetworkAlive,
     0,
     {CANCEL},
     Then(kToCheck, {Msg(WM_CHECK_DONE, status::kNoDevice)}),
     kCheck,
     true,
     0,
     {106},
     {"no-access unsupported", "detach", "close"},
     {"worker access", "no-access allow", "warning 101"},
     status::kSuccess,
     AccessWay::NotSupported},
    // The helper cannot be stopped halfway: a close waits for it, then ends.
    {"close_while_the_helper_runs_waits_for_it",
     kNoAccess,
     dormane::kNetworkAlive,
     0,
     {OK},
     Then(kToCheck, {Msg(WM_CHECK_DONE, status::kNoDevice), CloseClick(),
                     Msg(WM_ACCESS_DONE, dormane::kAccessAllowed)}),
     kCheck,
     true,
     0,
     {106},
     {"worker access", "pending", "close"},
     {"cancel check", "no-access refused"},
     status::kSuccess,
     AccessWay::AllowHelper},
    // Found but not opened for another reason (busy): not the no-access page.
    {"busy_speaker_is_not_a_no_access_speaker",
     kNoAccess,
     dormane::kNetworkAlive,
     0,
     {CANCEL},
     Then(kToCheck, {Msg(WM_CHECK_DONE, status::kSpeakerBusy)}),
     kCheck,
     true,
     0,
     {105},
     {"warning 105", "close"},
     {"no-access rule"}},
    // Another program is burning the speaker: a warning of its own, never 103's advice to
    // turn the speaker off. Retry checks again, the other answer ends the program.
    {"busy_speaker_at_check_retry_checks_again",
     k0803,
     dormane::kNetworkAlive,
     0,
     {OK},
     Then(kToCheck,
          {Msg(WM_CHECK_DONE, status::kSpeakerBusy), Msg(WM_CHECK_DONE, status::kSuccess), Pump()}),
     kMode,
     false,
     0,
     {105},
     {"worker check", "hide", "warning 105", "detach", "page 2", "worker check", kPostNetAlive,
      "page 3"},
     {"warning 103", "close"}},
    {"busy_speaker_at_check_exit_ends",
     k0803,
     dormane::kNetworkAlive,
     0,
     {CANCEL},
     Then(kToCheck, {Msg(WM_CHECK_DONE, status::kSpeakerBusy)}),
     kCheck,
     true,
     0,
     {105},
     {"worker check", "hide", "warning 105", "detach", "close"},
     {kPostNetAlive, "warning 103"}},
    {"busy_speaker_refuses_the_burn_retry_checks_again",
     k0803,
     dormane::kNetworkAlive,
     0,
     {OK},
     Then(kToDownload, {Msg(WM_DOWNLOAD_DONE, dormane::kDownloadOk)}),
     kCheck,
     false,
     0,
     {105},
     {"burn 0813", "hide", "warning 105", "detach", "page 2", "worker check"},
     {kProgressOn, "warning 103", "close"},
     status::kSpeakerBusy},
    {"busy_speaker_refuses_the_burn_exit_ends",
     k0803,
     dormane::kNetworkAlive,
     0,
     {CANCEL},
     Then(kToDownload, {Msg(WM_DOWNLOAD_DONE, dormane::kDownloadOk)}),
     kBurn,
     true,
     0,
     {105},
     {"burn 0813", "warning 105", "detach", "close"},
     {kProgressOn, "warning 103"},
     status::kSpeakerBusy},
    {"no_network_retry_checks_again",
     k0803,
     dormane::kNetworkDown,
     0,
     {OK, CANCEL},
     Then(kToCheck, {Msg(WM_CHECK_DONE, status::kSuccess), Pump(),
                     Msg(WM_CHECK_DONE, status::kSuccess), Pump()}),
     kStep1,
     false,
     0,
     {102, 102},
     {"warning 102", "page 2", "worker check", "warning 102", "page 1"},
     {"page 3"}},
    {"download_file_failed",
     k0803,
     dormane::kNetworkAlive,
     0,
     {OK},
     Then(kToDownload, {Msg(WM_DOWNLOAD_DONE, dormane::kDownloadFileFailed)}),
     kCheck,
     false,
     0,
     {103},
     {"worker download", "warning 103", "detach", "page 2", "worker check"},
     {"burn 0813", "burn 0803"}},
    {"download_no_internet",
     k0803,
     dormane::kNetworkAlive,
     0,
     {CANCEL},
     Then(kToDownload, {Msg(WM_DOWNLOAD_DONE, dormane::kDownloadNoInternet)}),
     kStep1,
     false,
     0,
     {103},
     {"warning 103", "page 1"},
     {"burn 0813"}},
    {"download_open_url_failed",
     k0803,
     dormane::kNetworkAlive,
     0,
     {CANCEL},
     Then(kToDownload, {Msg(WM_DOWNLOAD_DONE, dormane::kDownloadOpenUrlFailed)}),
     kStep1,
     false,
     0,
     {103},
     {"warning 103", "page 1"},
     {"burn 0813"}},
    {"download_read_failed",
     k0803,
     dormane::kNetworkAlive,
     0,
     {CANCEL},
     Then(kToDownload, {Msg(WM_DOWNLOAD_DONE, dormane::kDownloadReadFailed)}),
     kStep1,
     false,
     0,
     {103},
     {"warning 103", "page 1"},
     {"burn 0813"}},
    {"burn_refused_at_start",
     k0803,
     dormane::kNetworkAlive,
     0,
     {CANCEL},
     Then(kToDownload, {Msg(WM_DOWNLOAD_DONE, dormane::kDownloadOk)}),
     kStep1,
     false,
     0,
     {103},
     {"burn 0813", "warning 103", "page 1"},
     {kProgressOn},
     status::kFileOpenFailed},
    {"burn_failed",
     k0803,
     dormane::kNetworkAlive,
     0,
     {OK},
     Then(kToBurn, {Tick(status::kBurnRunning, 70), Tick(status::kBurnFailed, 70), Pump()}),
     kCheck,
     false,
     0,
     {103},
     {"progress 70", kPostBurnFailed, "timer-256", "warning 103", "page 2"},
     {"page 5"}},
    {"burn_verified_short_of_100_counts_as_failed",
     k0803,
     dormane::kNetworkAlive,
     0,
     {CANCEL},
     Then(kToBurn, {Tick(status::kBurnVerified, 99), Pump()}),
     kStep1,
     false,
     0,
     {103},
     {kPostBurnFailed, "warning 103", "page 1"},
     {"page 5"}},
    {"unsupported_speaker_back",
     kForeign,
     dormane::kNetworkAlive,
     0,
     {OK},
     kToMode,
     kStep1,
     false,
     0,
     {104},
     {kPostNetAlive, "page 3", "hide", "warning 104", "detach", "page 1"},
     {"close"}},
    {"unsupported_speaker_cancel_ends",
     kForeign,
     dormane::kNetworkAlive,
     0,
     {CANCEL},
     kToMode,
     kMode,
     true,
     0,
     {104},
     {"page 3", "warning 104", "detach", "close"},
     {}},
    {"damaged_speaker_is_repaired_with_its_backup",
     kDamagedAlwaysOn,
     dormane::kNetworkAlive,
     0,
     {},
     Then(kToMode, {Next(), Msg(WM_DOWNLOAD_DONE, dormane::kDownloadOk)}),
     kBurn,
     false,
     0,
     {},
     {"page 3", "page 4", "burn 0803"},
     {"warning 104"}},
    {"unfinished_burn_without_backup_offers_enable",
     kUnfinishedNoBackup,
     dormane::kNetworkAlive,
     0,
     {},
     Then(kToMode, {Next(), Msg(WM_DOWNLOAD_DONE, dormane::kDownloadOk)}),
     kBurn,
     false,
     0,
     {},
     {"page 3", "page 4", "burn 0813"},
     {"warning 104"}},
    {"close_during_check_waits_for_it",
     k0803,
     dormane::kNetworkAlive,
     0,
     {},
     Then(kToCheck, {CloseClick(), CloseClick(), Msg(WM_CHECK_DONE, status::kSuccess), Pump()}),
     kCheck,
     true,
     0,
     {},
     {"worker check", "pending", "cancel check", "close"},
     {kPostNetAlive, "cancel", "page 3"}},
    {"close_during_check_that_failed_shows_no_warning",
     k0803,
     dormane::kNetworkAlive,
     0,
     {},
     Then(kToCheck, {CloseClick(), Msg(WM_CHECK_DONE, status::kNoDevice)}),
     kCheck,
     true,
     0,
     {},
     {"pending", "cancel check", "close"},
     {"warning 101"}},
    // The cancelled check ends with a failure, or finds the speaker busy: neither warning
    // shows, the close goes through.
    {"close_during_check_that_met_a_busy_speaker_shows_no_warning",
     k0803,
     dormane::kNetworkAlive,
     0,
     {},
     Then(kToCheck, {CloseClick(), Msg(WM_CHECK_DONE, status::kSpeakerBusy)}),
     kCheck,
     true,
     0,
     {},
     {"pending", "cancel check", "close"},
     {"warning 105", "warning 103"}},
    {"close_during_download_cancels_it",
     k0803,
     dormane::kNetworkAlive,
     0,
     {},
     Then(kToDownload,
          {CloseClick(), CancelTick(), Msg(WM_DOWNLOAD_DONE, dormane::kDownloadReadFailed)}),
     kBurn,
     true,
     0,
     {},
     {"worker download", "pending", "cancel", kCancelOn, "cancel", "timer-257", "close"},
     {"warning 103", "burn 0813", "cancel check"}},
    {"close_during_download_that_finished_does_not_burn",
     k0803,
     dormane::kNetworkAlive,
     0,
     {},
     Then(kToDownload, {CloseClick(), Msg(WM_DOWNLOAD_DONE, dormane::kDownloadOk)}),
     kBurn,
     true,
     0,
     {},
     {"pending", "close"},
     {"burn 0813"}},
    {"close_during_burn_is_refused",
     k0803,
     dormane::kNetworkAlive,
     0,
     {},
     Then(kToBurn, {CloseClick(), Msg(WM_CLOSE, 0), Tick(status::kBurnVerified, 100), Pump()}),
     kPower,
     false,
     0,
     {},
     {"burn 0813", kBusyText, kBusyText, kPostVerified, "page 5"},
     {"close", "pending"}},
    {"close_after_burn_on_power_page",
     k0803,
     dormane::kNetworkAlive,
     0,
     {},
     Then(kToBurn, {Tick(status::kBurnVerified, 100), Pump(), CloseClick()}),
     kPower,
     true,
     0,
     {},
     {"page 5", "close"},
     {kBusyText}},
    {"signal_during_failed_burn_exits_3",
     k0803,
     dormane::kNetworkAlive,
     15,
     {},
     Then(kToBurn, {Tick(status::kBurnFailed, 30), Pump()}),
     kBurn,
     true,
     CWizardFlow::kExitBurnFailed,
     {},
     {kPostBurnFailed, "close"},
     {"warning 103"}},
    {"signal_during_verified_burn_exits_0",
     k0803,
     dormane::kNetworkAlive,
     15,
     {},
     Then(kToBurn, {Tick(status::kBurnVerified, 100), Pump()}),
     kBurn,
     true,
     0,
     {},
     {kPostVerified, "close"},
     {"page 5"}},
    {"window_close_message_on_start_page",
     k0803,
     dormane::kNetworkAlive,
     0,
     {},
     {Msg(WM_CLOSE, 0), Msg(WM_CHECK_DONE, status::kNoDevice), Msg(WM_CLOSE, 0)},
     kStart,
     true,
     0,
     {},
     {"close"},
     {"warning 101"}},
};

// A parameterised suite running every entry of kWalks with a fresh fake and flow.
class WizardWalk : public ::testing::TestWithParam<Walk> {};

// The fake is configured before the first page is shown, since the flow queries it during the
// walk. window.flow is set first, because ShowPage reads it.
TEST_P(WizardWalk, EndsWhereExpected) {
    const Walk& walk = GetParam();
    FakeWindow window;
    CWizardFlow flow(window, window);
    window.flow = &flow;
    window.speaker = walk.speaker;
    window.network = walk.network;
    window.signal = walk.signal;
    window.burnStart = walk.burnStart;
    window.accessWay = walk.accessWay;
    window.answers.assign(walk.answers.begin(), walk.answers.end());

    // Every walk starts on the start page, and its steps continue from there.
    flow.SwitchPage(CWizardFlow::PAGE_START);
    RunSteps(flow, window, walk.steps);

    EXPECT_EQ(flow.m_nCurPage, walk.page);
    EXPECT_EQ(flow.Ended(), walk.ended);
    // Exactly one Close if the flow ended, none otherwise; a double close fails here.
    EXPECT_EQ(window.closes, walk.ended ? 1 : 0);
    EXPECT_EQ(flow.ExitCode(), walk.exitCode);
    EXPECT_EQ(window.warnings, walk.warnings);
    // Leftover answers mean a prompt the walk expected never appeared.
    EXPECT_TRUE(window.answers.empty()) << "answers left unasked";
    EXPECT_TRUE(InOrder(window.log, walk.inOrder));
    // Counted over the whole log, not just after some point, so a forbidden line anywhere fails
    // the walk.
    for (const std::string& line : walk.never)
        EXPECT_EQ(std::count(window.log.begin(), window.log.end(), line), 0) << line;
    // An ended walk must have killed both timers, in this order, before it closed, even if they
    // were never started.
    if (walk.ended) {
        // Nothing is left running after the end.
        EXPECT_TRUE(InOrder(window.log, {"timer-256", "timer-257", "close"}));
    }
}

// Test names come from Walk.name, so each name must be unique and made of letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Walks, WizardWalk, ::testing::ValuesIn(kWalks),
                         [](const auto& info) { return std::string(info.param.name); });

// What follows the access helper's end: the check on success, otherwise the page again with
// the line that says how it ended; never the check after a failure.
TEST(WizardFlowAccess, HelperResultLeadsToTheCheckOrBackToThePage) {
    // The helper's result, and the exact log lines it must cause.
    struct Case {
        int result;
        std::vector<std::string> then; // the lines logged after the helper's message, exactly
    };
    // 99 is none of the named results and is expected to be handled like kAccessFailed.
    const Case cases[] = {
        {dormane::kAccessAllowed, {"page 2", "worker check"}},
        {dormane::kAccessRefused,
         {"hide", "no-access refused", "detach", "page 2", "worker access"}},
        {dormane::kAccessFailed, {"hide", "no-access failed", "detach", "page 2", "worker access"}},
        {dormane::kAccessRestart,
         {"hide", "no-access restart", "detach", "timer-256", "timer-257", "close"}},
        {99, {"hide", "no-access failed", "detach", "page 2", "worker access"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        FakeWindow window;
        CWizardFlow flow(window, window);
        window.flow = &flow;
        window.speaker = kNoAccess;
        window.accessWay = AccessWay::AllowHelper;
        // Allow on the first page; after the helper, Allow again, or the restart page's one
        // button, "Exit Tool".
        const bool restart = c.result == dormane::kAccessRestart;
        // The first OK is the Allow on the first no-access page, which starts the helper.
        window.answers = {OK, restart ? CANCEL : OK};
        flow.SwitchPage(CWizardFlow::PAGE_START);
        RunSteps(flow, window, Then(kToCheck, {Msg(WM_CHECK_DONE, status::kNoDevice)}));
        // Allow must leave the helper running and the check stopped; the check comes only after
        // the helper's result.
        ASSERT_TRUE(flow.AccessRunning());
        EXPECT_FALSE(flow.CheckRunning()) << "the check waits for the helper";
        // Only the lines logged after the helper's message are compared, and they must match
        // exactly.
        const size_t before = window.log.size();
        RunSteps(flow, window, {Msg(WM_ACCESS_DONE, c.result)});
        EXPECT_EQ(std::vector<std::string>(window.log.begin() + before, window.log.end()), c.then);
        // The helper is running again exactly when its worker was the last thing started.
        EXPECT_EQ(flow.AccessRunning(), c.then.back() == "worker access");
        EXPECT_EQ(flow.Ended(), restart);
    }
}

using Steps = IWizardView::Steps;

// The frame and the step indicator of each page, and the worker it starts.
struct PageCase {
    // One page's expected frame, step indicator and worker. A null worker means showing the page
    // starts none.
    int page;
    Steps steps;
    const char* next;
    bool nextShown;
    bool backShown;
    int step;
    const char* worker; // the line StartWorker logs, or null
};

// The mode page leaves the step indicator unchanged, while the start and finish pages hide it. Of
// all pages, only the check, burn and power pages start a worker.
const PageCase kPages[] = {
    {kStart, Steps::Hidden, "Start", true, false, 0, nullptr},
    {kStep1, Steps::Shown, "Next", true, true, 0, nullptr},
    {kCheck, Steps::Shown, "Next", false, false, 1, "worker check"},
    {kMode, Steps::Unchanged, "Next", true, true, 1, nullptr},
    {kBurn, Steps::Shown, "Next", false, false, 2, "worker download"},
    {kPower, Steps::Shown, "Next", true, false, 3, "worker replug"},
    {kFinish, Steps::Hidden, "Finish", true, false, 3, nullptr},
};

// Each page is shown on a fresh flow with SwitchPage, which returns 1 when it accepts the page.
TEST(WizardFlowPages, EachPageSetsItsFrameStepAndWorker) {
    for (const PageCase& c : kPages) {
        SCOPED_TRACE(c.page);
        FakeWindow window;
        CWizardFlow flow(window, window);
        window.flow = &flow;
        ASSERT_EQ(flow.SwitchPage(c.page), 1);
        EXPECT_EQ(flow.m_nCurPage, c.page);
        ASSERT_NE(window.frame, nullptr);
        EXPECT_EQ(window.frame->steps, c.steps);
        EXPECT_STREQ(window.frame->next, c.next);
        EXPECT_EQ(window.frame->nextShown, c.nextShown);
        EXPECT_EQ(window.frame->backShown, c.backShown);
        EXPECT_EQ(window.currentStep, c.step);
        EXPECT_EQ(CWizardFlow::StepOfPage(c.page), c.step);
        // Counts log lines that begin with "worker ", so a page that starts two workers, or one it
        // should not, fails.
        const auto workers = std::count_if(window.log.begin(), window.log.end(), [](const auto& l) {
            return l.rfind("worker ", 0) == 0;
        });
        EXPECT_EQ(workers, c.worker ? 1 : 0);
        // The worker must start after the page is shown, not before.
        if (c.worker) {
            EXPECT_TRUE(InOrder(window.log, {"page " + std::to_string(c.page), c.worker}));
        }
    }
}

// The keyboard focus on each page is its way on, and on the mode page the option it shows as
// chosen; never the close button. Enter on a hidden "Next" or "Back" does nothing.
TEST(WizardFlowKeyboard, EachPageFocusesItsMainAction) {
    using Focus = IWizardView::Focus;
    // The mode page appears twice because its focus follows the current setting: true focuses
    // Enable, false focuses Disable.
    struct Case {
        int page;
        bool currentMode;
        Focus focus;
    };
    const Case cases[] = {
        {kStart, false, Focus::Next},   {kStep1, false, Focus::Next}, {kCheck, false, Focus::None},
        {kMode, false, Focus::Disable}, {kMode, true, Focus::Enable}, {kBurn, true, Focus::None},
        {kPower, false, Focus::Next},   {kFinish, true, Focus::Next},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page << " " << c.currentMode);
        FakeWindow window;
        CWizardFlow flow(window, window);
        window.flow = &flow;
        // Set before SwitchPage, because the focus is chosen while the page is shown.
        flow.m_bCurrentMode = c.currentMode;
        flow.SwitchPage(c.page);
        // Exactly one focus request per page switch, and it must agree with the static MainAction
        // for the same page and mode.
        EXPECT_EQ(window.focusCalls, 1);
        EXPECT_EQ(window.focus, c.focus);
        EXPECT_EQ(CWizardFlow::MainAction(c.page, c.currentMode), c.focus);
    }
}

// On each page a Next or Back that is hidden must leave the page, the log and the end state
// exactly as they were.
TEST(WizardFlowKeyboard, HiddenNextAndBackDoNothing) {
    struct Case {
        const char* name;
        std::vector<Step> steps; // to the page
        bool next;               // Next (true) or Back pressed there
        int page;                // the page it stays on
    };
    const Case cases[] = {
        {"next on the check page", kToCheck, true, kCheck},
        {"back on the check page", kToCheck, false, kCheck},
        {"back on the start page", {}, false, kStart},
        {"next while the burn runs", kToBurn, true, kBurn},
        {"back while the burn runs", kToBurn, false, kBurn},
        {"back on the power-cycle page", Then(kToBurn, {Tick(status::kBurnVerified, 100), Pump()}),
         false, kPower},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindow window;
        CWizardFlow flow(window, window);
        window.flow = &flow;
        flow.SwitchPage(kStart);
        RunSteps(flow, window, c.steps);
        ASSERT_EQ(flow.m_nCurPage, c.page);
        const size_t before = window.log.size();
        RunSteps(flow, window, {c.next ? Next() : Back()});
        EXPECT_EQ(flow.m_nCurPage, c.page);
        // An unchanged log size means the click caused no request to the window at all.
        EXPECT_EQ(window.log.size(), before) << window.log.back();
        EXPECT_FALSE(flow.Ended());
    }
}

// After a warning the focus is on the main action of the page that follows it.
TEST(WizardFlowKeyboard, AfterAWarningTheNextPageHasTheFocus) {
    using Focus = IWizardView::Focus;
    FakeWindow window;
    CWizardFlow flow(window, window);
    window.flow = &flow;
    // Cancel on the first no-speaker warning goes back to the power-supply page. The OK later
    // retries the second check.
    window.answers = {CANCEL, OK};
    flow.SwitchPage(kStart);
    // No speaker: Back to the power-supply page, then Retry the check.
    RunSteps(flow, window, Then(kToCheck, {Msg(WM_CHECK_DONE, status::kNoDevice)}));
    EXPECT_EQ(flow.m_nCurPage, kStep1);
    EXPECT_EQ(window.focus, Focus::Next);
    // Preset to a value the check page never uses, so the next assert proves the check page really
    // set None.
    window.focus = Focus::Enable;
    // Retry checks again, and finds the speaker running 8.13: the mode page, "Enable" focused.
    window.speaker = k0813;
    // The first check again finds no device and the OK retries it. The flow stays on the check
    // page, which has no main action to focus.
    RunSteps(flow, window, {Next(), Msg(WM_CHECK_DONE, status::kNoDevice)});
    EXPECT_EQ(flow.m_nCurPage, kCheck);
    EXPECT_EQ(window.focus, Focus::None);
    // With the 0813 speaker the current setting comes out true, so the mode page focuses Enable.
    RunSteps(flow, window, {Msg(WM_CHECK_DONE, status::kSuccess), Pump()});
    EXPECT_EQ(flow.m_nCurPage, kMode);
    EXPECT_EQ(window.focus, Focus::Enable);
}

// For a page below 0 or past the finish page, SwitchPage returns 0 and leaves the current page and
// the window untouched.
TEST(WizardFlowPages, OutOfRangeIsRefusedAndChangesNothing) {
    for (int page : {-1, CWizardFlow::PAGE_FINISH + 1}) {
        FakeWindow window;
        CWizardFlow flow(window, window);
        window.flow = &flow;
        flow.SwitchPage(kMode);
        // Cleared after the valid switch, so only requests caused by the bad page number would
        // show.
        window.log.clear();
        EXPECT_EQ(flow.SwitchPage(page), 0);
        EXPECT_EQ(flow.m_nCurPage, kMode);
        EXPECT_TRUE(window.log.empty());
        EXPECT_EQ(CWizardFlow::PageFrame(page), nullptr);
    }
}

// WindowProc returns false for messages that are not the wizard's and makes no request to the
// window.
TEST(WizardFlowMessages, OthersAreNotTheWizards) {
    FakeWindow window;
    CWizardFlow flow(window, window);
    window.flow = &flow;
    for (unsigned message : {WM_USER, WM_USER + 2u, WM_USER + 7u, 0u})
        EXPECT_FALSE(flow.WindowProc(message, 0, 0)) << message;
    EXPECT_TRUE(window.log.empty());
}

// The current setting from the check's findings.
struct ModeCase {
    // Findings to check, and the current setting expected from them.
    const char* fwVersion;
    const char* versionText;
    bool damaged;
    bool unfinished;
    uint16_t repairFw;
    bool mode;
};
// In this table the word decides first: 0803 gives false, 0813 gives true. Any other word leaves
// it to the text's fourth character: "0" gives false, anything else or none gives true. A damaged
// speaker or unfinished burn follows its backup's word; with no backup the result is true.
const ModeCase kModes[] = {
    {"0803", "", false, false, 0, false},
    {"0813", "", false, false, 0, true},
    {"0803", "V8.1.3", false, false, 0, false}, // the word wins over the text
    {"0813", "V800", false, false, 0, true},
    {"", "V800", false, false, 0, false}, // fourth character "0"
    {"", "V8.1", false, false, 0, true},
    {"0A01", "V8.0.3", false, false, 0, false}, // fourth character "0"
    {"0A01", "123", false, false, 0, true},     // no fourth character
    {"", "", false, false, 0, true},
    {"0813", "", true, false, 0x0803, false}, // repair follows the backup
    {"0803", "", false, true, 0x0813, true},
    {"0803", "", true, true, 0, true},         // no backup: "Enable"
    {"0800", "v8.0", false, false, 0, false},  // an unknown word leaves it to the text
    {"080a", "v8.03", false, false, 0, false}, // a lower-case word is not one of the two
    {"0813", "v8.03", false, false, 0, true},
};

// A check on the check page, whose findings arrive with its message.
void Check(FakeWindow& window, CWizardFlow& flow, const Speaker& speaker) {
    // Shows the check page, which starts the check worker from this speaker, then delivers its
    // success message. WindowProc's result is not checked here.
    window.speaker = speaker;
    flow.SwitchPage(CWizardFlow::PAGE_CHECK);
    flow.WindowProc(WM_CHECK_DONE, status::kSuccess, 0);
}

TEST(WizardFlowMode, DecidedFromWordTextOrBackup) {
    for (const ModeCase& c : kModes) {
        SCOPED_TRACE(std::string(c.fwVersion) + "/" + c.versionText);
        FakeWindow window;
        CWizardFlow flow(window, window);
        window.flow = &flow;
        // Built from five fields, so notAccessible stays false for every mode case.
        Check(window, flow, {c.fwVersion, c.versionText, c.damaged, c.unfinished, c.repairFw});
        // Set to the opposite of the expected value, so the assert after DecideCurrentMode proves
        // it wrote the setting rather than left it.
        flow.m_bCurrentMode = !c.mode;
        // Repair is needed exactly when the check found damage or an unfinished burn.
        EXPECT_EQ(flow.NeedsRepair(), c.damaged || c.unfinished);
        EXPECT_EQ(flow.DecideCurrentMode(), c.mode);
        EXPECT_EQ(flow.m_bCurrentMode, c.mode);
        EXPECT_EQ(CWizardFlow::CurrentModeOf(flow.Findings()), c.mode);
    }
}

// A new check's findings replace the last one's whole, and only once its message arrived.
TEST(WizardFlowMode, ANewCheckForgetsTheRepair) {
    FakeWindow window;
    CWizardFlow flow(window, window);
    window.flow = &flow;
    // A first check with damage, an unfinished burn, a backup and no access, all of which must be
    // forgotten by the next one.
    Check(window, flow, {"0813", "", true, true, 0x0803, true});
    ASSERT_TRUE(flow.NeedsRepair());
    ASSERT_TRUE(flow.Findings().notAccessible);
    // A message of that number while no check runs (on Windows: the dialog manager's
    // DM_SETDEFID) hands over nothing.
    flow.WindowProc(WM_CHECK_DONE, 1077, 0);
    // The stray message must leave the first check's findings in place.
    ASSERT_TRUE(flow.NeedsRepair()) << "a message while no check ran replaced the findings";
    // Showing the check page starts a new check from the default speaker. Its findings stay in the
    // fake until the check's message is delivered.
    window.speaker = Speaker{};
    flow.SwitchPage(CWizardFlow::PAGE_CHECK);
    EXPECT_TRUE(flow.NeedsRepair()) << "the flow read a check's findings before its message";
    // Only now does the flow take the new findings, and they replace every field, notAccessible
    // and repairFw included.
    flow.WindowProc(WM_CHECK_DONE, status::kSuccess, 0);
    EXPECT_FALSE(flow.NeedsRepair());
    EXPECT_EQ(flow.Findings().repairFw, 0);
    EXPECT_FALSE(flow.Findings().notAccessible);
    EXPECT_EQ(flow.Findings().fwVersion, "0803");
}

} // namespace
