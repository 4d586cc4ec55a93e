/*
 * Drives the main window's archive download against a loopback HTTP server. Start sets how the
 * archive path answers (a whole body, chunks, a break, a 404 or a redirect) and then builds a
 * window whose vendor host is that server. Each test runs Button2Click or Download from a current
 * directory of its own. The checks cover the HEAD probe and the GET after it, progress messages
 * posted to the port queue and applied to ProgressBar1, the archive written through a temporary
 * file, the size limit, and the button switch on a full bar. The last tests fold 64-bit counts
 * into the signed 32-bit message and the clamping of the bar model.
 */
#include <climits>
#include <cstdint>

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/window_fixture.h"

using testing_support::BoxRecord;
using testing_support::LoopbackServer;
using testing_support::TempDir;
using testing_support::WindowFixture;
namespace fs = std::filesystem;

namespace {

const char* kArchivePath = "/sites/default/files/Marvolend/ver_1_3.zip";

// Switches the process's current directory for its own lifetime and restores the previous one when
// destroyed; the archive is saved below whichever directory is current.
class CurrentDir {
public:
    explicit CurrentDir(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
    ~CurrentDir() { fs::current_path(old_); }

private:
    fs::path old_;
};

// The vendor's server on loopback, a main window whose vendor host is that
// server and whose connection check says yes, and a current directory of its own.
class Download : public ::testing::Test {
public:
    // How the archive path answers; one handler serves both the HEAD probe and the GET, and tells
    // them apart by the request method.
    enum class Serve { Fixed, Chunked, BrokenOff, NotFound, NotFoundOnGet, Redirect };

    // The default body of 262147 bytes takes six 50000-byte chunks when chunked: five full ones
    // and one of 12147.
    void Start(Serve how, std::string body = testing_support::SampleBody(256 * 1024 + 3),
               uint64_t maxBytes = platform::Settings{}.downloadMaxBytes) {
        body_ = std::move(body);
        server_.server.Get(kArchivePath, [this, how](const httplib::Request& req, httplib::Response& res) {
            // The probe and the GET get different cookies, so the cookie test can tell whether the
            // probe's cookie ever reached the window's client.
            res.set_header("Set-Cookie", req.method == "HEAD" ? "probe=1; Path=/" : "session=s1; Path=/");
            switch (how) {
            // The probe succeeds by breaking out to the whole body, and only the GET that follows
            // gets the 404.
            case Serve::NotFoundOnGet:
                if (req.method == "HEAD")
                    break;
                [[fallthrough]];
            case Serve::NotFound:
                res.status = 404;
                res.set_content("no such file", "text/html");
                return;
            case Serve::Redirect:
                // The target serves the real body, so a followed redirect would succeed, and the
                // failure test would see its path.
                res.status = 301;
                res.set_header("Location", "/elsewhere.zip");
                return;
            case Serve::Chunked:
                res.set_chunked_content_provider(
                    "application/zip", [this](size_t off, httplib::DataSink& sink) {
                        const size_t n = std::min<size_t>(50000, body_.size() - off);
                        sink.write(body_.data() + off, n);
                        if (off + n == body_.size())
                            sink.done();
                        return true;
                    });
                return;
            case Serve::BrokenOff:
                // Half the body, then the connection is dropped.
                res.set_chunked_content_provider(
                    "application/zip", [this](size_t off, httplib::DataSink& sink) {
                        // Returning false drops the connection; a 307200-byte body stops after
                        // 153600 bytes, sent as three 50000-byte chunks and one of 3600.
                        if (off >= body_.size() / 2)
                            return false;
                        sink.write(body_.data() + off, std::min<size_t>(50000, body_.size() / 2 - off));
                        return true;
                    });
                return;
            case Serve::Fixed:
                break;
            }
            res.set_content(body_, "application/zip");
        });
        server_.server.Get("/elsewhere.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body_, "application/zip");
        });
        server_.Start();
        // The window is built only after the server is listening, because its host includes the
        // server's port.
        MakeWindow(server_.Host(), maxBytes);
    }

protected:
    void MakeWindow(const std::string& host, uint64_t maxBytes = platform::Settings{}.downloadMaxBytes) {
        // Each window gets fresh settings with only the vendor host and the size limit changed,
        // and a connection check that always says yes, so no real network is asked.
        platform::Settings s;
        s.vendorHost = host;
        s.downloadMaxBytes = maxBytes;
        f_ = std::make_unique<WindowFixture>(s);
        f_->fm->ConnectionCheck = [] { return true; };
    }

