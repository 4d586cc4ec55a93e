/*
 * Implements the file functions of files.h on POSIX systems with the raw system calls.
 * DirectoryListing reads a folder with readdir and gives each entry Windows-style attributes taken
 * from lstat, skipping the hidden and folder entries that the mask lacks. ReplacingFile creates an
 * exclusive temporary file beside the target and gives it the old file's mode and owner. Commit
 * syncs it, renames it over the target and syncs the folder, and the destructor removes the
 * temporary unless Commit renamed it. CopyFileReplacing streams through a ReplacingFile, while
 * CopyFileNoReplace writes its own temporary and puts it in place with a hard link, which fails on
 * any existing name.
 */
#ifndef _WIN32

#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string Reason(int err) {
    return std::generic_category().message(err);
}

// The attributes a Windows listing would give the entry, as far as a POSIX
// system keeps them: folders, links, dot names as hidden, read-only files.
uint32_t AttributesOf(const std::string& full, const std::string& name, unsigned char type) {
    uint32_t a = 0;
    struct stat st {};
    if (lstat(full.c_str(), &st) == 0) {
        // A link gets kReparsePoint, and kDirectory too when stat, which follows it, finds a
        // folder at its end; a broken link stays a plain link.
        if (S_ISLNK(st.st_mode)) {
            a |= attr::kReparsePoint;
            struct stat target {};
            if (stat(full.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
                a |= attr::kDirectory;
        } else if (S_ISDIR(st.st_mode)) {
            a |= attr::kDirectory;
        } else if (!(st.st_mode & S_IWUSR)) {
            // Read-only means only that the owner lacks write permission; the group and other bits
            // are not looked at.
            a |= attr::kReadOnly;
        }
    } else if (type == DT_DIR) {
        // lstat failed, so the d_type from readdir is the only hint left.
        a |= attr::kDirectory;
    }
    // Dot names count as hidden except "." (excluded by the size test) and "..": ".git" is hidden,
    // ".." is not.
    if (name.size() > 1 && name[0] == '.' && name != "..")
        a |= attr::kHidden;
    return a;
}

} // namespace

namespace {

unsigned ReadUmask() {
    // The Umask line holds octal digits; the space in the format also matches the tab after the
    // colon.
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned bits = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "Umask: %o", &bits) == 1;
        std::fclose(f);
        if (found)
            return bits & 0777;
    }
    // umask sets a new mask and returns the old one, which is put straight back; between the two
    // calls, files made by other threads get 022.
    const mode_t bits = ::umask(022);
    ::umask(bits);
    return static_cast<unsigned>(bits) & 0777;
}

} // namespace

unsigned ProcessUmask() {
    static const unsigned bits = ReadUmask();
    return bits;
}

struct DirectoryListing::Impl {
    DIR* dir = nullptr;
    std::string folder;
    ~Impl() {
        if (dir)
            closedir(dir);
    }
};

DirectoryListing::DirectoryListing(const std::string& folder, uint32_t attributeMask)
    : impl_(std::make_unique<Impl>()), mask_(attributeMask) {
    impl_->folder = folder;
    // An empty folder opens nothing, so Next returns false at once and never reads folder.back().
    if (!folder.empty())
        impl_->dir = opendir(folder.c_str());
}

DirectoryListing::~DirectoryListing() = default;

bool DirectoryListing::Next(DirEntry& entry) {
    if (!impl_->dir)
        return false;
    // Only these four bits can exclude an entry. Mask 0x1FF excludes none, while mask 0 drops
    // every dot name and every folder, including "." and ".." and links to folders.
    const uint32_t excluded = ~mask_ & (attr::kHidden | attr::kSystem | attr::kDirectory | attr::kVolumeId);
    while (const dirent* d = readdir(impl_->dir)) {
        DirEntry e;
        e.name = d->d_name;
        std::string full = impl_->folder;
        // "/a" and "/a/" both give "/a/x".
        if (full.back() != '/')
            full.push_back('/');
        e.attributes = AttributesOf(full + e.name, e.name, d->d_type);
        if (e.attributes & excluded)
            continue;
        entry = std::move(e);
        return true;
    }
    return false;
}

bool RemoveFile(const std::string& path) {
    struct stat st {};
    // lstat, not stat, is used, so a link is removed itself even when it names a folder, while a
    // real folder is refused.
    if (path.empty() || lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return unlink(path.c_str()) == 0;
}

bool RemoveEmptyFolder(const std::string& path) {
    return !path.empty() && rmdir(path.c_str()) == 0;
}

bool MakeFolder(const std::string& path) {
    return !path.empty() && mkdir(path.c_str(), 0777) == 0;
}

bool MovePath(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty())
        return false;
#ifdef __linux__
    // With RENAME_NOREPLACE the kernel fails with EEXIST when `to` exists, so checking and moving
    // are one step.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL or ENOSYS mean the flag is not available here, so the check below is used instead;
    // any other error is final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
        // The file system cannot refuse a replacement itself.
#endif
    // lstat sees a dangling link too, so any entry at `to` stops the move.
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0)
        return false;
    return std::rename(from.c_str(), to.c_str()) == 0;
}

