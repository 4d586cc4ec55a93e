// A general value as the datasets hand it out and take it in: Null, a whole
// number, a fractional number, a Boolean, a text or a date-time. Conversions
// to and from text follow the kit's regional settings (Russian: dd.mm.yyyy,
// decimal comma) where the components would use them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace platform::db {

struct DateTime {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
    auto operator<=>(const DateTime&) const = default;

    bool Valid() const;
    // "YYYY-MM-DD HH:MM:SS", the form the engine stores.
    std::string Iso() const;
    static std::optional<DateTime> FromIso(std::string_view text);
    // "dd.mm.yyyy", followed by " h:mm:ss" unless the time is midnight.
    std::string Regional() const;
    // The regional form (with or without a time, seconds optional) or the ISO form.
    static std::optional<DateTime> Parse(std::string_view text);
};

// The data types of fields that callers tell apart.
enum class FieldType { Unknown, AutoInc, Integer, Boolean, DateTime, WideString, Float };

const char* FieldTypeName(FieldType t);

class Value {
public:
    enum class Kind { Null, Integer, Float, Boolean, Text, DateTime };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(int v) : v_(int64_t{v}) {}
    Value(int64_t v) : v_(v) {}
    Value(double v) : v_(v) {}
    Value(bool v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(DateTime v) : v_(v) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool IsNull() const { return kind() == Kind::Null; }

    int64_t Int() const { return std::get<int64_t>(v_); }
    double Float() const { return std::get<double>(v_); }
    bool Bool() const { return std::get<bool>(v_); }
    const std::string& Text() const { return std::get<std::string>(v_); }
    const DateTime& Date() const { return std::get<DateTime>(v_); }

    // The general value-to-text conversion: Null gives "", a Boolean "True" or
    // "False", a fractional number uses the decimal comma, a date-time its
    // regional form.
    std::string ToText() const;
    // The text of the value without regional settings, which a field reads
    // back as the very same value: a fractional number in the shortest form
    // that gives it back exactly, with a decimal point; a date-time in its ISO
    // form; anything else as ToText gives it.
    std::string InvariantText() const;

    bool operator==(const Value&) const = default;

private:
    std::variant<std::monostate, int64_t, double, bool, std::string, DateTime> v_;
};

// Text to number, as a field converts it: blanks around are allowed, the
// decimal separator may be a comma or a point, whatever the process's locale.
// nullopt for anything else.
std::optional<int64_t> ParseInteger(std::string_view text);
std::optional<double> ParseNumber(std::string_view text);
std::optional<bool> ParseBoolean(std::string_view text);

// A value converted to what a field of type `t` (text fields: of `size`
// characters at most, 0 for no limit) holds. Raises DatasetError naming the
// field when the value cannot be converted.
Value ConvertForField(const Value& v, FieldType t, const std::string& fieldName);

} // namespace platform::db
