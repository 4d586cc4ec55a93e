// The lock on an installation: one updater at a time, whichever way it names
// the kit, and a lock whose holder was killed is free again.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/install_lock.h"
#include "support/temp_dir.h"

using namespace testing_support;
using platform::InstallationLock;
using Result = InstallationLock::Result;

namespace {

namespace fs = std::filesystem;

TEST(InstallationLock, OneHolderAtATimeAndTheFileGoesWithTheLock) {
    TempDir d;
    fs::create_directory(d.path() / "kit");
    // The symlink gives the same folder a second name, so the Busy result below shows the lock
    // follows the folder and not the path as written.
    fs::create_directory_symlink(d.path() / "kit", d.path() / "link to kit");
    InstallationLock first, second;
    // The path is accepted with or without a trailing slash, and the lock file is created inside
    // the kit folder itself.
    ASSERT_EQ(first.TryAcquire(d.str() + "kit/"), Result::Acquired);
    EXPECT_TRUE(fs::exists(d.path() / "kit/.update_3_6.lock"));
    EXPECT_EQ(second.TryAcquire(d.str() + "kit"), Result::Busy);
    EXPECT_EQ(second.TryAcquire(d.str() + "link to kit/"), Result::Busy) << "another name for the same kit";
    first.Release();
    EXPECT_FALSE(fs::exists(d.path() / "kit/.update_3_6.lock"));
    // After Release the second object takes the lock through the link, and the first is now the
    // one refused.
    EXPECT_EQ(second.TryAcquire(d.str() + "link to kit"), Result::Acquired);
    EXPECT_EQ(first.TryAcquire(d.str() + "kit"), Result::Busy);
}

TEST(InstallationLock, AFileLeftByAKilledHolderIsTakenOver) {
    TempDir d;
    const std::string root = d.str();
    // Stdio buffers are flushed before fork so the child cannot write out the parent's buffered
    // text a second time.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child takes the lock, announces it by writing the "held" file, then waits in pause until
    // killed; it exits with 1 if the lock was not acquired.
    if (child == 0) {
        InstallationLock held;
        if (held.TryAcquire(root) != Result::Acquired)
            ::_exit(1);
        std::ofstream(root + "held") << "yes";
        ::pause();
        ::_exit(0);
    }
    // Polls for the child's "held" file up to 2000 times at 2 ms each, about four seconds.
    for (int i = 0; i < 2000 && !fs::exists(d.path() / "held"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    InstallationLock mine;
    EXPECT_EQ(mine.TryAcquire(root), Result::Busy);
    ::kill(child, SIGKILL);
    // waitpid reaps the child, so the kill has taken effect before the lock is tried again.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(fs::exists(d.path() / ".update_3_6.lock")) << "a kill leaves the file behind";
    // The lock file left by the killed child does not block a new holder.
    EXPECT_EQ(mine.TryAcquire(root), Result::Acquired);
    mine.Release();
    EXPECT_FALSE(fs::exists(d.path() / ".update_3_6.lock"));
}

TEST(InstallationLock, AFolderThatCannotHoldTheLockFileFailsWithTheSystemsReason) {
    TempDir d;
    d.write("a file", "");
    InstallationLock lock;
    // A path naming a regular file cannot hold the lock file, so Error reports the text of
    // strerror(ENOTDIR).
    EXPECT_EQ(lock.TryAcquire(d.file("a file")), Result::Failed);
    EXPECT_EQ(lock.Error(), std::strerror(ENOTDIR));
    EXPECT_FALSE(lock.Held());
}

} // namespace
