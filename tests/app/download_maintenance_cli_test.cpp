// The download and maintenance operations driven through the update_3_6
// executable, as a shell would run them.
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/connection.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

// The test's own environment, copied into the child's with the named entries replaced.
extern char** environ;

using testing_support::LoopbackServer;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// exitCode stays -1 when fork fails or the child does not exit normally.
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `exe` with `args` in `cwd`, with the environment variables given
// replacing those of the test.
RunResult RunProcess(const std::string& exe, const std::vector<std::string>& args, const fs::path& cwd,
                     const std::vector<std::pair<std::string, std::string>>& env = {}) {
    // The child's standard output and error are sent to files in this temporary folder and read
    // back after it exits.
    TempDir io;
    const std::string outPath = io.file("out"), errPath = io.file("err");
    // Everything is prepared before fork: the test runs server threads.
    std::vector<std::string> envText;
    // Any variable starting with a given NAME= is dropped and the given ones appended, so the
    // child never sees the test's UPDATE_3_6_SETTINGS beside the new one.
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        bool replaced = false;
        for (const auto& [k, _] : env)
            replaced = replaced || v.rfind(k + "=", 0) == 0;
        if (!replaced)
            envText.push_back(v);
    }
    for (const auto& [k, v] : env)
        envText.push_back(k + "=" + v);
    // envp and argv point into envText and argText, which must outlive execve; both arrays end
    // with the null that execve requires.
    std::vector<char*> envp, argv;
    for (auto& s : envText)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{exe};
    argText.insert(argText.end(), args.begin(), args.end());
    for (auto& s : argText)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string dir = cwd.string();

    // In the child only open, dup2, chdir, execve and _exit run; 127 marks a failure to set up or
    // exec.
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(127);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    RunResult r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    r.out = io.read("out");
    r.err = io.read("err");
    return r;
}

// UPDATE_3_6_EXE when the test environment names it, else the executable of
// the same build tree (tests/app_tests beside src/app/update_3_6).
std::string BuiltExe() {
    // An empty UPDATE_3_6_EXE counts as unset.
    if (const char* exe = std::getenv("UPDATE_3_6_EXE"); exe && *exe)
        return exe;
    std::error_code ec;
    // The sibling is found two folders up from the test binary, under src/app; an empty string
    // means not found, which SetUp turns into a failed assertion.
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    const auto sibling = self.parent_path().parent_path() / "src" / "app" / "update_3_6";
    return !ec && fs::exists(sibling) ? sibling.string() : "";
}

// An updater folder of its own (the removal list lies beside the executable),
// a settings file and a registry that no other test sees.
class CommandLineOperations : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(BuiltExe().empty()) << "the update_3_6 executable is not found";
        fs::create_directories(dir.path() / "updater/res");
        exe = dir.path() / "updater/update_3_6";
        std::error_code ec;
        // A hard link is tried first and a copy used when that fails, so the executable sits in
        // updater/ with res/ beside it, where RemoveFiles looks for its list.
        fs::create_hard_link(BuiltExe(), exe, ec);
        if (ec)
            fs::copy_file(BuiltExe(), exe);
        // Starts with empty settings; the download tests rewrite it with their host.
        WriteSettings("");
    }

    void WriteSettings(const std::string& body) { dir.write("update_3_6.ini", body); }

    // The working folder defaults to the test folder; settings and registry are always this test's
    // own files.
    RunResult RunOp(const std::vector<std::string>& args, const fs::path& cwd = {}) {
        std::vector<std::string> all{"--run"};
        all.insert(all.end(), args.begin(), args.end());
        return RunProcess(exe.string(), all, cwd.empty() ? dir.path() : cwd,
                          {{"UPDATE_3_6_SETTINGS", dir.file("update_3_6.ini")},
                           {"UPDATE_3_6_REGISTRY", dir.file("registry.reg")}});
    }

    TempDir dir;
    fs::path exe;
};

