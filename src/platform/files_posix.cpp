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
        if (S_ISLNK(st.st_mode)) {
            a |= attr::kReparsePoint;
            struct stat target {};
            if (stat(full.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
                a |= attr::kDirectory;
        } else if (S_ISDIR(st.st_mode)) {
            a |= attr::kDirectory;
        } else if (!(st.st_mode & S_IWUSR)) {
            a |= attr::kReadOnly;
        }
    } else if (type == DT_DIR) {
        a |= attr::kDirectory;
    }
    if (name.size() > 1 && name[0] == '.' && name != "..")
        a |= attr::kHidden;
    return a;
}

} // namespace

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
    if (!folder.empty())
        impl_->dir = opendir(folder.c_str());
}

DirectoryListing::~DirectoryListing() = default;

bool DirectoryListing::Next(DirEntry& entry) {
    if (!impl_->dir)
        return false;
    const uint32_t excluded = ~mask_ & (attr::kHidden | attr::kSystem | attr::kDirectory | attr::kVolumeId);
    while (const dirent* d = readdir(impl_->dir)) {
        DirEntry e;
        e.name = d->d_name;
        std::string full = impl_->folder;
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
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
        // The file system cannot refuse a replacement itself.
#endif
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0)
        return false;
    return std::rename(from.c_str(), to.c_str()) == 0;
}

namespace {

// A new file beside `path` under a free name, open for writing.
struct TempFile {
    int fd = -1;
    std::string path;
};

TempFile CreateBeside(const std::string& path) {
    std::random_device rd;
    TempFile t;
    for (int attempt = 0; t.fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", rd());
        t.path = path + suffix;
        t.fd = open(t.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (t.fd < 0 && (errno != EEXIST || attempt > 16))
            throw FileError("Cannot create file \"" + t.path + "\". " + Reason(errno));
    }
    return t;
}

// Deletes the new file and gives the error to raise.
FileError Abandon(TempFile& t, const std::string& what, const std::string& path, int err) {
    if (t.fd >= 0)
        close(t.fd);
    unlink(t.path.c_str());
    return FileError(what + " \"" + path + "\". " + Reason(err));
}

void WriteAll(TempFile& t, const std::string& path, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(t.fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Abandon(t, "Cannot write file", path, errno);
        }
        done += static_cast<size_t>(n);
    }
}

// Flushes and closes the new file and puts it in the place of `path`.
void PutInPlace(TempFile& t, const std::string& path) {
    if (fsync(t.fd) != 0)
        throw Abandon(t, "Cannot write file", path, errno);
    const int fd = t.fd;
    t.fd = -1;
    if (close(fd) != 0)
        throw Abandon(t, "Cannot write file", path, errno);
    if (std::rename(t.path.c_str(), path.c_str()) != 0)
        throw Abandon(t, "Cannot replace file", path, errno);
}

} // namespace

void WriteFileReplacing(const std::string& path, std::string_view bytes) {
    TempFile t = CreateBeside(path);
    WriteAll(t, path, bytes.data(), bytes.size());
    PutInPlace(t, path);
}

void CopyFileReplacing(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw FileError("Cannot open file \"" + from + "\". " + Reason(errno));
    struct stat st {};
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno ? errno : EISDIR;
        close(in);
        throw FileError("Cannot open file \"" + from + "\". " + Reason(err));
    }
    TempFile t;
    try {
        t = CreateBeside(to);
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t n = read(in, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw Abandon(t, "Cannot read file", from, errno);
            }
            if (n == 0)
                break;
            WriteAll(t, to, buffer.data(), static_cast<size_t>(n));
        }
        PutInPlace(t, to);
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
    ok = fsync(out) == 0 && ok;
    ok = close(out) == 0 && ok;
    // A hard link never replaces: it fails when any entry, a dangling link
    // among them, holds the name.
    ok = ok && link(temp.c_str(), to.c_str()) == 0;
    unlink(temp.c_str());
    return ok;
}

} // namespace platform

#endif
