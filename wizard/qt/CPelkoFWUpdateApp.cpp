#include "wizard/qt/CPelkoFWUpdateApp.h"

#include "wizard/core/Options.h"
#include "wizard/qt/CDlgBase.h"
#include "wizard/qt/DisplayProbe.h"
#include "wizard/qt/Modal.h"
#include "wizard/qt/Resources.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

CPelkoFWUpdateApp::CPelkoFWUpdateApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(dormane::ui::AppName());
    setApplicationVersion(DORMANE_VERSION);
    setWindowIcon(::res::AppIcon());
    // Docks and compositors find the desktop entry, and its icon, by this name.
    setDesktopFileName(QStringLiteral("org.dormane.dormane"));
}

int RunWizard() {
    CDlgBase dialog;
    dialog.DoModal();
    return dialog.ExitCode();
}

bool CPelkoFWUpdateApp::InitInstance() {
    m_nExitCode = RunWizard();
    return false;
}

namespace {

// Only DISPLAY names where the window goes, and no X server answers there: the toolkit would
// abort with a message of its own.
bool DeadXDisplay(const WizardOptions& options) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((platform && *platform) || (wayland && *wayland))
        return false;
    for (const std::string& arg : options.platformArgs)
        if (arg == "-platform")
            return false;
    const char* display = std::getenv("DISPLAY");
    return display && *display && !XDisplayReachable(display);
}

} // namespace

int RunDormane(int argc, char** argv) {
    WizardOptions options;
    const int parsed = ParseWizardOptions(argc, argv, options, std::cout, std::cerr);
    if (parsed >= 0)
        return parsed;
    if (!DisplayAvailable(options) || DeadXDisplay(options)) {
        std::cerr << NoDisplayHint(options);
        return 1;
    }
    std::string error;
    if (!ApplyWizardOptions(options, error)) {
        std::cerr << "dormane: " << error << "\n";
        return 2;
    }
    // Qt sees only what was left for it.
    std::vector<std::string> qtArgs{argv[0]};
    qtArgs.insert(qtArgs.end(), options.platformArgs.begin(), options.platformArgs.end());
    std::vector<char*> qtArgv;
    for (std::string& arg : qtArgs)
        qtArgv.push_back(arg.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgs.size());
    CPelkoFWUpdateApp app(qtArgc, qtArgv.data());
    app.InitInstance();
    return app.ExitCode();
}
