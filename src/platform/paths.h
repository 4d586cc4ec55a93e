// Paths are built by plain concatenation of text, as the kit's registry
// records them. Everything that depends on the platform's delimiter or on how
// a UTF-8 string becomes a file-system path lives here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

#ifdef _WIN32
inline constexpr char kPathDelim = '\\';
#else
inline constexpr char kPathDelim = '/';
#endif

// The delimiter as a one-character string, for concatenation.
std::string PathDelim();

// A relative path written with backslashes ("base\\MainBase.accdb") in the
// platform's own form.
std::string NativeRel(std::string_view backslashed);

// Adds the delimiter at the end unless the text already ends with one.
// An empty text stays empty (it stands for the current directory).
std::string IncludeTrailingPathDelimiter(std::string path);

// On Windows a path too long for the plain API (260 characters and more)
// becomes its absolute "\\?\" form, which the wide API takes whatever its
// length; FromFsPath gives the plain form back.
std::filesystem::path ToFsPath(std::string_view utf8);
std::string FromFsPath(const std::filesystem::path& path);

#ifdef _WIN32
// A path for the wide Windows API: UTF-16, in the "\\?\" form when long.
std::wstring WinPath(std::string_view utf8);
#endif

// The folder of the running executable, with a trailing delimiter.
std::string ExecutableDir();

// The executable's file name without folder and extension.
std::string ExecutableTitle();

// The current user's folder for what the updater keeps between runs (its
// update log): %LOCALAPPDATA%\update_3_6 on Windows, elsewhere
// $XDG_STATE_HOME/update_3_6 ($HOME/.local/state when XDG_STATE_HOME is unset
// or not absolute). "" when neither can be found. Not created here.
std::string UserStateFolder();

// True only for an existing regular file (a folder of that name is not a file).
bool FileExists(std::string_view path);
bool DirectoryExists(std::string_view path);

} // namespace platform
