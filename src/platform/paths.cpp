/*
 * Converts between the UTF-8 text paths the program builds by concatenation and std::filesystem
 * paths, and finds the executable and the per-user state folder. On Windows ToFsPath goes through
 * WinPath, which widens the text and switches long paths to the "\\?\" form; FromFsPath strips
 * that prefix again, so the text it returns matches plainly built paths. Elsewhere the conversion
 * only reinterprets the bytes as UTF-8. ExecutableDir and ExecutableTitle both derive from one
 * private ExecutablePath lookup.
 */
#include "platform/paths.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/text.h"
#else
#include <cstdlib>
#endif

namespace platform {

std::string PathDelim() {
    return std::string(1, kPathDelim);
}

std::string NativeRel(std::string_view backslashed) {
    std::string out(backslashed);
    // Only non-Windows builds rewrite anything: "base\\MainBase.accdb" becomes
    // "base/MainBase.accdb"; on Windows the text returns unchanged.
    if constexpr (kPathDelim != '\\') {
        for (char& c : out)
            if (c == '\\')
                c = kPathDelim;
    }
    return out;
}

std::string IncludeTrailingPathDelimiter(std::string path) {
    if (!path.empty() && path.back() != kPathDelim)
        path.push_back(kPathDelim);
    return path;
}

#ifdef _WIN32

namespace {
// Below this the plain form works everywhere; CreateDirectoryW stops 12
// characters earlier than MAX_PATH (room for an 8.3 name).
constexpr size_t kPlainPathLimit = MAX_PATH - 12;
constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";
} // namespace

std::wstring WinPath(std::string_view utf8) {
    std::wstring wide = Widen(utf8);
    // Short paths and ones already prefixed pass through, so applying WinPath to its own output
    // never doubles the prefix.
    if (wide.size() < kPlainPathLimit || wide.starts_with(kLongPrefix))
        return wide;
    // The long form is taken as it stands: "/", "." and ".." are resolved
    // first, by the same rules the plain API applies.
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return wide;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    full.resize(n);
    // "\\server\share\x" becomes "\\?\UNC\server\share\x": the two leading backslashes are
    // replaced, not kept.
    if (full.starts_with(L"\\\\"))
        return std::wstring(kLongUncPrefix) + full.substr(2);
    return std::wstring(kLongPrefix) + full;
}

std::filesystem::path ToFsPath(std::string_view utf8) {
    return std::filesystem::path(WinPath(utf8));
}

std::string FromFsPath(const std::filesystem::path& path) {
    std::wstring_view w = path.native();
    if (w.starts_with(kLongUncPrefix))
        return "\\\\" + Narrow(w.substr(kLongUncPrefix.size()));
    if (w.starts_with(kLongPrefix))
        w.remove_prefix(kLongPrefix.size());
    return Narrow(w);
}

#else

std::filesystem::path ToFsPath(std::string_view utf8) {
    std::u8string s(utf8.begin(), utf8.end());
    return std::filesystem::path(s);
}

std::string FromFsPath(const std::filesystem::path& path) {
    std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

#endif

namespace {
std::filesystem::path ExecutablePath() {
#ifdef _WIN32
    std::wstring buf(MAX_PATH, L'\0');
    // A truncated name comes back with n equal to the buffer size, so the buffer doubles until the
    // name fits with room to spare.
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
#else
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without /proc the name is assumed to be in the working directory, so ExecutableDir then
    // reports that directory.
    if (ec)
        return std::filesystem::current_path() / "update_3_6";
    return p;
#endif
}
} // namespace

std::string ExecutableDir() {
    return IncludeTrailingPathDelimiter(FromFsPath(ExecutablePath().parent_path()));
}

std::string ExecutableTitle() {
    return FromFsPath(ExecutablePath().stem());
}

std::string UserStateFolder() {
#ifdef _WIN32
    std::filesystem::path base;
    PWSTR known = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK && known)
        base = std::filesystem::path(known);
    CoTaskMemFree(known);
    if (base.empty()) {
        wchar_t buf[32768];
        const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buf, 32768);
        // n at or above the buffer size means the value did not fit, so an oversized value gives
        // "" just like a missing one.
        if (n == 0 || n >= 32768)
            return {};
        base = std::filesystem::path(std::wstring(buf, n));
    }
    return FromFsPath(base / L"update_3_6");
#else
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored in favour of HOME.
    if (state && state[0] == '/')
        return std::string(state) + "/update_3_6";
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return {};
    return std::string(home) + "/.local/state/update_3_6";
#endif
}

bool FileExists(std::string_view path) {
    // Empty text is reported as absent rather than being checked as the current directory.
    if (path.empty())
        return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(ToFsPath(path), ec);
}

bool DirectoryExists(std::string_view path) {
    if (path.empty())
        return false;
    std::error_code ec;
    return std::filesystem::is_directory(ToFsPath(path), ec);
}

} // namespace platform
