#include "platform/db/ado.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/db/access_sql.h"
#include "platform/text.h"

namespace platform::db {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Property names compare letter case ignored and with runs of blanks as one.
std::string PropertyKey(std::string_view key) {
    std::string out;
    bool blank = false;
    for (char c : Trim(key)) {
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && !out.empty())
            out += ' ';
        blank = false;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

EngineError MalformedText() {
    return MakeEngineError("Формат строки инициализации не соответствует спецификации OLE DB.");
}

// Appends the text with letter case folded (simple folding, as the collation
// compares); plain ASCII takes the short way.
void AppendFolded(std::string& out, std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t len = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < len) {
        if (p[i] < 0x80) {
            char c = static_cast<char>(p[i++]);
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            continue;
        }
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c >= 0x410 && c <= 0x42F) // А..Я: the common case, folded without a table lookup
            c += 0x20;
        else if (c >= 0x400 && c <= 0x40F) // Ѐ..Џ
            c += 0x50;
        else if (c < 0x430 || c > 0x45F)
            c = c < 0 ? 0xFFFD : u_foldCase(c, U_FOLD_CASE_DEFAULT);
        char buf[4];
        int32_t n = 0;
        U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), n, c);
        out.append(buf, static_cast<size_t>(n));
    }
}

template <typename T> void AppendRaw(std::string& out, char tag, T v) {
    out += tag;
    char buf[sizeof v];
    std::memcpy(buf, &v, sizeof v);
    out.append(buf, sizeof v);
}

void AppendNumber(std::string& out, double d) {
    if (std::nearbyint(d) == d && std::fabs(d) < 9.2e18)
        AppendRaw(out, 'I', static_cast<int64_t>(d));
    else
        AppendRaw(out, 'F', d);
}

// The key form of a value compared as a field of type `t` compares. False
// when the value can equal nothing in such a field.
bool AppendKeyPart(std::string& out, const Value& v, FieldType t) {
    using K = Value::Kind;
    if (v.IsNull()) {
        out += 'N';
        return true;
    }
    switch (t) {
    case FieldType::AutoInc:
    case FieldType::Integer:
    case FieldType::Float:
        switch (v.kind()) {
        case K::Integer:
            AppendRaw(out, 'I', v.Int());
            return true;
        case K::Float:
            AppendNumber(out, v.Float());
            return true;
        case K::Boolean:
            AppendRaw(out, 'I', int64_t{v.Bool() ? -1 : 0});
            return true;
        case K::Text:
            if (auto n = ParseInteger(v.Text())) {
                AppendRaw(out, 'I', *n);
                return true;
            }
            if (auto d = ParseNumber(v.Text())) {
                AppendNumber(out, *d);
                return true;
            }
            return false;
        default:
            return false;
        }
    case FieldType::Boolean: {
        std::optional<bool> b;
        if (v.kind() == K::Boolean)
            b = v.Bool();
        else if (v.kind() == K::Integer)
            b = v.Int() != 0;
        else if (v.kind() == K::Float)
            b = v.Float() != 0;
        else if (v.kind() == K::Text)
            b = ParseBoolean(v.Text());
        if (!b)
            return false;
        out += *b ? "B1" : "B0";
        return true;
    }
    case FieldType::DateTime: {
        std::optional<DateTime> d;
        if (v.kind() == K::DateTime)
            d = v.Date();
        else if (v.kind() == K::Text)
            d = DateTime::Parse(v.Text());
        if (!d)
            return false;
        out += 'D';
        out += d->Iso();
        return true;
    }
    case FieldType::WideString:
    case FieldType::Unknown:
        break;
    }
    // Texts: the folded text, its length first so that keys of several
    // fields cannot run into each other.
    const size_t at = out.size();
    AppendRaw(out, t == FieldType::WideString ? 'T' : 'U', uint32_t{0});
    if (v.kind() == K::Text)
        AppendFolded(out, v.Text());
    else
        AppendFolded(out, v.ToText());
    const auto n = static_cast<uint32_t>(out.size() - at - 1 - sizeof(uint32_t));
    std::memcpy(&out[at + 1], &n, sizeof n);
    return true;
}

} // namespace

