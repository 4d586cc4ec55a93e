// The probe-and-alter schema steps on real driving-school databases: what
// each writes to the log (logged "+" or appended " "), what it answers, what
// it leaves in the file, and that a second run only probes.
#include <gtest/gtest.h>

#include <functional>

#include "support/kit_databases.h"
#include "support/log_recorder.h"
#include "support/window_fixture.h"

using testing_support::BoxRecord;
using testing_support::LogRecorder;
using testing_support::QueryRows;
using testing_support::WindowFixture;
using window::TfmMain;

namespace {

// Every test database is made with this key and opened with it; Rows, Types and Exec reuse it for
// their own connections.
const char* kMain = "Hj4kL9mN2pQ5rS8t";
// The one message box a failing step in these tests may show.
const BoxRecord kIncorrect{BoxRecord::App, "Обновление не корректно!", "Внимание", 0};

using Lines = std::vector<std::string>;

// Each test holds one school database file, opened on the form's connection by Open. Rows, Types
// and Exec use connections of their own, so they see what is on disk. The LogRecorder watches
// ListBox1, where the steps write their lines.
class SchemaSteps : public ::testing::Test {
protected:
    // The school database of release 3.5 (or the given statements alone) on ADOConnection1.
    void Open(const std::vector<std::string>& more = {}, const std::vector<std::string>* only = nullptr) {
        // Removing the file first lets Open be called again in the same test to start from a fresh
        // database.
        std::filesystem::remove(path);
        // When only is given, its statements alone make the schema; otherwise the statements in
        // more run after the school base is built.
        if (only)
            testing_support::MakeDatabase(path, kMain, *only);
        else
            testing_support::MakeSchoolBase(path, kMain, more);
        // ASSERT inside a void helper returns only from Open, and the test body carries on after
        // it.
        ASSERT_TRUE(f.fm->connectToBaseUser(path, kMain));
        // Clearing after connecting leaves only what the step under test writes and shows.
        log.Clear();
        f.port.boxes.clear();
    }
    // Returns the result rows joined by | and the fields joined by commas, with NULL for null
    // values, read through a fresh connection.
    std::string Rows(const std::string& select) { return QueryRows(path, kMain, select); }
    // Field names and types of a table, in table order.
    std::string Types(const std::string& table) {
        platform::db::AdoConnection c;
        c.SetConnectionString(platform::db::BuildConnectionText(path, kMain));
        platform::db::AdoTable t(&c);
        t.SetTableName(table);
        t.Open();
        std::string out;
        for (const auto& d : t.FieldDefs())
            out += (out.empty() ? "" : ",") + d.name + ":" + platform::db::FieldTypeName(d.dataType) +
                   (d.size ? "(" + std::to_string(d.size) + ")" : "");
        return out;
    }
    // Runs one statement on a separate connection; tests use it to change data between steps as a
    // user would.
    void Exec(const std::string& statement) {
        platform::db::AdoConnection c;
        c.SetConnectionString(platform::db::BuildConnectionText(path, kMain));
        platform::db::AdoQuery q(&c);
        q.SQL.Add(statement);
        q.ExecSQL();
    }

