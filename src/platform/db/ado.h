// The database components of the window, shaped after what the kit's
// operations expect of them: a connection opened by a connection text, SQL
// query and command objects, and table datasets with a static cursor, field
// access by name and indexed lookups. They run on the engine of database.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/db/database.h"
#include "platform/db/errors.h"
#include "platform/db/value.h"

namespace platform::db {

// ---- connection text ---------------------------------------------------------

inline constexpr std::string_view kAceProvider = "Microsoft.ACE.OLEDB.12.0";

struct ConnectionText {
    std::string provider;
    std::string dataSource;
    std::string password;
    bool persistSecurityInfo = false;
};

// "Provider=...;Data Source=...;Persist Security Info=False;Jet OLEDB:Database
// Password=...;" with keys in any letter case and values optionally quoted.
// Raises EngineError for a malformed text, an unknown provider or property, or
// a text without a data source. Error texts never repeat a value.
ConnectionText ParseConnectionText(std::string_view text);

// The connection text the kit's operations build for a file and its password.
std::string BuildConnectionText(std::string_view path, std::string_view password);

class AdoDataSet;

// ---- connection ----------------------------------------------------------------

struct ConnectionOptions {
    bool loginPrompt = true;
    bool keepConnection = true;
};

class AdoConnection {
public:
    AdoConnection() = default;
    explicit AdoConnection(ConnectionOptions options)
        : loginPrompt_(options.loginPrompt), keepConnection_(options.keepConnection) {}
    AdoConnection(const AdoConnection&) = delete;
    AdoConnection& operator=(const AdoConnection&) = delete;
    ~AdoConnection();

    const std::string& ConnectionString() const { return connectionString_; }
    // Refused with an EngineError while connected to a different text.
    void SetConnectionString(std::string text);

    bool LoginPrompt() const { return loginPrompt_; }
    void SetLoginPrompt(bool on) { loginPrompt_ = on; }
    // Asked for the password when the login prompt is on; false cancels the opening.
    std::function<bool(std::string& password)> OnLogin;

    // Off: the connection closes itself as soon as none of its datasets is
    // open, and opens again with the same text when one needs it.
    bool KeepConnection() const { return keepConnection_; }
    void SetKeepConnection(bool keep) { keepConnection_ = keep; }

    // How long a statement waits for a file that another program is writing.
    int BusyTimeoutMs() const { return busyTimeoutMs_; }
    void SetBusyTimeoutMs(int ms) { busyTimeoutMs_ = ms; }

    bool Connected() const { return engine_ != nullptr; }
    void SetConnected(bool on);
    // Opens the file of the connection text. Raises EngineError (and fills
    // Errors) for a malformed text, a missing file, a file that is not a
    // database, a wrong password, a file held by another program.
    void Open();
    // Closes every open dataset of the connection (abandoning a row being
    // inserted or edited) and the file; rows posted before are kept.
    void Close();

    // The provider's errors of the last failed opening or statement.
    const std::vector<ProviderError>& Errors() const { return errors_; }

    // User tables of the database (system tables excluded).
    std::vector<std::string> GetTableNames();

    // The engine of the open connection, opened first when needed.
    Database& Engine();

private:
    friend class AdoDataSet;
    friend class AdoQuery;
    friend class AdoTable;
    void Attach(AdoDataSet* ds);
    void Detach(AdoDataSet* ds);
    // After a dataset has closed or a command has run: the idle closing.
    void Idle();
    template <typename F> auto Guarded(F&& f) -> decltype(f());

    std::string connectionString_;
    bool loginPrompt_ = true;
    bool keepConnection_ = true;
    int busyTimeoutMs_ = 2000;
    std::unique_ptr<Database> engine_;
    std::vector<ProviderError> errors_;
    std::vector<AdoDataSet*> dataSets_;
    bool closing_ = false;
};

// ---- fields ----------------------------------------------------------------------

struct FieldDef {
    std::string name;
    FieldType dataType = FieldType::Unknown;
    int size = 0;
};

enum class DataSetState { Inactive, Browse, Insert, Edit };

class Field {
public:
    Field(AdoDataSet* ds, size_t index) : ds_(ds), index_(index) {}

