/*
 * Implements durable files on Windows: paths become wide strings through WinPath, and errors
 * become text through SystemErrorText. The append-only file is opened with write-through, and each
 * Append ends with FlushFileBuffers. Folder flushes do nothing, and written files are flushed one
 * by one, with a read-only attribute cleared for the moment because flushing needs a handle with
 * write access. Moves use MOVEFILE_WRITE_THROUGH. Removals clear the read-only attribute first and
 * restore it when the delete fails.
 */
#ifdef _WIN32

#include "platform/durable_file.h"

#include <windows.h>

#include "platform/paths.h"
#include "platform/text.h"

namespace platform {

namespace {

std::wstring Wide(const std::string& path) {
    return WinPath(path);
}

std::string Reason(DWORD err) {
    return SystemErrorText(err);
}

HANDLE Handle(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

// Flushes one file; a read-only file is opened for writing with its
// attribute cleared for the moment.
void FlushOne(const std::string& file) {
    const std::wstring w = Wide(file);
    const DWORD attrs = GetFileAttributesW(w.c_str());
    // A file that is gone gives INVALID_FILE_ATTRIBUTES.
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return; // gone already: nothing of it to flush
    const bool readOnly = (attrs & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly)
        SetFileAttributesW(w.c_str(), attrs & ~DWORD(FILE_ATTRIBUTE_READONLY));
    // FlushFileBuffers needs a handle with write access; the wide share modes let other open
    // handles stay open meanwhile.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD err = ERROR_SUCCESS;
    if (h == INVALID_HANDLE_VALUE) {
        err = GetLastError();
    } else {
        if (!FlushFileBuffers(h))
            err = GetLastError();
        CloseHandle(h);
    }
    // The attribute is restored whether or not the flush worked, and before any error is raised.
    if (readOnly)
        SetFileAttributesW(w.c_str(), attrs);
    if (err != ERROR_SUCCESS)
        throw DurableFileError("Не удалось записать файл " + file + ": " + Reason(err));
}

} // namespace

std::unique_ptr<AppendOnlyFile> AppendOnlyFile::CreateNew(const std::string& path) {
    // CREATE_NEW fails when the file exists. FILE_APPEND_DATA without FILE_WRITE_DATA sends every
    // write to the end, and SYNCHRONIZE allows synchronous waits on the handle.
    HANDLE h = CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw DurableFileError("Не удалось создать файл " + path + ": " + Reason(GetLastError()));
    std::unique_ptr<AppendOnlyFile> f(new AppendOnlyFile);
    f->path_ = path;
    f->handle_ = reinterpret_cast<intptr_t>(h);
    // If this throws, f's destructor closes the handle, but the created file stays on disk.
    if (!FlushFileBuffers(h))
        throw DurableFileError("Не удалось записать файл " + path + ": " + Reason(GetLastError()));
    return f;
}

AppendOnlyFile::~AppendOnlyFile() {
    if (handle_ != -1)
        CloseHandle(Handle(handle_));
}

void AppendOnlyFile::Append(std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a DWORD length, so at most 1 GiB goes per call; 3 GiB takes three calls.
        const DWORD chunk = static_cast<DWORD>(bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
        DWORD written = 0;
        if (!WriteFile(Handle(handle_), bytes.data(), chunk, &written, nullptr))
            throw DurableFileError("Не удалось записать файл " + path_ + ": " + Reason(GetLastError()));
        // A short write continues from where it stopped.
        bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(Handle(handle_)))
        throw DurableFileError("Не удалось записать файл " + path_ + ": " + Reason(GetLastError()));
}

void FlushFolder(const std::string&) {
    // NTFS logs every change to a folder's entries and replays the log at
    // mount: a flushed file or a write-through move brings its folder along.
}

void FlushWrittenFiles(const std::string&, const std::vector<std::string>& files) {
    // Flushing a whole volume needs administrator rights: file by file.
    for (const auto& file : files)
        FlushOne(file);
}

std::optional<uint64_t> FreeBytes(const std::string& folder) {
    ULARGE_INTEGER available{};
    // An empty folder passes null, which asks about the current directory's volume.
    if (!GetDiskFreeSpaceExW(folder.empty() ? nullptr : Wide(folder).c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return static_cast<uint64_t>(available.QuadPart);
}

bool MoveFileDurably(const std::string& from, const std::string& to, std::string& error) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` already exists.
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    error = Reason(GetLastError());
    return false;
}

bool RemoveFileAnyAttributes(const std::string& path, std::string& error) {
    const std::wstring w = Wide(path);
    const DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(w.c_str(), attrs & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (DeleteFileW(w.c_str()))
        return true;
    const DWORD err = GetLastError();
    // Putting the read-only attribute back leaves a file that could not be removed as it was.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(w.c_str(), attrs);
    error = Reason(err);
    return false;
}

} // namespace platform

#endif
