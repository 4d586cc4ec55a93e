/*
 * Implements the table dataset's loading and its edit cycle. Load rereads the schema, finds the
 * table by name, keeps a copy of its column info in info_ and returns every row. Insert and Edit
 * fill buffer_ and reset assigned_, which marks the fields a caller sets. Post writes only the
 * assigned columns through the connection's Guarded call, then updates the snapshot rows_ and
 * rowids_ in place and reports the change. Cancel drops the buffer, and CheckBrowseMode posts a
 * pending row before the cursor moves on.
 */
#include "platform/db/table.h"

namespace platform::db {

AdoTable::AdoTable(AdoConnection* connection) : AdoDataSet(connection) {}

void AdoTable::SetTableName(std::string name) {
    // Setting the same name is allowed even while open; only a real change is refused.
    if (name == tableName_)
        return;
    if (Active())
        throw DatasetError("Операция не может быть выполнена с открытым набором данных.");
    tableName_ = std::move(name);
}

ResultSet AdoTable::Load(Database& db) {
    // The cached schema is dropped first, so a table created or altered since the last load is
    // found with its current columns.
    db.ForgetSchema();
    const TableInfo* info = db.FindTable(tableName_);
    if (!info)
        throw MakeEngineError(messages::TableNotFound(tableName_), codes::kNoSuchTable);
    info_ = *info;
    return db.ReadTable(info_);
}

void AdoTable::CheckBrowseMode() {
    if (state_ == DataSetState::Insert || state_ == DataSetState::Edit)
        Post();
}

void AdoTable::Insert() {
    RequireActive();
    // A pending insert or edit is posted first; if that Post throws, no new row is started.
    CheckBrowseMode();
    // All Null with nothing assigned, so Post writes only what the caller sets and the engine
    // fills the rest.
    buffer_.assign(defs_.size(), Value());
    assigned_.assign(defs_.size(), false);
    state_ = DataSetState::Insert;
}

void AdoTable::Edit() {
    RequireActive();
    if (state_ == DataSetState::Insert || state_ == DataSetState::Edit)
        return;
    if (rows_.empty()) {
        Insert();
        return;
    }
    buffer_ = rows_[cur_];
    assigned_.assign(defs_.size(), false);
    state_ = DataSetState::Edit;
}

void AdoTable::Post() {
    RequireEditing();
    columns_.clear();
    bool reread = false;
    // Indexes defs_ and info_.columns together, so both must list the same columns in the same
    // order.
    for (size_t i = 0; i < defs_.size(); ++i) {
        const ColumnInfo& c = info_.columns[i];
        if (c.type == FieldType::AutoInc)
            continue;
        if (assigned_[i])
            columns_.push_back(static_cast<int>(i));
        // The engine fills defaults (a Yes/No field's 0 for Null): read them back.
        if (c.hasDefault && buffer_[i].IsNull() && (assigned_[i] || state_ == DataSetState::Insert))
            reread = true;
    }
    Database& db = connection_->Engine();
    if (state_ == DataSetState::Insert) {
        // Inserts a copy, so if InsertRow throws, buffer_ is kept and the row stays in insert
        // mode.
        std::vector<Value> row = buffer_;
        const int64_t rowid = connection_->Guarded([&] { return db.InsertRow(info_, columns_, row); });
        // An empty read-back keeps the values as posted.
        if (reread)
            if (auto stored = db.ReadRow(info_, rowid); !stored.empty())
                row = std::move(stored);
        rows_.push_back(std::move(row));
        rowids_.push_back(rowid);
        cur_ = rows_.size() - 1;
        eof_ = false;
        state_ = DataSetState::Browse;
        RowAdded(cur_);
    } else {
        connection_->Guarded([&] { db.UpdateRow(info_, rowids_[cur_], columns_, buffer_); });
        // The former values are kept so RowChanged can be given both the index and the old row.
        std::vector<Value> before = std::move(rows_[cur_]);
        rows_[cur_] = std::move(buffer_);
        if (reread)
            if (auto stored = db.ReadRow(info_, rowids_[cur_]); !stored.empty())
                rows_[cur_] = std::move(stored);
        state_ = DataSetState::Browse;
        RowChanged(cur_, before);
    }
    buffer_.clear();
    assigned_.clear();
}

void AdoTable::Cancel() {
    if (state_ != DataSetState::Insert && state_ != DataSetState::Edit)
        return;
    buffer_.clear();
    assigned_.clear();
    state_ = DataSetState::Browse;
}

} // namespace platform::db
