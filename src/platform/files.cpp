// The parts of the file functions that are the same on every system.
#include "platform/files.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/paths.h"
#include "platform/text.h"

namespace platform {

namespace {

bool StartsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

// Pairs the bytes into 16-bit units in the given order and drops an odd last byte: bytes 41 00
// give 0x0041 little-endian and 0x4100 big-endian.
std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
    }
    return Utf16ToUtf8(units); // a lone surrogate becomes U+FFFD
}

} // namespace

std::vector<std::string> DecodeTextLines(std::string_view bytes, int ansiCodePage) {
    std::string text;
    // Byte-order marks are checked before the code page and stripped: EF BB BF means UTF-8 (code
    // page 65001), FF FE little-endian UTF-16, FE FF big-endian.
    if (StartsWith(bytes, "\xEF\xBB\xBF"))
        text = DecodeCodePage(bytes.substr(3), 65001); // a broken sequence becomes U+FFFD
    else if (StartsWith(bytes, "\xFF\xFE"))
        text = DecodeUtf16(bytes.substr(2), false);
    else if (StartsWith(bytes, "\xFE\xFF"))
        text = DecodeUtf16(bytes.substr(2), true);
    else
        text = DecodeCodePage(bytes, ansiCodePage);

    std::vector<std::string> lines;
    size_t i = 0;
    while (i < text.size()) {
        const size_t end = text.find_first_of("\r\n", i);
        if (end == std::string::npos) {
            lines.push_back(text.substr(i));
            break;
        }
        lines.push_back(text.substr(i, end - i));
        // CR LF counts as one break. For a CR LF b CR, the first break skips two bytes and the
        // last one ends the text, giving just "a" and "b"; a LF LF b gives an empty middle line.
        i = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

std::vector<std::string> LoadTextLines(const std::string& path, int ansiCodePage) {
    auto fail = [&path](const std::string& reason) {
        return FileError("Не удается открыть файл \"" + path + "\"" + reason);
    };
    if (DirectoryExists(path))
        throw fail(": это папка");
    // Cleared so that a reason is shown only when this open set errno; otherwise the message ends
    // at the quoted path.
    errno = 0;
    std::ifstream in(ToFsPath(path), std::ios::binary);
    if (!in)
        throw fail(errno ? " (" + std::generic_category().message(errno) + ")" : "");
    std::string bytes;
    char buf[65536];
    // The last read is short and reports failure, yet gcount still counts its bytes, so the
    // condition keeps them.
    while (in.read(buf, sizeof buf) || in.gcount() > 0)
        bytes.append(buf, static_cast<size_t>(in.gcount()));
    if (in.bad())
        throw fail(": ошибка чтения");
    return DecodeTextLines(bytes, ansiCodePage);
}

} // namespace platform
