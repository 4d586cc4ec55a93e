#ifndef _WIN32

#include "platform/install_lock.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

InstallationLock::Result InstallationLock::TryAcquire(const std::string& root) {
    Release();
    error_.clear();
    const std::string path = PathFor(root);
    // A holder removes the file as it lets go: a lock taken on a file that is
    // no longer the one under this name is worth nothing, so try again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            error_ = std::generic_category().message(errno);
            return Result::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK || err == EINTR)
                return Result::Busy;
            error_ = std::generic_category().message(err);
            return Result::Failed;
        }
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            handle_ = fd;
            path_ = path;
            return Result::Acquired;
        }
        ::close(fd);
    }
    error_ = "the lock file keeps changing";
    return Result::Failed;
}

void InstallationLock::Release() {
    if (handle_ == -1)
        return;
    // Removed while still locked, so nobody takes the lock on a file that is going.
    ::unlink(path_.c_str());
    ::close(static_cast<int>(handle_));
    handle_ = -1;
    path_.clear();
}

} // namespace platform

#endif
