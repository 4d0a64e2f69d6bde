#pragma once

#include "UsbBackend.h"

#include <cstdint>
#include <string>
#include <vector>

// The speakers present now, for the user who has more than one and must choose (--device).
namespace dormane {

struct PresentSpeaker {
    std::string path; // the bus-port path the transport's selection takes ("1-4.2")
    uint16_t pid = 0;
    uint16_t bcdDevice = 0;           // the release number: the firmware it started with
    UsbResult access = UsbResult::Ok; // Ok when it can be opened, else why not
};

// Every device of vendor vid with an audio function that the transport's backend lists now,
// in its order; with tryOpen each is opened once and closed again to learn whether it can be
// (access is Ok otherwise). Returns the backend's failure, with out empty, when the bus cannot
// be listed.
UsbResult ListSpeakers(uint16_t vid, std::vector<PresentSpeaker>& out, bool tryOpen);

// "1-4.1 (product 0082), 1-4.2 (product 0082)": the speakers as a sentence names them.
std::string SpeakerPaths(const std::vector<PresentSpeaker>& speakers);

} // namespace dormane
