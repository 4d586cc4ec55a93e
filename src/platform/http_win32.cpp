// The HTTP client on WinINet: the same requests as the libcurl client (HTTP/1.1,
// the client's Accept and User-Agent, no proxy, no credentials, redirects
// returned as errors rather than followed, the same time limits), with
// cookies kept per client in a jar of its own.
#ifdef _WIN32

#include "platform/http.h"

#include <ctime>
#include <cwchar>
#include <string_view>
#include <utility>

#include <windows.h>

#include <wininet.h>

#include "platform/cookie_jar.h"
#include "platform/text.h"

namespace platform {

namespace {

// Owns one HINTERNET and closes it on destruction. Move assignment swaps, so the previously held
// handle is closed when the moved-from object is destroyed.
class Handle {
public:
    explicit Handle(HINTERNET h = nullptr) : h_(h) {}
    ~Handle() {
        if (h_)
            InternetCloseHandle(h_);
    }
    Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        std::swap(h_, o.h_);
        return *this;
    }
    HINTERNET Get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HINTERNET h_;
};

// The parts of an http:// address.
struct Address {
    std::wstring host;
    INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT;
    std::wstring path; // with the query
};

// Setting each length to 1 with a null pointer makes InternetCrackUrlW point into `wide` instead
// of copying. Any scheme other than http raises HttpError with status 0.
Address Crack(const std::string& url, const std::string& what) {
    const std::wstring wide = Widen(url);
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = 1;
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    parts.dwSchemeLength = 1;
    if (!InternetCrackUrlW(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
        throw HttpError(what + SystemErrorText(GetLastError()), 0);
    if (parts.nScheme != INTERNET_SCHEME_HTTP)
        throw HttpError(what + "only http:// addresses are fetched", 0);
    Address a;
    a.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    a.port = parts.nPort;
    a.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    a.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (a.path.empty())
        a.path = L"/";
    return a;
}

// One header of the answer as text; false when the answer has none.
bool QueryHeader(HINTERNET request, DWORD info, std::wstring& out, DWORD* index = nullptr) {
    // Sizes are in bytes. The first try allows 256 characters; on ERROR_INSUFFICIENT_BUFFER, the
    // size reported in `len` is used for the next pass, and the extra character leaves room for
    // the terminator.
    DWORD size = 256 * sizeof(wchar_t);
    for (;;) {
        out.assign(size / sizeof(wchar_t) + 1, L'\0');
        DWORD len = size;
        // With `index`, HttpQueryInfoW advances it on success, so repeated calls walk headers that
        // occur more than once, such as Set-Cookie.
        if (HttpQueryInfoW(request, info, out.data(), &len, index)) {
            out.resize(len / sizeof(wchar_t));
            return true;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return false;
        size = len;
    }
}

} // namespace

struct HttpClient::Impl {
    Handle session;
    bool allowCookies = true;
    CookieJar jar;

    void Perform(HttpClient& client, const std::string& url, std::string* body) {
        const std::string what = std::string(body ? "GET " : "HEAD ") + url + ": ";
        const Address a = Crack(url, what);
        const std::string host = Narrow(a.host);
        const std::string path = Narrow(a.path);

        // A new connection is opened for each request, and the session's settings (direct access,
        // time limits) apply to it.
        Handle connection(InternetConnectW(session.Get(), a.host.c_str(), a.port, nullptr, nullptr,
                                           INTERNET_SERVICE_HTTP, 0, 0));
        if (!connection)
            throw HttpError(what + SystemErrorText(GetLastError()), 0);
        // Redirects come back as answers; cookies are the jar's business; no
        // cache, no dialogs, no automatic credentials.
        const DWORD flags = INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES |
                            INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_UI |
                            INTERNET_FLAG_NO_AUTH | INTERNET_FLAG_KEEP_CONNECTION;
        Handle request(HttpOpenRequestW(connection.Get(), body ? L"GET" : L"HEAD", a.path.c_str(),
                                        L"HTTP/1.1", nullptr, nullptr, flags, 0));
        if (!request)
            throw HttpError(what + SystemErrorText(GetLastError()), 0);

        // Accept and User-Agent are added with REPLACE, so the client's current values override
        // the user agent the session was opened with.
        std::wstring headers =
            L"Accept: " + Widen(client.Accept) + L"\r\nUser-Agent: " + Widen(client.UserAgent) + L"\r\n";
        if (allowCookies) {
            // Cookies are chosen by host, path and the current time; an empty result adds no
            // Cookie header.
            const std::string cookies = jar.HeaderFor(host, path, std::time(nullptr));
            if (!cookies.empty())
                headers += L"Cookie: " + Widen(cookies) + L"\r\n";
        }
        if (!HttpAddRequestHeadersW(request.Get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                    HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE))
            throw HttpError(what + SystemErrorText(GetLastError()), 0);
        if (!HttpSendRequestW(request.Get(), nullptr, 0, nullptr, 0))
            throw HttpError(what + SystemErrorText(GetLastError()), 0);

        DWORD status = 0;
        DWORD size = sizeof status;
        // The status is read as a number; without one there is no answer to judge.
        if (!HttpQueryInfoW(request.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                            nullptr))
            throw HttpError(what + "no valid answer", 0);

        // Cookies are stored before the status is judged, so an error answer's Set-Cookie headers
        // are kept as well.
        if (allowCookies) {
            std::wstring value;
            for (DWORD index = 0; QueryHeader(request.Get(), HTTP_QUERY_SET_COOKIE, value, &index);)
                jar.Store(Narrow(value), host, path, std::time(nullptr));
        }

        if (status < 200 || status > 299) {
            std::wstring version, text;
            QueryHeader(request.Get(), HTTP_QUERY_VERSION, version);
            QueryHeader(request.Get(), HTTP_QUERY_STATUS_TEXT, text);
            // The message is built like a status line, such as "HTTP/1.1 404 Not Found", which is
            // the form the libcurl client reports.
            std::string line = Narrow(version) + " " + std::to_string(status);
            if (!text.empty())
                line += " " + Narrow(text);
            throw HttpError(what + line, static_cast<int>(status));
        }
        if (!body)
            return;

        // The announced length; none for a chunked body or one that runs
        // until the server closes the connection.
        int64_t announced = 0;
        std::wstring value;
        // Chunked encoding takes precedence over Content-Length. An unparsable length becomes 0
        // through wcstoll, and a negative one is sent to OnWorkBegin as 0.
        if (QueryHeader(request.Get(), HTTP_QUERY_TRANSFER_ENCODING, value) &&
            FoldCase(Narrow(value)).find("chunked") != std::string::npos)
            announced = 0;
        else if (QueryHeader(request.Get(), HTTP_QUERY_CONTENT_LENGTH, value))
            announced = std::wcstoll(value.c_str(), nullptr, 10);
        if (client.OnWorkBegin)
            client.OnWorkBegin(client, WorkMode::Read, announced < 0 ? 0 : announced);

        int64_t received = 0;
        char buf[64 * 1024];
        for (;;) {
            DWORD got = 0;
            // A failed read raises HttpError carrying the status that was already received.
            if (!InternetReadFile(request.Get(), buf, sizeof buf, &got))
                throw HttpError(what + SystemErrorText(GetLastError()), static_cast<int>(status));
            // A successful read of zero bytes means the body is complete.
            if (got == 0)
                break;
            body->append(buf, got);
            received += got;
            if (client.OnWork)
                client.OnWork(client, WorkMode::Read, received);
        }
    }
};

// The session is opened with the default UserAgent; each request then sends the client's current
// value explicitly.
HttpClient::HttpClient(bool allowCookies) : impl_(std::make_unique<Impl>()) {
    impl_->allowCookies = allowCookies;
    // Straight to the server: no proxy, whatever the system or the
    // environment names.
    impl_->session =
        Handle(InternetOpenW(Widen(UserAgent).c_str(), INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    if (!impl_->session)
        throw HttpError("cannot create an HTTP client: " + SystemErrorText(GetLastError()), 0);
    // The window waits for the transfer, so a server that stops answering
    // must not hold it for ever.
    DWORD connectMs = 30000, idleMs = 60000;
    // Connecting waits up to 30 s, and receiving or sending up to 60 s; WinINet takes these values
    // in milliseconds.
    InternetSetOptionW(impl_->session.Get(), INTERNET_OPTION_CONNECT_TIMEOUT, &connectMs, sizeof connectMs);
    InternetSetOptionW(impl_->session.Get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &idleMs, sizeof idleMs);
    InternetSetOptionW(impl_->session.Get(), INTERNET_OPTION_SEND_TIMEOUT, &idleMs, sizeof idleMs);
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

void HttpClient::Head(const std::string& url) {
    impl_->Perform(*this, url, nullptr);
}

void HttpClient::Get(const std::string& url, std::string& body) {
    body.clear();
    impl_->Perform(*this, url, &body);
}

} // namespace platform

#endif
