// Each level is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT: a junction or
// a symbolic link is not followed but seen) and held without
// FILE_SHARE_DELETE, so that it cannot be renamed, removed or replaced by a
// link until the entry is written.
#ifdef _WIN32

#include "platform/folder_beneath.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "platform/fault_injection.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform {

namespace {

HANDLE OpenLevel(const std::string& path, DWORD extraFlags) {
    return CreateFileW(WinPath(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | extraFlags, nullptr);
}

bool Missing(DWORD err) {
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

} // namespace

FolderBeneath::FolderBeneath(const std::string& root, const std::vector<std::string>& levels, bool make,
                             ChangeRecorder* recorder) {
    path_ = root;
    auto fail = [this](const std::string& text) {
        for (void* h : handles_)
            CloseHandle(h);
        handles_.clear();
        throw FileWriteError(text);
    };
    if (!root.empty()) {
        HANDLE h = OpenLevel(root, 0);
        if (h == INVALID_HANDLE_VALUE && Missing(GetLastError()) && make) {
            // The place the unpacking goes to, not a part of what it changes.
            std::error_code ec;
            std::filesystem::create_directories(ToFsPath(root), ec);
            if (ec)
                fail("Не удалось создать папку " + root + ": " + ec.message());
            h = OpenLevel(root, 0);
        }
        if (h == INVALID_HANDLE_VALUE)
            fail("Не удалось открыть папку " + root + ": " + SystemErrorText(GetLastError()));
        handles_.push_back(h);
    }
    for (const std::string& name : levels) {
        const std::string level = IncludeTrailingPathDelimiter(path_) + name;
        // A link is refused before anything is asked of what it leads to: a
        // link to nowhere must not be taken for a missing folder and made.
        if (const DWORD seen = GetFileAttributesW(WinPath(level).c_str());
            seen != INVALID_FILE_ATTRIBUTES && (seen & FILE_ATTRIBUTE_REPARSE_POINT)) {
            for (void* held : handles_)
                CloseHandle(held);
            handles_.clear();
            throw LinkOnTheWay(level);
        }
        HANDLE h = OpenLevel(level, FILE_FLAG_OPEN_REPARSE_POINT);
        if (h == INVALID_HANDLE_VALUE && Missing(GetLastError()) && make) {
            if (recorder) {
                try {
                    recorder->BeforeCreateFolder(level);
                } catch (...) {
                    for (void* held : handles_)
                        CloseHandle(held);
                    handles_.clear();
                    throw;
                }
            }
            if (!CreateDirectoryW(WinPath(level).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                fail("Не удалось создать папку " + level + ": " + SystemErrorText(GetLastError()));
            FaultPoint();
            h = OpenLevel(level, FILE_FLAG_OPEN_REPARSE_POINT);
        }
        if (h == INVALID_HANDLE_VALUE)
            fail("Не удалось открыть папку " + level + ": " + SystemErrorText(GetLastError()));
        handles_.push_back(h);
        FILE_ATTRIBUTE_TAG_INFO info{};
        if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info))
            fail("Не удалось открыть папку " + level + ": " + SystemErrorText(GetLastError()));
        // The name is asked as well: a system that opened the link's target
        // despite the flag still shows the link at its name.
        const DWORD byName = GetFileAttributesW(WinPath(level).c_str());
        if (byName == INVALID_FILE_ATTRIBUTES)
            fail("Не удалось открыть папку " + level + ": " + SystemErrorText(GetLastError()));
        if ((info.FileAttributes | byName) & FILE_ATTRIBUTE_REPARSE_POINT) {
            for (void* held : handles_)
                CloseHandle(held);
            handles_.clear();
            throw LinkOnTheWay(level);
        }
        if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            fail("Не удалось создать папку " + level + ": на её месте файл");
        path_ = level;
    }
}

FolderBeneath::~FolderBeneath() {
    for (void* h : handles_)
        CloseHandle(h);
}

} // namespace platform

#endif
