// The address transfer, the categories and the training plan as support staff
// run them: the updater copied alone into a folder with res/ and its settings
// beside it, the kit's databases made through the database layer, the
// registry a hive file.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/archives.h"
#include "support/db_files.h"
#include "support/shell.h"

using namespace testing_support;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// Written into every installed update_3_6.ini, kMain as main_password and kPlan as plan_password;
// the kit and plan databases are created under them, and one test checks neither shows up in
// output.
const char* kMain = "Zx8Cv7Bn6Ml5Kj4H";
const char* kPlan = "Pl4nPassw0rdX";

// The parent folders are created first, then the database through MakeDatabase with the given
// password (empty for the address databases) and statements run in order.
void Make(const std::string& path, const std::string& password, const std::vector<std::string>& statements) {
    fs::create_directories(platform::ToFsPath(path).parent_path());
    MakeDatabase(path, password, statements);
}

// Builds an insert for a reference table whose columns are table_id and table_name;
// Reference("region", 1, "Минская") gives INSERT INTO region (region_id, region_name) VALUES (1,
// 'Минская'). The name goes in between single quotes as given, so it must hold no quote.
std::string Reference(const std::string& table, int id, const std::string& name) {
    return "INSERT INTO " + table + " (" + table + "_id, " + table + "_name) VALUES (" + std::to_string(id) +
           ", '" + name + "')";
}

// The matching table: integer primary key table_id and a 255-character table_name, as Reference
// expects.
std::string ReferenceTable(const std::string& table) {
    return "CREATE TABLE " + table + " (" + table + "_id INTEGER CONSTRAINT PrimaryKey PRIMARY KEY, " +
           table + "_name VARCHAR(255))";
}

class TransferOperations : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test needs UPDATE_3_6_EXE to name the built updater; the default copy goes into
        // support/.
        const char* exe = std::getenv("UPDATE_3_6_EXE");
        ASSERT_NE(exe, nullptr);
        Install("support/");
    }

    // The updater copied alone into `folder` (relative, with its delimiter).
    void Install(const std::string& folder) {
        // res/ is made beside the executable because the operations read their source databases
        // from the updater's res folder.
        fs::create_directories(platform::ToFsPath(d.file(folder + "res")));
        // overwrite_existing lets Install run again over a folder that already holds the
        // executable.
        fs::copy_file(std::getenv("UPDATE_3_6_EXE"), platform::ToFsPath(d.file(folder + "update_3_6")),
                      fs::copy_options::overwrite_existing);
        d.write(folder + "update_3_6.ini",
                std::string("[database]\nmain_password = ") + kMain + "\nplan_password = " + kPlan + "\n");
        // updater keeps the last folder installed to, ending in its delimiter, so later Make and
        // Run calls append names to it and use that copy.
        updater = d.str() + folder;
    }

    Outcome Run(const std::string& args) {
        // Runs from the temp folder's root with UPDATE_3_6_SETTINGS removed, so a value from the
        // test's own environment cannot steer the run, and with the registry pointed at the hive
        // file registry.reg.
        return RunCaught("cd " + Quote(d.str()) + " && env -u UPDATE_3_6_SETTINGS UPDATE_3_6_REGISTRY=" +
                             Quote(d.file("registry.reg")) + " " + Quote(updater + "update_3_6") + " " + args,
                         d);
    }

    // d.str() ends in a delimiter, as the concatenations with "kit/" and with Install's folder
    // rely on.
    TempDir d;
    std::string updater;
};

