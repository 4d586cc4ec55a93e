#ifndef _WIN32

#include "platform/staged_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/fault_injection.h"
#include "platform/paths.h"

namespace platform {

namespace {

std::string SystemText(int err) {
    return std::strerror(err);
}

bool Exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// A free name beside `path` for the old file while the new one is written.
std::string AsideName(const std::string& path) {
    const std::string base = path + ".~old";
    if (!Exists(base))
        return base;
    for (unsigned i = 1;; ++i) {
        std::string candidate = base + std::to_string(i);
        if (!Exists(candidate))
            return candidate;
    }
}

bool ReadFlag(const std::string& file) {
    std::ifstream in(file);
    int v = 0;
    return (in >> v) && v != 0;
}

// Linux names each block device under /sys/dev/block by major:minor; a
// partition's own folder has no "removable" entry, its disk's folder has.
bool DeviceIsRemovable(dev_t dev) {
    static std::mutex m;
    static std::map<dev_t, bool> cache;
    std::lock_guard<std::mutex> lock(m);
    auto it = cache.find(dev);
    if (it != cache.end())
        return it->second;
    const std::string dir =
        "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)) + "/";
    bool removable = false;
    if (Exists(dir + "removable"))
        removable = ReadFlag(dir + "removable");
    else if (Exists(dir + "../removable"))
        removable = ReadFlag(dir + "../removable");
    cache[dev] = removable;
    return removable;
}

} // namespace

StagedFile::StagedFile(std::string path, ChangeRecorder* recorder)
    : path_(std::move(path)), underTransaction_(recorder != nullptr) {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw FileWriteError("Не удалось создать файл " + path_ + ": на его месте папка");
        aside_ = recorder ? recorder->BeforeSetAside(path_) : AsideName(path_);
        if (::rename(path_.c_str(), aside_.c_str()) != 0) {
            const int err = errno;
            aside_.clear();
            throw FileWriteError("Не удалось заменить файл " + path_ + ": " + SystemText(err));
        }
        FaultPoint();
    } else if (recorder) {
        recorder->BeforeCreateFile(path_);
    }
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        const int err = errno;
        if (!aside_.empty())
            ::rename(aside_.c_str(), path_.c_str());
        aside_.clear();
        done_ = true;
        throw FileWriteError("Не удалось создать файл " + path_ + ": " + SystemText(err));
    }
}

StagedFile::~StagedFile() {
    if (!done_)
        Rollback();
}

void StagedFile::Write(const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd_, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            throw FileWriteError("Не удалось записать файл " + path_ + ": " + SystemText(err));
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
}

bool StagedFile::OnRemovableDrive() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return false;
    return DeviceIsRemovable(st.st_dev);
}

void StagedFile::Commit(std::optional<FileTime> mtime, bool flush, unsigned mode,
                        BackgroundRemover* remover) {
    if (mtime) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_NOW;
        times[1].tv_sec = static_cast<time_t>(mtime->seconds);
        times[1].tv_nsec = static_cast<long>(mtime->nanoseconds);
        ::futimens(fd_, times);
    }
    if (flush && OnRemovableDrive() && ::fsync(fd_) != 0) {
        const int err = errno;
        throw FileWriteError("Не удалось записать файл " + path_ + ": " + SystemText(err));
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        throw FileWriteError("Не удалось записать файл " + path_ + ": " + SystemText(err));
    }
    ::chmod(path_.c_str(), static_cast<mode_t>(mode & 07777));
    done_ = true;
    FaultPoint();
    if (aside_.empty() || underTransaction_)
        return;
    if (remover)
        remover->Remove(aside_);
    else
        ::unlink(aside_.c_str());
}

void StagedFile::Rollback() noexcept {
    if (done_)
        return;
    done_ = true;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    ::unlink(path_.c_str());
    if (!aside_.empty())
        ::rename(aside_.c_str(), path_.c_str());
}

} // namespace platform

#endif
