#pragma once

// How this computer lets Dormane open a speaker that is connected but may not be opened yet,
// and the one step the wizard can take for it. One file per platform
// (speakeraccess_posix.cpp, speakeraccess_win32.cpp).
namespace dormane {

enum class AccessWay {
    InstallRule, // Linux: the package's udev rule gives the logged-in user the speaker
    AllowHelper, // Windows: dormane-access.exe, started elevated, binds the speaker's interface
    NotSupported // Windows on ARM64: its driver signing refuses what the helper installs
};

// The wParam of WM_ACCESS_DONE: how AllowSpeakerAccess ended.
inline constexpr int kAccessAllowed = 0;
inline constexpr int kAccessRefused = 1; // Windows' prompt was declined: nothing ran
inline constexpr int kAccessFailed = 2;  // the helper could not start, or failed and undid it
inline constexpr int kAccessRestart = 3; // done, but only after Windows restarts

AccessWay SpeakerAccessWay();

// Runs "dormane-access.exe allow" through Windows' elevation prompt and waits for it; one of
// the codes above. Where the way is not AllowHelper it does nothing and fails.
int AllowSpeakerAccess();

} // namespace dormane
