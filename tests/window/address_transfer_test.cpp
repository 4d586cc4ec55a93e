// The address reference transfer: the shared address database of the kit made
// from the template and merged from the three modules' address databases, and
// the SOATO table of the address database beside the updater.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "platform/registry.h"
#include "support/db_files.h"
#include "support/window_fixture.h"

using testing_support::BoxRecord;
using testing_support::QueryRows;
using testing_support::WindowFixture;

namespace {

namespace fs = std::filesystem;

const char* kMain = "Qw3eR5tY7uI9oP1a"; // the settings' main database password, never shown

const std::vector<std::string> kTables = {"region",      "raion",        "nasel_punkt",    "street",
                                          "grajdanstvo", "doc_type",     "organ_passport", "nas_punkt_nazv",
                                          "medicine",    "soato_adress", "birthdayPlace",  "RegionMed"};

const std::string kVusLine = "Перенос базы адресов ВУСа - успешно";
const std::string kSchoolLine = "Перенос базы адресов АД - успешно";
const std::string kDopLine = "Перенос базы адресов ДОПов - успешно";
const std::string kCopyError = "Ошибка копирования файла базы адресов!";
const std::string kConnectError = "Ошибка соединения с основной базой адресов";

// The column prefix of a reference table: soato_adress keeps soato_id and soato_name.
std::string Prefix(const std::string& table) {
    return table == "soato_adress" ? "soato" : table;
}

// A reference table: an integer key and a name.
std::string Create(const std::string& table, const std::string& nameType = "VARCHAR(255)") {
    const std::string p = Prefix(table);
    return "CREATE TABLE " + table + " (" + p + "_id INTEGER CONSTRAINT PrimaryKey PRIMARY KEY, " + p +
           "_name " + nameType + ")";
}

std::string Row(const std::string& table, int id, const std::string& name) {
    const std::string p = Prefix(table);
    return "INSERT INTO " + table + " (" + p + "_id, " + p + "_name) VALUES (" + std::to_string(id) + ", '" +
           name + "')";
}

// A database file, with the folders it lies in.
void MakeDatabase(const std::string& path, const std::string& password,
                  const std::vector<std::string>& statements) {
    fs::create_directories(platform::ToFsPath(path).parent_path());
    testing_support::MakeDatabase(path, password, statements);
}

// Statements on an existing database file.
void Execute(const std::string& path, const std::string& password,
             const std::vector<std::string>& statements) {
    platform::db::AdoConnection c;
    c.SetConnectionString(platform::db::BuildConnectionText(path, password));
    platform::db::AdoQuery q(&c);
    for (const auto& s : statements) {
        q.SQL.Clear();
        q.SQL.Add(s);
        q.ExecSQL();
    }
}

BoxRecord ErrorBox(const std::string& text) {
    return {BoxRecord::System, text, "Ошибка!", 0x30};
}

platform::Settings WithMainPassword() {
    platform::Settings s;
    s.mainDbPassword = kMain;
    return s;
}

class TransferAdressTest : public ::testing::Test {
protected:
    TransferAdressTest() : f(WithMainPassword()) {
        auto key = f.registry->Open();
        key->WriteString("vus_dorvet", "ProgrammPath", launcher);
        // Recorded without the closing delimiter: the operation adds it.
        key->WriteString("VUSBase", "ProgrammPath", f.dir.file("kit/ВУС"));
        key->WriteString("SchoolBase", "ProgrammPath", f.dir.str() + "kit/Автошкола/");
        key->WriteString("VUS_dop", "ProgrammPath", f.dir.str() + "kit/ВУС доп/");
        fs::create_directories(platform::ToFsPath(launcher + "OtherBase"));
        for (const char* m : {"kit/ВУС", "kit/Автошкола", "kit/ВУС доп"})
            fs::create_directories(f.dir.path() / m);
    }

    // Every reference table, each with the rows given for it.
    static std::vector<std::string>
    AllTables(const std::map<std::string, std::vector<std::string>>& rows = {}) {
        std::vector<std::string> s;
        for (const auto& t : kTables) {
            s.push_back(Create(t));
            if (auto it = rows.find(t); it != rows.end())
                s.insert(s.end(), it->second.begin(), it->second.end());
        }
        return s;
    }

    std::string Shared(const std::string& select) const { return QueryRows(shared, "", select); }
    // The lines logged since the last Mark().
    std::vector<std::string> Log() const {
        const auto& items = f.fm->ListBox1.Items();
        return {items.begin() + static_cast<std::ptrdiff_t>(mark), items.end()};
    }
    void Mark() { mark = f.fm->ListBox1.Count(); }
    size_t mark = 0;

