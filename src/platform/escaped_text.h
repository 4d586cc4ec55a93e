// Text kept on one line: tab, line breaks and backslash written as \t, \n, \r
// and \\ (the fields of an update's journal, the rows kitdb prints).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline std::string EscapeLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// nullopt for a backslash that starts no escape of EscapeLine.
inline std::optional<std::string> UnescapeLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (++i >= text.size())
            return std::nullopt;
        switch (text[i]) {
        case 't':
            out.push_back('\t');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case '\\':
            out.push_back('\\');
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

} // namespace platform
