#pragma once

#include <string>
#include <vector>

// The application object of the Win32 wizard: readies the process (COM for the animation's
// picture decoder, the common controls for the progress bar), runs the wizard window
// modally and ends the process when the run ends.
class CPelkoFWUpdateApp {
public:
    // Runs the wizard and destroys it. Returns false: there is no message loop of its own
    // after.
    bool InitInstance();
    // The process's exit status once InitInstance has returned (CDlgBase::ExitCode).
    int ExitCode() const { return m_nExitCode; }

private:
    int m_nExitCode = 0;
};

// The whole program: the command line (UTF-8), the application object, the wizard. Returns
// the exit status.
int RunDormane(const std::vector<std::string>& args);
