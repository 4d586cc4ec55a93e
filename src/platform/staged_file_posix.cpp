/*
 * Implements StagedFile on POSIX by working relative to an open descriptor of the target's folder.
 * The constructor opens or duplicates that descriptor. Open moves an existing entry to a free
 * aside name with renameat, then creates the new file exclusively without following links. Commit
 * sets mode and time through the file descriptor, optionally syncs, closes, then removes or hands
 * off the aside file. Rollback, also run by the destructor while done_ is false, unlinks the
 * partial file and renames the old one back; removable-drive detection reads the Linux sysfs flag
 * for the file's device.
 */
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
#include "platform/folder_beneath.h"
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

bool ExistsIn(int dir, const std::string& leaf) {
    struct stat st {};
    return ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// A free name beside `leaf` for the old file while the new one is written.
std::string AsideLeaf(int dir, const std::string& leaf) {
    // For leaf "a.txt" the candidates are "a.txt.~old", then "a.txt.~old1", "a.txt.~old2" and so
    // on until fstatat finds no entry; a link with that name counts as taken.
    const std::string base = leaf + ".~old";
    if (!ExistsIn(dir, base))
        return base;
    for (unsigned i = 1;; ++i) {
        std::string candidate = base + std::to_string(i);
        if (!ExistsIn(dir, candidate))
            return candidate;
    }
}

std::string LeafOf(const std::string& path) {
    const auto slash = path.find_last_of(kPathDelim);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder part keeps its trailing delimiter, so "d/a.txt" splits into "d/" and "a.txt", and a
// bare "a.txt" into "" and itself.
std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of(kPathDelim);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool ReadFlag(const std::string& file) {
    std::ifstream in(file);
    int v = 0;
    return (in >> v) && v != 0;
}

// Linux names each block device under /sys/dev/block by major:minor; a
// partition's own folder has no "removable" entry, its disk's folder has.
bool DeviceIsRemovable(dev_t dev) {
    // Answers are cached per device number for the life of the process; the mutex guards the map
    // across threads.
    static std::mutex m;
    static std::map<dev_t, bool> cache;
    std::lock_guard<std::mutex> lock(m);
    auto it = cache.find(dev);
    if (it != cache.end())
        return it->second;
    const std::string dir =
        "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)) + "/";
    bool removable = false;
    // For a partition the flag is found one level up, in its disk's folder. When neither file
    // exists, the device counts as not removable.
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
    const std::string folder = FolderOf(path_);
    // A path without a folder part is worked on in the current directory.
    dir_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) {
        const int err = errno;
        done_ = true;
        throw FileWriteError("Не удалось создать файл " + path_ + ": " + SystemText(err));
    }
    Open(LeafOf(path_), recorder);
}

StagedFile::StagedFile(const FolderBeneath& folder, const std::string& leaf, ChangeRecorder* recorder)
    : path_(folder.PathOf(leaf)), underTransaction_(recorder != nullptr) {
    // The folder's descriptor is duplicated so this object closes its own copy while the
    // FolderBeneath keeps its own.
    dir_ = ::fcntl(folder.Fd(), F_DUPFD_CLOEXEC, 0);
    if (dir_ < 0) {
        const int err = errno;
        done_ = true;
        throw FileWriteError("Не удалось создать файл " + path_ + ": " + SystemText(err));
    }
    Open(leaf, recorder);
}

// Everything below works on the open folder: a folder of the path swapped for
// a link meanwhile changes nothing.
void StagedFile::Open(const std::string& leaf, ChangeRecorder* recorder) {
    leaf_ = leaf;
    // fail closes dir_ itself because a throw from a constructor means the destructor never runs.
    auto fail = [this](std::string text) {
        done_ = true;
        ::close(dir_);
        dir_ = -1;
        throw FileWriteError(std::move(text));
    };
    struct stat st {};
    if (::fstatat(dir_, leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode))
            fail("Не удалось создать файл " + path_ + ": на его месте папка");
        try {
            // The recorder hears of the move before it happens and supplies the aside name;
            // without a recorder, a free name beside the file is picked.
            aside_ = recorder ? recorder->BeforeSetAside(path_) : FolderOf(path_) + AsideLeaf(dir_, leaf_);
        } catch (...) {
            done_ = true;
            ::close(dir_);
            dir_ = -1;
            throw;
        }
        asideLeaf_ = LeafOf(aside_);
        // renameat here moves only within dir_, so an aside name in another folder is refused.
        // aside_ is cleared first so that nothing tries to put back a file that never moved.
        if (FolderOf(aside_) != FolderOf(path_)) {
            aside_.clear();
            fail("Не удалось заменить файл " + path_ + ": прежний файл отводится в другую папку");
        }
        if (::renameat(dir_, leaf_.c_str(), dir_, asideLeaf_.c_str()) != 0) {
            const int err = errno;
            aside_.clear();
            fail("Не удалось заменить файл " + path_ + ": " + SystemText(err));
        }
        FaultPoint();
    } else if (recorder) {
        try {
            recorder->BeforeCreateFile(path_);
        } catch (...) {
            done_ = true;
            ::close(dir_);
            dir_ = -1;
            throw;
        }
    }
    // O_EXCL with O_NOFOLLOW makes creation fail if anything, a link included, has appeared at the
    // name since the move, so the write never lands in some other file.
    fd_ = ::openat(dir_, leaf_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        std::string text = "Не удалось создать файл " + path_ + ": " + SystemText(errno);
        // On failure the old file is renamed back; if that rename also fails, the message says
        // under which name it stayed.
        if (!aside_.empty() && ::renameat(dir_, asideLeaf_.c_str(), dir_, leaf_.c_str()) != 0)
            text += "; прежний файл остался под именем " + aside_ + ": " + SystemText(errno);
        aside_.clear();
        fail(std::move(text));
    }
    created_ = true;
}

