// What the engine knows of a table: its columns in table order with the
// Access type each was declared with, and how such a column is written in the
// engine's own DDL.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/value.h"

namespace platform::db {

inline constexpr int kDefaultTextSize = 255;
inline constexpr int kMaxTextSize = 255;

struct ColumnInfo {
    std::string name;
    FieldType type = FieldType::Unknown;
    int size = 0; // text fields: the most characters a value may have (0: no limit)
    bool primaryKey = false;
    bool hasDefault = false; // the engine fills a Null or missing value
};

struct TableInfo {
    std::string name;
    std::vector<ColumnInfo> columns;

    // Index of the column named `name` (letter case ignored), -1 when none.
    int IndexOf(std::string_view name) const;
};

// A column of a result: what a dataset's field definition says of it.
struct ResultColumn {
    std::string name; // as the dataset names the field
    FieldType type = FieldType::Unknown;
    int size = 0;
};

// Looks up tables by name, letter case ignored. nullptr when there is none.
class SchemaLookup {
public:
    virtual ~SchemaLookup() = default;
    virtual const TableInfo* FindTable(std::string_view name) = 0;
};

// A name as an identifier of the engine's SQL.
std::string QuoteName(std::string_view name);

// The engine's definition of a column: the declared type tells the Access
// type back when the schema is read; text columns compare through the
// case-insensitive collation and refuse values longer than their size; 32-bit
// integer and date columns refuse values of another kind; Boolean columns keep
// 0 for Null, as a Yes/No field does.
std::string ColumnDefinition(const ColumnInfo& c);

// The Access type of a column as the engine declared it.
ColumnInfo ColumnFromDeclaration(std::string name, std::string_view declaredType, bool primaryKey,
                                 bool autoIncrementTable, bool notNullWithDefault);

// Names of the CHECK constraints, so that a failure can be reported as the
// Access engine would.
inline constexpr std::string_view kLengthCheck = "len:";
inline constexpr std::string_view kIntegerCheck = "int:";
inline constexpr std::string_view kDateCheck = "date:";

// The collation that text columns use: letter case ignored for every script.
inline constexpr const char* kTextCollation = "ACCESS_TEXT";

} // namespace platform::db
