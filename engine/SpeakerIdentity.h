#pragma once

#include <cstdint>

// What identifies the speaker's HID interface, the one interface Windows may give to WinUSB
// so that Dormane reaches the speaker while the audio interfaces stay with Windows' audio
// driver. The driver package (packaging/windows/dormane-winusb.inf), the simulated speaker's
// configuration descriptor, the WinUSB backend and the access helper all take it from here;
// tests check the package against it.
namespace dormane {

// bInterfaceNumber of the HID interface in the speaker's configuration: the audio function
// takes interfaces 0 (control) and 1 (streaming) before it.
inline constexpr uint8_t kSpeakerHidInterface = 2;

// The hardware ID the package matches: no REV_ field, so that both firmware builds match.
inline constexpr const char* kSpeakerAccessHardwareId = "USB\\VID_0D8C&PID_0082&MI_02";

// The device interface the package registers for WinUSB on that interface
// (DeviceInterfaceGUIDs); fixed, so that the backend and the helper find it by its class.
inline constexpr const char* kSpeakerInterfaceGuid = "{7825DF39-FA1B-40D9-BF39-D6ADE66724DB}";

} // namespace dormane
