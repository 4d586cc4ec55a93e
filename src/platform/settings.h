// The updater's settings file (update_3_6.ini). Secrets live here and nowhere
// else; nothing in this module ever prints a value.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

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
    std::string publicKey;    // [archive] public_key: the vendor's key (PEM), resolved the same way
    uint64_t downloadMaxBytes = kDefaultDownloadMaxMb << 20;   // [download] max_size_mb
    unsigned unpackWorkers = 0;                                // [archive] workers: 0 one per core
    uint64_t unpackMemoryBytes = kDefaultUnpackMemoryMb << 20; // [archive] memory_mb: entries held at once
    std::string sourcePath; // the file these came from ("" when none was found)

    static constexpr uint64_t kDefaultDownloadMaxMb = 512;
    static constexpr uint64_t kDefaultUnpackMemoryMb = 64;
    static constexpr unsigned kMaxUnpackWorkers = 64;

    // Reads the file; a missing file gives the defaults. A malformed line or an
    // unreadable file raises SettingsError naming the file and line. The
    // buffers that held the file's text are wiped once it is read.
    static Settings Load(const std::string& path);
    // The same over the file's bytes already read (`path` names it in errors
    // and is where relative file names are read from).
    static Settings Parse(std::string_view bytes, const std::string& path);

    // The passwords are wiped when the settings go (copies wipe their own).
    Settings() = default;
    Settings(const Settings&) = default;
    Settings(Settings&&) = default;
    Settings& operator=(const Settings&) = default;
    Settings& operator=(Settings&&) = default;
    ~Settings();
};

// UPDATE_3_6_SETTINGS when set, else update_3_6.ini in `executableDir`.
std::string SettingsPath(const std::string& executableDir);

// Where the registry hive file lives on systems without a Windows registry:
// UPDATE_3_6_REGISTRY, else the settings' hive, else
// $XDG_CONFIG_HOME/update_3_6/registry.reg (~/.config when XDG_CONFIG_HOME is unset).
std::string HivePath(const Settings& settings);

} // namespace platform
