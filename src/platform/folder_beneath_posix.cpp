/*
 * Builds a FolderBeneath on POSIX. The root is opened by path; each level is then opened with
 * openat relative to the previous level's descriptor, using O_NOFOLLOW, so a link at any level
 * makes the open fail instead of being followed. Only the deepest descriptor is kept in `fd_`, and
 * each parent is closed once its child is open. When an open fails, fstatat on the entry, without
 * following it, decides which error is raised.
 */
#ifndef _WIN32

#include "platform/folder_beneath.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fault_injection.h"
#include "platform/paths.h"

namespace platform {

namespace {

std::string Reason(int err) {
    return std::generic_category().message(err);
}

// One level below `dir`, never through a link; -1 with errno when it cannot
// be opened.
int OpenLevel(int dir, const std::string& name) {
    return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

FolderBeneath::FolderBeneath(const std::string& root, const std::vector<std::string>& levels, bool make,
                             ChangeRecorder* recorder) {
    // An empty root stands for the current folder.
    path_ = root;
    const std::string opened = root.empty() ? std::string(".") : root;
    fd_ = ::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only the root is made with create_directories, and the recorder is not told of it. Opening
    // the root follows links.
    if (fd_ < 0 && errno == ENOENT && make) {
        // The place the unpacking goes to, not a part of what it changes.
        std::error_code ec;
        std::filesystem::create_directories(ToFsPath(opened), ec);
        if (ec)
            throw FileWriteError("Не удалось создать папку " + opened + ": " + ec.message());
        fd_ = ::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd_ < 0)
        throw FileWriteError("Не удалось открыть папку " + opened + ": " + Reason(errno));
    for (const std::string& name : levels) {
        const std::string level = IncludeTrailingPathDelimiter(path_) + name;
        int next = OpenLevel(fd_, name);
        // The recorder hears of the folder before mkdirat runs; if it throws, nothing is made and
        // the held descriptor is closed.
        if (next < 0 && errno == ENOENT && make) {
            if (recorder) {
                try {
                    recorder->BeforeCreateFolder(level);
                } catch (...) {
                    ::close(fd_);
                    fd_ = -1;
                    throw;
                }
            }
            // EEXIST is tolerated because the name may appear between the failed open and mkdirat;
            // the reopen below then decides what it is.
            if (::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
                const int err = errno;
                ::close(fd_);
                fd_ = -1;
                throw FileWriteError("Не удалось создать папку " + level + ": " + Reason(err));
            }
            FaultPoint();
            next = OpenLevel(fd_, name);
        }
        // errno is saved before fstatat, which may change it. The entry is then examined without
        // following it, to tell a link (LinkOnTheWay) from a file (FileWriteError) and from any
        // other failure.
        if (next < 0) {
            const int err = errno;
            struct stat st {};
            const bool there = ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            ::close(fd_);
            fd_ = -1;
            if (there && S_ISLNK(st.st_mode))
                throw LinkOnTheWay(level);
            if (there && !S_ISDIR(st.st_mode))
                throw FileWriteError("Не удалось создать папку " + level + ": на её месте файл");
            throw FileWriteError("Не удалось открыть папку " + level + ": " + Reason(err));
        }
        ::close(fd_);
        // The parent is closed only after the child is open, so `fd_` always names a held folder
        // and `path_` its text.
        fd_ = next;
        path_ = level;
    }
}

FolderBeneath::~FolderBeneath() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace platform

#endif