// ---- connection text -------------------------------------------------------------

ConnectionText ParseConnectionText(std::string_view text) {
    ConnectionText ct;
    bool provider = false, source = false;
    size_t i = 0;
    while (i < text.size()) {
        size_t eq = text.find('=', i);
        size_t semi = text.find(';', i);
        if (semi != std::string_view::npos && (eq == std::string_view::npos || semi < eq)) {
            if (!Trim(text.substr(i, semi - i)).empty())
                throw MalformedText();
            i = semi + 1;
            continue;
        }
        if (eq == std::string_view::npos) {
            if (!Trim(text.substr(i)).empty())
                throw MalformedText();
            break;
        }
        const std::string key = PropertyKey(text.substr(i, eq - i));
        if (key.empty())
            throw MalformedText();
        size_t j = eq + 1;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
            ++j;
        std::string value;
        if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
            const char q = text[j++];
            for (;;) {
                if (j >= text.size())
                    throw MalformedText();
                if (text[j] == q) {
                    if (j + 1 < text.size() && text[j + 1] == q) {
                        value += q;
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += text[j++];
            }
            size_t end = text.find(';', j);
            if (!Trim(text.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j))
                     .empty())
                throw MalformedText();
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else {
            size_t end = text.find(';', j);
            value = std::string(
                Trim(text.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j)));
            i = end == std::string_view::npos ? text.size() : end + 1;
        }

        if (key == "provider") {
            ct.provider = value;
            provider = true;
        } else if (key == "data source") {
            ct.dataSource = value;
            source = true;
        } else if (key == "persist security info") {
            const std::string v = PropertyKey(value);
            if (v != "true" && v != "false")
                throw MalformedText();
            ct.persistSecurityInfo = v == "true";
        } else if (key == "jet oledb:database password") {
            ct.password = value;
        } else if (key == "user id") {
            // The engine has no users; the Access engine's default user is accepted.
        } else {
            throw MakeEngineError("Не удается найти устанавливаемый ISAM.");
        }
    }
    if (!provider || !EqualsIgnoreCase(ct.provider, kAceProvider))
        throw MakeEngineError("Не удается найти поставщик. Возможно, он установлен неправильно.");
    if (!source || ct.dataSource.empty())
        throw MakeEngineError(messages::FileNotFound(ct.dataSource));
    return ct;
}

std::string BuildConnectionText(std::string_view path, std::string_view password) {
    return "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + std::string(path) +
           ";Persist Security Info=False;" + "Jet OLEDB:Database Password=" + std::string(password) + ";";
}

// ---- connection --------------------------------------------------------------------

AdoConnection::~AdoConnection() {
    for (AdoDataSet* ds : dataSets_) {
        try {
            ds->Close();
        } catch (const std::exception&) {
        }
        ds->Detached();
    }
    dataSets_.clear();
    try {
        Close();
    } catch (const std::exception&) {
    }
}

template <typename F> auto AdoConnection::Guarded(F&& f) -> decltype(f()) {
    errors_.clear();
    try {
        return f();
    } catch (const EngineError& e) {
        errors_ = e.Errors();
        throw;
    }
}

void AdoConnection::SetConnectionString(std::string text) {
    Guarded([&] {
        if (text == connectionString_)
            return;
        if (Connected())
            throw MakeEngineError("Операция не допускается, если объект открыт.");
        connectionString_ = std::move(text);
    });
}

void AdoConnection::SetConnected(bool on) {
    on ? Open() : Close();
}

void AdoConnection::Open() {
    if (engine_)
        return;
    Guarded([&] {
        ConnectionText ct = ParseConnectionText(connectionString_);
        std::string password = std::move(ct.password);
        if (loginPrompt_ && OnLogin && !OnLogin(password))
            throw DatasetError("Вход в базу данных отменен.");
        engine_ = Database::Open(ct.dataSource, password, busyTimeoutMs_);
    });
}

void AdoConnection::Close() {
    if (closing_ || !engine_)
        return;
    closing_ = true;
    for (AdoDataSet* ds : dataSets_)
        ds->Close();
    closing_ = false;
    std::unique_ptr<Database> engine = std::move(engine_);
    Guarded([&] { engine->Commit(); });
}

