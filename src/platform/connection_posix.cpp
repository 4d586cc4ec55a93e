#ifndef _WIN32

#include "platform/connection.h"

#include <fstream>
#include <sstream>

#include <ifaddrs.h>
#include <net/if.h>

namespace platform {

namespace {

// Names of the interfaces that are up and running and are not loopback.
std::set<std::string> LiveInterfaces() {
    std::set<std::string> names;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return names;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        const unsigned flags = a->ifa_flags;
        if ((flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK) && a->ifa_name)
            names.insert(a->ifa_name);
    }
    freeifaddrs(list);
    return names;
}

constexpr unsigned long kRouteUp = 0x0001;     // RTF_UP
constexpr unsigned long kRouteReject = 0x0200; // RTF_REJECT: an "unreachable" route leads nowhere

bool Usable(const std::string& flags, const std::string& iface, const std::set<std::string>& live) {
    const unsigned long f = std::stoul(flags, nullptr, 16);
    return (f & kRouteUp) && !(f & kRouteReject) && live.count(iface);
}

bool AllZero(const std::string& hex) {
    return hex.find_first_not_of('0') == std::string::npos;
}

std::string ReadAll(const char* path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

bool HasDefaultRoute(std::string_view ipv4Routes, std::string_view ipv6Routes,
                     const std::set<std::string>& liveInterfaces) {
    try {
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ..., after a header line.
        std::istringstream v4{std::string(ipv4Routes)};
        std::string line;
        std::getline(v4, line);
        while (std::getline(v4, line)) {
            std::istringstream f(line);
            std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
            if ((f >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask) &&
                AllZero(dest) && AllZero(mask) && Usable(flags, iface, liveInterfaces))
                return true;
        }
        // dest destlen src srclen nexthop metric refcnt use flags iface, no header.
        std::istringstream v6{std::string(ipv6Routes)};
        while (std::getline(v6, line)) {
            std::istringstream f(line);
            std::string dest, destLen, src, srcLen, nextHop, metric, refcnt, use, flags, iface;
            if ((f >> dest >> destLen >> src >> srcLen >> nextHop >> metric >> refcnt >> use >> flags >>
                 iface) &&
                AllZero(dest) && AllZero(destLen) && Usable(flags, iface, liveInterfaces))
                return true;
        }
    } catch (const std::exception&) {
        // A table that cannot be read shows no route.
    }
    return false;
}

bool InternetConnected() {
    const auto live = LiveInterfaces();
    if (live.empty())
        return false;
    const std::string v4 = ReadAll("/proc/net/route");
    if (v4.empty())
        return true; // no routing table to read (not Linux): a live interface is the best answer there is
    return HasDefaultRoute(v4, ReadAll("/proc/net/ipv6_route"), live);
}

} // namespace platform

#endif
