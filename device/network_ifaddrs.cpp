/*
 * Decides whether the machine has a usable network from its interface list. SystemNetworkAlive
 * copies the replaceable source under g_sourceMutex, fills a vector from that source or, when none
 * is set, from getifaddrs through ListNetInterfaces, and judges the vector with IsNetworkAliveIn.
 * SetNetInterfaceSource is the only writer of that shared source. InterfaceList owns the
 * getifaddrs list for one scope.
 */
#include "Network.h"

#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace dormane {

namespace {

std::mutex g_sourceMutex;
NetInterfaceSource g_source;

class InterfaceList {
public:
    // m_ok records whether getifaddrs succeeded; only then does the object own m_list, and only
    // then does the destructor free it.
    InterfaceList() { m_ok = getifaddrs(&m_list) == 0; }
    ~InterfaceList() {
        if (m_ok)
            freeifaddrs(m_list);
    }
    // Copying is deleted so that two objects can never free the same list.
    InterfaceList(const InterfaceList&) = delete;
    InterfaceList& operator=(const InterfaceList&) = delete;
    bool Ok() const { return m_ok; }
    const ifaddrs* First() const { return m_ok ? m_list : nullptr; }

private:
    ifaddrs* m_list = nullptr;
    bool m_ok = false;
};

} // namespace

int IsNetworkAliveIn(const std::vector<NetInterface>& interfaces) {
    for (const auto& entry : interfaces) {
        // An interface counts only when it is up, running and not loopback, and carries an IPv4 or
        // IPv6 address; the first such entry settles the answer.
        const bool usable =
            (entry.flags & IFF_UP) && (entry.flags & IFF_RUNNING) && !(entry.flags & IFF_LOOPBACK);
        if (usable && (entry.family == AF_INET || entry.family == AF_INET6))
            return kNetworkAlive;
    }
    return kNetworkDown;
}

int ListNetInterfaces(std::vector<NetInterface>& out) {
    InterfaceList list;
    if (!list.Ok())
        return 0;
    // The vector is cleared only after the list was obtained, so on failure the caller's vector
    // keeps what it held.
    out.clear();
    for (const ifaddrs* it = list.First(); it != nullptr; it = it->ifa_next) {
        NetInterface entry;
        entry.name = it->ifa_name != nullptr ? it->ifa_name : "";
        entry.flags = it->ifa_flags;
        // An entry without an address gets family 0, which IsNetworkAliveIn never counts.
        entry.family = it->ifa_addr != nullptr ? it->ifa_addr->sa_family : 0;
        out.push_back(std::move(entry));
    }
    return 1;
}

void SetNetInterfaceSource(NetInterfaceSource source) {
    std::lock_guard lock(g_sourceMutex);
    g_source = std::move(source);
}

int SystemNetworkAlive() {
    NetInterfaceSource source;
    {
        std::lock_guard lock(g_sourceMutex);
        // The source is copied under the lock and called after it is released, so a slow source
        // never blocks SetNetInterfaceSource, and a replacement during the call does not affect
        // it.
        source = g_source;
    }
    std::vector<NetInterface> interfaces;
    const int listed = source ? source(interfaces) : ListNetInterfaces(interfaces);
    // A listing that failed counts as the network being down.
    return listed ? IsNetworkAliveIn(interfaces) : kNetworkDown;
}

} // namespace dormane
