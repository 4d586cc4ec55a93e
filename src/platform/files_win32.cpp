/*
 * Implements the Windows side of the platform file operations. It has three parts: a directory
 * listing that walks FindFirstFileExW and FindNextFileW results and filters them by attribute,
 * thin wide-path wrappers that report success as a bool, and whole-file writes and copies that
 * never leave a half-written target. WriteFileReplacing and CopyFileReplacing share a helper
 * chain: CreateBeside makes a uniquely named file next to the target, WriteAll fills it, and
 * PutInPlace flushes it and renames it over the target. Abandon deletes that file when a helper
 * fails. CopyFileNoReplace copies to such a name first and moves it only where the target is free.
 */
#ifdef _WIN32

#include "platform/files.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include <windows.h>

#include "platform/paths.h"
#include "platform/text.h"

namespace platform {

struct DirectoryListing::Impl {
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool pending = false; // `data` holds an entry not handed out yet
    ~Impl() {
        if (find != INVALID_HANDLE_VALUE)
            FindClose(find);
    }
};

// The first match is read here and kept in `data` with `pending` set, so the first Next hands it
// out without calling FindNextFileW. A failed search leaves `find` invalid, and then every Next
// returns false.
DirectoryListing::DirectoryListing(const std::string& folder, uint32_t attributeMask)
    : impl_(std::make_unique<Impl>()), mask_(attributeMask) {
    if (folder.empty())
        return; // "" + "\*" would name the root of the current drive
    impl_->find = FindFirstFileExW(WinPath(folder + "\\*").c_str(), FindExInfoBasic, &impl_->data,
                                   FindExSearchNameMatch, nullptr, 0);
    impl_->pending = impl_->find != INVALID_HANDLE_VALUE;
}

DirectoryListing::~DirectoryListing() = default;

bool DirectoryListing::Next(DirEntry& entry) {
    // Hidden, system, directory and volume-id entries are skipped unless their bit is in the mask;
    // other attribute bits never exclude an entry. With a mask of only attr::kDirectory, a hidden
    // folder is still skipped, because kHidden stays in `excluded`.
    const uint32_t excluded = ~mask_ & (attr::kHidden | attr::kSystem | attr::kDirectory | attr::kVolumeId);
    while (impl_->find != INVALID_HANDLE_VALUE) {
        // The entry read by the constructor is used first. After that, each pass fetches the next
        // one, and the end of the listing or a failed fetch ends the walk.
        if (!impl_->pending && !FindNextFileW(impl_->find, &impl_->data))
            return false;
        impl_->pending = false;
        const uint32_t attributes = impl_->data.dwFileAttributes;
        if (attributes & excluded)
            continue;
        entry.name = Narrow(impl_->data.cFileName);
        entry.attributes = attributes;
        return true;
    }
    return false;
}

bool RemoveFile(const std::string& path) {
    // An empty path is refused before WinPath is called, as in the three wrappers below.
    return !path.empty() && DeleteFileW(WinPath(path).c_str()) != FALSE;
}

bool RemoveEmptyFolder(const std::string& path) {
    return !path.empty() && RemoveDirectoryW(WinPath(path).c_str()) != FALSE;
}

bool MakeFolder(const std::string& path) {
    return !path.empty() && CreateDirectoryW(WinPath(path).c_str(), nullptr) != FALSE;
}

bool MovePath(const std::string& from, const std::string& to) {
    return !from.empty() && !to.empty() && MoveFileW(WinPath(from).c_str(), WinPath(to).c_str()) != FALSE;
}

namespace {

// A new file beside `path` under a free name.
struct TempFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string path;
};

TempFile CreateBeside(const std::string& path) {
    std::random_device rd;
    TempFile t;
    // Each attempt draws a new random 32-bit suffix, so "a.txt" becomes something like
    // "a.txt.1f3c09ab.tmp". CREATE_NEW fails on an existing name, so only a clash is retried, and
    // the 18th clash (attempt 17) raises the error. Share mode 0 keeps other openers out while the
    // handle is held.
    for (int attempt = 0; t.handle == INVALID_HANDLE_VALUE; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", rd());
        t.path = path + suffix;
        t.handle = CreateFileW(WinPath(t.path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (t.handle == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt > 16))
            throw FileError("Cannot create file \"" + t.path + "\". " + SystemErrorText(GetLastError()));
    }
    return t;
}

// Deletes the new file and gives the error to raise.
FileError Abandon(TempFile& t, const std::string& what, const std::string& path) {
    // The error code is taken first, because CloseHandle and DeleteFileW below may overwrite it.
    const DWORD err = GetLastError();
    if (t.handle != INVALID_HANDLE_VALUE)
        CloseHandle(t.handle);
    t.handle = INVALID_HANDLE_VALUE;
    DeleteFileW(WinPath(t.path).c_str());
    return FileError(what + " \"" + path + "\". " + SystemErrorText(err));
}

void WriteAll(TempFile& t, const std::string& path, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        // Each WriteFile call takes at most 1 GiB, so the count fits the DWORD parameter. A 3 GiB
        // buffer therefore goes out in three calls, or more if writes come back short.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(t.handle, data + done, chunk, &written, nullptr))
            throw Abandon(t, "Cannot write file", path);
        // A short write is not an error: the loop resumes from wherever `written` left off.
        done += written;
    }
}

// Flushes and closes the new file and puts it in the place of `path`.
void PutInPlace(TempFile& t, const std::string& path) {
    // Flushing before the rename means the target is replaced only by data already written out.
    // MOVEFILE_WRITE_THROUGH keeps the rename from returning before it is done on disk.
    if (!FlushFileBuffers(t.handle))
        throw Abandon(t, "Cannot write file", path);
    // The handle is closed before MoveFileExW, since the file was opened with no sharing.
    CloseHandle(t.handle);
    t.handle = INVALID_HANDLE_VALUE;
    if (!MoveFileExW(WinPath(t.path).c_str(), WinPath(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw Abandon(t, "Cannot replace file", path);
}

} // namespace

void WriteFileReplacing(const std::string& path, std::string_view bytes) {
    // The old file at `path` is left untouched until PutInPlace renames over it.
    TempFile t = CreateBeside(path);
    WriteAll(t, path, bytes.data(), bytes.size());
    PutInPlace(t, path);
}

void CopyFileReplacing(const std::string& from, const std::string& to) {
    // The source is opened allowing other readers and writers, so a file that is in use can still
    // be copied.
    HANDLE in = CreateFileW(WinPath(from).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        throw FileError("Cannot open file \"" + from + "\". " + SystemErrorText(GetLastError()));
    // A default TempFile holds no handle, so a throw from CreateBeside leaves nothing for Abandon
    // to close.
    TempFile t;
    try {
        t = CreateBeside(to);
        std::vector<char> buffer(1 << 20);
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
                throw Abandon(t, "Cannot read file", from);
            if (n == 0)
                break;
            WriteAll(t, to, buffer.data(), n);
        }
        PutInPlace(t, to);
    } catch (...) {
        CloseHandle(in);
        throw;
    }
    CloseHandle(in);
}

bool CopyFileNoReplace(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty())
        return false;
    std::random_device rd;
    std::string temp;
    // Up to 16 random names are tried. CopyFileW with TRUE fails rather than overwrite, so
    // ERROR_FILE_EXISTS only means another name is needed.
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", rd());
        temp = to + suffix;
        if (CopyFileW(WinPath(from).c_str(), WinPath(temp).c_str(), TRUE))
            break;
        if (GetLastError() != ERROR_FILE_EXISTS) {
            DeleteFileW(WinPath(temp).c_str()); // what a failed copy may have left
            return false;
        }
        temp.clear();
    }
    // An empty `temp` here means all 16 names were already taken.
    if (temp.empty())
        return false;
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` is taken.
    if (MoveFileExW(WinPath(temp).c_str(), WinPath(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    // When the move fails, the copy is removed and `to` stays as it was.
    DeleteFileW(WinPath(temp).c_str());
    return false;
}

} // namespace platform

#endif
