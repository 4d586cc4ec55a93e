// The kit's record under HKEY_CURRENT_USER\Software. One interface, two
// backends: the Win32 registry on Windows, a hive file in regedit's export
// format elsewhere. The read and write rules are the same for both:
//  - a section (subkey) or value that is missing reads as the default;
//  - a value without data reads as empty text;
//  - a string or expandable-string value reads as stored, up to its first
//    NUL, with environment references left as they are;
//  - any other value type raises RegistryError;
//  - a write creates the section when needed and stores a string value;
//  - deleting a value that is not there does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The key "Software" held open for the length of one operation.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;
    virtual std::string ReadString(std::string_view section, std::string_view name, std::string_view def) = 0;
    virtual void WriteString(std::string_view section, std::string_view name, std::string_view value) = 0;
    // Removes one value (an update that is undone takes back a value it wrote
    // where there was none); the section stays. Raises RegistryError when the
    // registry refuses.
    virtual void DeleteValue(std::string_view section, std::string_view name) = 0;
    // Puts what was written on the device before it returns.
    virtual void Flush() {}
};

class Registry {
public:
    virtual ~Registry() = default;
    // Opens (creating it if missing) the key with full access.
    virtual std::unique_ptr<RegistryKey> Open() = 0;
};

// Hive file backend; `path` need not exist yet.
std::unique_ptr<Registry> MakeHiveRegistry(std::string path);

// One value line of a hive file as it was read.
struct HiveValue {
    std::string key; // the bracketed path of its key
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    bool operator==(const HiveValue&) const = default;
};

// Every value of a hive file in file order (of two with one name, the later
// counts); raises RegistryError as a read does. For checks of the parser.
std::vector<HiveValue> ReadHiveValues(const std::string& path);

#ifdef _WIN32
// Win32 backend on HKEY_CURRENT_USER\<baseKey>.
std::unique_ptr<Registry> MakeWin32Registry(std::wstring baseKey = L"Software");
#endif

// The registry this platform uses: Win32 on Windows, else the hive at `hivePath`.
std::unique_ptr<Registry> MakeSystemRegistry(const std::string& hivePath);

} // namespace platform
