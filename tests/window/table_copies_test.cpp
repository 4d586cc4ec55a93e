// CopyADToMainBase, CopySchoolMainBase and copyPlan between two real
// database files: the rows they write, the lines they log, what they answer,
// and what stays after an error.
#include <gtest/gtest.h>

#include <functional>

#include "support/db_files.h"
#include "support/log_recorder.h"
#include "support/window_fixture.h"

using testing_support::LogRecorder;
using testing_support::MakeDatabase;
using testing_support::QueryRows;
using testing_support::WindowFixture;
using window::TfmMain;

namespace {

// The copies do not care whether the files are protected (the connections
// do, and their tests cover it): plain files keep these tests quick.
const char* kPassword = "";

// Holds one window and two database files in the fixture's directory; Make rebuilds both files
// from SQL and reconnects the window, so each case in a loop starts from fresh data while the
// window and the log recorder are reused.
class TableCopies : public ::testing::Test {
protected:
    // The first database (ADOConnection1) and the second (ADOConnection2).
    void Make(const std::vector<std::string>& firstStatements,
              const std::vector<std::string>& secondStatements) {
        // Any second connection left by an earlier Make is closed before its file is removed and
        // rebuilt.
        f.fm->ADOConnection2.Close();
        std::filesystem::remove(first);
        std::filesystem::remove(second);
        // Each statement list runs in order, so every list starts with its CREATE TABLE; the same
        // kPassword serves building, connecting and reading back.
        MakeDatabase(first, kPassword, firstStatements);
        MakeDatabase(second, kPassword, secondStatements);
        // The connects are asserted so a failed one ends the test before a copy runs; clearing the
        // log afterwards leaves only the lines the copy under test writes.
        ASSERT_TRUE(f.fm->connectToBaseUser(first, kPassword));
        ASSERT_TRUE(f.fm->connectToBase2(second, kPassword));
        log.Clear();
    }
    // QueryRows reads by file path, not through the window's datasets; as the expected strings
    // show, rows are joined by |, fields by commas, Nulls shown as NULL, booleans as True or False
    // and dates as day.month.year.
    std::string First(const std::string& select) { return QueryRows(first, kPassword, select); }
    std::string Second(const std::string& select) { return QueryRows(second, kPassword, select); }
    // Every copy, successful or not, must leave both tables closed.
    void ExpectTablesClosed() {
        EXPECT_FALSE(f.fm->ADOTable1.Active());
        EXPECT_FALSE(f.fm->ADOTable2.Active());
    }

