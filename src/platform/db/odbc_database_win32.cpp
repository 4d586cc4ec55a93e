// The database engine of the Windows build: the kit's own Access files through
// the Access engine's ODBC driver (odbc32, the wide-character API). Statements
// go to the driver as the operations write them, since the Access engine
// speaks Access SQL itself; what the layer adds (the rows that table datasets
// post, edit and read back) is built here with every value a bound parameter.
// The driver is the settings' [database] odbc_driver.
#ifdef _WIN32

#include <windows.h>

#include <sql.h>
#include <sqlext.h>
// The narrow entry point under its own name (Wine's odbc32 has no ...A
// export); the wide API is named by its W suffix throughout.
#undef SQLDriverConnect

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/db/database.h"
#include "platform/db/odbc_text.h"
#include "platform/db/open_databases.h"
#include "platform/paths.h"
#include "platform/secure_wipe.h"
#include "platform/text.h"

namespace platform::db {

namespace {

// ---- handles -----------------------------------------------------------------

// One ODBC handle, freed on every path.
class Handle {
public:
    // Allocates a handle of the given type under `parent`; when allocation fails `h_` stays null,
    // so callers test the object with its bool operator before use.
    Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &h_)))
            h_ = SQL_NULL_HANDLE;
    }
    // Not copyable: two copies would each free the same ODBC handle in their destructors.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Frees only a handle that was actually allocated, so a failed allocation or a moved-from
    // state never reaches SQLFreeHandle.
    ~Handle() {
        if (h_ != SQL_NULL_HANDLE)
            SQLFreeHandle(type_, h_);
    }
    SQLHANDLE get() const { return h_; }
    SQLSMALLINT type() const { return type_; }
    explicit operator bool() const { return h_ != SQL_NULL_HANDLE; }

private:
    SQLSMALLINT type_;
    SQLHANDLE h_ = SQL_NULL_HANDLE;
};

// Collects every diagnostic record of the handle, numbered from 1, until SQLGetDiagRecW stops
// succeeding (past the last record); a null handle gives an empty list.
std::vector<OdbcDiagnostic> Diagnostics(SQLSMALLINT type, SQLHANDLE h) {
    std::vector<OdbcDiagnostic> out;
    if (h == SQL_NULL_HANDLE)
        return out;
    for (SQLSMALLINT i = 1;; ++i) {
        // Five characters of SQLSTATE plus the terminator.
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        std::wstring message(512, L'\0');
        SQLRETURN rc = SQLGetDiagRecW(type, h, i, state, &native, reinterpret_cast<SQLWCHAR*>(message.data()),
                                      static_cast<SQLSMALLINT>(message.size()), &length);
        // A truncated message reports its full length in characters: the buffer is regrown to that
        // length plus one for the terminator and the same record is fetched again.
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
            message.assign(static_cast<size_t>(length) + 1, L'\0');
            rc = SQLGetDiagRecW(type, h, i, state, &native, reinterpret_cast<SQLWCHAR*>(message.data()),
                                static_cast<SQLSMALLINT>(message.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc))
            break;
        // Trims the buffer to the reported length, capped at its size, so the trailing zeros are
        // not part of the message.
        message.resize(std::min(static_cast<size_t>(length), message.size()));
        out.push_back(
            {Narrow(reinterpret_cast<const wchar_t*>(state)), static_cast<long>(native), Narrow(message)});
    }
    return out;
}

// Always throws: the handle's diagnostics turned into provider errors (the password passed along
// to ProviderErrors), or one generic error with codes::kGeneric when the driver gave no record.
[[noreturn]] void Fail(const Handle& h, std::string_view password = {}) {
    std::vector<ProviderError> errors =
        ProviderErrors(Diagnostics(h.type(), h.get()), OdbcDriver(), password);
    if (errors.empty())
        errors.push_back({"Ошибка драйвера ODBC без описания.", codes::kGeneric, {}});
    throw EngineError(std::move(errors));
}

// SQL_NO_DATA counts as success here, so a statement that changes no row or a fetch past the end
// does not throw.
void Check(SQLRETURN rc, const Handle& h) {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        Fail(h);
}

// ---- values ------------------------------------------------------------------

bool IsText(SQLSMALLINT t) {
    // Both the narrow and the wide character types of every length count as text.
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
           t == SQL_WLONGVARCHAR;
}

// Maps a driver's SQL type to a field type: whole numbers of any width become AutoInc when the
// column is auto-unique, else Integer; NUMERIC and DECIMAL are read as Float; text types become
// WideString and all others Unknown.
FieldType TypeOf(SQLSMALLINT sqlType, bool autoUnique) {
    switch (sqlType) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
        return autoUnique ? FieldType::AutoInc : FieldType::Integer;
    case SQL_BIT:
        return FieldType::Boolean;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TIMESTAMP:
    case SQL_DATETIME:
        return FieldType::DateTime;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        return FieldType::Float;
    default:
        return IsText(sqlType) ? FieldType::WideString : FieldType::Unknown;
    }
}

// A column of a result as the driver describes it.
struct Described {
    std::string name;
    std::string table; // the table it comes from, "" when the driver does not say
    SQLSMALLINT sqlType = 0;
    FieldType type = FieldType::Unknown;
    int size = 0;
};

