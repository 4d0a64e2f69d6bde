#include "WarningTexts.h"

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

} // namespace

const WarningText* FindWarningText(unsigned code) {
    for (const WarningText& w : kWarnings)
        if (w.code == code)
            return &w;
    return nullptr;
}

} // namespace dormane::res
