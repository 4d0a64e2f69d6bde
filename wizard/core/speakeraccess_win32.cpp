// Windows: the access helper, started through Windows' elevation prompt.
#include "wizard/core/SpeakerAccess.h"

#include "Access.h"
#include "AccessClient.h"
#include "AccessSystem.h"

namespace dormane {

AccessWay SpeakerAccessWay() {
    // Asks the machine only; nothing is changed.
    if (access::MakeRealSystem(std::string())->NativeArm64())
        return AccessWay::NotSupported;
    return AccessWay::AllowHelper;
}

int AllowSpeakerAccess() {
    const access::HelperRun run = access::RunHelperElevated({"allow"});
    if (run.declined)
        return kAccessRefused;
    if (!run.started)
        return kAccessFailed;
    if (run.exitCode == access::kExitOk)
        return kAccessAllowed;
    if (run.exitCode == access::kExitRestartNeeded)
        return kAccessRestart;
    return kAccessFailed;
}

} // namespace dormane