StagedFile::~StagedFile() {
    if (!done_)
        Rollback();
    if (fd_ >= 0)
        ::close(fd_);
    if (dir_ >= 0)
        ::close(dir_);
}

void StagedFile::Write(const uint8_t* data, size_t n) {
    while (n > 0) {
        // write may write fewer bytes than asked, so the loop advances by what was written and
        // retries after EINTR.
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
    auto fail = [this](const std::string& what) {
        const int err = errno;
        throw FileWriteError("Не удалось " + what + " " + path_ + ": " + SystemText(err));
    };
    // Through the open file: whatever is put at its name meanwhile, the mode
    // and the time are those of the file written here.
    if (::fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0)
        fail("задать права доступа файла");
    if (mtime) {
        struct timespec times[2];
        // Setting the access time to UTIME_NOW stamps it with the present; only the modification
        // time comes from mtime.
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_NOW;
        times[1].tv_sec = static_cast<time_t>(mtime->seconds);
        times[1].tv_nsec = static_cast<long>(mtime->nanoseconds);
        if (::futimens(fd_, times) != 0)
            fail("задать время изменения файла");
    }
    // fsync runs only when flush is asked and the file lies on a removable device; elsewhere the
    // data is left to the system to write out.
    if (flush && OnRemovableDrive() && ::fsync(fd_) != 0)
        fail("записать файл");
    // fd_ is cleared before close so the destructor never closes it a second time. done_ is set
    // only after the close, so any failure up to this point still rolls back.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        fail("записать файл");
    done_ = true;
    FaultPoint();
    // From here on the new file stays. Under a transaction the aside file is left for the
    // recorder, and a failed unlink throws without undoing the commit.
    if (aside_.empty() || underTransaction_)
        return;
    if (remover)
        remover->Remove(aside_);
    else if (::unlinkat(dir_, asideLeaf_.c_str(), 0) != 0)
        fail("удалить прежний файл, отведённый в сторону при записи файла");
}

bool StagedFile::Rollback() noexcept {
    // A second call, or a call after Commit, changes nothing and reports the earlier outcome.
    if (done_)
        return rollbackError_.empty();
    done_ = true;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // ENOENT means the partial file is already gone, which is not an error; the old file is then
    // renamed back onto the freed name.
    if (created_ && ::unlinkat(dir_, leaf_.c_str(), 0) != 0 && errno != ENOENT)
        rollbackError_ = "недописанный файл " + path_ + " не удалось удалить: " + SystemText(errno);
    if (!aside_.empty() && ::renameat(dir_, asideLeaf_.c_str(), dir_, leaf_.c_str()) != 0) {
        if (!rollbackError_.empty())
            rollbackError_ += "; ";
        rollbackError_ += "прежний файл остался под именем " + aside_ + ": " + SystemText(errno);
    }
    return rollbackError_.empty();
}

} // namespace platform

#endif
