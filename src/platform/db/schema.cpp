/*
 * Translates between ColumnInfo and the engine's column declarations. ColumnDefinition writes a
 * declared type, such as INT, BIT, DATETIME, VARCHAR(n) or DOUBLE, plus named CHECK constraints.
 * ColumnFromDeclaration reads the type back by substring tests on the upper-cased declaration. The
 * two must agree: any type name written by ColumnDefinition has to land in the same FieldType when
 * it is read back.
 */
#include "platform/db/schema.h"

#include "platform/db/sql_literal.h"
#include "platform/text.h"

namespace platform::db {

namespace {

// Only ASCII letters are changed, which is all the declared type names need.
std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Reads a size from the first parenthesised part of a declaration. "VARCHAR(50)" gives 50, while
// "DECIMAL(10,2)", "()" and a declaration without parentheses give 0, which means no limit.
int SizeIn(std::string_view declared) {
    auto open = declared.find('(');
    auto close = declared.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return 0;
    int n = 0;
    for (char c : declared.substr(open + 1, close - open - 1)) {
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

} // namespace

// Returns the first column whose name matches.
int TableInfo::IndexOf(std::string_view n) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (EqualsIgnoreCase(columns[i].name, n))
            return static_cast<int>(i);
    return -1;
}

std::string QuoteName(std::string_view name) {
    return Enclosed(name, '"', '"');
}

std::string ColumnDefinition(const ColumnInfo& c) {
    const std::string q = QuoteName(c.name);
    auto check = [&](std::string_view kind, const std::string& condition) {
        // The constraint is named by its kind followed by the column name, for example
        // "len:Title". Fail looks for "failed: " plus the kind in the engine's message to choose
        // the Access error.
        return " CONSTRAINT " + QuoteName(std::string(kind) + c.name) + " CHECK(" + condition + ")";
    };
    const std::string key = c.primaryKey ? " NOT NULL PRIMARY KEY" : "";
    switch (c.type) {
    case FieldType::AutoInc:
        // A counter has no size, key flag or check. INTEGER PRIMARY KEY makes it the rowid, and
        // the AUTOINCREMENT in the table's text is what ColumnFromDeclaration later uses to tell
        // it from a plain INTEGER key.
        return q + " INTEGER PRIMARY KEY AUTOINCREMENT";
    case FieldType::Integer:
        return q + " INT" + key +
               check(kIntegerCheck, q + " IS NULL OR (typeof(" + q + ") = 'integer' AND " + q +
                                        " BETWEEN -2147483648 AND 2147483647)");
    case FieldType::Boolean:
        // ON CONFLICT REPLACE on NOT NULL stores the default 0 whenever a Null is written, instead
        // of failing.
        return q + " BIT NOT NULL ON CONFLICT REPLACE DEFAULT 0" + (c.primaryKey ? " PRIMARY KEY" : "");
    case FieldType::DateTime:
        return q + " DATETIME" + key +
               check(kDateCheck, q + " IS NULL OR (typeof(" + q + ") = 'text' AND " + q + " GLOB " +
                                     QuotedText("[0-9][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9] "
                                                "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]") +
                                     ")");
    case FieldType::WideString: {
        // A size of 0 means none was given, so the column gets 255 characters by default.
        const int size = c.size > 0 ? c.size : kDefaultTextSize;
        return q + " VARCHAR(" + std::to_string(size) + ")" + key + " COLLATE " + kTextCollation +
               check(kLengthCheck, "length(" + q + ") <= " + std::to_string(size));
    }
    case FieldType::Float:
        return q + " DOUBLE" + key;
    case FieldType::Unknown:
        break;
    }
    // An unknown type has no declared type at all, only the name and the key clause.
    return q + key;
}

ColumnInfo ColumnFromDeclaration(std::string name, std::string_view declaredType, bool primaryKey,
                                 bool autoIncrementTable, bool notNullWithDefault) {
    ColumnInfo c;
    c.name = std::move(name);
    c.primaryKey = primaryKey;
    // The fifth argument sets hasDefault as given; a counter column always gets it.
    c.hasDefault = notNullWithDefault;
    const std::string t = Upper(declaredType);
    // Only the exact declaration INTEGER in a key column of a table whose text says AUTOINCREMENT
    // is a counter. Any other INTEGER key falls through to Integer.
    if (t == "INTEGER" && primaryKey && autoIncrementTable) {
        c.type = FieldType::AutoInc;
        c.hasDefault = true;
    } else if (t.find("INT") != std::string::npos) {
        c.type = FieldType::Integer;
    } else if (t == "BIT" || t.find("BOOL") != std::string::npos) {
        c.type = FieldType::Boolean;
    } else if (t.find("DATE") != std::string::npos || t.find("TIME") != std::string::npos) {
        c.type = FieldType::DateTime;
    } else if (t.find("CHAR") != std::string::npos || t.find("TEXT") != std::string::npos ||
               t.find("CLOB") != std::string::npos || t.find("STRING") != std::string::npos) {
        c.type = FieldType::WideString;
        c.size = SizeIn(t);
    } else if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos ||
               t.find("DOUB") != std::string::npos) {
        // A declaration that matches none of the tests stays FieldType::Unknown.
        c.type = FieldType::Float;
    }
    return c;
}

} // namespace platform::db
