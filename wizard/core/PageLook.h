#pragma once

#include "wizard/core/DialogTemplates.h"

#include <string>

// What a page shows in each state, decided once for both views; the views only draw it.
namespace dormane::res {

// The mode page: each option's picture and which option is marked chosen.
struct ModePageLook {
    int enableImage;
    int disableImage;
    bool enableChosen;
    bool disableChosen;
};
constexpr ModePageLook ModePageLookOf(bool enable) {
    return enable ? ModePageLook{IDB_ENABLE_ON, IDB_DISABLE_OFF, true, false}
                  : ModePageLook{IDB_ENABLE_OFF, IDB_DISABLE_ON, false, true};
}

// The finish page's heading for the setting the speaker now has.
constexpr const char* FinishHeading(bool enabled) {
    return enabled ? "Auto-Standby has been enabled." : "Auto-Standby has been disabled.";
}

// The progress page's label and the progress bar's accessible name.
inline std::string PercentText(int percent) {
    return std::to_string(percent) + "%";
}

} // namespace dormane::res
