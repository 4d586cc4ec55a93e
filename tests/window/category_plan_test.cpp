// The vehicle categories of the specialties and the training plan of the
// retraining course, on a kit database protected by the main password and a
// plan database protected by the plan password. Letters that look alike are
// written as escapes where it matters: \u0421 is the Cyrillic С, C the Latin.
#include <gtest/gtest.h>

#include <functional>

#include "support/db_files.h"
#include "support/window_fixture.h"

using testing_support::BoxRecord;
using testing_support::MakeDatabase;
using testing_support::QueryRows;
using testing_support::WindowFixture;

namespace {

namespace fs = std::filesystem;

const char* kMain = "Mn8Bv6Cx4Zl2Kj0H";
const char* kPlan = "Pq7Rs5Tu3Vw1X";

const std::string kRetraining = "ВУС-845 (переподготовка с B на D)";
const std::string kRetrainingDescription =
    "Профессиональная подготовка военных водителей транспортных средств - "
    "переподготовка с категории «B» на категорию «D»";
const std::string kRetrainingGibdd = "Переподготовка с категории «B» на категорию «D»";

const char* kCategoryTable =
    "CREATE TABLE category_tc (category_tc_id AUTOINCREMENT PRIMARY KEY, category_tc_name "
    "VARCHAR(255), category_tc_description VARCHAR(255), category_tc_gibdd VARCHAR(255))";
const char* kSubjectTable =
    "CREATE TABLE teach_obj (teach_obj_id AUTOINCREMENT PRIMARY KEY, teach_obj_name "
    "VARCHAR(255), teach_obj_cycle VARCHAR(255), teach_obj_sokr VARCHAR(255), teach_crypt "
    "VARCHAR(255), teach_drive BIT)";
const char* kPlanTable =
    "CREATE TABLE edu_plan (edu_plan_id AUTOINCREMENT PRIMARY KEY, category_tc_id INTEGER, "
    "teach_obj_id INTEGER, edu_plan_theory INTEGER, edu_plan_lpz INTEGER, edu_plan_practice "
    "INTEGER, edu_plan_prom_attest INTEGER)";

std::string Category(const std::string& name, const std::string& gibdd = "NULL") {
    return "INSERT INTO category_tc (category_tc_name, category_tc_gibdd) VALUES ('" + name + "', " + gibdd +
           ")";
}

std::string Subject(const std::string& name, const std::string& cycle, const std::string& sokr,
                    const std::string& crypt = "NULL", bool drive = false) {
    return "INSERT INTO teach_obj (teach_obj_name, teach_obj_cycle, teach_obj_sokr, teach_crypt, "
           "teach_drive) "
           "VALUES ('" +
           name + "', '" + cycle + "', '" + sokr + "', " + crypt + ", " + (drive ? "true" : "false") + ")";
}

std::string Plan(int category, int subject, int theory, int lpz, int practice, int attest) {
    return "INSERT INTO edu_plan (category_tc_id, teach_obj_id, edu_plan_theory, edu_plan_lpz, "
           "edu_plan_practice, "
           "edu_plan_prom_attest) VALUES (" +
           std::to_string(category) + ", " + std::to_string(subject) + ", " + std::to_string(theory) + ", " +
           std::to_string(lpz) + ", " + std::to_string(practice) + ", " + std::to_string(attest) + ")";
}

platform::Settings Passwords() {
    platform::Settings s;
    s.mainDbPassword = kMain;
    s.planDbPassword = kPlan;
    return s;
}

class CategoryTest : public ::testing::Test {
protected:
    CategoryTest() : f(Passwords()) {}

    void MakeKit(const std::vector<std::string>& statements) {
        MakeDatabase(kit, kMain, statements);
        ASSERT_TRUE(f.fm->connectToBaseUser(kit, kMain));
    }
    std::string Kit(const std::string& select) const { return QueryRows(kit, kMain, select); }
    // The lines logged since the last Mark().
    std::vector<std::string> Log() const {
        const auto& items = f.fm->ListBox1.Items();
        return {items.begin() + static_cast<std::ptrdiff_t>(mark), items.end()};
    }
    void Mark() { mark = f.fm->ListBox1.Count(); }

