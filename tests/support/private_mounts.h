// Runs part of a test in a child process with mounts of its own: a small
// tmpfs (a disk that fills up) or a read-only view of a folder, where the
// system allows it (root, or an unprivileged user namespace). The mounts go
// with the child; the machine's own mounts never change. The child checks its
// expectations with gtest as the test does and its exit status says whether
// any failed; their messages appear in the test's output.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace testing_support {

// A mount the system does not allow here.
struct MountRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline void MountTmpfs(const std::filesystem::path& at, uint64_t bytes) {
    std::filesystem::create_directories(at);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0)
        throw MountRefused(std::string("tmpfs: ") + std::strerror(errno));
}

inline void MountReadOnly(const std::filesystem::path& folder) {
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        throw MountRefused(std::string("read-only bind mount: ") + std::strerror(errno));
}

namespace detail {

inline bool WriteProc(const char* file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// A mount namespace of the child's own: directly as root, else inside a user
// namespace where the child is root of its own mounts.
inline std::string EnterPrivateMounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("no mount namespace: ") + std::strerror(errno);
        WriteProc("/proc/self/setgroups", "deny");
        if (!WriteProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !WriteProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return "no user namespace mapping";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts cannot be made private: ") + std::strerror(errno);
    return {};
}

} // namespace detail

struct ChildOutcome {
    bool ran = false; // false: the system allows no such mounts (see `why`)
    bool passed = false;
    std::string why;
};

// `mounts` sets up the child's mounts (MountTmpfs, MountReadOnly), then
// `body` runs the test's steps with their expectations.
inline ChildOutcome RunWithPrivateMounts(const std::function<void()>& mounts,
                                         const std::function<void()>& body) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {false, false, "no pipe"};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return {false, false, "no fork"};
    if (pid == 0) {
        ::close(pipeFds[0]);
        auto refuse = [&](const std::string& why) {
            (void)!::write(pipeFds[1], why.data(), why.size());
            ::_exit(77);
        };
        std::string why = detail::EnterPrivateMounts();
        if (!why.empty())
            refuse(why);
        try {
            mounts();
        } catch (const MountRefused& e) {
            refuse(e.what());
        }
        try {
            body();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the child ended with: " << e.what();
        }
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    ::close(pipeFds[1]);
    std::string why;
    char buf[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
        why.append(buf, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        return {false, false, why};
    return {true, WIFEXITED(status) && WEXITSTATUS(status) == 0, why};
}

} // namespace testing_support
