// What every database engine of the layer keeps, as one set of typed tests
// over the components (AdoConnection, AdoQuery, AdoTable) on real files. A
// test program instantiates them with its engine:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(SqlCipher, DbEngineContract, SqlCipherEngine);
//
// The statements are those both engines speak: the Linux engine's Access SQL
// subset and the SQL of the SQLite driver that stands in for the Access driver
// under Wine. Only the tables are declared in each engine's words. An engine
// is default-constructible and offers:
//   static constexpr const char* kCounter;  // a counter column that is the table's key
//   static constexpr const char* kYesNo;    // a Yes/No column (No unless set)
//   void CreateEmpty(const std::string& path);  // a new file without tables
// Include this header from one file of a test program only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/db/access_sql.h"
#include "platform/db/ado.h"
#include "support/db_files.h"
#include "support/temp_dir.h"

namespace testing_support {

// Each test gets its own engine and temporary folder, and every file a test makes lives below dir.
template <class Engine> class DbEngineContract : public ::testing::Test {
protected:
    // A new file with the statements run on it; "{COUNTER}" and "{YESNO}" in
    // them stand for the engine's words.
    std::string Make(const std::string& name, std::vector<std::string> statements) {
        // The name goes through filesystem paths both ways, so Cyrillic folder and file names
        // reach the engine intact.
        const std::string path = platform::FromFsPath(dir.path() / platform::ToFsPath(name));
        // The folders in the name are created first, because CreateEmpty is given only the file's
        // path.
        std::filesystem::create_directories(platform::ToFsPath(path).parent_path());
        engine.CreateEmpty(path);
        // The connection is kept open for the whole loop instead of being opened and closed for
        // each statement.
        platform::db::AdoConnection c({.loginPrompt = false, .keepConnection = true});
        c.SetConnectionString(platform::db::BuildConnectionText(path, ""));
        platform::db::AdoQuery q(&c);
        // The statements were taken by value, so the placeholders are replaced in this copy only.
        for (auto& s : statements) {
            Replace(s, "{COUNTER}", Engine::kCounter);
            Replace(s, "{YESNO}", Engine::kYesNo);
            // SQL holds lines; without Clear each statement would be added to the ones already
            // run.
            q.SQL.Clear();
            q.SQL.Add(s);
            q.ExecSQL();
        }
        return path;
    }
    // The kit-like file most cases share, in folders named as the kit's are.
    // (A ";" in a path is quoted as ODBC quotes it, which the SQLite driver
    // does not read: the table tests of odbc_text show that.)
    std::string Kit() {
        // Built piece by piece as paths so that the Cyrillic folder names convert correctly.
        const auto folder = platform::ToFsPath("Тавринел") / platform::ToFsPath("ВУС дорвет");
        // The kit gives teach_obj counters 1 to 3 with teach_drive left unset, and soato keys 200
        // then 100, so the insertion order differs from key order; later tests count on the next
        // counter being 4 and on key 100 being taken.
        return Make(
            platform::FromFsPath(folder / platform::ToFsPath("kit.accdb")),
            {"CREATE TABLE teach_obj (teach_obj_id {COUNTER}, teach_obj_name VARCHAR(100), "
             "teach_obj_cycle VARCHAR(50), teach_obj_sokr VARCHAR(20), teach_drive {YESNO})",
             "INSERT INTO teach_obj (teach_obj_name, teach_obj_cycle, teach_obj_sokr) VALUES ('Вождение', "
             "'Цикл 1', 'ВОЖ')",
             "INSERT INTO teach_obj (teach_obj_name, teach_obj_cycle, teach_obj_sokr) VALUES ('Вождение', "
             "'Цикл 2', 'ВОЖ')",
             "INSERT INTO teach_obj (teach_obj_name, teach_obj_cycle, teach_obj_sokr) VALUES ('Устройство', "
             "'Цикл 1', NULL)",
             "CREATE TABLE soato (soato_id INTEGER CONSTRAINT PrimaryKey PRIMARY KEY, soato_name "
             "VARCHAR(255))",
             "INSERT INTO soato (soato_id, soato_name) VALUES (200, 'Брест')",
             "INSERT INTO soato (soato_id, soato_name) VALUES (100, 'Минск')"});
    }
    // The connection text every test uses for a file, with an empty second argument.
    static std::string Text(const std::string& path) { return platform::db::BuildConnectionText(path, ""); }
    // The provider's errors of a statement run as the window runs it ("" when it succeeds).
    static std::vector<platform::db::ProviderError> ErrorsOf(const std::string& path,
                                                             const std::string& sql) {
        // A connection of its own, kept open, so the errors are read from the connection that ran
        // the statement.
        platform::db::AdoConnection c({.loginPrompt = false, .keepConnection = true});
        c.SetConnectionString(Text(path));
        platform::db::AdoQuery q(&c);
        q.SQL.Add(sql);
        try {
            // Selects are opened as datasets and everything else is executed, as the window does;
            // the connection's errors must equal those the exception carries.
            if (platform::db::IsSelectStatement(sql))
                q.Open();
            else
                q.ExecSQL();
        } catch (const platform::db::EngineError& e) {
            EXPECT_EQ(c.Errors(), e.Errors()) << sql;
            return e.Errors();
        }
        return {};
    }

    // The search resumes after the inserted text, so a replacement that contains from is never
    // replaced again; for "a{X}b{X}" with "INT", the first hit at 1 gives "aINTb{X}", and the next
    // search starts at 4 and finds the second at 5.
    static void Replace(std::string& s, const std::string& from, const std::string& to) {
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
            s.replace(at, from.size(), to);
    }

    Engine engine;
    TempDir dir;
};

// Declares the typed suite; each test program instantiates it for its own engine.
TYPED_TEST_SUITE_P(DbEngineContract);

using platform::db::AdoConnection;
using platform::db::AdoQuery;
using platform::db::AdoTable;
using platform::db::DatasetError;
using platform::db::DataSetState;
using platform::db::DateTime;
using platform::db::EngineError;
using platform::db::FieldType;
using platform::db::Value;

// A missing file and a folder that carries a database name must both report "file not found",
// leave the connection closed, and create nothing.
TYPED_TEST_P(DbEngineContract, OpensAnExistingFileAndReportsAMissingOne) {
    const std::string kit = this->Kit();
    // A folder with a database's name, to show it is reported as missing rather than opened.
    std::filesystem::create_directories(this->dir.path() / "folder.accdb");
    struct Case {
        std::string path;
        std::string error; // "" when it opens
    } cases[] = {
        {kit, ""},
        {this->dir.file("missing.accdb"),
         "Не удается найти файл \"" + this->dir.file("missing.accdb") + "\"."},
        {this->dir.file("folder.accdb"), "Не удается найти файл \"" + this->dir.file("folder.accdb") + "\"."},
    };
    // A fresh connection for each case, so one case's state cannot carry over to the next.
    for (const auto& c : cases) {
        AdoConnection conn;
        conn.SetLoginPrompt(false);
        conn.SetConnectionString(this->Text(c.path));
        std::string error;
        try {
            conn.Open();
        } catch (const EngineError& e) {
            EXPECT_EQ(conn.Errors(), e.Errors());
            // Only the first error's description is compared with the expected text.
            error = e.Errors().at(0).description;
        }
        EXPECT_EQ(error, c.error) << c.path;
        // Connected only in the case that opened without error.
        EXPECT_EQ(conn.Connected(), c.error.empty());
    }
    // Nothing was made where a file was missing.
    EXPECT_FALSE(std::filesystem::exists(this->dir.path() / "missing.accdb"));
}

// The statement has a leading space, brackets, doubled spaces and a trailing semicolon, and the
// columns must still map in order: the counter to AutoInc, integer to Integer, DATETIME to
// DateTime, Yes/No to Boolean, VARCHAR to WideString and DOUBLE to Float.
TYPED_TEST_P(DbEngineContract, FieldDefinitionsComeFromTheColumnsInTableOrder) {
    const std::string path = this->Make(
        "types.accdb", {" CREATE TABLE GrafikVojdenija ([id] {COUNTER}, [student_id]  integer,  "
                        "[zan_date]  DATETIME,  [vypolneno] {YESNO}, [note] VARCHAR(20), [hours] DOUBLE);"});
    AdoConnection conn({.loginPrompt = false, .keepConnection = false});
    conn.SetConnectionString(this->Text(path));
    const std::vector<std::pair<std::string, FieldType>> expected = {
        {"id", FieldType::AutoInc},        {"student_id", FieldType::Integer},
        {"zan_date", FieldType::DateTime}, {"vypolneno", FieldType::Boolean},
        {"note", FieldType::WideString},   {"hours", FieldType::Float}};
    AdoTable t(&conn);
    // The name differs in letter case from the one the table was created with.
    t.SetTableName("grafikvojdenija"); // letter case ignored
    t.Open();
    AdoQuery q(&conn);
    q.SQL.Add("Select * from GrafikVojdenija");
    q.Open();
    // The same list must come from both the table dataset and the query dataset.
    for (platform::db::AdoDataSet* ds :
         {static_cast<platform::db::AdoDataSet*>(&t), static_cast<platform::db::AdoDataSet*>(&q)}) {
        std::vector<std::pair<std::string, FieldType>> defs;
        for (const auto& d : ds->FieldDefs())
            defs.emplace_back(d.name, d.dataType);
        EXPECT_EQ(defs, expected);
        // Index 4 is note, declared VARCHAR(20).
        EXPECT_EQ(ds->FieldDefs()[4].size, 20);
    }
}

TYPED_TEST_P(DbEngineContract, ValuesOfEveryKindReadBackAsPosted) {
    const std::string path = this->Make(
        "values.accdb",
        {"CREATE TABLE v (id {COUNTER}, n INTEGER, d DATETIME, b {YESNO}, s VARCHAR(100), f DOUBLE)"});
    std::string longest; // 100 letters of two bytes each, as many as the field holds
    for (int i = 0; i < 100; ++i)
        longest += "ж";
    // Fields are joined with commas and rows with "|", with NULL for a Null; the double 2.5 shows
    // as "2,5" with a decimal comma, so in this text it looks like two fields.
    const std::string rows = "1,-2147483648,05.03.2024 7:08:09,True,Ёлка, «кавычки» и 'апостроф',2,5|"
                             "2,2147483647,NULL,False," +
                             longest + ",NULL|3,NULL,NULL,False,NULL,NULL";
    AdoConnection conn({.loginPrompt = false, .keepConnection = false});
    conn.SetConnectionString(this->Text(path));
    {
        AdoTable t(&conn);
        t.SetTableName("v");
        t.Open();
        t.Insert();
        // Written as -2147483647 - 1 because the literal 2147483648 does not fit in an int, so
        // negating it would not give an int.
        t.FieldByName("n").SetAsInteger(-2147483647 - 1);
        t.FieldByName("d").SetValue(Value(DateTime{2024, 3, 5, 7, 8, 9}));
        t.FieldByName("b").SetAsBoolean(true);
        t.FieldByName("s").SetAsString("Ёлка, «кавычки» и 'апостроф'");
        t.FieldByName("f").SetValue(Value(2.5));
        t.Post();
        t.Insert();
        // The largest int is given as a string, so the field has to convert it on the way in.
        t.FieldByName("n").SetAsString("2147483647");
        t.FieldByName("s").SetAsString(longest);
        t.Post();
        t.Insert(); // nothing set: Nulls, and No for the Yes/No field
        t.Post();
        // Checked first on the open dataset and then, at 591, through a separate query on the
        // file, so both the cursor and the stored rows agree.
        EXPECT_EQ(Rows(t), rows);
    }
    EXPECT_EQ(QueryRows(path, "", "Select id, n, d, b, s, f from v"), rows);
}

TYPED_TEST_P(DbEngineContract, InsertPostEditAndCancelOnATableDataset) {
    const std::string path = this->Kit();
    AdoConnection conn({.loginPrompt = false, .keepConnection = false});
    conn.SetConnectionString(this->Text(path));
    AdoTable t(&conn);
    t.SetTableName("teach_obj");
    t.Open();
    // The three rows of the kit.
    EXPECT_EQ(t.RecordCount(), 3);
    // Writing a field while browsing, outside Insert or Edit, throws.
    EXPECT_THROW(t.FieldByName("teach_obj_name").SetAsString("x"), DatasetError); // not inserting
    t.Insert();
    t.FieldByName("teach_obj_name").SetAsString("Новый");
    EXPECT_THROW(t.FieldByName("teach_obj_id").SetAsInteger(9), DatasetError); // the counter is never written
    t.Post();
    EXPECT_EQ(t.State(), DataSetState::Browse);
    // The counter continues from the kit's 1 to 3.
    EXPECT_EQ(t.FieldByName("teach_obj_id").AsInteger(), 4); // the engine's counter
    // The unset Yes/No field reads back as No, not as Null.
    EXPECT_EQ(t.FieldByName("teach_drive").GetValue(), Value(false));
    // The posted row becomes the fourth record, and the cursor stays on it.
    EXPECT_EQ(t.RecNo(), 4);

    t.Insert();
    t.FieldByName("teach_obj_name").SetAsString("Отменённый");
    // Cancel drops the pending row, so the count stays at 4.
    t.Cancel();
    EXPECT_EQ(t.RecordCount(), 4);

    // Edits row 1, which shows up in the expected text as ВД and True.
    t.First();
    t.Edit();
    t.FieldByName("teach_obj_sokr").SetAsString("ВД");
    t.FieldByName("teach_drive").SetAsBoolean(true);
    t.Post();
    t.Insert();
    t.FieldByName("teach_obj_name").SetAsString("Брошенный");
    t.Close(); // abandons the row being inserted
    // Neither the cancelled row nor the abandoned one reached the file, and row 4 has a Null
    // abbreviation.
    EXPECT_EQ(QueryRows(path, "",
                        "Select teach_obj_id, teach_obj_name, teach_obj_sokr, teach_drive from teach_obj"),
              "1,Вождение,ВД,True|2,Вождение,ВОЖ,False|3,Устройство,NULL,False|4,Новый,NULL,False");
}

// Rows are found again by their key for an edit: a counter, a primary key
// the rows were read with, or one posted a moment ago and then changed.
TYPED_TEST_P(DbEngineContract, EditsReachTheRowTheyWereMadeOn) {
    const std::string path = this->Kit();
    AdoConnection conn({.loginPrompt = false, .keepConnection = true});
    conn.SetConnectionString(this->Text(path));
    AdoTable t(&conn);
    t.SetTableName("soato");
    t.Open();
    // Goes to the row with key 100, the second one in insertion order.
    ASSERT_TRUE(t.Locate("soato_id", Value(100)));
    t.Edit();
    t.FieldByName("soato_id").SetAsInteger(101); // the key itself changes
    t.Post();
    // This edit must find the row by its new key 101, not by the 100 it was read with.
    t.Edit();
    t.FieldByName("soato_name").SetAsString("Минск-1");
    t.Post();
    t.Insert();
    t.FieldByName("soato_id").SetAsInteger(300);
    t.FieldByName("soato_name").SetAsString("Гродно");
    t.Post();
    // An edit right after an insert reaches the row just posted, key 300.
    t.Edit();
    t.FieldByName("soato_name").SetAsString("Гродно-2");
    t.Post();
    // Locate ignores letter case: "брест" finds "Брест".
    ASSERT_TRUE(t.Locate("soato_name", Value("брест")));
    t.Edit();
    t.FieldByName("soato_name").SetAsString("Брест-3");
    t.Post();
    t.Close();
    // Each of the three edits landed on its own row, and no row kept the old key 100.
    EXPECT_EQ(QueryRows(path, "", "Select soato_id, soato_name from soato order by soato_id"),
              "101,Минск-1|200,Брест-3|300,Гродно-2");
}

TYPED_TEST_P(DbEngineContract, RowsPostedBeforeAnErrorStayInTheFile) {
    const std::string path = this->Kit();
    AdoConnection conn({.loginPrompt = false, .keepConnection = false});
    conn.SetConnectionString(this->Text(path));
    AdoTable t(&conn);
    t.SetTableName("soato");
    t.Open();
    for (int id : {1, 2, 3}) {
        t.Insert();
        t.FieldByName("soato_id").SetAsInteger(id);
        t.Post();
    }
    t.Insert();
    t.FieldByName("soato_id").SetAsInteger(100); // taken
    // The duplicate key is refused when the row is posted, and the provider's errors stay on the
    // connection.
    EXPECT_THROW(t.Post(), EngineError);
    EXPECT_FALSE(conn.Errors().empty());
    // The dataset stays in Insert after the failed Post, holding the rejected row until Close
    // drops it.
    EXPECT_EQ(t.State(), DataSetState::Insert);
    t.Close();
    // The three rows posted before the error remain, and the kit's 100 and 200 are unchanged.
    EXPECT_EQ(QueryRows(path, "", "Select soato_id from soato order by soato_id"), "1|2|3|100|200");
}

TYPED_TEST_P(DbEngineContract, TheStaticCursorSeesItsOwnPostsButNotOthers) {
    const std::string path = this->Kit();
    AdoConnection conn({.loginPrompt = false, .keepConnection = false});
    conn.SetConnectionString(this->Text(path));
    AdoTable t(&conn);
    AdoQuery q(&conn);
    t.SetTableName("teach_obj");
    t.Open();
    q.SQL.Add("INSERT INTO teach_obj (teach_obj_name) VALUES ('Чужая')");
    // ExecSQL returns the count of rows the statement changed.
    EXPECT_EQ(q.ExecSQL(), 1);
    // The table's cursor does not count the row another dataset inserted after it was opened.
    EXPECT_EQ(t.RecordCount(), 3);
    t.Insert();
    t.FieldByName("teach_obj_name").SetAsString("Своя");
    t.Post();
    // Its own post is counted.
    EXPECT_EQ(t.RecordCount(), 4);
    EXPECT_TRUE(t.Locate("teach_obj_name", Value("своя")));
    // The counter is 5 because the query's row took 4.
    EXPECT_EQ(t.FieldByName("teach_obj_id").AsInteger(), 5);
    // The other dataset's row cannot be located through this cursor.
    EXPECT_FALSE(t.Locate("teach_obj_name", Value("чужая")));
}

TYPED_TEST_P(DbEngineContract, LookupsFindRowsAsReadPostedAndEdited) {
    const std::string path = this->Kit();
    AdoConnection conn({.loginPrompt = false, .keepConnection = false});
    conn.SetConnectionString(this->Text(path));
    AdoTable t(&conn);
    t.SetTableName("teach_obj");
    t.Open();
    // Fields are joined with ";" and values are matched regardless of letter case; only row 2 has
    // cycle 2.
    EXPECT_TRUE(t.Locate("teach_obj_name;teach_obj_cycle;teach_obj_sokr",
                         {Value("ВОЖДЕНИЕ"), Value("цикл 2"), Value("вож")}));
    EXPECT_EQ(t.FieldByName("teach_obj_id").AsInteger(), 2);
    // An empty Value matches a Null field, so row 3 with its Null abbreviation is found.
    EXPECT_TRUE(t.Locate("teach_obj_name;teach_obj_sokr", {Value("устройство"), Value()}));
    EXPECT_EQ(t.FieldByName("teach_obj_id").AsInteger(), 3);
    // The string "2" matches the integer counter.
    EXPECT_TRUE(t.Locate("teach_obj_id", Value("2")));
    t.Insert();
    t.FieldByName("teach_obj_name").SetAsString("Новый");
    t.FieldByName("teach_obj_cycle").SetAsString("Цикл 9");
    t.Post();
    // A row posted through the cursor can be located by the values it was posted with.
    EXPECT_TRUE(t.Locate("teach_obj_name;teach_obj_cycle", {Value("НОВЫЙ"), Value("цикл 9")}));
    EXPECT_EQ(t.FieldByName("teach_obj_id").AsInteger(), 4);
    // Finds row 1, the first "Вождение".
    ASSERT_TRUE(t.Locate("teach_obj_name", Value("вождение")));
    t.Edit();
    t.FieldByName("teach_obj_name").SetAsString("Вождение ночью");
    t.Post();
    // After the rename, row 1 no longer matches, since the whole value is compared, so the search
    // moves on to row 2.
    EXPECT_TRUE(t.Locate("teach_obj_name", Value("вождение")));
    EXPECT_EQ(t.FieldByName("teach_obj_id").AsInteger(), 2);
}

TYPED_TEST_P(DbEngineContract, StatementsRunAsTheOperationsWriteThem) {
    const std::string path = this->Kit();
    AdoConnection conn({.loginPrompt = false, .keepConnection = false});
    conn.SetConnectionString(this->Text(path));
    AdoQuery q(&conn);
    struct Case {
        const char* sql;
        // The row count ExecSQL must return; CREATE and ALTER return 0.
        int64_t changed;
    } commands[] = {
        {" CREATE TABLE spravka (spravka_id {COUNTER},  spravka_type VARCHAR(255), spravka_text "
         "VARCHAR(255), "
         "spravka_sokr VARCHAR(255));",
         0},
        {"INSERT INTO spravka (spravka_type,spravka_text)   VALUES ('kvitancia','Оплата за обучение в "
         "автошколе')",
         1},
        {"INSERT INTO spravka (spravka_type,spravka_text)   VALUES ('platejka','Оплата за ''обучение''')", 1},
        {" ALTER TABLE teach_obj ADD COLUMN [teach_crypt] VARCHAR(255);", 0},
        {" UPDATE teach_obj SET teach_crypt = 'ВОЖ'  WHERE (teach_obj_sokr = 'ВОЖ') ;", 2},
        {" UPDATE teach_obj SET teach_crypt = 'нет' WHERE (teach_obj_name = 'Нет такого');", 0},
        {" UPDATE teach_obj SET teach_drive = true  WHERE (teach_obj_name LIKE 'Вожд%');", 2},
    };
    // Only {COUNTER} is replaced here, because none of these statements uses {YESNO}.
    for (const auto& c : commands) {
        std::string sql = c.sql;
        this->Replace(sql, "{COUNTER}", TypeParam::kCounter);
        q.SQL.Clear();
        q.SQL.Add(sql);
        EXPECT_EQ(q.ExecSQL(), c.changed) << sql;
    }
    // The doubled apostrophe is stored as one, and the column no INSERT set reads NULL.
    EXPECT_EQ(QueryRows(path, "", "Select * from spravka"),
              "1,kvitancia,Оплата за обучение в автошколе,NULL|2,platejka,Оплата за 'обучение',NULL");
    // The leading space, doubled spaces and trailing semicolon are accepted in a Select too.
    EXPECT_EQ(QueryRows(path, "", " Select teach_obj_id, teach_crypt, teach_drive  from teach_obj;"),
              "1,ВОЖ,True|2,ВОЖ,True|3,NULL,False");
    // DISTINCT folds the two "Цикл 1" rows into one.
    EXPECT_EQ(QueryRows(path, "", "select distinct teach_obj_cycle from teach_obj order by teach_obj_cycle"),
              "Цикл 1|Цикл 2");
    // Only row 2 has both teach_drive set and cycle 2, and no row has the abbreviation Нет.
    EXPECT_EQ(QueryRows(path, "",
                        "Select [teach_obj_id] from teach_obj where (teach_drive = true) and "
                        "((teach_obj_cycle = 'Цикл 2') or (teach_obj_sokr = 'Нет'))"),
              "2");
    // Joined tables: a name two tables share is qualified by its table.
    q.SQL.Clear();
    // A second table that shares the column teach_obj_id with teach_obj.
    std::string create = "CREATE TABLE edu_plan (edu_plan_id {COUNTER}, teach_obj_id INTEGER, hours INTEGER)";
    this->Replace(create, "{COUNTER}", TypeParam::kCounter);
    q.SQL.Add(create);
    q.ExecSQL();
    q.SQL.Clear();
    q.SQL.Add("INSERT INTO edu_plan (teach_obj_id, hours) VALUES (3, 12)");
    q.ExecSQL();
    q.SQL.Clear();
    q.SQL.Add(" Select *  from edu_plan, teach_obj where (edu_plan.teach_obj_id = teach_obj.teach_obj_id);");
    q.Open();
    std::vector<std::string> names;
    for (const auto& d : q.FieldDefs())
        names.push_back(d.name);
    // The columns come in table order, edu_plan's before teach_obj's, with teach_crypt last
    // because it was added by ALTER; only the shared name is qualified.
    EXPECT_EQ(names, (std::vector<std::string>{"edu_plan_id", "edu_plan.teach_obj_id", "hours",
                                               "teach_obj.teach_obj_id", "teach_obj_name", "teach_obj_cycle",
                                               "teach_obj_sokr", "teach_drive", "teach_crypt"}));
    // Only teach_obj row 3 matches the plan's teach_obj_id.
    EXPECT_EQ(Rows(q), "1,3,12,3,Устройство,Цикл 1,NULL,False,NULL");
}

TYPED_TEST_P(DbEngineContract, FailedStatementsCarryTheProvidersErrors) {
    const std::string path = this->Kit();
    const char* failing[] = {
        "Select nope from teach_obj",                                     // the probes rely on it
        "Select * from nope",                                             //
        "INSERT INTO soato (soato_id, soato_name) VALUES (100, 'Дубль')", // a key taken
        "INSERT INTO nope (a) VALUES (1)",
    };
    for (const char* sql : failing) {
        // Each statement runs on its own connection, through ErrorsOf.
        const auto errors = this->ErrorsOf(path, sql);
        ASSERT_FALSE(errors.empty()) << sql;
        for (const auto& e : errors) {
            // Every error of a failed statement has to carry a description.
            EXPECT_FALSE(e.description.empty()) << sql;
            EXPECT_NE(e.description.front(), '[') << e.description; // no driver prefixes
        }
    }
    // A table name in a different letter case still succeeds and reports no errors.
    EXPECT_TRUE(this->ErrorsOf(path, "Select teach_obj_name from TEACH_OBJ").empty());
    // The refused duplicate did not overwrite the existing row 100.
    EXPECT_EQ(QueryRows(path, "", "Select soato_name from soato where soato_id = 100"), "Минск");
}

TYPED_TEST_P(DbEngineContract, AnIdleClosingConnectionClosesWhenNoDatasetIsOpen) {
    const std::string path = this->Kit();
    AdoConnection conn({.loginPrompt = false, .keepConnection = false});
    conn.SetConnectionString(this->Text(path));
    AdoQuery q(&conn);
    AdoTable t(&conn);
    q.SQL.Add("Select teach_obj_name from teach_obj");
    // Opening a dataset connects the idle-closing connection.
    q.Open();
    EXPECT_TRUE(conn.Connected());
    t.SetTableName("teach_obj");
    t.Open();
    q.SQL.Clear(); // closes the query; the table keeps the connection open
    EXPECT_TRUE(conn.Connected());
    t.Close();
    // Closing the last open dataset closes the connection.
    EXPECT_FALSE(conn.Connected());
    q.SQL.Add("INSERT INTO teach_obj (teach_obj_name) VALUES ('Четвёртый')");
    EXPECT_EQ(q.ExecSQL(), 1); // opens, runs, closes again
    EXPECT_FALSE(conn.Connected());
    q.SQL.Clear();
    q.SQL.Add("Select nope from teach_obj");
    // A failed open also leaves the connection closed.
    EXPECT_THROW(q.Open(), EngineError);
    EXPECT_FALSE(conn.Connected());
    // Listing the tables opens and closes the connection as well; soato comes first although
    // teach_obj was created first.
    EXPECT_EQ(conn.GetTableNames(), (std::vector<std::string>{"soato", "teach_obj"}));
    EXPECT_FALSE(conn.Connected());

    // A kept connection stays open, and closing it closes its datasets.
    AdoConnection kept({.loginPrompt = false, .keepConnection = true});
    kept.SetConnectionString(this->Text(path));
    AdoTable k(&kept);
    k.SetTableName("soato");
    k.Open();
    k.Insert();
    k.FieldByName("soato_id").SetAsInteger(5);
    // Disconnecting a kept connection closes its open dataset and drops the row still being
    // inserted.
    kept.SetConnected(false);
    EXPECT_FALSE(k.Active());
    // The row inserted earlier through the idle-closing connection was saved as counter 4.
    EXPECT_EQ(QueryRows(path, "", "Select teach_obj_name from teach_obj where teach_obj_id = 4"),
              "Четвёртый");
    // Key 5 was never posted, so only the kit's keys remain.
    EXPECT_EQ(QueryRows(path, "", "Select soato_id from soato order by soato_id"), "100|200");
}

TYPED_TEST_P(DbEngineContract, TwoConnectionsOnOneFileDoNotWaitForEachOther) {
    const std::string path = this->Kit();
    AdoConnection first({.loginPrompt = false, .keepConnection = false});
    first.SetConnectionString(this->Text(path));
    AdoConnection other;
    other.SetLoginPrompt(false);
    // The second connection waits at most 50 ms for the file, so a lock held by the first would
    // fail this test quickly instead of stalling it.
    other.SetBusyTimeoutMs(50);
    other.SetConnectionString(this->Text(path));
    AdoTable t(&first);
    t.SetTableName("teach_obj");
    t.Open();
    t.Insert();
    t.FieldByName("teach_obj_name").SetAsString("С первого");
    t.Post(); // gathered in the first connection's transaction
    AdoQuery q(&other);
    q.SQL.Add("INSERT INTO teach_obj (teach_obj_name) VALUES ('Со второго')");
    // The second connection can write while the first still holds its post.
    EXPECT_EQ(q.ExecSQL(), 1);
    q.SQL.Clear();
    q.SQL.Add("Select teach_obj_name from teach_obj");
    q.Open();
    // The second connection reads the first connection's posted row as well as its own.
    EXPECT_EQ(Rows(q), "Вождение|Вождение|Устройство|С первого|Со второго");
    t.Insert();
    t.FieldByName("teach_obj_name").SetAsString("Снова с первого");
    // The first connection can post again after the second has written.
    EXPECT_NO_THROW(t.Post());
}

// Each test defined with TYPED_TEST_P must be listed here for the suite to run it.
REGISTER_TYPED_TEST_SUITE_P(DbEngineContract, OpensAnExistingFileAndReportsAMissingOne,
                            FieldDefinitionsComeFromTheColumnsInTableOrder, ValuesOfEveryKindReadBackAsPosted,
                            InsertPostEditAndCancelOnATableDataset, EditsReachTheRowTheyWereMadeOn,
                            RowsPostedBeforeAnErrorStayInTheFile, TheStaticCursorSeesItsOwnPostsButNotOthers,
                            LookupsFindRowsAsReadPostedAndEdited, StatementsRunAsTheOperationsWriteThem,
                            FailedStatementsCarryTheProvidersErrors,
                            AnIdleClosingConnectionClosesWhenNoDatasetIsOpen,
                            TwoConnectionsOnOneFileDoNotWaitForEachOther);

} // namespace testing_support
