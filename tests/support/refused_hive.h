// Makes every save of a hive file fail, as root too, and lets saves through
// again: the hive becomes a link to a file whose name leaves no room for the
// suffix of a temporary name beside it (a name may be 255 bytes long).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

inline std::filesystem::path RefusedHiveTarget(const std::string& path) {
    return std::filesystem::path(path).parent_path() / std::string(250, 'h');
}

inline void RefuseSavesOf(const std::string& path) {
    const auto target = RefusedHiveTarget(path);
    if (std::filesystem::exists(path))
        std::filesystem::rename(path, target);
    else
        std::ofstream(target, std::ios::binary) << "Windows Registry Editor Version 5.00\r\n";
    std::filesystem::create_symlink(target.filename(), path);
}

inline void AllowSavesOf(const std::string& path) {
    std::filesystem::remove(path);
    std::filesystem::rename(RefusedHiveTarget(path), path);
}

} // namespace testing_support
