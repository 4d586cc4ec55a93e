/*
 * Reads a file at explicit offsets with pread, so threads sharing one descriptor never move a
 * common position.
 */
#include "platform/positional_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

PositionalFile::PositionalFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw FileReadError("Не удалось открыть файл " + path + ": " + std::strerror(errno));
}

PositionalFile::~PositionalFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

size_t PositionalFile::ReadAt(uint64_t offset, void* out, size_t n) const {
    size_t got = 0;
    // pread may return fewer bytes than asked, so the loop continues; EINTR is retried, and only a
    // zero return (end of file) leaves the count short.
    while (got < n) {
        const ssize_t r =
            ::pread(fd_, static_cast<char*>(out) + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw FileReadError("Не удалось прочитать файл " + path_ + ": " + std::strerror(errno));
        }
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    return got;
}

} // namespace platform
