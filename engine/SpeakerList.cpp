/*
 * Lists the connected devices of one vendor that have an audio interface, in the backend's
 * enumeration order. With tryOpen each is opened and the handle dropped at once, only to record
 * whether access is possible. SpeakerPaths turns such a list into a comma-separated phrase for
 * messages.
 */
#include "SpeakerList.h"

#include "Transport.h"

#include <cstdio>

namespace dormane {

UsbResult ListSpeakers(uint16_t vid, std::vector<PresentSpeaker>& out, bool tryOpen) {
    out.clear();
    UsbBackend* backend = rmBackend();
    std::vector<UsbDeviceInfo> devices;
    // On a failed enumeration out stays empty, as cleared above, and the backend's result is
    // returned.
    if (const UsbResult r = backend->Enumerate(devices); r != UsbResult::Ok)
        return r;
    for (const UsbDeviceInfo& info : devices) {
        if (info.vid != vid || !info.HasInterfaceClass(kUsbClassAudio))
            continue;
        PresentSpeaker speaker;
        speaker.path = info.path;
        speaker.pid = info.pid;
        speaker.bcdDevice = info.bcdDevice;
        if (tryOpen) {
            std::unique_ptr<UsbDevice> opened;
            // An Ok result without a device is counted as Io, so access is Ok only when a handle
            // really came back.
            speaker.access = backend->Open(info.path, opened);
            if (speaker.access == UsbResult::Ok && !opened)
                speaker.access = UsbResult::Io;
        }
        out.push_back(std::move(speaker));
    } // each device opened here is closed again at once
    return UsbResult::Ok;
}

std::string SpeakerPaths(const std::vector<PresentSpeaker>& speakers) {
    std::string text;
    for (const PresentSpeaker& s : speakers) {
        char product[32];
        // The product ID as four upper-case hex digits, 0x82 giving " (product 0082)"; ", " goes
        // before every path but the first, and an empty list gives an empty string.
        std::snprintf(product, sizeof product, " (product %04X)", s.pid);
        text += (text.empty() ? "" : ", ") + s.path + product;
    }
    return text;
}

} // namespace dormane
