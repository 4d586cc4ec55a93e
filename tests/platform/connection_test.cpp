/*
 * Feeds platform::HasDefaultRoute hand-made Linux routing tables, together with a set of interface
 * names that count as live. The IPv4 tables use the tab-separated /proc/net/route form and the
 * IPv6 tables the space-separated /proc/net/ipv6_route form. Each RouteCase bundles both table
 * texts, the live set and the expected answer. The single test runs the cases in order and tags
 * any failure with the case's name.
 */
#include <gtest/gtest.h>

#include "platform/connection.h"

namespace {

// Every IPv4 table in the cases begins with this header, except the "empty tables" case. The "the
// loopback reject route" case gives this header alone, with no rows.
const char* kIpv4Header =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Lines as the kernel writes them.
const char* kIpv4Default = "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
const char* kIpv4Subnet = "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
const char* kIpv6Default = "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                           "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n";
// The loopback "unreachable" default route every Linux has.
const char* kIpv6Unreachable =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
const char* kIpv6Subnet = "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 "
                          "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n";

// One scenario: both table texts exactly as read, the interfaces counted as live, and whether
// HasDefaultRoute must answer true.
struct RouteCase {
    const char* name;
    std::string v4;
    std::string v6;
    std::set<std::string> live;
    bool connected;
};

TEST(InternetConnected, WantsADefaultRouteThroughALiveInterface) {
    const std::string h = kIpv4Header;
    // Each case changes one thing. The v6 table alone may supply the default route, while an
    // unreachable loopback default does not count. A default route on an interface missing from
    // the live set does not count either. The "not up" case differs from kIpv4Default only in its
    // Flags column. Unparsable or empty text must give false, not an error.
    const RouteCase cases[] = {
        {"ipv4 default route", h + kIpv4Default + kIpv4Subnet, "", {"eth0"}, true},
        {"ipv6 default route only", h + kIpv4Subnet, std::string(kIpv6Subnet) + kIpv6Default, {"eth0"}, true},
        {"local subnets only", h + kIpv4Subnet, std::string(kIpv6Subnet) + kIpv6Unreachable, {"eth0"}, false},
        {"default route on an interface that is down", h + kIpv4Default, kIpv6Default, {"wlan0"}, false},
        {"no live interface", h + kIpv4Default, kIpv6Default, {}, false},
        {"the loopback reject route", h, kIpv6Unreachable, {"eth0", "lo"}, false},
        {"a route that is not up",
         h + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n",
         "",
         {"eth0"},
         false},
        {"garbage", h + "eth0 zz yy xx\n", "not a table", {"eth0"}, false},
        {"empty tables", "", "", {"eth0"}, false},
    };
    // Connected is expected only in the first two cases, where a default route runs through eth0
    // and eth0 is live.
    for (const auto& c : cases)
        EXPECT_EQ(platform::HasDefaultRoute(c.v4, c.v6, c.live), c.connected) << c.name;
}

} // namespace
