// Writing a file over an existing one without ever losing the old one: the
// old file is moved aside under a free name in the same folder, the new one is
// created in its place, and the old one is removed only after the new one is
// complete. Until then (an error, an exception, a cancel) the new file is
// deleted and the old one put back.
//
// Moving aside rather than writing a temporary file and renaming it over the
// old one also keeps the speed of deleting first: a file system flushes a new
// file that replaces another by rename or truncation, not a file that is
// simply created.
//
// Under a transaction (a ChangeRecorder) the old file's new name comes from
// the recorder, which has recorded both before anything moves, and the old
// file stays set aside, as it was, after Commit: the transaction removes it at
// its end.
#pragma once

#include "platform/change_recorder.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class FileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FileTime {
    int64_t seconds = 0; // since 1970-01-01 UTC
    uint32_t nanoseconds = 0;
};

// Removes replaced files on a worker thread. Freeing a file's blocks can make
// the remover wait on the device (on some disks far longer than writing the
// new file took); the unpacking need not wait with it. Drain() returns once
// every file handed over is gone.
class BackgroundRemover {
public:
    BackgroundRemover();
    ~BackgroundRemover(); // drains
    BackgroundRemover(const BackgroundRemover&) = delete;
    BackgroundRemover& operator=(const BackgroundRemover&) = delete;

    void Remove(std::string path);
    // Waits for every removal handed over; returns the files that could not
    // be removed ("path: reason") since the last call.
    std::vector<std::string> Drain();

private:
    struct State;
    std::unique_ptr<State> s_;
};

class FolderBeneath;

class StagedFile {
public:
    // Moves an existing file at `path` aside and creates the new file, each
    // step told to `recorder` first when there is one. A folder at `path` is
    // an error.
    explicit StagedFile(std::string path, ChangeRecorder* recorder = nullptr);
    // The same for `leaf` in a folder reached without links (folder_beneath.h),
    // which must outlive this object. A link at `leaf` itself is set aside like
    // a file, never written through.
    StagedFile(const FolderBeneath& folder, const std::string& leaf, ChangeRecorder* recorder = nullptr);
    ~StagedFile(); // rolls back unless committed
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    void Write(const uint8_t* data, size_t n);

    // Finishes the new file: permissions, modification time, flush to the
    // device when `flush`, close, then the old file goes (through `remover`
    // when one is given) unless a transaction keeps it. `mode` holds the POSIX
    // mode bits, and on Windows the file attributes (read-only, hidden,
    // system, archive). FileWriteError when any step fails; once the new
    // file is closed it stays, and an old file that cannot be removed is said
    // in the error.
    void Commit(std::optional<FileTime> mtime, bool flush, unsigned mode,
                BackgroundRemover* remover = nullptr);

    // Deletes the new file and puts the old one back. False when either
    // failed; RollbackError() then says what is left where.
    bool Rollback() noexcept;
    const std::string& RollbackError() const { return rollbackError_; }

    const std::string& Path() const { return path_; }
    // Whether the new file lies on a removable drive.
    bool OnRemovableDrive() const;

private:
    void Open(const std::string& leaf, ChangeRecorder* recorder);

    std::string path_;
    std::string aside_;             // "" when nothing was replaced
    bool underTransaction_ = false; // the old file stays set aside after Commit
    std::string rollbackError_;
    bool created_ = false; // the new file exists
#ifdef _WIN32
    bool PutBack() noexcept;
    intptr_t handle_ = -1; // INVALID_HANDLE_VALUE
    unsigned long asideAttributes_ = 0;
#else
    int dir_ = -1; // the folder the file is in
    std::string leaf_, asideLeaf_;
    int fd_ = -1;
#endif
    bool done_ = false;
};

} // namespace platform
