#pragma once

// The warning dialog's codes and what it shows for each: one table for the Qt and the Win32
// wizard. Texts are UTF-8, exactly as the user sees them.
namespace dormane::res {

inline constexpr unsigned WARN_NO_SPEAKER = 101;
inline constexpr unsigned WARN_NO_NETWORK = 102;
inline constexpr unsigned WARN_UPDATE_FAILED = 103;
inline constexpr unsigned WARN_UNSUPPORTED = 104;
// Another program is updating the speaker: it must stay on until that program has finished.
inline constexpr unsigned WARN_SPEAKER_BUSY = 105;
// The speaker is connected, but this computer does not let Dormane open it yet.
inline constexpr unsigned WARN_NO_ACCESS = 106;

struct WarningText {
    unsigned code;
    const char* title;
    const char* message;
    bool backShown;      // button 1102, on the left
    const char* back;    // its caption
    const char* retry;   // the caption of 1100, on the right
    bool retryAnswersOk; // 1100 answers IDOK; otherwise IDCANCEL, like 1102
};

// The row of a code, or null for a code the dialog does not know (it then keeps its
// template: no texts, "Retry" that does nothing and "Back").
const WarningText* FindWarningText(unsigned code);

// The versions of warning 106: what this computer needs before Dormane may open the speaker.
enum class AccessPage {
    InstallRule,  // Linux: the package's udev rule, a replug, then Retry; or Exit Tool
    Allow,        // Windows: Dormane's access helper, after Windows' prompt; Back or Allow
    AllowRefused, // the same, after the prompt was declined
    AllowFailed,  // the same, after the helper did not succeed (it undid what it did)
    AllowRestart, // the helper was done, but Windows needs a restart first; Exit Tool only
    NotSupported, // Windows on ARM64: no way yet; Exit Tool only
};

// The row of a version of warning 106 (its code is WARN_NO_ACCESS).
const WarningText& FindAccessText(AccessPage page);

} // namespace dormane::res
