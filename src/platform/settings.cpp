/*
 * Loads the updater's INI-style settings: Load reads the whole file into a string that is wiped on
 * every exit, and Parse walks it line by line, tracking the current section and copying each known
 * key into a Settings value. Numbers go through small parsers that accept only the whole text and
 * raise SettingsError naming file and line. Secret text passes through working strings that are
 * wiped before reuse and at scope exit. SettingsPath and HivePath pick file locations, with
 * environment variables taking precedence over everything else.
 */
#include "platform/settings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/paths.h"
#include "platform/secure_wipe.h"
#include "platform/text.h"

namespace platform {

namespace {

// An all-whitespace string gives empty; " ab \r" gives "ab".
std::string Trim(const std::string& s) {
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Only ASCII letters change, so UTF-8 bytes pass through untouched and section and key names match
// case-insensitively only in ASCII.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

int ParseCodePage(const std::string& value, const std::string& where) {
    try {
        size_t used = 0;
        // stoi throws on text with no number or out of int range; both end in the SettingsError
        // below.
        int cp = std::stoi(value, &used);
        // The whole text must be the number ("1251x" leaves used at 4 and fails), and zero or
        // negative pages are refused.
        if (used == value.size() && cp > 0)
            return cp;
    } catch (const std::exception&) {
    }
    throw SettingsError(where + ": кодовая страница должна быть положительным числом");
}

uint64_t ParseMegabytes(const std::string& value, const std::string& where) {
    try {
        size_t used = 0;
        // stoull accepts a leading '-' and negates, so "-1" would parse as a huge value; the
        // first-character check refuses it.
        const unsigned long long mb = std::stoull(value, &used);
        // The cap below 2^40 MB keeps the shift by 20 under 2^60, so it cannot overflow; "512"
        // gives 536870912 bytes.
        if (used == value.size() && mb > 0 && mb < (1ull << 40) && value[0] != '-')
            return static_cast<uint64_t>(mb) << 20;
    } catch (const std::exception&) {
    }
    throw SettingsError(where + ": размер должен быть положительным числом мегабайт");
}

// A whole number from 0 to `max`; `what` says what it counts in the error.
uint64_t ParseCount(const std::string& value, uint64_t max, const std::string& where, const char* what) {
    try {
        size_t used = 0;
        const unsigned long long n = std::stoull(value, &used);
        // Zero is allowed here, unlike ParseMegabytes; "65" with max 64 fails.
        if (used == value.size() && n <= max && value[0] != '-')
            return n;
    } catch (const std::exception&) {
    }
    throw SettingsError(where + ": " + what + " должно быть целым числом от 0 до " + std::to_string(max));
}

// A file named relative to the settings file's folder.
std::string BesideSettings(const std::string& value, const std::string& settingsPath) {
    // An unset value stays empty instead of becoming the settings folder itself.
    if (value.empty())
        return {};
    auto p = ToFsPath(value);
    // Absolute paths are kept; "keys/vendor.pem" beside "/etc/app/update_3_6.ini" becomes
    // "/etc/app/keys/vendor.pem".
    if (p.is_relative())
        p = ToFsPath(settingsPath).parent_path() / p;
    return FromFsPath(p);
}

// The whole file, read without a stream buffer of its own (the text holds
// passwords: only `bytes`, which the caller wipes, ever holds it).
bool ReadWhole(const std::string& path, std::string& bytes) {
    std::ifstream in;
    // Set before open so the filebuf reads unbuffered and keeps no copy of the text in a buffer of
    // its own.
    in.rdbuf()->pubsetbuf(nullptr, 0);
    in.open(ToFsPath(path), std::ios::binary);
    if (!in)
        return false;
    std::error_code ec;
    const auto size = std::filesystem::file_size(ToFsPath(path), ec);
    // Reserving the file size plus one means the usual read never grows; an unknown size starts at
    // 4096.
    bytes.reserve(ec ? 4096 : static_cast<size_t>(size) + 1);
    char c;
    while (in.get(c)) {
        if (bytes.size() == bytes.capacity()) {
            // Grow by hand so that no copy of the text is left behind.
            std::string bigger;
            // Growing by hand means push_back never reallocates and frees an unwiped block: 4096
            // bytes full moves into a 8193-byte buffer and the old one is wiped.
            bigger.reserve(bytes.capacity() * 2 + 1);
            bigger.assign(bytes);
            SecureWipe(bytes);
            bytes.swap(bigger);
        }
        bytes.push_back(c);
    }
    // The loop always ends with failbit at end of file; only badbit counts as a read failure.
    return !in.bad();
}

// An environment variable that is set and not empty, as UTF-8 (on Windows
// read through the wide API, so a path in any script arrives whole).
std::optional<std::string> EnvOrNull(const char* name) {
#ifdef _WIN32
    // Each byte becomes one wide character, which suits ASCII variable names.
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    const wchar_t* v = _wgetenv(wideName.c_str());
    // An empty variable counts as unset.
    if (v && *v)
        return Narrow(v);
#else
    const char* v = std::getenv(name);
    if (v && *v)
        return std::string(v);
#endif
    return std::nullopt;
}

} // namespace

// Only the three passwords are secrets; the other fields are left as they are.
Settings::~Settings() {
    SecureWipe(archivePassword);
    SecureWipe(mainDbPassword);
    SecureWipe(planDbPassword);
}

Settings Settings::Load(const std::string& path) {
    Settings s;
    std::string bytes;
    WipeOnExit wipeBytes(bytes);
    // A file that does not exist gives the defaults with an empty sourcePath; one that exists but
    // cannot be read is an error.
    if (!ReadWhole(path, bytes)) {
        std::error_code ec;
        if (std::filesystem::exists(ToFsPath(path), ec))
            throw SettingsError("Не удалось прочитать файл настроек " + path);
        return s;
    }
    // Parse reads a view over bytes; wipeBytes clears the buffer only after Parse has returned.
    return Parse(bytes, path);
}

Settings Settings::Parse(std::string_view bytes, const std::string& path) {
    Settings s;
    s.sourcePath = path;
    // A UTF-8 byte-order mark is dropped so it does not stick to the first section or key.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3); // the byte-order mark
    std::string section, t, key, value;
    // t and value carry password text and are wiped on every exit, throws included; section and
    // key are not.
    WipeOnExit wipeT(t), wipeValue(value);
    int lineNo = 0;
    size_t pos = 0;
    while (pos < bytes.size()) {
        ++lineNo;
        size_t end = bytes.find('\n', pos);
        if (end == std::string_view::npos)
            end = bytes.size();
        // Trimmed in place: the line's text is never copied whole.
        size_t b = pos, e = end;
        while (b < e && (bytes[b] == ' ' || bytes[b] == '\t' || bytes[b] == '\r'))
            ++b;
        while (e > b && (bytes[e - 1] == ' ' || bytes[e - 1] == '\t' || bytes[e - 1] == '\r'))
            --e;
        // Skips the '\n'; a last line without one sets pos past the end, which ends the loop.
        pos = end + 1;
        // Comments count only at the start of a line, so "password = a;b" keeps ";b".
        if (b == e || bytes[b] == ';' || bytes[b] == '#')
            continue;
        const std::string where = "Файл настроек " + path + ", строка " + std::to_string(lineNo);
        if (bytes[b] == '[') {
            // "[archive" is refused; "[]" gives an empty section, whose keys then match nothing.
            if (bytes[e - 1] != ']')
                throw SettingsError(where + ": неверный заголовок раздела");
            section = Lower(Trim(std::string(bytes.substr(b + 1, e - b - 2))));
            continue;
        }
        const size_t eq = bytes.find('=', b);
        // The first '=' splits, so values may hold '='; eq at or past e means the only '=' is on a
        // later line.
        if (eq == std::string_view::npos || eq >= e)
            throw SettingsError(where + ": ожидалась строка вида ключ = значение");
        key = Lower(Trim(std::string(bytes.substr(b, eq - b))));
        SecureWipe(t);
        t.assign(bytes.substr(eq + 1, e - eq - 1));
        SecureWipe(value);
        // The right end was already trimmed through e, so only leading spaces and tabs remain to
        // drop; an all-blank value stays empty.
        const size_t vb = t.find_first_not_of(" \t");
        if (vb != std::string::npos)
            value.assign(t, vb, t.size() - vb);
        // One surrounding pair of quotes is removed and the spaces inside kept: password = " a b "
        // gives " a b ".
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value.erase(value.size() - 1);
            value.erase(0, 1);
        }
        // Keys match only in their own section, and a repeated key overwrites the earlier one;
        // memory_mb allows 0 to 65536 MB before the shift to bytes.
        if (section == "archive" && key == "password")
            s.archivePassword = value;
        else if (section == "database" && key == "main_password")
            s.mainDbPassword = value;
        else if (section == "database" && key == "plan_password")
            s.planDbPassword = value;
        else if (section == "archive" && key == "public_key")
            s.publicKey = BesideSettings(value, path);
        else if (section == "database" && key == "odbc_driver")
            s.odbcDriver = value;
        else if (section == "download" && key == "vendor_host")
            s.vendorHost = value;
        else if (section == "archive" && key == "workers")
            s.unpackWorkers = static_cast<unsigned>(
                ParseCount(value, kMaxUnpackWorkers, where, "число потоков распаковки"));
        else if (section == "archive" && key == "memory_mb")
            s.unpackMemoryBytes = ParseCount(value, 1u << 16, where, "память распаковки в мегабайтах") << 20;
        else if (section == "download" && key == "max_size_mb")
            s.downloadMaxBytes = ParseMegabytes(value, where);
        else if (section == "codepages" && key == "ansi")
            s.ansiCodePage = ParseCodePage(value, where);
        else if (section == "codepages" && key == "oem")
            s.oemCodePage = ParseCodePage(value, where);
        else if (section == "registry" && key == "hive")
            s.registryHive = BesideSettings(value, path);
        // Unknown keys are left for newer releases and ignored.
    }
    return s;
}

std::string SettingsPath(const std::string& executableDir) {
    // A set, non-empty variable is used verbatim, even if relative.
    if (const auto env = EnvOrNull("UPDATE_3_6_SETTINGS"))
        return *env;
    // Joined without a separator, so executableDir must end with one: "/opt/upd/" gives
    // "/opt/upd/update_3_6.ini".
    return executableDir + "update_3_6.ini";
}

std::string HivePath(const Settings& settings) {
    // With no overrides and HOME=/home/u but no XDG_CONFIG_HOME, the result is
    // /home/u/.config/update_3_6/registry.reg; with neither variable set it falls back to the
    // current directory.
    if (const auto env = EnvOrNull("UPDATE_3_6_REGISTRY"))
        return *env;
    if (!settings.registryHive.empty())
        return settings.registryHive;
    std::filesystem::path base;
    if (const auto xdg = EnvOrNull("XDG_CONFIG_HOME"))
        base = ToFsPath(*xdg);
    else if (const auto home = EnvOrNull("HOME"))
        base = ToFsPath(*home) / ".config";
    else
        base = std::filesystem::current_path();
    return FromFsPath(base / "update_3_6" / "registry.reg");
}

} // namespace platform
