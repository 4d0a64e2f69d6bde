// Linux has no access helper: the udev rule installed with the package gives the speaker to
// the user at the machine's seat.
#include "AccessClient.h"

namespace dormane::access {

bool HelperSupported() {
    return false;
}

HelperRun RunHelperElevated(const std::vector<std::string>&) {
    HelperRun run;
    run.why = "there is no access helper on this system: the udev rule 70-dormane.rules gives "
              "the speaker to the user at the machine";
    return run;
}

StatusReport ReadStatus() {
    StatusReport report;
    report.state = "unknown";
    report.problem = "there is no access helper on this system";
    return report;
}

} // namespace dormane::access
