// What a folder tree holds, to compare an installation with what it was:
// every folder and file below the root with its permission bits and bytes.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace testing_support {

using TreeSnapshot = std::map<std::string, std::string>;

inline TreeSnapshot Snapshot(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    TreeSnapshot out;
    if (!fs::exists(root))
        return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = platform::FromFsPath(fs::relative(it->path(), root));
        const auto st = it->symlink_status();
        const auto perms = static_cast<unsigned>(st.permissions()) & 0777u;
        if (fs::is_directory(st)) {
            out[rel] = "folder";
        } else if (fs::is_symlink(st)) {
            out[rel] = "link " + platform::FromFsPath(fs::read_symlink(it->path()));
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            out[rel] = "file " + std::to_string(perms) + " " +
                       std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
    }
    return out;
}

// Every file and folder below `root` (none when it is missing), relative with
// "/" between levels, folders with a trailing "/", sorted; and the bytes of
// each file.
inline std::map<std::string, std::string> TreeOf(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    if (!fs::exists(root))
        return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = platform::FromFsPath(fs::relative(e.path(), root));
        for (char& c : rel)
            if (c == '\\')
                c = '/';
        if (e.is_directory()) {
            out[rel + "/"] = "";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            out[rel] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
    }
    return out;
}

// Names below `root` that an update leaves only while it runs: its journal,
// its lock and the old files it set aside.
inline std::vector<std::string> UpdateLeftovers(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (const auto& [name, what] : Snapshot(root))
        if (name.find(".update_3_6.") != std::string::npos || name.find(".~") != std::string::npos)
            out.push_back(name);
    return out;
}

} // namespace testing_support
