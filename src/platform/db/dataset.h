// Datasets: the rows of an opened query or table, read at once (a static
// cursor), with a current row, field access by name, and lookups through an
// index per key. Engine-neutral: the rows come from the connection's engine
// through Load.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/database.h"
#include "platform/db/field.h"
#include "platform/db/key_index.h"
#include "platform/db/value.h"

namespace platform::db {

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

    // The index of one key (one field or several) over the rows.
    struct Lookup {
        std::vector<size_t> fields;
        bool numeric = false; // one numeric field: whole-number lookups skip building the key
        KeyIndex index;
    };
    Lookup& LookupFor(std::string_view keyFields);
    // False for a row that no lookup can find (a stored value its field cannot hold).
    bool RowKey(const Lookup& lookup, const std::vector<Value>& row, std::string& key) const;
    bool LocateValues(std::string_view keyFields, const Value* values, size_t count);
    std::string key_;              // the key of a lookup, reused by every lookup
    std::string lastKeyFields_;    // the key of the last lookup and its index:
    Lookup* lastLookup_ = nullptr; // callers look up by one key again and again

    std::vector<Field> fields_;
    std::unordered_map<std::string, size_t> byName_;       // names as written
    std::unordered_map<std::string, size_t> byFoldedName_; // names letter case ignored
    std::map<std::string, Lookup, std::less<>> lookups_;
};

} // namespace platform::db
