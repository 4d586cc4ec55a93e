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
    const uint32_t excluded = ~mask_ & (attr::kHidden | attr::kSystem | attr::kDirectory | attr::kVolumeId);
    while (impl_->find != INVALID_HANDLE_VALUE) {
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

struct ReplacingFile::Impl {
    HANDLE file = INVALID_HANDLE_VALUE;
    bool committed = false;
};

ReplacingFile::ReplacingFile(const std::string& path, Options options)
    : impl_(std::make_unique<Impl>()), path_(path), target_(options.throughLink ? FollowLinks(path) : path) {
    std::random_device rd;
    for (int attempt = 0; impl_->file == INVALID_HANDLE_VALUE; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", rd());
        temp_ = target_ + suffix;
        // CREATE_NEW fails on any entry of that name, a link included.
        impl_->file = CreateFileW(WinPath(temp_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (impl_->file == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt > 16))
            throw FileError("Не удалось создать файл \"" + temp_ + "\" (" + SystemErrorText(GetLastError()) +
                            ")");
    }
}

ReplacingFile::~ReplacingFile() {
    if (impl_->file != INVALID_HANDLE_VALUE)
        CloseHandle(impl_->file);
    if (!impl_->committed)
        DeleteFileW(WinPath(temp_).c_str());
}

void ReplacingFile::Write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(impl_->file, p, chunk, &written, nullptr))
            throw FileError("Не удалось записать файл \"" + target_ + "\" (" +
                            SystemErrorText(GetLastError()) + ")");
        p += written;
        size -= written;
    }
}

void ReplacingFile::Commit() {
    if (!FlushFileBuffers(impl_->file))
        throw FileError("Не удалось записать файл \"" + target_ + "\" (" + SystemErrorText(GetLastError()) +
                        ")");
    CloseHandle(impl_->file);
    impl_->file = INVALID_HANDLE_VALUE;
    if (!MoveFileExW(WinPath(temp_).c_str(), WinPath(target_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw FileError("Не удалось заменить файл \"" + target_ + "\" (" + SystemErrorText(GetLastError()) +
                        ")");
    impl_->committed = true;
}

void CopyFileReplacing(const std::string& from, const std::string& to) {
    HANDLE in = CreateFileW(WinPath(from).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        throw FileError("Не удается открыть файл \"" + from + "\" (" + SystemErrorText(GetLastError()) + ")");
    try {
        ReplacingFile out(to);
        std::vector<char> buffer(1 << 20);
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
                throw FileError("Не удалось прочитать файл \"" + from + "\" (" +
                                SystemErrorText(GetLastError()) + ")");
            if (n == 0)
                break;
            out.Write(buffer.data(), n);
        }
        out.Commit();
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
    if (temp.empty())
        return false;
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` is taken.
    if (MoveFileExW(WinPath(temp).c_str(), WinPath(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(WinPath(temp).c_str());
    return false;
}

} // namespace platform

#endif
