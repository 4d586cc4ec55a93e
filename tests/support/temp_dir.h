// A fresh folder per test, removed afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/paths.h"

namespace testing_support {

class TempDir {
public:
    // Draws random names under the system temp directory until create_directory makes a new
    // folder; a name that already exists returns false and the loop draws again.
    TempDir() {
        std::random_device rd;
        auto base = std::filesystem::temp_directory_path();
        for (;;) {
            path_ = base / ("update_3_6_test_" + std::to_string(rd()));
            if (std::filesystem::create_directory(path_))
                break;
        }
    }
    ~TempDir() {
        std::error_code ec;
        // Gives the owner full rights on the root folder first, so a test that took them away does
        // not stop remove_all; both calls report into ec, so the destructor never throws.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder as text, with a trailing delimiter.
    std::string str() const { return platform::IncludeTrailingPathDelimiter(platform::FromFsPath(path_)); }
    std::string file(const std::string& rel) const {
        return platform::FromFsPath(path_ / platform::ToFsPath(rel));
    }

    void write(const std::string& rel, const std::string& bytes) const {
        auto p = path_ / platform::ToFsPath(rel);
        // Makes any missing parent folders, so a nested name such as "a/b.txt" can be written.
        std::filesystem::create_directories(p.parent_path());
        // Binary mode keeps the bytes exactly as given, and any existing file is overwritten.
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string read(const std::string& rel) const {
        std::ifstream in(path_ / platform::ToFsPath(rel), std::ios::binary);
        // Reads the whole file as raw bytes; a missing file gives an empty string.
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path path_;
};

} // namespace testing_support
