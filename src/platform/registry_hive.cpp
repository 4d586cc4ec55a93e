// Hive file backend: the user's part of the registry kept in a file in the
// format regedit exports ("Windows Registry Editor Version 5.00"). The file is
// kept line for line: a write replaces or adds the lines of one value and
// leaves every other line, comment and value type exactly as it was.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// Sections are appended to this prefix: section "A\\B" is looked up as the bracketed key
// HKEY_CURRENT_USER\Software\A\B.
constexpr std::string_view kRoot = "HKEY_CURRENT_USER\\Software\\";
// Type 3 (binary) is written as plain "hex:"; every other non-string type as "hex(N):".
constexpr uint32_t kRegSz = 1, kRegExpandSz = 2, kRegDword = 4;

// Remembered by Load so that Save writes the file back in the form it was read in; a file that did
// not exist is saved as UTF-16 LE.
enum class Encoding { Utf16Le, Utf8, Utf8Bom };

// One unit of the file: Raw holds blank, comment and header lines verbatim, Key a bracketed line,
// and Value one value, spanning several lines when its hex data is continued.
struct Item {
    enum Kind { Raw, Key, Value } kind = Raw;
    std::vector<std::string> lines; // as in the file, without line ends
    std::string keyPath;            // Key: the bracketed path; Value: its key's path
    std::string name;               // Value: "" for the default value (@)
    uint32_t type = 0;
    // The decoded bytes: UTF-16 LE with a terminating NUL for quoted strings, four little-endian
    // bytes for dword, the listed bytes for hex.
    std::vector<uint8_t> data;
};

[[noreturn]] void Fail(const std::string& path, int line, const std::string& why) {
    throw RegistryError("Файл реестра " + path + ", строка " + std::to_string(line) + ": " + why);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Each UTF-16 unit is stored low byte first, so "A" with withNul gives 41 00 00 00.
std::vector<uint8_t> Utf16LeBytes(std::string_view utf8, bool withNul) {
    std::u16string u = Utf8ToUtf16(utf8);
    std::vector<uint8_t> out;
    out.reserve(u.size() * 2 + 2);
    for (char16_t c : u) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (withNul) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

std::string TextUpToNul(const std::vector<uint8_t>& data) {
    std::u16string u;
    // Stops at the first NUL unit; a trailing odd byte is ignored.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0)
            break;
        u.push_back(c);
    }
    return Utf16ToUtf8(u);
}

// Parses `"...."` starting at s[pos] == '"'; returns the text and moves pos
// past the closing quote. Only \\ and \" are escapes, as regedit writes them.
std::optional<std::string> ParseQuoted(const std::string& s, size_t& pos) {
    // On an unterminated string or any other escape the result is nullopt and pos is left
    // unchanged.
    std::string out;
    for (size_t i = pos + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\') {
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"'))
                return std::nullopt;
            out.push_back(s[++i]);
        } else if (c == '"') {
            pos = i + 1;
            return out;
        } else {
            out.push_back(c);
        }
    }
    return std::nullopt;
}

// The inverse of ParseQuoted: the text a\b"c becomes "a\\b\"c".
std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// hex(N): lines as regedit writes them: 25 bytes to a line, continued with "\".
std::vector<std::string> HexLines(const std::string& prefix, uint32_t type,
                                  const std::vector<uint8_t>& data) {
    static const char* digits = "0123456789abcdef";
    // prefix is the name with "=", so the first line reads like `"x"=hex(1):...`.
    std::string head = prefix + (type == 3 ? std::string("hex:") : "hex(" + std::to_string(type) + "):");
    std::vector<std::string> lines;
    std::string cur = head;
    for (size_t i = 0; i < data.size(); ++i) {
        cur.push_back(digits[data[i] >> 4]);
        cur.push_back(digits[data[i] & 0xF]);
        if (i + 1 < data.size()) {
            cur.push_back(',');
            // A continuation line starts with two blanks and grows three characters per byte, so
            // it passes 76 characters at 77, after its 25th byte, and is closed with a backslash.
            if (cur.size() > 76) {
                cur.push_back('\\');
                lines.push_back(cur);
                cur = "  ";
            }
        }
    }
    lines.push_back(cur);
    return lines;
}

