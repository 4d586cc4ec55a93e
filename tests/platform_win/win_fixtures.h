// What the Windows tests share: the archives made on Linux before the tests
// run (make_fixtures.py), reached through Wine's drive Z:, and a few Win32
// calls the tests make on files and processes.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "platform/paths.h"
#include "platform/text.h"
#include "support/tree_snapshot.h"

namespace testing_support {

// A Linux path as Wine shows it (the Linux root is drive Z:): the one the
// environment variable names, else the build's own.
inline std::string LinuxPath(const char* variable, const char* builtIn) {
    const char* value = std::getenv(variable);
    std::string path = value && *value ? value : builtIn;
    if (path.front() == '/')
        path = "Z:" + path;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// The folder make_fixtures.py filled.
inline std::string FixtureDir() {
    return platform::IncludeTrailingPathDelimiter(LinuxPath("UPDATER_WIN_FIXTURES", UPDATER_WIN_FIXTURES));
}

inline std::string FixtureArchive(const std::string& name) {
    return FixtureDir() + "archives\\" + name;
}

inline std::string FixturePassword() {
    std::ifstream in(platform::ToFsPath(FixtureDir() + "password.txt"));
    std::string password;
    std::getline(in, password);
    return password;
}

inline DWORD Attributes(const std::string& path) {
    return GetFileAttributesW(platform::WinPath(path).c_str());
}

inline void SetAttributes(const std::string& path, DWORD attributes) {
    if (!SetFileAttributesW(platform::WinPath(path).c_str(), attributes))
        throw std::runtime_error("cannot set the attributes of " + path);
}

// A file held open the way another program holds a file it is using: reading
// and writing allowed to others, deleting and renaming not.
class HeldOpen {
public:
    explicit HeldOpen(const std::string& path)
        : h_(CreateFileW(platform::WinPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
        if (h_ == INVALID_HANDLE_VALUE)
            throw std::runtime_error("cannot open " + path);
    }
    ~HeldOpen() { CloseHandle(h_); }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

private:
    HANDLE h_;
};

} // namespace testing_support
