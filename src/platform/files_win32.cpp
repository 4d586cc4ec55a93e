#ifdef _WIN32

#include "platform/files.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "platform/win32_text.h"

namespace platform {

namespace {

using win32::Wide;

std::string Utf8(const wchar_t* wide) {
    return win32::Utf8(std::wstring_view(wide));
}

std::string Reason(DWORD err) {
    return win32::SystemText(err);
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

} // namespace platform

#endif