    WindowFixture& f() { return *f_; }
    window::TfmMain& fm() { return *f_->fm; }
    // The path is relative to work_, which cwd_ makes the current directory.
    fs::path Archive() const { return work_.path() / "res" / "ver_1_3.zip"; }
    std::string ArchiveBytes() const { return work_.read("res/ver_1_3.zip"); }
    int Size() const { return static_cast<int>(body_.size()); }

    // The state a run may change: bar, buttons, boxes.
    void ExpectUntouched(int max, int position, bool button3, bool button2) {
        EXPECT_EQ(fm().ProgressBar1.Max(), max);
        EXPECT_EQ(fm().ProgressBar1.Position(), position);
        EXPECT_EQ(fm().Button3.Enabled(), button3);
        EXPECT_EQ(fm().Button2.Enabled(), button2);
        EXPECT_TRUE(f().port.boxes.empty());
        EXPECT_TRUE(fm().ListBox1.Items().empty());
    }

    LoopbackServer server_;
    TempDir work_;
    // Declared after work_, so it is built once the directory exists and restores the old
    // directory before work_ is removed; f_ is destroyed first of all.
    CurrentDir cwd_{work_.path()};
    std::string body_;
    std::unique_ptr<WindowFixture> f_;
};

TEST_F(Download, ProbesFetchesAndSavesTheArchiveThenTheFullBarSwitchesTheButtons) {
    Start(Serve::Fixed);
    fm().Button3.SetEnabled(false);
    fm().Button2Click();

    EXPECT_EQ(ArchiveBytes(), body_);
    EXPECT_EQ(fs::directory_iterator(work_.path() / "res")->path().filename(), "ver_1_3.zip");
    EXPECT_EQ(std::distance(fs::directory_iterator(work_.path() / "res"), {}), 1); // no temporary left
    // The progress messages were handled before the check: the bar shows the transfer.
    EXPECT_EQ(fm().ProgressBar1.Max(), Size());
    EXPECT_EQ(fm().ProgressBar1.Position(), Size());
    EXPECT_TRUE(f().port.queue.empty());
    // One ProcessMessages call emptied the queue.
    EXPECT_EQ(f().port.processMessagesCalls, 1);
    EXPECT_TRUE(fm().Button3.Enabled());
    // A full bar disables and hides Button2 and enables Button3.
    EXPECT_FALSE(fm().Button2.Enabled());
    EXPECT_FALSE(fm().Button2.Visible());
    EXPECT_TRUE(f().port.boxes.empty());
    EXPECT_TRUE(fm().ListBox1.Items().empty());

    const auto seen = server_.Requests();
    // One HEAD probe, then one GET, each with the same fixed header set, no credentials and no
    // range.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "HEAD");
    EXPECT_EQ(seen[1].method, "GET");
    for (const auto& r : seen) {
        EXPECT_EQ(r.path, kArchivePath);
        EXPECT_EQ(r.version, "HTTP/1.1");
        EXPECT_EQ(r.Header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
        EXPECT_EQ(r.Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
        EXPECT_EQ(r.Header("Host"), server_.Host());
        EXPECT_FALSE(r.Has("Authorization"));
        EXPECT_FALSE(r.Has("Range"));
    }
}

TEST_F(Download, PostsTheBodyLengthThenTheRunningTotalInOrder) {
    Start(Serve::Fixed);
    std::vector<window::WindowMessage> seen;
    // The target hook sees each message as it is handled and passes it on to WndProc, so the bar
    // still updates.
    f().port.target = [&](const window::WindowMessage& m) {
        seen.push_back(m);
        fm().WndProc(m);
    };
    fm().Button2Click();
    ASSERT_GE(seen.size(), 3u);
    // The first message, with wParam 0, carries the announced length as the maximum; every later
    // one, with wParam 1, carries a strictly growing running total that ends at the size.
    EXPECT_EQ(seen[0].msg, window::WM_PROGRESS);
    EXPECT_EQ(seen[0].wParam, 0u);
    EXPECT_EQ(seen[0].lParam, Size());
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].msg, window::WM_PROGRESS);
        EXPECT_EQ(seen[i].wParam, 1u);
        EXPECT_GT(seen[i].lParam, i > 1 ? seen[i - 1].lParam : 0);
    }
    EXPECT_EQ(seen.back().lParam, Size());
}

