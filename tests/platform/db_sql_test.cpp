// The Access SQL statements of the kit's operations, each run against a real
// database file and its effect read back.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "platform/db/access_sql.h"
#include "support/db_files.h"
#include "support/temp_dir.h"

using platform::db::AdoConnection;
using platform::db::AdoQuery;
using platform::db::BuildConnectionText;
using platform::db::EngineError;
using testing_support::MakeDatabase;
using testing_support::QueryRows;
using testing_support::Rows;
using testing_support::TempDir;

namespace {

// A small driving-school database: the tables the operations touch.
const std::vector<std::string> kKitSchema = {
    "CREATE TABLE grafik_hours (grafik_hours_id AUTOINCREMENT PRIMARY KEY, hours INTEGER)",
    "INSERT INTO grafik_hours (hours) VALUES (2)",
    "INSERT INTO grafik_hours (hours) VALUES (4)",
    "CREATE TABLE gruppa (gruppa_id AUTOINCREMENT PRIMARY KEY, gruppa_name VARCHAR(50))",
    "INSERT INTO gruppa (gruppa_name) VALUES ('Группа 1')",
    "CREATE TABLE student (student_id AUTOINCREMENT PRIMARY KEY, student_fam VARCHAR(100))",
    "INSERT INTO student (student_fam) VALUES ('Иванов')",
    "CREATE TABLE teach_obj (teach_obj_id AUTOINCREMENT PRIMARY KEY, teach_obj_name VARCHAR(255), "
    "teach_obj_cycle VARCHAR(255), teach_obj_sokr VARCHAR(255))",
    "INSERT INTO teach_obj (teach_obj_name, teach_obj_cycle, teach_obj_sokr) VALUES ('Вождение ТС', 'Цикл "
    "1', 'ВТС')",
    "INSERT INTO teach_obj (teach_obj_name, teach_obj_cycle, teach_obj_sokr) VALUES ('вождение ночью', 'Цикл "
    "1', 'ВН')",
    "INSERT INTO teach_obj (teach_obj_name, teach_obj_cycle, teach_obj_sokr) VALUES ('Устройство ТС', 'Цикл "
    "2', 'УТС')",
    "CREATE TABLE diploma (diploma_id AUTOINCREMENT PRIMARY KEY, diploma_pract_num INTEGER)",
    "INSERT INTO diploma (diploma_pract_num) VALUES (3)",
    "CREATE TABLE category_tc (category_tc_id AUTOINCREMENT PRIMARY KEY, category_tc_name VARCHAR(255), "
    "category_tc_description VARCHAR(255), category_tc_gibdd VARCHAR(255))",
    "INSERT INTO category_tc (category_tc_name) VALUES ('ВУС-124')",
    "INSERT INTO category_tc (category_tc_name) VALUES ('ВУС-845')",
    "INSERT INTO category_tc (category_tc_name) VALUES ('ВУС-846')",
    "INSERT INTO category_tc (category_tc_name) VALUES ('ВУС-837 э/м')",
    "INSERT INTO category_tc (category_tc_name) VALUES ('вус-280')",
    "CREATE TABLE edu_plan (edu_plan_id AUTOINCREMENT PRIMARY KEY, category_tc_id INTEGER, teach_obj_id "
    "INTEGER, "
    "edu_plan_theory INTEGER, edu_plan_lpz INTEGER, edu_plan_practice INTEGER, edu_plan_prom_attest INTEGER)",
    "INSERT INTO edu_plan (category_tc_id, teach_obj_id, edu_plan_theory, edu_plan_lpz, edu_plan_practice, "
    "edu_plan_prom_attest) VALUES (2, 1, 10, 2, 30, 1)",
    "INSERT INTO edu_plan (category_tc_id, teach_obj_id, edu_plan_theory, edu_plan_lpz, edu_plan_practice, "
    "edu_plan_prom_attest) VALUES (2, 3, 20, 4, 0, 2)",
    "INSERT INTO edu_plan (category_tc_id, teach_obj_id, edu_plan_theory, edu_plan_lpz, edu_plan_practice, "
    "edu_plan_prom_attest) VALUES (1, 1, 5, 0, 0, 0)",
    "CREATE TABLE obob_uch_plan (id AUTOINCREMENT PRIMARY KEY, category_tc_id INTEGER, hours INTEGER)",
    "INSERT INTO obob_uch_plan (category_tc_id, hours) VALUES (3, 1)",
    "INSERT INTO obob_uch_plan (category_tc_id, hours) VALUES (1, 2)",
    "INSERT INTO obob_uch_plan (category_tc_id, hours) VALUES (3, 3)",
    "INSERT INTO obob_uch_plan (category_tc_id, hours) VALUES (2, 4)",
    "CREATE TABLE car (car_id AUTOINCREMENT PRIMARY KEY, car_name VARCHAR(50), car_ad BIT)",
    "INSERT INTO car (car_name, car_ad) VALUES ('A', true)",
    "INSERT INTO car (car_name, car_ad) VALUES ('B', false)",
    "INSERT INTO car (car_name) VALUES ('C')",
    "CREATE TABLE soato (soato_id INTEGER CONSTRAINT PrimaryKey PRIMARY KEY, soato_name STRING)",
    "INSERT INTO soato (soato_id, soato_name) VALUES (200, 'Брест')",
    "INSERT INTO soato (soato_id, soato_name) VALUES (100, 'Минск')",
};

class KitDatabase : public ::testing::Test {
protected:
    // The schema is built once; each test works on its own copy.
    static void SetUpTestSuite() {
        templateDir = new TempDir;
        MakeDatabase(templateDir->file("kit.accdb"), "", kKitSchema);
    }
    static void TearDownTestSuite() {
        delete templateDir;
        templateDir = nullptr;
    }
    void SetUp() override {
        std::filesystem::copy_file(templateDir->path() / "kit.accdb", platform::ToFsPath(path));
    }
    static TempDir* templateDir;

