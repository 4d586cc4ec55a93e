// The Win32 backend against a real registry (Wine's, when cross-built), each
// test under a key of its own below HKEY_CURRENT_USER\Software\update_3_6_tests.
#include <windows.h>

#include <sddl.h>

#include <random>

#include "platform/paths.h"
#include "platform/registry.h"
#include "support/registry_contract.h"

using platform::RegistryError;
using testing_support::kRegSz;

namespace {

// Converts in two passes: the first call counts the UTF-16 units needed and the second fills them
// in. For example, "ВУС" is 6 bytes in and 3 units out.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::wstring UniqueTestKey() {
    std::random_device rd;
    wchar_t buf[64];
    // The process id and two random 32-bit values, each as 8 hex digits, keep keys apart between
    // test processes and between tests.
    swprintf(buf, 64, L"%08lx%08x%08x", GetCurrentProcessId(), rd(), rd());
    return std::wstring(L"Software\\update_3_6_tests\\") + buf;
}

bool KeyExists(const std::wstring& path) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

struct RawValue {
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
};

// Returns nullopt when either the key or the value is missing. Otherwise it gives the stored type
// and bytes exactly as the registry holds them.
std::optional<RawValue> QueryRaw(const std::wstring& keyPath, const std::wstring& name) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    RawValue v;
    DWORD size = 0;
    // A first call with no buffer only reports the size in bytes; the second call reads the data
    // into a buffer of that size.
    LONG rc = RegQueryValueExW(key, name.c_str(), nullptr, &v.type, nullptr, &size);
    if (rc == ERROR_SUCCESS) {
        v.data.resize(size);
        rc = RegQueryValueExW(key, name.c_str(), nullptr, &v.type, v.data.data(), &size);
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return std::nullopt;
    return v;
}

// The registry as the contract's store: raw values are written with the Win32
// API itself, below a base key that the backend under test is pointed at.
class Win32Backend {
public:
    Win32Backend() = default;
    Win32Backend(const Win32Backend&) = delete;
    Win32Backend& operator=(const Win32Backend&) = delete;
    ~Win32Backend() {
        // A locked key still grants its owner WRITE_DAC: open it up again so the
        // tree can be removed.
        for (const auto& path : locked_) {
            HKEY key;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, WRITE_DAC, &key) == ERROR_SUCCESS) {
                // The ACL grants everyone full access to the key, which lifts the deny entry set
                // by Lock.
                SetDacl(key, L"D:(A;;KA;;;WD)");
                RegCloseKey(key);
            }
        }
        // Deletes the whole test tree under base_; the shared update_3_6_tests parent key is left
        // in place.
        RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, base_.c_str());
    }

    // Each call gives a new backend aimed at base_, so writes through one are visible to any later
    // one.
    std::unique_ptr<platform::Registry> Make() { return platform::MakeWin32Registry(base_); }

    void PutRaw(const std::string& section, const std::string& name, uint32_t type,
                const std::vector<uint8_t>& data) {
        HKEY key = CreateSection(section);
        // Empty data is passed as a null pointer with size 0, which stores a value with no bytes.
        LONG rc = RegSetValueExW(key, Wide(name).c_str(), 0, type, data.empty() ? nullptr : data.data(),
                                 static_cast<DWORD>(data.size()));
        RegCloseKey(key);
        // The assertion comes after RegCloseKey so the handle is closed even when the write
        // failed.
        ASSERT_EQ(rc, ERROR_SUCCESS) << "storing " << name;
    }

    void PutSection(const std::string& section) { RegCloseKey(CreateSection(section)); }

    // Denies setting values and creating subkeys to everyone, the rights a key
    // has when an administrator made it read-only for the user.
    void RefuseWrites(const std::string& section) { Lock(Path(section)); }

    // Creates the key if needed, makes it reject writes, and records it so the destructor can undo
    // the lock.
    void Lock(const std::wstring& path) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        // Rights given at creation are ignored by Wine; rights set afterwards are kept
        // and enforced (on Windows both ways work).
        SetDacl(key, L"D:(D;;0x0006;;;WD)(A;;KA;;;WD)");
        RegCloseKey(key);
        // The path is recorded before the probe, so the destructor reopens the key even if the
        // assertion below fails.
        locked_.push_back(path);
        HKEY probe;
        // The probe tries the right that was just denied; success would mean the registry does not
        // enforce key rights.
        LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, &probe);
        if (rc == ERROR_SUCCESS)
            RegCloseKey(probe);
        ASSERT_EQ(rc, ERROR_ACCESS_DENIED) << "the registry ignored the key's rights";
    }

    const std::wstring& base() const { return base_; }
    // An empty section names the base key itself; any other section becomes a subkey below it.
    std::wstring Path(const std::string& section) const {
        return section.empty() ? base_ : base_ + L"\\" + Wide(section);
    }

private:
    // Uses EXPECT rather than ASSERT because it must return a value; on failure the returned key
    // is null.
    HKEY CreateSection(const std::string& section) {
        HKEY key = nullptr;
        LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, Path(section).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
        EXPECT_EQ(rc, ERROR_SUCCESS) << "creating " << section;
        return key;
    }

    // The SDDL text is turned into a descriptor that is freed with LocalFree after use, and only
    // its DACL is applied to the key.
    static void SetDacl(HKEY key, const wchar_t* sddl) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(
            ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
        LONG rc = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd);
        LocalFree(sd);
        ASSERT_EQ(rc, ERROR_SUCCESS);
    }

    // Every backend gets a fresh key, so tests share no registry state.
    std::wstring base_ = UniqueTestKey();
    // Keys locked by Lock, opened up again in the destructor so the tree can be deleted.
    std::vector<std::wstring> locked_;
};