TEST_F(Download, AChunkedBodySetsTheMaximumToZero) {
    Start(Serve::Chunked);
    fm().Button3.SetEnabled(false);
    fm().Button2Click();
    EXPECT_EQ(ArchiveBytes(), body_);
    // A chunked body announces no length, so the maximum becomes 0, and the bar at 0 of 0 already
    // counts as full.
    EXPECT_EQ(fm().ProgressBar1.Max(), 0);
    EXPECT_EQ(fm().ProgressBar1.Position(), 0);
    // An empty bar is a full one.
    EXPECT_TRUE(fm().Button3.Enabled());
    EXPECT_FALSE(fm().Button2.Enabled());
}

TEST_F(Download, AnEmptyArchiveIsSavedAsAnEmptyFile) {
    Start(Serve::Fixed, "");
    fm().Button2Click();
    EXPECT_TRUE(fs::is_regular_file(Archive()));
    EXPECT_EQ(fs::file_size(Archive()), 0u);
    EXPECT_EQ(fm().ProgressBar1.Max(), 0);
}

struct FailureCase {
    const char* name;
    Download::Serve how;
    size_t requests;
};

// Runs the failure test once for each server answer in its parameter.
class FailedDownload : public Download, public ::testing::WithParamInterface<FailureCase> {};

// A failed download writes nothing, says nothing, and switches no button even
// when the bar stands full from earlier work.
TEST_P(FailedDownload, LeavesDiskBarAndButtonsAsTheyWere) {
    work_.write("res/ver_1_3.zip", "previous download");
    Start(GetParam().how);
    // The bar stands full before the run, so buttons that stay unswitched show that a failed run
    // never applies the full-bar switch.
    fm().ProgressBar1.SetPosition(100); // 100 of 100, as after a complete unpacking
    fm().Button2Click();
    ExpectUntouched(100, 100, true, true);
    EXPECT_EQ(ArchiveBytes(), "previous download");
    const auto seen = server_.Requests();
    // A 404 or a 301 on the probe ends the run after one request; NotFoundOnGet lets the probe
    // pass and fails on the GET, the second request.
    EXPECT_EQ(seen.size(), GetParam().requests);
    for (const auto& r : seen)
        EXPECT_EQ(r.path, kArchivePath) << "a redirect was followed";
}

