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

// Assigns every copyable field of the source's current row, Null included and
// with its type, to the destination's field of the same name.
void AssignRow(AdoDataSet& source, FieldMap& destination) {
    for (size_t i = 0; i < source.FieldCount(); ++i) {
        Field& f = source.Fields(i);
        if (f.DataType() != FieldType::AutoInc)
            destination[i].SetValue(f.GetValue());
    }
}

const std::string kSuccess = " = успешно";
const std::string kFailure = "Ошибка обновления таблицы = ";

void OpenTables(TfmMain& fm, const std::string& table) {
    OpenTable(fm.ADOTable1, table);
    OpenTable(fm.ADOTable2, table);
}

void CloseTables(TfmMain& fm) {
    fm.ADOTable1.Close();
    fm.ADOTable2.Close();
}

// Runs a copy inside its one guard: the first error of any kind ends it with
// the table's error line (rows posted before it stay, the row in hand is
// abandoned); both tables are closed either way. True when the body ran to
// its end.
template <typename Body> bool Copy(TfmMain& fm, const std::string& table, Body body) {
    try {
        body();
        CloseTables(fm);
        return true;
    } catch (const std::exception&) {
        fm.Log(kFailure + table);
        CloseAfterError(fm.ADOTable1);
        CloseAfterError(fm.ADOTable2);
        return false;
    }
}

} // namespace

void TfmMain::CopyTable(const std::string& table_name) {
    Copy(*this, table_name, [&] {
        const std::vector<std::string> first = ADOConnection1.GetTableNames();
        const std::vector<std::string> second = ADOConnection2.GetTableNames();
        if (!HasTable(first, table_name) || !HasTable(second, table_name))
            return;
        OpenTables(*this, table_name);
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
    });
}

bool TfmMain::CopyADToMainBase(const std::string& table_name, const std::string& s_ad_vus) {
    return Copy(*this, table_name, [&] {
        OpenTables(*this, table_name);
        FieldMap destination(ADOTable1, ADOTable2);
        for (ADOTable1.First(); !ADOTable1.Eof(); ADOTable1.Next()) {
            ADOTable2.Insert();
            AssignRow(ADOTable1, destination);
            ADOTable2.Post();
        }
        // The command writes the rows posted before it to the file first.
        ADOQuery2.SQL.Clear();
        ADOQuery2.SQL.Add(" UPDATE " + table_name + " SET " + table_name + s_ad_vus + " = true " +
                          " WHERE (" + table_name + "_ad = false) ;");
        ADOQuery2.ExecSQL();
        Log("Обновление таблицы " + table_name + kSuccess);
    });
}

bool TfmMain::CopySchoolMainBase(const std::string& table_name) {
    return Copy(*this, table_name, [&] {
        OpenTables(*this, table_name);
        FieldMap destination(ADOTable1, ADOTable2);
        // The cursor of the destination stays where it is: every source row
        // is written over the same row (a table without rows gets one).
        for (ADOTable1.First(); !ADOTable1.Eof(); ADOTable1.Next()) {
            ADOTable2.Edit();
            AssignRow(ADOTable1, destination);
            ADOTable2.Post();
        }
        // Closing writes the posted rows to the file: the success line only
        // follows once they are there.
        CloseTables(*this);
        Log("Обновление таблицы " + table_name + kSuccess);
    });
}

bool TfmMain::copyPlan() {
    return Copy(*this, "obob_uch_plan", [&] {
        OpenTables(*this, "obob_uch_plan");
        ADOQuery2.SQL.Clear();
        ADOQuery2.SQL.Add("select distinct category_tc_id from obob_uch_plan order by category_tc_id;");
        ADOQuery2.Open();
        FieldMap destination(ADOTable2, ADOTable1);
        Field& sourceCategory = ADOTable2.FieldByName("category_tc_id");
        int scanned = 0;
        for (ADOQuery2.First(); !ADOQuery2.Eof(); ADOQuery2.Next()) {
            const int64_t category = ADOQuery2.FieldByName("category_tc_id").AsInteger();
            if (ADOTable1.Locate("category_tc_id", Value(category)))
                continue; // the first database has the category already
            for (ADOTable2.First(); !ADOTable2.Eof(); ADOTable2.Next()) {
                if (sourceCategory.AsInteger() == category) {
                    ADOTable1.Insert();
                    AssignRow(ADOTable2, destination);
                    ADOTable1.Post();
                }
                if (++scanned > 200) {
                    // A dot on the last line of the log; on an empty log the dot starts one.
                    const size_t count = ListBox1.Count();
                    if (count == 0)
                        ListBox1.Append(".");
                    else
                        ListBox1.SetItem(count - 1, ListBox1.Items()[count - 1] + ".");
                    scanned -= 200;
                }
            }
        }
        CloseTables(*this);
        Log("Обновление таблицы obob_uch_plan" + kSuccess);
    });
}

} // namespace window
