// CopyTable: the merge of a table of the second database into the same table
// of the first one, keyed by the first gathered field of each source row.
#include <gtest/gtest.h>

#include "support/db_files.h"
#include "support/russian_locale.h"
#include "support/window_fixture.h"

using testing_support::MakeDatabase;
using testing_support::QueryRows;
using testing_support::WindowFixture;

namespace {

const char* kMain = "Hj4kL9mN2pQ5rS8t";
const std::string kError = "Ошибка обновления таблицы = ";

class CopyTableTest : public ::testing::Test {
protected:
    // Both databases with the same table and the given rows; both connections open.
    void Make(const std::string& table, const std::vector<std::string>& firstRows,
              const std::vector<std::string>& secondRows, const std::string& password = "") {
        std::vector<std::string> a{table}, b{table};
        a.insert(a.end(), firstRows.begin(), firstRows.end());
        b.insert(b.end(), secondRows.begin(), secondRows.end());
        MakeDatabase(first, password, a);
        MakeDatabase(second, password, b);
        Connect(password);
    }
    void Connect(const std::string& password = "") {
        ASSERT_TRUE(f.fm->connectToBaseUser(first, password));
        ASSERT_TRUE(f.fm->connectToBase2(second, password));
    }
    std::string First(const std::string& select, const std::string& password = "") {
        return QueryRows(first, password, select);
    }
    std::vector<std::string> Log() const { return f.fm->ListBox1.Items(); }