    WindowFixture f;
    std::string kit = f.dir.file("VUSBase.accdb");
    size_t mark = 0;
};

// ---- FillCategory_tc, FillNewCategory_tc ------------------------------------

const std::string kFillFirst = "Вставим категории ТС для специальностей ВУС...";
const std::string kNewFirst = "Обновим категории ТС для специальностей ВУС...";
const std::string kFillError = "Ошибка обновления категорий ТС для ВУС...";

// Every named specialty gets its wording; a specialty that the database lacks
// is simply not there, and other rows keep theirs.
TEST_F(CategoryTest, FillCategoryWritesTheWordingOfEachNamedSpecialty) {
    MakeKit({kCategoryTable, Category("ВУС-124"), Category("ВУС-280", "'старое'"), Category("ВУС-837 э/м"),
             Category("ВУС-982"), Category("ВУС-845"), Category("ВУС-846"), Category("ВУС-837 Э/М"),
             Category("ВУС-8450", "'другая'"), Category("Водитель категории «B»", "'«B»'")});
    for (int run = 0; run < 2; ++run) { // a second run writes the same again
        SCOPED_TRACE(run);
        Mark();
        f.fm->FillCategory_tc();
        EXPECT_EQ(Log(), (std::vector<std::string>{kFillFirst, "Успешно..."}));
        EXPECT_EQ(f.fm->ListBox1.ItemIndex(), static_cast<int>(f.fm->ListBox1.Count()) - 1);
        EXPECT_EQ(f.fm->ADOQuery1.SQL.Text(),
                  " UPDATE category_tc SET category_tc_gibdd = 'Категория «CE»' WHERE "
                  "(category_tc_name = 'ВУС-846');\r\n");
        EXPECT_EQ(
            Kit("Select category_tc_name, category_tc_gibdd from category_tc"),
            "ВУС-124,Категория «C»|ВУС-280,Категория «C»|ВУС-837 э/м,Категория «C»|ВУС-982,Категория «C»|"
            "ВУС-845,Переподготовка с категории «\u0421» на категорию «D»|ВУС-846,Категория «CE»|"
            // names compare letter case ignored, as the engine compares them
            "ВУС-837 Э/М,Категория «C»|ВУС-8450,другая|Водитель категории «B»,«B»");
    }
    // The wordings' letters, one by one: Latin C and E, the one Cyrillic С.
    EXPECT_EQ(Kit("Select category_tc_gibdd from category_tc where (category_tc_name = 'ВУС-124')"),
              "Категория «\x43»");
    EXPECT_EQ(Kit("Select category_tc_gibdd from category_tc where (category_tc_name = 'ВУС-846')"),
              "Категория «\x43\x45»");
    EXPECT_TRUE(f.port.boxes.empty());
}

TEST_F(CategoryTest, FillNewCategoryRenamesAndAddsTheRetrainingCategoryOnce) {
    MakeKit({kCategoryTable, Category("ВУС-837"), Category("ВУС-845", "'Переподготовка'")});
    f.fm->FillNewCategory_tc();
    EXPECT_EQ(Log(), (std::vector<std::string>{kNewFirst, "Успешно..."}));
    const std::string expected =
        "1,ВУС-837,NULL,NULL|2,ВУС-845 (переподготовка с C на D),NULL,Переподготовка|3," + kRetraining + "," +
        kRetrainingDescription + "," + kRetrainingGibdd;
    EXPECT_EQ(Kit("Select * from category_tc"), expected);
    EXPECT_EQ(
        f.fm->ADOQuery1.SQL.Text(),
        "INSERT INTO category_tc (category_tc_name,category_tc_description, category_tc_gibdd)   VALUES "
        "('ВУС-845 (переподготовка с B на D)', 'Профессиональная подготовка военных водителей транспортных "
        "средств - переподготовка с категории «B» на категорию «D»', 'Переподготовка с категории «B» на "
        "категорию «D»')\r\n");
    // Latin B, C and D in the names.
    EXPECT_EQ(Kit("Select category_tc_id from category_tc where (category_tc_name = 'ВУС-845 (переподготовка "
                  "с \x43 "
                  "на \x44)') OR (category_tc_name = 'ВУС-845 (переподготовка с \x42 на \x44)')"),
              "2|3");

    // Again: nothing more to rename, and the category is not added twice.
    Mark();
    f.fm->FillNewCategory_tc();
    EXPECT_EQ(Log(), (std::vector<std::string>{kNewFirst, "Успешно..."}));
    EXPECT_EQ(Kit("Select * from category_tc"), expected);
    EXPECT_EQ(f.fm->ADOQuery1.SQL.Text(), " select *  from category_tc  WHERE (category_tc_name = 'ВУС-845 "
                                          "(переподготовка с B на D)');\r\n");
    EXPECT_TRUE(f.port.boxes.empty());
}

// The retraining category already there: the rename still runs, no row is
// added. Run before FillCategory_tc, the later update finds no "ВУС-845".
TEST_F(CategoryTest, FillNewCategoryBeforeFillCategoryLeavesTheRenamedRowAsItWas) {
    MakeKit({kCategoryTable, Category(kRetraining, "'своя'"), Category("ВУС-845"), Category("ВУС-846")});
    f.fm->FillNewCategory_tc();
    f.fm->FillCategory_tc();
    EXPECT_EQ(Log(), (std::vector<std::string>{kNewFirst, "Успешно...", kFillFirst, "Успешно..."}));
    EXPECT_EQ(Kit("Select category_tc_name, category_tc_gibdd from category_tc"),
              kRetraining + ",своя|ВУС-845 (переподготовка с C на D),NULL|ВУС-846,Категория «CE»");
}

// The first statement that fails ends the operation with its error line;
// what ran before it stays.
TEST_F(CategoryTest, AFailedStatementEndsWithTheErrorLine) {
    struct Case {
        const char* what;
        std::vector<std::string> kit;
        void (window::TfmMain::*run)();
        std::string first;
        std::string after; // names and wordings afterwards
    } cases[] = {
        {"no column category_tc_gibdd",
         {"CREATE TABLE category_tc (category_tc_id AUTOINCREMENT PRIMARY KEY, category_tc_name "
          "VARCHAR(255))",
          "INSERT INTO category_tc (category_tc_name) VALUES ('ВУС-845')"},
         &window::TfmMain::FillCategory_tc,
         kFillFirst,
         "ВУС-845"},
        {"no column category_tc_description: the rename stays",
         {"CREATE TABLE category_tc (category_tc_id AUTOINCREMENT PRIMARY KEY, category_tc_name "
          "VARCHAR(255), "
          "category_tc_gibdd VARCHAR(255))",
          Category("ВУС-845")},
         &window::TfmMain::FillNewCategory_tc,
         kNewFirst,
         "ВУС-845 (переподготовка с C на D)"},
        {"a wording longer than the column takes",
         {"CREATE TABLE category_tc (category_tc_id AUTOINCREMENT PRIMARY KEY, category_tc_name "
          "VARCHAR(255), "
          "category_tc_description VARCHAR(255), category_tc_gibdd VARCHAR(40))",
          Category("ВУС-845")},
         &window::TfmMain::FillNewCategory_tc,
         kNewFirst,
         "ВУС-845 (переподготовка с C на D)"},
        {"no category table at all",
         {"CREATE TABLE region (region_id INTEGER)"},
         &window::TfmMain::FillCategory_tc,
         kFillFirst,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        f.fm->ADOConnection1.Close();
        fs::remove(platform::ToFsPath(kit));
        MakeKit(c.kit);
        Mark();
        (f.fm.get()->*c.run)();
        EXPECT_EQ(Log(), (std::vector<std::string>{c.first, kFillError}));
        if (!c.after.empty()) {
            EXPECT_EQ(Kit("Select category_tc_name from category_tc"), c.after);
        }
    }
    // Without any database on the connection.
    window::TfmMain fresh(f.dm, f.port, f.fm->Env());
    fresh.FillCategory_tc();
    fresh.FillNewCategory_tc();
    EXPECT_EQ(fresh.ListBox1.Items(),
              (std::vector<std::string>{kFillFirst, kFillError, kNewFirst, kFillError}));
    EXPECT_TRUE(f.port.boxes.empty());
}

// ---- Update_vus_845 ---------------------------------------------------------

const std::string kPlanFirst = "Копирование учебного плана по вус-845!";
const std::string kPlanError = "Ошибка копирования!";

class UpdateVus845Test : public CategoryTest {
protected:
    // The plan database: its own identifiers, which the kit never takes over.
    // Retraining is category 3 there; its plan uses subjects 2, 3 and 4.
    void MakePlan(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> s{kCategoryTable,
                                   kSubjectTable,
                                   kPlanTable,
                                   Category("ВУС-837"),
                                   Category("ВУС-845 (переподготовка с C на D)"),
                                   Category(kRetraining),
                                   Subject("Устройство", "Общий", "Уст"),
                                   Subject("Вождение", "Специальный", "Вжд", "'В-1'", true),
                                   Subject("Основы управления", "Специальный", "ОУ", "'О-2'"),
                                   Subject("Медицина", "Общий", "Мед", "NULL"),
                                   Plan(1, 1, 10, 2, 0, 1),
                                   Plan(3, 2, 4, 6, 30, 2),
                                   Plan(3, 3, 12, 4, 0, 1),
                                   Plan(2, 3, 99, 99, 99, 99),
                                   Plan(3, 4, 8, 0, 0, 1)};
        s.insert(s.end(), extra.begin(), extra.end());
        fs::create_directories(platform::ToFsPath(f.fm->Env().updaterDir + "res"));
        MakeDatabase(plan, kPlan, s);
    }
    // The kit: retraining is category 2; it knows "Вождение" (letter case
    // differs) under its own identifier 2.
    void MakeKitWithCategory(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> s{kCategoryTable,
                                   kSubjectTable,
                                   kPlanTable,
                                   Category("ВУС-124"),
                                   Category(kRetraining),
                                   Subject("Правила", "Общий", "ПДД"),
                                   Subject("ВОЖДЕНИЕ", "специальный", "вжд", "'своё'", false)};
        s.insert(s.end(), extra.begin(), extra.end());
        MakeKit(s);
    }
    std::string Subjects() const {
        return Kit(
            "Select teach_obj_id, teach_obj_name, teach_obj_cycle, teach_obj_sokr, teach_crypt, teach_drive "
            "from teach_obj");
    }
    std::string PlanRows() const {
        return Kit("Select category_tc_id, teach_obj_id, edu_plan_theory, edu_plan_lpz, edu_plan_practice, "
                   "edu_plan_prom_attest from edu_plan order by teach_obj_id");
    }

    std::string plan = f.fm->Env().updaterDir + "res/vus_845.accdb";
};

const char* kMergedSubjects = "1,Правила,Общий,ПДД,NULL,False|2,ВОЖДЕНИЕ,специальный,вжд,своё,False|"
                              "3,Устройство,Общий,Уст,,False|4,Основы управления,Специальный,ОУ,О-2,False|"
                              "5,Медицина,Общий,Мед,,False";

// Subjects the kit lacks are added (a kit subject with the same three texts,
// letter case ignored, is kept as it is); the retraining plan arrives with
// the kit's identifiers of its category and subjects.
TEST_F(UpdateVus845Test, MergesTheSubjectsAndCopiesThePlanWithTheKitsIdentifiers) {
    MakePlan();
    MakeKitWithCategory();
    f.fm->Update_vus_845();
    EXPECT_EQ(Log(), (std::vector<std::string>{kPlanFirst, "успешно!"}));
    EXPECT_EQ(Subjects(), kMergedSubjects);
    EXPECT_EQ(PlanRows(), "2,2,4,6,30,2|2,4,12,4,0,1|2,5,8,0,0,1");
    EXPECT_TRUE(f.port.boxes.empty());
    EXPECT_FALSE(f.fm->ADOConnection1.Connected());
    EXPECT_TRUE(f.fm->ADOConnection2.Connected());
    EXPECT_TRUE(f.fm->ADOConnection2.HasConnectionString(platform::db::BuildConnectionText(plan, kPlan)));
    EXPECT_EQ(f.fm->ADOQuery1.SQL.Text(), " Select *  from edu_plan where (category_tc_id =2)\r\n");
    EXPECT_EQ(
        f.fm->ADOQuery2.SQL.Text(),
        " Select *  from edu_plan, category_tc, teach_obj where (category_tc_name ='ВУС-845 (переподготовка "
        "с B на D)') and (edu_plan.teach_obj_id = teach_obj.teach_obj_id) and (edu_plan.category_tc_id = "
        "category_tc.category_tc_id);\r\n");

    // A second run adds nothing.
    Mark();
    ASSERT_TRUE(f.fm->connectToBaseUser(kit, kMain));
    f.fm->Update_vus_845();
    EXPECT_EQ(Log(), (std::vector<std::string>{kPlanFirst, "успешно!"}));
    EXPECT_EQ(Subjects(), kMergedSubjects);
    EXPECT_EQ(PlanRows(), "2,2,4,6,30,2|2,4,12,4,0,1|2,5,8,0,0,1");
}

TEST_F(UpdateVus845Test, APlanRowOfTheRetrainingCategoryInTheKitStopsThePlanCopy) {
    MakePlan();
    MakeKitWithCategory({Plan(2, 1, 1, 1, 1, 1)});
    f.fm->Update_vus_845();
    EXPECT_EQ(Log(), (std::vector<std::string>{kPlanFirst, "успешно!"}));
    EXPECT_EQ(Subjects(), kMergedSubjects);
    EXPECT_EQ(PlanRows(), "2,1,1,1,1,1");
    EXPECT_EQ(f.fm->ADOQuery2.SQL.Text(), " Select *  from teach_obj\r\n");
}

// Two plan subjects with the same three texts and none in the kit: the merge
// sees the kit's subjects as they were before it, so both are added; the
// plan rows of either take the first.
TEST_F(UpdateVus845Test, TwoPlanSubjectsWithTheSameTextsAreBothAdded) {
    MakePlan({Subject("Тактика", "Общий", "Т", "'первый'"), Subject("тактика", "ОБЩИЙ", "т", "'второй'"),
              Plan(3, 5, 1, 0, 0, 0), Plan(3, 6, 2, 0, 0, 0)});
    MakeKitWithCategory();
    f.fm->Update_vus_845();
    EXPECT_EQ(Log(), (std::vector<std::string>{kPlanFirst, "успешно!"}));
    EXPECT_EQ(Kit("Select teach_obj_id, teach_obj_name, teach_crypt from teach_obj where (teach_obj_cycle = "
                  "'Общий') AND (teach_obj_sokr = 'т')"),
              "6,Тактика,первый|7,тактика,второй");
    EXPECT_EQ(
        Kit("Select teach_obj_id, edu_plan_theory from edu_plan where (edu_plan_prom_attest = 0) order by "
            "edu_plan_theory"),
        "6,1|6,2");
}

// The texts are compared as they are. Passed through the Windows-1251 code
// page, "Метод β" would lose its β to "?" and match the kit's "Метод ?"
// (the form an old ANSI program left behind); here it stays a subject of its
// own, with its own plan row.
TEST_F(UpdateVus845Test, SubjectsDifferingInLettersOutsideTheAnsiCodePageStayApart) {
    MakePlan({Subject("Метод β", "Общий", "М", "'план'"), Plan(3, 5, 7, 0, 0, 0)});
    MakeKitWithCategory(
        {Subject("Метод ?", "Общий", "М", "'кит'"), Subject("Метод α", "Общий", "М", "'кит'")});
    f.fm->Update_vus_845();
    EXPECT_EQ(Log(), (std::vector<std::string>{kPlanFirst, "успешно!"}));
    EXPECT_EQ(
        Kit("Select teach_obj_id, teach_obj_name, teach_crypt from teach_obj where (teach_obj_sokr = 'М')"),
        "3,Метод ?,кит|4,Метод α,кит|8,Метод β,план");
    EXPECT_EQ(Kit("Select teach_obj_id from edu_plan where (edu_plan_theory = 7)"), "8");
}

// Without the retraining category in the kit no plan row could get a
// category: the subjects are merged, no plan row is copied, the error line is logged.
TEST_F(UpdateVus845Test, WithoutTheRetrainingCategoryNoPlanRowIsCopied) {
    MakePlan();
    MakeKit({kCategoryTable, kSubjectTable, kPlanTable, Category("ВУС-845"),
             Subject("Правила", "Общий", "ПДД"), Subject("ВОЖДЕНИЕ", "специальный", "вжд", "'своё'", false)});
    f.fm->Update_vus_845();
    EXPECT_EQ(Log(), (std::vector<std::string>{kPlanFirst, kPlanError}));
    EXPECT_EQ(Subjects(), kMergedSubjects);
    EXPECT_EQ(PlanRows(), "");
    EXPECT_EQ(f.fm->ADOQuery1.SQL.Text(), " Select *  from category_tc where (category_tc_name ='ВУС-845 "
                                          "(переподготовка с B на D)')\r\n");
}

// A plan database that is missing stops silently after the first line; one
// that the plan password does not open brings the provider's error. The
// password never shows.
TEST_F(UpdateVus845Test, APlanDatabaseThatCannotBeOpenedStopsAfterTheFirstLine) {
    MakeKitWithCategory();
    f.fm->Update_vus_845();
    EXPECT_EQ(Log(), std::vector<std::string>{kPlanFirst});
    EXPECT_TRUE(f.port.boxes.empty());

    fs::create_directories(platform::ToFsPath(f.fm->Env().updaterDir + "res"));
    MakeDatabase(plan, kMain, {kSubjectTable, Subject("Тайный", "Общий", "Т")});
    Mark();
    f.fm->Update_vus_845();
    EXPECT_EQ(Log(), std::vector<std::string>{kPlanFirst});
    EXPECT_EQ(f.port.boxes,
              (std::vector<BoxRecord>{{BoxRecord::System, "Недопустимый пароль.", "Ошибка!", 0x30}}));
    EXPECT_EQ(Subjects(), "1,Правила,Общий,ПДД,NULL,False|2,ВОЖДЕНИЕ,специальный,вжд,своё,False");
    for (const auto& line : f.fm->ListBox1.Items())
        for (const char* secret : {kMain, kPlan})
            EXPECT_EQ(line.find(secret), std::string::npos);
    for (const auto& b : f.port.boxes)
        for (const char* secret : {kMain, kPlan})
            EXPECT_EQ(b.text.find(secret), std::string::npos);
}

// An error after the plan database opened: the error line; subjects and plan
// rows posted before it stay.
TEST_F(UpdateVus845Test, AnErrorAfterOpeningLogsTheErrorLineAndKeepsWhatWasWritten) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string subjects;
    } cases[] = {
        {"the kit has no plan table",
         [&] {
             MakePlan();
             MakeKit({kCategoryTable, kSubjectTable, Category(kRetraining)});
         },
         "1,Устройство,Общий,Уст,,False|2,Вождение,Специальный,Вжд,В-1,True|3,Основы "
         "управления,Специальный,ОУ,О-2,"
         "False|4,Медицина,Общий,Мед,,False"},
        {"the plan's subjects lack a column",
         [&] {
             MakeDatabase(plan, kPlan,
                          {"CREATE TABLE teach_obj (teach_obj_id AUTOINCREMENT PRIMARY KEY, teach_obj_name "
                           "VARCHAR(255), teach_obj_cycle VARCHAR(255), teach_obj_sokr VARCHAR(255))",
                           "INSERT INTO teach_obj (teach_obj_name, teach_obj_cycle, teach_obj_sokr) VALUES "
                           "('Устройство', 'Общий', 'Уст')"});
             MakeKitWithCategory();
         },
         "1,Правила,Общий,ПДД,NULL,False|2,ВОЖДЕНИЕ,специальный,вжд,своё,False"},
        {"the kit refuses a subject's name as too long",
         [&] {
             MakePlan();
             MakeKit({kCategoryTable,
                      "CREATE TABLE teach_obj (teach_obj_id AUTOINCREMENT PRIMARY KEY, teach_obj_name "
                      "VARCHAR(10), "
                      "teach_obj_cycle VARCHAR(255), teach_obj_sokr VARCHAR(255), teach_crypt VARCHAR(255), "
                      "teach_drive BIT)",
                      kPlanTable, Category(kRetraining)});
         },
         "1,Устройство,Общий,Уст,,False|2,Вождение,Специальный,Вжд,В-1,True"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        f.fm->ADOConnection1.Close();
        f.fm->ADOConnection2.Close();
        fs::remove(platform::ToFsPath(kit));
        fs::remove(platform::ToFsPath(plan));
        c.arrange();
        Mark();
        f.fm->Update_vus_845();
        EXPECT_EQ(Log(), (std::vector<std::string>{kPlanFirst, kPlanError}));
        EXPECT_EQ(Subjects(), c.subjects);
    }
    EXPECT_TRUE(f.port.boxes.empty());
}

} // namespace