// Describes each result column, numbered from 1 as ODBC counts them; used both for a prepared
// table read and for an executed query.
std::vector<Described> Describe(const Handle& stmt) {
    SQLSMALLINT count = 0;
    Check(SQLNumResultCols(stmt.get(), &count), stmt);
    std::vector<Described> out;
    for (SQLUSMALLINT i = 1; i <= count; ++i) {
        SQLWCHAR name[256] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        Check(SQLDescribeColW(stmt.get(), i, name, 256, &nameLength, &type, &size, &digits, &nullable), stmt);
        SQLLEN autoUnique = SQL_FALSE;
        // A driver that cannot tell whether the column is auto-unique is taken to say no.
        if (!SQL_SUCCEEDED(SQLColAttributeW(stmt.get(), i, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr,
                                            &autoUnique)))
            autoUnique = SQL_FALSE;
        SQLWCHAR table[256] = {};
        SQLSMALLINT tableLength = 0;
        // The base table name is asked first, the table name second; when both fail the name is
        // left empty.
        if (!SQL_SUCCEEDED(SQLColAttributeW(stmt.get(), i, SQL_DESC_BASE_TABLE_NAME, table, sizeof table,
                                            &tableLength, nullptr)) &&
            !SQL_SUCCEEDED(SQLColAttributeW(stmt.get(), i, SQL_DESC_TABLE_NAME, table, sizeof table,
                                            &tableLength, nullptr)))
            table[0] = 0;
        // The Access driver names its counters' type COUNTER.
        SQLWCHAR typeName[64] = {};
        SQLSMALLINT typeNameLength = 0;
        // Overrides the auto-unique answer: a column whose type name is COUNTER is always a
        // counter, whatever the attribute said.
        if (SQL_SUCCEEDED(SQLColAttributeW(stmt.get(), i, SQL_DESC_TYPE_NAME, typeName, sizeof typeName,
                                           &typeNameLength, nullptr)) &&
            EqualsIgnoreCase(Narrow(reinterpret_cast<const wchar_t*>(typeName)), "COUNTER"))
            autoUnique = SQL_TRUE;
        Described d;
        d.name = Narrow(reinterpret_cast<const wchar_t*>(name));
        d.table = Narrow(reinterpret_cast<const wchar_t*>(table));
        d.sqlType = type;
        // `size` stays 0 for memos, for texts longer than kMaxTextSize and for every non-text
        // column.
        d.type = TypeOf(type, autoUnique == SQL_TRUE);
        // Texts: the most characters a value may have; a memo has no limit.
        if (d.type == FieldType::WideString && size > 0 && size <= static_cast<SQLULEN>(kMaxTextSize))
            d.size = static_cast<int>(size);
        out.push_back(std::move(d));
    }
    return out;
}

// The value of column `i` of the current row, as a field of type `t` reads it.
Value ReadValue(const Handle& stmt, SQLUSMALLINT i, FieldType t) {
    // Receives the length in bytes, or SQL_NULL_DATA for a Null, from each SQLGetData call.
    SQLLEN indicator = 0;
    switch (t) {
    case FieldType::Boolean: {
        SQLINTEGER n = 0;
        // Yes/No values are read as a 32-bit integer; any nonzero value is true.
        Check(SQLGetData(stmt.get(), i, SQL_C_SLONG, &n, sizeof n, &indicator), stmt);
        return indicator == SQL_NULL_DATA ? Value() : Value(n != 0);
    }
    case FieldType::AutoInc:
    case FieldType::Integer: {
        // Read as a double, which every driver converts its whole numbers to
        // (not every one to 64-bit integers), and exact up to 2^53.
        double d = 0;
        Check(SQLGetData(stmt.get(), i, SQL_C_DOUBLE, &d, sizeof d, &indicator), stmt);
        if (indicator == SQL_NULL_DATA)
            return {};
        // 2^53 bounds the range where a double holds every whole number, and the range test also
        // keeps the int64_t cast from overflowing: 42.0 becomes Integer 42, while 1e17 or a
        // fractional value stays a Float.
        if (d >= -9007199254740992.0 && d <= 9007199254740992.0 &&
            d == static_cast<double>(static_cast<int64_t>(d)))
            return Value(static_cast<int64_t>(d));
        return Value(d);
    }
    case FieldType::Float: {
        double d = 0;
        Check(SQLGetData(stmt.get(), i, SQL_C_DOUBLE, &d, sizeof d, &indicator), stmt);
        return indicator == SQL_NULL_DATA ? Value() : Value(d);
    }
    case FieldType::DateTime: {
        SQL_TIMESTAMP_STRUCT ts{};
        Check(SQLGetData(stmt.get(), i, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator), stmt);
        if (indicator == SQL_NULL_DATA)
            return {};
        // Fractions of a second in the timestamp are dropped.
        return Value(DateTime{ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second});
    }
    default:
        break;
    }
    // Text (and anything else, as text), read in pieces as long as it goes on.
    std::wstring text;
    // 1024 wide characters per piece; the driver writes a terminator into each piece, so 1023
    // characters of text fit in one.
    wchar_t piece[1024];
    for (;;) {
        // The buffer size is given in bytes, as SQLGetData takes it for wide text.
        const SQLRETURN rc = SQLGetData(stmt.get(), i, SQL_C_WCHAR, piece, sizeof piece, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        Check(rc, stmt);
        if (indicator == SQL_NULL_DATA)
            return {};
        const size_t capacity = sizeof piece / sizeof piece[0] - 1;
        // SQL_NO_TOTAL or a remaining length larger than the piece means the piece was filled, so
        // all 1023 characters are taken; otherwise exactly the remaining characters. A
        // 2500-character memo arrives as 1023, 1023 and 454.
        const size_t got =
            indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) / sizeof(wchar_t) > capacity
                ? capacity
                : static_cast<size_t>(indicator) / sizeof(wchar_t);
        text.append(piece, got);
        // SQL_SUCCESS marks the last piece; SQL_SUCCESS_WITH_INFO means the text went on and the
        // next call returns the following part.
        if (rc == SQL_SUCCESS)
            break;
    }
    return Value(Narrow(text));
}