class Win32RegistryTest : public ::testing::Test {
protected:
    Win32Backend backend;
};

TEST_F(Win32RegistryTest, WritesAStringValueEndingWithItsNul) {
    backend.Make()->Open()->WriteString("vus_dorvet", "ProgrammVersion", "3.6 ВУС");
    auto raw = QueryRaw(backend.Path("vus_dorvet"), L"ProgrammVersion");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
    // REG_SZ data is stored as UTF-16 and includes the terminating NUL.
    EXPECT_EQ(raw->data, testing_support::Utf16Bytes(u"3.6 ВУС"));

    backend.Make()->Open()->WriteString("vus_dorvet", "Empty", "");
    raw = QueryRaw(backend.Path("vus_dorvet"), L"Empty");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
    // An empty string is stored as one UTF-16 NUL, two zero bytes, not as zero-length data.
    EXPECT_EQ(raw->data, (std::vector<uint8_t>{0, 0}));
}

TEST_F(Win32RegistryTest, OpenCreatesTheBaseKeyAndReadingCreatesNothing) {
    // The base key is not yet there: Make alone creates nothing, and only Open does.
    ASSERT_FALSE(KeyExists(backend.base()));
    auto key = backend.Make()->Open();
    EXPECT_TRUE(KeyExists(backend.base()));
    // Reading a value from a missing section returns the default and must not create the section.
    EXPECT_EQ(key->ReadString("vus_dorvet", "ProgrammPath", "false"), "false");
    EXPECT_FALSE(KeyExists(backend.Path("vus_dorvet")));
}

TEST_F(Win32RegistryTest, ASectionWithoutFullAccessReadsAsMissing) {
    backend.PutRaw("vus_dorvet", "ProgrammPath", kRegSz, testing_support::Utf16Bytes(u"C:\\Kit\\"));
    backend.RefuseWrites("vus_dorvet");
    // A section that can be read but not written is treated as missing, so the default is
    // returned.
    EXPECT_EQ(backend.Make()->Open()->ReadString("vus_dorvet", "ProgrammPath", "false"), "false");
}

TEST_F(Win32RegistryTest, ABaseKeyWithoutFullAccessCannotBeOpened) {
    backend.Lock(backend.base());
    try {
        backend.Make()->Open();
        FAIL() << "no error";
    } catch (const RegistryError& e) {
        // The error must name the key path, which contains update_3_6_tests.
        EXPECT_NE(std::string(e.what()).find("update_3_6_tests"), std::string::npos) << e.what();
    }
}

TEST_F(Win32RegistryTest, ARefusedWriteNamesTheSection) {
    backend.RefuseWrites("SchoolBase");
    try {
        backend.Make()->Open()->WriteString("SchoolBase", "ProgrammVersion", "3.6");
        FAIL() << "no error";
    } catch (const RegistryError& e) {
        EXPECT_NE(std::string(e.what()).find("SchoolBase"), std::string::npos) << e.what();
    }
    // The refused write stored nothing.
    EXPECT_FALSE(QueryRaw(backend.Path("SchoolBase"), L"ProgrammVersion"));
}

TEST_F(Win32RegistryTest, TextThatIsNotUtf8IsRefusedAndNothingIsStored) {
    auto key = backend.Make()->Open();
    // 0xFF never occurs in UTF-8, and a lone 0xC3 is a lead byte with no continuation byte. Both a
    // bad value and a bad name are refused.
    EXPECT_THROW(key->WriteString("vus_dorvet", "ProgrammVersion", "3.6\xFF"), RegistryError);
    EXPECT_THROW(key->WriteString("vus_dorvet", "Bad\xC3", "x"), RegistryError);
    EXPECT_FALSE(QueryRaw(backend.Path("vus_dorvet"), L"ProgrammVersion"));
}

TEST_F(Win32RegistryTest, TheSystemRegistryIsTheUsersSoftwareKeyAndNoHiveFile) {
    // Sections may name a path below Software; this one lies inside the test's own key.
    const std::wstring sectionW = backend.base().substr(std::wstring(L"Software\\").size()) + L"\\vus_dorvet";
    // Narrowing each wide character to a char is exact here only because the key name is ASCII
    // (the prefix and hex digits).
    std::string section(sectionW.begin(), sectionW.end()); // ASCII only
    // A hive file name is given, but the system registry never creates it; the last check proves
    // that.
    const std::string hive = platform::ExecutableDir() + "unused_registry.reg";
    platform::MakeSystemRegistry(hive)->Open()->WriteString(section, "ProgrammVersion", "3.6");
    auto raw = QueryRaw(backend.Path("vus_dorvet"), L"ProgrammVersion");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->data, testing_support::Utf16Bytes(u"3.6"));
    EXPECT_EQ(platform::MakeSystemRegistry(hive)->Open()->ReadString(section, "ProgrammVersion", ""), "3.6");
    EXPECT_FALSE(platform::FileExists(hive));
}

} // namespace

namespace testing_support {
// Runs the shared registry contract against the Win32 backend, using this file's Win32Backend as
// the store.
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, RegistryContract, Win32Backend);
} // namespace testing_support