    WindowFixture f;
    std::string launcher = f.dir.str() + "kit/ВУС дорвет/";
    std::string shared = launcher + "OtherBase/adress.accdb";
    std::string templateBase = f.fm->Env().updaterDir + "res/adress.accdb";
    std::string vus = f.dir.file("kit/ВУС/adress.accdb");
    std::string school = f.dir.file("kit/Автошкола/adress.accdb");
    std::string dop = f.dir.file("kit/ВУС доп/adress.accdb");
};

// The shared database starts as a copy of the template and gains, module by
// module in the order military-specialty, driving-school, additional
// specialties, the rows whose keys it lacks: of two module rows with one key
// only the earlier module's row arrives.
TEST_F(TransferAdressTest, MergesTheThreeModulesInOrderIntoACopyOfTheTemplate) {
    MakeDatabase(
        templateBase, "",
        AllTables({{"region", {Row("region", 1, "Минская")}}, {"medicine", {Row("medicine", 1, "ЦРБ")}}}));
    MakeDatabase(
        vus, "",
        AllTables({{"region", {Row("region", 1, "Минская (ВУС)"), Row("region", 2, "Брестская (ВУС)")}},
                   {"soato_adress", {Row("soato_adress", 5000, "Минск")}},
                   {"RegionMed", {Row("RegionMed", 7, "Поликлиника")}}}));
    // The driving-school module lacks most reference tables: they are passed over.
    MakeDatabase(school, "",
                 {Create("region"), Row("region", 2, "Брестская (АД)"), Row("region", 3, "Гомельская (АД)"),
                  Create("street"), Row("street", 1, "Ленина")});
    MakeDatabase(
        dop, "",
        AllTables({{"region", {Row("region", 3, "Гомельская (ДОП)"), Row("region", 4, "Витебская (ДОП)")}},
                   {"street", {Row("street", 1, "Советская"), Row("street", 2, "Мира")}},
                   {"birthdayPlace", {Row("birthdayPlace", 1, "г. Минск")}}}));

    EXPECT_TRUE(f.fm->TransferAdress());
    EXPECT_EQ(Log(), (std::vector<std::string>{kVusLine, kSchoolLine, kDopLine}));
    EXPECT_EQ(f.fm->ListBox1.ItemIndex(), 2);
    EXPECT_TRUE(f.port.boxes.empty());

    EXPECT_EQ(Shared("Select region_id, region_name from region"),
              "1,Минская|2,Брестская (ВУС)|3,Гомельская (АД)|4,Витебская (ДОП)");
    EXPECT_EQ(Shared("Select street_id, street_name from street"), "1,Ленина|2,Мира");
    EXPECT_EQ(Shared("Select medicine_name from medicine"), "ЦРБ");
    EXPECT_EQ(Shared("Select soato_id, soato_name from soato_adress"), "5000,Минск");
    EXPECT_EQ(Shared("Select RegionMed_name from RegionMed"), "Поликлиника");
    EXPECT_EQ(Shared("Select birthdayPlace_name from birthdayPlace"), "г. Минск");
    // The template and the modules are read, never changed.
    EXPECT_EQ(QueryRows(templateBase, "", "Select region_name from region"), "Минская");
    EXPECT_EQ(QueryRows(school, "", "Select region_name from region"), "Брестская (АД)|Гомельская (АД)");

    // Neither connection is closed: the second stays on the last module.
    EXPECT_EQ(f.fm->ADOConnection1.ConnectionString(), platform::db::BuildConnectionText(shared, ""));
    EXPECT_TRUE(f.fm->ADOConnection2.Connected());
    EXPECT_EQ(f.fm->ADOConnection2.ConnectionString(), platform::db::BuildConnectionText(dop, ""));
}

// Twelve tables in their order, module after module: here every merge fails,
// so each table logs its error line, and the module's line still follows.
TEST_F(TransferAdressTest, RunsTheTwelveTablesInOrderAndATableThatFailsDoesNotStopTheList) {
    std::vector<std::string> narrow, wide;
    for (const auto& t : kTables) {
        // The shared tables lack the name column that every module row fills.
        narrow.push_back("CREATE TABLE " + t + " (" + Prefix(t) + "_id INTEGER)");
        wide.push_back(Create(t));
        wide.push_back(Row(t, 1, "значение"));
    }
    MakeDatabase(templateBase, "", narrow);
    MakeDatabase(vus, "", wide);
    MakeDatabase(dop, "", wide);

    EXPECT_FALSE(f.fm->TransferAdress()); // the driving-school module has no database
    std::vector<std::string> expected;
    for (const std::string& line : {kVusLine, kDopLine}) {
        for (const auto& t : kTables)
            expected.push_back("Ошибка обновления таблицы = " + t);
        expected.push_back(line);
    }
    EXPECT_EQ(Log(), expected);
    EXPECT_TRUE(f.port.boxes.empty());
    EXPECT_EQ(Shared("Select region_id from region"), "");
}

// Reference tables whose columns differ or whose values the shared database
// refuses: only those tables log their line; the rest are merged.
TEST_F(TransferAdressTest, ATableWithOtherColumnsOrRefusedValuesLogsItsLineAndTheRestIsMerged) {
    std::vector<std::string> shortNames = AllTables();
    shortNames[std::find(kTables.begin(), kTables.end(), "medicine") - kTables.begin()] =
        Create("medicine", "VARCHAR(3)");
    MakeDatabase(templateBase, "", shortNames);
    MakeDatabase(
        vus, "",
        {Create("region"), Row("region", 1, "Минская"),
         "CREATE TABLE street (street_id INTEGER, street_name VARCHAR(255), street_index VARCHAR(10))",
         "INSERT INTO street (street_id, street_name, street_index) VALUES (1, 'Ленина', '220000')",
         Create("medicine"), Row("medicine", 1, "ЦРБ"), Row("medicine", 2, "Госпиталь"), Create("RegionMed"),
         Row("RegionMed", 1, "Поликлиника")});
    MakeDatabase(school, "", AllTables());
    MakeDatabase(dop, "", AllTables());

    EXPECT_TRUE(f.fm->TransferAdress());
    EXPECT_EQ(Log(), (std::vector<std::string>{"Ошибка обновления таблицы = street",
                                               "Ошибка обновления таблицы = medicine", kVusLine, kSchoolLine,
                                               kDopLine}));
    EXPECT_EQ(Shared("Select region_name from region"), "Минская");
    EXPECT_EQ(Shared("Select street_id from street"), "");
    EXPECT_EQ(Shared("Select medicine_name from medicine"), "ЦРБ"); // rows before the refused one stay
    EXPECT_EQ(Shared("Select RegionMed_name from RegionMed"), "Поликлиника");
}

// A module database that is missing, is no database or is protected by a
// password is passed over without a line; the provider's errors are shown.
TEST_F(TransferAdressTest, AModuleThatCannotBeOpenedIsPassedOverWithoutALine) {
    MakeDatabase(templateBase, "", AllTables());
    f.dir.write("kit/ВУС/adress.accdb", "a text file, no database");
    MakeDatabase(school, kMain, AllTables({{"region", {Row("region", 9, "Секретная")}}}));
    MakeDatabase(dop, "", AllTables({{"region", {Row("region", 4, "Витебская")}}}));

    EXPECT_FALSE(f.fm->TransferAdress());
    EXPECT_EQ(Log(), std::vector<std::string>{kDopLine});
    EXPECT_EQ(f.port.boxes,
              (std::vector<BoxRecord>{ErrorBox("Нераспознаваемый формат базы данных \"" + vus + "\"."),
                                      ErrorBox("Недопустимый пароль.")}));
    for (const auto& b : f.port.boxes)
        EXPECT_EQ(b.text.find(kMain), std::string::npos);
    EXPECT_EQ(Shared("Select region_id, region_name from region"), "4,Витебская");

    // A module without a recorded directory reads "false/adress.accdb": missing, silent.
    fs::remove(platform::ToFsPath(shared));
    f.port.boxes.clear();
    Mark();
    f.WriteHive("[HKEY_CURRENT_USER\\Software\\vus_dorvet]\r\n\"ProgrammPath\"=\"" + launcher + "\"\r\n");
    EXPECT_FALSE(f.fm->TransferAdress());
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(f.port.boxes.empty());
    EXPECT_TRUE(fs::exists(platform::ToFsPath(shared)));
}

// Once the shared database exists nothing more happens, however much the
// modules hold: a second run changes nothing and says nothing.
TEST_F(TransferAdressTest, AnExistingSharedDatabaseIsLeftAlone) {
    MakeDatabase(templateBase, "", AllTables());
    MakeDatabase(vus, "", AllTables({{"region", {Row("region", 1, "Минская")}}}));
    MakeDatabase(school, "", AllTables());
    MakeDatabase(dop, "", AllTables());
    ASSERT_TRUE(f.fm->TransferAdress());
    ASSERT_EQ(Log().size(), 3u);

    Execute(school, "", {Row("region", 2, "Брестская")});
    EXPECT_FALSE(f.fm->TransferAdress());
    EXPECT_EQ(Log().size(), 3u);
    EXPECT_EQ(Shared("Select region_name from region"), "Минская");

    // Also an existing file that is no database at all.
    fs::remove(platform::ToFsPath(shared));
    f.dir.write("kit/ВУС дорвет/OtherBase/adress.accdb", "kept as it is");
    EXPECT_FALSE(f.fm->TransferAdress());
    EXPECT_EQ(f.dir.read("kit/ВУС дорвет/OtherBase/adress.accdb"), "kept as it is");
    EXPECT_EQ(Log().size(), 3u);
    EXPECT_TRUE(f.port.boxes.empty());
}

TEST_F(TransferAdressTest, WithoutTheSharedFolderOrTheTemplateNothingIsCopied) {
    MakeDatabase(vus, "", AllTables({{"region", {Row("region", 1, "Минская")}}}));
    struct Case {
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"no template", [] {}},
        {"no shared folder",
         [&] {
             MakeDatabase(templateBase, "", AllTables());
             fs::remove(platform::ToFsPath(launcher + "OtherBase"));
         }},
        {"no launcher directory recorded: relative to the current directory, where there is none",
         [&] {
             fs::create_directories(platform::ToFsPath(launcher + "OtherBase"));
             f.WriteHive("[HKEY_CURRENT_USER\\Software\\VUSBase]\r\n\"ProgrammPath\"=\"" +
                         f.dir.file("kit/ВУС") + "\"\r\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        Mark();
        EXPECT_FALSE(f.fm->TransferAdress());
        EXPECT_EQ(Log(), std::vector<std::string>{kCopyError});
        EXPECT_FALSE(fs::exists(platform::ToFsPath(shared)));
        EXPECT_FALSE(f.fm->ADOConnection1.Connected());
        EXPECT_FALSE(f.fm->ADOConnection2.Connected());
    }
    EXPECT_TRUE(f.port.boxes.empty());
}

// A shared database that cannot be opened after the copy: a template that is
// no database (the provider's error is shown), or a link at the shared name
// that leads out of the kit, which the copy never writes through.
TEST_F(TransferAdressTest, ASharedDatabaseThatCannotBeOpenedEndsTheTransfer) {
    MakeDatabase(vus, "", AllTables({{"region", {Row("region", 1, "Минская")}}}));
    f.dir.write("updater/res/adress.accdb", "not a database");
    EXPECT_FALSE(f.fm->TransferAdress());
    EXPECT_EQ(Log(), std::vector<std::string>{kConnectError});
    EXPECT_EQ(f.port.boxes,
              std::vector<BoxRecord>{ErrorBox("Нераспознаваемый формат базы данных \"" + shared + "\".")});
    EXPECT_EQ(f.dir.read("kit/ВУС дорвет/OtherBase/adress.accdb"), "not a database");

    fs::remove(platform::ToFsPath(shared));
    MakeDatabase(templateBase + ".db", "", AllTables());
    fs::rename(platform::ToFsPath(templateBase + ".db"), platform::ToFsPath(templateBase));
    fs::create_symlink(f.dir.path() / "outside.accdb", platform::ToFsPath(shared));
    f.port.boxes.clear();
    Mark();
    EXPECT_FALSE(f.fm->TransferAdress());
    EXPECT_EQ(Log(), std::vector<std::string>{kConnectError});
    EXPECT_TRUE(f.port.boxes.empty());
    EXPECT_FALSE(fs::exists(f.dir.path() / "outside.accdb"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(platform::ToFsPath(launcher + "OtherBase")))
        ++entries;
    EXPECT_EQ(entries, 1u); // the link alone: no temporary file left behind
}

// The registry is read before any file is touched: a value it cannot read
// ends the operation before anything is copied.
TEST_F(TransferAdressTest, AnUnreadableRegistryValueLeavesTheOperationBeforeAnyFileIsTouched) {
    MakeDatabase(templateBase, "", AllTables());
    f.WriteHive("[HKEY_CURRENT_USER\\Software\\vus_dorvet]\r\n\"ProgrammPath\"=\"" + launcher +
                "\"\r\n\r\n[HKEY_CURRENT_USER\\Software\\VUS_dop]\r\n\"ProgrammPath\"=dword:00000001\r\n");
    EXPECT_THROW(f.fm->TransferAdress(), platform::RegistryError);
    EXPECT_FALSE(fs::exists(platform::ToFsPath(shared)));
    EXPECT_TRUE(Log().empty());
}

// ---- Update_base_adress ---------------------------------------------------

const char* kSoato =
    "CREATE TABLE soato (soato_id INTEGER CONSTRAINT PrimaryKey PRIMARY KEY, soato_name VARCHAR(255), "
    "soato_kind VARCHAR(10))";

std::string SoatoRow(int id, const std::string& name) {
    return "INSERT INTO soato (soato_id, soato_name, soato_kind) VALUES (" + std::to_string(id) + ", " +
           name + ", 'г')";
}

const std::string kSourceError = "Ошибка копирования базы адресов регионов!";

class UpdateBaseAdressTest : public ::testing::Test {
protected:
    void SetUp() override { MakeDatabase(destination, "", {Create("region"), Row("region", 1, "Минская")}); }
    void MakeSource() {
        MakeDatabase(source, "",
                     {kSoato, SoatoRow(5000000, "'Минск'"), SoatoRow(-1, "'Брест'"),
                      SoatoRow(2147483647, "NULL"), SoatoRow(0, "'О''Брайен'")});
    }
    std::string Copied() const {
        return QueryRows(destination, "", "Select soato_id, soato_name from soato_adress");
    }
    bool HasSoatoTable() const {
        platform::db::AdoConnection c;
        c.SetConnectionString(platform::db::BuildConnectionText(destination));
        const auto names = c.GetTableNames();
        return std::find(names.begin(), names.end(), "soato_adress") != names.end();
    }

    WindowFixture f;
    std::string source = f.fm->Env().updaterDir + "res/soato.accdb";
    std::string destination = f.fm->Env().updaterDir + "adress.accdb";
};

// The table is created by the statement as written and filled with the
// identifier and the name of every source row (a Null name as empty text);
// both connections are closed at the end; nothing is logged.
TEST_F(UpdateBaseAdressTest, CreatesTheTableAndCopiesEveryRow) {
    MakeSource();
    f.fm->Update_base_adress();
    EXPECT_TRUE(f.fm->SoatoAdressFilled());
    EXPECT_EQ(Copied(), "5000000,Минск|-1,Брест|2147483647,|0,О'Брайен");
    EXPECT_EQ(QueryRows(destination, "", "Select region_name from region"), "Минская");
    EXPECT_FALSE(f.fm->ADOConnection1.Connected());
    EXPECT_FALSE(f.fm->ADOConnection2.Connected());
    EXPECT_EQ(f.fm->ADOConnection2.ConnectionString(),
              "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + source + ";Persist Security Info=False;");
    EXPECT_EQ(f.fm->ADOConnection1.ConnectionString(), "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" +
                                                           destination + ";Persist Security Info=False;");
    EXPECT_TRUE(f.fm->ListBox1.Items().empty());
    EXPECT_TRUE(f.port.boxes.empty());
    // The statements as they were sent, blanks included.
    EXPECT_EQ(f.fm->ADOQuery2.SQL.Text(), "Select soato_id,  soato_name from soato\r\n");
    EXPECT_EQ(f.fm->ADOQuery1.SQL.Text(),
              " CREATE TABLE soato_adress (soato_id INTEGER CONSTRAINT PrimaryKey "
              "PRIMARY KEY,  soato_name STRING );\r\n");

    // The key is the identifier: the created table refuses a second row of one.
    platform::db::AdoConnection c;
    c.SetConnectionString(platform::db::BuildConnectionText(destination));
    platform::db::AdoQuery q(&c);
    q.SQL.Add("INSERT INTO soato_adress (soato_id, soato_name) VALUES (-1, 'again')");
    EXPECT_THROW(q.ExecSQL(), platform::db::EngineError);
}

// A second run on the same destination: the creation fails, the error leaves
// the operation, nothing is copied twice and neither connection is closed.
TEST_F(UpdateBaseAdressTest, ASecondRunFailsOnTheCreationAndCopiesNothing) {
    MakeSource();
    f.fm->Update_base_adress();
    ASSERT_TRUE(f.fm->SoatoAdressFilled());
    EXPECT_THROW(f.fm->Update_base_adress(), platform::db::EngineError);
    EXPECT_FALSE(f.fm->SoatoAdressFilled());
    EXPECT_EQ(Copied(), "5000000,Минск|-1,Брест|2147483647,|0,О'Брайен");
    EXPECT_TRUE(f.fm->ADOConnection2.Connected());
    EXPECT_TRUE(f.fm->ADOQuery2.Active());
    EXPECT_TRUE(f.port.boxes.empty());
}

// Started from a folder named "Архив" (any letter case), the updater writes to
// the address database one folder up.
TEST_F(UpdateBaseAdressTest, FromAFolderNamedArchiveTheDestinationIsOneFolderUp) {
    for (const char* folder : {"Архив", "аРХИВ"}) {
        SCOPED_TRACE(folder);
        testing_support::TempDir d;
        const std::string updater = d.str() + "kit/" + folder + "/";
        MakeDatabase(updater + "res/soato.accdb", "", {kSoato, SoatoRow(7, "'Гомель'")});
        MakeDatabase(d.file("kit/adress.accdb"), "", {Create("region")});
        window::Environment env;
        env.registry = f.registry.get();
        env.updaterDir = updater;
        window::TfmMain fm(f.dm, f.port, env);
        fm.Update_base_adress();
        EXPECT_TRUE(fm.SoatoAdressFilled());
        EXPECT_EQ(QueryRows(d.file("kit/adress.accdb"), "", "Select soato_id, soato_name from soato_adress"),
                  "7,Гомель");
        EXPECT_FALSE(fs::exists(platform::ToFsPath(updater + "adress.accdb")));
    }
    EXPECT_TRUE(f.port.boxes.empty());
}

// When the source cannot be read, its message is shown and the destination
// is left untouched: a later run with the source in place creates the table.
TEST_F(UpdateBaseAdressTest, ASourceThatCannotBeReadLeavesTheDestinationUntouched) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<BoxRecord> boxes;
    } cases[] = {
        {"no source file",
         [] {},
         {ErrorBox("Не удается найти файл \"" + source + "\"."), {BoxRecord::Plain, kSourceError, "", 0}}},
        {"a source protected by a password",
         [&] {
             MakeDatabase(source, kMain, {kSoato, SoatoRow(1, "'x'")});
         },
         {ErrorBox("Недопустимый пароль."), {BoxRecord::Plain, kSourceError, "", 0}}},
        {"a source without the columns",
         [&] {
             fs::remove(platform::ToFsPath(source));
             MakeDatabase(source, "", {"CREATE TABLE soato (soato_id INTEGER, name VARCHAR(255))"});
         },
         {{BoxRecord::Plain, kSourceError, "", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        f.port.boxes.clear();
        c.arrange();
        f.fm->Update_base_adress();
        EXPECT_FALSE(f.fm->SoatoAdressFilled());
        EXPECT_EQ(f.port.boxes, c.boxes);
        EXPECT_FALSE(HasSoatoTable());
        EXPECT_FALSE(f.fm->ADOConnection1.Connected());
    }
    fs::remove(platform::ToFsPath(source));
    MakeSource();
    f.fm->Update_base_adress();
    EXPECT_TRUE(f.fm->SoatoAdressFilled());
    EXPECT_EQ(Copied(), "5000000,Минск|-1,Брест|2147483647,|0,О'Брайен");
    EXPECT_TRUE(f.fm->ListBox1.Items().empty());
}

// A destination that cannot be opened: the provider's errors, then the
// creation fails and leaves the operation; no file is made in its place.
TEST_F(UpdateBaseAdressTest, ADestinationThatCannotBeOpenedEndsAfterTheProvidersErrors) {
    MakeSource();
    fs::remove(platform::ToFsPath(destination));
    EXPECT_THROW(f.fm->Update_base_adress(), platform::db::EngineError);
    EXPECT_EQ(f.port.boxes,
              std::vector<BoxRecord>{ErrorBox("Не удается найти файл \"" + destination + "\".")});
    EXPECT_FALSE(fs::exists(platform::ToFsPath(destination)));

    f.port.boxes.clear();
    MakeDatabase(destination, kMain, {Create("region")});
    EXPECT_THROW(f.fm->Update_base_adress(), platform::db::EngineError);
    EXPECT_EQ(f.port.boxes, std::vector<BoxRecord>{ErrorBox("Недопустимый пароль.")});
    EXPECT_FALSE(f.fm->SoatoAdressFilled());
    EXPECT_EQ(QueryRows(destination, kMain, "Select region_id from region"), "");
}

} // namespace
