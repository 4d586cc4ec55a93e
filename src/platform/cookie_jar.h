// The cookies one HTTP client has been given, kept in memory for as long as
// the client lives and sent back where they belong (host, path, expiry), as a
// browser keeps them. The libcurl client has its own store; the WinINet
// client uses this one, since WinINet's own store is shared by the whole
// process (and with every other program of the user).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class CookieJar {
public:
    // One Set-Cookie header value of an answer to a request for `host` and
    // `requestPath`, received at `now`. A cookie for another domain is
    // refused; one that has expired removes the stored cookie of its name.
    void Store(std::string_view setCookie, std::string_view host, std::string_view requestPath, time_t now);

    // The value of the Cookie header for a request (empty when no cookie
    // applies): "name=value; name2=value2", longer paths first.
    std::string HeaderFor(std::string_view host, std::string_view requestPath, time_t now) const;

private:
    struct Cookie {
        std::string name, value, domain, path;
        bool hostOnly = true;
        bool persistent = false;
        time_t expires = 0;
        uint64_t order = 0; // when it was first stored
    };
    std::vector<Cookie> cookies_;
    uint64_t next_ = 0;
};

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT", and the older forms with
// dashes) as seconds since 1970; -1 when the text is no date.
int64_t ParseHttpDate(std::string_view text);

} // namespace platform
