/*
 * Checks relative names meant for places below a destination folder, and inspects links on the way
 * there. ComponentsBelow splits a name into components, resolving runs of dots, and refuses
 * rooted, drive-relative and escaping names; UnwritableName builds on it and then checks each
 * component's characters and device names, returning a reason text; JoinBelow builds the path
 * under a base from the same components. The link helpers check whether a path passes through a
 * link, whether it resolves inside a folder, and where a chain of links ends.
 */
#include "platform/path_rules.h"

#include <filesystem>
#include <system_error>

#include "platform/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace platform {

namespace {

bool IsDelimiter(char c) {
    return c == '/' || c == '\\';
}

// How many dots a component of dots and blanks alone holds; -1 for any other.
// Windows trims trailing dots and blanks: two dots or more are the parent
// folder ("..", "...", ".. "), fewer the folder itself (".", ". ", " ").
int DotsOnly(std::string_view part) {
    // Example: "..." gives 3, ". " gives 1, an empty part gives 0, and "a." gives -1.
    int dots = 0;
    for (char c : part) {
        if (c == '.')
            ++dots;
        else if (c != ' ')
            return -1;
    }
    return dots;
}

bool IsDrive(std::string_view part) {
    // The size check comes before part[1] is read; "c:" and "C:x" count as drives, "1:" does not.
    const char c = part.empty() ? '\0' : part[0];
    return part.size() >= 2 && part[1] == ':' && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

} // namespace

std::optional<std::vector<std::string>> ComponentsBelow(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    if (IsDelimiter(name.front()))
        return std::nullopt; // rooted: \Windows\..., \\server\share\...
    std::vector<std::string> parts;
    size_t i = 0;
    // The loop runs while i <= size, so the part after the last delimiter is visited as well;
    // empty parts, as in "a//b", hold 0 dots and are dropped. Example: "a/./b/../c" gives [a, c].
    while (i <= name.size()) {
        size_t end = i;
        while (end < name.size() && !IsDelimiter(name[end]))
            ++end;
        const std::string_view part = name.substr(i, end - i);
        if (parts.empty() && i == 0 && IsDrive(part))
            return std::nullopt; // C:\..., and C:x, relative to that drive's own folder
        const int dots = DotsOnly(part);
        if (dots >= 2) {
            // A parent step with nothing left to remove leaves the base: "a/../.." returns
            // nullopt, while "a/../b" gives [b].
            if (parts.empty())
                return std::nullopt;
            parts.pop_back();
        } else if (dots < 0) {
#ifdef _WIN32
            if (part.find(':') != std::string_view::npos)
                return std::nullopt; // a stream of another file
#endif
            parts.emplace_back(part);
        }
        i = end + 1;
    }
    return parts;
}

namespace {

bool IsReservedDevice(std::string_view part) {
    // The device name is what stands before the first dot, blanks at its end
    // dropped ("nul .txt" is the device as well).
    std::string_view stem = part.substr(0, part.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    std::string upper;
    for (char c : stem)
        upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (upper == device)
            return true;
    if (upper.size() >= 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0)) {
        const std::string_view digit = std::string_view(upper).substr(3);
        // COM1-9 and the superscript digits Windows reads as digits (¹ ² ³).
        if ((digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
            digit == "\xC2\xB2" || digit == "\xC2\xB3")
            return true;
    }
    return false;
}

} // namespace

std::optional<std::string> UnwritableName(std::string_view name) {
    if (name.empty())
        return "пустое имя";
    if (name.find('\0') != std::string_view::npos)
        return "имя содержит нулевой байт";
    if (IsDelimiter(name.front()) || IsDrive(name))
        return "абсолютный путь";
    const auto parts = ComponentsBelow(name);
    if (!parts)
        return "путь ведёт за пределы папки назначения";
    // Names whose steps cancel out, such as "a/..", name the base folder itself.
    if (parts->empty())
        return "имя не называет ни файла, ни папки";
    // The raw components are walked again because ComponentsBelow drops the dot forms; "a/.../b"
    // passes there but is refused here, since "..." ends with a dot.
    for (size_t i = 0; i <= name.size();) {
        size_t end = i;
        while (end < name.size() && !IsDelimiter(name[end]))
            ++end;
        const std::string part(name.substr(i, end - i));
        i = end + 1;
        if (part.empty() || part == "." || part == "..")
            continue;
        for (unsigned char c : part) {
            if (c < 0x20)
                return "имя содержит управляющий символ";
            // The colon is refused here on every platform, while ComponentsBelow refuses it only
            // on Windows.
            if (std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
                return std::string("имя содержит недопустимый символ ") + static_cast<char>(c);
        }
        if (part.back() == '.' || part.back() == ' ')
            return "имя \"" + part + "\" оканчивается точкой или пробелом";
        if (IsReservedDevice(part))
            return "имя \"" + part + "\" зарезервировано за устройством Windows";
    }
    return std::nullopt;
}

std::optional<std::string> JoinBelow(const std::string& base, std::string_view name) {
    const auto parts = ComponentsBelow(name);
    if (!parts)
        return std::nullopt;
    // Components are joined with kPathDelim, so either delimiter in the name comes out as the
    // platform's own, with the dot steps already resolved.
    std::string out = IncludeTrailingPathDelimiter(base);
    for (size_t i = 0; i < parts->size(); ++i) {
        if (i)
            out += kPathDelim;
        out += (*parts)[i];
    }
    return out;
}

bool IsLink(const std::string& path) {
#ifdef _WIN32
    const DWORD a = GetFileAttributesW(WinPath(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
#endif
}

bool PassesThroughLink(const std::string& base, const std::vector<std::string>& components,
                       bool includeLast) {
    std::string path = IncludeTrailingPathDelimiter(base);
    // When includeLast is false the final component goes unchecked, so the entry itself may be a
    // link; an empty list checks nothing.
    const size_t count = includeLast ? components.size() : (components.empty() ? 0 : components.size() - 1);
    for (size_t i = 0; i < count; ++i) {
        if (i)
            path += kPathDelim;
        path += components[i];
        if (IsLink(path))
            return true;
        std::error_code ec;
        // The walk stops at the first missing component, because nothing below it can exist and so
        // no link can lie there.
        if (!std::filesystem::exists(std::filesystem::symlink_status(ToFsPath(path), ec)))
            return false;
    }
    return false;
}

bool ResolvesInside(const std::string& path, const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = ToFsPath(path);
    // The entry itself is not resolved: a link is a thing of its folder.
    const auto name = p.filename();
    // The final name is dropped so that a link at the end is not followed; names ending in "." or
    // ".." are kept and resolved as folders.
    if (!name.empty() && name != "." && name != "..")
        p = p.parent_path();
    if (p.empty())
        p = ".";
    // canonical needs the path to exist; any error counts as not inside.
    const fs::path where = fs::canonical(p, ec);
    if (ec)
        return false;
    const fs::path base = fs::canonical(folder.empty() ? fs::path(".") : ToFsPath(folder), ec);
    if (ec)
        return false;
    auto w = where.begin();
    // Components are compared whole, so a base of /x/y accepts /x/y/z but not /x/yz.
    for (const auto& part : base) {
        if (part.empty())
            continue; // a trailing delimiter
        if (w == where.end() || *w != part)
            return false;
        ++w;
    }
    return true;
}

std::string FollowLinks(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path p = ToFsPath(path);
    std::error_code ec;
    // As many links as the system itself follows before it gives up.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
        const fs::path to = fs::read_symlink(p, ec);
        if (ec)
            break;
        // A relative link target is resolved against the folder holding the link.
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return FromFsPath(p);
}

} // namespace platform
