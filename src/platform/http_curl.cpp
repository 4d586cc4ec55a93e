/*
 * Implements HttpClient with libcurl, using one easy handle per client. The handle is configured
 * once in the constructor and reused by every request, so its in-memory cookie store carries
 * across requests. Perform points the header and body callbacks at a per-request Transfer, runs
 * the request synchronously, and detaches everything it pointed at. It then turns what Transfer
 * recorded into either a normal return or an exception. Exceptions thrown inside callbacks are
 * parked in Transfer and rethrown after curl_easy_perform returns, so none unwinds through the C
 * library.
 */
#include "platform/http.h"

#include <charconv>
#include <exception>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

namespace platform {

namespace {

void GlobalInit() {
    static std::once_flag once;
    // curl_global_init runs once per process, before the first handle is made, even when clients
    // are constructed from several threads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only `text` is lowered, so `prefix` must already be lowercase ASCII; "Content-Length: 5" matches
// "content-length:".
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i])
            return false;
    }
    return true;
}

std::string_view TrimLine(std::string_view s) {
    // Header lines arrive with their CRLF. Trailing CR, LF, space and tab are cut, but only spaces
    // and tabs are cut from the front.
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

// What one request has seen so far; the C callbacks share it.
struct Transfer {
    HttpClient* client = nullptr;
    bool withBody = false;
    std::string* body = nullptr;

    std::string statusLine;
    int status = 0;
    int64_t announced = -1; // Content-Length, -1 when none
    bool chunked = false;
    bool rejected = false; // the answer's status is not a success
    int64_t received = 0;
    std::exception_ptr error; // thrown by a work handler; must not cross the C library
};

void ReadStatusLine(Transfer& t, std::string_view line) {
    t.statusLine = std::string(TrimLine(line));
    // A new status line starts a new answer (for example after a 1xx), so values read from the
    // previous answer's headers are reset.
    t.status = 0;
    t.announced = -1;
    t.chunked = false;
    const auto space = t.statusLine.find(' ');
    if (space != std::string::npos) {
        const char* b = t.statusLine.data() + space + 1;
        // The code is the number after the first space, such as 404 in "HTTP/1.1 404 Not Found"; a
        // failed parse leaves status 0.
        std::from_chars(b, t.statusLine.data() + t.statusLine.size(), t.status);
    }
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t len = size * count;
    const std::string_view line(data, len);
    try {
        // libcurl calls this once per header line, including the status line and the blank line
        // that ends each answer's headers.
        if (StartsWithIgnoreCase(line, "http/")) {
            ReadStatusLine(t, line);
        } else if (TrimLine(line).empty()) {
            // The end of one answer's headers. An interim 1xx answer is
            // followed by the real one.
            if (t.status >= 100 && t.status < 200)
                return len;
            // Returning 0 makes libcurl abort the transfer. Perform checks `rejected` before the
            // curl code, so the status line is reported rather than the abort.
            if (t.status < 200 || t.status > 299) {
                t.rejected = true;
                return 0; // stop here: an error answer's body is of no use
            }
            if (t.withBody && t.client->OnWorkBegin) {
                // A chunked body, or one with no usable Content-Length, is announced as 0;
                // "Content-Length: 1024" alone gives 1024.
                const int64_t length = (t.chunked || t.announced < 0) ? 0 : t.announced;
                t.client->OnWorkBegin(*t.client, WorkMode::Read, length);
            }
        } else if (StartsWithIgnoreCase(line, "content-length:")) {
            // 15 is the length of "content-length:". The value counts only if the whole trimmed
            // text is a non-negative integer, so "12abc" leaves the length unknown.
            const auto value = TrimLine(line.substr(15));
            int64_t n = -1;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec == std::errc() && end == value.data() + value.size() && n >= 0)
                t.announced = n;
        } else if (StartsWithIgnoreCase(line, "transfer-encoding:")) {
            // 18 is the length of "transfer-encoding:"; the value is lowered so "Chunked" matches
            // too.
            std::string value(TrimLine(line.substr(18)));
            for (char& c : value)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            if (value.find("chunked") != std::string::npos)
                t.chunked = true;
        }
    } catch (...) {
        t.error = std::current_exception();
        return 0;
    }
    return len;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t len = size * count;
    // Body bytes of a HEAD or of a rejected answer are accepted and dropped, so libcurl does not
    // treat them as a write failure.
    if (!t.withBody || t.rejected)
        return len;
    try {
        t.body->append(data, len);
        t.received += static_cast<int64_t>(len);
        if (t.client->OnWork)
            t.client->OnWork(*t.client, WorkMode::Read, t.received);
    } catch (...) {
        t.error = std::current_exception();
        return 0;
    }
    return len;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void Add(const std::string& h) {
        curl_slist* next = curl_slist_append(list, h.c_str());
        if (!next)
            throw std::bad_alloc();
        list = next;
    }
};

} // namespace

struct HttpClient::Impl {
    CURL* handle = nullptr;
    ~Impl() {
        if (handle)
            curl_easy_cleanup(handle);
    }

    void Perform(HttpClient& client, const std::string& url, std::string* body) {
        Transfer t;
        t.client = &client;
        t.withBody = body != nullptr;
        t.body = body;

        // The header list must outlive the transfer; the handle lets go of it after
        // curl_easy_perform, before the list is freed.
        HeaderList headers;
        headers.Add("Accept: " + client.Accept);
        char errorText[CURL_ERROR_SIZE] = {};

        // Every option that points at this call's locals is set anew on each request, because the
        // handle is shared by all requests of the client.
        CURL* h = handle;
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        // CURLOPT_HTTPGET also undoes a CURLOPT_NOBODY left on the handle by an earlier HEAD.
        if (body)
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        else
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, client.UserAgent.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);

        const CURLcode rc = curl_easy_perform(h);

        // Nothing of this call may be reached from the handle afterwards.
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

        const std::string what = std::string(body ? "GET " : "HEAD ") + url + ": ";
        // The order matters: a handler's exception comes first, then a rejected status, then a
        // transport failure, because the first two also make curl report an error code.
        if (t.error)
            std::rethrow_exception(t.error);
        if (t.rejected)
            throw HttpError(what + t.statusLine, t.status);
        if (rc != CURLE_OK)
            throw HttpError(what + (errorText[0] ? errorText : curl_easy_strerror(rc)), t.status);
        // A curl success with no 2xx status, such as when no status line was read, is still a
        // failure.
        if (t.status < 200 || t.status > 299)
            throw HttpError(what + "no valid answer", t.status);
    }
};

HttpClient::HttpClient(bool allowCookies) : impl_(std::make_unique<Impl>()) {
    GlobalInit();
    impl_->handle = curl_easy_init();
    if (!impl_->handle)
        throw HttpError("cannot create an HTTP client", 0);
    CURL* h = impl_->handle;
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    // A redirect answer is an error, not a new address to visit.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Straight to the server: an empty proxy also overrides http_proxy and
    // the like from the environment. No credentials from ~/.netrc either.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    // The window waits for the transfer, so a server that stops answering
    // must not hold it for ever.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer that stays below 1 byte per second for 60 seconds is aborted.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    if (allowCookies)
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, ""); // the cookie store of this handle, in memory only
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

void HttpClient::Head(const std::string& url) {
    impl_->Perform(*this, url, nullptr);
}

void HttpClient::Get(const std::string& url, std::string& body) {
    // The body is emptied first, so it holds only this request's bytes.
    body.clear();
    impl_->Perform(*this, url, &body);
}

} // namespace platform