void AdoConnection::Idle() {
    if (closing_ || keepConnection_ || !engine_)
        return;
    for (AdoDataSet* ds : dataSets_)
        if (ds->Active())
            return;
    Close();
}

Database& AdoConnection::Engine() {
    Open();
    return *engine_;
}

std::vector<std::string> AdoConnection::GetTableNames() {
    std::vector<std::string> names;
    try {
        names = Guarded([&] { return Engine().TableNames(); });
    } catch (...) {
        Idle();
        throw;
    }
    Idle();
    return names;
}

void AdoConnection::Attach(AdoDataSet* ds) {
    dataSets_.push_back(ds);
}

void AdoConnection::Detach(AdoDataSet* ds) {
    dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), ds), dataSets_.end());
}

// ---- fields ----------------------------------------------------------------------------

const std::string& Field::FieldName() const {
    return ds_->defs_[index_].name;
}
FieldType Field::DataType() const {
    return ds_->defs_[index_].dataType;
}
Value Field::GetValue() const {
    return ds_->Current(index_);
}
void Field::SetValue(const Value& v) {
    ds_->Assign(index_, v);
}

std::string Field::AsString() const {
    return ds_->Current(index_).ToText();
}

int64_t Field::AsInteger() const {
    const Value& v = ds_->Current(index_);
    switch (v.kind()) {
    case Value::Kind::Null:
        return 0;
    case Value::Kind::Integer:
        return v.Int();
    case Value::Kind::Boolean:
        return v.Bool() ? -1 : 0;
    case Value::Kind::Float:
        return static_cast<int64_t>(std::nearbyint(v.Float()));
    case Value::Kind::Text:
        if (auto n = ParseInteger(v.Text()))
            return *n;
        break;
    case Value::Kind::DateTime:
        break;
    }
    throw DatasetError("'" + v.ToText() + "' не является допустимым целым числом (поле " + FieldName() + ")");
}

bool Field::AsBoolean() const {
    const Value& v = ds_->Current(index_);
    switch (v.kind()) {
    case Value::Kind::Null:
        return false;
    case Value::Kind::Boolean:
        return v.Bool();
    case Value::Kind::Integer:
        return v.Int() != 0;
    case Value::Kind::Float:
        return v.Float() != 0;
    case Value::Kind::Text:
        if (auto b = ParseBoolean(v.Text()))
            return *b;
        break;
    case Value::Kind::DateTime:
        break;
    }
    throw DatasetError("'" + v.ToText() + "' не является допустимым логическим значением (поле " +
                       FieldName() + ")");
}

// ---- datasets ----------------------------------------------------------------------------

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
    try {
        rs = connection_->Guarded([&] { return Load(connection_->Engine()); });
    } catch (...) {
        connection_->Idle();
        throw;
    }
    defs_.clear();
    fields_.clear();
    byName_.clear();
    byFoldedName_.clear();
    indexes_.clear();
    for (size_t i = 0; i < rs.columns.size(); ++i) {
        defs_.push_back({rs.columns[i].name, rs.columns[i].type, rs.columns[i].size});
        fields_.emplace_back(this, i);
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
    state_ = DataSetState::Inactive;
    rows_.clear();
    rowids_.clear();
    buffer_.clear();
    assigned_.clear();
    indexes_.clear();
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
    CheckBrowseMode();
    cur_ = 0;
    eof_ = rows_.empty();
}

