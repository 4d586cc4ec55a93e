// The database engine seam of the Windows build. The engine of the Linux
// build (SQLite through SQLCipher, database.cpp) is not built for Windows,
// and the Windows engine (ODBC to the Access database engine) is not part of
// this build yet: until it is, every database operation of the updater is
// refused here with the engine's own kind of error, so the window reports it
// as it reports any engine error and nothing else of the program changes.
// The Windows engine takes the place of this file, behind database.h.
#ifdef _WIN32

#include "platform/db/database.h"

#include "platform/db/errors.h"

namespace platform::db {

namespace {

[[noreturn]] void Refuse() {
    throw EngineError({{"Работа с базами данных недоступна: в этой сборке программы для Windows нет "
                        "ядра баз данных Access.",
                        -2147467263 /* E_NOTIMPL */, ""}});
}

} // namespace

class Database::Stmt {};
struct Database::Collation {};

std::unique_ptr<Database> Database::Open(const std::string&, const std::string&, int) {
    Refuse();
}

void Database::Create(const std::string&, const std::string&) {
    Refuse();
}

// Nothing below is reached: no Database object is ever made in this build.
Database::~Database() = default;
const TableInfo* Database::FindTable(std::string_view) {
    Refuse();
}
std::vector<std::string> Database::TableNames() {
    Refuse();
}
ResultSet Database::Query(std::string_view) {
    Refuse();
}
int64_t Database::Execute(std::string_view) {
    Refuse();
}
ResultSet Database::ReadTable(const TableInfo&) {
    Refuse();
}
int64_t Database::InsertRow(const TableInfo&, const std::vector<int>&, const std::vector<Value>&) {
    Refuse();
}
void Database::UpdateRow(const TableInfo&, int64_t, const std::vector<int>&, const std::vector<Value>&) {
    Refuse();
}
std::vector<Value> Database::ReadRow(const TableInfo&, int64_t) {
    Refuse();
}
void Database::Commit() {
    Refuse();
}

} // namespace platform::db

#endif
