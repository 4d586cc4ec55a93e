// The updater's settings file (update_3_6.ini). Secrets live here and nowhere
// else; nothing in this module ever prints a value.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Settings {
    std::string archivePassword; // [archive] password
    std::string mainDbPassword;  // [database] main_password
    std::string planDbPassword;  // [database] plan_password
    std::string odbcDriver; // [database] odbc_driver: the Windows engine's ODBC driver ("" the Access driver)
    std::string vendorHost; // [download] vendor_host
    int ansiCodePage = 1251;  // [codepages] ansi
    int oemCodePage = 866;    // [codepages] oem
    std::string registryHive; // [registry] hive, resolved against the file's folder
    std::string sourcePath;   // the file these came from ("" when none was found)

    // Reads the file; a missing file gives the defaults. A malformed line or an
    // unreadable file raises SettingsError naming the file and line.
    static Settings Load(const std::string& path);
};

// UPDATE_3_6_SETTINGS when set, else update_3_6.ini in `executableDir`.
std::string SettingsPath(const std::string& executableDir);

// Where the registry hive file lives on systems without a Windows registry:
// UPDATE_3_6_REGISTRY, else the settings' hive, else
// $XDG_CONFIG_HOME/update_3_6/registry.reg (~/.config when XDG_CONFIG_HOME is unset).
std::string HivePath(const Settings& settings);

} // namespace platform
