// Staged writes on the Win32 file API. The old file is renamed aside (a
// read-only or hidden file included: renaming needs no write access to it)
// and stripped of its attributes so that it can be removed later; a file that
// another program holds open without sharing deletion refuses the rename,
// which is a clear failure that leaves it as it was.
#ifdef _WIN32

#include "platform/staged_file.h"

#include <windows.h>

#include "platform/file_attributes.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform {

namespace {

bool Exists(const std::wstring& p) {
    return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A free name beside `path` for the old file while the new one is written.
std::string AsideName(const std::string& path) {
    const std::string base = path + ".~old";
    if (!Exists(WinPath(base)))
        return base;
    for (unsigned i = 1;; ++i) {
        std::string candidate = base + std::to_string(i);
        if (!Exists(WinPath(candidate)))
            return candidate;
    }
}

HANDLE AsHandle(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

// The attributes a written file may take from an archive entry.
constexpr DWORD kSettable =
    attr::kReadOnly | attr::kHidden | attr::kSystem | attr::kArchive | attr::kNotContentIndexed;

} // namespace

StagedFile::StagedFile(std::string path) : path_(std::move(path)) {
    const std::wstring wide = WinPath(path_);
    const DWORD existing = GetFileAttributesW(wide.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES) {
        if (existing & FILE_ATTRIBUTE_DIRECTORY)
            throw FileWriteError("Не удалось создать файл " + path_ + ": на его месте папка");
        aside_ = AsideName(path_);
        const std::wstring asideWide = WinPath(aside_);
        if (!MoveFileExW(wide.c_str(), asideWide.c_str(), 0)) {
            const DWORD err = GetLastError();
            aside_.clear();
            throw FileWriteError("Не удалось заменить файл " + path_ + ": " + SystemErrorText(err));
        }
        asideAttributes_ = existing;
        SetFileAttributesW(asideWide.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    HANDLE h =
        CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        PutBack();
        done_ = true;
        throw FileWriteError("Не удалось создать файл " + path_ + ": " + SystemErrorText(err));
    }
    handle_ = reinterpret_cast<intptr_t>(h);
}

StagedFile::~StagedFile() {
    if (!done_)
        Rollback();
}

void StagedFile::PutBack() noexcept {
    if (aside_.empty())
        return;
    const std::wstring asideWide = WinPath(aside_);
    if (MoveFileExW(asideWide.c_str(), WinPath(path_).c_str(), 0))
        SetFileAttributesW(WinPath(path_).c_str(), asideAttributes_);
    aside_.clear();
}

void StagedFile::Write(const uint8_t* data, size_t n) {
    while (n > 0) {
        const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        DWORD written = 0;
        if (!WriteFile(AsHandle(handle_), data, chunk, &written, nullptr))
            throw FileWriteError("Не удалось записать файл " + path_ + ": " +
                                 SystemErrorText(GetLastError()));
        data += written;
        n -= written;
    }
}

bool StagedFile::OnRemovableDrive() const {
    const std::wstring wide = WinPath(path_);
    wchar_t volume[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(wide.c_str(), volume, MAX_PATH))
        return false;
    return GetDriveTypeW(volume) == DRIVE_REMOVABLE;
}

void StagedFile::Commit(std::optional<FileTime> mtime, bool flush, unsigned mode,
                        BackgroundRemover* remover) {
    HANDLE h = AsHandle(handle_);
    if (mtime) {
        // 100-ns steps since 1601-01-01.
        const int64_t ticks = (mtime->seconds + 11644473600LL) * 10000000LL + mtime->nanoseconds / 100;
        if (ticks > 0) {
            FILETIME ft;
            ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
            ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
            SetFileTime(h, nullptr, nullptr, &ft);
        }
    }
    if (flush && OnRemovableDrive() && !FlushFileBuffers(h))
        throw FileWriteError("Не удалось записать файл " + path_ + ": " + SystemErrorText(GetLastError()));
    handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    if (!CloseHandle(h))
        throw FileWriteError("Не удалось записать файл " + path_ + ": " + SystemErrorText(GetLastError()));
    const DWORD attributes = static_cast<DWORD>(mode) & kSettable;
    SetFileAttributesW(WinPath(path_).c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
    done_ = true;
    if (aside_.empty())
        return;
    if (remover)
        remover->Remove(aside_);
    else
        DeleteFileW(WinPath(aside_).c_str());
}

void StagedFile::Rollback() noexcept {
    if (done_)
        return;
    done_ = true;
    HANDLE h = AsHandle(handle_);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
        DeleteFileW(WinPath(path_).c_str());
    }
    PutBack();
}

} // namespace platform

#endif
