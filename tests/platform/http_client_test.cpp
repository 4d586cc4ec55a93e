/*
 * Runs HttpClient against local servers and checks body reads with and without a length, progress
 * events, status handling, request headers, cookies, proxy settings and exceptions thrown from
 * handlers. WorkLog hooks OnWorkBegin and OnWork to record the announced size and the running byte
 * totals, which the tests compare with the body served. Most tests register httplib routes on a
 * LoopbackServer, start it, and inspect its recorded Requests afterwards. One test serves a single
 * connection over raw sockets to get an answer whose end is marked only by closing the connection.
 */
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http.h"
#include "support/http_server.h"

using platform::HttpClient;
using platform::HttpError;
using testing_support::LoopbackServer;

namespace {

// Records the client's work events.
struct WorkLog {
    // Size announced by each OnWorkBegin call; it is 0 when the answer gives no length, as the
    // chunked and read-until-close tests expect.
    std::vector<int64_t> begins;
    // Running byte totals passed to OnWork, in call order.
    std::vector<int64_t> works;
    void Attach(HttpClient& c) {
        // Both handlers assert the Read mode, since every test here only downloads.
        c.OnWorkBegin = [this](HttpClient&, platform::WorkMode mode, int64_t n) {
            EXPECT_EQ(mode, platform::WorkMode::Read);
            begins.push_back(n);
        };
        c.OnWork = [this](HttpClient&, platform::WorkMode mode, int64_t n) {
            EXPECT_EQ(mode, platform::WorkMode::Read);
            works.push_back(n);
        };
    }
    // Requires at least one OnWork call, strictly increasing totals, and a last total equal to the
    // full body size; two equal totals in a row fail EXPECT_LT.
    void ExpectRunningTotalUpTo(int64_t total) const {
        ASSERT_FALSE(works.empty());
        for (size_t i = 1; i < works.size(); ++i)
            EXPECT_LT(works[i - 1], works[i]);
        EXPECT_EQ(works.back(), total);
    }
};

// The body has 307217 bytes, so it spans several reads and the chunked route ends with a short
// chunk.
const std::string kBody = testing_support::SampleBody(300 * 1024 + 17);

void ServeArchive(LoopbackServer& s) {
    s.server.Get("/fixed", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kBody, "application/zip");
    });
    s.server.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/zip", [](size_t offset, httplib::DataSink& sink) {
            // offset counts the bytes already sent, and each call sends up to 40000, so the body
            // goes out as seven full chunks and one of 27217 bytes. done() follows the last chunk.
            const size_t n = std::min<size_t>(40000, kBody.size() - offset);
            sink.write(kBody.data() + offset, n);
            if (offset + n == kBody.size())
                sink.done();
            return true;
        });
    });
}

TEST(HttpClient, ReadsABodyWithContentLengthAndReportsItsProgress) {
    LoopbackServer s;
    ServeArchive(s);
    s.Start();
    HttpClient c;
    WorkLog log;
    log.Attach(c);
    // The body starts out non-empty, so the equality check shows that Get replaces its contents
    // rather than appending.
    std::string body = "old contents are dropped";
    c.Get(s.Url("/fixed"), body);
    EXPECT_EQ(body, kBody);
    // With Content-Length, the single begin event announces the full size.
    EXPECT_EQ(log.begins, std::vector<int64_t>{static_cast<int64_t>(kBody.size())});
    log.ExpectRunningTotalUpTo(static_cast<int64_t>(kBody.size()));
}

TEST(HttpClient, AChunkedBodyAnnouncesNoLength) {
    LoopbackServer s;
    ServeArchive(s);
    s.Start();
    HttpClient c;
    WorkLog log;
    log.Attach(c);
    std::string body;
    c.Get(s.Url("/chunked"), body);
    EXPECT_EQ(body, kBody);
    // Chunked encoding gives no total, so begin announces 0 while OnWork still counts up to the
    // full size.
    EXPECT_EQ(log.begins, std::vector<int64_t>{0});
    log.ExpectRunningTotalUpTo(static_cast<int64_t>(kBody.size()));
}

