#include "platform/settings.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/paths.h"
#include "platform/text.h"

namespace platform {

namespace {

std::string Trim(const std::string& s) {
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

int ParseCodePage(const std::string& value, const std::string& where) {
    try {
        size_t used = 0;
        int cp = std::stoi(value, &used);
        if (used == value.size() && cp > 0)
            return cp;
    } catch (const std::exception&) {
    }
    throw SettingsError(where + ": code page must be a positive number");
}

// An environment variable that is set and not empty, as UTF-8 (on Windows
// read through the wide API, so a path in any script arrives whole).
std::optional<std::string> EnvOrNull(const char* name) {
#ifdef _WIN32
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    const wchar_t* v = _wgetenv(wideName.c_str());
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

Settings Settings::Load(const std::string& path) {
    Settings s;
    std::ifstream in(ToFsPath(path), std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (std::filesystem::exists(ToFsPath(path), ec))
            throw SettingsError("cannot read settings file " + path);
        return s;
    }
    s.sourcePath = path;
    std::string section;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (lineNo == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#')
            continue;
        std::string where = path + ":" + std::to_string(lineNo);
        if (t.front() == '[') {
            if (t.back() != ']')
                throw SettingsError(where + ": malformed section header");
            section = Lower(Trim(t.substr(1, t.size() - 2)));
            continue;
        }
        auto eq = t.find('=');
        if (eq == std::string::npos)
            throw SettingsError(where + ": expected key = value");
        std::string key = Lower(Trim(t.substr(0, eq)));
        std::string value = Trim(t.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (section == "archive" && key == "password")
            s.archivePassword = value;
        else if (section == "database" && key == "main_password")
            s.mainDbPassword = value;
        else if (section == "database" && key == "plan_password")
            s.planDbPassword = value;
        else if (section == "database" && key == "odbc_driver")
            s.odbcDriver = value;
        else if (section == "download" && key == "vendor_host")
            s.vendorHost = value;
        else if (section == "codepages" && key == "ansi")
            s.ansiCodePage = ParseCodePage(value, where);
        else if (section == "codepages" && key == "oem")
            s.oemCodePage = ParseCodePage(value, where);
        else if (section == "registry" && key == "hive") {
            auto p = ToFsPath(value);
            if (!value.empty() && p.is_relative())
                p = ToFsPath(path).parent_path() / p;
            s.registryHive = value.empty() ? std::string() : FromFsPath(p);
        }
        // Unknown keys are left for newer releases and ignored.
    }
    return s;
}

std::string SettingsPath(const std::string& executableDir) {
    if (const auto env = EnvOrNull("UPDATE_3_6_SETTINGS"))
        return *env;
    return executableDir + "update_3_6.ini";
}

std::string HivePath(const Settings& settings) {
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
