#pragma once

#include "AccessSystem.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// What dormane-access.exe does, over the table of Windows calls: give the speaker's HID
// interface to WinUSB (Allow), give it back to Windows' own driver (Remove), and say how
// things stand (Status). Every failure of Allow undoes what that run did.
namespace dormane::access {

// The helper's exit status, also what dormane-cli and the installer read from it.
enum Exit : int {
    kExitOk = 0,
    kExitFailed = 1,        // a step failed; Allow undid what it had done
    kExitUsage = 2,         // unknown command or option
    kExitNoSpeaker = 3,     // no speaker plugged in (Allow) or nothing of it to find
    kExitSpeakerBusy = 4,   // a burn holds the speaker: nothing was done
    kExitNotSupported = 5,  // Windows on ARM64 installs no package signed on the computer
    kExitRestartNeeded = 6, // done, but Windows finishes it only after a restart
};

// What status exits with, so that a caller without a JSON reader (the installer) can tell.
enum StatusExit : int {
    kStatusAllowed = 0,     // a speaker is plugged in and its HID interface runs on WinUSB
    kStatusNotAllowed = 10, // a speaker is plugged in, but Windows' HID driver has it
    kStatusNoSpeaker = 11,
    kStatusNotSupported = 12,
    kStatusUnknown = 1, // the devices could not be listed
};

// The certificate's name, which Windows shows in its certificate stores.
inline constexpr const char* kCertificateSubject = "Dormane speaker access (this computer only)";
inline constexpr const char* kInfName = "dormane-winusb.inf";
inline constexpr const char* kCatalogName = "dormane-winusb.cat";
// How long Windows may take to start WinUSB on the interface.
inline constexpr int kInterfaceWaitMs = 15000;

struct Outcome {
    int exitCode = kExitOk;
    std::string message;               // one line, for the user
    std::vector<std::string> undone;   // what a failed Allow took back, in order
    std::vector<std::string> problems; // what could not be undone or removed
};

// The speaker's HID interface nodes among the USB bus's: the hardware ID the package matches,
// the HID class, never an audio interface, on a composite device of the speaker.
std::vector<Node> SpeakerNodes(const std::vector<Node>& nodes);
bool IsSpeakerNode(const Node& node);
bool RunsOnWinUsb(const Node& node);
// The speaker lock's key for a node: the engine's, for the composite device.
std::string LockKeyOf(const Node& node);

Outcome Allow(System& system);
// Gives the speaker's interfaces back to Windows' driver. Without all, only the speakers
// plugged in now; the package, the certificate and the record go once no node needs them.
// With all, every node recorded, plugged in or not, and everything else Allow left.
Outcome Remove(System& system, bool all);

struct StatusReport {
    int exitCode = kStatusUnknown; // StatusExit
    std::string state;             // allowed, not-allowed, no-speaker, not-supported, unknown
    bool supported = true;
    std::vector<Node> speakers; // the speaker's HID nodes, present or recorded
    Record record;
    std::string lastRun;
    std::string problem; // why the devices could not be listed
};
StatusReport Status(System& system);
nlohmann::json StatusJson(const StatusReport& report);

// The catalog's trust list (its content), as the signature covers it: the DER of the
// certificate trust list inside the catalog's PKCS#7 SignedData. False when the bytes are not
// such a catalog.
bool CatalogTrustList(const std::vector<uint8_t>& catalog, std::vector<uint8_t>& trustList);
// What a signature over the trust list covers: the contents of its DER, without its tag and
// length (the PKCS#7 rule for content other than data).
bool TrustListContents(const std::vector<uint8_t>& trustList, std::vector<uint8_t>& contents);
// A signed catalog from a detached signature over the trust list (a PKCS#7 SignedData whose
// content info names the trust list's type but holds no content) and the trust list, which
// goes into it. False when the signature is not laid out so.
bool AttachTrustList(const std::vector<uint8_t>& detachedSignature,
                     const std::vector<uint8_t>& trustList, std::vector<uint8_t>& catalog);

// The helper's command line: status, allow, remove [--all]. Prints JSON (status) or the
// outcome's line and returns the exit status.
int RunHelper(System& system, const std::vector<std::string>& args, std::string& out);

} // namespace dormane::access
