// Whether the machine reports a connection to the internet.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace platform {

// On Windows the system's own answer (InternetGetConnectedState: a modem or
// LAN connection is up). Elsewhere the nearest answer the system can honestly
// give: a default route leads out through a network interface that is up and
// running and is not the loopback interface. Neither proves that a given
// server can be reached; both say no when the machine is plainly offline.
bool InternetConnected();

#ifndef _WIN32
// The routing part of that answer, over the texts of /proc/net/route and
// /proc/net/ipv6_route and the names of the live non-loopback interfaces:
// a default route that is up, is not a reject route, and uses one of them.
bool HasDefaultRoute(std::string_view ipv4Routes, std::string_view ipv6Routes,
                     const std::set<std::string>& liveInterfaces);
#endif

} // namespace platform