// Parameters bound to a statement: each value kept alive until it has run.
class Parameters {
public:
    // Each value gets its own heap-allocated Param, because SQLBindParameter keeps the addresses
    // of its data and indicator until the statement executes, and a pointer into a growing vector
    // would move.
    void Bind(const Handle& stmt, const Value& v, FieldType columnType) {
        auto p = std::make_unique<Param>();
        SQLSMALLINT cType = SQL_C_WCHAR, sqlType = SQL_WVARCHAR;
        SQLULEN size = 0;
        void* data = nullptr;
        SQLLEN length = 0;
        switch (v.kind()) {
        // A Null still needs a C and SQL type the column accepts: the column's own type picks
        // them, and anything else binds as wide text of size 1.
        case Value::Kind::Null:
            p->indicator = SQL_NULL_DATA;
            switch (columnType) {
            case FieldType::AutoInc:
            case FieldType::Integer:
                cType = SQL_C_SLONG;
                sqlType = SQL_INTEGER;
                break;
            case FieldType::Boolean:
                cType = SQL_C_BIT;
                sqlType = SQL_BIT;
                break;
            case FieldType::Float:
                cType = SQL_C_DOUBLE;
                sqlType = SQL_DOUBLE;
                break;
            case FieldType::DateTime:
                cType = SQL_C_TYPE_TIMESTAMP;
                sqlType = SQL_TYPE_TIMESTAMP;
                size = 19;
                break;
            default:
                size = 1;
                break;
            }
            break;
        case Value::Kind::Integer:
            // Whole numbers within 32 bits go as SQLINTEGER unless the column is Float; larger
            // ones, or any for a Float column, go as a double.
            if (v.Int() >= INT32_MIN && v.Int() <= INT32_MAX && columnType != FieldType::Float) {
                p->integer = static_cast<SQLINTEGER>(v.Int());
                cType = SQL_C_SLONG;
                sqlType = SQL_INTEGER;
                data = &p->integer;
            } else {
                p->real = static_cast<double>(v.Int());
                cType = SQL_C_DOUBLE;
                sqlType = SQL_DOUBLE;
                data = &p->real;
            }
            break;
        case Value::Kind::Float:
            p->real = v.Float();
            cType = SQL_C_DOUBLE;
            sqlType = SQL_DOUBLE;
            data = &p->real;
            break;
        case Value::Kind::Boolean:
            p->bit = v.Bool() ? 1 : 0;
            cType = SQL_C_BIT;
            sqlType = SQL_BIT;
            data = &p->bit;
            break;
        case Value::Kind::DateTime: {
            const DateTime& d = v.Date();
            p->timestamp = {static_cast<SQLSMALLINT>(d.year),
                            static_cast<SQLUSMALLINT>(d.month),
                            static_cast<SQLUSMALLINT>(d.day),
                            static_cast<SQLUSMALLINT>(d.hour),
                            static_cast<SQLUSMALLINT>(d.minute),
                            static_cast<SQLUSMALLINT>(d.second),
                            0};
            cType = SQL_C_TYPE_TIMESTAMP;
            sqlType = SQL_TYPE_TIMESTAMP;
            size = 19;
            data = &p->timestamp;
            break;
        }
        case Value::Kind::Text:
            p->text = Widen(v.Text());
            // The column size is at least 1, even for an empty text.
            size = std::max<SQLULEN>(p->text.size(), 1);
            // A text longer than kMaxTextSize is bound as long (memo) text.
            sqlType = p->text.size() > static_cast<size_t>(kMaxTextSize) ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
            data = p->text.data();
            // The length is in bytes, two per UTF-16 unit, with no terminator.
            length = static_cast<SQLLEN>(p->text.size() * sizeof(wchar_t));
            p->indicator = length;
            break;
        }
        // Fixed-size values carry indicator 0, which only has to differ from SQL_NULL_DATA; text
        // keeps its byte length and a Null keeps SQL_NULL_DATA.
        if (v.kind() != Value::Kind::Null && v.kind() != Value::Kind::Text)
            p->indicator = 0;
        // Parameter numbers start at 1 and follow the order of Bind calls, which must match the
        // order of the "?" marks.
        const auto number = static_cast<SQLUSMALLINT>(params_.size() + 1);
        Check(SQLBindParameter(stmt.get(), number, SQL_PARAM_INPUT, cType, sqlType, size, 0, data, length,
                               &p->indicator),
              stmt);
        params_.push_back(std::move(p));
    }

private:
    struct Param {
        SQLINTEGER integer = 0;
        double real = 0;
        unsigned char bit = 0;
        SQL_TIMESTAMP_STRUCT timestamp{};
        std::wstring text;
        SQLLEN indicator = 0;
    };
    // Holds every Param for as long as this object lives, which must reach past SQLExecute.
    std::vector<std::unique_ptr<Param>> params_;
};

