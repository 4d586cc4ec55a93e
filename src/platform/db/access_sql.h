// The part of Access SQL that the kit's operations send, translated into the
// engine's SQL. Every name is resolved against the schema first, so a
// statement naming a missing table or column fails as it does on the Access
// engine; every literal becomes a bound parameter. Whatever lies outside the
// subset is refused with an EngineError that names the statement: nothing is
// ever run as a different statement.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/errors.h"
#include "platform/db/schema.h"
#include "platform/db/value.h"

namespace platform::db {

struct Translation {
    enum class Kind { Select, CreateTable, AddColumns, AlterColumn, Insert, Update };
    Kind kind = Kind::Select;

    // Select, CreateTable, Insert, Update: one statement of the engine.
    std::string sql;
    std::vector<Value> params;         // in storage form (see StorageValue)
    std::vector<ResultColumn> columns; // Select

    // AddColumns, AlterColumn (and the table created by CreateTable).
    std::string table;                  // the stored name
    std::vector<ColumnInfo> newColumns; // AddColumns: the columns to add; AlterColumn: the new definition
};

// Translates one Access SQL statement. Raises EngineError for a statement
// outside the subset, a missing table or column, an existing table or column
// that the statement would create, and a literal that its column cannot hold.
Translation TranslateAccessSql(std::string_view statement, SchemaLookup& schema);

// True when the text is a SELECT (what opens as rows rather than executes).
bool IsSelectStatement(std::string_view statement);

// A value in the form the engine stores for a field of type `t`: Booleans
// as -1/0, date-times as ISO text.
Value StorageValue(const Value& v);

} // namespace platform::db
