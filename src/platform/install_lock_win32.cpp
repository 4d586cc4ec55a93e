#ifdef _WIN32

#include "platform/install_lock.h"

#include <windows.h>

#include "platform/paths.h"
#include "platform/text.h"

namespace platform {

InstallationLock::Result InstallationLock::TryAcquire(const std::string& root) {
    Release();
    error_.clear();
    const std::string path = PathFor(root);
    // Without FILE_SHARE_DELETE nobody can remove the file while anyone has it
    // open, so whoever holds the lock holds it on the file under this name.
    HANDLE h =
        CreateFileW(WinPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // A holder removing the file as it lets go: the kit is busy for that moment.
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION || err == ERROR_DELETE_PENDING)
            return Result::Busy;
        error_ = SystemErrorText(err);
        return Result::Failed;
    }
    OVERLAPPED at{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING)
            return Result::Busy;
        error_ = SystemErrorText(err);
        return Result::Failed;
    }
    handle_ = reinterpret_cast<intptr_t>(h);
    path_ = path;
    return Result::Acquired;
}

void InstallationLock::Release() {
    if (handle_ == -1)
        return;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED at{};
    UnlockFileEx(h, 0, 1, 0, &at);
    CloseHandle(h);
    // Fails while another updater has the file open; it then stays for that one.
    DeleteFileW(WinPath(path_).c_str());
    handle_ = -1;
    path_.clear();
}

} // namespace platform

#endif