// Four ProgrammPath values place the modules; the template in res/ holds region 1, and the merged
// database ends up in vus_dorvet's OtherBase folder.
TEST_F(TransferOperations, TransferAdressMergesTheModulesOnceAndSaysSo) {
    auto key = platform::MakeHiveRegistry(d.file("registry.reg"))->Open();
    key->WriteString("vus_dorvet", "ProgrammPath", d.str() + "kit/ВУС дорвет/");
    key->WriteString("VUSBase", "ProgrammPath", d.str() + "kit/ВУС/");
    key->WriteString("SchoolBase", "ProgrammPath", d.str() + "kit/Автошкола/");
    key->WriteString("VUS_dop", "ProgrammPath", d.str() + "kit/ВУС доп/");
    fs::create_directories(platform::ToFsPath(d.file("kit/ВУС дорвет/OtherBase")));
    Make(updater + "res/adress.accdb", "", {ReferenceTable("region"), Reference("region", 1, "Минская")});
    Make(d.file("kit/ВУС/adress.accdb"), "", {ReferenceTable("region"), Reference("region", 2, "Брестская")});
    // The driving school's row reuses id 2 with another name; the result keeps Брестская, so a
    // repeated id does not replace an earlier row.
    Make(d.file("kit/Автошкола/adress.accdb"), "",
         {ReferenceTable("region"), Reference("region", 2, "другая"), ReferenceTable("medicine"),
          Reference("medicine", 1, "ЦРБ")});
    Make(d.file("kit/ВУС доп/adress.accdb"), "",
         {ReferenceTable("region"), Reference("region", 3, "Гомельская")});

    const Outcome o = Run("--run TransferAdress");
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "Перенос базы адресов ВУСа - успешно\nПеренос базы адресов АД - успешно\n"
                     "Перенос базы адресов ДОПов - успешно\n");
    EXPECT_EQ(o.err, "");
    const std::string shared = d.file("kit/ВУС дорвет/OtherBase/adress.accdb");
    EXPECT_EQ(QueryRows(shared, "", "Select region_id, region_name from region"),
              "1,Минская|2,Брестская|3,Гомельская");
    // The template had no medicine table: the driving school's is passed over.
    EXPECT_THROW(QueryRows(shared, "", "Select medicine_name from medicine"), platform::db::EngineError);

    // A second run exits 1 and prints nothing on either stream, so the merge is done only once.
    const Outcome again = Run("--run TransferAdress");
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "");
    // Any extra argument is a usage error with exit code 2.
    EXPECT_EQ(Run("--run TransferAdress extra").code, 2);
}

// Run from a folder named "Архив", the updater fills adress.accdb one folder
// up; a second run fails on the table that is there now.
TEST_F(TransferOperations, UpdateBaseAdressFromAnArchiveFolderWritesOneFolderUp) {
    // From Архив/ the target is one level up, here the temp root, where the adress.accdb below is
    // created with a region table and no soato_adress.
    Install("Архив/");
    Make(updater + "res/soato.accdb", "",
         {"CREATE TABLE soato (soato_id INTEGER, soato_name VARCHAR(255))",
          "INSERT INTO soato (soato_id, soato_name) VALUES (100, 'Минск')",
          "INSERT INTO soato (soato_id, soato_name) VALUES (200, 'Брест')"});
    Make(d.file("adress.accdb"), "", {ReferenceTable("region")});

    // The two soato rows land in a new table soato_adress and the run prints nothing.
    const Outcome o = Run("--run Update_base_adress");
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out + o.err, "");
    EXPECT_EQ(QueryRows(d.file("adress.accdb"), "", "Select soato_id, soato_name from soato_adress"),
              "100,Минск|200,Брест");

    // The table now exists, so the second run fails with the provider's message after the program
    // name and leaves the earlier rows as they were.
    const Outcome again = Run("--run Update_base_adress");
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.err, "update_3_6: Таблица \"soato_adress\" уже существует.\n");
    EXPECT_EQ(QueryRows(d.file("adress.accdb"), "", "Select soato_id from soato_adress"), "100|200");

    // Without the source database the provider's error comes first, then the updater's own line,
    // both on standard error.
    fs::remove(platform::ToFsPath(updater + "res/soato.accdb"));
    const Outcome missing = Run("--run Update_base_adress");
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "Ошибка!: Не удается найти файл \"" + updater +
                               "res/soato.accdb\".\nupdate_3_6: Ошибка копирования базы адресов регионов!\n");
}

