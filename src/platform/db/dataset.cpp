/*
 * Holds the rows of a query, read once on opening. Open takes a ResultSet from the derived class's
 * Load through the connection and builds one FieldDef and one Field per column, plus two name
 * maps; after that the cursor moves over rows_ in memory. Fields read through Current, which
 * serves the edit buffer in Insert or Edit state and the current row otherwise, and they write
 * into that buffer through Assign. Locate builds and caches a KeyIndex per key-field list, and
 * RowAdded and RowChanged keep the built ones in step with rows_.
 */
#include "platform/db/dataset.h"

#include "platform/db/lookup_key.h"
#include "platform/text.h"

namespace platform::db {

AdoDataSet::AdoDataSet(AdoConnection* connection) : connection_(connection) {
    if (connection_)
        connection_->Attach(this);
}

AdoDataSet::~AdoDataSet() {
    if (connection_) {
        state_ = DataSetState::Inactive; // the rows go with the object; no idle closing from a destructor
        connection_->Detach(this);
    }
}

void AdoDataSet::RequireActive() const {
    if (!Active())
        throw DatasetError("Операция не может быть выполнена с закрытым набором данных.");
}

void AdoDataSet::RequireEditing() const {
    if (state_ != DataSetState::Insert && state_ != DataSetState::Edit)
        throw DatasetError("Набор данных не находится в режиме вставки или редактирования.");
}

void AdoDataSet::Open() {
    if (Active())
        return;
    if (!connection_)
        throw DatasetError("Отсутствует соединение с базой данных.");
    ResultSet rs;
    // Any failure of the load sets the connection idle and is rethrown. The dataset stays inactive
    // with its old definitions, since nothing below has run.
    try {
        rs = connection_->Guarded([&] { return Load(connection_->Engine()); });
    } catch (...) {
        connection_->Idle();
        throw;
    }
    // The cached lookup pointer is cleared along with lookups_; if it stayed set, it would point
    // into freed map nodes.
    defs_.clear();
    fields_.clear();
    byName_.clear();
    byFoldedName_.clear();
    lookups_.clear();
    lastLookup_ = nullptr;
    for (size_t i = 0; i < rs.columns.size(); ++i) {
        defs_.push_back({rs.columns[i].name, rs.columns[i].type, rs.columns[i].size});
        fields_.emplace_back(this, i);
        // emplace keeps the first entry, so when two columns share a name, or the same folded
        // name, the first of them is found.
        byName_.emplace(rs.columns[i].name, i);
        byFoldedName_.emplace(FoldCase(rs.columns[i].name), i);
    }
    rows_ = std::move(rs.rows);
    rowids_ = std::move(rs.rowids);
    cur_ = 0;
    eof_ = rows_.empty();
    state_ = DataSetState::Browse;
}

void AdoDataSet::Close() {
    if (!Active())
        return;
    // State is cleared first, so the dataset counts as closed whatever the commit below does.
    state_ = DataSetState::Inactive;
    rows_.clear();
    rowids_.clear();
    buffer_.clear();
    assigned_.clear();
    lookups_.clear();
    lastLookup_ = nullptr;
    fields_.clear();
    byName_.clear();
    byFoldedName_.clear();
    cur_ = 0;
    eof_ = true;
    if (connection_) {
        if (connection_->Connected())
            connection_->Guarded([&] { connection_->Engine().Commit(); });
        connection_->Idle();
    }
}

void AdoDataSet::First() {
    RequireActive();
    // CheckBrowseMode runs before the cursor moves, so a row being inserted or edited is dealt
    // with first.
    CheckBrowseMode();
    cur_ = 0;
    eof_ = rows_.empty();
}

void AdoDataSet::Next() {
    RequireActive();
    CheckBrowseMode();
    // At the last row only eof_ is set: with 3 rows and cur_ at 2, cur_ stays 2 and fields still
    // read the last row.
    if (cur_ + 1 < rows_.size())
        ++cur_;
    else
        eof_ = true;
}

int AdoDataSet::RecordCount() const {
    RequireActive();
    return static_cast<int>(rows_.size());
}

int AdoDataSet::RecNo() const {
    RequireActive();
    return rows_.empty() ? 0 : static_cast<int>(cur_ + 1);
}

const std::vector<FieldDef>& AdoDataSet::FieldDefs() const {
    RequireActive();
    return defs_;
}

Field& AdoDataSet::Fields(size_t i) {
    RequireActive();
    if (i >= fields_.size())
        throw DatasetError("Индекс поля " + std::to_string(i) + " вне допустимого диапазона.");
    return fields_[i];
}

// The exact name wins; otherwise the trimmed, case-folded name is tried, so " name " finds a
// column called Name.
Field* AdoDataSet::FindField(std::string_view name) {
    if (auto it = byName_.find(std::string(name)); it != byName_.end())
        return &fields_[it->second];
    if (auto it = byFoldedName_.find(FoldCase(TrimBlanks(name))); it != byFoldedName_.end())
        return &fields_[it->second];
    return nullptr;
}

Field& AdoDataSet::FieldByName(std::string_view name) {
    RequireActive();
    if (Field* f = FindField(name))
        return *f;
    throw DatasetError("Поле \"" + std::string(name) + "\" не найдено.");
}

const Value& AdoDataSet::Current(size_t field) const {
    static const Value null;
    if (state_ == DataSetState::Insert || state_ == DataSetState::Edit)
        return buffer_[field];
    if (rows_.empty())
        return null;
    return rows_[cur_][field];
}

void AdoDataSet::Assign(size_t field, const Value& v) {
    RequireEditing();
    const FieldDef& def = defs_[field];
    if (def.dataType == FieldType::AutoInc)
        throw DatasetError("Поле \"" + def.name + "\" не может быть изменено.");
    buffer_[field] = ConvertForField(v, def.dataType, def.name);
    assigned_[field] = true;
}

// The last key list is checked before the map. std::map nodes do not move, so lastLookup_ stays
// valid until Open or Close clears lookups_.
AdoDataSet::Lookup& AdoDataSet::LookupFor(std::string_view keyFields) {
    if (lastLookup_ && keyFields == lastKeyFields_)
        return *lastLookup_;
    auto it = lookups_.find(keyFields);
    if (it == lookups_.end()) {
        Lookup lookup{{}, false, KeyIndex(rows_.size())};
        // "Name; City" yields Name then City, and the key's parts follow that order; an unknown
        // name throws before anything is cached.
        size_t start = 0;
        for (;;) {
            size_t semi = keyFields.find(';', start);
            std::string_view name = TrimBlanks(keyFields.substr(
                start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
            Field* f = FindField(name);
            if (!f)
                throw DatasetError("Поле \"" + std::string(name) + "\" не найдено.");
            lookup.fields.push_back(f->Index());
            if (semi == std::string_view::npos)
                break;
            start = semi + 1;
        }
        const FieldType t = defs_[lookup.fields[0]].dataType;
        lookup.numeric = lookup.fields.size() == 1 &&
                         (t == FieldType::AutoInc || t == FieldType::Integer || t == FieldType::Float);
        // The index is built over all rows at once and sized for one key per row. Rows whose key
        // cannot be formed stay out and can never be located.
        for (size_t r = 0; r < rows_.size(); ++r)
            if (RowKey(lookup, rows_[r], key_))
                lookup.index.Add(r, key_);
        it = lookups_.emplace(std::string(keyFields), std::move(lookup)).first;
    }
    lastKeyFields_.assign(keyFields);
    lastLookup_ = &it->second;
    return it->second;
}

bool AdoDataSet::RowKey(const Lookup& lookup, const std::vector<Value>& row, std::string& key) const {
    key.clear();
    for (size_t f : lookup.fields)
        if (!AppendKeyPart(key, row[f], defs_[f].dataType))
            return false;
    return true;
}

bool AdoDataSet::Locate(std::string_view keyFields, const std::vector<Value>& keyValues, LocateOptions) {
    return LocateValues(keyFields, keyValues.data(), keyValues.size());
}

bool AdoDataSet::Locate(std::string_view keyField, const Value& keyValue, LocateOptions) {
    return LocateValues(keyField, &keyValue, 1);
}

bool AdoDataSet::LocateValues(std::string_view keyFields, const Value* values, size_t count) {
    RequireActive();
    CheckBrowseMode();
    Lookup& lookup = LookupFor(keyFields);
    if (count != lookup.fields.size())
        throw DatasetError("Число значений ключа не совпадает с числом полей ключа.");
    uint32_t row;
    // A whole number searched in a one-field numeric key takes its key straight from IntegerKey;
    // other values are built part by part, as the rows' keys were.
    if (lookup.numeric && values[0].kind() == Value::Kind::Integer) {
        row = lookup.index.Find(IntegerKey(values[0].Int()).View());
    } else {
        key_.clear();
        for (size_t i = 0; i < count; ++i)
            if (!AppendKeyPart(key_, values[i], defs_[lookup.fields[i]].dataType))
                return false;
        row = lookup.index.Find(key_);
    }
    if (row == KeyIndex::kNoRow)
        return false;
    cur_ = row;
    eof_ = false;
    return true;
}

// Only indexes already built are updated; an index built later reads rows_ itself.
void AdoDataSet::RowAdded(size_t row) {
    for (auto& [name, lookup] : lookups_)
        if (RowKey(lookup, rows_[row], key_))
            lookup.index.Add(row, key_);
}

// Each built index compares the row's key before and after the change: going from key a to key b,
// the row leaves a's chain and joins b's. A row that had no key before and has one now is only
// added.
void AdoDataSet::RowChanged(size_t row, const std::vector<Value>& before) {
    std::string oldKey, newKey;
    for (auto& [name, lookup] : lookups_) {
        const bool wasIndexed = RowKey(lookup, before, oldKey);
        const bool isIndexed = RowKey(lookup, rows_[row], newKey);
        if (wasIndexed == isIndexed && (!wasIndexed || oldKey == newKey))
            continue; // the key did not change
        if (wasIndexed)
            lookup.index.Remove(row, oldKey);
        if (isIndexed)
            lookup.index.Add(row, newKey);
    }
}

} // namespace platform::db