// An answer without length that ends when the server closes the connection,
// which the test server library never sends: one connection served by hand.
TEST(HttpClient, ABodyReadUntilCloseAnnouncesNoLength) {
    using testing_support::SocketHandle;
    const SocketHandle listener = socket(AF_INET, SOCK_STREAM, 0);
    // A zeroed address leaves port 0, so the system picks a free port, which getsockname reads
    // back for the URL.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string body = testing_support::SampleBody(70000);
    std::thread server([&] {
        const SocketHandle conn = accept(listener, nullptr, nullptr);
        std::string request;
        char buf[4096];
        // Reads only until the blank line that ends the request headers; the request itself is not
        // checked.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const long n = testing_support::SocketRead(conn, buf, sizeof buf);
            if (n <= 0)
                break;
            request.append(buf, static_cast<size_t>(n));
        }
        // The answer has no Content-Length and no chunked encoding, so its body ends only when the
        // socket closes.
        const std::string answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
        // Loops because a write may send fewer bytes than asked.
        for (size_t done = 0; done < answer.size();) {
            const long n = testing_support::SocketWrite(conn, answer.data() + done, answer.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        testing_support::CloseSocket(conn);
    });
    HttpClient c;
    WorkLog log;
    log.Attach(c);
    std::string got;
    // The closed connection must count as the end of the body, not as an error.
    EXPECT_NO_THROW(c.Get("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x", got));
    // The server thread captures listener and body by reference, so it is joined before the
    // listener is closed and the results are checked.
    server.join();
    testing_support::CloseSocket(listener);
    EXPECT_EQ(got, body);
    EXPECT_EQ(log.begins, std::vector<int64_t>{0});
    log.ExpectRunningTotalUpTo(70000);
}

struct StatusCase {
    const char* name;
    int status;
    bool success;
};

class HttpStatusTest : public ::testing::TestWithParam<StatusCase> {};

// Each status is tried with HEAD and then GET, each on a fresh client. Any answer outside 2xx must
// throw HttpError carrying the status both in Status() and in its message, with no body and no
// work events.
TEST_P(HttpStatusTest, OnlyA2xxAnswerIsASuccessAndRedirectsAreNotFollowed) {
    const auto& tc = GetParam();
    LoopbackServer s;
    s.server.Get("/answer", [&](const httplib::Request&, httplib::Response& res) {
        res.status = tc.status;
        // Every 3xx answer points Location at /elsewhere, so following it would show up as a
        // request for that path.
        if (tc.status / 100 == 3)
            res.set_header("Location", "/elsewhere");
        // 204 and 304 answers are sent without content.
        if (tc.status != 204 && tc.status != 304)
            res.set_content("page body", "text/html");
    });
    s.server.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("moved here", "text/plain");
    });
    s.Start();

    for (bool head : {true, false}) {
        HttpClient c;
        WorkLog log;
        log.Attach(c);
        std::string body;
        int status = -1;
        try {
            if (head)
                c.Head(s.Url("/answer"));
            else
                c.Get(s.Url("/answer"), body);
        } catch (const HttpError& e) {
            status = e.Status();
            EXPECT_NE(std::string(e.what()).find(std::to_string(tc.status)), std::string::npos) << e.what();
        }
        SCOPED_TRACE(head ? "HEAD" : "GET");
        if (tc.success) {
            EXPECT_EQ(status, -1);
            // A successful HEAD reports no work, while a successful GET announces exactly one
            // begin, even for a 204.
            EXPECT_EQ(log.begins.size(), head ? 0u : 1u);
        } else {
            EXPECT_EQ(status, tc.status);
            EXPECT_TRUE(body.empty());
            EXPECT_TRUE(log.begins.empty());
            EXPECT_TRUE(log.works.empty());
        }
    }
    // Every request the server saw must be for /answer.
    for (const auto& r : s.Requests())
        EXPECT_EQ(r.path, "/answer") << "a redirect was followed";
}

