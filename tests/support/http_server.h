// A real HTTP server on the loopback interface for the length of a test.
// Register handlers on `server`, then Start(); every request that reaches it
// is recorded before it is answered.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cstdlib>

#include <httplib.h> // the system's socket headers, Winsock on Windows

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testing_support {

// Plain sockets, for servers a test writes by hand.
#ifdef _WIN32
using SocketHandle = SOCKET;
inline void CloseSocket(SocketHandle s) {
    closesocket(s);
}
inline long SocketRead(SocketHandle s, char* buf, size_t n) {
    return recv(s, buf, static_cast<int>(n), 0);
}
inline long SocketWrite(SocketHandle s, const char* buf, size_t n) {
    return send(s, buf, static_cast<int>(n), 0);
}
inline void SetEnv(const char* name, const char* value) {
    _putenv_s(name, value);
}
inline void UnsetEnv(const char* name) {
    _putenv_s(name, "");
}
#else
using SocketHandle = int;
inline void CloseSocket(SocketHandle s) {
    close(s);
}
inline long SocketRead(SocketHandle s, char* buf, size_t n) {
    return read(s, buf, n);
}
inline long SocketWrite(SocketHandle s, const char* buf, size_t n) {
    return write(s, buf, n);
}
inline void SetEnv(const char* name, const char* value) {
    setenv(name, value, 1);
}
inline void UnsetEnv(const char* name) {
    unsetenv(name);
}
#endif

struct SeenRequest {
    std::string method;
    std::string path;
    std::string version;
    httplib::Headers headers;

    bool Has(const std::string& name) const { return headers.find(name) != headers.end(); }
    // Every value of the header, joined by "; " ("" when there is none).
    std::string Header(const std::string& name) const {
        std::string out;
        auto [b, e] = headers.equal_range(name);
        for (auto it = b; it != e; ++it)
            out += (out.empty() ? "" : "; ") + it->second;
        return out;
    }
};

class LoopbackServer {
public:
    httplib::Server server;

    LoopbackServer() { server.set_keep_alive_timeout(1); }
    ~LoopbackServer() {
        server.stop();
        if (thread_.joinable())
            thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void Start() {
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back({req.method, req.path, req.version, req.headers});
            return httplib::Server::HandlerResponse::Unhandled;
        });
        port_ = server.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server.listen_after_bind(); });
        // stop() is only heard once the loop runs.
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    int Port() const { return port_; }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Url(const std::string& path) const { return "http://" + Host() + path; }

    std::vector<SeenRequest> Requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
};

// Bytes that look like an archive's: no runs, no text, the same every time.
inline std::string SampleBody(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// A loopback port that nothing listens on: bound, read and closed again.
inline int ClosedLoopbackPort() {
    const SocketHandle fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    CloseSocket(fd);
    return ntohs(a.sin_port);
}

} // namespace testing_support