    WindowFixture f;
    // Members are initialised in declaration order, so f exists before its dir names the two files
    // and before log attaches to f's ListBox1.
    std::string first = f.dir.file("school.accdb");
    std::string second = f.dir.file("MainBase.accdb");
    LogRecorder log{f.fm->ListBox1};
};

// car_ad is the flag column CopyADToMainBase tests with suffix _ad; car_bought carries a date or a
// Null through the copy.
const char* kCar =
    "CREATE TABLE car (car_id AUTOINCREMENT PRIMARY KEY, car_name VARCHAR(50), car_bought DATETIME, "
    "car_ad BIT)";

// Arguments are pasted in as SQL literals, so strings come already quoted and NULL unquoted.
std::string Car(const std::string& name, const std::string& bought, const char* ad) {
    return "INSERT INTO car (car_name, car_bought, car_ad) VALUES (" + name + ", " + bought + ", " + ad + ")";
}

// CopyADToMainBase appends every row of the first database's table to the second's, then sets the
// suffixed flag true wherever it is false. In the first case the two source rows get ids 2 and 3
// after УАЗ, and all three end True, because both УАЗ and the appended Лада had false.
TEST_F(TableCopies, CopyADToMainBaseAppendsEveryRowThenSetsTheFlag) {
    struct Case {
        const char* what;
        std::vector<std::string> first, second;
        std::string suffix;
        bool result;
        std::string lines;
        std::string expected; // the second database's car afterwards
    } cases[] = {
        {"rows appended with their values and types, Nulls included; every false flag set",
         {kCar, Car("'Лада Веста'", "'2021-04-05'", "false"), Car("NULL", "NULL", "true")},
         {kCar, Car("'УАЗ-469'", "NULL", "false")},
         "_ad",
         true,
         LogRecorder::Of({"+Обновление таблицы car = успешно"}),
         "1,УАЗ-469,NULL,True|2,Лада Веста,05.04.2021,True|3,NULL,NULL,True"},
        {"an empty table: nothing appended, the flag update still runs",
         {kCar},
         {kCar, Car("'УАЗ-469'", "NULL", "false")},
         "_ad",
         true,
         LogRecorder::Of({"+Обновление таблицы car = успешно"}),
         "1,УАЗ-469,NULL,True"},
        {"another suffix: the column set and the column tested differ",
         {"CREATE TABLE car (car_id AUTOINCREMENT PRIMARY KEY, car_name VARCHAR(50), car_ad BIT, car_vus "
          "BIT)",
          "INSERT INTO car (car_name, car_ad, car_vus) VALUES ('Лада', true, false)"},
         {"CREATE TABLE car (car_id AUTOINCREMENT PRIMARY KEY, car_name VARCHAR(50), car_ad BIT, car_vus "
          "BIT)",
          "INSERT INTO car (car_name, car_ad, car_vus) VALUES ('УАЗ', false, false)"},
         "_vus",
         true,
         LogRecorder::Of({"+Обновление таблицы car = успешно"}),
         "1,УАЗ,False,True|2,Лада,True,False"},
        {"the second database lacks a field: the rows before stay, no flag update",
         {kCar, Car("'Лада'", "NULL", "false"), Car("'ГАЗель'", "NULL", "false")},
         {"CREATE TABLE car (car_id AUTOINCREMENT PRIMARY KEY, car_name VARCHAR(50), car_ad BIT)",
          "INSERT INTO car (car_name, car_ad) VALUES ('УАЗ', false)"},
         "_ad",
         false,
         LogRecorder::Of({"+Ошибка обновления таблицы = car"}),
         "1,УАЗ,False"},
        {"a value the second database refuses: the rows before it stay, no flag update",
         {kCar, Car("'Лада'", "NULL", "false"), Car("'Очень длинное название машины'", "NULL", "false")},
         {"CREATE TABLE car (car_id AUTOINCREMENT PRIMARY KEY, car_name VARCHAR(10), car_bought DATETIME, "
          "car_ad "
          "BIT)"},
         "_ad",
         false,
         LogRecorder::Of({"+Ошибка обновления таблицы = car"}),
         "1,Лада,NULL,False"},
        {"no flag column: every row appended, then the update fails",
         {"CREATE TABLE car (car_id AUTOINCREMENT PRIMARY KEY, car_name VARCHAR(50))",
          "INSERT INTO car (car_name) VALUES ('Лада')"},
         {"CREATE TABLE car (car_id AUTOINCREMENT PRIMARY KEY, car_name VARCHAR(50))"},
         "_ad",
         false,
         LogRecorder::Of({"+Ошибка обновления таблицы = car"}),
         "1,Лада"},
        {"a table the first database lacks",
         {"CREATE TABLE prepod (prepod_id INTEGER)"},
         {kCar},
         "_ad",
         false,
         LogRecorder::Of({"+Ошибка обновления таблицы = car"}),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make(c.first, c.second);
        EXPECT_EQ(f.fm->CopyADToMainBase("car", c.suffix), c.result);
        EXPECT_EQ(log.Lines(), c.lines);
        // After a failure the rows appended before the error remain and the flag update is
        // skipped: with VARCHAR(10) Лада is kept with False and the too-long name is absent.
        EXPECT_EQ(Second("Select * from car"), c.expected);
        ExpectTablesClosed();
        // Copy errors reach only the log, never a box.
        EXPECT_TRUE(f.port.boxes.empty());
    }
    // After a success, ADOQuery2 holds the command: nine pieces, two blanks before WHERE.
    Make({kCar}, {kCar});
    // With both tables empty only the flag update runs, and its command stays in ADOQuery2's SQL
    // list, whose text ends each line with \r\n.
    ASSERT_TRUE(f.fm->CopyADToMainBase("car", "_ad"));
    EXPECT_EQ(f.fm->ADOQuery2.SQL.Text(), " UPDATE car SET car_ad = true  WHERE (car_ad = false) ;\r\n");
}

// Each source row is written field by field over the destination's first row, so the last source
// row wins and later destination rows are untouched; an empty destination ends with exactly that
// one row, and an empty source leaves the destination as it was.
TEST_F(TableCopies, CopySchoolMainBaseWritesEverySourceRowOverTheFirstRow) {
    const char* kSchool =
        "CREATE TABLE school (school_id AUTOINCREMENT PRIMARY KEY, school_name VARCHAR(50), "
        "school_city VARCHAR(50))";
    // Arguments are SQL literals, as for Car.
    auto school = [](const char* name, const char* city) {
        return std::string("INSERT INTO school (school_name, school_city) VALUES (") + name + ", " + city +
               ")";
    };
    struct Case {
        const char* what;
        std::vector<std::string> first, second;
        bool result;
        std::string lines;
        std::string expected;
    } cases[] = {
        {"an empty destination gets one row: the last source row",
         {kSchool, school("'Автошкола №1'", "'Минск'"), school("'Автошкола №2'", "NULL")},
         {kSchool},
         true,
         LogRecorder::Of({"+Обновление таблицы school = успешно"}),
         "1,Автошкола №2,NULL"},
        {"of several rows only the first changes",
         {kSchool, school("'Автошкола №1'", "'Минск'"), school("'Автошкола №2'", "'Брест'")},
         {kSchool, school("'Старая'", "'Гродно'"), school("'Вторая'", "'Гомель'")},
         true,
         LogRecorder::Of({"+Обновление таблицы school = успешно"}),
         "1,Автошкола №2,Брест|2,Вторая,Гомель"},
        {"an empty source changes nothing",
         {kSchool},
         {kSchool, school("'Старая'", "'Гродно'")},
         true,
         LogRecorder::Of({"+Обновление таблицы school = успешно"}),
         "1,Старая,Гродно"},
        {"a destination without one of the fields",
         {kSchool, school("'Автошкола №1'", "'Минск'")},
         {"CREATE TABLE school (school_id AUTOINCREMENT PRIMARY KEY, school_name VARCHAR(50))",
          "INSERT INTO school (school_name) VALUES ('Старая')"},
         false,
         LogRecorder::Of({"+Ошибка обновления таблицы = school"}),
         "1,Старая"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make(c.first, c.second);
        EXPECT_EQ(f.fm->CopySchoolMainBase("school"), c.result);
        EXPECT_EQ(log.Lines(), c.lines);
        // A destination lacking school_city fails with the error line and keeps its old row.
        EXPECT_EQ(Second("Select * from school"), c.expected);
        ExpectTablesClosed();
    }
}

// copyPlan works per category_tc_id value, not per row.
const char* kPlan =
    "CREATE TABLE obob_uch_plan (obob_uch_plan_id AUTOINCREMENT PRIMARY KEY, category_tc_id INTEGER, "
    "theme VARCHAR(100), hours INTEGER)";

// theme is put between single quotes here, so callers pass it bare and without quotes of its own.
std::string Plan(int category, const std::string& theme, int hours) {
    return "INSERT INTO obob_uch_plan (category_tc_id, theme, hours) VALUES (" + std::to_string(category) +
           ", '" + theme + "', " + std::to_string(hours) + ")";
}

// Counts obob_uch_plan rows through a connection of its own, so the count reflects what reached
// the file.
int RowCount(const std::string& path) {
    platform::db::AdoConnection c;
    c.SetConnectionString(platform::db::BuildConnectionText(path, ""));
    platform::db::AdoTable t(&c);
    t.SetTableName("obob_uch_plan");
    t.Open();
    return t.RecordCount();
}

// Within a copied category the rows keep the second file's order, ПДД before Устройство, and all
// follow the row the first file already had.
TEST_F(TableCopies, CopyPlanCopiesTheCategoriesTheFirstDatabaseLacks) {
    Make({kPlan, Plan(2, "Только своя тема", 4)},
         {kPlan, Plan(3, "Площадка", 8), Plan(1, "ПДД", 10), Plan(2, "Город", 12), Plan(1, "Устройство", 6),
          Plan(2, "Трасса", 14)});
    EXPECT_TRUE(f.fm->copyPlan());
    EXPECT_EQ(log.Lines(), LogRecorder::Of({"+Обновление таблицы obob_uch_plan = успешно"}));
    // Category 2 is present, however fewer its rows; 1 and 3 come in category order.
    EXPECT_EQ(First("Select category_tc_id, theme, hours from obob_uch_plan"),
              "2,Только своя тема,4|1,ПДД,10|1,Устройство,6|3,Площадка,8");
    ExpectTablesClosed();
    EXPECT_TRUE(f.fm->ADOQuery2.Active()); // stays open on its last text
    EXPECT_EQ(f.fm->ADOQuery2.SQL.Text(),
              "select distinct category_tc_id from obob_uch_plan order by category_tc_id;\r\n");

    // A second run finds every category.
    log.Clear();
    // Every category now exists, so the second run copies nothing and still succeeds.
    EXPECT_TRUE(f.fm->copyPlan());
    EXPECT_EQ(First("Select theme from obob_uch_plan"), "Только своя тема|ПДД|Устройство|Площадка");
}

// A dot on the last line of the log for every 200 rows scanned past the
// first 200, across categories; on an empty log the dot starts a line.
TEST_F(TableCopies, CopyPlanShowsADotEveryTwoHundredScannedRows) {
    // Dots equal (scanned rows − 1) / 200 rounded down: 200 gives none, 201 one, 401 two, and 150
    // rows in 2 missing categories are scanned twice, 300 rows, for one dot.
    struct Case {
        int rows;       // in the second database
        int categories; // that the first one lacks: each scans every row
        bool emptyLog;
        std::string lines;
    } cases[] = {
        {200, 1, false, LogRecorder::Of({"+План", "+Обновление таблицы obob_uch_plan = успешно"})},
        {201, 1, false, LogRecorder::Of({"+План.", "+Обновление таблицы obob_uch_plan = успешно"})},
        {401, 1, false, LogRecorder::Of({"+План..", "+Обновление таблицы obob_uch_plan = успешно"})},
        {150, 2, false, LogRecorder::Of({"+План.", "+Обновление таблицы obob_uch_plan = успешно"})},
        {201, 1, true, LogRecorder::Of({" .", "+Обновление таблицы obob_uch_plan = успешно"})},
        {401, 1, true, LogRecorder::Of({" ..", "+Обновление таблицы obob_uch_plan = успешно"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.categories) + " categories" +
                     (c.emptyLog ? ", empty log" : ""));
        // A fresh fixture per case gives a log that is really empty when emptyLog is set; the
        // class's own f and files are not used here.
        WindowFixture own;
        LogRecorder ownLog(own.fm->ListBox1);
        const std::string a = own.dir.file("a.accdb"), b = own.dir.file("b.accdb");
        MakeDatabase(a, "", {kPlan});
        MakeDatabase(b, "", {kPlan});
        {
            // Scoped so this table and connection are destroyed before the window connects to the
            // same file.
            platform::db::AdoConnection c2;
            c2.SetConnectionString(platform::db::BuildConnectionText(b, ""));
            platform::db::AdoTable t(&c2);
            t.SetTableName("obob_uch_plan");
            t.Open();
            for (int i = 0; i < c.rows; ++i) {
                t.Insert();
                // 1 + i % categories numbers categories from 1; with two they alternate 1, 2, 1,
                // 2.
                t.FieldByName("category_tc_id").SetAsInteger(1 + i % c.categories);
                t.FieldByName("theme").SetAsString("Тема " + std::to_string(i));
                t.Post();
            }
        }
        ASSERT_TRUE(own.fm->connectToBaseUser(a, ""));
        ASSERT_TRUE(own.fm->connectToBase2(b, ""));
        if (!c.emptyLog)
            own.fm->Log("План");
        EXPECT_TRUE(own.fm->copyPlan());
        EXPECT_EQ(ownLog.Lines(), c.lines);
        // The first file starts empty, so every category is missing and every row is copied.
        EXPECT_EQ(RowCount(a), c.rows);
    }
}

// The first file's theme is VARCHAR(5): category 1's ПДД fits, category 2's longer theme is
// refused, the copy stops there so category 3 is never tried, and the row already copied stays.
TEST_F(TableCopies, CopyPlanStopsAtTheFirstErrorAndKeepsWhatItCopied) {
    Make({"CREATE TABLE obob_uch_plan (obob_uch_plan_id AUTOINCREMENT PRIMARY KEY, category_tc_id INTEGER, "
          "theme "
          "VARCHAR(5), hours INTEGER)"},
         {kPlan, Plan(1, "ПДД", 10), Plan(2, "Длинная тема", 12), Plan(3, "Город", 6)});
    EXPECT_FALSE(f.fm->copyPlan());
    EXPECT_EQ(log.Lines(), LogRecorder::Of({"+Ошибка обновления таблицы = obob_uch_plan"}));
    EXPECT_EQ(First("Select category_tc_id, theme from obob_uch_plan"), "1,ПДД");
    ExpectTablesClosed();

    // With no plan table in the second file the copy fails, logs the same error line and still
    // shows no box.
    Make({kPlan}, {"CREATE TABLE other (a INTEGER)"}); // no plan in the second database
    EXPECT_FALSE(f.fm->copyPlan());
    EXPECT_EQ(log.Lines(), LogRecorder::Of({"+Ошибка обновления таблицы = obob_uch_plan"}));
    EXPECT_TRUE(f.port.boxes.empty());
}

} // namespace
