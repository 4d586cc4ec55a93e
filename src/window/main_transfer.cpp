#include <vector>

#include "platform/db/ado.h"
#include "platform/text.h"
#include "window/TfmMain.h"

namespace window {

namespace {

using platform::db::AdoDataSet;
using platform::db::AdoTable;
using platform::db::Field;
using platform::db::FieldType;
using platform::db::Value;

bool HasTable(const std::vector<std::string>& names, const std::string& table) {
    for (const auto& n : names)
        if (platform::EqualsIgnoreCase(n, table))
            return true;
    return false;
}

void OpenTable(AdoTable& table, const std::string& name) {
    table.Close();
    table.SetTableName(name);
    table.Open();
}

// After an error: the row in progress is abandoned, and what closing reports
// adds nothing to the error line already written.
void CloseAfterError(AdoDataSet& ds) {
    try {
        ds.Close();
    } catch (const std::exception&) {
    }
}

// A value as text for another database: a 32-bit integer in decimal digits,
// anything else without regional settings, so that the destination field
// reads back exactly the value that left (a fractional number or a date
// written by the user's regional settings could be read back as another
// value, or refused, where the settings differ).
std::string CopyText(Field& f, const Value& v) {
    if (f.DataType() == FieldType::Integer)
        return std::to_string(f.AsInteger());
    return v.InvariantText();
}

// The copyable fields of the source row that are not Null, in field order:
// their names and their texts. The first one is the row's key.
struct GatheredRow {
    std::vector<size_t> fields;
    std::vector<std::string> texts;

    void Gather(AdoDataSet& source) {
        fields.clear();
        texts.clear();
        for (size_t i = 0; i < source.FieldCount(); ++i) {
            Field& f = source.Fields(i);
            if (f.DataType() == FieldType::AutoInc)
                continue;
            const Value v = f.GetValue();
            if (v.IsNull())
                continue;
            fields.push_back(i);
            texts.push_back(CopyText(f, v));
        }
    }
};

// The destination's field of each source field, looked up by name once and
// only when a value is to be written there.
class FieldMap {
public:
    FieldMap(AdoDataSet& source, AdoDataSet& destination)
        : source_(source), destination_(destination), fields_(source.FieldCount(), nullptr) {}
    Field& operator[](size_t sourceField) {
        Field*& f = fields_[sourceField];
        if (!f)
            f = &destination_.FieldByName(source_.Fields(sourceField).FieldName());
        return *f;
    }

private:
    AdoDataSet& source_;
    AdoDataSet& destination_;
    std::vector<Field*> fields_;
};

} // namespace

void TfmMain::CopyTable(const std::string& table_name) {
    try {
        const std::vector<std::string> first = ADOConnection1.GetTableNames();
        const std::vector<std::string> second = ADOConnection2.GetTableNames();
        if (!HasTable(first, table_name) || !HasTable(second, table_name)) {
            ADOTable1.Close();
            ADOTable2.Close();
            return;
        }
        OpenTable(ADOTable1, table_name);
        OpenTable(ADOTable2, table_name);
        FieldMap destination(ADOTable2, ADOTable1);
        GatheredRow row;
        for (ADOTable2.First(); !ADOTable2.Eof(); ADOTable2.Next()) {
            row.Gather(ADOTable2);
            if (row.fields.empty() || row.texts[0].empty())
                continue;
            const std::string& keyField = ADOTable2.Fields(row.fields[0]).FieldName();
            if (ADOTable1.Locate(keyField, Value(row.texts[0])))
                continue;
            ADOTable1.Insert();
            for (size_t i = 0; i < row.fields.size(); ++i)
                if (!row.texts[i].empty())
                    destination[row.fields[i]].SetAsString(row.texts[i]);
            ADOTable1.Post();
        }
        ADOTable1.Close();
        ADOTable2.Close();
    } catch (const std::exception&) {
        Log("Ошибка обновления таблицы = " + table_name);
        CloseAfterError(ADOTable1);
        CloseAfterError(ADOTable2);
    }
}

} // namespace window
