// Text values written into SQL texts as the operations build them (and as the
// engine's own SQL writes them too): between single quotes, with every single
// quote inside doubled.
#pragma once

#include <string>
#include <string_view>

namespace platform::db {

// A value between `open` and `close` with every `close` inside doubled: how
// SQL texts quote texts and names, and connection texts their values.
inline std::string Enclosed(std::string_view value, char open, char close) {
    std::string out(1, open);
    for (char c : value) {
        out += c;
        if (c == close)
            out += close;
    }
    return out + close;
}

inline std::string QuotedText(std::string_view value) {
    return Enclosed(value, '\'', '\'');
}

} // namespace platform::db