    // Runs each statement as the window's query objects do: a SELECT is
    // opened, anything else executed as a command.
    void Run(const std::vector<std::string>& statements) {
        AdoConnection c;
        c.SetConnectionString(BuildConnectionText(path, ""));
        AdoQuery q(&c);
        for (const auto& s : statements) {
            q.SQL.Clear();
            q.SQL.Add(s);
            if (platform::db::IsSelectStatement(s))
                q.Open();
            else
                q.ExecSQL();
        }
    }
    std::string Select(const std::string& s) { return QueryRows(path, "", s); }
    // The provider's description of the error a statement ends in ("" when it succeeds).
    std::string ErrorOf(const std::string& s) {
        try {
            Run({s});
        } catch (const EngineError& e) {
            return e.Errors().at(0).description;
        }
        return "";
    }

    TempDir dir;
    std::string path = dir.file("MainBase.accdb");
};

TempDir* KitDatabase::templateDir = nullptr;

struct StatementCase {
    const char* name;
    std::vector<std::string> run;
    const char* check;
    const char* expected;
};

class Statements : public KitDatabase, public ::testing::WithParamInterface<StatementCase> {};

TEST_P(Statements, TakeEffectOnARealFile) {
    const auto& c = GetParam();
    ASSERT_NO_THROW(Run(c.run));
    EXPECT_EQ(Select(c.check), c.expected);
}

const char* kGrafikColumns =
    " ALTER TABLE grafik_hours ADD COLUMN [check_1] bit, [check_2] bit, [check_3] bit, "
    "[check_4] bit, [check_5] bit, [check_6] bit, [check_7] bit, [check_8] bit;";

INSTANTIATE_TEST_SUITE_P(
    KitOperations, Statements,
    ::testing::Values(
        StatementCase{
            "CreateAndFillSpravka",
            {" CREATE TABLE spravka (spravka_id AUTOINCREMENT PRIMARY KEY,  spravka_type VARCHAR(255), "
             "spravka_text VARCHAR(255), spravka_sokr VARCHAR(255));",
             "INSERT INTO spravka (spravka_type,spravka_text)   VALUES ('kvitancia','Оплата за обучение в "
             "автошколе')",
             "INSERT INTO spravka (spravka_type,spravka_text)   VALUES ('prihodnokassoviy','Оплата за "
             "обучение в автошколе')",
             "INSERT INTO spravka (spravka_type,spravka_text)   VALUES ('platejka','Оплата за "
             "''обучение''')"},
            "Select * from spravka",
            "1,kvitancia,Оплата за обучение в автошколе,NULL|2,prihodnokassoviy,Оплата за обучение в "
            "автошколе,NULL|3,platejka,Оплата за 'обучение',NULL"},
        StatementCase{
            "CreateGrafikVojdenijaWithBracketsAndDoubleBlanks",
            {" CREATE TABLE GrafikVojdenija ([id] AUTOINCREMENT PRIMARY KEY, [student_id]  integer,  "
             "[zan_date]  DATETIME,  [SmenaNum] INTEGER,  [instruktor_id] INTEGER,  [vypolneno] BIT, "
             "[teach_obj_id] INTEGER);",
             "INSERT INTO GrafikVojdenija (student_id, zan_date, vypolneno) VALUES (1, '05.03.2024 "
             "10:30:00', true)",
             "INSERT INTO GrafikVojdenija (student_id, zan_date) VALUES (2, '2024-03-06')"},
            "Select id, student_id, zan_date, vypolneno, SmenaNum from GrafikVojdenija",
            "1,1,05.03.2024 10:30:00,True,NULL|2,2,06.03.2024,False,NULL"},
        StatementCase{"AddEightBitColumnsAndSetTheFirst",
                      {kGrafikColumns, " UPDATE grafik_hours SET check_1 = true ;"},
                      "Select grafik_hours_id, check_1, check_2, check_8 from grafik_hours",
                      "1,True,False,False|2,True,False,False"},
        StatementCase{"AddIntegerColumnAndSetMinusOne",
                      {" ALTER TABLE gruppa ADD COLUMN [grafik_hours_id] INTEGER;",
                       " UPDATE gruppa SET grafik_hours_id = -1 ;"},
                      "Select gruppa_name, grafik_hours_id from gruppa",
                      "Группа 1,-1"},
        StatementCase{
            "AddThreeStudentColumns",
            {" ALTER TABLE student ADD COLUMN  [student_del_date]  DATETIME,  [student_doc_kod]  "
             "VARCHAR(255),  [student_live_stroenie] VARCHAR(255);"},
            "Select student_fam, student_del_date, student_doc_kod, student_live_stroenie from student",
            "Иванов,NULL,NULL,NULL"},
        StatementCase{"AddTeachObjColumnsAndFlagDrivingByLike",
                      {" ALTER TABLE teach_obj ADD COLUMN  [teach_drive]  BIT,  [teach_crypt] VARCHAR(255);",
                       " UPDATE teach_obj SET teach_drive = true  WHERE (teach_obj_name LIKE 'Вождение%');"},
                      "Select teach_obj_name, teach_drive from teach_obj",
                      "Вождение ТС,True|вождение ночью,True|Устройство ТС,False"},
        StatementCase{"AddColumnGeneralForm",
                      {" ALTER TABLE diploma ADD COLUMN [diploma_theory_num] INTEGER;"},
                      "Select diploma_pract_num, diploma_theory_num from diploma",
                      "3,NULL"},
        StatementCase{
            "UpgradeInPlaceColumnsWithoutBracketsOrSemicolon",
            {" ALTER TABLE diploma ADD COLUMN diploma_theory_num  INTEGER",
             " ALTER TABLE student ADD COLUMN gibdd_id  INTEGER",
             " CREATE TABLE gibdd (gibdd_id COUNTER CONSTRAINT PrimaryKey PRIMARY KEY,  student_id INTEGER, "
             "prichina_zameny_id INTEGER, prepod_id INTEGER, Instruktor_id INTEGER, theory_num INTEGER, "
             "square_num INTEGER, city_num INTEGER );",
             "INSERT INTO gibdd (student_id, city_num) VALUES (1, 7)",
             "INSERT INTO gibdd (student_id) VALUES (2)"},
            "Select * from gibdd",
            "1,1,NULL,NULL,NULL,NULL,NULL,7|2,2,NULL,NULL,NULL,NULL,NULL,NULL"},
        StatementCase{"ModifyStroenieShortensTheColumn",
                      {" ALTER TABLE student ADD COLUMN  [student_del_date]  DATETIME,  [student_doc_kod]  "
                       "VARCHAR(255),  [student_live_stroenie] VARCHAR(255);",
                       "INSERT INTO student (student_fam, student_live_stroenie) VALUES ('Петров', 'дом 5')",
                       " ALTER TABLE student  ALTER COLUMN student_live_stroenie VARCHAR(100);"},
                      "Select student_id, student_fam, student_live_stroenie from student",
                      "1,Иванов,NULL|2,Петров,дом 5"},
        StatementCase{
            "FillCategoryWording",
            {" UPDATE category_tc SET category_tc_gibdd = 'Категория «C»' WHERE (category_tc_name = "
             "'ВУС-124') OR (category_tc_name = 'ВУС-280') OR (category_tc_name = 'ВУС-283') OR "
             "(category_tc_name = 'ВУС-837') OR (category_tc_name = 'ВУС-837 э/м') OR (category_tc_name = "
             "'ВУС-838') OR (category_tc_name = 'ВУС-859') OR (category_tc_name = 'ВУС-982');",
             " UPDATE category_tc SET category_tc_gibdd = 'Переподготовка с категории «С» на категорию "
             "«D»' WHERE (category_tc_name = 'ВУС-845');",
             " UPDATE category_tc SET category_tc_gibdd = 'Категория «CE»' WHERE (category_tc_name = "
             "'ВУС-846');"},
            "Select category_tc_name, category_tc_gibdd from category_tc",
            "ВУС-124,Категория «C»|ВУС-845,Переподготовка с категории «С» на категорию «D»|ВУС-846,"
            "Категория «CE»|ВУС-837 э/м,Категория «C»|вус-280,Категория «C»"},
        StatementCase{
            "FillNewCategory",
            {" UPDATE category_tc SET category_tc_name = 'ВУС-845 (переподготовка с C на D)' WHERE "
             "(category_tc_name = 'ВУС-845');",
             " select *  from category_tc  WHERE (category_tc_name = 'ВУС-845 (переподготовка с B на D)');",
             "INSERT INTO category_tc (category_tc_name,category_tc_description, category_tc_gibdd)   "
             "VALUES ('ВУС-845 (переподготовка с B на D)', 'Профессиональная подготовка военных "
             "водителей транспортных средств - переподготовка с категории «B» на категорию «D»', "
             "'Переподготовка с категории «B» на категорию «D»')"},
            "Select category_tc_id, category_tc_name, category_tc_gibdd from category_tc where "
            "category_tc_name LIKE 'вус-845%' order by category_tc_name",
            "6,ВУС-845 (переподготовка с B на D),Переподготовка с категории «B» на категорию «D»|2,"
            "ВУС-845 (переподготовка с C на D),NULL"},
        StatementCase{
            "PlanJoinedWithCategoryAndSubject",
            {},
            " Select *  from edu_plan, category_tc, teach_obj where (category_tc_name ='вус-845') and "
            "(edu_plan.teach_obj_id = teach_obj.teach_obj_id) and (edu_plan.category_tc_id = "
            "category_tc.category_tc_id);",
            "1,2,1,10,2,30,1,2,ВУС-845,NULL,NULL,1,Вождение ТС,Цикл 1,ВТС|2,2,3,20,4,0,2,2,ВУС-845,NULL,"
            "NULL,3,Устройство ТС,Цикл 2,УТС"},
        StatementCase{"CategoryByName",
                      {},
                      " Select *  from category_tc where (category_tc_name ='ВУС-845')",
                      "2,ВУС-845,NULL,NULL"},
        StatementCase{"PlanOfACategory",
                      {},
                      " Select *  from edu_plan where (category_tc_id =2)",
                      "1,2,1,10,2,30,1|2,2,3,20,4,0,2"},
        StatementCase{"DistinctCategoriesInOrder",
                      {},
                      "select distinct category_tc_id from obob_uch_plan order by category_tc_id;",
                      "1|2|3"},
        StatementCase{"FlagUpdateWithTwoBlanksBeforeWhere",
                      {" UPDATE car SET car_ad = true  WHERE (car_ad = false) ;"},
                      "Select car_name, car_ad from car",
                      "A,True|B,True|C,True"},
        StatementCase{"SoatoSource", {}, "Select soato_id,  soato_name from soato", "200,Брест|100,Минск"},
        StatementCase{
            "SoatoAdressTable",
            {" CREATE TABLE soato_adress (soato_id INTEGER CONSTRAINT PrimaryKey PRIMARY KEY,  soato_name "
             "STRING );",
             "INSERT INTO soato_adress (soato_id, soato_name) VALUES (5, 'Гродно')"},
            "Select * from soato_adress",
            "5,Гродно"},
        StatementCase{"SubjectsOfTheKit",
                      {},
                      " Select *  from teach_obj",
                      "1,Вождение ТС,Цикл 1,ВТС|2,вождение ночью,Цикл 1,ВН|3,Устройство ТС,Цикл 2,УТС"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(KitDatabase, FieldsOfAJoinSharingANameAreQualifiedByTheirTable) {
    AdoConnection c;
    c.SetConnectionString(BuildConnectionText(path, ""));
    AdoQuery q(&c);
    q.SQL.Add(
        "Select * from edu_plan, category_tc where (edu_plan.category_tc_id = category_tc.category_tc_id)");
    q.Open();
    std::vector<std::string> names;
    for (const auto& d : q.FieldDefs())
        names.push_back(d.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"edu_plan_id", "edu_plan.category_tc_id", "teach_obj_id",
                                        "edu_plan_theory", "edu_plan_lpz", "edu_plan_practice",
                                        "edu_plan_prom_attest", "category_tc.category_tc_id",
                                        "category_tc_name", "category_tc_description", "category_tc_gibdd"}));
    EXPECT_EQ(q.RecordCount(), 3);
}

TEST_F(KitDatabase, TextComparesWithoutRegardToLetterCaseInCyrillicAndLatin) {
    Run({"CREATE TABLE words (id AUTOINCREMENT PRIMARY KEY, w VARCHAR(50))",
         "INSERT INTO words (w) VALUES ('Ёлка')", "INSERT INTO words (w) VALUES ('елка')",
         "INSERT INTO words (w) VALUES ('ВОЖДЕНИЕ')", "INSERT INTO words (w) VALUES ('вождение')",
         "INSERT INTO words (w) VALUES ('Abc')", "INSERT INTO words (w) VALUES ('aBC')",
         "INSERT INTO words (w) VALUES ('б')", "INSERT INTO words (w) VALUES ('А')",
         "INSERT INTO words (w) VALUES ('в')", "INSERT INTO words (w) VALUES ('Г')"});
    EXPECT_EQ(Select("select id from words where w = 'Вождение'"), "3|4");
    EXPECT_EQ(Select("select id from words where w = 'abc'"), "5|6");
    EXPECT_EQ(Select("select id from words where w = 'ЁЛКА'"), "1"); // ё is its own letter
    EXPECT_EQ(Select("select id from words where w LIKE '%ЖДЕН%'"), "3|4");
    EXPECT_EQ(Select("select id from words where w LIKE 'в_ждение'"), "3|4");
    EXPECT_EQ(Select("select id from words where w LIKE 'в%'"), "3|4|9");
    EXPECT_EQ(Select("select id from words where w LIKE 'abc'"), "5|6");
    EXPECT_EQ(Select("select id from words where w LIKE 'ab'"), "");
    EXPECT_EQ(Select("select distinct w from words where w LIKE '%b%'").size(), std::string("Abc").size());
    EXPECT_EQ(Select("select w from words where (w = 'б') or (w = 'а') or (w = 'в') or (w = 'г') order by w"),
              "А|б|в|Г");
}

TEST_F(KitDatabase, AddColumnWithOneExistingColumnAddsNothing) {
    Run({" ALTER TABLE student ADD COLUMN [student_del_date] DATETIME;"});
    const std::string err =
        ErrorOf(" ALTER TABLE student ADD COLUMN  [student_del_date]  DATETIME,  "
                "[student_doc_kod]  VARCHAR(255),  [student_live_stroenie] VARCHAR(255);");
    EXPECT_EQ(err, "Поле \"student_del_date\" уже существует в таблице \"student\".");
    EXPECT_NE(ErrorOf("Select student_doc_kod from student"), "");
    EXPECT_NE(ErrorOf("Select student_live_stroenie from student"), "");
    EXPECT_EQ(Select("Select * from student"), "1,Иванов,NULL");
    // The same name twice in one statement is refused the same way.
    EXPECT_NE(ErrorOf(" ALTER TABLE student ADD COLUMN [x] BIT, [X] BIT;"), "");
    EXPECT_NE(ErrorOf("Select x from student"), "");
}

TEST_F(KitDatabase, ProbesFailOnAMissingTableOrColumn) {
    struct Probe {
        const char* statement;
        bool opens;
    } probes[] = {
        {"Select check_8 from grafik_hours", false},
        {"Select * from gibdd", false},
        {"Select spravka_type from spravka", false},
        {"Select grafik_hours_id from gruppa", false},
        {"Select hours from grafik_hours", true},
        {"Select gruppa_name from GRUPPA", true},
        {"Select teach_obj.teach_obj_name from teach_obj", true},
        {"Select student.teach_obj_name from teach_obj", false},
    };
    for (const auto& p : probes)
        EXPECT_EQ(ErrorOf(p.statement).empty(), p.opens) << p.statement;
    // A table that exists without the probed column: the probe fails, the
    // creation fails because the table exists, and the table stays as it was.
    Run({"CREATE TABLE spravka (spravka_id AUTOINCREMENT PRIMARY KEY, other VARCHAR(10))"});
    EXPECT_NE(ErrorOf("Select spravka_type from spravka"), "");
    EXPECT_EQ(
        ErrorOf(" CREATE TABLE spravka (spravka_id AUTOINCREMENT PRIMARY KEY,  spravka_type VARCHAR(255));"),
        "Таблица \"spravka\" уже существует.");
    EXPECT_EQ(ErrorOf("Select other from spravka"), "");
}

TEST_F(KitDatabase, StatementsOutsideTheSubsetAreRefusedByName) {
    const char* refused[] = {
        "DELETE FROM car",
        "DROP TABLE car",
        "Select car_name from car where not car_ad = true",
        "Select car_name from car where car_id <> 1",
        "Select car_name from car where car_name = \"A\"",
        "Select car_name from car; Select car_id from car",
        "Select car_name from car inner join soato on car_id = soato_id",
        "Select count(*) from car",
        "CREATE TABLE t (a MEMO)",
        "CREATE TABLE t (a COUNTER)",
        "CREATE TABLE t (a VARCHAR(300))",
        "ALTER TABLE car ADD COLUMN n COUNTER PRIMARY KEY",
        "INSERT INTO car (car_name) SELECT soato_name FROM soato",
        "UPDATE car SET car_name = car_id",
        "",
    };
    for (const char* s : refused) {
        const std::string err = ErrorOf(s);
        EXPECT_NE(err, "") << s;
        if (std::string(s).find("300") == std::string::npos && *s) {
            EXPECT_NE(err.find(s), std::string::npos) << err;
        }
    }
    EXPECT_EQ(Select("Select car_name from car"), "A|B|C");
}

TEST_F(KitDatabase, TextSizesAreEnforcedInCharacters) {
    Run({"CREATE TABLE t (id AUTOINCREMENT PRIMARY KEY, five VARCHAR(5), s STRING)"});
    EXPECT_EQ(ErrorOf("INSERT INTO t (five) VALUES ('Пятью')"), "");
    const std::string tooSmall = ErrorOf("INSERT INTO t (five) VALUES ('Шестью')");
    EXPECT_NE(tooSmall.find("Размер поля слишком мал"), std::string::npos) << tooSmall;
    EXPECT_EQ(ErrorOf("INSERT INTO t (s) VALUES ('" + std::string(255, 'x') + "')"), "");
    EXPECT_NE(ErrorOf("INSERT INTO t (s) VALUES ('" + std::string(256, 'x') + "')"), "");
    EXPECT_NE(ErrorOf("UPDATE t SET five = 'дважды пять'"), "");
    EXPECT_EQ(Select("Select five from t"), "Пятью|NULL");
}

TEST_F(KitDatabase, BitStoresTrueAsMinusOne) {
    EXPECT_EQ(Select("Select car_name from car where car_ad = -1"), "A");
    EXPECT_EQ(Select("Select car_name from car where car_ad = true"), "A");
    EXPECT_EQ(Select("Select car_name from car where car_ad = false"), "B|C");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT car_ad FROM car ORDER BY car_id", -1, &s, nullptr), SQLITE_OK);
    std::vector<int> stored;
    while (sqlite3_step(s) == SQLITE_ROW)
        stored.push_back(sqlite3_column_int(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(raw);
    EXPECT_EQ(stored, (std::vector<int>{-1, 0, 0}));
}

TEST_F(KitDatabase, ValuesNeverChangeWhatAStatementDoes) {
    Run({"INSERT INTO car (car_name) VALUES ('x''); DROP TABLE car; --')",
         "UPDATE car SET car_name = 'O''Brien' WHERE car_name = 'x''); DROP TABLE car; --'"});
    EXPECT_EQ(Select("Select car_name from car where car_id = 4"), "O'Brien");
    EXPECT_EQ(Select("Select car_name from car where car_name LIKE '%''%'"), "O'Brien");
}

TEST_F(KitDatabase, KeyAndTypeRulesOfTheEngine) {
    EXPECT_NE(ErrorOf("INSERT INTO soato (soato_id, soato_name) VALUES (100, 'Дубль')").find("повторяющихся"),
              std::string::npos);
    EXPECT_EQ(ErrorOf("INSERT INTO soato (soato_name) VALUES ('Без ключа')"),
              "Индекс или ключевое поле не может содержать значение Null.");
    EXPECT_EQ(ErrorOf("INSERT INTO soato (soato_id, soato_name) VALUES ('abc', 'x')"),
              "Несоответствие типов данных в выражении условия отбора.");
    EXPECT_EQ(ErrorOf("INSERT INTO soato (soato_id, soato_name) VALUES (3000000000, 'x')"),
              "Несоответствие типов данных в выражении условия отбора.");
    EXPECT_EQ(ErrorOf("INSERT INTO soato (soato_id, soato_name) VALUES ('300', 'Текстом')"), "");
    EXPECT_EQ(Select("Select soato_name from soato where soato_id = 300"), "Текстом");
}

// Rows of a table as the engine keeps them, read without the layer.
std::vector<std::string> RawRows(const std::string& path, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &s, nullptr) == SQLITE_OK)
        while (sqlite3_step(s) == SQLITE_ROW) {
            const auto* t = sqlite3_column_text(s, 0);
            out.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
    sqlite3_finalize(s);
    sqlite3_close(raw);
    return out;
}

TEST_F(KitDatabase, AlterColumnKeepsEveryRowAndTheCounter) {
    Run({"CREATE TABLE t (id AUTOINCREMENT PRIMARY KEY, name VARCHAR(255), n INTEGER)",
         "INSERT INTO t (name, n) VALUES ('один', 1)", "INSERT INTO t (name, n) VALUES ('два', 2)",
         "INSERT INTO t (name, n) VALUES ('три', 3)"});
    // The counter has gone past the highest key (rows deleted by the kit's program).
    ASSERT_EQ(RawRows(path, "UPDATE sqlite_sequence SET seq = 10 WHERE name = 't'").size(), 0u);

    Run({" ALTER TABLE t  ALTER COLUMN name VARCHAR(10);"});
    EXPECT_EQ(Select("Select * from t"), "1,один,1|2,два,2|3,три,3");
    EXPECT_NE(ErrorOf("INSERT INTO t (name) VALUES ('одиннадцать')"), "");
    Run({"INSERT INTO t (name) VALUES ('четыре')"});
    EXPECT_EQ(Select("Select id from t where name = 'ЧЕТЫРЕ'"), "11");

    AdoConnection c;
    c.SetConnectionString(BuildConnectionText(path, ""));
    platform::db::AdoTable table(&c);
    table.SetTableName("t");
    table.Open();
    ASSERT_EQ(table.FieldDefs().size(), 3u);
    EXPECT_EQ(table.FieldDefs()[0].dataType, platform::db::FieldType::AutoInc);
    EXPECT_EQ(table.FieldDefs()[1].dataType, platform::db::FieldType::WideString);
    EXPECT_EQ(table.FieldDefs()[1].size, 10);
    EXPECT_EQ(table.FieldDefs()[2].dataType, platform::db::FieldType::Integer);
}

TEST_F(KitDatabase, AlterColumnRefusesValuesTheNewTypeCannotHoldAndChangesNothing) {
    std::string long20;
    for (int i = 0; i < 20; ++i)
        long20 += "ж";
    Run({"INSERT INTO student (student_fam) VALUES ('" + long20 + "')"});
    EXPECT_NE(ErrorOf(" ALTER TABLE student  ALTER COLUMN student_fam VARCHAR(10);").find("Размер поля"),
              std::string::npos);
    EXPECT_NE(ErrorOf(" ALTER TABLE student  ALTER COLUMN student_fam INTEGER;"), "");
    EXPECT_EQ(Select("Select student_id, student_fam from student"), "1,Иванов|2," + long20);
    EXPECT_EQ(ErrorOf("INSERT INTO student (student_fam) VALUES ('" + std::string(100, 'x') + "')"), "");
    EXPECT_NE(ErrorOf(" ALTER TABLE student  ALTER COLUMN nope VARCHAR(10);"), "");
    EXPECT_NE(ErrorOf(" ALTER TABLE nope  ALTER COLUMN x VARCHAR(10);"), "");
}

TEST_F(KitDatabase, TableNamesLeaveOutSystemTables) {
    AdoConnection c;
    c.SetConnectionString(BuildConnectionText(path, ""));
    EXPECT_EQ(c.GetTableNames(),
              (std::vector<std::string>{"car", "category_tc", "diploma", "edu_plan", "grafik_hours", "gruppa",
                                        "obob_uch_plan", "soato", "student", "teach_obj"}));
}

} // namespace
