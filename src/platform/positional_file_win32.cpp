/*
 * Reads a file at explicit offsets by giving each ReadFile its own OVERLAPPED position, so threads
 * can share the one handle.
 */
#include "platform/positional_file.h"

#include <algorithm>

#include <windows.h>

#include "platform/paths.h"
#include "platform/text.h"

namespace platform {

PositionalFile::PositionalFile(const std::string& path) : path_(path) {
    // FILE_SHARE_READ lets other handles read the file meanwhile, while opens that would write or
    // delete it are refused.
    HANDLE h = CreateFileW(WinPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw FileReadError("Не удалось открыть файл " + path + ": " + SystemErrorText(GetLastError()));
    handle_ = h;
}

PositionalFile::~PositionalFile() {
    if (handle_)
        CloseHandle(static_cast<HANDLE>(handle_));
}

size_t PositionalFile::ReadAt(uint64_t offset, void* out, size_t n) const {
    size_t got = 0;
    while (got < n) {
        // A read with its own offset: a handle shared by threads keeps no
        // position that one of them could move under another.
        OVERLAPPED at{};
        const uint64_t pos = offset + got;
        at.Offset = static_cast<DWORD>(pos);
        at.OffsetHigh = static_cast<DWORD>(pos >> 32);
        // ReadFile takes a DWORD length, so each call asks for at most 1 GiB (1 << 30) and the
        // loop reads the rest.
        const DWORD want = static_cast<DWORD>(std::min<size_t>(n - got, 1u << 30));
        DWORD r = 0;
        if (!ReadFile(static_cast<HANDLE>(handle_), static_cast<char*>(out) + got, want, &r, &at)) {
            const DWORD err = GetLastError();
            // A read starting at or past the end can fail with ERROR_HANDLE_EOF; that ends the
            // loop just as a zero count does.
            if (err == ERROR_HANDLE_EOF)
                break;
            throw FileReadError("Не удалось прочитать файл " + path_ + ": " + SystemErrorText(err));
        }
        if (r == 0)
            break;
        got += r;
    }
    return got;
}

} // namespace platform
