#include "wizard/core/WarningTexts.h"

#include <cstddef>
#include <iterator>

namespace dormane::res {
namespace {

// Note "Error Code:" in 101 and 102 but "Error Code :" in 103 and 104.
constexpr WarningText kWarnings[] = {
    {WARN_NO_SPEAKER, "Cannot Find Speaker",
     "Please make sure:\n - The speaker is switch ON\n - The USB cable is connected\n - The LED "
     "status light is Yellow\n(Error Code: 101)",
     true, "Back", "Retry", true},
    {WARN_NO_NETWORK, "Network Missing",
     "Please make sure your computer is connected to the Internet\n(Error Code: 102)", true, "Back",
     "Retry", true},
    // One button only, on the right, and it leads back.
    {WARN_UPDATE_FAILED, "Setting Update Failed",
     "Please turn off the speaker and retry\n(Error Code : 103)", false, "Back", "Back", false},
    {WARN_UNSUPPORTED, "Unsupported Speaker",
     "This tool ONLY supports the Tarvik Pelko ZURO.\nPlease make sure you have your Tarvik "
     "Pelko Zuro connected\n(Error Code : 104)",
     true, "Exit Tool", "Restart", true},
    // Switching the speaker off now would cut the other program's burn short.
    {WARN_SPEAKER_BUSY, "Speaker Busy",
     "The speaker is being updated by another program.\nKeep the speaker switched ON and wait "
     "until that program has finished, then click Retry.\n(Error Code: 105)",
     true, "Exit Tool", "Retry", true},
};

// Warning 106, one row per version; each fits the dialog's five lines of message and its
// one-line title. The speaker
// may be plugged in again: nothing is written to it while Dormane cannot open it. Allow gives
// only the speaker's control interface to Windows' generic USB driver; the audio interfaces
// keep theirs, so the sound keeps playing.
constexpr WarningText kAccessWarnings[] = {
    {WARN_NO_ACCESS, "Speaker Not Accessible",
     "The speaker is connected, but the system does not let Dormane open it. Install the dormane "
     "package (udev rule 70-dormane.rules), plug the speaker in again, then Retry.\n(Error Code: "
     "106)",
     true, "Exit Tool", "Retry", true},
    {WARN_NO_ACCESS, "Allow Access",
     "Allow Dormane to reach the speaker, which is connected but may not be opened yet. Click "
     "Allow: Windows asks for your permission, and the sound keeps playing.\n(Error Code: 106)",
     true, "Back", "Allow", true},
    {WARN_NO_ACCESS, "Allow Access",
     "Windows' prompt was declined, so nothing was changed. To be asked again, click Allow; the "
     "sound keeps playing.\n(Error Code: 106)",
     true, "Back", "Allow", true},
    // The helper undoes every step of a run that fails.
    {WARN_NO_ACCESS, "Allow Access",
     "Allowing did not succeed, so nothing was changed. To try again, click Allow; the sound keeps "
     "playing.\n(Error Code: 106)",
     true, "Back", "Allow", true},
    // Nothing more to allow: the computer must restart first.
    {WARN_NO_ACCESS, "Allow Access",
     "Windows has allowed Dormane to reach the speaker once this computer restarts. Restart it, "
     "then start Dormane again.\n(Error Code: 106)",
     false, "Exit Tool", "Exit Tool", false},
    // Windows on ARM64 refuses the driver package Dormane signs on this computer.
    {WARN_NO_ACCESS, "Speaker Not Accessible",
     "The speaker is connected, but Dormane cannot reach it on this computer: Windows on ARM is "
     "not supported yet.\n(Error Code: 106)",
     false, "Exit Tool", "Exit Tool", false},
};
static_assert(std::size(kAccessWarnings) == static_cast<size_t>(AccessPage::NotSupported) + 1);

} // namespace

const WarningText& FindAccessText(AccessPage page) {
    return kAccessWarnings[static_cast<int>(page)];
}

const WarningText* FindWarningText(unsigned code) {
    for (const WarningText& w : kWarnings)
        if (w.code == code)
            return &w;
    return nullptr;
}

} // namespace dormane::res
