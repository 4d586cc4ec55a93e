// Where a name may lead below a base folder. Every operation that writes or
// deletes below a folder it was given (unpacking the release archive over the
// installation, the removal list, pruning empty folders) follows these rules,
// so that nothing outside that folder is ever touched:
//  - a name is relative: not rooted (`/x`, `\x`, `\\server\share`), no drive
//    (`C:\x`, `C:x`), no NUL, and (on Windows) no `:` of a file's stream;
//  - it never climbs above where it starts: `..`, and also the dots with
//    trailing dots or blanks that Windows reads as `..` (`...`, `.. `); a
//    component of one dot or none and blanks is the folder itself;
//  - no folder on its way below the base is a link (a symbolic link, a
//    junction, any reparse point): a link may lead anywhere.
// Names use either delimiter; the results use the platform's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The components of a relative name, with empty and "." parts dropped and
// ".." taking back the one before it. Nullopt when the name breaks the rules
// above, or is empty.
std::optional<std::vector<std::string>> ComponentsBelow(std::string_view name);

// Why `name` may not be written below a folder, in Russian; nullopt when it
// may. Beyond the rules of ComponentsBelow, every component is a name that
// Windows keeps as it is given, so that an archive unpacks to the same files
// on every system: none of the reserved device names (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, CONIN$, CONOUT$; with an extension, in any letter case:
// `aux.txt`), no dot or blank at its end, none of `< > : " | ? *` and no
// control character.
std::optional<std::string> UnwritableName(std::string_view name);

// `base` (with a delimiter added) followed by the components of `name`;
// nullopt when `name` breaks the rules.
std::optional<std::string> JoinBelow(const std::string& base, std::string_view name);

// True when an entry on the way from `base` down through `components` is a
// link: every component but the last, and the last as well with
// `includeLast`. A component that does not exist ends the walk (there is
// nothing to pass through below it). `base` itself is not looked at.
bool PassesThroughLink(const std::string& base, const std::vector<std::string>& components, bool includeLast);

// True when `path` itself is a link (not followed).
bool IsLink(const std::string& path);

// True when `path`, with every link in its folders resolved, lies inside
// `folder` (resolved the same way). False when either cannot be resolved.
bool ResolvesInside(const std::string& path, const std::string& folder);

// The file a chain of links at `path` ends at (`path` itself when it is no
// link); a relative link is read against the folder of the link.
std::string FollowLinks(const std::string& path);

} // namespace platform
