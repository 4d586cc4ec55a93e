// A file open for reading at any offset from several threads at once, with
// no shared position between them (the stored bytes of an archive's entries,
// read by the unpacking's workers side by side).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

class FileReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PositionalFile {
public:
    // FileReadError when the file cannot be opened.
    explicit PositionalFile(const std::string& path);
    ~PositionalFile();
    PositionalFile(const PositionalFile&) = delete;
    PositionalFile& operator=(const PositionalFile&) = delete;

    // Up to n bytes from `offset`; fewer only where the file ends.
    // FileReadError when the system cannot read them.
    size_t ReadAt(uint64_t offset, void* out, size_t n) const;

private:
    std::string path_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

} // namespace platform