struct ReplacingFile::Impl {
    int fd = -1;
    bool committed = false;
};

ReplacingFile::ReplacingFile(const std::string& path, Options options)
    : impl_(std::make_unique<Impl>()), path_(path), target_(options.throughLink ? FollowLinks(path) : path) {
    // What the new file keeps of the one it replaces (never what a link at
    // the place points to, unless the link is followed on purpose).
    struct stat old {};
    // Only an existing regular file passes its mode and owner on; when the link is not followed, a
    // link at the place counts as absent.
    const bool replacing = lstat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    std::random_device rd;
    for (int attempt = 0; impl_->fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", rd());
        temp_ = target_ + suffix;
        // O_CREAT with O_EXCL fails with EEXIST on any existing name, a link included, so nothing
        // planted there is opened. The mode is cut to permission bits, and the umask still
        // applies.
        impl_->fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         static_cast<mode_t>(options.newFileMode & 0777));
        // Only EEXIST tries another name, up to 18 names in all (attempts 0 to 17); any other
        // error throws at once.
        if (impl_->fd < 0 && (errno != EEXIST || attempt > 16))
            throw FileError("Не удалось создать файл \"" + temp_ + "\" (" + Reason(errno) + ")");
    }
    if (replacing) {
        struct stat mine {};
        // The full old mode is set, setuid, setgid and sticky bits included; fchown is called only
        // when the owner or group differs.
        if (fstat(impl_->fd, &mine) != 0 || fchmod(impl_->fd, old.st_mode & 07777) != 0 ||
            ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
             fchown(impl_->fd, old.st_uid, old.st_gid) != 0)) {
            const int err = errno;
            close(impl_->fd);
            unlink(temp_.c_str());
            impl_->fd = -1;
            throw FileError("Не удалось сохранить права доступа файла \"" + target_ + "\" (" + Reason(err) +
                            ")");
        }
    }
}

// Without a successful rename, the temporary is removed here.
ReplacingFile::~ReplacingFile() {
    if (impl_->fd >= 0)
        close(impl_->fd);
    if (!impl_->committed)
        unlink(temp_.c_str());
}

void ReplacingFile::Write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(impl_->fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("Не удалось записать файл \"" + target_ + "\" (" + Reason(errno) + ")");
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

void ReplacingFile::Commit() {
    if (fsync(impl_->fd) != 0)
        throw FileError("Не удалось записать файл \"" + target_ + "\" (" + Reason(errno) + ")");
    const int fd = impl_->fd;
    // The descriptor is cleared before close, so the destructor never closes it a second time,
    // even when close fails.
    impl_->fd = -1;
    if (close(fd) != 0)
        throw FileError("Не удалось записать файл \"" + target_ + "\" (" + Reason(errno) + ")");
    // On failure, committed stays false, so the destructor removes the temporary.
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        throw FileError("Не удалось заменить файл \"" + target_ + "\" (" + Reason(errno) + ")");
    impl_->committed = true;
    // The new name is on the disk only once its folder is.
    const auto slash = target_.find_last_of('/');
    // The folder keeps its trailing slash: "/a/b.txt" gives "/a/", and a bare name gives ".".
    const std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

void CopyFileReplacing(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw FileError("Не удается открыть файл \"" + from + "\" (" + Reason(errno) + ")");
    struct stat st {};
    // Only a regular file is copied; any other kind is refused, with EISDIR as the reason when
    // errno is zero.
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno ? errno : EISDIR;
        close(in);
        throw FileError("Не удается открыть файл \"" + from + "\" (" + Reason(err) + ")");
    }
    // Any throw closes the source before it goes on, and the ReplacingFile's destructor removes
    // its temporary.
    try {
        ReplacingFile out(to);
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t n = read(in, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw FileError("Не удалось прочитать файл \"" + from + "\" (" + Reason(errno) + ")");
            }
            if (n == 0)
                break;
            out.Write(buffer.data(), static_cast<size_t>(n));
        }
        out.Commit();
    } catch (...) {
        close(in);
        throw;
    }
    close(in);
}

bool CopyFileNoReplace(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty())
        return false;
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st {};
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return false;
    }
    std::random_device rd;
    std::string temp;
    int out = -1;
    // Up to 16 names are tried; any error other than EEXIST ends the search at once.
    for (int attempt = 0; out < 0 && attempt < 16; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", rd());
        temp = to + suffix;
        out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // Writes the chunk until all n bytes are taken, retrying after EINTR; a failed write ends
        // the copy.
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR)
                ok = false;
            else if (w > 0)
                done += w;
        }
        if (!ok)
            break;
    }
    close(in);
    // Sync and close run even after a failed copy, so the descriptor is always closed; `&& ok`
    // keeps an earlier failure.
    ok = fsync(out) == 0 && ok;
    ok = close(out) == 0 && ok;
    // A hard link never replaces: it fails when any entry, a dangling link
    // among them, holds the name.
    ok = ok && link(temp.c_str(), to.c_str()) == 0;
    // The temporary name goes in every case: after a successful link the data stays reachable as
    // `to`, and after a failure nothing is left behind.
    unlink(temp.c_str());
    return ok;
}

} // namespace platform

#endif
