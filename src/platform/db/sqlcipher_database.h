// The engine of the database layer: SQLite through SQLCipher. The Access SQL
// subset is translated (access_sql.h) and run with bound parameters; the
// posts of table datasets are gathered in one transaction that ends before
// anything else uses the file.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/db/access_sql.h"
#include "platform/db/database.h"

struct sqlite3;

namespace platform::db {

class SqlCipherDatabase final : public Database {
public:
    static std::unique_ptr<SqlCipherDatabase> Open(const std::string& path, const std::string& password,
                                                   int busyTimeoutMs);
    static void Create(const std::string& path, const std::string& password);
    ~SqlCipherDatabase() override;

    const std::string& Path() const override { return path_; }
    const TableInfo* FindTable(std::string_view name) override;
    void ForgetSchema() override { tables_.clear(); }
    std::vector<std::string> TableNames() override;
    ResultSet Query(std::string_view accessSql) override;
    int64_t Execute(std::string_view accessSql) override;
    ResultSet ReadTable(const TableInfo& table) override;
    int64_t InsertRow(const TableInfo& table, const std::vector<int>& columns,
                      std::vector<Value>& row) override;
    void UpdateRow(const TableInfo& table, int64_t rowid, const std::vector<int>& columns,
                   const std::vector<Value>& row) override;
    std::vector<Value> ReadRow(const TableInfo& table, int64_t rowid) override;
    void Commit() override;

private:
    SqlCipherDatabase(sqlite3* db, std::string path);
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