    WindowFixture f;
    // f is declared before path, so the fixture's directory exists when path is set from it.
    std::string path = f.dir.file("school.accdb");
    // log is built after f for the same reason and attaches to the form's ListBox1.
    LogRecorder log{f.fm->ListBox1};
};

// Each step on a fresh database, then again on the upgraded one. Between the
// runs the data the step set is changed by hand: a second run that set it
// again would undo that.
TEST_F(SchemaSteps, EachStepAltersAFreshDatabaseAndOnlyProbesTheNextTime) {
    // run is called twice for each case, and first and second hold the expected log lines of the
    // two runs. check is read after the first run. tamper, when set, is applied before the second
    // run, so tampered shows that the second run left the hand edit alone.
    struct Case {
        const char* step;
        std::function<bool(TfmMain&)> run;
        Lines first;
        bool firstResult;
        Lines second;
        bool secondResult;
        std::string check;    // a SELECT on the file after the first run
        std::string expected; // its rows
        std::string tamper;   // a statement between the runs ("" for none) ...
        std::string tampered; // ... and the rows of the check afterwards
    } cases[] = {
        {"CreateTableSpravka",
         &TfmMain::CreateTableSpravka,
         {" Проверка существования таблицы справка... ", "+статус - таблица отсутствует",
          "+Создаем таблицу справки... ", "+статус - ок "},
         true,
         {" Проверка существования таблицы справка... ", "+статус - ок "},
         true,
         "Select spravka_id, spravka_type, spravka_text, spravka_sokr from spravka",
         "1,kvitancia,Оплата за обучение в автошколе,NULL|2,prihodnokassoviy,Оплата за обучение в "
         "автошколе,NULL|3,platejka,Оплата за обучение в автошколе,NULL",
         "UPDATE spravka SET spravka_text = 'своя' WHERE spravka_id = 1",
         "1,kvitancia,своя,NULL|2,prihodnokassoviy,Оплата за обучение в автошколе,NULL|3,platejka,Оплата за "
         "обучение в автошколе,NULL"},
        {"CreateTableGrafikVojdenija",
         &TfmMain::CreateTableGrafikVojdenija,
         {" Проверка существования таблицы \"График вождения\"... ", "+статус - таблица отсутствует",
          "+Создаем таблицу График вождения... ", "+статус - ок "},
         true,
         {" Проверка существования таблицы \"График вождения\"... ", "+статус - ок "},
         true,
         "Select id, student_id, zan_date, SmenaNum, instruktor_id, vypolneno, teach_obj_id from "
         "GrafikVojdenija",
         "",
         "",
         ""},
        {"AddColumnGrafikHours",
         &TfmMain::AddColumnGrafikHours,
         {"+Таблица grafik_hours... ", "+наличие поля - отказ"},
         true,
         {"+Таблица grafik_hours... ", "+наличие поля - ок ",
          "+Обновление таблицы grafik_hours не требуется..."},
         true,
         "Select check_1, check_2, check_7, check_8 from grafik_hours",
         "True,False,False,False|True,False,False,False",
         "UPDATE grafik_hours SET check_1 = false WHERE grafik_hours_id = 2",
         "True,False,False,False|False,False,False,False"},
        {"AddColumnGruppa",
         &TfmMain::AddColumnGruppa,
         {"+Таблица Группа... ", "+успешно..."},
         true,
         {"+Таблица Группа... ", "+наличие поля - ок ", "+Обновление таблицы Группа не требуется..."},
         true,
         "Select gruppa_name, grafik_hours_id from gruppa",
         "Группа 1-Б,-1|Группа 2-В,-1",
         "UPDATE gruppa SET grafik_hours_id = 2 WHERE gruppa_id = 1",
         "Группа 1-Б,2|Группа 2-В,-1"},
        {"AddColumnStudent",
         &TfmMain::AddColumnStudent,
         {"+Таблица Студент... ", "+успешно..."},
         true,
         {"+Таблица Студент... ", "+Обновление поля не требуется  "},
         true,
         "Select student_fam, student_del_date, student_doc_kod, student_live_stroenie from student",
         "Петров,NULL,NULL,NULL|Сидорова,NULL,NULL,NULL|О'Нил,NULL,NULL,NULL",
         "",
         ""},
        {"AddColumnTeach_obj",
         &TfmMain::AddColumnTeach_obj,
         {"+Таблица Предметы... ", "+успешно..."},
         true,
         {"+Таблица Предметы... ", "+наличие поля - ок ", "+Обновление таблицы Предметы не требуется..."},
         true,
         "Select teach_obj_name, teach_drive, teach_crypt from teach_obj",
         "Вождение на площадке,True,NULL|Устройство автомобиля,False,NULL|вождение в городе,True,NULL|Основы "
         "вождения,False,NULL",
         "UPDATE teach_obj SET teach_drive = false WHERE teach_obj_id = 1",
         "Вождение на площадке,False,NULL|Устройство автомобиля,False,NULL|вождение в "
         "городе,True,NULL|Основы "
         "вождения,False,NULL"},
        {"CreateNewTable",
         [](TfmMain& fm) {
             // This is the only step here that answers false on its second run, once the table
             // exists.
             return fm.CreateNewTable("exam",
                                      "exam_id AUTOINCREMENT PRIMARY KEY, exam_date DATETIME, exam_ok BIT",
                                      "exam_id, exam_date");
         },
         {" Проверка существования таблицы exam... ", "+Таблица отсутствует. Добавляем....",
          "+Создаем таблицу exam... ", "+Таблица создана успешно... "},
         true,
         {" Проверка существования таблицы exam... ", "+Таблица exam существует..."},
         false,
         "Select exam_id, exam_date, exam_ok from exam",
         "",
         "",
         ""},
        {"AddColumn",
         [](TfmMain& fm) { return fm.AddColumn("student", "student_phone", "VARCHAR(20)"); },
         {"+Таблица student, поле student_phone... ", "+успешно..."},
         true,
         {"+Таблица student, поле student_phone... ", "+обновление поля не требуется...",
          "+Обновление таблицы student не требуется..."},
         true,
         "Select student_phone from student",
         "NULL|NULL|NULL",
         "",
         ""},
    };
    // Open rebuilds the file for each case, so no case sees another case's changes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        Open();
        EXPECT_EQ(c.run(*f.fm), c.firstResult);
        EXPECT_EQ(log.Lines(), LogRecorder::Of(c.first));
        EXPECT_EQ(Rows(c.check), c.expected);
        // Cases with an empty tamper have no data to protect, and their rows are not checked
        // again.
        if (!c.tamper.empty())
            Exec(c.tamper);
        log.Clear();
        // The second run must find what the first one made and only probe.
        EXPECT_EQ(c.run(*f.fm), c.secondResult);
        EXPECT_EQ(log.Lines(), LogRecorder::Of(c.second));
        if (!c.tamper.empty()) {
            EXPECT_EQ(Rows(c.check), c.tampered);
        }
        // No step shows a box on success, whether it altered the database or only probed it.
        EXPECT_TRUE(f.port.boxes.empty());
    }
}