TEST_F(CommandLineOperations, RemoveFilesDeletesWhatTheListBesideTheExecutableNames) {
    dir.write("kit/doc/a.pdf", "x");
    dir.write("kit/doc/sub/b.pdf", "x");
    dir.write("kit/keep.txt", "x");
    dir.write("updater/res/files.txt", "doc\\a.pdf\r\ndoc\\sub\\b.pdf\r\n..\\update_3_6.ini\r\n");
    const auto r = RunOp({"RemoveFiles", dir.file("kit") + "/"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "kit/doc"));
    EXPECT_TRUE(fs::exists(dir.path() / "kit/keep.txt"));
    EXPECT_TRUE(fs::exists(dir.path() / "update_3_6.ini"));
    EXPECT_EQ(r.out, "");

    // Without the list the run exits 1 and names files.txt on standard error.
    fs::remove(dir.path() / "updater/res/files.txt");
    const auto missing = RunOp({"RemoveFiles", dir.file("kit") + "/"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("files.txt"), std::string::npos) << missing.err;
}

TEST_F(CommandLineOperations, RemoveEmptyFoldersExitsWithItsResult) {
    fs::create_directories(dir.path() / "empty/a/b");
    fs::create_directories(dir.path() / "full/a");
    dir.write("full/a/file", "x");
    EXPECT_EQ(RunOp({"RemoveEmptyFolders", dir.file("empty")}).exitCode, 0);
    EXPECT_FALSE(fs::exists(dir.path() / "empty"));
    // A tree holding any file is left whole and answers 1.
    EXPECT_EQ(RunOp({"RemoveEmptyFolders", dir.file("full")}).exitCode, 1);
    EXPECT_TRUE(fs::exists(dir.path() / "full/a/file"));
}

TEST_F(CommandLineOperations, RenameDirForPhotoAndDirNameForPhoto) {
    // The colon in a:b becomes _2pn_ in the renamed folder.
    fs::create_directories(dir.path() / "photo/a:b");
    const auto r = RunOp({"RenameDirForPhoto", dir.file("photo")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.path() / "photo/a_2pn_b"));

    // Each of < > ? is replaced by its own marker; DirNameForPhoto or RemoveFiles with no argument
    // gives exit 2.
    const auto name = RunOp({"DirNameForPhoto", "<x>?"});
    EXPECT_EQ(name.exitCode, 0);
    EXPECT_EQ(name.out, "_lss_x_big__qst_\n");
    EXPECT_EQ(RunOp({"DirNameForPhoto"}).exitCode, 2);
    EXPECT_EQ(RunOp({"RemoveFiles"}).exitCode, 2);
}

// The command asks the machine whether it is online; the loopback server is
// reached only when the machine says yes, so both answers are checked here.
TEST_F(CommandLineOperations, Button2ClickDownloadsIntoTheCurrentDirectory) {
    // The whole body is compared after download, so a truncated transfer fails the test.
    const std::string body(100000, 'z');
    LoopbackServer server;
    server.server.Get(
        "/sites/default/files/Marvolend/ver_1_3.zip",
        [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/zip"); });
    server.Start();
    WriteSettings("[download]\nvendor_host = " + server.Host() + "\n");
    TempDir cwd;

    const auto r = RunOp({"Button2Click"}, cwd.path());
    if (platform::InternetConnected()) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(cwd.read("res/ver_1_3.zip"), body);
        // One successful download is expected to make exactly two requests to the server.
        EXPECT_EQ(server.Requests().size(), 2u);
    } else {
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("Отсутствует подключение к интернету!"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(cwd.path() / "res"));
        EXPECT_TRUE(server.Requests().empty());
    }
}

// A 404 exits 1 and leaves no res folder; the status text is checked on standard error only when
// the machine reports being online.
TEST_F(CommandLineOperations, Button2ClickFailsWithTheReasonOnStandardError) {
    LoopbackServer server;
    server.server.Get("/sites/default/files/Marvolend/ver_1_3.zip",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.Start();
    WriteSettings("[download]\nvendor_host = " + server.Host() + "\n");
    TempDir cwd;
    const auto r = RunOp({"Button2Click"}, cwd.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(fs::exists(cwd.path() / "res"));
    if (platform::InternetConnected()) {
        EXPECT_NE(r.err.find("404"), std::string::npos) << r.err;
    }
}

} // namespace