class HiveFile {
public:
    explicit HiveFile(std::string path) : path_(std::move(path)) { Load(); }

    // Key paths and names are compared without regard to letter case; the last matching line is
    // returned.
    const Item* Find(std::string_view section, std::string_view name) const {
        std::string key = std::string(kRoot) + std::string(section);
        const Item* found = nullptr;
        for (const auto& it : items_)
            if (it.kind == Item::Value && EqualsIgnoreCase(it.keyPath, key) &&
                EqualsIgnoreCase(it.name, name))
                found = &it; // a later line overrides an earlier one, as on import
        return found;
    }

    std::vector<HiveValue> Values() const {
        std::vector<HiveValue> out;
        for (const auto& it : items_)
            if (it.kind == Item::Value)
                out.push_back({it.keyPath, it.name, it.type, it.data});
        return out;
    }

    void SetString(std::string_view section, std::string_view name, std::string_view value) {
        std::string key = std::string(kRoot) + std::string(section);
        Item v;
        v.kind = Item::Value;
        v.keyPath = key;
        v.name = std::string(name);
        v.type = kRegSz;
        v.data = Utf16LeBytes(value, true);
        // The unnamed value is written as @. Text with CR or LF cannot stay in one quoted line,
        // since Load splits lines there, so it is written as hex(1) bytes.
        std::string lhs = (name.empty() ? std::string("@") : Quote(name)) + "=";
        if (value.find_first_of("\r\n") == std::string_view::npos)
            v.lines = {lhs + Quote(value)};
        else
            v.lines = HexLines(lhs, kRegSz, v.data);

        // Find points into items_, so the value is replaced where it stands, its continuation
        // lines included.
        Item* existing = const_cast<Item*>(Find(section, name));
        if (existing) {
            // The key and name keep the spelling found in the file, so a write in another letter
            // case renames nothing.
            v.keyPath = existing->keyPath;
            v.name = existing->name;
            *existing = std::move(v);
            return;
        }
        // Add after the last value of the key's last block, else create the key.
        std::optional<size_t> insertAt;
        // insertAt follows the last bracketed line of the key and then moves over the values right
        // after it: for [K], v1, v2, blank it ends at 3, before the blank line.
        for (size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].kind == Item::Key && EqualsIgnoreCase(items_[i].keyPath, key))
                insertAt = i + 1;
            else if (insertAt && *insertAt == i && items_[i].kind == Item::Value)
                insertAt = i + 1;
        }
        if (insertAt) {
            // The key's spelling is taken from its bracketed line in the file.
            v.keyPath = items_[*insertAt - 1].keyPath;
            items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(*insertAt), std::move(v));
            return;
        }
        // A blank line separates the new block from the one before unless the file already ends
        // with one; a second blank closes the block.
        if (!items_.empty() && !(items_.back().kind == Item::Raw && items_.back().lines[0].empty()))
            items_.push_back(Item{Item::Raw, {""}, {}, {}, 0, {}});
        items_.push_back(Item{Item::Key, {"[" + key + "]"}, key, {}, 0, {}});
        items_.push_back(std::move(v));
        items_.push_back(Item{Item::Raw, {""}, {}, {}, 0, {}});
    }

    // Removes every line of the value (a later line overrides an earlier
    // one, so all of them go). False when there was none.
    bool Remove(std::string_view section, std::string_view name) {
        const std::string key = std::string(kRoot) + std::string(section);
        const auto before = items_.size();
        // The key's bracketed line stays even when its last value goes, so the section remains.
        std::erase_if(items_, [&](const Item& it) {
            return it.kind == Item::Value && EqualsIgnoreCase(it.keyPath, key) &&
                   EqualsIgnoreCase(it.name, name);
        });
        return items_.size() != before;
    }

    void Save() const {
        std::string text;
        for (const auto& it : items_)
            for (const auto& l : it.lines)
                text += l + "\r\n";
        std::string bytes;
        if (encoding_ == Encoding::Utf16Le) {
            // FF FE byte-order mark, then the whole text as UTF-16 LE.
            bytes = "\xFF\xFE";
            for (uint8_t b : Utf16LeBytes(text, false))
                bytes.push_back(static_cast<char>(b));
        } else {
            bytes = (encoding_ == Encoding::Utf8Bom ? "\xEF\xBB\xBF" : "") + text;
        }
        WriteAtomically(bytes);
    }

