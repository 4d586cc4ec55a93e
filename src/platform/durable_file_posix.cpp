/*
 * Implements durable files on POSIX: each write or flush ends in a sync call, and a failing call
 * raises DurableFileError with the path and errno's text. Creating an append-only file also
 * flushes its folder, so the new name survives a crash. Appends loop until every byte is written
 * and then sync the data. On Linux, written files are flushed by one syncfs over the file system
 * holding root; elsewhere each listed file is fsynced and then root's folder is flushed.
 */
#ifndef _WIN32

#include "platform/durable_file.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/files.h"

namespace platform {

namespace {

std::string Reason(int err) {
    return std::generic_category().message(err);
}

std::string FolderOf(const std::string& path) {
    // "/a" gives "/", "a/b" gives "a", and "b" gives ".".
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int DataSync(int fd) {
#if defined(__APPLE__)
    // Here fsync is used, which syncs the metadata as well as the data.
    return ::fsync(fd);
#else
    return ::fdatasync(fd);
#endif
}

} // namespace

std::unique_ptr<AppendOnlyFile> AppendOnlyFile::CreateNew(const std::string& path) {
    // O_EXCL makes creation fail when the path exists, and O_APPEND puts every write at the end.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        throw DurableFileError("Не удалось создать файл " + path + ": " + Reason(errno));
    std::unique_ptr<AppendOnlyFile> f(new AppendOnlyFile);
    f->path_ = path;
    f->handle_ = fd;
    // If this throws, f's destructor closes fd, but the created file stays on disk.
    FlushFolder(FolderOf(path));
    return f;
}

AppendOnlyFile::~AppendOnlyFile() {
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
}

void AppendOnlyFile::Append(std::string_view bytes) {
    const int fd = static_cast<int>(handle_);
    while (!bytes.empty()) {
        // write may write fewer bytes than asked for; the loop continues with the rest and retries
        // after EINTR.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw DurableFileError("Не удалось записать файл " + path_ + ": " + Reason(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    // One sync per Append, after all its bytes are written.
    if (DataSync(fd) != 0)
        throw DurableFileError("Не удалось записать файл " + path_ + ": " + Reason(errno));
}

void FlushFolder(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw DurableFileError("Не удалось открыть папку " + folder + ": " + Reason(errno));
    const int rc = ::fsync(fd);
    // errno is saved before close, which may overwrite it.
    const int err = errno;
    ::close(fd);
    // Some file systems cannot flush a folder; their renames are then as durable as they get.
    if (rc != 0 && err != EINVAL && err != ENOTSUP)
        throw DurableFileError("Не удалось записать папку " + folder + ": " + Reason(err));
}

void FlushWrittenFiles(const std::string& root, const std::vector<std::string>& files) {
#ifdef __linux__
    (void)files;
    const int fd = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw DurableFileError("Не удалось открыть папку " + root + ": " + Reason(errno));
    // syncfs flushes the whole file system holding root, so the list of files is not needed.
    const int rc = ::syncfs(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        throw DurableFileError("Не удалось записать файлы на диск в папке " + root + ": " + Reason(err));
#else
    for (const auto& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue; // gone already: nothing of it to flush
        const int rc = ::fsync(fd);
        const int err = errno;
        ::close(fd);
        if (rc != 0)
            throw DurableFileError("Не удалось записать файл " + file + ": " + Reason(err));
    }
    FlushFolder(root);
#endif
}

std::optional<uint64_t> FreeBytes(const std::string& folder) {
    struct statvfs st {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0)
        return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users; multiplying by the fragment size
    // gives bytes.
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

bool MoveFileDurably(const std::string& from, const std::string& to, std::string& error) {
    if (MovePath(from, to))
        return true;
    const int err = errno;
    struct stat st {};
    // When something exists at `to`, the reason given is EEXIST's text, else the errno left after
    // the failed move.
    error = ::lstat(to.c_str(), &st) == 0 ? Reason(EEXIST) : Reason(err);
    return false;
}

bool RemoveFileAnyAttributes(const std::string& path, std::string& error) {
    // A file's own mode bits do not keep it from being unlinked.
    if (::unlink(path.c_str()) == 0)
        return true;
    error = Reason(errno);
    return false;
}

} // namespace platform

#endif