// A name as the Access engine (and every engine that takes Access SQL) reads it.
std::string Bracketed(std::string_view name) {
    // A "]" would close the bracket early and let the rest of the name be read as SQL, so such a
    // name is refused with an error.
    if (name.find(']') != std::string_view::npos)
        throw MakeEngineError("Недопустимое имя \"" + std::string(name) + "\".");
    return "[" + std::string(name) + "]";
}

// Under Wine, odbc32 hands every call to the host's unixODBC, so every driver
// is a host library that opens host paths: the file is named to it as Wine
// maps it, in the host's encoding (UTF-8). nullopt on Windows.
std::optional<std::string> HostPath(const std::string& path) {
    using UnixFileName = char*(CDECL*)(LPCWSTR);
    // Looked up once: Wine's kernel32 exports wine_get_unix_file_name, while Windows' does not,
    // and a null result means a Windows run.
    static const auto toUnix = reinterpret_cast<UnixFileName>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix)
        return std::nullopt;
    // The returned name lives on the process heap; it is copied, then freed with HeapFree.
    char* unix = toUnix(Widen(path).c_str());
    if (!unix)
        return std::nullopt;
    std::string mapped(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return mapped;
}

// Connects with the connection text; wipes it.
SQLRETURN DriverConnect(SQLHDBC dbc, std::string& text, bool hostText) {
    if (hostText) {
        // A host path goes through the narrow call as it is: unixODBC would
        // cut every character of a wide connection text down to one byte
        // before it knows the driver's encoding.
        const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                                              nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        // Cleared right after the call, since the connection text was built with the password.
        SecureWipe(text);
        return rc;
    }
    // The wide copy carries the password too and is wiped after the connect, as is the narrow text
    // before it.
    std::wstring wide = Widen(text);
    SecureWipe(text);
    const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(wide.data()), SQL_NTS,
                                           nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    SecureWipe(wide.data(), wide.size() * sizeof(wchar_t));
    return rc;
}

// Compares the folded name by prefix (rfind at 0 acts as starts-with), so "MSysObjects" and
// "SQLITE_sequence" are both left out.
bool IsSystemTable(std::string_view name) {
    // The Access engine's own tables, and the reserved names of other engines
    // that a driver may list as tables.
    const std::string folded = FoldCase(name);
    return folded.rfind("msys", 0) == 0 || folded.rfind("sqlite_", 0) == 0;
}

// ---- the engine ----------------------------------------------------------------

class OdbcDatabase final : public Database {
public:
    static std::unique_ptr<OdbcDatabase> Open(const std::string& path, const std::string& password);
    ~OdbcDatabase() override;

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
    // Each instance is listed in open_databases from construction on, so other databases can
    // commit its batch; the destructor takes it off the list.
    OdbcDatabase(std::string path) : path_(std::move(path)) { open_databases::Add(this); }
    std::unique_ptr<Handle> Statement();
    // Runs a statement of the layer's own with its parameters.
    std::unique_ptr<Handle> Run(const std::string& sql,
                                const std::vector<std::pair<Value, FieldType>>& params);
    std::vector<std::string> AllTableNames();
    std::vector<int> KeyColumns(const TableInfo& table);
    // " WHERE [k] = ? AND [l] IS NULL" for the row's remembered key.
    std::string KeyCondition(const TableInfo& table, int64_t rowid,
                             std::vector<std::pair<Value, FieldType>>& params);
    int64_t RememberRow(const TableInfo& table, const std::vector<Value>& row);
    std::optional<int64_t> LastCounter();
    void BeginBatch();
    // Ends every other open database's batch before this one reads or writes, so their posted rows
    // are committed first.
    void CommitOthers() { open_databases::CommitAllBut(this); }

    std::string path_;
    // Declared before `dbc_`, so the connection handle is freed before the environment it was
    // allocated under.
    Handle env_{SQL_HANDLE_ENV, SQL_NULL_HANDLE};
    std::unique_ptr<Handle> dbc_;
    // Set only after a successful connect; the destructor disconnects only then.
    bool connected_ = false;
    // The DBMS name the driver reports; LastCounter picks its SQL by it.
    std::string dbms_;
    // Cache filled by FindTable; ForgetSchema, Query and Execute empty it, which ends the life of
    // every TableInfo pointer handed out.
    std::map<std::string, TableInfo> tables_; // by folded name
    // Key columns per table name, cached by KeyColumns; the key entries of `rows_` hold values in
    // this order.
    std::map<std::string, std::vector<int>> keys_;
    // The engine rows handed out: the key values by which each row is found
    // again (the Access engine has no row numbers of its own).
    struct RowKey {
        std::string table;
        std::vector<Value> values;
    };
    // A rowid is an index into this vector; ReadTable and InsertRow only add entries, so every row
    // read or posted gets a new number.
    std::vector<RowKey> rows_;
    // True while autocommit is off and posted rows wait for Commit.
    bool batch_ = false;
    std::chrono::steady_clock::time_point batchStart_;
};

