// The vehicle categories of the military-specialty courses and the training
// plan of the retraining course, brought into the kit database open on
// ADOConnection1. ВУС is written in Cyrillic letters everywhere; the licence
// category letters B, C, D, E are Latin, except the С of "с категории «С»",
// which is Cyrillic.
#include <string>
#include <vector>

#include "platform/db/ado.h"
#include "platform/paths.h"
#include "window/TfmMain.h"

namespace window {

namespace {

using platform::db::AdoQuery;
using platform::db::Value;

// The category name the retraining plan rows are tied to; FillNewCategory_tc inserts a row under
// this text and Update_vus_845 looks it up by the same text, so both must stay equal.
const char* const kRetraining = "ВУС-845 (переподготовка с B на D)";
const char* const kRetrainingDescription =
    "Профессиональная подготовка военных водителей транспортных средств - "
    "переподготовка с категории «B» на категорию «D»";
const char* const kRetrainingGibdd = "Переподготовка с категории «B» на категорию «D»";

// A text value of a statement: in single quotes, inner quotes doubled.
std::string QuotedStr(const std::string& text) {
    // Each apostrophe is copied and then doubled, so O'Neil becomes 'O''Neil' and the text cannot
    // end the SQL literal early; every statement here that takes a value is built by concatenation
    // through this.
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

void SetSql(AdoQuery& query, const std::string& text) {
    query.SQL.Clear();
    query.SQL.Add(text);
}

// Runs a statement that returns no rows; an engine error goes to the caller, whose catch turns it
// into a log line.
void Execute(AdoQuery& query, const std::string& text) {
    SetSql(query, text);
    query.ExecSQL();
}

void OpenQuery(AdoQuery& query, const std::string& text) {
    SetSql(query, text);
    query.Open();
}

void OpenTable(platform::db::AdoTable& table, const std::string& name) {
    table.Close();
    table.SetTableName(name);
    table.Open();
}

// The three texts that identify a subject across databases.
const char* const kSubjectKey = "teach_obj_name;teach_obj_cycle;teach_obj_sokr";

// The values are in the order of the names in kSubjectKey; Locate pairs them by position, so the
// two lists must change together.
std::vector<Value> SubjectKey(platform::db::AdoDataSet& ds) {
    return {Value(ds.FieldByName("teach_obj_name").AsString()),
            Value(ds.FieldByName("teach_obj_cycle").AsString()),
            Value(ds.FieldByName("teach_obj_sokr").AsString())};
}

} // namespace

// The three updates run in order; the first statement that throws skips the ones after it and logs
// the failure line.
void TfmMain::FillCategory_tc() {
    Log("Вставим категории ТС для специальностей ВУС...");
    try {
        Execute(ADOQuery1,
                " UPDATE category_tc SET category_tc_gibdd = 'Категория «C»' WHERE (category_tc_name = "
                "'ВУС-124') OR (category_tc_name = 'ВУС-280') OR (category_tc_name = 'ВУС-283') OR "
                "(category_tc_name = 'ВУС-837') OR (category_tc_name = 'ВУС-837 э/м') OR "
                "(category_tc_name = 'ВУС-838') OR (category_tc_name = 'ВУС-859') OR "
                "(category_tc_name = 'ВУС-982');");
        Execute(ADOQuery1, " UPDATE category_tc SET category_tc_gibdd = 'Переподготовка с категории «С» на "
                           "категорию «D»' WHERE (category_tc_name = 'ВУС-845');");
        Execute(ADOQuery1, " UPDATE category_tc SET category_tc_gibdd = 'Категория «CE»' WHERE "
                           "(category_tc_name = 'ВУС-846');");
        Log("Успешно...");
    } catch (const std::exception&) {
        Log("Ошибка обновления категорий ТС для ВУС...");
    }
}

void TfmMain::FillNewCategory_tc() {
    Log("Обновим категории ТС для специальностей ВУС...");
    try {
        // The old ВУС-845 row is renamed before the lookup, so the B-to-D row is added beside it;
        // a second run finds no row named exactly 'ВУС-845' and changes nothing here.
        Execute(ADOQuery1,
                " UPDATE category_tc SET category_tc_name = 'ВУС-845 (переподготовка с C на D)' WHERE "
                "(category_tc_name = 'ВУС-845');");
        OpenQuery(ADOQuery1,
                  " select *  from category_tc  WHERE (category_tc_name = 'ВУС-845 (переподготовка с B "
                  "на D)');");
        // The B-to-D category is inserted only when no row of that name exists, so a repeated run
        // adds nothing.
        if (ADOQuery1.Eof())
            Execute(ADOQuery1, "INSERT INTO category_tc (category_tc_name,category_tc_description, "
                               "category_tc_gibdd)   VALUES (" +
                                   QuotedStr(kRetraining) + ", " + QuotedStr(kRetrainingDescription) + ", " +
                                   QuotedStr(kRetrainingGibdd) + ")");
        Log("Успешно...");
    } catch (const std::exception&) {
        Log("Ошибка обновления категорий ТС для ВУС...");
    }
}

void TfmMain::Update_vus_845() {
    Log("Копирование учебного плана по вус-845!");
    // When the plan database does not open, nothing of the kit changes.
    if (!connectToBase2(env_.updaterDir + platform::NativeRel("res\\vus_845.accdb"),
                        env_.settings.planDbPassword))
        return;
    try {
        // The subjects: those of the plan database that the kit lacked before
        // the merge. The three texts are compared as they are, letter case
        // ignored, every character kept.
        OpenQuery(ADOQuery2, " Select *  from teach_obj");
        OpenQuery(ADOQuery1, " Select *  from teach_obj");
        // ADOQuery1 holds the kit's subjects as read before any insert, and new rows go through
        // ADOTable1, so the Locate below is checked against that earlier read.
        OpenTable(ADOTable1, "teach_obj");
        for (ADOQuery2.First(); !ADOQuery2.Eof(); ADOQuery2.Next()) {
            const std::vector<Value> key = SubjectKey(ADOQuery2);
            const std::string crypt = ADOQuery2.FieldByName("teach_crypt").AsString();
            const bool drive = ADOQuery2.FieldByName("teach_drive").AsBoolean();
            if (ADOQuery1.Locate(kSubjectKey, key, {.caseInsensitive = true}))
                continue;
            ADOTable1.Insert();
            ADOTable1.FieldByName("teach_obj_name").SetValue(key[0]);
            ADOTable1.FieldByName("teach_obj_cycle").SetValue(key[1]);
            ADOTable1.FieldByName("teach_obj_sokr").SetValue(key[2]);
            ADOTable1.FieldByName("teach_crypt").SetAsString(crypt);
            ADOTable1.FieldByName("teach_drive").SetAsBoolean(drive);
            ADOTable1.Post();
        }
        ADOTable1.Close();

        // ADOQuery1 is reused here because its subject rows are no longer needed after the merge.
        OpenQuery(ADOQuery1,
                  " Select *  from category_tc where (category_tc_name =" + QuotedStr(kRetraining) + ")");
        // Without the retraining category no plan row could get its category.
        if (ADOQuery1.Eof())
            throw platform::db::DatasetError("no retraining category");
        // The kit's own identifier of the retraining category, set on every plan row inserted
        // below.
        const int64_t category = ADOQuery1.FieldByName("category_tc_id").AsInteger();

        OpenQuery(ADOQuery1,
                  " Select *  from edu_plan where (category_tc_id =" + std::to_string(category) + ")");
        // The plan is copied only when the kit has no edu_plan row for the category, so a second
        // run leaves an already copied plan as it is.
        if (ADOQuery1.Eof()) {
            OpenQuery(ADOQuery2,
                      " Select *  from edu_plan, category_tc, teach_obj where (category_tc_name =" +
                          QuotedStr(kRetraining) + ")" +
                          " and (edu_plan.teach_obj_id = teach_obj.teach_obj_id)" +
                          " and (edu_plan.category_tc_id = category_tc.category_tc_id);");
            OpenTable(ADOTable1, "edu_plan");
            // Opened after the subject merge, so the subjects just inserted are found here too.
            OpenTable(ADOTable11, "teach_obj");
            for (ADOQuery2.First(); !ADOQuery2.Eof(); ADOQuery2.Next()) {
                // Identifiers are the kit's own: the subject is found by its texts.
                if (!ADOTable11.Locate(kSubjectKey, SubjectKey(ADOQuery2)))
                    continue;
                const int64_t subject = ADOTable11.FieldByName("teach_obj_id").AsInteger();
                ADOTable1.Insert();
                ADOTable1.FieldByName("category_tc_id").SetAsInteger(category);
                ADOTable1.FieldByName("teach_obj_id").SetAsInteger(subject);
                // The four hour amounts are copied by field name, so both databases must have them
                // under these names.
                for (const char* amount :
                     {"edu_plan_theory", "edu_plan_lpz", "edu_plan_practice", "edu_plan_prom_attest"})
                    ADOTable1.FieldByName(amount).SetAsInteger(ADOQuery2.FieldByName(amount).AsInteger());
                // Each row is posted on its own; a plan row whose subject the kit lacks is skipped
                // without an error.
                ADOTable1.Post();
            }
        }
        ADOConnection1.Close();
        Log("успешно!");
    } catch (const std::exception&) {
        Log("Ошибка копирования!");
    }
}

} // namespace window
