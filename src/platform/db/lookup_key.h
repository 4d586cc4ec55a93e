// The key form of values for dataset lookups: a byte string that is equal for
// two values exactly when a field of the given type finds them equal (texts
// letter case ignored, numbers by value whether given as number or text,
// Booleans and dates by what they mean). Engine-neutral.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/db/value.h"

namespace platform::db {

// Appends the key form of `v` compared as a field of type `t` compares. False
// when the value can equal nothing in such a field (a text that is no number
// for a numeric field, say); `out` is then left partly written.
bool AppendKeyPart(std::string& out, const Value& v, FieldType t);

// Appends the text with letter case folded (simple folding, as the text
// collation compares).
void AppendFolded(std::string& out, std::string_view s);

// The key of a whole number for a numeric field, the bytes AppendKeyPart
// gives, without building a string.
class IntegerKey {
public:
    explicit IntegerKey(int64_t v) {
        bytes_[0] = 'I';
        std::memcpy(bytes_ + 1, &v, sizeof v);
    }
    std::string_view View() const { return std::string_view(bytes_, sizeof bytes_); }

private:
    char bytes_[1 + sizeof(int64_t)];
};

} // namespace platform::db