    const std::string& FieldName() const;
    FieldType DataType() const;
    size_t Index() const { return index_; }

    // The general value, Null included.
    Value GetValue() const;
    void SetValue(const Value& v);
    bool IsNull() const { return GetValue().IsNull(); }
    void Clear() { SetValue(Value()); }

    // Null reads as "", 0 and False.
    std::string AsString() const;
    void SetAsString(const std::string& v) { SetValue(Value(v)); }
    int64_t AsInteger() const;
    void SetAsInteger(int64_t v) { SetValue(Value(v)); }
    bool AsBoolean() const;
    void SetAsBoolean(bool v) { SetValue(Value(v)); }

private:
    AdoDataSet* ds_;
    size_t index_;
};

// ---- datasets ------------------------------------------------------------------------

struct LocateOptions {
    // Text keys always compare without regard to letter case; the option is
    // taken for the callers that pass it.
    bool caseInsensitive = false;
};

class AdoDataSet {
public:
    explicit AdoDataSet(AdoConnection* connection);
    AdoDataSet(const AdoDataSet&) = delete;
    AdoDataSet& operator=(const AdoDataSet&) = delete;
    virtual ~AdoDataSet();

    AdoConnection* Connection() const { return connection_; }

    bool Active() const { return state_ != DataSetState::Inactive; }
    void SetActive(bool on) { on ? Open() : Close(); }
    // Opens the connection first when it is closed. Raises EngineError for
    // what the engine refuses (a missing table or column among them).
    void Open();
    // Abandons a row being inserted or edited.
    void Close();
    DataSetState State() const { return state_; }

    void First();
    void Next();
    bool Eof() const { return eof_; }
    int RecordCount() const;
    // 1-based number of the current row, 0 when there is none.
    int RecNo() const;

    const std::vector<FieldDef>& FieldDefs() const;
    size_t FieldCount() const { return fields_.size(); }
    Field& Fields(size_t i);
    Field& FieldByName(std::string_view name); // DatasetError when there is none
    Field* FindField(std::string_view name);

    // The first row whose key fields (one name, or several joined by ";")
    // equal the values in the same order; a found row becomes the current
    // row. Text keys compare letter case ignored; a text for a numeric field
    // compares as that number. An index per key keeps every lookup after the
    // first one free of scans, and rows posted through this dataset are found.
    bool Locate(std::string_view keyFields, const std::vector<Value>& keyValues, LocateOptions options = {});
    bool Locate(std::string_view keyField, const Value& keyValue, LocateOptions options = {});

    // Tests make unequal keys collide by passing every key's hash through
    // `filter` (nullptr: hashes as they are). It applies to the indexes that
    // datasets build after it is set (on their first lookup by a key), and
    // must stay until those datasets are closed.
    static void SetKeyHashFilterForTests(uint64_t (*filter)(uint64_t));

protected:
    // Reads the rows on opening.
    virtual ResultSet Load(Database& db) = 0;
    void RequireActive() const;
    void RequireEditing() const;
    AdoConnection* connection_;
    DataSetState state_ = DataSetState::Inactive;
    std::vector<FieldDef> defs_;
    std::vector<std::vector<Value>> rows_;
    std::vector<int64_t> rowids_;
    size_t cur_ = 0;
    bool eof_ = true;
    std::vector<Value> buffer_;  // the row being inserted or edited
    std::vector<bool> assigned_; // which of its fields were set
    void RowAdded(size_t row);
    void RowChanged(size_t row, const std::vector<Value>& before);
    // Posts a row being inserted or edited before the cursor moves.
    virtual void CheckBrowseMode() {}

private:
    friend class Field;
    friend class AdoConnection;
    void Detached() { connection_ = nullptr; }
    const Value& Current(size_t field) const;
    void Assign(size_t field, const Value& v);