INSTANTIATE_TEST_SUITE_P(Answers, FailedDownload,
                         ::testing::Values(FailureCase{"NotFoundOnTheProbe", Download::Serve::NotFound, 1},
                                           FailureCase{"NotFoundOnTheGet", Download::Serve::NotFoundOnGet, 2},
                                           FailureCase{"RedirectNotFollowed", Download::Serve::Redirect, 1}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Download, AnUnreachableServerIsASilentFailure) {
    // A port with nothing listening, so the probe cannot connect.
    MakeWindow("127.0.0.1:" + std::to_string(testing_support::ClosedLoopbackPort()));
    fm().Button2Click();
    ExpectUntouched(100, 0, true, true);
    // Nothing was received, so not even the res folder was made.
    EXPECT_FALSE(fs::exists(work_.path() / "res"));
    const auto outcome = fm().Download();
    EXPECT_EQ(outcome.result, window::DownloadOutcome::Failed);
    EXPECT_FALSE(outcome.error.empty());
}

TEST_F(Download, WithoutAVendorHostNothingIsAsked) {
    MakeWindow("");
    const auto outcome = fm().Download();
    EXPECT_EQ(outcome.result, window::DownloadOutcome::Failed);
    // The error names the vendor_host setting that is empty.
    EXPECT_NE(outcome.error.find("vendor_host"), std::string::npos) << outcome.error;
    ExpectUntouched(100, 0, true, true);
}

TEST_F(Download, WithoutAConnectionOnlyTheDialogIsShown) {
    Start(Serve::Fixed);
    // Only the connection check fails: one plain box, no request, no folder and no message
    // handling, and the full bar still switches no button.
    fm().ConnectionCheck = [] { return false; };
    fm().ProgressBar1.SetPosition(100);
    fm().Button2Click();
    ASSERT_EQ(f().port.boxes.size(), 1u);
    EXPECT_EQ(f().port.boxes[0],
              (BoxRecord{BoxRecord::Plain, "Отсутствует подключение к интернету!", "", 0}));
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_FALSE(fs::exists(work_.path() / "res"));
    EXPECT_EQ(fm().ProgressBar1.Position(), 100);
    EXPECT_TRUE(fm().Button3.Enabled());
    EXPECT_TRUE(fm().Button2.Enabled());
    EXPECT_EQ(f().port.processMessagesCalls, 0);
    EXPECT_EQ(fm().Download().result, window::DownloadOutcome::NoConnection);
}

TEST_F(Download, AnExistingResFolderIsUsedAndTheOldArchiveReplaced) {
    Start(Serve::Fixed);
    work_.write("res/ver_1_3.zip", "previous download");
    // Other files in res stay and the old archive is replaced, which leaves two entries.
    work_.write("res/other.txt", "kept");
    fm().Button2Click();
    EXPECT_EQ(ArchiveBytes(), body_);
    EXPECT_EQ(work_.read("res/other.txt"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(work_.path() / "res"), {}), 2);
}

TEST_F(Download, AFileNamedResMakesTheWriteFailSilently) {
    Start(Serve::Fixed);
    // A file holds the res name, so no folder can be made there, and the file is left as it was.
    work_.write("res", "a file, not a folder");
    fm().Button2Click();
    EXPECT_EQ(work_.read("res"), "a file, not a folder");
    // The body has nowhere to go, so the transfer ends at its first block and
    // the buttons stay.
    EXPECT_LT(fm().ProgressBar1.Position(), Size());
    EXPECT_TRUE(fm().Button2.Enabled());
    EXPECT_TRUE(f().port.boxes.empty());
    EXPECT_EQ(fm().Download().result, window::DownloadOutcome::Failed);
}

TEST_F(Download, TheBodyIsWrittenToTheDiskAsItArrives) {
    // The 3145735 bytes, sent in 50000-byte chunks, give many work events to compare.
    Start(Serve::Chunked, testing_support::SampleBody(3 * 1024 * 1024 + 7));
    // Each work event comes after its block was handed on: by then the
    // temporary file beside the archive holds every byte counted so far.
    std::vector<std::pair<int64_t, uintmax_t>> seen;
    // At each work event, any file in res other than the archive is the temporary; its size must
    // equal the count reported so far.
    fm().IdHTTP1.OnWork = [&](platform::HttpClient&, platform::WorkMode, int64_t count) {
        for (const auto& e : fs::directory_iterator(work_.path() / "res"))
            if (e.path().filename() != "ver_1_3.zip")
                seen.emplace_back(count, e.file_size());
    };
    const auto outcome = fm().Download();
    ASSERT_EQ(outcome.result, window::DownloadOutcome::Done) << outcome.error;
    EXPECT_EQ(ArchiveBytes(), body_);
    ASSERT_GT(seen.size(), 2u);
    for (const auto& [count, onDisk] : seen)
        EXPECT_EQ(static_cast<uintmax_t>(count), onDisk);
    EXPECT_EQ(std::distance(fs::directory_iterator(work_.path() / "res"), {}), 1) << "no temporary left";
}

struct LimitCase {
    const char* name;
    Download::Serve how;
};

class RefusedDownload : public Download, public ::testing::WithParamInterface<LimitCase> {};

// A body past the limit of the settings (announced, or found while it
// streams in) and a transfer that breaks off: the previous archive stays
// whole and no temporary file is left.
TEST_P(RefusedDownload, KeepsThePreviousArchiveAndLeavesNothingBehind) {
    work_.write("res/ver_1_3.zip", "previous download");
    const bool overLimit = GetParam().how != Serve::BrokenOff;
    // The over-limit cases use a 307200-byte body against a 204800-byte limit; BrokenOff gets a 1
    // GiB limit, so only the break can fail it.
    Start(GetParam().how, testing_support::SampleBody(300 * 1024), overLimit ? 200 * 1024 : 1 << 30);
    const auto outcome = fm().Download();
    EXPECT_EQ(outcome.result, window::DownloadOutcome::Failed);
    if (overLimit) {
        // Only the over-limit cases name the size in the error; the broken transfer fails for
        // another reason.
        EXPECT_NE(outcome.error.find("Архив больше допустимого размера"), std::string::npos) << outcome.error;
    }
    EXPECT_EQ(ArchiveBytes(), "previous download");
    // Only the previous archive remains: the temporary was removed and the archive was not
    // replaced.
    EXPECT_EQ(std::distance(fs::directory_iterator(work_.path() / "res"), {}), 1);
    EXPECT_TRUE(f().port.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Bodies, RefusedDownload,
                         ::testing::Values(LimitCase{"AnnouncedPastTheLimit", Download::Serve::Fixed},
                                           LimitCase{"StreamedPastTheLimit", Download::Serve::Chunked},
                                           LimitCase{"BrokenOffHalfway", Download::Serve::BrokenOff}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Download, TheArchiveGoesBelowTheCurrentDirectoryNotTheUpdaterDirectory) {
    Start(Serve::Fixed);
    TempDir other;
    {
        // The run happens with other as the current directory, and CurrentDir restores the old one
        // before the checks.
        CurrentDir there(other.path());
        fm().Button2Click();
    }
    EXPECT_EQ(other.read("res/ver_1_3.zip"), body_);
    EXPECT_FALSE(fs::exists(work_.path() / "res"));
    // The updater directory of the window's environment gets no res folder either.
    EXPECT_FALSE(fs::exists(platform::ToFsPath(fm().Env().updaterDir) / "res"));
}

TEST_F(Download, TheWindowsClientKeepsItsCookiesAcrossRunsButNeverTheProbes) {
    Start(Serve::Fixed);
    fm().Button2Click();
    fm().Button2Click();
    const auto seen = server_.Requests();
    // Two runs, each a HEAD and then a GET.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "HEAD");
    EXPECT_FALSE(seen[0].Has("Cookie"));
    EXPECT_FALSE(seen[1].Has("Cookie")) << "the probe's cookie reached the window's client";
    EXPECT_EQ(seen[2].method, "HEAD");
    EXPECT_FALSE(seen[2].Has("Cookie")) << "each probe starts without cookies";
    // The second GET sends only the cookie the first GET received; the probe's cookie never joins
    // it, since each probe starts empty.
    EXPECT_EQ(seen[3].Header("Cookie"), "session=s1");
}

// ---- the progress message ------------------------------------------------

TEST(ProgressMessage, CarriesTheLow32BitsOfTheCountAsASignedValue) {
    // count is what the HTTP handlers report; carried is the lParam the posted message must hold.
    struct Case {
        int64_t count;
        int32_t carried;
    };
    // Each expected value is the count's low 32 bits read as signed: 5 GiB + 7 is 0x140000007,
    // whose low half 0x40000007 is 1 GiB + 7, and 0xFFFFFFFF reads as -1.
    const Case cases[] = {
        {0, 0},
        {100, 100},
        {INT32_MAX, INT32_MAX},
        {0x80000000LL, INT32_MIN}, // 2 GiB
        {0x80000000LL + 5, INT32_MIN + 5},
        {0xFFFFFFFFLL, -1},
        {0x100000000LL, 0}, // 4 GiB
        {0x100000000LL + 1000, 1000},
        {5LL * 1024 * 1024 * 1024 + 7, 1024 * 1024 * 1024 + 7},
    };
    WindowFixture f;
    for (const auto& c : cases) {
        // Both handlers only post to the queue; nothing is processed here, so the queue holds
        // exactly the two messages.
        f.fm->IdHTTP1WorkBegin(f.fm->IdHTTP1, platform::WorkMode::Read, c.count);
        f.fm->IdHTTP1Work(f.fm->IdHTTP1, platform::WorkMode::Read, c.count);
        ASSERT_EQ(f.port.queue.size(), 2u);
        EXPECT_EQ(f.port.queue[0].msg, window::WM_PROGRESS);
        EXPECT_EQ(f.port.queue[0].wParam, 0u);
        EXPECT_EQ(f.port.queue[0].lParam, c.carried) << c.count;
        EXPECT_EQ(f.port.queue[1].wParam, 1u);
        EXPECT_EQ(f.port.queue[1].lParam, c.carried) << c.count;
        // Cleared so that each case sees only its own two messages.
        f.port.queue.clear();
    }
}

TEST(ProgressMessage, SetsTheBarsMaximumThenPositionFromTheLow32Bits) {
    WindowFixture f;
    auto& bar = f.fm->ProgressBar1;
    // Posts through the real handler and processes the queue at once, so the bar reflects each
    // message right away.
    auto post = [&](unsigned wParam, int64_t count) {
        if (wParam == 0)
            f.fm->IdHTTP1WorkBegin(f.fm->IdHTTP1, platform::WorkMode::Read, count);
        else
            f.fm->IdHTTP1Work(f.fm->IdHTTP1, platform::WorkMode::Read, count);
        f.port.ProcessMessages();
    };
    // Before any begin message the default maximum of 100 holds, so 40 fits.
    post(1, 40);
    EXPECT_EQ(bar.Position(), 40);
    post(0, 0x100000000LL + 1000); // 4 GiB + 1000 reaches the bar as 1000
    EXPECT_EQ(bar.Max(), 1000);
    // The begin message also puts the position back to 0, though 40 would fit under 1000.
    EXPECT_EQ(bar.Position(), 0);
    post(1, 0x100000000LL + 400);
    EXPECT_EQ(bar.Position(), 400);
    post(1, 0x100000000LL + 5000);
    // 5000 is clamped to the maximum of 1000.
    EXPECT_EQ(bar.Position(), 1000);

    post(0, 0x80000000LL + 5); // past 2 GiB: a negative maximum, the bar stays empty
    EXPECT_EQ(bar.Max(), INT32_MIN + 5);
    EXPECT_EQ(bar.Position(), 0);
    post(1, 300);
    // With a negative maximum no position fits above the minimum of 0, so 300 clamps to 0.
    EXPECT_EQ(bar.Position(), 0);
    EXPECT_EQ(bar.Min(), 0);

    // Other wParam values and other messages change nothing.
    post(0, 500);
    post(1, 200);
    // MyProgress ignores wParam 2, and WndProc ignores a different message id.
    f.fm->MyProgress({window::WM_PROGRESS, 2, 50});
    f.fm->WndProc({window::WM_PROGRESS + 1, 0, 7});
    EXPECT_EQ(bar.Max(), 500);
    EXPECT_EQ(bar.Position(), 200);
}

TEST(ProgressBarModel, KeepsThePositionWithinTheRange) {
    // A new bar has the range 0 to 100, so 150 clamps to 100 and -3 clamps to 0.
    window::ProgressBar bar;
    int notified = 0;
    const auto subscription = bar.Subscribe([&] { ++notified; });
    bar.SetPosition(150);
    EXPECT_EQ(bar.Position(), 100);
    bar.SetPosition(-3);
    EXPECT_EQ(bar.Position(), 0);
    bar.SetPosition(80);
    // Lowering the maximum pulls the position down to it: 80 becomes 50.
    bar.SetMax(50);
    EXPECT_EQ(bar.Position(), 50);
    bar.SetMax(0);
    EXPECT_EQ(bar.Position(), 0);
    bar.SetPosition(10);
    EXPECT_EQ(bar.Position(), 0);
    // A negative maximum is kept as given, yet the position stays at 0.
    bar.SetMax(-7);
    EXPECT_EQ(bar.Max(), -7);
    bar.SetPosition(-7);
    EXPECT_EQ(bar.Position(), 0);
    bar.SetMax(20);
    bar.SetPosition(20);
    EXPECT_EQ(bar.Position(), 20);
    // Each of the ten setter calls notifies once, even when clamping leaves the position
    // unchanged, as for SetPosition(10) and SetPosition(-7).
    EXPECT_EQ(notified, 10);
}

} // namespace
