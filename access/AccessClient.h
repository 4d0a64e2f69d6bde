#pragma once

#include "Access.h"

#include <cstdint>
#include <string>
#include <vector>

// What a program of Dormane needs of the access helper: whether there is one on this platform,
// starting it elevated, and the status it would report, read without elevation.
namespace dormane::access {

// True where the speaker's access is a driver binding the helper makes (Windows); false where
// it comes from elsewhere (the udev rule on Linux).
bool HelperSupported();

struct HelperRun {
    bool started = false;  // the helper ran (the user agreed to Windows' prompt)
    bool declined = false; // the user said no to Windows' prompt
    int exitCode = -1;     // its exit status (Exit), when it ran
    std::string why;       // why it could not be started
    std::string lastWords; // how it ended, as it recorded it ("" when it recorded nothing)
};

// Starts dormane-access.exe from the running program's folder with args, asking Windows to
// run it as administrator, and waits for it.
HelperRun RunHelperElevated(const std::vector<std::string>& args);

// The status the helper would print, read in this process.
StatusReport ReadStatus();

} // namespace dormane::access