// Order matters: the environment gets its ODBC 3 version before the connection handle is
// allocated, and the file's existence is checked before any driver sees the path.
std::unique_ptr<OdbcDatabase> OdbcDatabase::Open(const std::string& path, const std::string& password) {
    // The driver may make a file that is not there; the layer opens existing files only.
    if (!FileExists(path))
        throw MakeEngineError(messages::FileNotFound(path));
    std::unique_ptr<OdbcDatabase> db(new OdbcDatabase(path));
    if (!db->env_)
        throw MakeEngineError("Не удается инициализировать ODBC.");
    Check(SQLSetEnvAttr(db->env_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
          db->env_);
    db->dbc_ = std::make_unique<Handle>(SQL_HANDLE_DBC, db->env_.get());
    // A failed connection allocation is reported from the environment's diagnostics, since the
    // connection handle does not exist.
    if (!*db->dbc_)
        Fail(db->env_);

    const std::string driver = OdbcDriver();
    // Under Wine the host path and the narrow connect are used; on Windows the path as given and
    // the wide connect.
    const std::optional<std::string> hostPath = HostPath(path);
    std::string text =
        OdbcConnectionText(driver, {std::string(kAceProvider), hostPath.value_or(path), password, false});
    if (!SQL_SUCCEEDED(DriverConnect(db->dbc_->get(), text, hostPath.has_value())))
        Fail(*db->dbc_, password);
    db->connected_ = true;

    SQLWCHAR name[128] = {};
    SQLSMALLINT length = 0;
    // When the driver gives no DBMS name, `dbms_` stays empty and LastCounter asks for @@IDENTITY.
    if (SQL_SUCCEEDED(SQLGetInfoW(db->dbc_->get(), SQL_DBMS_NAME, name, sizeof name, &length)))
        db->dbms_ = Narrow(reinterpret_cast<const wchar_t*>(name));
    return db;
}

// Taken off the list first, so no other database's CommitAllBut reaches this one while it is torn
// down; a pending batch is then committed, its errors dropped.
OdbcDatabase::~OdbcDatabase() {
    open_databases::Remove(this);
    try {
        Commit();
    } catch (const std::exception&) {
        // The file is being closed; closing itself cannot fail.
    }
    if (connected_)
        SQLDisconnect(dbc_->get());
}

// A failed statement allocation is reported from the connection's diagnostics.
std::unique_ptr<Handle> OdbcDatabase::Statement() {
    auto stmt = std::make_unique<Handle>(SQL_HANDLE_STMT, dbc_->get());
    if (!*stmt)
        Fail(*dbc_);
    return stmt;
}

// Prepare, then bind, then execute; the bound values live in `bound` until SQLExecute returns, and
// the handle is returned for the caller to fetch from.
std::unique_ptr<Handle> OdbcDatabase::Run(const std::string& sql,
                                          const std::vector<std::pair<Value, FieldType>>& params) {
    auto stmt = Statement();
    std::wstring wide = Widen(sql);
    Check(SQLPrepareW(stmt->get(), reinterpret_cast<SQLWCHAR*>(wide.data()), SQL_NTS), *stmt);
    Parameters bound;
    for (const auto& [value, type] : params)
        bound.Bind(*stmt, value, type);
    Check(SQLExecute(stmt->get()), *stmt);
    return stmt;
}

// Asks the driver's catalog for objects of type TABLE only; column 3 of that result is the table
// name. The list is unsorted and without system tables.
std::vector<std::string> OdbcDatabase::AllTableNames() {
    auto stmt = Statement();
    std::wstring type = L"TABLE";
    Check(SQLTablesW(stmt->get(), nullptr, 0, nullptr, 0, nullptr, 0,
                     reinterpret_cast<SQLWCHAR*>(type.data()), SQL_NTS),
          *stmt);
    std::vector<std::string> names;
    while (SQL_SUCCEEDED(SQLFetch(stmt->get()))) {
        Value name = ReadValue(*stmt, 3, FieldType::WideString);
        if (!name.IsNull() && !IsSystemTable(name.Text()))
            names.push_back(name.Text());
    }
    return names;
}

// Sorted by folded name, so case does not affect the order.
std::vector<std::string> OdbcDatabase::TableNames() {
    CommitOthers();
    std::vector<std::string> names = AllTableNames();
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return FoldCase(a) < FoldCase(b); });
    return names;
}

