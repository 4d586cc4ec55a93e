/*
 * Parses Set-Cookie header values into the jar's in-memory list and builds Cookie request headers
 * from that list. Store separates the name=value pair from its attributes and starts from
 * host-only defaults: the request host and the folder of the request path. It then applies
 * Max-Age, Expires, Domain and Path, and gives up on Secure cookies. It either replaces the cookie
 * with the same name, domain and path, keeping that cookie's first-stored order, or removes it
 * when the new one has already expired. HeaderFor filters the list by expiry, domain and path, and
 * orders the matches by longer path first, then by that order.
 */
#include "platform/cookie_jar.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace platform {

namespace {

// Both ends drop spaces and tabs, and the end also drops CR and LF, so a header value that still
// carries its "\r\n" yields only its text.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool DomainMatches(const std::string& host, const std::string& domain) {
    if (host == domain)
        return true;
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

// The cookie path must be non-empty, which Store guarantees because every stored path starts with
// '/'. With cookie path "/docs", the paths "/docs" and "/docs/a" match but "/docsx" does not. With
// "/docs/", every path that has it as a prefix matches. Indexing past the cookie path is in range
// because the request path starts with it and is not equal to it, so it is longer.
bool PathMatches(std::string_view requestPath, const std::string& cookiePath) {
    if (requestPath == cookiePath)
        return true;
    if (!requestPath.starts_with(cookiePath))
        return false;
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// The folder part of a request path, as a cookie without Path gets it.
std::string DefaultPath(std::string_view requestPath) {
    // Query and fragment are cut first, so a '/' inside "?a=/b" does not count. "/a/b/c.html?x"
    // gives "/a/b", "/index" gives "/", and "" or "page" gives "/".
    const auto query = requestPath.find_first_of("?#");
    if (query != std::string_view::npos)
        requestPath = requestPath.substr(0, query);
    if (requestPath.empty() || requestPath.front() != '/')
        return "/";
    const auto slash = requestPath.rfind('/');
    return slash == 0 ? "/" : std::string(requestPath.substr(0, slash));
}

std::string_view PathOnly(std::string_view requestPath) {
    const auto query = requestPath.find_first_of("?#");
    return query == std::string_view::npos ? requestPath : requestPath.substr(0, query);
}

} // namespace

// The text is split into runs of letters, digits and ':'. A run holding ':' is read as h:m:s. The
// first numeric run of at most two digits is the day, and the next numeric run is the year.
// Two-digit years below 70 become 20xx and the others 19xx. The first run of three or more letters
// whose first three letters name a month sets the month. For "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sun" matches no month, so "Nov" still sets it, and the result is 784111777. The dashed
// "06-Nov-94" form splits the same way, since '-' separates runs.
int64_t ParseHttpDate(std::string_view text) {
    // Tokens of digits and letters; the day of the week is ignored.
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    int day = -1, month = -1, year = -1, hour = -1, minute = -1, second = -1;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !std::isalnum(static_cast<unsigned char>(text[i])))
            ++i;
        size_t j = i;
        while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == ':'))
            ++j;
        const std::string_view tok = text.substr(i, j - i);
        i = j;
        if (tok.empty())
            continue;
        int a = 0, b = 0, c = 0;
        if (tok.find(':') != std::string_view::npos) {
            if (std::sscanf(std::string(tok).c_str(), "%d:%d:%d", &a, &b, &c) == 3) {
                hour = a;
                minute = b;
                second = c;
            }
        } else if (std::isdigit(static_cast<unsigned char>(tok[0]))) {
            std::from_chars(tok.data(), tok.data() + tok.size(), a);
            if (day < 0 && tok.size() <= 2)
                day = a;
            else if (year < 0)
                year = tok.size() <= 2 ? (a < 70 ? 2000 + a : 1900 + a) : a;
        } else if (month < 0 && tok.size() >= 3) {
            const std::string m = Lower(tok.substr(0, 3));
            for (int k = 0; k < 12; ++k)
                if (m == kMonths[k])
                    month = k + 1;
        }
    }
    // The month is never out of range here because it is only ever set to 1..12. A second of 60 is
    // allowed, and years before 1601 are refused.
    if (day < 1 || day > 31 || month < 1 || year < 1601 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60)
        return -1;
    // Days since 1970-01-01 of the civil date (proleptic Gregorian).
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

