// A folder below a root, reached one level at a time without ever passing
// through a link: whatever stands in the tree (a symbolic link, a junction,
// any reparse point put where a folder was), nothing is written outside the
// root through it. The levels stay held while the object lives: on Linux
// every later step works relative to the open folder (openat and its kin), on
// Windows the handles of the levels deny their renaming or removal, so none of
// them can be swapped for a link meanwhile.
//
// The root itself is taken as it is given (it may be a link to where the
// installation lives); only what lies below it is held to the rule.
#pragma once

#include <string>
#include <vector>

#include "platform/change_recorder.h"
#include "platform/staged_file.h"

namespace platform {

// A level on the way is a link: the entry is refused, never retried.
class LinkOnTheWay : public FileWriteError {
public:
    explicit LinkOnTheWay(const std::string& path);
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

class FolderBeneath {
public:
    // Opens `root` (made whole when missing and `make`) and then each of
    // `levels` below it. A missing level is made when `make`, told to
    // `recorder` first; otherwise FileWriteError. A level that is a link:
    // LinkOnTheWay; a file where a level should be: FileWriteError.
    FolderBeneath(const std::string& root, const std::vector<std::string>& levels, bool make,
                  ChangeRecorder* recorder = nullptr);
    ~FolderBeneath();
    FolderBeneath(const FolderBeneath&) = delete;
    FolderBeneath& operator=(const FolderBeneath&) = delete;

    // The folder's path as text (no trailing delimiter unless it is the root's own).
    const std::string& Path() const { return path_; }
    // The path of `leaf` in the folder.
    std::string PathOf(const std::string& leaf) const;

#ifndef _WIN32
    // The open folder, for the *at functions.
    int Fd() const {
        return fd_;
    }
#endif

private:
    std::string path_;
#ifdef _WIN32
    std::vector<void*> handles_;
#else
    int fd_ = -1;
#endif
};

} // namespace platform
