#include <array>
#include <string_view>
#include <utility>

#include "platform/files.h"
#include "platform/paths.h"
#include "window/TfmMain.h"

namespace window {

namespace {

bool IsDelimiter(char c) {
    return c == '/' || c == '\\';
}

// A component Windows reads as the parent folder: "..", and also dots with
// trailing dots or blanks ("...", ".. "), which it trims.
bool IsClimb(std::string_view part) {
    size_t dots = 0;
    for (char c : part) {
        if (c == '.')
            ++dots;
        else if (c != ' ')
            return false;
    }
    return dots >= 2;
}

// A line of the removal list names a file below the base folder only when it
// is relative and never climbs above where it starts.
bool StaysBelowBase(std::string_view line) {
    if (line.find('\0') != std::string_view::npos)
        return false;
    if (!line.empty() && IsDelimiter(line.front()))
        return false; // rooted: \Windows\..., \\server\share\...
    if (line.size() >= 2 && line[1] == ':')
        return false; // a drive: C:\..., C:...
    int depth = 0;
    size_t i = 0;
    while (i <= line.size()) {
        size_t end = i;
        while (end < line.size() && !IsDelimiter(line[end]))
            ++end;
        const std::string_view part = line.substr(i, end - i);
        if (IsClimb(part)) {
            if (--depth < 0)
                return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        i = end + 1;
    }
    return true;
}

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
    const std::string baseFolder = FolderOf(_path);
    for (const auto& line : lines) {
        const std::string name = platform::NativeRel(line);
        // Whatever the list says, nothing outside the base folder is deleted:
        // neither through an absolute name or "..", nor through a link.
        if (!StaysBelowBase(name))
            continue;
        const std::string target = _path + name;
        if (platform::ResolvesInside(target, baseFolder))
            platform::RemoveFile(target);
    }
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