private:
    void Load() {
        auto fsPath = ToFsPath(path_);
        std::error_code ec;
        // A missing file becomes the header and a blank line in memory only; nothing is written
        // until a Save.
        if (!std::filesystem::exists(fsPath, ec)) {
            // An empty registry: the file is made by the first write.
            items_.push_back(Item{Item::Raw, {std::string(kHeader)}, {}, {}, 0, {}});
            items_.push_back(Item{Item::Raw, {""}, {}, {}, 0, {}});
            return;
        }
        if (std::filesystem::is_directory(fsPath, ec))
            throw RegistryError("Файл реестра " + path_ + " является папкой");
        std::ifstream in(fsPath, std::ios::binary);
        if (!in)
            throw RegistryError("Не удалось прочитать файл реестра " + path_ + " (" + std::strerror(errno) +
                                ")");
        std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad())
            throw RegistryError("Не удалось прочитать файл реестра " + path_);

        std::string text;
        // FF FE selects UTF-16 LE; anything else must be valid UTF-8, with or without its
        // byte-order mark.
        if (raw.size() >= 2 && static_cast<uint8_t>(raw[0]) == 0xFF && static_cast<uint8_t>(raw[1]) == 0xFE) {
            encoding_ = Encoding::Utf16Le;
            if (raw.size() % 2 != 0)
                Fail(path_, 1, "нечётная длина файла в кодировке UTF-16");
            std::u16string u;
            // Starts at 2 to skip the byte-order mark.
            for (size_t i = 2; i + 1 < raw.size(); i += 2)
                u.push_back(static_cast<char16_t>(static_cast<uint8_t>(raw[i]) |
                                                  (static_cast<uint8_t>(raw[i + 1]) << 8)));
            text = Utf16ToUtf8(u);
        } else {
            encoding_ = Encoding::Utf8;
            if (raw.rfind("\xEF\xBB\xBF", 0) == 0) {
                encoding_ = Encoding::Utf8Bom;
                raw.erase(0, 3);
            }
            if (!IsValidUtf8(raw))
                Fail(path_, 1, "файл не является текстом в кодировке UTF-16 или UTF-8");
            text = std::move(raw);
        }
        Parse(text);
    }

    void Parse(const std::string& text) {
        std::vector<std::string> lines;
        {
            std::string cur;
            // CRLF, a lone CR and a lone LF each end a line, so "a\r\n\r\nb" gives "a", "", "b"; a
            // last line without an ending is kept only when it is not empty.
            for (size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\r' || text[i] == '\n') {
                    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                        ++i;
                    lines.push_back(cur);
                    cur.clear();
                } else {
                    cur.push_back(text[i]);
                }
            }
            if (!cur.empty())
                lines.push_back(cur);
        }
        bool sawHeader = false;
        std::string currentKey;
        for (size_t i = 0; i < lines.size(); ++i) {
            const int lineNo = static_cast<int>(i) + 1;
            const std::string& line = lines[i];
            std::string t = line;
            while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
                t.pop_back();
            size_t lead = t.find_first_not_of(" \t");
            // Blank and ';' comment lines are kept as Raw wherever they stand, so comments may
            // come before the header.
            if (lead == std::string::npos || t[lead] == ';') {
                items_.push_back(Item{Item::Raw, {line}, {}, {}, 0, {}});
                continue;
            }
            t.erase(0, lead);
            if (!sawHeader) {
                // The first line that is neither blank nor a comment must be exactly the header,
                // once its outer blanks are trimmed.
                if (t != kHeader)
                    Fail(path_, lineNo, "ожидался заголовок \"" + std::string(kHeader) + "\"");
                sawHeader = true;
                items_.push_back(Item{Item::Raw, {line}, {}, {}, 0, {}});
                continue;
            }
            if (t[0] == '[') {
                // "[x]" is the shortest key line; a "[-" line would delete a key, which the hive
                // cannot keep.
                if (t.back() != ']' || t.size() < 3)
                    Fail(path_, lineNo, "неверная строка раздела");
                if (t[1] == '-')
                    Fail(path_, lineNo, "удаление разделов в файле реестра не поддерживается");
                // Every following value belongs to this key until the next bracketed line.
                currentKey = t.substr(1, t.size() - 2);
                items_.push_back(Item{Item::Key, {line}, currentKey, {}, 0, {}});
                continue;
            }
            if (currentKey.empty())
                Fail(path_, lineNo, "значение вне раздела");
            Item v;
            v.kind = Item::Value;
            v.keyPath = currentKey;
            v.lines.push_back(line);
            size_t pos = 0;
            if (t[0] == '@') {
                pos = 1;
            } else if (t[0] == '"') {
                auto name = ParseQuoted(t, pos);
                if (!name)
                    Fail(path_, lineNo, "неверное имя значения");
                v.name = *name;
            } else {
                Fail(path_, lineNo, "ожидался раздел в квадратных скобках или значение");
            }
            // The '=' must follow the name directly: `"a" = "b"` fails here, as only the line's
            // outer blanks were trimmed.
            if (pos >= t.size() || t[pos] != '=')
                Fail(path_, lineNo, "после имени значения ожидался знак '='");
            std::string rhs = t.substr(pos + 1);
            if (rhs == "-")
                Fail(path_, lineNo, "удаление значений в файле реестра не поддерживается");
            // The closing quote must end the line; the text is stored as a string with its
            // terminating NUL.
            if (!rhs.empty() && rhs[0] == '"') {
                size_t q = 0;
                auto s = ParseQuoted(rhs, q);
                if (!s || q != rhs.size())
                    Fail(path_, lineNo, "неверное строковое значение");
                v.type = kRegSz;
                v.data = Utf16LeBytes(*s, true);
            } else if (rhs.rfind("dword:", 0) == 0) {
                // The digits are read most significant first and stored little-endian:
                // dword:00000102 gives 02 01 00 00.
                std::string hex = rhs.substr(6);
                if (hex.size() != 8)
                    Fail(path_, lineNo, "значению dword нужны восемь шестнадцатеричных цифр");
                uint32_t n = 0;
                for (char c : hex) {
                    int d = HexDigit(c);
                    if (d < 0)
                        Fail(path_, lineNo, "неверное значение dword");
                    n = n * 16 + static_cast<uint32_t>(d);
                }
                v.type = kRegDword;
                for (int b = 0; b < 4; ++b)
                    v.data.push_back(static_cast<uint8_t>(n >> (8 * b)));
            } else if (rhs.rfind("hex", 0) == 0) {
                size_t colon = rhs.find(':');
                if (colon == std::string::npos)
                    Fail(path_, lineNo, "неверное шестнадцатеричное значение");
                std::string kind = rhs.substr(0, colon);
                if (kind == "hex") {
                    v.type = 3;
                } else if (kind.size() > 5 && kind.rfind("hex(", 0) == 0 && kind.back() == ')') {
                    try {
                        size_t used = 0;
                        v.type =
                            static_cast<uint32_t>(std::stoul(kind.substr(4, kind.size() - 5), &used, 16));
                        if (used != kind.size() - 5)
                            throw std::invalid_argument("type");
                    } catch (const std::exception&) {
                        Fail(path_, lineNo, "неверный тип шестнадцатеричного значения");
                    }
                } else {
                    Fail(path_, lineNo, "неверное шестнадцатеричное значение");
                }
                std::string bytes = rhs.substr(colon + 1);
                // Each trailing backslash pulls in the next line; its raw text joins v.lines so
                // that Save writes it back unchanged, and its trimmed text joins the bytes. Errors
                // still name the value's first line.
                while (!bytes.empty() && bytes.back() == '\\') {
                    bytes.pop_back();
                    if (++i >= lines.size())
                        Fail(path_, lineNo, "шестнадцатеричное значение продолжается за концом файла");
                    v.lines.push_back(lines[i]);
                    std::string next = lines[i];
                    size_t b = next.find_first_not_of(" \t");
                    next = b == std::string::npos ? std::string() : next.substr(b);
                    while (!next.empty() && (next.back() == ' ' || next.back() == '\t'))
                        next.pop_back();
                    bytes += next;
                }
                std::stringstream ss(bytes);
                std::string byte;
                // Each comma-separated piece must be exactly two hex digits; "hex:" with nothing
                // after it gives empty data.
                while (std::getline(ss, byte, ',')) {
                    if (byte.size() != 2 || HexDigit(byte[0]) < 0 || HexDigit(byte[1]) < 0)
                        Fail(path_, lineNo, "неверный шестнадцатеричный байт \"" + byte + "\"");
                    v.data.push_back(static_cast<uint8_t>(HexDigit(byte[0]) * 16 + HexDigit(byte[1])));
                }
            } else {
                Fail(path_, lineNo, "неизвестный тип значения");
            }
            items_.push_back(std::move(v));
        }
        // A file holding only blank or comment lines is rejected.
        if (!sawHeader)
            Fail(path_, 1, "ожидался заголовок \"" + std::string(kHeader) + "\"");
    }

    // The file is replaced whole through a fresh temporary file beside it, so
    // that a failed save leaves the old file. A hive that is a link is saved
    // at the file the link names, which keeps its mode and owner.
    void WriteAtomically(const std::string& bytes) const {
        auto target = ToFsPath(path_);
        std::error_code ec;
        // symlink_status keeps a link, even a dangling one, from counting as absent; parent
        // folders are made only for a path that does not exist, and a failure there is left to the
        // write to report.
        if (target.has_parent_path() && !std::filesystem::exists(std::filesystem::symlink_status(target, ec)))
            std::filesystem::create_directories(target.parent_path(), ec);
        try {
            WriteFileReplacing(path_, bytes, {.throughLink = true, .newFileMode = 0600});
        } catch (const FileError& e) {
            // The file layer's FileError is rewrapped so that callers only see RegistryError.
            throw RegistryError("Не удалось сохранить файл реестра " + path_ + ": " + e.what());
        }
    }

    std::string path_;
    Encoding encoding_ = Encoding::Utf16Le;
    std::vector<Item> items_;
};

