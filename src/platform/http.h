// An HTTP/1.1 client (libcurl on Linux, WinINet on Windows), shaped like the component the download
// command was written for: HEAD and GET of one address, the body of a GET
// into memory, work events while the body arrives, cookies kept by the client
// for as long as it lives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

// A failed request: the server could not be reached, the transfer broke off,
// or the answer's status lies outside 2xx (redirects are not followed).
class HttpError : public std::runtime_error {
public:
    HttpError(const std::string& message, int status) : std::runtime_error(message), status_(status) {}
    // The answer's status code; 0 when no answer was read.
    int Status() const { return status_; }

private:
    int status_;
};

enum class WorkMode { Read, Write };

class HttpClient {
public:
    static constexpr const char* kDefaultAccept =
        "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
    static constexpr const char* kDefaultUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

    // `sender`, the direction, and a byte count: the announced length of the
    // body for OnWorkBegin (0 when the server announces none), the running
    // total of the body's bytes for OnWork.
    using WorkHandler = std::function<void(HttpClient& sender, WorkMode mode, int64_t count)>;

    // With `allowCookies` the client stores the cookies its answers set and
    // sends them with its later requests; another client never sees them.
    explicit HttpClient(bool allowCookies = true);
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    std::string Accept = kDefaultAccept;
    std::string UserAgent = kDefaultUserAgent;
    WorkHandler OnWorkBegin;
    WorkHandler OnWork;

    // Both raise HttpError. Only the GET raises work events, once the answer
    // is known to be a success; an error thrown by a handler ends the request
    // and reaches the caller unchanged.
    void Head(const std::string& url);
    void Get(const std::string& url, std::string& body);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
