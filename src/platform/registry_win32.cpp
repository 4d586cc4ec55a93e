// Win32 backend: the user's own registry under HKEY_CURRENT_USER. Text crosses
// the interface as UTF-8 and the registry as UTF-16; the conversion uses the
// system's own converter so this file needs nothing beyond the Windows API.
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/registry.h"

namespace platform {

namespace {

std::string SystemMessage(LONG code) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text = n ? std::wstring(buf, n) : std::wstring();
    if (buf)
        LocalFree(buf);
    while (!text.empty() &&
           (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    std::string out;
    if (!text.empty()) {
        int len = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
        out.resize(static_cast<size_t>(len));
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), len, nullptr,
                            nullptr);
    }
    return out.empty() ? "system error " + std::to_string(code) : out;
}

[[noreturn]] void Fail(const std::string& what, LONG code) {
    throw RegistryError(what + " (" + SystemMessage(code) + ")");
}

std::wstring Widen(std::string_view utf8) {
    if (utf8.empty())
        return {};
    // Refuse malformed text rather than store a name or value the caller never gave.
    int len = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                  nullptr, 0);
    if (len <= 0)
        throw RegistryError("Текст для реестра не в кодировке UTF-8");
    std::wstring out(static_cast<size_t>(len), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                        len);
    return out;
}

std::string Narrow(const wchar_t* text, size_t size) {
    if (size == 0)
        return {};
    int len = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), len, nullptr, nullptr);
    return out;
}

class KeyHandle {
public:
    KeyHandle() = default;
    ~KeyHandle() {
        if (key_)
            RegCloseKey(key_);
    }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;

    HKEY get() const { return key_; }
    HKEY* out() { return &key_; }

private:
    HKEY key_ = nullptr;
};

class Win32Key : public RegistryKey {
public:
    explicit Win32Key(const std::wstring& baseKey) {
        LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, baseKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, key_.out(), nullptr);
        if (rc != ERROR_SUCCESS)
            Fail("Не удалось открыть раздел реестра HKEY_CURRENT_USER\\" +
                     Narrow(baseKey.data(), baseKey.size()),
                 rc);
    }

    std::string ReadString(std::string_view section, std::string_view name, std::string_view def) override {
        KeyHandle sub;
        // A section that exists but may not be changed reads as missing, the same
        // as one that does not exist.
        if (RegOpenKeyExW(key_.get(), Widen(section).c_str(), 0, KEY_ALL_ACCESS, sub.out()) != ERROR_SUCCESS)
            return std::string(def);

        const std::wstring valueName = Widen(name);
        std::vector<BYTE> data;
        DWORD type = REG_NONE;
        for (;;) {
            // The value may grow between asking its size and reading it: ask again then.
            DWORD size = static_cast<DWORD>(data.size());
            LONG rc = RegQueryValueExW(sub.get(), valueName.c_str(), nullptr, &type,
                                       data.empty() ? nullptr : data.data(), &size);
            if (rc == ERROR_FILE_NOT_FOUND)
                return std::string(def);
            if (rc == ERROR_MORE_DATA || (rc == ERROR_SUCCESS && data.empty() && size > 0)) {
                data.resize(size);
                continue;
            }
            if (rc != ERROR_SUCCESS)
                Fail("Не удалось прочитать значение реестра '" + std::string(name) + "'", rc);
            data.resize(size);
            break;
        }
        if (data.empty())
            return {};
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            throw RegistryError("Неверный тип данных значения '" + std::string(name) + "'");
        // The stored text need not end with a NUL, and may hold one before its end.
        const size_t chars = data.size() / sizeof(wchar_t);
        std::wstring text(chars, L'\0');
        std::memcpy(text.data(), data.data(), chars * sizeof(wchar_t));
        size_t nul = text.find(L'\0');
        if (nul != std::wstring::npos)
            text.resize(nul);
        return Narrow(text.data(), text.size());
    }

    void WriteString(std::string_view section, std::string_view name, std::string_view value) override {
        const std::wstring sectionName = Widen(section);
        const std::wstring valueName = Widen(name);
        const std::wstring text = Widen(value);
        // The section is created (or opened) with full access and written
        // through that same handle: a section the user may not change is an
        // error, never a write skipped without a word.
        KeyHandle sub;
        LONG created = RegCreateKeyExW(key_.get(), sectionName.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_ALL_ACCESS, nullptr, sub.out(), nullptr);
        if (created != ERROR_SUCCESS)
            Fail("Не удалось создать раздел реестра '" + std::string(section) + "'", created);
        const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
        LONG rc = RegSetValueExW(sub.get(), valueName.c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(text.c_str()), bytes);
        if (rc != ERROR_SUCCESS)
            Fail("Не удалось записать значение реестра '" + std::string(name) + "'", rc);
    }

    void DeleteValue(std::string_view section, std::string_view name) override {
        KeyHandle sub;
        LONG rc = RegOpenKeyExW(key_.get(), Widen(section).c_str(), 0, KEY_ALL_ACCESS, sub.out());
        if (rc == ERROR_FILE_NOT_FOUND)
            return;
        if (rc != ERROR_SUCCESS)
            Fail("Cannot open registry key '" + std::string(section) + "'", rc);
        rc = RegDeleteValueW(sub.get(), Widen(name).c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
            Fail("Cannot delete registry value '" + std::string(name) + "'", rc);
    }

    void Flush() override {
        LONG rc = RegFlushKey(key_.get());
        if (rc != ERROR_SUCCESS)
            Fail("Cannot flush the registry", rc);
    }

private:
    KeyHandle key_;
};

class Win32Registry : public Registry {
public:
    explicit Win32Registry(std::wstring baseKey) : baseKey_(std::move(baseKey)) {}
    std::unique_ptr<RegistryKey> Open() override { return std::make_unique<Win32Key>(baseKey_); }

private:
    std::wstring baseKey_;
};

} // namespace

std::unique_ptr<Registry> MakeWin32Registry(std::wstring baseKey) {
    return std::make_unique<Win32Registry>(std::move(baseKey));
}

// The hive path is for systems without a registry of their own.
std::unique_ptr<Registry> MakeSystemRegistry(const std::string& /*hivePath*/) {
    return MakeWin32Registry();
}

} // namespace platform
