// The probe-and-alter steps that bring the tables of a driving-school
// database up to this release's schema, on ADOConnection1 through ADOQuery1.
#include <vector>

#include "platform/db/ado.h"
#include "platform/db/sql_literal.h"
#include "window/TfmMain.h"
#include "window/query_steps.h"

namespace window {

namespace {

// A line of the log: logged (added and selected) or appended (added only).
struct Line {
    // A line given by its text alone is logged; passing false makes it appended only.
    Line(std::string t, bool l = true) : text(std::move(t)), logged(l) {}
    std::string text;
    bool logged;
};

// One step: its opening line, its probe and what it writes and runs when the
// object is there or missing.
struct SchemaStep {
    Line opening;
    std::string probe;
    std::vector<std::string> thereLines; // logged
    // Run's result when the probe succeeds; CreateNewTable sets it false so that true means the
    // table was just created.
    bool resultWhenThere = true;
    std::vector<std::string> missingLines; // logged
    // Run in order; the first one that throws ends the step.
    std::vector<std::string> statements;
    std::vector<std::string> successLines; // logged
    // Unlike the other line lists, each line carries its own logged flag.
    std::vector<Line> errorLines;
    // When set, a failing statement also raises a modal box after the error lines.
    bool errorBox = false; // "Обновление не корректно!"
};

void Write(TfmMain& fm, const Line& line) {
    if (line.logged)
        fm.Log(line.text);
    else
        fm.Append(line.text);
}

// Writes the opening, then probes: a successful probe means the object exists, so it logs
// thereLines and returns resultWhenThere without running anything. Otherwise it logs missingLines
// and runs the statements in order. On the first exception it writes errorLines, shows the box if
// asked and returns false; on success it logs successLines and returns true.
bool Run(TfmMain& fm, const SchemaStep& step) {
    Write(fm, step.opening);
    if (ProbeQuery(fm.ADOQuery1, step.probe)) {
        for (const auto& l : step.thereLines)
            fm.Log(l);
        return step.resultWhenThere;
    }
    for (const auto& l : step.missingLines)
        fm.Log(l);
    // Only std::exception is caught; any other throw leaves Run with no error lines written.
    try {
        for (const auto& s : step.statements)
            ExecuteQuery(fm.ADOQuery1, s);
    } catch (const std::exception&) {
        // Statements done before the error stay done.
        for (const auto& l : step.errorLines)
            Write(fm, l);
        if (step.errorBox)
            fm.App().AppMessageBox("Обновление не корректно!", "Внимание", mb::kOk);
        return false;
    }
    for (const auto& l : step.successLines)
        fm.Log(l);
    return true;
}

// Error lines of CreateNewTable and CreateTableSpravka, both logged.
const std::vector<Line> kCannotCreate = {{"Внимание! Ошибка обновления базы данных!"},
                                         {"Невозможно создать таблицу!"}};

} // namespace

// Creates table_name when a select of col_name_for_select fails; returns true only when the table
// was created here, false when it existed or creation failed.
bool TfmMain::CreateNewTable(const std::string& table_name, const std::string& col_name,
                             const std::string& col_name_for_select) {
    // col_name goes between the parentheses as it is, so it can hold several column definitions
    // with their types.
    return Run(*this, {.opening = {"Проверка существования таблицы " + table_name + "... ", false},
                       .probe = "Select " + col_name_for_select + " from " + table_name,
                       .thereLines = {"Таблица " + table_name + " существует..."},
                       .resultWhenThere = false,
                       .missingLines = {"Таблица отсутствует. Добавляем....",
                                        "Создаем таблицу " + table_name + "... "},
                       .statements = {" CREATE TABLE " + table_name + " (" + col_name + ");"},
                       .successLines = {"Таблица создана успешно... "},
                       .errorLines = kCannotCreate});
}

// The CREATE and the three inserts share one statement list, so an insert that fails leaves the
// table and the rows before it in place.
bool TfmMain::CreateTableSpravka() {
    SchemaStep step{
        .opening = {"Проверка существования таблицы справка... ", false},
        .probe = "Select spravka_type from spravka",
        .thereLines = {"статус - ок "},
        .missingLines = {"статус - таблица отсутствует", "Создаем таблицу справки... "},
        .statements = {" CREATE TABLE spravka (spravka_id AUTOINCREMENT PRIMARY KEY,  spravka_type "
                       "VARCHAR(255), spravka_text VARCHAR(255), spravka_sokr VARCHAR(255));"},
        .successLines = {"статус - ок "},
        .errorLines = kCannotCreate};
    // Each type gets the same payment text, both quoted as SQL literals by QuotedText.
    for (const char* type : {"kvitancia", "prihodnokassoviy", "platejka"})
        step.statements.push_back("INSERT INTO spravka (spravka_type,spravka_text)   VALUES (" +
                                  platform::db::QuotedText(type) + "," +
                                  platform::db::QuotedText("Оплата за обучение в автошколе") + ")");
    return Run(*this, step);
}

// Same pattern as spravka, without seed rows; true when the table is present or created.
bool TfmMain::CreateTableGrafikVojdenija() {
    // The word "cоздания" of the error line begins with the Latin letter c.
    return Run(*this,
               {.opening = {"Проверка существования таблицы \"График вождения\"... ", false},
                .probe = "Select SmenaNum from GrafikVojdenija",
                .thereLines = {"статус - ок "},
                .missingLines = {"статус - таблица отсутствует", "Создаем таблицу График вождения... "},
                .statements = {" CREATE TABLE GrafikVojdenija ([id] AUTOINCREMENT PRIMARY KEY, [student_id]  "
                               "integer,  [zan_date]  DATETIME,  [SmenaNum] INTEGER,  [instruktor_id] "
                               "INTEGER,  [vypolneno] BIT, [teach_obj_id] INTEGER);"},
                .successLines = {"статус - ок "},
                .errorLines = {{"Внимание! Ошибка c"
                                "оздания таблицы \"График вождения\"!"}}});
}

// Adds one bracketed column when selecting it fails, e.g. ("student", "x", "INTEGER") runs ALTER
// TABLE student ADD COLUMN [x] INTEGER;. True when present or added; a failure also shows the box.
bool TfmMain::AddColumn(const std::string& table_name, const std::string& col_name,
                        const std::string& col_type) {
    return Run(*this, {.opening = {"Таблица " + table_name + ", поле " + col_name + "... "},
                       .probe = "Select " + col_name + " from " + table_name,
                       .thereLines = {"обновление поля не требуется...",
                                      "Обновление таблицы " + table_name + " не требуется..."},
                       .statements = {" ALTER TABLE " + table_name + " ADD COLUMN " + "[" + col_name + "] " +
                                      col_type + ";"},
                       .successLines = {"успешно..."},
                       .errorLines = {{"Обновление таблицы " + table_name + " не корректно!", false}},
                       .errorBox = true});
}

// Only check_8 is probed, yet all eight columns are added in one ALTER and check_1 is set true on
// every row; success writes no line.
bool TfmMain::AddColumnGrafikHours() {
    return Run(
        *this,
        {.opening = {"Таблица grafik_hours... "},
         .probe = "Select check_8 from grafik_hours",
         .thereLines = {"наличие поля - ок ", "Обновление таблицы grafik_hours не требуется..."},
         .missingLines = {"наличие поля - отказ"},
         .statements = {" ALTER TABLE grafik_hours ADD COLUMN [check_1] bit, [check_2] bit, [check_3] bit, "
                        "[check_4] bit, [check_5] bit, [check_6] bit, [check_7] bit, [check_8] bit;",
                        " UPDATE grafik_hours SET check_1 = true ;"},
         .errorLines = {{"Обновление таблицы grafik_hours. Статус - ОШИБКА!", false}},
         .errorBox = true});
}

// The UPDATE setting grafik_hours_id to -1 on existing rows runs only after the ALTER succeeds.
bool TfmMain::AddColumnGruppa() {
    return Run(*this, {.opening = {"Таблица Группа... "},
                       .probe = "Select grafik_hours_id from gruppa",
                       .thereLines = {"наличие поля - ок ", "Обновление таблицы Группа не требуется..."},
                       .statements = {" ALTER TABLE gruppa ADD COLUMN [grafik_hours_id] INTEGER;",
                                      " UPDATE gruppa SET grafik_hours_id = -1 ;"},
                       .successLines = {"успешно..."},
                       .errorLines = {{"Обновление таблицы Группа. Статус - ОШИБКА!", false}},
                       .errorBox = true});
}

// Probes student_doc_kod alone; one ALTER adds it together with student_del_date and
// student_live_stroenie.
bool TfmMain::AddColumnStudent() {
    return Run(*this,
               {.opening = {"Таблица Студент... "},
                .probe = "Select student_doc_kod from student",
                .thereLines = {"Обновление поля не требуется  "},
                .statements = {" ALTER TABLE student ADD COLUMN  [student_del_date]  DATETIME,  "
                               "[student_doc_kod]  VARCHAR(255),  [student_live_stroenie] VARCHAR(255);"},
                .successLines = {"успешно..."},
                .errorLines = {{"Обновление таблицы Студент. Статус - ОШИБКА!", false}},
                .errorBox = true});
}

// Marks teach_drive true for subjects whose name begins with Вождение; a failure shows no box.
bool TfmMain::AddColumnTeach_obj() {
    return Run(*this, {.opening = {"Таблица Предметы... "},
                       .probe = "Select teach_drive from teach_obj",
                       .thereLines = {"наличие поля - ок ", "Обновление таблицы Предметы не требуется..."},
                       .statements = {" ALTER TABLE teach_obj ADD COLUMN  [teach_drive]  BIT,  [teach_crypt] "
                                      "VARCHAR(255);",
                                      " UPDATE teach_obj SET teach_drive = true  WHERE (teach_obj_name LIKE "
                                      "'Вождение%');"},
                       .successLines = {"успешно..."},
                       .errorLines = {{"Обновление таблицы Предметы. Статус - ОШИБКА!", false}}});
}

// No probe and no catch here: any exception from ExecuteQuery reaches the caller.
void TfmMain::modify_stroenie() {
    ExecuteQuery(ADOQuery1, " ALTER TABLE student  ALTER COLUMN student_live_stroenie VARCHAR(100);");
}

} // namespace window