// A cached entry is found by folded name; otherwise the name is matched case-insensitively against
// the listing and the table's columns and key are read under the name as the driver spells it.
const TableInfo* OdbcDatabase::FindTable(std::string_view name) {
    const std::string key = FoldCase(name);
    if (auto it = tables_.find(key); it != tables_.end())
        return &it->second;
    std::string stored;
    for (auto& n : AllTableNames())
        if (EqualsIgnoreCase(n, name)) {
            stored = std::move(n);
            break;
        }
    if (stored.empty())
        return nullptr;

    // The columns as a statement reading the table describes them.
    auto stmt = Statement();
    // Only prepared at first: a driver that can describe the columns of a prepared statement is
    // spared reading the table.
    std::wstring wide = Widen("SELECT * FROM " + Bracketed(stored));
    Check(SQLPrepareW(stmt->get(), reinterpret_cast<SQLWCHAR*>(wide.data()), SQL_NTS), *stmt);
    SQLSMALLINT count = 0;
    Check(SQLNumResultCols(stmt->get(), &count), *stmt);
    // No columns described before execution: the statement is executed so the columns can be
    // described.
    if (count == 0)
        Check(SQLExecute(stmt->get()), *stmt);
    TableInfo info;
    info.name = stored;
    for (auto& d : Describe(*stmt)) {
        ColumnInfo c;
        c.name = std::move(d.name);
        c.type = d.type;
        c.size = d.size;
        // The engine fills a counter, and a Yes/No field is No unless set.
        c.hasDefault = d.type == FieldType::AutoInc || d.type == FieldType::Boolean;
        info.columns.push_back(std::move(c));
    }
    // The reading statement is freed before the key queries open theirs.
    stmt.reset();

    // The primary key's columns, as the driver lists them.
    auto keys = Statement();
    std::wstring table = Widen(stored);
    // Column 4 of SQLPrimaryKeys' result is the key column's name.
    if (SQL_SUCCEEDED(SQLPrimaryKeysW(keys->get(), nullptr, 0, nullptr, 0,
                                      reinterpret_cast<SQLWCHAR*>(table.data()), SQL_NTS))) {
        while (SQL_SUCCEEDED(SQLFetch(keys->get()))) {
            Value column = ReadValue(*keys, 4, FieldType::WideString);
            if (!column.IsNull())
                if (int i = info.IndexOf(column.Text()); i >= 0)
                    info.columns[static_cast<size_t>(i)].primaryKey = true;
        }
    } else {
        // The Access driver lists its key as the unique index named PrimaryKey.
        keys = Statement();
        if (SQL_SUCCEEDED(SQLStatisticsW(keys->get(), nullptr, 0, nullptr, 0,
                                         reinterpret_cast<SQLWCHAR*>(table.data()), SQL_NTS, SQL_INDEX_UNIQUE,
                                         SQL_QUICK)))
            while (SQL_SUCCEEDED(SQLFetch(keys->get()))) {
                // Columns 6 and 9 of SQLStatistics' result are the index name and the column name.
                Value index = ReadValue(*keys, 6, FieldType::WideString);
                Value column = ReadValue(*keys, 9, FieldType::WideString);
                if (!index.IsNull() && !column.IsNull() && EqualsIgnoreCase(index.Text(), "PrimaryKey"))
                    if (int i = info.IndexOf(column.Text()); i >= 0)
                        info.columns[static_cast<size_t>(i)].primaryKey = true;
            }
    }
    // The std::map node stays in place, so the pointer returned stays valid until the cache is
    // cleared.
    return &tables_.emplace(key, std::move(info)).first->second;
}

// Runs the Access SQL directly and reads every row at once; query rows get no rowids, so they
// cannot be edited through UpdateRow.
ResultSet OdbcDatabase::Query(std::string_view accessSql) {
    CommitOthers();
    // A statement the caller writes may change the schema.
    tables_.clear(); // another connection may have changed the schema
    auto stmt = Statement();
    std::wstring wide = Widen(accessSql);
    Check(SQLExecDirectW(stmt->get(), reinterpret_cast<SQLWCHAR*>(wide.data()), SQL_NTS), *stmt);
    std::vector<Described> columns = Describe(*stmt);
    // A statement that returns no columns is no query; Execute is the way for it.
    if (columns.empty())
        throw DatasetError("Инструкция не возвращает набор записей.");
    ResultSet rs;
    // Fields keep the column's name; a name that several columns share is
    // qualified by its table, as the provider names them.
    for (const auto& c : columns) {
        size_t same = 0;
        for (const auto& o : columns)
            same += EqualsIgnoreCase(o.name, c.name) ? 1 : 0;
        // Two columns "id" from tables A and B become "A.id" and "B.id"; a name already holding a
        // dot, or a column whose table is unknown, keeps its name.
        const bool qualify = same > 1 && !c.table.empty() && c.name.find('.') == std::string::npos;
        rs.columns.push_back({qualify ? c.table + "." + c.name : c.name, c.type, c.size});
    }
    for (;;) {
        const SQLRETURN rc = SQLFetch(stmt->get());
        if (rc == SQL_NO_DATA)
            break;
        Check(rc, *stmt);
        std::vector<Value> row;
        row.reserve(columns.size());
        for (size_t i = 0; i < columns.size(); ++i)
            row.push_back(ReadValue(*stmt, static_cast<SQLUSMALLINT>(i + 1), columns[i].type));
        rs.rows.push_back(std::move(row));
    }
    return rs;
}

// Both this database's batch and the others' are committed first, so the statement sees every
// posted row and runs with autocommit on.
int64_t OdbcDatabase::Execute(std::string_view accessSql) {
    CommitOthers();
    Commit();
    tables_.clear();
    auto stmt = Statement();
    std::wstring wide = Widen(accessSql);
    // A statement that changes no row answers "no data": not an error.
    Check(SQLExecDirectW(stmt->get(), reinterpret_cast<SQLWCHAR*>(wide.data()), SQL_NTS), *stmt);
    SQLLEN changed = 0;
    // A driver that cannot count, or reports -1, gives 0.
    if (!SQL_SUCCEEDED(SQLRowCount(stmt->get(), &changed)) || changed < 0)
        changed = 0;
    return changed;
}