    // The lookup index of one key (one field or several). A key is a byte
    // string (RowKey); the index keeps each distinct key once, its 64-bit
    // hash and the rows that have it. A hit is confirmed by comparing keys,
    // so hashes that collide never give a wrong row, and a lookup reads a
    // slot and one key, never the rows, whatever their number. Row numbers
    // are 32-bit: a dataset counts its rows in an int.
    struct KeyIndex {
        std::vector<size_t> fields;
        bool numeric = false; // one numeric field: whole-number lookups skip building the key
        // Open addressing with linear probing, a power of two in size, at most
        // four fifths full: the upper half of the key's hash and where the
        // key is kept (0 marks a free slot).
        struct Slot {
            uint32_t tag = 0;
            uint32_t key = 0;
        };
        std::vector<Slot> table;
        // Beside each slot, read only when rows change: the lower half of the
        // hash (the home slot) and the last row that has the key.
        struct Tail {
            uint32_t low = 0;
            uint32_t last = 0;
        };
        std::vector<Tail> tails;
        std::vector<uint32_t> next; // per row: the next row with the same key, in row order
        // The distinct keys, each after the first row that has it and its
        // length; a hit reads the row from here, so a lookup reads two places.
        std::string keys;
        size_t used = 0;    // slots taken
        size_t dropped = 0; // bytes of keys that no row has any more
    };
    KeyIndex& IndexFor(std::string_view keyFields);
    // False for a row that no lookup can find (a stored value its field cannot hold).
    bool RowKey(const KeyIndex& index, const std::vector<Value>& row, std::string& key) const;
    bool LocateValues(std::string_view keyFields, const Value* values, size_t count);
    static void AddToIndex(KeyIndex& index, size_t row, std::string_view key, uint64_t hash);
    static void RemoveFromIndex(KeyIndex& index, size_t row, std::string_view key, uint64_t hash);
    static void EraseSlot(KeyIndex& index, size_t slot);
    static void Grow(KeyIndex& index);
    static void CompactKeys(KeyIndex& index);
    std::string key_;               // the key of a lookup, reused by every lookup
    std::string lastKeyFields_;     // the key of the last lookup and its index:
    KeyIndex* lastIndex_ = nullptr; // callers look up by one key again and again

    std::vector<Field> fields_;
    std::unordered_map<std::string, size_t> byName_;       // names as written
    std::unordered_map<std::string, size_t> byFoldedName_; // names letter case ignored
    std::map<std::string, KeyIndex, std::less<>> indexes_;
};

// The SQL text of a query object, a list of lines; any change closes the query.
class SqlText {
public:
    void Clear();
    void Add(std::string line);
    void SetText(std::string text);
    std::string Text() const;
    size_t Count() const { return lines_.size(); }

private:
    friend class AdoQuery;
    std::vector<std::string> lines_;
    std::function<void()> changed_;
};

class AdoQuery : public AdoDataSet {
public:
    explicit AdoQuery(AdoConnection* connection);
    SqlText SQL;
    // Runs the text as a command without rows; the number of rows it changed.
    int64_t ExecSQL();
    int64_t RowsAffected() const { return rowsAffected_; }

protected:
    ResultSet Load(Database& db) override;

private:
    int64_t rowsAffected_ = -1;
};

class AdoTable : public AdoDataSet {
public:
    explicit AdoTable(AdoConnection* connection);

    const std::string& TableName() const { return tableName_; }
    // Closes the table when the name changes.
    void SetTableName(std::string name);

    // A new row, added at the end of the snapshot when posted.
    void Insert();
    void Append() { Insert(); }
    // Edits the current row; on a table without rows, starts a new row instead.
    void Edit();
    // Writes the row being inserted or edited. Raises EngineError for what the
    // engine refuses; the row then stays in insert or edit mode.
    void Post();
    void Cancel();

protected:
    ResultSet Load(Database& db) override;
    void CheckBrowseMode() override;

private:
    std::string tableName_;
    TableInfo info_;
    std::vector<int> columns_; // the columns a post writes
};

} // namespace platform::db
