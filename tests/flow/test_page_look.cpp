// What the pages show in each state, as both views draw it: the mode page marks one option
// chosen, with the chosen option's bright picture and the other's dim one.
#include "wizard/core/PageLook.h"

#include <gtest/gtest.h>

#include <string>

using namespace dormane::res;

namespace {

struct OptionCase {
    bool enable;
    int chosenImage; // the picture of the option the page marks chosen
    int otherImage;
};

TEST(PageLook, TheModePageMarksOnlyTheChosenOption) {
    for (const OptionCase& c : {OptionCase{true, IDB_ENABLE_ON, IDB_DISABLE_OFF},
                                OptionCase{false, IDB_DISABLE_ON, IDB_ENABLE_OFF}}) {
        SCOPED_TRACE(c.enable ? "Enable" : "Disable");
        const ModePageLook look = ModePageLookOf(c.enable);
        EXPECT_EQ(look.enableChosen, c.enable);
        EXPECT_NE(look.enableChosen, look.disableChosen) << "one option, and only one, is chosen";
        EXPECT_EQ(c.enable ? look.enableImage : look.disableImage, c.chosenImage);
        EXPECT_EQ(c.enable ? look.disableImage : look.enableImage, c.otherImage);
    }
}

TEST(PageLook, TheFinishPageNamesTheSettingMade) {
    EXPECT_EQ(std::string(FinishHeading(true)), "Auto-Standby has been enabled.");
    EXPECT_EQ(std::string(FinishHeading(false)), "Auto-Standby has been disabled.");
}

TEST(PageLook, TheProgressLabelIsThePercentage) {
    EXPECT_EQ(PercentText(0), "0%");
    EXPECT_EQ(PercentText(7), "7%");
    EXPECT_EQ(PercentText(100), "100%");
}

} // namespace
