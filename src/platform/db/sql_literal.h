// Text values written into SQL texts as the operations build them (and as the
// engine's own SQL writes them too): between single quotes, with every single
// quote inside doubled.
#pragma once

#include <string>
#include <string_view>

namespace platform::db {

inline std::string QuotedText(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

} // namespace platform::db
