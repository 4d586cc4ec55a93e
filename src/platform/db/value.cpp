/*
 * Implements the date-time text forms, value-to-text conversion, the text parsers and the
 * conversion of a value to a field's type. The helpers read digits and separators at a position
 * that each parser advances through the trimmed text, and a parse fails unless it stops exactly at
 * the end. ConvertForField dispatches first on the field type and then on the value's kind. Texts
 * go through FromText, which turns blank text into Null and raises DatasetError naming the field
 * when the text does not parse.
 */
#include "platform/db/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/db/errors.h"
#include "platform/text.h"

namespace platform::db {

namespace {

// Only spaces and tabs are trimmed; a newline or other whitespace stays and makes the parsers
// fail.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12; Valid checks the month before it calls this.
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Reads an unsigned decimal number of 1..maxDigits digits at `pos`.
bool ReadNumber(std::string_view s, size_t& pos, int maxDigits, int& out) {
    size_t start = pos;
    out = 0;
    // The digit limit splits runs: with maxDigits 2, "123" reads 12 and leaves "3" for the next
    // step, which then fails.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && static_cast<int>(pos - start) < maxDigits)
        out = out * 10 + (s[pos++] - '0');
    // False when no digit stands at pos; out is then 0.
    return pos > start;
}

bool Expect(std::string_view s, size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

std::string TwoDigits(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

[[noreturn]] void CannotConvert(const Value& v, const std::string& fieldName, const char* what) {
    throw DatasetError("'" + v.ToText() + "' " + what + " (поле " + fieldName + ")");
}

} // namespace

bool DateTime::Valid() const {
    // The year must be 100..9999, so a two-digit year such as 24 is refused rather than put in a
    // century.
    return year >= 100 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month) && hour >= 0 && hour < 24 && minute >= 0 && minute < 60 &&
           second >= 0 && second < 60;
}

std::string DateTime::Iso() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return buf;
}

std::optional<DateTime> DateTime::FromIso(std::string_view text) {
    DateTime d;
    size_t p = 0;
    text = Trim(text);
    // The ISO date part is required, with a year of up to four digits first.
    if (!ReadNumber(text, p, 4, d.year) || !Expect(text, p, '-') || !ReadNumber(text, p, 2, d.month) ||
        !Expect(text, p, '-') || !ReadNumber(text, p, 2, d.day))
        return std::nullopt;
    // The time is optional and may follow a space or a T. Seconds are optional and stay 0, so a
    // time of 7:08 reads as 07:08:00.
    if (p < text.size()) {
        if (!(Expect(text, p, ' ') || Expect(text, p, 'T')) || !ReadNumber(text, p, 2, d.hour) ||
            !Expect(text, p, ':') || !ReadNumber(text, p, 2, d.minute))
            return std::nullopt;
        if (Expect(text, p, ':') && !ReadNumber(text, p, 2, d.second))
            return std::nullopt;
    }
    // Trailing text is refused, and Valid catches impossible days such as 31 in a 30-day month.
    if (p != text.size() || !d.Valid())
        return std::nullopt;
    return d;
}

std::string DateTime::Regional() const {
    std::string s = TwoDigits(day) + "." + TwoDigits(month) + "." + std::to_string(year);
    // Hours are not padded, but minutes and seconds are, for example 9:05:00.
    if (hour || minute || second)
        s += " " + std::to_string(hour) + ":" + TwoDigits(minute) + ":" + TwoDigits(second);
    return s;
}

std::optional<DateTime> DateTime::Parse(std::string_view text) {
    // ISO is tried first; a regional text fails it at the '.', where FromIso expects '-'.
    if (auto iso = FromIso(text))
        return iso;
    DateTime d;
    size_t p = 0;
    text = Trim(text);
    // Day and month take one or two digits; the year takes up to four, but Valid still needs at
    // least 100.
    if (!ReadNumber(text, p, 2, d.day) || !Expect(text, p, '.') || !ReadNumber(text, p, 2, d.month) ||
        !Expect(text, p, '.') || !ReadNumber(text, p, 4, d.year))
        return std::nullopt;
    if (p < text.size()) {
        // Unlike the ISO form, only a space may separate the time here.
        if (!Expect(text, p, ' ') || !ReadNumber(text, p, 2, d.hour) || !Expect(text, p, ':') ||
            !ReadNumber(text, p, 2, d.minute))
            return std::nullopt;
        if (Expect(text, p, ':') && !ReadNumber(text, p, 2, d.second))
            return std::nullopt;
    }
    if (p != text.size() || !d.Valid())
        return std::nullopt;
    return d;
}

const char* FieldTypeName(FieldType t) {
    // Unknown and any value outside the enumeration both give "Unknown".
    switch (t) {
    case FieldType::AutoInc:
        return "AutoInc";
    case FieldType::Integer:
        return "Integer";
    case FieldType::Boolean:
        return "Boolean";
    case FieldType::DateTime:
        return "DateTime";
    case FieldType::WideString:
        return "WideString";
    case FieldType::Float:
        return "Float";
    case FieldType::Unknown:
        break;
    }
    return "Unknown";
}

std::string Value::ToText() const {
    switch (kind()) {
    case Kind::Null:
        return {};
    case Kind::Integer:
        return std::to_string(Int());
    case Kind::Float: {
        // Fifteen significant digits and the decimal comma, whatever the process's locale.
        char buf[64];
        // General format with 15 significant digits: 1.0/3 gives "0,333333333333333", and 1e20
        // gives "1e+20".
        const auto r = std::to_chars(buf, buf + sizeof buf, Float(), std::chars_format::general, 15);
        std::string s(buf, r.ptr);
        for (char& c : s)
            if (c == '.')
                c = ',';
        return s;
    }
    case Kind::Boolean:
        return Bool() ? "True" : "False";
    case Kind::Text:
        return Text();
    case Kind::DateTime:
        return Date().Regional();
    }
    return {};
}

std::string Value::InvariantText() const {
    switch (kind()) {
    case Kind::Float: {
        char buf[64];
        // This is the shortest form that reads back as the same double, with a point, for example
        // 0.1 gives "0.1".
        const auto r = std::to_chars(buf, buf + sizeof buf, Float());
        return std::string(buf, r.ptr);
    }
    case Kind::DateTime:
        return Date().Iso();
    default:
        return ToText();
    }
}

std::optional<int64_t> ParseInteger(std::string_view text) {
    text = Trim(text);
    // from_chars rejects a leading '+', so it is stripped here; a '-' is accepted.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Empty text, overflow outside int64 or any trailing character gives nullopt.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

std::optional<double> ParseNumber(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    // A copy is needed because commas are rewritten to points in place.
    std::string s(text);
    for (char& c : s) {
        // Every comma becomes a point, so "1,5" reads 1.5, while "1,000.5" becomes "1.000.5" and
        // fails the end check.
        if (c == ',')
            c = '.';
        // Only plain decimal notation: no hexadecimal, infinity or NaN.
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return std::nullopt;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Overflow such as 1e999 fails through ec; the isfinite check keeps infinities out in any
    // case.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<bool> ParseBoolean(std::string_view text) {
    // Words in either language come first; then any number counts, nonzero as true: "0,0" gives
    // false and "-1" gives true.
    std::string folded = FoldCase(Trim(text));
    if (folded == "true" || folded == "да" || folded == "истина" || folded == "yes")
        return true;
    if (folded == "false" || folded == "нет" || folded == "ложь" || folded == "no")
        return false;
    if (auto n = ParseNumber(folded))
        return *n != 0;
    return std::nullopt;
}

// A text for a typed field: blank text is Null, anything else must parse.
template <typename Parse>
Value FromText(const Value& v, const std::string& fieldName, Parse parse, const char* notValid) {
    // Text of only spaces and tabs becomes Null rather than an error.
    if (Trim(v.Text()).empty())
        return {};
    if (auto parsed = parse(v.Text()))
        return Value(*parsed);
    CannotConvert(v, fieldName, notValid);
}

Value ConvertForField(const Value& v, FieldType t, const std::string& fieldName) {
    using K = Value::Kind;
    // Null passes through unchanged for every field type.
    if (v.IsNull())
        return v;
    switch (t) {
    case FieldType::AutoInc:
    case FieldType::Integer:
        switch (v.kind()) {
        case K::Integer:
            return v;
        case K::Float:
            // Under the default rounding mode, halves go to the even neighbour: 2.5 gives 2 and
            // 3.5 gives 4.
            return Value(static_cast<int64_t>(std::nearbyint(v.Float())));
        case K::Boolean:
            // True becomes -1 and false becomes 0, both here and for Float fields.
            return Value(int64_t{v.Bool() ? -1 : 0});
        case K::Text:
            return FromText(
                v, fieldName, [](const std::string& x) { return ParseInteger(x); },
                "не является допустимым целым числом");
        default:
            CannotConvert(v, fieldName, "не может быть преобразовано в целое число");
        }
    case FieldType::Float:
        switch (v.kind()) {
        case K::Integer:
            return Value(static_cast<double>(v.Int()));
        case K::Float:
            return v;
        case K::Boolean:
            return Value(v.Bool() ? -1.0 : 0.0);
        case K::Text:
            return FromText(
                v, fieldName, [](const std::string& x) { return ParseNumber(x); },
                "не является допустимым числом");
        default:
            CannotConvert(v, fieldName, "не может быть преобразовано в число");
        }
    case FieldType::Boolean:
        switch (v.kind()) {
        case K::Boolean:
            return v;
        case K::Integer:
            // Any nonzero number is true, for example -1 or 2.
            return Value(v.Int() != 0);
        case K::Float:
            return Value(v.Float() != 0);
        case K::Text:
            return FromText(
                v, fieldName, [](const std::string& x) { return ParseBoolean(x); },
                "не является допустимым логическим значением");
        default:
            CannotConvert(v, fieldName, "не может быть преобразовано в логическое значение");
        }
    case FieldType::DateTime:
        switch (v.kind()) {
        case K::DateTime:
            return v;
        case K::Text:
            return FromText(
                v, fieldName, [](const std::string& x) { return DateTime::Parse(x); },
                "не является допустимой датой и временем");
        default:
            CannotConvert(v, fieldName, "не может быть преобразовано в дату и время");
        }
    case FieldType::WideString:
        // Any other kind takes its regional text: Float 1.5 gives "1,5" and a Boolean gives
        // "True".
        return v.kind() == K::Text ? v : Value(v.ToText());
    case FieldType::Unknown:
        break;
    }
    // A field of Unknown type takes the value unchanged.
    return v;
}

} // namespace platform::db
