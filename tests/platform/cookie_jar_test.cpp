// The cookies of one HTTP client (the WinINet client keeps them here): where
// they go back to, when they end.
#include <gtest/gtest.h>

#include "platform/cookie_jar.h"

using platform::CookieJar;

namespace {

constexpr time_t kNow = 1700000000; // 2023-11-14 22:13:20 UTC

// Each Set-Cookie text is stored in order, as if received from host.test for /dir/page at kNow.
// expected is the Cookie header then asked for host and path; an empty expected means nothing is
// sent.
struct JarCase {
    const char* name;
    std::vector<const char*> setCookies; // all received from host.test for /dir/page
    const char* host;
    const char* path;
    const char* expected;
};

class CookieJarCases : public ::testing::TestWithParam<JarCase> {};

// Uses a fresh jar for every instance, so no cookie carries over from one case to the next.
TEST_P(CookieJarCases, SendsBackWhatBelongsToTheRequest) {
    CookieJar jar;
    for (const char* c : GetParam().setCookies)
        jar.Store(c, "host.test", "/dir/page", kNow);
    // Asking at kNow + 1 leaves every cookie in the table unexpired, so only the host, path and
    // Secure rules decide. HeaderFor takes no scheme, and the Secure case expects nothing from it.
    EXPECT_EQ(jar.HeaderFor(GetParam().host, GetParam().path, kNow + 1), GetParam().expected);
}

// The last argument names each instance after its case, so a failing case shows up by name rather
// than by index.
INSTANTIATE_TEST_SUITE_P(
    Rules, CookieJarCases,
    ::testing::Values(
        JarCase{"SameHostAndFolder", {"a=1"}, "host.test", "/dir/other", "a=1"},
        JarCase{"NoPathMeansTheRequestsFolder", {"a=1"}, "host.test", "/elsewhere", ""},
        JarCase{"PathAttribute", {"a=1; Path=/"}, "host.test", "/elsewhere", "a=1"},
        JarCase{"PathIsAFolderNotAPrefix", {"a=1; Path=/dir"}, "host.test", "/directory", ""},
        JarCase{"HostOnlyWithoutDomain", {"a=1; Path=/"}, "sub.host.test", "/", ""},
        JarCase{"DomainCoversSubdomains", {"a=1; Domain=.host.test; Path=/"}, "sub.host.test", "/", "a=1"},
        JarCase{"AnotherDomainIsRefused", {"a=1; Domain=other.test; Path=/"}, "other.test", "/", ""},
        JarCase{"HostNamesIgnoreLetterCase", {"a=1; Path=/"}, "HOST.test", "/", "a=1"},
        JarCase{"ANewValueReplacesTheOld", {"a=1; Path=/", "a=2; Path=/"}, "host.test", "/", "a=2"},
        JarCase{"MaxAgeZeroRemoves", {"a=1; Path=/", "a=; Max-Age=0; Path=/"}, "host.test", "/", ""},
        JarCase{"AnExpiryInThePastRemoves",
                {"a=1; Path=/", "a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Path=/"},
                "host.test",
                "/",
                ""},
        JarCase{"SecureCookiesNeverGoOverPlainHttp", {"a=1; Secure; Path=/"}, "host.test", "/", ""},
        JarCase{"LongerPathsFirst", {"a=1; Path=/", "b=2; Path=/dir"}, "host.test", "/dir/x", "b=2; a=1"},
        JarCase{"AttributesAndBlanksAreNotPartOfTheValue",
                {" s = x y ; HttpOnly; Path=/"},
                "host.test",
                "/",
                "s=x y"}),
    [](const auto& p) { return std::string(p.param.name); });

// Checks a relative lifetime against an absolute one. Cookie a lives 60 seconds from kNow, and
// cookie b ends at its Expires time, which is later than both checks below.
TEST(CookieJar, ACookieEndsWhenItsTimeIsUp) {
    CookieJar jar;
    jar.Store("a=1; Max-Age=60; Path=/", "host.test", "/", kNow);
    jar.Store("b=2; Expires=Wed, 15 Nov 2023 00:00:00 GMT; Path=/", "host.test", "/", kNow);
    // Both cookies have Path=/, so their paths are equally long, and the header lists them in the
    // order they were stored.
    EXPECT_EQ(jar.HeaderFor("host.test", "/", kNow + 59), "a=1; b=2");
    // At kNow + 61 the 60-second Max-Age of a has passed, but b still has time left.
    EXPECT_EQ(jar.HeaderFor("host.test", "/", kNow + 61), "b=2");
    // One second past b's Expires the header is empty. A cookie whose expiry time has passed is no
    // longer sent.
    EXPECT_EQ(jar.HeaderFor("host.test", "/", platform::ParseHttpDate("Wed, 15 Nov 2023 00:00:01 GMT")), "");
}

TEST(CookieJar, ReadsTheThreeFormsOfHttpDates) {
    // ParseHttpDate gives whole seconds since the Unix epoch, as the comparisons with t show.
    const int64_t t = 784111777; // 1994-11-06 08:49:37 UTC
    // Three date forms must give the same instant: the fixed form with a comma, the older form
    // with a full weekday name, hyphens and a two-digit year, and the C asctime form with a
    // space-padded day and the year last.
    EXPECT_EQ(platform::ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), t);
    EXPECT_EQ(platform::ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), t);
    EXPECT_EQ(platform::ParseHttpDate("Sun Nov  6 08:49:37 1994"), t);
    // Text that is not a date and an unknown month name both give -1 rather than throwing.
    EXPECT_EQ(platform::ParseHttpDate("not a date"), -1);
    EXPECT_EQ(platform::ParseHttpDate("Sun, 31 Foo 1994 08:49:37 GMT"), -1);
}

} // namespace
