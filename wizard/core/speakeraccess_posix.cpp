// Linux: the speaker's access comes from the package's udev rule, which nothing here installs.
#include "wizard/core/SpeakerAccess.h"

namespace dormane {

AccessWay SpeakerAccessWay() {
    return AccessWay::InstallRule;
}

int AllowSpeakerAccess() {
    return kAccessFailed;
}

} // namespace dormane