// The host is lowercased once, so domain comparisons here and in HeaderFor are exact string
// compares.
void CookieJar::Store(std::string_view setCookie, std::string_view hostIn, std::string_view requestPath,
                      time_t now) {
    const std::string host = Lower(hostIn);
    const auto semi = setCookie.find(';');
    const std::string_view pair = Trim(setCookie.substr(0, semi));
    const auto eq = pair.find('=');
    // A header whose first part has no '=' or has an empty name is ignored, and nothing in the jar
    // changes.
    if (eq == std::string_view::npos)
        return;
    Cookie c;
    c.name = std::string(Trim(pair.substr(0, eq)));
    c.value = std::string(Trim(pair.substr(eq + 1)));
    if (c.name.empty())
        return;
    c.domain = host;
    c.path = DefaultPath(requestPath);
    bool expired = false;
    bool haveMaxAge = false;
    // Each ';'-separated attribute gets a lowercased key and a trimmed value, which is empty when
    // the attribute has no '='. Attributes are applied in the order they appear.
    std::string_view rest = semi == std::string_view::npos ? std::string_view() : setCookie.substr(semi + 1);
    while (!rest.empty()) {
        const auto next = rest.find(';');
        const std::string_view attr = Trim(rest.substr(0, next));
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        const auto aeq = attr.find('=');
        const std::string key = Lower(Trim(attr.substr(0, aeq)));
        const std::string_view value =
            aeq == std::string_view::npos ? std::string_view() : Trim(attr.substr(aeq + 1));
        // A Max-Age value is used only if the whole value parses as an integer. A zero or negative
        // value marks the cookie expired at now. A later Expires is then ignored, while an earlier
        // Expires is overwritten.
        if (key == "max-age") {
            int64_t seconds = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
            if (ec != std::errc() || end != value.data() + value.size())
                continue;
            haveMaxAge = true;
            c.persistent = true;
            expired = seconds <= 0;
            c.expires = now + static_cast<time_t>(std::max<int64_t>(seconds, 0));
        } else if (key == "expires" && !haveMaxAge) {
            // An Expires date that cannot be parsed is skipped, and the cookie keeps whatever
            // expiry it had so far.
            const int64_t when = ParseHttpDate(value);
            if (when < 0)
                continue;
            c.persistent = true;
            c.expires = static_cast<time_t>(when);
            expired = c.expires <= now;
        } else if (key == "domain" && !value.empty()) {
            std::string d = Lower(value);
            // A leading dot is dropped, so ".shop.test" and "shop.test" are the same. A domain
            // that the request host does not match discards the whole header. A matching domain
            // makes the cookie go to subdomains too.
            if (d.front() == '.')
                d.erase(0, 1);
            if (!DomainMatches(host, d))
                return; // a cookie for someone else's domain
            c.domain = d;
            c.hostOnly = false;
        } else if (key == "path") {
            // A Path that does not start with '/' falls back to the folder of the request path.
            c.path = !value.empty() && value.front() == '/' ? std::string(value) : DefaultPath(requestPath);
        } else if (key == "secure") {
            // The function returns before the expiry handling, so a Secure header can neither
            // store a cookie nor delete an existing one.
            return; // this client speaks plain HTTP: such a cookie never goes back
        }
    }
    // A cookie is identified by its name, domain and path together. The same name under another
    // path is a separate cookie.
    auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& o) {
        return o.name == c.name && o.domain == c.domain && o.path == c.path;
    });
    if (expired) {
        if (same != cookies_.end())
            cookies_.erase(same);
        return;
    }
    // The replacement keeps the old order value, so a refreshed cookie keeps its place among
    // cookies with paths of the same length.
    if (same != cookies_.end()) {
        c.order = same->order;
        *same = std::move(c);
    } else {
        c.order = next_++;
        cookies_.push_back(std::move(c));
    }
}

std::string CookieJar::HeaderFor(std::string_view hostIn, std::string_view requestPath, time_t now) const {
    const std::string host = Lower(hostIn);
    // An empty request path counts as "/", and the query or fragment is dropped before path
    // matching.
    const std::string_view path = PathOnly(requestPath.empty() ? std::string_view("/") : requestPath);
    std::vector<const Cookie*> match;
    for (const auto& c : cookies_) {
        // Session cookies, which are not persistent, stay until the jar is destroyed. Persistent
        // cookies stop matching once expires <= now, but they are not removed here.
        if (c.persistent && c.expires <= now)
            continue;
        if (c.hostOnly ? host != c.domain : !DomainMatches(host, c.domain))
            continue;
        if (!PathMatches(path, c.path))
            continue;
        match.push_back(&c);
    }
    // Paths "/a/b" and "/" give "/a/b" cookies first. Among equal path lengths, the cookie stored
    // earlier comes first.
    std::stable_sort(match.begin(), match.end(), [](const Cookie* a, const Cookie* b) {
        return a->path.size() != b->path.size() ? a->path.size() > b->path.size() : a->order < b->order;
    });
    std::string out;
    for (const Cookie* c : match) {
        if (!out.empty())
            out += "; ";
        out += c->name + "=" + c->value;
    }
    return out;
}

} // namespace platform