// The list is computed once per table name; later calls return the cached copy from `keys_`.
std::vector<int> OdbcDatabase::KeyColumns(const TableInfo& table) {
    if (auto it = keys_.find(table.name); it != keys_.end())
        return it->second;
    // A row is found again by its counter, else by its primary key, else by
    // every value it holds.
    std::vector<int> keys;
    // Stops at the first counter column found.
    for (size_t i = 0; i < table.columns.size() && keys.empty(); ++i)
        if (table.columns[i].type == FieldType::AutoInc)
            keys.push_back(static_cast<int>(i));
    for (size_t i = 0; i < table.columns.size(); ++i)
        if (keys.empty() && table.columns[i].primaryKey)
            keys.push_back(static_cast<int>(i));
    if (keys.empty())
        for (size_t i = 0; i < table.columns.size(); ++i)
            keys.push_back(static_cast<int>(i));
    return keys_[table.name] = keys;
}

// Copies the row's key-column values, in KeyColumns' order, into a new entry; its index is the
// rowid.
int64_t OdbcDatabase::RememberRow(const TableInfo& table, const std::vector<Value>& row) {
    RowKey key{table.name, {}};
    for (int c : KeyColumns(table))
        key.values.push_back(row[static_cast<size_t>(c)]);
    rows_.push_back(std::move(key));
    return static_cast<int64_t>(rows_.size() - 1);
}

// The rowid must be within `rows_` and belong to this table. A Null key value is matched with IS
// NULL, since "= ?" with a Null matches no row; e.g. id 5 and code Null give " WHERE [id] = ? AND
// [code] IS NULL" with one parameter, 5.
std::string OdbcDatabase::KeyCondition(const TableInfo& table, int64_t rowid,
                                       std::vector<std::pair<Value, FieldType>>& params) {
    if (rowid < 0 || static_cast<size_t>(rowid) >= rows_.size() ||
        rows_[static_cast<size_t>(rowid)].table != table.name)
        throw DatasetError("Строка таблицы \"" + table.name + "\" не найдена.");
    const RowKey& key = rows_[static_cast<size_t>(rowid)];
    const std::vector<int> columns = KeyColumns(table);
    std::string where;
    for (size_t i = 0; i < columns.size(); ++i) {
        const ColumnInfo& c = table.columns[static_cast<size_t>(columns[i])];
        where += where.empty() ? " WHERE " : " AND ";
        if (key.values[i].IsNull()) {
            where += Bracketed(c.name) + " IS NULL";
        } else {
            where += Bracketed(c.name) + " = ?";
            // Appended after whatever the caller already put in `params`, matching the order of
            // the "?" marks in the whole statement.
            params.emplace_back(key.values[i], c.type);
        }
    }
    return where;
}

// The columns are listed by name in TableInfo order, so result column i+1 is `table.columns[i]`;
// every row is remembered, so `rowids` runs parallel to `rows`.
ResultSet OdbcDatabase::ReadTable(const TableInfo& table) {
    CommitOthers();
    std::string list;
    ResultSet rs;
    for (const auto& c : table.columns) {
        list += (list.empty() ? "" : ", ") + Bracketed(c.name);
        rs.columns.push_back({c.name, c.type, c.size});
    }
    auto stmt = Run("SELECT " + list + " FROM " + Bracketed(table.name), {});
    for (;;) {
        const SQLRETURN rc = SQLFetch(stmt->get());
        if (rc == SQL_NO_DATA)
            break;
        Check(rc, *stmt);
        std::vector<Value> row;
        row.reserve(table.columns.size());
        for (size_t i = 0; i < table.columns.size(); ++i)
            row.push_back(ReadValue(*stmt, static_cast<SQLUSMALLINT>(i + 1), table.columns[i].type));
        rs.rowids.push_back(RememberRow(table, row));
        rs.rows.push_back(std::move(row));
    }
    return rs;
}

// Runs on this connection, so the answer is the counter of this connection's last insert; a failed
// fetch or a Null gives nullopt.
std::optional<int64_t> OdbcDatabase::LastCounter() {
    // The counter the last insert of this connection took, in the engine's own words.
    const std::string sql =
        EqualsIgnoreCase(dbms_, "SQLite") ? "SELECT last_insert_rowid()" : "SELECT @@IDENTITY";
    auto stmt = Run(sql, {});
    if (!SQL_SUCCEEDED(SQLFetch(stmt->get())))
        return std::nullopt;
    Value v = ReadValue(*stmt, 1, FieldType::Integer);
    if (v.IsNull())
        return std::nullopt;
    return v.Int();
}