    WindowFixture f;
    std::string first = f.dir.file("first.accdb");
    std::string second = f.dir.file("second.accdb");
};

const char* kCity =
    "CREATE TABLE city (city_id AUTOINCREMENT PRIMARY KEY, city_name VARCHAR(50), region_id INTEGER, "
    "city_note VARCHAR(50))";

std::string City(const std::string& name, const std::string& region, const std::string& note) {
    return "INSERT INTO city (city_name, region_id, city_note) VALUES (" + name + ", " + region + ", " +
           note + ")";
}

// What is copied and what is passed over, row by row. The autoincrement
// identifier is never gathered: the first field that is not Null keys the row.
TEST_F(CopyTableTest, MergesRowsWhoseKeyTheFirstDatabaseLacks) {
    struct Case {
        const char* what;
        std::vector<std::string> first, second;
        std::string expected; // city_name, region_id, city_note of the first database afterwards
    } cases[] = {
        {"a new key is copied with its other fields",
         {City("'Минск'", "1", "NULL")},
         {City("'Минск'", "1", "'другое'"), City("'Брест'", "2", "'запад'")},
         "Минск,1,NULL|Брест,2,запад"},
        {"a key that exists is not copied, however the other fields differ",
         {City("'Гомель'", "3", "'юг'")},
         {City("'Гомель'", "9", "'север'")},
         "Гомель,3,юг"},
        {"keys differing only in letter case are one key",
         {City("'ГРОДНО'", "4", "NULL")},
         {City("'гродно'", "5", "NULL"), City("'Лида'", "4", "NULL"), City("'ЛИДА'", "7", "'второй'")},
         "ГРОДНО,4,NULL|Лида,4,NULL"},
        {"two source rows with one key give one row: the first",
         {},
         {City("'Пинск'", "1", "'первый'"), City("'Пинск'", "2", "'второй'")},
         "Пинск,1,первый"},
        {"a row whose fields are all Null is passed over", {}, {City("NULL", "NULL", "NULL")}, ""},
        {"a row whose key is an empty text is passed over, whatever follows",
         {},
         {City("''", "6", "'есть'")},
         ""},
        {"leading Nulls: the row is keyed on its next field",
         {City("'Орша'", "8", "NULL")},
         {City("NULL", "8", "'по региону'"), City("NULL", "11", "'новый регион'"),
          City("NULL", "NULL", "'только примечание'")},
         "Орша,8,NULL|NULL,11,новый регион|NULL,NULL,только примечание"},
        {"a key read as a number matches the number",
         {City("NULL", "-5", "NULL")},
         {City("NULL", "-5", "'x'")},
         "NULL,-5,NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(first);
        std::filesystem::remove(second);
        Make(kCity, c.first, c.second);
        f.fm->CopyTable("city");
        EXPECT_EQ(First("Select city_name, region_id, city_note from city"), c.expected);
        EXPECT_TRUE(Log().empty());
        EXPECT_FALSE(f.fm->ADOTable1.Active());
        EXPECT_FALSE(f.fm->ADOTable2.Active());
        f.fm->ADOConnection2.Close();
    }
}

TEST_F(CopyTableTest, CopiesBetweenProtectedDatabasesAndKeepsEveryType) {
    Make("CREATE TABLE lesson (lesson_id AUTOINCREMENT PRIMARY KEY, lesson_name STRING, hours INTEGER, "
         "paid BIT, start DATETIME)",
         {"INSERT INTO lesson (lesson_name, hours, paid, start) VALUES ('Теория', 2, true, NULL)"},
         {"INSERT INTO lesson (lesson_name, hours, paid, start) VALUES ('Вождение', -2147483648, true, "
          "'2024-03-05 07:08:09')",
          "INSERT INTO lesson (lesson_name, hours, paid, start) VALUES ('Площадка', 2147483647, false, "
          "'2023-12-31')"},
         kMain);
    f.fm->CopyTable("LESSON"); // table names compare letter case ignored
    EXPECT_EQ(QueryRows(first, kMain, "Select * from lesson"),
              "1,Теория,2,True,NULL|2,Вождение,-2147483648,True,05.03.2024 7:08:09|3,Площадка,2147483647,"
              "False,31.12.2023");
    EXPECT_TRUE(Log().empty());
    // The idle closing connection has closed with its table.
    EXPECT_FALSE(f.fm->ADOConnection1.Connected());
    EXPECT_TRUE(f.fm->ADOConnection2.Connected());
}

TEST_F(CopyTableTest, ATableMissingFromEitherDatabaseIsPassedOverWithoutALine) {
    MakeDatabase(first, "", {kCity, City("'Минск'", "1", "NULL")});
    MakeDatabase(second, "",
                 {"CREATE TABLE region (region_id INTEGER, region_name VARCHAR(50))",
                  "INSERT INTO region (region_id, region_name) VALUES (1, 'Минская')"});
    Connect();
    f.fm->CopyTable("city");   // only in the first
    f.fm->CopyTable("region"); // only in the second
    f.fm->CopyTable("street"); // in neither
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(First("Select city_name from city"), "Минск");
    EXPECT_EQ(f.fm->ADOConnection1.GetTableNames(), std::vector<std::string>{"city"});
    EXPECT_TRUE(f.port.boxes.empty());
}

// The first error ends the merge: rows posted before it stay, the row in hand
// is abandoned, one error line is logged, and both tables are closed.
TEST_F(CopyTableTest, TheFirstErrorEndsTheMergeAndKeepsWhatWasCopied) {
    struct Case {
        const char* what;
        const char* firstTable;
        const char* firstNote; // the first database's note column, "" when it has none
        std::string brestNote;
        std::string expected;
    } cases[] = {
        {"the first database lacks a field that a source row fills",
         "CREATE TABLE city (city_id AUTOINCREMENT PRIMARY KEY, city_name VARCHAR(50), region_id INTEGER)",
         "", "NULL", "Брест,2"},
        {"the first database's field refuses a value (too long a text)",
         "CREATE TABLE city (city_id AUTOINCREMENT PRIMARY KEY, city_name VARCHAR(50), region_id INTEGER, "
         "city_note VARCHAR(3))",
         ", city_note", "'abc'", "Брест,2,abc"},
        {"the first database's field refuses a value (a text that is no number)",
         "CREATE TABLE city (city_id AUTOINCREMENT PRIMARY KEY, city_name VARCHAR(50), region_id INTEGER, "
         "city_note INTEGER)",
         ", city_note", "NULL", "Брест,2,NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        f.fm->ADOConnection2.Close();
        std::filesystem::remove(first);
        std::filesystem::remove(second);
        MakeDatabase(first, "", {c.firstTable});
        MakeDatabase(second, "",
                     {kCity, City("'Брест'", "2", c.brestNote),
                      City("'Витебск'", "3", "'длинное примечание'"), City("'Могилёв'", "4", "NULL")});
        Connect();
        const size_t before = Log().size();
        f.fm->CopyTable("city");
        ASSERT_EQ(Log().size(), before + 1);
        EXPECT_EQ(Log().back(), kError + "city");
        EXPECT_EQ(f.fm->ListBox1.ItemIndex(), static_cast<int>(Log().size()) - 1); // logged, not appended
        EXPECT_FALSE(f.fm->ADOTable1.Active());
        EXPECT_FALSE(f.fm->ADOTable2.Active());
        EXPECT_EQ(First(std::string("Select city_name, region_id") + c.firstNote + " from city"), c.expected);
        EXPECT_TRUE(f.port.boxes.empty());
    }
}

TEST_F(CopyTableTest, ADatabaseThatCannotBeOpenedEndsInTheErrorLine) {
    Make(kCity, {}, {City("'Минск'", "1", "NULL")});
    f.fm->ADOConnection1.Close();
    std::filesystem::remove(first); // the idle connection opens again on a file that is gone
    f.fm->CopyTable("city");
    EXPECT_EQ(Log(), std::vector<std::string>{kError + "city"});
    EXPECT_TRUE(f.port.boxes.empty());
}

// Fractional numbers and dates reach the first database exactly as they
// left the second, also when the user's regional settings write numbers with
// a decimal comma and dates day first.
TEST_F(CopyTableTest, ValuesArriveExactlyWhateverTheRegionalSettings) {
    testing_support::RussianLocale russian;
    ASSERT_TRUE(russian.Active()) << "the ru_RU locale could not be built (package locales)";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    ASSERT_STREQ(probe, "2,5"); // the C library now writes a decimal comma

    Make("CREATE TABLE norm (norm_id AUTOINCREMENT PRIMARY KEY, norm_name VARCHAR(50), norm_value DOUBLE, "
         "norm_date DATETIME)",
         {}, {});
    {
        platform::db::AdoConnection c;
        c.SetConnectionString(platform::db::BuildConnectionText(second, ""));
        platform::db::AdoTable t(&c);
        t.SetTableName("norm");
        t.Open();
        const struct {
            const char* name;
            double value;
            platform::db::DateTime date;
        } rows[] = {{"треть", 1.0 / 3.0, {2024, 1, 2, 3, 4, 5}},
                    {"сумма", 0.1 + 0.2, {2023, 12, 31, 0, 0, 0}},
                    {"малое", 1e-300, {1999, 2, 1, 23, 59, 59}},
                    {"большое", -123456789.12345679, {2001, 11, 12, 0, 0, 1}}};
        for (const auto& r : rows) {
            t.Insert();
            t.FieldByName("norm_name").SetAsString(r.name);
            t.FieldByName("norm_value").SetValue(r.value);
            t.FieldByName("norm_date").SetValue(r.date);
            t.Post();
        }
        // A fractional key: found again in the first database after the copy.
        t.Insert();
        t.FieldByName("norm_value").SetValue(2.5);
        t.Post();
        t.Close();
    }
    f.fm->CopyTable("norm");
    f.fm->CopyTable("norm"); // a second merge finds every key, the fractional one too
    EXPECT_TRUE(Log().empty());

    platform::db::AdoConnection a, b;
    a.SetConnectionString(platform::db::BuildConnectionText(first, ""));
    b.SetConnectionString(platform::db::BuildConnectionText(second, ""));
    platform::db::AdoTable ta(&a), tb(&b);
    ta.SetTableName("norm");
    tb.SetTableName("norm");
    ta.Open();
    tb.Open();
    ASSERT_EQ(ta.RecordCount(), tb.RecordCount());
    for (ta.First(), tb.First(); !tb.Eof(); ta.Next(), tb.Next())
        for (const char* field : {"norm_name", "norm_value", "norm_date"}) {
            const platform::db::Value copied = ta.FieldByName(field).GetValue();
            const platform::db::Value source = tb.FieldByName(field).GetValue();
            EXPECT_TRUE(copied == source)
                << field << ": " << copied.InvariantText() << " for " << source.InvariantText();
        }
}

} // namespace