TEST_F(SchemaSteps, NewTablesAndColumnsHaveTheirTypes) {
    // Runs the six fixed steps in order on one database, then reads the field types straight from
    // the file.
    Open();
    // ASSERT stops at the first failing step, since the type checks after it would be meaningless.
    ASSERT_TRUE(f.fm->CreateTableSpravka());
    ASSERT_TRUE(f.fm->CreateTableGrafikVojdenija());
    ASSERT_TRUE(f.fm->AddColumnGrafikHours());
    ASSERT_TRUE(f.fm->AddColumnGruppa());
    ASSERT_TRUE(f.fm->AddColumnStudent());
    ASSERT_TRUE(f.fm->AddColumnTeach_obj());
    EXPECT_EQ(Types("spravka"),
              "spravka_id:AutoInc,spravka_type:WideString(255),spravka_text:WideString(255),spravka_sokr:"
              "WideString(255)");
    EXPECT_EQ(Types("GrafikVojdenija"), "id:AutoInc,student_id:Integer,zan_date:DateTime,SmenaNum:Integer,"
                                        "instruktor_id:Integer,vypolneno:Boolean,teach_obj_id:Integer");
    EXPECT_EQ(Types("grafik_hours"),
              "grafik_hours_id:AutoInc,grafik_hours_name:WideString(255),hours:Integer,"
              "check_1:Boolean,check_2:Boolean,check_3:Boolean,check_4:Boolean,check_5:"
              "Boolean,check_6:Boolean,check_7:Boolean,check_8:Boolean");
    EXPECT_EQ(Types("gruppa"), "gruppa_id:AutoInc,gruppa_name:WideString(255),grafik_hours_id:Integer");
    EXPECT_EQ(Types("student"), "student_id:AutoInc,student_fam:WideString(255),student_im:WideString(255),"
                                "gruppa_id:Integer,student_del_date:DateTime,student_doc_kod:WideString(255),"
                                "student_live_stroenie:WideString(255)");
    EXPECT_EQ(Types("teach_obj"), "teach_obj_id:AutoInc,teach_obj_name:WideString(255),teach_drive:Boolean,"
                                  "teach_crypt:WideString(255)");

    // modify_stroenie narrows the column and keeps its values.
    Exec("UPDATE student SET student_live_stroenie = 'корпус 2' WHERE student_id = 2");
    // modify_stroenie resizes student_live_stroenie from 255 to 100 while one row already holds a
    // value.
    f.fm->modify_stroenie();
    // student_live_stroenie is the last column of student, so the text after the last comma is its
    // definition.
    EXPECT_EQ(Types("student").substr(Types("student").rfind(',') + 1),
              "student_live_stroenie:WideString(100)");
    EXPECT_EQ(Rows("Select student_live_stroenie from student"), "NULL|корпус 2|NULL");
    const std::string lines = log.Lines();
    // The expected ending is the '+успешно...' line that AddColumnTeach_obj wrote as the step
    // before.
    EXPECT_TRUE(lines.ends_with("\n+успешно...\n")) << lines; // modify_stroenie writes no line
    EXPECT_TRUE(f.port.boxes.empty());
}

