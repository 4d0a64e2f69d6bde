// The wizard's download worker with a real download, through the flow as a window drives it:
// a close during a download from a file:// mirror whose image is a FIFO completes (the
// download refuses the FIFO instead of waiting in its open for a writer).
#include "wizard/core/WizardFlow.h"
#include "wizard/core/WizardWorkers.h"

#include "Download.h"
#include "Paths.h"
#include "TestPlatform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// A view that shows nothing: it queues what the real workers post and keeps the flow's
// timers, for the test's loop to deliver.
class QuietWindow : public IWizardView {
public:
    CWizardFlow* flow = nullptr;
    std::mutex lock;
    std::deque<std::pair<unsigned, intptr_t>> queue;
    bool cancelTimer = false;
    int closes = 0;

    void ShowPage(int) override {}
    void SetFrame(const Frame&) override {}
    void FocusMainAction(Focus) override {}
    void SetStepCurrent(int) override {}
    void HideAll() override {}
    int ShowWarning(unsigned) override { return CWizardFlow::kAnswerCancel; }
    int ShowNoAccess(dormane::res::AccessPage) override { return CWizardFlow::kAnswerCancel; }
    void ShowMessage(const char*) override {}
    bool ReadChosenMode(bool& mode) override {
        mode = true; // enable auto-standby: firmware 8.13
        return true;
    }
    void Post(unsigned message, intptr_t wParam) override {
        std::lock_guard<std::mutex> guard(lock);
        queue.emplace_back(message, wParam);
    }
    void SetTimer(int id, int) override {
        cancelTimer = cancelTimer || id == CWizardFlow::IDT_CANCEL_DOWNLOAD;
    }
    void KillTimer(int id) override {
        cancelTimer = cancelTimer && id != CWizardFlow::IDT_CANCEL_DOWNLOAD;
    }
    void SetProgress(int) override {}
    void ShowClosePending() override {}
    void Close() override { ++closes; }

    // Delivers what was posted, and the cancel timer's ticks, until the flow has ended or
    // the time is up.
    bool RunUntilEnded(std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!flow->Ended() && std::chrono::steady_clock::now() < until) {
            std::pair<unsigned, intptr_t> message{0, 0};
            {
                std::lock_guard<std::mutex> guard(lock);
                if (!queue.empty()) {
                    message = queue.front();
                    queue.pop_front();
                }
            }
            if (message.first != 0) {
                flow->WindowProc(message.first, message.second, 0);
                continue;
            }
            if (cancelTimer)
                flow->OnTimer(CWizardFlow::IDT_CANCEL_DOWNLOAD);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return flow->Ended();
    }
};

// The flow on the real services, as a window holds them: the workers post to the view.
struct FlowOnWorkers {
    explicit FlowOnWorkers(QuietWindow& view)
        : flow(view, workers), workers(flow, [&view](unsigned message, intptr_t wParam) {
              view.Post(message, wParam);
          }) {
        view.flow = &flow;
    }
    CWizardFlow flow;
    CWizardWorkers workers;
};

TEST(WizardDownloadWorker, ACloseDuringADownloadFromAFifoMirrorCompletes) {
    dormane::test::TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string folder = dir.Path() + "/mirror/pm/pm_firmware/pelko_zuro";
    std::filesystem::create_directories(folder);
    const std::string fifo = folder + "/pelko_z_standby_V8.13_000E6094h.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string savedPath = dormane::g_strFirmwarePath;
    dormane::g_strFirmwarePath = dir.Path() + "/Temp/VanteqUpdate.bin";
    dormane::DownloadOptions options;
    options.baseUrl = "file://" + dir.Path() + "/mirror";
    dormane::SetDownloadOptions(options);

    QuietWindow window;
    bool ended = false;
    {
        FlowOnWorkers wizard(window);
        wizard.flow.SwitchPage(CWizardFlow::PAGE_STEP3); // the progress page starts the download
        wizard.flow.RequestClose();
        ended = window.RunUntilEnded(std::chrono::seconds(30));
        if (!ended) {
            // A writer lets a download that waits in open go on, so that the test ends.
            const int writer = open(fifo.c_str(), O_WRONLY);
            if (writer >= 0)
                close(writer);
        }
    } // the workers are waited for here
    dormane::g_strFirmwarePath = savedPath;
    dormane::SetDownloadOptions({});
    EXPECT_TRUE(ended) << "the close waited for a download that waits for a FIFO's writer";
    EXPECT_EQ(window.closes, 1);
}

} // namespace