INSTANTIATE_TEST_SUITE_P(Answers, HttpStatusTest,
                         ::testing::Values(StatusCase{"Ok", 200, true}, StatusCase{"NoContent", 204, true},
                                           StatusCase{"MovedPermanently", 301, false},
                                           StatusCase{"Found", 302, false},
                                           StatusCase{"NotModified", 304, false},
                                           StatusCase{"NotFound", 404, false},
                                           StatusCase{"ServerError", 500, false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(HttpClient, AnUnreachableServerIsAnErrorWithoutStatus) {
    HttpClient c;
    WorkLog log;
    log.Attach(c);
    std::string body;
    const std::string url =
        "http://127.0.0.1:" + std::to_string(testing_support::ClosedLoopbackPort()) + "/x";
    try {
        c.Get(url, body);
        FAIL() << "no error";
    } catch (const HttpError& e) {
        // Status 0 marks a failure that got no HTTP answer; the message must contain the URL, and
        // Head fails the same way without any begin event.
        EXPECT_EQ(e.Status(), 0);
        EXPECT_NE(std::string(e.what()).find(url), std::string::npos) << e.what();
    }
    EXPECT_THROW(c.Head(url), HttpError);
    EXPECT_TRUE(log.begins.empty());
}

// HEAD and then GET on one client: both must use HTTP/1.1, send the fixed Accept and User-Agent
// values exactly, and send none of the listed headers.
TEST(HttpClient, SendsItsFixedHeadersOverHttp11AndNothingElseOfNote) {
    LoopbackServer s;
    ServeArchive(s);
    s.Start();
    HttpClient c;
    std::string body;
    c.Head(s.Url("/fixed"));
    c.Get(s.Url("/fixed"), body);
    const auto seen = s.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "HEAD");
    EXPECT_EQ(seen[1].method, "GET");
    for (const auto& r : seen) {
        SCOPED_TRACE(r.method);
        EXPECT_EQ(r.version, "HTTP/1.1");
        EXPECT_EQ(r.path, "/fixed");
        EXPECT_EQ(r.Header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
        EXPECT_EQ(r.Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
        for (const char* absent :
             {"Authorization", "Proxy-Authorization", "Range", "Cookie", "Accept-Encoding"})
            EXPECT_FALSE(r.Has(absent)) << absent;
        // No request body: no length, or (as WinINet writes it for HEAD) a length of 0.
        if (r.Has("Content-Length")) {
            EXPECT_EQ(r.Header("Content-Length"), "0");
        }
    }
}

TEST(HttpClient, KeepsItsOwnCookiesAndNoOneElses) {
    LoopbackServer s;
    s.server.Get("/c", [](const httplib::Request& req, httplib::Response& res) {
        // The probe's HEAD gets one cookie, a GET another.
        res.set_header("Set-Cookie", req.method == "HEAD" ? "probe=1; Path=/" : "session=abc; Path=/");
        res.set_content("x", "text/plain");
    });
    s.Start();

    HttpClient client;
    std::string body;
    {
        HttpClient probe;
        probe.Head(s.Url("/c"));
    }
    client.Get(s.Url("/c"), body);
    client.Get(s.Url("/c"), body);
    HttpClient stranger;
    stranger.Get(s.Url("/c"), body);

    // In order, seen holds the probe's HEAD, client's two GETs and stranger's GET. The second
    // entry shows the probe's cookie did not reach client, the third that client returns its own
    // cookie, and the fourth that a new client starts with none.
    const auto seen = s.Requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_FALSE(seen[1].Has("Cookie")) << "the probe's cookie reached another client";
    EXPECT_EQ(seen[2].Header("Cookie"), "session=abc");
    EXPECT_FALSE(seen[3].Has("Cookie")) << "a new client started with cookies";
}

TEST(HttpClient, WithoutCookiesNothingIsSentBack) {
    LoopbackServer s;
    s.server.Get("/c", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "session=abc; Path=/");
        res.set_content("x", "text/plain");
    });
    s.Start();
    // With cookies off, the second GET must carry no Cookie header even though the first answer
    // set one.
    HttpClient c(/*allowCookies=*/false);
    std::string body;
    c.Get(s.Url("/c"), body);
    c.Get(s.Url("/c"), body);
    const auto seen = s.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1].Has("Cookie"));
}

// A proxy named by the environment is not used: the request goes straight to
// the server even though the proxy cannot be reached.
TEST(HttpClient, IgnoresProxiesFromTheEnvironment) {
    LoopbackServer s;
    ServeArchive(s);
    s.Start();
    const std::string proxy = "http://127.0.0.1:" + std::to_string(testing_support::ClosedLoopbackPort());
    // Every common proxy variable points at a closed port, which the unreachable-server test shows
    // fails to connect, and the no_proxy exclusions are removed, so any use of the proxy would
    // make Get throw.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"})
        testing_support::SetEnv(name, proxy.c_str());
    testing_support::UnsetEnv("no_proxy");
    testing_support::UnsetEnv("NO_PROXY");
    HttpClient c;
    std::string body;
    EXPECT_NO_THROW(c.Get(s.Url("/fixed"), body));
    // Cleared so that later tests in the same process do not see the proxy.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"})
        testing_support::UnsetEnv(name);
    EXPECT_EQ(body, kBody);
}

TEST(HttpClient, AnErrorOfAWorkHandlerEndsTheRequestAndReachesTheCaller) {
    LoopbackServer s;
    ServeArchive(s);
    s.Start();
    HttpClient c;
    int works = 0;
    // The handler throws on the second progress event. Get must pass on the std::length_error as
    // it is, and works == 2 shows that no later events were delivered.
    c.OnWork = [&](HttpClient&, platform::WorkMode, int64_t) {
        if (++works == 2)
            throw std::length_error("enough");
    };
    std::string body;
    EXPECT_THROW(c.Get(s.Url("/fixed"), body), std::length_error);
    EXPECT_EQ(works, 2);
    // The client stays usable.
    c.OnWork = nullptr;
    c.Get(s.Url("/fixed"), body);
    EXPECT_EQ(body, kBody);
}

} // namespace