// What goes wrong and what each step then writes, shows and answers; what the
// statements did before the error stays done.
TEST_F(SchemaSteps, AFailedStatementEndsTheStepWithItsErrorLinesAndBox) {
    // A gruppa table alone, so grafik_hours is absent.
    const std::vector<std::string> noGrafikHours = {"CREATE TABLE gruppa (gruppa_id INTEGER)"};
    // teach_obj gets a title column instead of teach_obj_name and holds one row. When used alone
    // it also leaves gruppa absent.
    const std::vector<std::string> teachObjWithoutName = {
        "CREATE TABLE teach_obj (teach_obj_id AUTOINCREMENT PRIMARY KEY, teach_obj_title VARCHAR(50))",
        "INSERT INTO teach_obj (teach_obj_title) VALUES ('Вождение')"};
    // more adds statements to the school base while only replaces it, and box says whether
    // kIncorrect is expected.
    struct Case {
        const char* what;
        std::vector<std::string> more;
        const std::vector<std::string>* only;
        std::function<bool(TfmMain&)> run;
        Lines lines;
        bool box;
        std::string check, expected; // the file afterwards
    } cases[] = {
        {"spravka exists without spravka_type: the creation is refused, the table stays as it was",
         {"CREATE TABLE spravka (spravka_id INTEGER, spravka_note VARCHAR(50))",
          "INSERT INTO spravka (spravka_id, spravka_note) VALUES (1, 'старая')"},
         nullptr,
         &TfmMain::CreateTableSpravka,
         {" Проверка существования таблицы справка... ", "+статус - таблица отсутствует",
          "+Создаем таблицу справки... ", "+Внимание! Ошибка обновления базы данных!",
          "+Невозможно создать таблицу!"},
         false,
         "Select * from spravka",
         "1,старая"},
        {"GrafikVojdenija exists without SmenaNum",
         {"CREATE TABLE GrafikVojdenija (id INTEGER)"},
         nullptr,
         &TfmMain::CreateTableGrafikVojdenija,
         {" Проверка существования таблицы \"График вождения\"... ", "+статус - таблица отсутствует",
          "+Создаем таблицу График вождения... ",
          "+Внимание! Ошибка c"
          "оздания таблицы \"График вождения\"!"},
         false,
         "Select * from GrafikVojdenija",
         ""},
        {"student has one of the three columns: the alteration is refused whole",
         {" ALTER TABLE student ADD COLUMN student_del_date DATETIME"},
         nullptr,
         &TfmMain::AddColumnStudent,
         {"+Таблица Студент... ", " Обновление таблицы Студент. Статус - ОШИБКА!"},
         true,
         "Select student_fam, student_del_date from student",
         "Петров,NULL|Сидорова,NULL|О'Нил,NULL"},
        {"no table grafik_hours",
         {},
         &noGrafikHours,
         &TfmMain::AddColumnGrafikHours,
         {"+Таблица grafik_hours... ", "+наличие поля - отказ",
          " Обновление таблицы grafik_hours. Статус - ОШИБКА!"},
         true,
         "Select gruppa_id from gruppa",
         ""},
        {"no table gruppa",
         {},
         &teachObjWithoutName,
         &TfmMain::AddColumnGruppa,
         {"+Таблица Группа... ", " Обновление таблицы Группа. Статус - ОШИБКА!"},
         true,
         "Select teach_obj_title from teach_obj",
         "Вождение"},
        {"teach_obj without teach_obj_name: the columns are added, the data update fails, no box",
         {},
         &teachObjWithoutName,
         &TfmMain::AddColumnTeach_obj,
         {"+Таблица Предметы... ", " Обновление таблицы Предметы. Статус - ОШИБКА!"},
         false,
         "Select teach_obj_title, teach_drive, teach_crypt from teach_obj",
         "Вождение,False,NULL"},
        {"AddColumn on a table that is not there",
         {},
         nullptr,
         [](TfmMain& fm) { return fm.AddColumn("exam", "exam_date", "DATETIME"); },
         {"+Таблица exam, поле exam_date... ", " Обновление таблицы exam не корректно!"},
         true,
         "Select gruppa_name from gruppa",
         "Группа 1-Б|Группа 2-В"},
        {"CreateNewTable with a type the engine does not know",
         {},
         nullptr,
         [](TfmMain& fm) { return fm.CreateNewTable("exam", "exam_id MONEY", "exam_id"); },
         {" Проверка существования таблицы exam... ", "+Таблица отсутствует. Добавляем....",
          "+Создаем таблицу exam... ", "+Внимание! Ошибка обновления базы данных!",
          "+Невозможно создать таблицу!"},
         false,
         "Select gruppa_name from gruppa",
         "Группа 1-Б|Группа 2-В"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open(c.more, c.only);
        // Every case must answer false, including the teach_obj case, where the columns were added
        // before the data update failed.
        EXPECT_FALSE(c.run(*f.fm));
        EXPECT_EQ(log.Lines(), LogRecorder::Of(c.lines));
        // Some failures show the box and others only log, so each case states which it expects.
        EXPECT_EQ(f.port.boxes, c.box ? std::vector<BoxRecord>{kIncorrect} : std::vector<BoxRecord>{});
        // The check shows what stayed: a refused creation keeps the old table and rows, a refused
        // alteration adds no column, and earlier statements stay done.
        EXPECT_EQ(Rows(c.check), c.expected);
    }

    // The step whose data update failed finds its column the next time, says
    // nothing is needed, and does not try the update again.
    Open({}, &teachObjWithoutName);
    // The first run fails here as in the case above; only the lines of the second run are
    // compared.
    EXPECT_FALSE(f.fm->AddColumnTeach_obj());
    log.Clear();
    EXPECT_TRUE(f.fm->AddColumnTeach_obj());
    EXPECT_EQ(log.Lines(), LogRecorder::Of({"+Таблица Предметы... ", "+наличие поля - ок ",
                                            "+Обновление таблицы Предметы не требуется..."}));
}

// Closing the connection and deleting the file makes every later step fail to connect.
// AddColumnGruppa shows the box, while CreateTableSpravka only logs its error lines.
TEST_F(SchemaSteps, ADatabaseThatCannotBeOpenedFailsEveryStep) {
    Open();
    f.fm->ADOConnection1.Close();
    std::filesystem::remove(path);
    EXPECT_FALSE(f.fm->AddColumnGruppa());
    EXPECT_FALSE(f.fm->CreateTableSpravka());
    EXPECT_EQ(log.Lines(),
              LogRecorder::Of({"+Таблица Группа... ", " Обновление таблицы Группа. Статус - ОШИБКА!",
                               " Проверка существования таблицы справка... ", "+статус - таблица отсутствует",
                               "+Создаем таблицу справки... ", "+Внимание! Ошибка обновления базы данных!",
                               "+Невозможно создать таблицу!"}));
    EXPECT_EQ(f.port.boxes, std::vector<BoxRecord>{kIncorrect});
    EXPECT_FALSE(std::filesystem::exists(path)); // nothing created in its place
}

// modify_stroenie does not catch engine errors. It throws on a missing column and on a value too
// long for the new size, logs nothing and shows no box.
TEST_F(SchemaSteps, ModifyStroenieLetsTheEnginesErrorReachTheCaller) {
    Open(); // student has no student_live_stroenie yet
    EXPECT_THROW(f.fm->modify_stroenie(), platform::db::EngineError);
    ASSERT_TRUE(f.fm->AddColumnStudent());
    // The 101 characters are one more than the size that modify_stroenie sets, so the narrowing
    // must fail.
    Exec("UPDATE student SET student_live_stroenie = '" + std::string(101, 'x') + "' WHERE student_id = 1");
    log.Clear();
    EXPECT_THROW(f.fm->modify_stroenie(), platform::db::EngineError); // a value longer than the new size
    // The failed resize leaves the long value whole and the other rows unchanged.
    EXPECT_EQ(Rows("Select student_live_stroenie from student"), std::string(101, 'x') + "|NULL|NULL");
    EXPECT_EQ(log.Lines(), "");
    EXPECT_TRUE(f.port.boxes.empty());
}

} // namespace