class HiveKey : public RegistryKey {
public:
    explicit HiveKey(const std::string& path) : hive_(path) {}

    // Empty data reads as "" whatever its type; only non-empty data of another type is an error.
    std::string ReadString(std::string_view section, std::string_view name, std::string_view def) override {
        const Item* v = hive_.Find(section, name);
        if (!v)
            return std::string(def);
        if (v->data.empty())
            return {};
        if (v->type != kRegSz && v->type != kRegExpandSz)
            throw RegistryError("Неверный тип данных значения '" + std::string(name) + "'");
        return TextUpToNul(v->data);
    }

    // Every write saves the whole file at once, so the default Flush has nothing left to do. The
    // items were read when Open built this key, so a change another process made since then is
    // overwritten.
    void WriteString(std::string_view section, std::string_view name, std::string_view value) override {
        hive_.SetString(section, name, value);
        hive_.Save();
    }

    void DeleteValue(std::string_view section, std::string_view name) override {
        // Nothing is saved when nothing was removed, so deleting an absent value never creates the
        // file.
        if (hive_.Remove(section, name))
            hive_.Save();
    }

private:
    HiveFile hive_;
};

class HiveRegistry : public Registry {
public:
    explicit HiveRegistry(std::string path) : path_(std::move(path)) {}
    // Each Open builds a HiveKey, which reads the file afresh.
    std::unique_ptr<RegistryKey> Open() override { return std::make_unique<HiveKey>(path_); }

private:
    std::string path_;
};

} // namespace

std::vector<HiveValue> ReadHiveValues(const std::string& path) {
    // Values lists every value line in file order, later duplicates included.
    return HiveFile(path).Values();
}

std::unique_ptr<Registry> MakeHiveRegistry(std::string path) {
    return std::make_unique<HiveRegistry>(std::move(path));
}

#ifndef _WIN32
std::unique_ptr<Registry> MakeSystemRegistry(const std::string& hivePath) {
    return MakeHiveRegistry(hivePath);
}
#endif

} // namespace platform
