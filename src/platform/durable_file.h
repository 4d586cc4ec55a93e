// Writes that must reach the device, and in order: the journal of an update
// is on the device before each change it records, and the update's new files
// are before its commit. Paths are UTF-8 text; failures raise DurableFileError
// naming the path and the system's reason.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class DurableFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that grows by whole records; each Append is on the device when it
// returns (fdatasync / FlushFileBuffers).
class AppendOnlyFile {
public:
    // Creates the file, which must not exist yet; its folder entry is on the
    // device too when this returns.
    static std::unique_ptr<AppendOnlyFile> CreateNew(const std::string& path);
    ~AppendOnlyFile();
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

    void Append(std::string_view bytes);
    const std::string& Path() const { return path_; }

private:
    AppendOnlyFile() = default;
    std::string path_;
    intptr_t handle_ = -1;
};

// Puts the creations, renames and removals made in `folder` on the device.
void FlushFolder(const std::string& folder);

// Puts the data of files written under `root` on the device: the whole file
// system at once where the system can (syncfs), else file by file.
void FlushWrittenFiles(const std::string& root, const std::vector<std::string>& files);

// Bytes the current user may still write on the file system of `folder`;
// nullopt when the system cannot tell.
std::optional<uint64_t> FreeBytes(const std::string& folder);

// Moves a file to a name that must be free, the move on the device when it
// returns where the system offers that (MOVEFILE_WRITE_THROUGH). False when
// `to` exists or the move is refused; `error` then tells why.
bool MoveFileDurably(const std::string& from, const std::string& to, std::string& error);

// Removes a file whatever its attributes (a read-only one too). False when it
// stays; `error` then tells why.
bool RemoveFileAnyAttributes(const std::string& path, std::string& error);

} // namespace platform
