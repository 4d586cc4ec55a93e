// One open database file of the engine (SQLite through SQLCipher): the Access
// SQL subset, the rows of a table, and the posts of table datasets gathered in
// one transaction that ends before anything else uses the file.
#pragma once

#include <functional>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/access_sql.h"
#include "platform/db/schema.h"
#include "platform/db/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::db {

struct ResultSet {
    std::vector<ResultColumn> columns;
    std::vector<std::vector<Value>> rows;
    std::vector<int64_t> rowids; // rows read from a table: the engine's row of each
};

class Database : public SchemaLookup {
public:
    // Opens an existing file. A non-empty password is the key of an encrypted
    // file; it is not needed for a file that has none (as the Access engine
    // ignores a password given for an unprotected file). Raises EngineError
    // for a missing file, a file that is not a database, a wrong or missing
    // password and a file that another program holds exclusively.
    static std::unique_ptr<Database> Open(const std::string& path, const std::string& password,
                                          int busyTimeoutMs = 2000);
    // Creates a new empty database file, encrypted with `password` unless it
    // is empty. Raises EngineError when the file exists or cannot be written.
    static void Create(const std::string& path, const std::string& password);

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database() override;

    const std::string& Path() const { return path_; }

    const TableInfo* FindTable(std::string_view name) override;
    // Forgets what was read of the schema (another connection may have changed it).
    void ForgetSchema() { tables_.clear(); }
    // User tables, system tables excluded, in alphabetical order.
    std::vector<std::string> TableNames();

    // A SELECT of the subset: every row, read at once.
    ResultSet Query(std::string_view accessSql);
    // Any statement of the subset; the number of rows it changed.
    int64_t Execute(std::string_view accessSql);

    // Every row of a table with the engine's row of each.
    ResultSet ReadTable(const TableInfo& table);
    // Writes the given columns (indexes into table.columns) of a new row,
    // taking each value from `row` (one value per column of the table);
    // returns its engine row.
    int64_t InsertRow(const TableInfo& table, const std::vector<int>& columns, const std::vector<Value>& row);
    void UpdateRow(const TableInfo& table, int64_t rowid, const std::vector<int>& columns,
                   const std::vector<Value>& row);
    std::vector<Value> ReadRow(const TableInfo& table, int64_t rowid);

    // Ends the transaction that gathers posted rows (if one is open).
    void Commit();

private:
    Database(sqlite3* db, std::string path);
    class Stmt;
    Stmt Prepare(const std::string& sql);
    Stmt& Cached(const std::string& sql);
    // The insert or update statement of a table and a set of columns, prepared once.
    Stmt& RowStatement(char kind, const TableInfo& table, const std::vector<int>& columns);
    [[noreturn]] void Fail();
    void Exec(const std::string& sql);
    void BeginBatch();
    void CommitOthers();
    void SchemaChanged();
    void AddColumns(const Translation& t);
    void AlterColumn(const Translation& t);
    void ChangeSchemaAtomically(const char* name, const std::function<void()>& change);

    sqlite3* db_;
    std::string path_;
    std::map<std::string, TableInfo> tables_; // by folded name; filled as statements name them
    std::map<std::string, std::unique_ptr<Stmt>> statements_;
    std::map<std::string, Stmt*, std::less<>> rowStatements_;
    std::string rowKey_;
    bool batch_ = false;
    std::chrono::steady_clock::time_point batchStart_;
    struct Collation;
    std::unique_ptr<Collation> collation_;
};

// The value of a column as the datasets read it, from its stored form.
Value FromStorage(const Value& stored, FieldType type);

} // namespace platform::db