void AdoDataSet::Next() {
    RequireActive();
    CheckBrowseMode();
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

Field* AdoDataSet::FindField(std::string_view name) {
    if (auto it = byName_.find(std::string(name)); it != byName_.end())
        return &fields_[it->second];
    if (auto it = byFoldedName_.find(FoldCase(Trim(name))); it != byFoldedName_.end())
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

AdoDataSet::KeyIndex& AdoDataSet::IndexFor(std::string_view keyFields) {
    if (auto it = indexes_.find(keyFields); it != indexes_.end())
        return it->second;
    KeyIndex index;
    size_t start = 0;
    for (;;) {
        size_t semi = keyFields.find(';', start);
        std::string_view name = Trim(
            keyFields.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
        Field* f = FindField(name);
        if (!f)
            throw DatasetError("Поле \"" + std::string(name) + "\" не найдено.");
        index.fields.push_back(f->Index());
        if (semi == std::string_view::npos)
            break;
        start = semi + 1;
    }
    index.first.reserve(rows_.size());
    for (size_t r = 0; r < rows_.size(); ++r)
        if (RowKey(index, rows_[r], key_))
            index.first.try_emplace(key_, r);
    return indexes_.emplace(std::string(keyFields), std::move(index)).first->second;
}

// False for a row that no lookup can find (a stored value its field cannot hold).
bool AdoDataSet::RowKey(const KeyIndex& index, const std::vector<Value>& row, std::string& key) const {
    key.clear();
    for (size_t f : index.fields)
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
    KeyIndex& index = IndexFor(keyFields);
    if (count != index.fields.size())
        throw DatasetError("Число значений ключа не совпадает с числом полей ключа.");
    key_.clear();
    for (size_t i = 0; i < count; ++i)
        if (!AppendKeyPart(key_, values[i], defs_[index.fields[i]].dataType))
            return false;
    auto it = index.first.find(key_);
    if (it == index.first.end())
        return false;
    cur_ = it->second;
    eof_ = false;
    return true;
}

void AdoDataSet::RowAdded(size_t row) {
    for (auto& [name, index] : indexes_)
        if (RowKey(index, rows_[row], key_))
            index.first.try_emplace(key_, row);
}

void AdoDataSet::RowChanged(size_t row, const std::vector<Value>& before) {
    for (auto& [name, index] : indexes_) {
        // The row's old key passes to the next row that has it, if any.
        if (RowKey(index, before, key_)) {
            auto it = index.first.find(key_);
            if (it != index.first.end() && it->second == row) {
                const std::string old = key_;
                index.first.erase(it);
                std::string other;
                for (size_t r = row + 1; r < rows_.size(); ++r)
                    if (RowKey(index, rows_[r], other) && other == old) {
                        index.first.emplace(old, r);
                        break;
                    }
            }
        }
        if (RowKey(index, rows_[row], key_)) {
            auto [it, added] = index.first.try_emplace(key_, row);
            if (!added && row < it->second)
                it->second = row;
        }
    }
}

// ---- query ---------------------------------------------------------------------------------

void SqlText::Clear() {
    lines_.clear();
    if (changed_)
        changed_();
}

void SqlText::Add(std::string line) {
    lines_.push_back(std::move(line));
    if (changed_)
        changed_();
}

void SqlText::SetText(std::string text) {
    lines_.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines_.push_back(std::move(line));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    if (changed_)
        changed_();
}

std::string SqlText::Text() const {
    std::string text;
    for (const auto& l : lines_)
        text += l + "\r\n";
    return text;
}

AdoQuery::AdoQuery(AdoConnection* connection) : AdoDataSet(connection) {
    SQL.changed_ = [this] { Close(); };
}

ResultSet AdoQuery::Load(Database& db) {
    return db.Query(SQL.Text());
}

int64_t AdoQuery::ExecSQL() {
    Close();
    if (!connection_)
        throw DatasetError("Отсутствует соединение с базой данных.");
    try {
        rowsAffected_ = connection_->Guarded([&] { return connection_->Engine().Execute(SQL.Text()); });
    } catch (...) {
        connection_->Idle();
        throw;
    }
    connection_->Idle();
    return rowsAffected_;
}

// ---- table -----------------------------------------------------------------------------------

AdoTable::AdoTable(AdoConnection* connection) : AdoDataSet(connection) {}

void AdoTable::SetTableName(std::string name) {
    if (name == tableName_)
        return;
    if (Active())
        throw DatasetError("Операция не может быть выполнена с открытым набором данных.");
    tableName_ = std::move(name);
}

ResultSet AdoTable::Load(Database& db) {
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
    CheckBrowseMode();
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
        const int64_t rowid = connection_->Guarded([&] { return db.InsertRow(info_, columns_, buffer_); });
        std::vector<Value> row = std::move(buffer_);
        for (size_t i = 0; i < defs_.size(); ++i)
            if (info_.columns[i].type == FieldType::AutoInc)
                row[i] = Value(rowid);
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