// The three in the order they belong together, on a kit database protected
// by the main password and the plan database by the plan password.
TEST_F(TransferOperations, CategoriesAndThePlanInTheirOrder) {
    const std::string kit = d.file("kit/ВУС/base/VUSBase.accdb");
    const char* categories =
        "CREATE TABLE category_tc (category_tc_id AUTOINCREMENT PRIMARY KEY, category_tc_name "
        "VARCHAR(255), category_tc_description VARCHAR(255), category_tc_gibdd VARCHAR(255))";
    const char* subjects =
        "CREATE TABLE teach_obj (teach_obj_id AUTOINCREMENT PRIMARY KEY, teach_obj_name "
        "VARCHAR(255), teach_obj_cycle VARCHAR(255), teach_obj_sokr VARCHAR(255), teach_crypt "
        "VARCHAR(255), teach_drive BIT)";
    const char* plan =
        "CREATE TABLE edu_plan (edu_plan_id AUTOINCREMENT PRIMARY KEY, category_tc_id INTEGER, "
        "teach_obj_id INTEGER, edu_plan_theory INTEGER, edu_plan_lpz INTEGER, edu_plan_practice "
        "INTEGER, edu_plan_prom_attest INTEGER)";
    // The kit database, under kMain, holds two categories with no gibdd text.
    Make(kit, kMain,
         {categories, subjects, plan, "INSERT INTO category_tc (category_tc_name) VALUES ('ВУС-845')",
          "INSERT INTO category_tc (category_tc_name) VALUES ('ВУС-846')"});
    // The plan database, under kPlan, holds one category, one subject and one plan row that refers
    // to category 1 and subject 1.
    Make(updater + "res/vus_845.accdb", kPlan,
         {categories, subjects, plan,
          "INSERT INTO category_tc (category_tc_name) VALUES ('ВУС-845 (переподготовка с B на D)')",
          "INSERT INTO teach_obj (teach_obj_name, teach_obj_cycle, teach_obj_sokr, teach_crypt, teach_drive) "
          "VALUES ('Вождение', 'Специальный', 'Вжд', 'В-1', true)",
          "INSERT INTO edu_plan (category_tc_id, teach_obj_id, edu_plan_theory, edu_plan_lpz, "
          "edu_plan_practice, "
          "edu_plan_prom_attest) VALUES (1, 1, 2, 4, 40, 1)"});

    // The trailing word picks the password the kit database is opened with; here main, that is
    // kMain.
    const Outcome fill = Run("--run FillCategory_tc " + Quote(kit) + " main");
    EXPECT_EQ(fill.code, 0) << fill.err;
    EXPECT_EQ(fill.out, "Вставим категории ТС для специальностей ВУС...\nУспешно...\n");
    const Outcome add = Run("--run FillNewCategory_tc " + Quote(kit) + " main");
    EXPECT_EQ(add.code, 0) << add.err;
    EXPECT_EQ(add.out, "Обновим категории ТС для специальностей ВУС...\nУспешно...\n");
    const Outcome copy = Run("--run Update_vus_845 " + Quote(kit) + " main");
    EXPECT_EQ(copy.code, 0) << copy.err;
    EXPECT_EQ(copy.out, "Копирование учебного плана по вус-845!\nуспешно!\n");
    EXPECT_EQ(fill.err + add.err + copy.err, "");

    // Row 1 is renamed and row 2 gets its gibdd text; the plan's category arrives as row 3, so its
    // plan row is written with category_tc_id 3 in place of the plan database's 1.
    EXPECT_EQ(
        QueryRows(kit, kMain, "Select category_tc_id, category_tc_name, category_tc_gibdd from category_tc"),
        "1,ВУС-845 (переподготовка с C на D),Переподготовка с категории «\u0421» на категорию «D»|"
        "2,ВУС-846,Категория «CE»|3,ВУС-845 (переподготовка с B на D),Переподготовка с категории «B» на "
        "категорию «D»");
    EXPECT_EQ(QueryRows(kit, kMain, "Select * from teach_obj"), "1,Вождение,Специальный,Вжд,В-1,True");
    EXPECT_EQ(QueryRows(kit, kMain, "Select * from edu_plan"), "1,3,1,2,4,40,1");

    // A plan password that does not open the plan database: the provider's
    // error, and the password shows nowhere.
    d.write("support/update_3_6.ini",
            std::string("[database]\nmain_password = ") + kMain + "\nplan_password = Wr0ngPassw0rd\n");
    // With a plan password that does not open the plan database the run stops after its first line
    // with the provider's error and exit 1.
    const Outcome wrong = Run("--run Update_vus_845 " + Quote(kit) + " main");
    EXPECT_EQ(wrong.code, 1);
    EXPECT_EQ(wrong.out, "Копирование учебного плана по вус-845!\n");
    EXPECT_EQ(wrong.err, "Ошибка!: Недопустимый пароль.\n");
    // None of the three passwords may appear in either stream.
    for (const char* secret : {kMain, kPlan, "Wr0ngPassw0rd"})
        EXPECT_EQ((wrong.out + wrong.err).find(secret), std::string::npos);

    // A kit database that its password does not open, and bad usage.
    const Outcome locked = Run("--run FillCategory_tc " + Quote(kit) + " none");
    EXPECT_EQ(locked.code, 1);
    EXPECT_EQ(locked.out, "");
    EXPECT_EQ(locked.err, "Ошибка!: Недопустимый пароль.\n");
    // A missing mode is a usage error; FillNewCategory_tc takes only its file, so any word after
    // it is one too.
    EXPECT_EQ(Run("--run FillCategory_tc " + Quote(kit)).code, 2);
    EXPECT_EQ(Run("--run FillNewCategory_tc " + Quote(kit) + " " + kMain).code, 2);
    const Outcome help = Run("--help");
    // The help lists each operation together with the arguments it takes.
    for (const char* op : {"TransferAdress", "Update_base_adress", "FillCategory_tc FILE main|plan|none",
                           "FillNewCategory_tc FILE", "Update_vus_845 FILE"})
        EXPECT_THAT(help.out, HasSubstr(op));
}

} // namespace
