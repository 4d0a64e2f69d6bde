// vhci-hcd's sysfs interface: "PORT SOCKFD DEVID SPEED" written to its attach file.
#include "VhciPort.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace dormane::gadget {
namespace {

constexpr const char* kAttachFile = "/sys/devices/platform/vhci_hcd.0/attach";
constexpr auto kPortFreeTimeout = std::chrono::seconds(5);
constexpr auto kRetryStep = std::chrono::milliseconds(20);

} // namespace

bool VhciAttach(int port, int socketFd, uint32_t devid, int speed, std::string& error) {
    char line[64];
    const int length =
        std::snprintf(line, sizeof line, "%d %d %u %d", port, socketFd, devid, speed);
    const auto deadline = std::chrono::steady_clock::now() + kPortFreeTimeout;
    for (;;) {
        const int fd = open(kAttachFile, O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            error = std::string(kAttachFile) + ": " + std::strerror(errno) +
                    " (is the vhci-hcd module loaded, and are we root?)";
            return false;
        }
        const ssize_t written = write(fd, line, static_cast<size_t>(length));
        const int code = errno;
        close(fd);
        if (written == length)
            return true;
        // The kernel answers EINVAL both for a port still in use and for bad values; only
        // waiting tells them apart.
        if (code != EINVAL && code != EBUSY && code != EAGAIN) {
            error = std::string(kAttachFile) + ": " + std::strerror(code);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error = std::string(kAttachFile) + ": port " + std::to_string(port) + " stayed busy (" +
                    std::strerror(code) + ")";
            return false;
        }
        std::this_thread::sleep_for(kRetryStep);
    }
}

} // namespace dormane::gadget
