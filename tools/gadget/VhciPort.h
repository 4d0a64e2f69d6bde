#pragma once

#include <cstdint>
#include <string>

// Plugging a USB/IP connection into the kernel's virtual host controller (vhci-hcd): the
// kernel takes the socket, and the device behind it appears on a port of the controller's
// root hub as if it had been plugged in there.
namespace dormane::gadget {

// USB device speeds as the kernel numbers them.
inline constexpr int kSpeedFull = 2;

// Attaches the connected stream socket socketFd at port (0 is the first high-speed port,
// where a full-speed device goes too). A port that the previous connection still holds is
// retried for a while, as the kernel frees it a moment after that connection ended. False
// with the reason when the kernel refuses.
bool VhciAttach(int port, int socketFd, uint32_t devid, int speed, std::string& error);

} // namespace dormane::gadget
