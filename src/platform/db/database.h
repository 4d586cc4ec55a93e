// One open database file as the components use it: the Access SQL subset, the
// rows of a table, single rows written by table datasets. The engine behind it
// is chosen by the build (SQLCipher on Linux, sqlcipher_database.h; ODBC to
// the Access engine on Windows, odbc_database_win32.cpp); the components
// above know only this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/errors.h"
#include "platform/db/schema.h"
#include "platform/db/value.h"

namespace platform::db {

struct ResultSet {
    std::vector<ResultColumn> columns;
    std::vector<std::vector<Value>> rows;
    std::vector<int64_t> rowids; // rows read from a table: the engine's row of each
};

class Database : public SchemaLookup {
public:
    // Opens an existing file. A non-empty password opens a protected file; it
    // is not needed for a file that has none (as the Access engine ignores a
    // password given for an unprotected file). Raises EngineError for a
    // missing file, a file that is not a database, a wrong or missing password
    // and a file that another program holds exclusively.
    static std::unique_ptr<Database> Open(const std::string& path, const std::string& password,
                                          int busyTimeoutMs = 2000);
    // Creates a new empty database file, protected by `password` unless it is
    // empty. Raises EngineError when the file exists or cannot be written.
    static void Create(const std::string& path, const std::string& password);

    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database() override = default;

    virtual const std::string& Path() const = 0;

    // Forgets what was read of the schema (another connection may have changed it).
    virtual void ForgetSchema() = 0;
    // User tables, system tables excluded, in alphabetical order.
    virtual std::vector<std::string> TableNames() = 0;

    // A SELECT of the subset: every row, read at once.
    virtual ResultSet Query(std::string_view accessSql) = 0;
    // Any statement of the subset; the number of rows it changed.
    virtual int64_t Execute(std::string_view accessSql) = 0;

    // Every row of a table with the engine's row of each.
    virtual ResultSet ReadTable(const TableInfo& table) = 0;
    // Writes the given columns (indexes into table.columns) of a new row,
    // taking each value from `row` (one value per column of the table), and
    // puts the value the engine gave its counter (an autoincrement column)
    // into `row`; returns its engine row, the handle of UpdateRow and ReadRow.
    virtual int64_t InsertRow(const TableInfo& table, const std::vector<int>& columns,
                              std::vector<Value>& row) = 0;
    virtual void UpdateRow(const TableInfo& table, int64_t rowid, const std::vector<int>& columns,
                           const std::vector<Value>& row) = 0;
    virtual std::vector<Value> ReadRow(const TableInfo& table, int64_t rowid) = 0;

    // Ends the transaction that gathers posted rows (if one is open).
    virtual void Commit() = 0;
};

// The ODBC driver through which the Windows engine reaches the Access engine
// (the settings' [database] odbc_driver); the other engines take no driver.
inline constexpr std::string_view kDefaultOdbcDriver = "Microsoft Access Driver (*.mdb, *.accdb)";
void SetOdbcDriver(std::string name); // empty: the default
std::string OdbcDriver();

} // namespace platform::db
