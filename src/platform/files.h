// The system's file functions as the maintenance operations and the download
// use them: enumeration with attributes, deletion, folder removal and creation,
// moves that never replace, and whole-file reads and writes. Paths are UTF-8
// text; every function reports failure by its result and raises nothing
// unless it says so.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_attributes.h"
#include "platform/path_rules.h"

namespace platform {

struct DirEntry {
    std::string name;
    uint32_t attributes = 0;
    bool IsDirectory() const { return (attributes & attr::kDirectory) != 0; }
    // A link to somewhere else; a folder link carries kDirectory as well.
    bool IsLink() const { return (attributes & attr::kReparsePoint) != 0; }
};

// The entries of one folder in the system's order, "." and ".." included
// where the system lists them. An entry is listed unless it is hidden, a
// system entry or a folder and the mask lacks that attribute. A folder that is
// missing or cannot be read lists nothing.
class DirectoryListing {
public:
    DirectoryListing(const std::string& folder, uint32_t attributeMask);
    ~DirectoryListing();
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    // The next entry; false at the end.
    bool Next(DirEntry& entry);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    uint32_t mask_;
};

// Deletes a file (a link itself, never what it points to); false for a folder,
// a missing entry or a refusal.
bool RemoveFile(const std::string& path);
// Removes an empty folder; false when it is not empty, missing or refused.
bool RemoveEmptyFolder(const std::string& path);
// Creates one folder level; false when it exists already or cannot be made.
bool MakeFolder(const std::string& path);
// Moves or renames a file or folder; false when `to` exists or the move is refused.
bool MovePath(const std::string& from, const std::string& to);
// Copies the file `from` to `to` unless something is at `to` already (a link
// to nowhere included): into a new file beside `to`, then put in place without
// replacing, so that a failed copy leaves nothing at `to`. False when `to`
// was taken or the copy failed.
bool CopyFileNoReplace(const std::string& from, const std::string& to);

#ifndef _WIN32
// The process's umask, read once (from /proc/self/status, which leaves it
// alone; where that is missing, by setting it and back, which is why the
// program's entry asks for it before any other thread runs). Never changed.
unsigned ProcessUmask();
#endif

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file written under a fresh temporary name beside its place and then put in
// the place of `path` by Commit, so that a failed write leaves an existing file
// as it was. The temporary file is created exclusively and never through a
// link (a link or file planted at its name makes a new name be tried). Left
// without Commit, it removes the temporary file. Errors raise FileError naming
// the path and the reason.
class ReplacingFile {
public:
    struct Options {
        // A link at `path` is followed to the file it names: that file is
        // replaced (the temporary beside it) and the link stays. Without
        // this, a link at `path` is itself replaced by the new file.
        bool throughLink = false;
        // The mode of a file that did not exist before (before the umask);
        // a file that did keeps its mode and owner.
        unsigned newFileMode = 0666;
    };

    explicit ReplacingFile(const std::string& path) : ReplacingFile(path, Options{}) {}
    ReplacingFile(const std::string& path, Options options);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    void Write(const void* data, size_t size);
    // Flushes the file to the disk and puts it in place.
    void Commit();

    // Where the new file is put: `path`, or the file its link names.
    const std::string& Target() const { return target_; }
    const std::string& TempPath() const { return temp_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string path_, target_, temp_;
};

// Writes `bytes` through a ReplacingFile in one go.
inline void WriteFileReplacing(const std::string& path, std::string_view bytes,
                               ReplacingFile::Options options = {}) {
    ReplacingFile file(path, options);
    file.Write(bytes.data(), bytes.size());
    file.Commit();
}

// Copies the file `from` to `to` the same way: into a new file beside `to`,
// then put in its place, so a failed copy leaves an existing `to` as it was
// and a link at `to` is replaced, never written through. Raises FileError
// naming the path and the reason (a missing source, a missing folder, a full
// disk).
void CopyFileReplacing(const std::string& from, const std::string& to);

// Reads a text file into lines: UTF-8 or UTF-16 (either byte order) when it
// starts with the matching byte-order mark, otherwise the single-byte code
// page given. A line ends at CR LF, LF or CR; a break at the very end opens no
// further line; lines are not trimmed. Raises FileError when the file cannot
// be opened or read.
std::vector<std::string> LoadTextLines(const std::string& path, int ansiCodePage);

// The same rules over bytes already read.
std::vector<std::string> DecodeTextLines(std::string_view bytes, int ansiCodePage);

} // namespace platform
