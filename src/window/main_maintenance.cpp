#include <array>
#include <string_view>
#include <utility>

#include "platform/files.h"
#include "platform/path_rules.h"
#include "platform/paths.h"
#include "window/TfmMain.h"

namespace window {

namespace {

// The folder the listed names are glued to: the base path itself when it ends
// with a delimiter, else the folder that holds its last name.
std::string FolderOf(const std::string& path) {
    const auto cut = path.find_last_of(platform::PathDelim() + "/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

} // namespace

bool TfmMain::RemoveFiles(const std::string& _path) {
    const auto lines = platform::LoadTextLines(env_.updaterDir + platform::NativeRel("res\\files.txt"),
                                               env_.settings.ansiCodePage);
    // Whatever the list says, nothing outside the base folder is touched:
    // neither through an absolute name or "..", nor through a link below it.
    const std::string baseFolder = FolderOf(_path);
    const std::string glued = _path.substr(baseFolder.size()); // what of `_path` the names are glued to
    auto reachable = [&](const std::string& name, bool itselfToo) {
        const auto parts = platform::ComponentsBelow(glued + name);
        return parts && !platform::PassesThroughLink(baseFolder, *parts, itselfToo);
    };
    for (const auto& line : lines) {
        const std::string name = platform::NativeRel(line);
        if (!platform::ComponentsBelow(name) || !reachable(name, /*itselfToo=*/false))
            continue;
        const std::string target = _path + name;
        if (platform::ResolvesInside(target, baseFolder))
            platform::RemoveFile(target); // a link itself, never what it names
    }
    // A "doc" that is a link leads to folders of another tree: not pruned.
    if (reachable("doc", /*itselfToo=*/true))
        RemoveEmptyFolders(_path + "doc");
    return false;
}

bool TfmMain::RemoveEmptyFolders(const std::string& rootFolder) {
    bool empty = true;
    {
        platform::DirectoryListing entries(rootFolder, platform::attr::kAnyFile);
        platform::DirEntry e;
        while (entries.Next(e)) {
            if (e.name.starts_with('.'))
                continue;
            // A link to a folder is not entered: the folders it leads to
            // belong to another tree.
            if (e.IsDirectory() && !e.IsLink()) {
                if (!RemoveEmptyFolders(rootFolder + platform::PathDelim() + e.name))
                    empty = false;
            } else {
                empty = false;
            }
        }
    }
    return empty && platform::RemoveEmptyFolder(rootFolder);
}

void TfmMain::RenameDirForPhoto(const std::string& dir_name) {
    platform::DirectoryListing entries(dir_name, platform::attr::kAnyFile);
    platform::DirEntry e;
    while (entries.Next(e)) {
        if (e.name != "." && e.name != ".." && e.IsDirectory()) {
            const std::string oldPath = dir_name + platform::PathDelim() + e.name;
            const std::string newPath = dir_name + platform::PathDelim() + DirNameForPhoto(e.name);
            if (oldPath != newPath)
                platform::MovePath(oldPath, newPath);
        }
        app_.ProcessMessages();
    }
}

std::string TfmMain::DirNameForPhoto(std::string s2) {
    // In this order; no replacement holds a character a later row replaces.
    static constexpr std::array<std::pair<char, const char*>, 9> kEscapes{{
        {'\\', "_psl_"},
        {'/', "_osl_"},
        {':', "_2pn_"},
        {'*', "_str_"},
        {'|', "_vsl_"},
        {'"', "_kvc_"},
        {'<', "_lss_"},
        {'>', "_big_"},
        {'?', "_qst_"},
    }};
    for (const auto& [c, with] : kEscapes) {
        std::string out;
        out.reserve(s2.size());
        for (char x : s2) {
            if (x == c)
                out += with;
            else
                out += x;
        }
        s2 = std::move(out);
    }
    return s2;
}

} // namespace window
