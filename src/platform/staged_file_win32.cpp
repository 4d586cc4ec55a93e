// Staged writes on the Win32 file API. The old file is renamed aside (a
// read-only or hidden file included: renaming needs no write access to it)
// and stripped of its attributes so that it can be removed later; a file that
// another program holds open without sharing deletion refuses the rename,
// which is a clear failure that leaves it as it was.
#ifdef _WIN32

#include "platform/staged_file.h"

#include <windows.h>

#include <cwctype>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/fault_injection.h"
#include "platform/file_attributes.h"
#include "platform/folder_beneath.h"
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

StagedFile::StagedFile(std::string path, ChangeRecorder* recorder)
    : path_(std::move(path)), underTransaction_(recorder != nullptr) {
    Open(path_, recorder);
}

// The levels of `folder` are held, so none of them can be swapped for a link
// while the file is written by its full path.
StagedFile::StagedFile(const FolderBeneath& folder, const std::string& leaf, ChangeRecorder* recorder)
    : path_(folder.PathOf(leaf)), underTransaction_(recorder != nullptr) {
    Open(leaf, recorder);
}

void StagedFile::Open(const std::string&, ChangeRecorder* recorder) {
    const std::wstring wide = WinPath(path_);
    const DWORD existing = GetFileAttributesW(wide.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES) {
        if (existing & FILE_ATTRIBUTE_DIRECTORY) {
            done_ = true;
            throw FileWriteError("Не удалось создать файл " + path_ + ": на его месте папка");
        }
        try {
            aside_ = recorder ? recorder->BeforeSetAside(path_) : AsideName(path_);
        } catch (...) {
            done_ = true;
            throw;
        }
        const std::wstring asideWide = WinPath(aside_);
        if (!MoveFileExW(wide.c_str(), asideWide.c_str(), 0)) {
            const DWORD err = GetLastError();
            aside_.clear();
            done_ = true;
            throw FileWriteError("Не удалось заменить файл " + path_ + ": " + SystemErrorText(err));
        }
        FaultPoint();
        asideAttributes_ = existing;
        // A read-only file could not be removed once the new one is in place.
        // A transaction keeps it as it was: an undo puts it back unchanged, and
        // its removal at the end clears the attribute itself.
        if ((existing & FILE_ATTRIBUTE_READONLY) && !underTransaction_ &&
            !SetFileAttributesW(asideWide.c_str(), existing & ~FILE_ATTRIBUTE_READONLY)) {
            std::string text = "Не удалось заменить файл " + path_ + ": " + SystemErrorText(GetLastError());
            if (!PutBack())
                text += "; " + rollbackError_;
            done_ = true;
            throw FileWriteError(text);
        }
    } else if (recorder) {
        try {
            recorder->BeforeCreateFile(path_);
        } catch (...) {
            done_ = true;
            throw;
        }
    }
    HANDLE h =
        CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::string text = "Не удалось создать файл " + path_ + ": " + SystemErrorText(GetLastError());
        if (!PutBack())
            text += "; " + rollbackError_;
        done_ = true;
        throw FileWriteError(text);
    }
    handle_ = reinterpret_cast<intptr_t>(h);
    created_ = true;
}

StagedFile::~StagedFile() {
    if (!done_)
        Rollback();
}

bool StagedFile::PutBack() noexcept {
    if (aside_.empty())
        return true;
    const std::wstring asideWide = WinPath(aside_);
    bool ok = MoveFileExW(asideWide.c_str(), WinPath(path_).c_str(), 0) != FALSE;
    if (!ok) {
        if (!rollbackError_.empty())
            rollbackError_ += "; ";
        rollbackError_ +=
            "прежний файл остался под именем " + aside_ + ": " + SystemErrorText(GetLastError());
    } else if (!SetFileAttributesW(WinPath(path_).c_str(), asideAttributes_)) {
        ok = false;
        if (!rollbackError_.empty())
            rollbackError_ += "; ";
        rollbackError_ +=
            "прежнему файлу " + path_ + " не удалось вернуть атрибуты: " + SystemErrorText(GetLastError());
    }
    aside_.clear();
    return ok;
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
    // Asking the system about a drive is slow (Wine asks its mount manager
    // process each time): the answer is kept per drive letter. A network
    // share is never a removable drive.
    wchar_t full[MAX_PATH + 1] = {};
    const std::wstring wide = WinPath(path_);
    std::wstring_view p = wide;
    if (p.starts_with(L"\\\\?\\"))
        p.remove_prefix(4);
    else if (GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr) > 0)
        p = full;
    if (p.size() < 2 || p[1] != L':')
        return false;
    const wchar_t letter = static_cast<wchar_t>(towupper(p[0]));
    static std::mutex m;
    static std::map<wchar_t, bool> cache;
    std::lock_guard<std::mutex> lock(m);
    auto it = cache.find(letter);
    if (it == cache.end()) {
        const wchar_t root[] = {letter, L':', L'\\', L'\0'};
        it = cache.emplace(letter, GetDriveTypeW(root) == DRIVE_REMOVABLE).first;
    }
    return it->second;
}

void StagedFile::Commit(std::optional<FileTime> mtime, bool flush, unsigned mode,
                        BackgroundRemover* remover) {
    HANDLE h = AsHandle(handle_);
    auto fail = [this](const std::string& what) {
        throw FileWriteError("Не удалось " + what + " " + path_ + ": " + SystemErrorText(GetLastError()));
    };
    // Time and attributes through the open handle, in one call: the file is
    // not opened again.
    FILE_BASIC_INFO info{};
    if (mtime) {
        // 100-ns steps since 1601-01-01.
        const int64_t ticks = (mtime->seconds + 11644473600LL) * 10000000LL + mtime->nanoseconds / 100;
        if (ticks > 0)
            info.LastWriteTime.QuadPart = ticks;
    }
    const DWORD attributes = static_cast<DWORD>(mode) & kSettable;
    info.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info))
        fail("задать время изменения и атрибуты файла");
    if (flush && OnRemovableDrive() && !FlushFileBuffers(h))
        fail("записать файл");
    handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    if (!CloseHandle(h))
        fail("записать файл");
    done_ = true;
    FaultPoint();
    if (aside_.empty() || underTransaction_)
        return;
    if (remover)
        remover->Remove(aside_);
    else if (!DeleteFileW(WinPath(aside_).c_str()))
        fail("удалить прежний файл, отведённый в сторону при записи файла");
}

bool StagedFile::Rollback() noexcept {
    if (done_)
        return rollbackError_.empty();
    done_ = true;
    HANDLE h = AsHandle(handle_);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    }
    if (created_ && !DeleteFileW(WinPath(path_).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        rollbackError_ =
            "недописанный файл " + path_ + " не удалось удалить: " + SystemErrorText(GetLastError());
    PutBack();
    return rollbackError_.empty();
}

} // namespace platform

#endif
