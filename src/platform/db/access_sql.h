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

struct ResultColumn {
    std::string name; // as the dataset names the field
    FieldType type = FieldType::Unknown;
    int size = 0;
};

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

// The engine's errors in the voice of the Access engine.
namespace messages {
std::string TableNotFound(std::string_view table);
std::string ColumnNotFound(std::string_view column);
std::string TableExists(std::string_view table);
std::string ColumnExists(std::string_view column, std::string_view table);
std::string Syntax(std::string_view detail, std::string_view statement);
std::string TypeMismatch();
std::string FieldTooSmall();
std::string NullKey();
std::string DuplicateKey();
std::string FileNotFound(std::string_view path);
std::string NotADatabase(std::string_view path);
std::string InvalidPassword();
std::string FileInUse(std::string_view path);
std::string Locked();
std::string ReadOnly();
} // namespace messages

// Provider error numbers (HRESULT-like values the components report).
namespace codes {
inline constexpr long kGeneric = -2147467259;     // 0x80004005
inline constexpr long kSyntax = -2147217900;      // 0x80040E14
inline constexpr long kNoSuchTable = -2147217865; // 0x80040E37
inline constexpr long kNoValue = -2147217904;     // 0x80040E10
inline constexpr long kBadPassword = -2147217843; // 0x80040E4D
inline constexpr long kIntegrity = -2147217900;   // reported like the engine's statement errors
} // namespace codes

EngineError MakeEngineError(std::string description, long number = codes::kGeneric);

} // namespace platform::db
