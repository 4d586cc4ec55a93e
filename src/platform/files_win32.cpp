#ifdef _WIN32

#include "platform/files.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include <windows.h>

namespace platform {

namespace {

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Utf8(const wchar_t* wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

std::string Reason(DWORD err) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n ? Utf8(text) : "System error " + std::to_string(err) + ".";
    if (text)
        LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

} // namespace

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
    impl_->find = FindFirstFileExW(Wide(folder + "\\*").c_str(), FindExInfoBasic, &impl_->data,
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
        entry.name = Utf8(impl_->data.cFileName);
        entry.attributes = attributes;
        return true;
    }
    return false;
}

bool RemoveFile(const std::string& path) {
    return !path.empty() && DeleteFileW(Wide(path).c_str()) != FALSE;
}

bool RemoveEmptyFolder(const std::string& path) {
    return !path.empty() && RemoveDirectoryW(Wide(path).c_str()) != FALSE;
}

bool MakeFolder(const std::string& path) {
    return !path.empty() && CreateDirectoryW(Wide(path).c_str(), nullptr) != FALSE;
}

bool MovePath(const std::string& from, const std::string& to) {
    return !from.empty() && !to.empty() && MoveFileW(Wide(from).c_str(), Wide(to).c_str()) != FALSE;
}

void WriteFileReplacing(const std::string& path, std::string_view bytes) {
    std::random_device rd;
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", rd());
        temp = path + suffix;
        file = CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt > 16))
            throw FileError("Cannot create file \"" + temp + "\". " + Reason(GetLastError()));
    }
    auto fail = [&](const std::string& what) {
        const DWORD err = GetLastError();
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        DeleteFileW(Wide(temp).c_str());
        return FileError(what + " \"" + path + "\". " + Reason(err));
    };
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr))
            throw fail("Cannot write file");
        done += written;
    }
    if (!FlushFileBuffers(file))
        throw fail("Cannot write file");
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    if (!MoveFileExW(Wide(temp).c_str(), Wide(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw fail("Cannot replace file");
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
        if (CopyFileW(Wide(from).c_str(), Wide(temp).c_str(), TRUE))
            break;
        if (GetLastError() != ERROR_FILE_EXISTS) {
            DeleteFileW(Wide(temp).c_str()); // what a failed copy may have left
            return false;
        }
        temp.clear();
    }
    if (temp.empty())
        return false;
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` is taken.
    if (MoveFileExW(Wide(temp).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(Wide(temp).c_str());
    return false;
}

} // namespace platform

#endif
