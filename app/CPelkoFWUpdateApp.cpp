/*
 * Parses the command line, checks that a display is available and applies the options, then starts
 * the Qt application with only argv[0] and the platform arguments. The wizard dialog runs modally,
 * and its exit code becomes the program's.
 */
#include "CPelkoFWUpdateApp.h"

#include "CDlgBase.h"
#include "Modal.h"
#include "Options.h"
#include "Resources.h"

#include <iostream>
#include <string>
#include <vector>

CPelkoFWUpdateApp::CPelkoFWUpdateApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(dormane::ui::AppName());
    setApplicationVersion(DORMANE_VERSION);
    setWindowIcon(::res::AppIcon());
}

int RunWizard() {
    CDlgBase dialog;
    dialog.DoModal();
    return dialog.ExitCode();
}

bool CPelkoFWUpdateApp::InitInstance() {
    m_nExitCode = RunWizard();
    // Returns false after storing the wizard's exit code in m_nExitCode.
    return false;
}

int RunDormane(int argc, char** argv) {
    WizardOptions options;
    const int parsed = ParseWizardOptions(argc, argv, options, std::cout, std::cerr);
    // A non-negative result ends the run with that code; a negative one means go on.
    if (parsed >= 0)
        return parsed;
    if (!DisplayAvailable(options)) {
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
    // qtArgv points into qtArgs' strings, so qtArgs must outlive app.
    std::vector<char*> qtArgv;
    for (std::string& arg : qtArgs)
        qtArgv.push_back(arg.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgs.size());
    CPelkoFWUpdateApp app(qtArgc, qtArgv.data());
    app.InitInstance();
    return app.ExitCode();
}