int64_t OdbcDatabase::InsertRow(const TableInfo& table, const std::vector<int>& columns,
                                std::vector<Value>& row) {
    // Posts are grouped into one transaction by BeginBatch.
    BeginBatch();
    try {
        std::vector<std::pair<Value, FieldType>> params;
        std::string names, marks;
        for (int c : columns) {
            const ColumnInfo& col = table.columns[static_cast<size_t>(c)];
            names += (names.empty() ? "" : ", ") + Bracketed(col.name);
            marks += marks.empty() ? "?" : ", ?";
            params.emplace_back(row[static_cast<size_t>(c)], col.type);
        }
        // No column given: one other column is written as Null, so that the statement names at
        // least one column.
        if (names.empty()) {
            // A row of defaults only: the first field that is neither the
            // counter nor a Yes/No field is written as Null.
            for (const auto& col : table.columns)
                if (col.type != FieldType::AutoInc && col.type != FieldType::Boolean) {
                    names = Bracketed(col.name);
                    marks = "?";
                    params.emplace_back(Value(), col.type);
                    break;
                }
        }
        // DEFAULT VALUES is used only when every column is a counter or Yes/No field.
        const std::string sql = names.empty() ? "INSERT INTO " + Bracketed(table.name) + " DEFAULT VALUES"
                                              : "INSERT INTO " + Bracketed(table.name) + " (" + names +
                                                    ") VALUES (" + marks + ")";
        Run(sql, params);
        // Each counter column of `row` receives the counter just taken, so the caller sees it and
        // RememberRow keys the row by it.
        for (size_t i = 0; i < table.columns.size(); ++i)
            if (table.columns[i].type == FieldType::AutoInc)
                if (auto counter = LastCounter())
                    row[i] = Value(*counter);
    } catch (...) {
        // Rows posted before the error stay in the file.
        Commit();
        throw;
    }
    // Remembered after the counter is filled in, so the key holds the engine's value.
    return RememberRow(table, row);
}

// SET values are bound first and the key's values after them, as the "?" marks appear in the
// statement; no columns means no statement and no batch.
void OdbcDatabase::UpdateRow(const TableInfo& table, int64_t rowid, const std::vector<int>& columns,
                             const std::vector<Value>& row) {
    if (columns.empty())
        return;
    BeginBatch();
    try {
        std::vector<std::pair<Value, FieldType>> params;
        std::string sets;
        for (int c : columns) {
            const ColumnInfo& col = table.columns[static_cast<size_t>(c)];
            sets += (sets.empty() ? "" : ", ") + Bracketed(col.name) + " = ?";
            params.emplace_back(row[static_cast<size_t>(c)], col.type);
        }
        const std::string where = KeyCondition(table, rowid, params);
        Run("UPDATE " + Bracketed(table.name) + " SET " + sets + where, params);
    } catch (...) {
        Commit();
        throw;
    }
    // The row is found by its new key from now on.
    RowKey& key = rows_[static_cast<size_t>(rowid)];
    const std::vector<int> keyColumns = KeyColumns(table);
    for (size_t i = 0; i < keyColumns.size(); ++i)
        key.values[i] = row[static_cast<size_t>(keyColumns[i])];
}

// Returns an empty vector when no row matches the remembered key, for instance when it was deleted
// or its key was changed elsewhere.
std::vector<Value> OdbcDatabase::ReadRow(const TableInfo& table, int64_t rowid) {
    std::vector<std::pair<Value, FieldType>> params;
    std::string list;
    for (const auto& c : table.columns)
        list += (list.empty() ? "" : ", ") + Bracketed(c.name);
    const std::string where = KeyCondition(table, rowid, params);
    auto stmt = Run("SELECT " + list + " FROM " + Bracketed(table.name) + where, params);
    std::vector<Value> row;
    const SQLRETURN rc = SQLFetch(stmt->get());
    if (rc == SQL_NO_DATA)
        return row;
    Check(rc, *stmt);
    for (size_t i = 0; i < table.columns.size(); ++i)
        row.push_back(ReadValue(*stmt, static_cast<SQLUSMALLINT>(i + 1), table.columns[i].type));
    return row;
}

// Ends other databases' batches, commits this one once it is older than kPostBatchLimit, and turns
// autocommit off to open a new transaction when none is open.
void OdbcDatabase::BeginBatch() {
    CommitOthers();
    if (batch_ && std::chrono::steady_clock::now() - batchStart_ > kPostBatchLimit)
        Commit();
    if (!batch_) {
        Check(SQLSetConnectAttrW(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER),
              *dbc_);
        batch_ = true;
        batchStart_ = std::chrono::steady_clock::now();
    }
}

// `batch_` is cleared and autocommit restored even when the commit fails; the failure is captured
// from Fail, which never returns, and thrown only afterwards.
void OdbcDatabase::Commit() {
    if (!batch_)
        return;
    batch_ = false;
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), SQL_COMMIT);
    std::optional<EngineError> failed;
    if (!SQL_SUCCEEDED(rc)) {
        try {
            Fail(*dbc_);
        } catch (const EngineError& e) {
            failed = e;
        }
    }
    SQLSetConnectAttrW(dbc_->get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                       SQL_IS_UINTEGER);
    if (failed)
        throw *failed;
}

} // namespace

// The third parameter is not used by this engine.
std::unique_ptr<Database> Database::Open(const std::string& path, const std::string& password, int) {
    return OdbcDatabase::Open(path, password);
}

// The Access driver makes no new files through a connection; the kit brings
// every file its operations open.
void Database::Create(const std::string& path, const std::string&) {
    // Always throws; only files that already exist can be opened.
    throw MakeEngineError("Не удается создать файл базы данных \"" + path +
                          "\": в программе для Windows новые файлы баз данных не создаются.");
}

} // namespace platform::db

#endif
