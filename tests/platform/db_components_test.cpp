// The connection, query and table components on real database files:
// opening and its failures, encryption, idle closing, the static cursor,
// posting and lookups. What every engine keeps (the static cursor's own
// posts, two connections on one file, ...) is the engine contract,
// support/db_engine_contract.h, run here by db_engine_contract_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include <sqlite3.h>

#include <fstream>
#include <random>

#include "platform/db/sqlcipher_keys.h"
#include "platform/text.h"
#include "support/db_files.h"
#include "support/temp_dir.h"

using namespace platform::db;
using testing_support::MakeDatabase;
using testing_support::QueryRows;
using testing_support::Rows;
using testing_support::TempDir;

namespace {

// The tests search every error description and every what() text for this value, to show that a
// password never appears in them.
const char* kSecret = "Q7sLxU5jLf3kCz5U"; // 16 letters and digits, as the kit's main password

// Opens c and returns the description of the first provider error, or an empty string when Open
// succeeds. On failure it also checks that the connection's own Errors list equals the
// exception's. It checks too that kSecret appears in no description and not in what(). Callers
// compare the result with the whole expected message.
std::string FirstError(AdoConnection& c) {
    try {
        c.Open();
    } catch (const EngineError& e) {
        EXPECT_EQ(c.Errors(), e.Errors());
        for (const auto& pe : e.Errors())
            EXPECT_EQ(pe.description.find(kSecret), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find(kSecret), std::string::npos);
        // at(0) throws when the list is empty, so an exception that carries no provider error
        // fails the test instead of reading past the end.
        return e.Errors().at(0).description;
    }
    return "";
}

// ---- connection text -------------------------------------------------------------

TEST(ConnectionText, IsBuiltOfTheSixPieces) {
    // With an empty password the text still holds the password key, with an empty value, and
    // Persist Security Info is written as False.
    EXPECT_EQ(BuildConnectionText("D:\\Kit\\base\\MainBase.accdb", ""),
              "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=D:\\Kit\\base\\MainBase.accdb;Persist Security "
              "Info=False;Jet OLEDB:Database Password=;");
    // A round trip: parsing the built text gives back the source, the password and the False flag.
    auto ct = ParseConnectionText(BuildConnectionText("D:\\Kit\\base\\MainBase.accdb", kSecret));
    EXPECT_EQ(ct.dataSource, "D:\\Kit\\base\\MainBase.accdb");
    EXPECT_EQ(ct.password, kSecret);
    EXPECT_FALSE(ct.persistSecurityInfo);
}

TEST(ConnectionText, ParsesItsFormsAndRefusesWhatTheProviderRefuses) {
    // Accepted texts show several rules. Keys match regardless of letter case and inner blanks,
    // and values may be quoted in single or double quotes to hold a semicolon. A doubled quote
    // inside quotes stands for one quote, and unknown keys and empty pairs pass. Refused texts
    // have an unknown or missing provider, a key without a value or without a name, or an unclosed
    // quote. Others have a flag that is not a boolean, an extension the provider lacks, or no Data
    // Source.
    struct Case {
        std::string text;
        std::string source;     // when accepted
        std::string errorStart; // when refused
    } cases[] = {
        {"provider=microsoft.ace.oledb.12.0; data  source = 'a;b.accdb' ;USER ID=Admin", "a;b.accdb", ""},
        {"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=\"x \"\"q\"\".accdb\";;", "x \"q\".accdb", ""},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb", "", "Не удается найти поставщик"},
        {"Data Source=x.accdb", "", "Не удается найти поставщик"},
        {"", "", "Не удается найти поставщик"},
        {"Provider=Microsoft.ACE.OLEDB.12.0;Data Source", "", "Формат строки инициализации"},
        {"Provider=Microsoft.ACE.OLEDB.12.0;=x", "", "Формат строки инициализации"},
        {"Provider=Microsoft.ACE.OLEDB.12.0;Data Source='x.accdb", "", "Формат строки инициализации"},
        {"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=x;Persist Security Info=Maybe", "",
         "Формат строки инициализации"},
        {"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=x;Extended Properties=Excel 8.0", "",
         "Не удается найти устанавливаемый ISAM"},
        {std::string("Provider=Microsoft.ACE.OLEDB.12.0;Jet OLEDB:Database Password=") + kSecret + ";", "",
         "Не удается найти файл"},
    };
    // Each text either parses, and then errorStart must be empty and the source must match, or
    // throws EngineError with exactly one error. If a text that should be refused parses, the
    // errorStart check fails; if a text that should parse is refused, the emptiness check fails.
    for (const auto& c : cases) {
        try {
            auto ct = ParseConnectionText(c.text);
            EXPECT_EQ(c.errorStart, "") << c.text;
            EXPECT_EQ(ct.dataSource, c.source) << c.text;
        } catch (const EngineError& e) {
            ASSERT_EQ(e.Errors().size(), 1u);
            // rfind(prefix, 0) can only match at position 0, so comparing its result with 0 tests
            // whether the description starts with errorStart. The rest of the message may go on
            // with a file name.
            EXPECT_EQ(e.Errors()[0].description.rfind(c.errorStart, 0), 0u) << c.text << ": " << e.what();
            EXPECT_FALSE(c.errorStart.empty()) << c.text;
            // The last case carries the password, and it must not come back in the message text.
            EXPECT_EQ(std::string(e.what()).find(kSecret), std::string::npos);
        }
    }
}

// ---- opening -------------------------------------------------------------------------

class Files : public ::testing::Test {
protected:
    // Builds two files with the same table and the same single row, one unprotected and one
    // encrypted with kSecret. Both are made fresh in dir for every test.
    void SetUp() override {
        MakeDatabase(plain, "",
                     {"CREATE TABLE t (id AUTOINCREMENT PRIMARY KEY, name VARCHAR(20))",
                      "INSERT INTO t (name) VALUES ('Минск')"});
        MakeDatabase(secret, kSecret,
                     {"CREATE TABLE t (id AUTOINCREMENT PRIMARY KEY, name VARCHAR(20))",
                      "INSERT INTO t (name) VALUES ('Минск')"});
    }
    // dir is declared before plain and secret because members are initialised in declaration
    // order, and both paths call dir.file.
    TempDir dir;
    std::string plain = dir.file("plain.accdb");
    std::string secret = dir.file("secret.accdb");
};

TEST_F(Files, OpenFailuresCarryTheProvidersErrorsInRussian) {
    dir.write("text.accdb", "это не база данных\n");
    dir.write("empty.accdb", "");
    std::filesystem::create_directories(dir.path() / "folder.accdb");
    // A missing file and a folder give the same not-found message. A text file gives the
    // unrecognised-format message with or without a password, and so does an empty file. The
    // second wrong password differs from kSecret only in the letter case of its last character, so
    // passwords compare case-sensitively.
    struct Case {
        std::string path;
        std::string password;
        std::string error; // "" when it opens
    } cases[] = {
        {plain, "", ""},
        {plain, kSecret, ""}, // a password given for an unprotected file is not needed
        {secret, kSecret, ""},
        {secret, "", "Недопустимый пароль."},
        {secret, "Q7bVyQ4uTx5yUq3w", "Недопустимый пароль."},
        {dir.file("missing.accdb"), "", "Не удается найти файл \"" + dir.file("missing.accdb") + "\"."},
        {dir.file("folder.accdb"), "", "Не удается найти файл \"" + dir.file("folder.accdb") + "\"."},
        {dir.file("text.accdb"), "",
         "Нераспознаваемый формат базы данных \"" + dir.file("text.accdb") + "\"."},
        {dir.file("text.accdb"), kSecret,
         "Нераспознаваемый формат базы данных \"" + dir.file("text.accdb") + "\"."},
        {dir.file("empty.accdb"), "",
         "Нераспознаваемый формат базы данных \"" + dir.file("empty.accdb") + "\"."},
    };
    // Every case uses a new connection. Connected must follow from success, and a file that opened
    // is read again through QueryRows to show that its row is intact.
    for (const auto& c : cases) {
        AdoConnection conn;
        conn.SetConnectionString(BuildConnectionText(c.path, c.password));
        EXPECT_EQ(FirstError(conn), c.error) << c.path;
        EXPECT_EQ(conn.Connected(), c.error.empty());
        if (c.error.empty()) {
            EXPECT_EQ(QueryRows(c.path, c.password, "Select name from t"), "Минск");
        }
    }
}

TEST_F(Files, AFileHeldExclusivelyByAnotherProgramIsInUse) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(plain.c_str(), &other), SQLITE_OK);
    // Exclusive locking mode plus an exclusive transaction that writes keeps the file locked
    // against every other connection until the rollback.
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE t SET name = 'x'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    AdoConnection conn;
    conn.SetBusyTimeoutMs(50);
    conn.SetConnectionString(BuildConnectionText(plain, ""));
    // The in-use message names the file being opened.
    EXPECT_EQ(FirstError(conn), "Не удается использовать \"" + plain + "\"; файл уже используется.");
    EXPECT_FALSE(conn.Connected());
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Once the other connection has rolled back and closed, the same AdoConnection opens. A failed
    // Open leaves the object usable.
    EXPECT_EQ(FirstError(conn), "");
}

TEST_F(Files, AnEncryptedFileKeepsNothingReadable) {
    // Reads the raw bytes: neither the row text, the SQLite header string nor the schema text may
    // appear in them.
    std::ifstream in(platform::ToFsPath(secret), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("Минск"), std::string::npos);
    EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
    EXPECT_EQ(bytes.find("CREATE TABLE"), std::string::npos);
    sqlite3* raw = nullptr;
    // sqlite3_open does not read the file yet, so it succeeds. The first statement reads the
    // header and reports SQLITE_NOTADB, because no key is given.
    ASSERT_EQ(sqlite3_open(secret.c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr),
              SQLITE_NOTADB);
    sqlite3_close(raw);
}

TEST_F(Files, TheLoginPromptAsksForThePasswordOnlyWhenItIsOn) {
    AdoConnection conn;
    int asked = 0;
    // OnLogin gets the password by reference and returns whether to go on. This handler counts its
    // calls and supplies kSecret.
    conn.OnLogin = [&](std::string& password) {
        ++asked;
        password = kSecret;
        return true;
    };
    conn.SetConnectionString(BuildConnectionText(secret, ""));
    // A connection built without options has the login prompt on.
    EXPECT_TRUE(conn.LoginPrompt());
    conn.Open();
    // The text holds an empty password, so Open reaches the file only through the handler, which
    // runs exactly once.
    EXPECT_EQ(asked, 1);
    conn.Close();
    conn.SetLoginPrompt(false);
    // With the prompt off the handler is not called, so the empty password in the text fails.
    EXPECT_EQ(FirstError(conn), "Недопустимый пароль.");
    EXPECT_EQ(asked, 1);
    conn.SetLoginPrompt(true);
    // A handler that returns false cancels the open. Open throws DatasetError rather than
    // EngineError, and the connection stays closed.
    conn.OnLogin = [](std::string&) { return false; };
    EXPECT_THROW(conn.Open(), DatasetError);
    EXPECT_FALSE(conn.Connected());
}

TEST_F(Files, AnOpenConnectionRefusesAnotherTextButTakesTheSameOne) {
    AdoConnection conn;
    conn.SetConnectionString(BuildConnectionText(plain, ""));
    conn.Open();
    // Setting the very same text on an open connection is accepted.
    EXPECT_NO_THROW(conn.SetConnectionString(BuildConnectionText(plain, "")));
    // A different text throws EngineError and records one error on the connection. The connection
    // string and the open state stay as they were.
    EXPECT_THROW(conn.SetConnectionString(BuildConnectionText(secret, kSecret)), EngineError);
    EXPECT_EQ(conn.Errors().size(), 1u);
    EXPECT_EQ(conn.ConnectionString(), BuildConnectionText(plain, ""));
    EXPECT_TRUE(conn.Connected());
}

// The slow key derivation of an encrypted file is paid once per file and
// password in a run, however often an idle connection closes and opens again;
// the key stays in memory and never reaches a file.
TEST(FileKeys, AreDerivedOncePerFileAndPasswordAndNeverWritten) {
    TempDir dir;
    // Derivations() is a running total for the whole process, so the test works with differences
    // from start, not with absolute counts.
    auto derivations = [] { return DerivedKeys::Instance().Derivations().derivations; };
    const int start = derivations();
    const std::string path = dir.file("keys.accdb");
    MakeDatabase(path, kSecret, {"CREATE TABLE t (a INTEGER)", "INSERT INTO t (a) VALUES (1)"});
    EXPECT_EQ(derivations(), start + 1); // creating the file derived its key, opening it found it

    // keepConnection false closes the connection after each statement, so the loop below opens and
    // closes the file five times. The derivation count must not grow.
    AdoConnection idle({.loginPrompt = false, .keepConnection = false});
    idle.SetConnectionString(BuildConnectionText(path, kSecret));
    AdoQuery q(&idle);
    for (int i = 0; i < 5; ++i) {
        q.SQL.Clear();
        q.SQL.Add("INSERT INTO t (a) VALUES (2)");
        q.ExecSQL();
        EXPECT_FALSE(idle.Connected());
    }
    // QueryRows joins rows with |, so this reads the seeded 1 followed by the five inserted 2s.
    EXPECT_EQ(QueryRows(path, kSecret, "Select a from t"), "1|2|2|2|2|2");
    EXPECT_EQ(derivations(), start + 1);

    // A copy keeps the salt, and so the key; a wrong password derives its own
    // key, fails, and is not remembered as a key of the file.
    std::filesystem::copy_file(path, dir.file("copy.accdb"));
    EXPECT_EQ(QueryRows(dir.file("copy.accdb"), kSecret, "Select a from t"), "1|2|2|2|2|2");
    EXPECT_EQ(derivations(), start + 1);
    for (int i = 0; i < 2; ++i) {
        AdoConnection wrong;
        // This password differs from kSecret only in its last character.
        wrong.SetConnectionString(BuildConnectionText(path, "Q7wErT5yUi9oPa3X"));
        EXPECT_EQ(FirstError(wrong), "Недопустимый пароль.");
    }
    // Each wrong-password attempt derives a key. Two attempts add two, which shows the failed key
    // was not kept for the second attempt.
    EXPECT_EQ(derivations(), start + 3);
    EXPECT_EQ(QueryRows(path, kSecret, "Select a from t"), "1|2|2|2|2|2");
    // The correct key is still found, with no new derivation.
    EXPECT_EQ(derivations(), start + 3);

    // What the key is: nothing in the folder holds it, as bytes or as text.
    std::ifstream in(platform::ToFsPath(path), std::ios::binary);
    // Takes as many bytes as FileSalt holds from the start of the encrypted file as the salt. The
    // key is then derived again here, so that its raw bytes and its text form can be searched for.
    FileSalt salt{};
    in.read(reinterpret_cast<char*>(salt.data()), salt.size());
    const auto key = DeriveFileKey(kSecret, salt);
    ASSERT_TRUE(key.has_value());
    std::string hex = RawKeyText(*key);
    // Drops two leading characters and one trailing character of RawKeyText; the part left is the
    // text searched for.
    hex = hex.substr(2, hex.size() - 3);
    const std::string bytes(key->begin(), key->end());
    // Searches every file under dir, the database and its copy included, for both forms of the
    // key.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content.find(bytes), std::string::npos) << entry.path();
        EXPECT_EQ(content.find(hex), std::string::npos) << entry.path();
    }
}

// ---- idle closing -------------------------------------------------------------------------

TEST_F(Files, AnIdleClosingConnectionClosesWhenNoDatasetIsOpenAndOpensAgain) {
    AdoConnection conn({.loginPrompt = false, .keepConnection = false});
    conn.SetConnectionString(BuildConnectionText(secret, kSecret));
    AdoQuery q(&conn);
    AdoTable t(&conn);
    // An idle-closing connection stays closed until something needs it.
    EXPECT_FALSE(conn.Connected());

    conn.Open(); // opened by hand, it stays open until a dataset closes
    EXPECT_TRUE(conn.Connected());
    q.SQL.Add("Select name from t");
    q.Open();
    t.SetTableName("t");
    t.Open();
    q.SQL.Clear(); // a new text closes the query; the table keeps the connection open
    EXPECT_FALSE(q.Active());
    EXPECT_TRUE(conn.Connected());
    t.Close();
    // Closing the last open dataset closes the connection, even though it was opened by hand.
    EXPECT_FALSE(conn.Connected());

    q.SQL.Add("INSERT INTO t (name) VALUES ('Брест')");
    // ExecSQL returns the number of rows affected, one for this insert.
    EXPECT_EQ(q.ExecSQL(), 1); // opens, runs, closes again
    EXPECT_FALSE(conn.Connected());
    q.SQL.Clear();
    q.SQL.Add("Select nope from t");
    // The open fails on the unknown column, and the connection it opened is closed again.
    EXPECT_THROW(q.Open(), EngineError);
    EXPECT_FALSE(conn.Connected());
    // GetTableNames opens the connection for the call and closes it afterwards.
    EXPECT_EQ(conn.GetTableNames(), std::vector<std::string>{"t"});
    EXPECT_FALSE(conn.Connected());
    q.SQL.Clear();
    q.SQL.Add("Select name from t");
    q.Open();
    // An open dataset keeps the connection open.
    EXPECT_TRUE(conn.Connected());
    // The row inserted through ExecSQL follows the seeded one.
    EXPECT_EQ(Rows(q), "Минск|Брест");
}

TEST_F(Files, AKeptConnectionStaysOpenAndClosingItClosesItsDatasets) {
    AdoConnection conn({.loginPrompt = false, .keepConnection = true});
    conn.SetConnectionString(BuildConnectionText(plain, ""));
    AdoQuery q(&conn);
    AdoTable t(&conn);
    q.SQL.Add("INSERT INTO t (name) VALUES ('Брест')");
    // On a kept connection the open caused by ExecSQL stays in place afterwards.
    q.ExecSQL();
    EXPECT_TRUE(conn.Connected());
    t.SetTableName("t");
    t.Open();
    // The insert is left pending, never posted.
    t.Insert();
    t.FieldByName("name").SetAsString("Гомель");
    q.SQL.Clear();
    q.SQL.Add("Select * from t");
    q.Open();
    // Closing the connection closes both datasets. The table's pending row is dropped, not posted,
    // so the file holds only the seeded row and the one from ExecSQL.
    conn.SetConnected(false);
    EXPECT_FALSE(q.Active());
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(QueryRows(plain, "", "Select name from t"), "Минск|Брест");
}

// ---- table datasets ------------------------------------------------------------------------

class TableData : public ::testing::Test {
protected:
    void SetUp() override {
        MakeDatabase(
            path, "",
            {" CREATE TABLE GrafikVojdenija ([id] AUTOINCREMENT PRIMARY KEY, [student_id]  integer,  "
             "[zan_date]  DATETIME,  [SmenaNum] INTEGER,  [instruktor_id] INTEGER,  [vypolneno] BIT, "
             "[teach_obj_id] INTEGER);",
             "CREATE TABLE teach_obj (teach_obj_id AUTOINCREMENT PRIMARY KEY, teach_obj_name VARCHAR(100), "
             "teach_obj_cycle VARCHAR(50), teach_obj_sokr VARCHAR(20), teach_drive BIT)",
             "INSERT INTO teach_obj (teach_obj_name, teach_obj_cycle, teach_obj_sokr) VALUES ('Вождение', "
             "'Цикл 1', 'ВОЖ')",
             "INSERT INTO teach_obj (teach_obj_name, teach_obj_cycle, teach_obj_sokr) VALUES ('Вождение', "
             "'Цикл 2', 'ВОЖ')",
             "INSERT INTO teach_obj (teach_obj_name, teach_obj_cycle, teach_obj_sokr) VALUES ('Устройство', "
             "'Цикл 1', NULL)"});
        // Every test in this fixture shares the idle-closing conn, so each dataset opens the file
        // as it needs it.
        conn.SetConnectionString(BuildConnectionText(path, ""));
    }
    TempDir dir;
    std::string path = dir.file("kit.accdb");
    AdoConnection conn{{.loginPrompt = false, .keepConnection = false}};
};

TEST_F(TableData, FieldDefinitionsTellTheTypesApartInTableOrder) {
    AdoTable t(&conn);
    // The table name matches regardless of letter case. The field names come back as declared, in
    // table order.
    t.SetTableName("grafikvojdenija");
    t.Open();
    std::vector<std::pair<std::string, FieldType>> defs;
    for (const auto& d : t.FieldDefs())
        defs.emplace_back(d.name, d.dataType);
    // id is AUTOINCREMENT, so it reads as AutoInc and not as Integer, and BIT reads as Boolean.
    EXPECT_EQ(defs, (std::vector<std::pair<std::string, FieldType>>{{"id", FieldType::AutoInc},
                                                                    {"student_id", FieldType::Integer},
                                                                    {"zan_date", FieldType::DateTime},
                                                                    {"SmenaNum", FieldType::Integer},
                                                                    {"instruktor_id", FieldType::Integer},
                                                                    {"vypolneno", FieldType::Boolean},
                                                                    {"teach_obj_id", FieldType::Integer}}));
    AdoQuery q(&conn);
    q.SQL.Add("Select teach_obj_sokr, teach_drive from teach_obj");
    q.Open();
    EXPECT_EQ(q.FieldDefs()[0].dataType, FieldType::WideString);
    // VARCHAR(20) gives a WideString whose size is the declared length.
    EXPECT_EQ(q.FieldDefs()[0].size, 20);
    EXPECT_EQ(q.FieldDefs()[1].dataType, FieldType::Boolean);
}

TEST_F(TableData, InsertPostEditAndCancel) {
    AdoTable t(&conn);
    t.SetTableName("GrafikVojdenija");
    t.Open();
    // The table starts empty.
    EXPECT_EQ(t.RecordCount(), 0);
    EXPECT_THROW(t.FieldByName("student_id").SetAsInteger(1), DatasetError); // not inserting
    EXPECT_THROW(t.Post(), DatasetError);

    t.Edit(); // no rows: a new row instead
    EXPECT_EQ(t.State(), DataSetState::Insert);
    // Field names are found regardless of letter case. Texts are converted to the field's type,
    // here an integer and a date in day.month.year form.
    t.FieldByName("STUDENT_ID").SetAsString("12");
    t.FieldByName("zan_date").SetAsString("05.03.2024");
    EXPECT_THROW(t.FieldByName("id").SetAsInteger(5), DatasetError); // the counter is never written
    // Text that is not a number is refused, and the row stays in Insert state.
    EXPECT_THROW(t.FieldByName("SmenaNum").SetAsString("два"), DatasetError);
    t.Post();
    EXPECT_EQ(t.State(), DataSetState::Browse);
    // After Post the counter holds the id the file gave the row.
    EXPECT_EQ(t.FieldByName("id").AsInteger(), 1);
    EXPECT_EQ(t.FieldByName("vypolneno").GetValue(), Value(false)); // Yes/No fields hold No, never Null
    EXPECT_TRUE(t.FieldByName("SmenaNum").IsNull());
    // A Null field reads as 0 as an integer and as an empty string as text.
    EXPECT_EQ(t.FieldByName("SmenaNum").AsInteger(), 0);
    EXPECT_EQ(t.FieldByName("SmenaNum").AsString(), "");

    t.Append();
    t.FieldByName("student_id").SetValue(Value(int64_t{13}));
    t.FieldByName("vypolneno").SetAsBoolean(true);
    t.Post();
    EXPECT_EQ(t.RecordCount(), 2);
    // Append places the new row last, so RecNo is 2.
    EXPECT_EQ(t.RecNo(), 2);

    t.Insert();
    t.FieldByName("student_id").SetAsInteger(99);
    // Cancel drops the inserted row without writing it.
    t.Cancel();
    EXPECT_EQ(t.RecordCount(), 2);

    t.First();
    t.Edit();
    t.FieldByName("SmenaNum").SetAsInteger(3);
    t.Post();
    t.Insert();
    t.FieldByName("student_id").SetAsInteger(100);
    t.Close(); // abandons the row being inserted
    // QueryRows joins columns with commas and rows with |. Null shows as NULL, booleans as True
    // and False, and dates in day.month.year form.
    EXPECT_EQ(
        QueryRows(path, "", "Select id, student_id, zan_date, SmenaNum, vypolneno from GrafikVojdenija"),
        "1,12,05.03.2024,3,False|2,13,NULL,NULL,True");
}

TEST_F(TableData, RowsPostedBeforeAnErrorStayInTheFile) {
    AdoTable t(&conn);
    t.SetTableName("teach_obj");
    t.Open();
    for (const char* name : {"Первый", "Второй", "Третий"}) {
        t.Insert();
        t.FieldByName("teach_obj_name").SetAsString(name);
        t.Post();
    }
    t.Insert();
    // 21 characters exceed VARCHAR(20), so the engine refuses the post with exactly one error.
    t.FieldByName("teach_obj_sokr").SetAsString(std::string(21, 'x'));
    EXPECT_THROW(t.Post(), EngineError);
    EXPECT_EQ(conn.Errors().size(), 1u);
    // The refused row stays in Insert state.
    EXPECT_EQ(t.State(), DataSetState::Insert);
    t.Close();
    // The three rows posted before the error are in the file alongside the three seeded ones, and
    // the refused row is not.
    EXPECT_EQ(QueryRows(path, "", "Select teach_obj_id from teach_obj"), "1|2|3|4|5|6");
}

TEST_F(TableData, AFloatPastTheWholeNumberRangeIsNoInteger) {
    // A floating-point column, as another program may have made it.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    // Written through plain SQLite, so the column is a REAL that the table component did not
    // create.
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE measure (id INTEGER PRIMARY KEY, v REAL);"
                           "INSERT INTO measure (v) VALUES (2.5), (1e300)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    AdoTable t(&conn);
    t.SetTableName("measure");
    t.Open();
    // 2.5 reads as the integer 2.
    EXPECT_EQ(t.FieldByName("v").AsInteger(), 2);
    t.Next();
    // 1e300 lies outside the int64 range, so AsInteger throws instead of wrapping.
    EXPECT_THROW(t.FieldByName("v").AsInteger(), DatasetError);
}

TEST_F(TableData, LookupOnThreeTextKeysIgnoresLetterCase) {
    AdoQuery q(&conn);
    q.SQL.Add(" Select *  from teach_obj");
    q.Open();
    // Several fields are separated by semicolons, with one value per field in the same order.
    EXPECT_TRUE(q.Locate("teach_obj_name;teach_obj_cycle;teach_obj_sokr",
                         {Value("ВОЖДЕНИЕ"), Value("цикл 2"), Value("вож")}, {.caseInsensitive = true}));
    EXPECT_EQ(q.FieldByName("teach_obj_id").AsInteger(), 2);
    // The found row becomes current, which moves RecNo to it.
    EXPECT_EQ(q.RecNo(), 2);
    // Without options the lookup still ignores letter case, since these values differ in case from
    // the stored ones.
    EXPECT_TRUE(q.Locate("teach_obj_name;teach_obj_cycle;teach_obj_sokr",
                         {Value("вождение"), Value("ЦИКЛ 1"), Value("Вож")}));
    EXPECT_EQ(q.FieldByName("teach_obj_id").AsInteger(), 1);
    // Not found: the current row stays.
    EXPECT_FALSE(q.Locate("teach_obj_name;teach_obj_cycle;teach_obj_sokr",
                          {Value("Вождение"), Value("Цикл 3"), Value("ВОЖ")}));
    EXPECT_EQ(q.FieldByName("teach_obj_id").AsInteger(), 1);
    // A Null key value finds the row whose field is Null.
    EXPECT_TRUE(q.Locate("teach_obj_name;teach_obj_sokr", {Value("устройство"), Value()}));
    // Row 3 is the only row whose teach_obj_sokr is Null.
    EXPECT_EQ(q.FieldByName("teach_obj_id").AsInteger(), 3);
    // An unknown field name throws DatasetError, and so does a value count that differs from the
    // field count.
    EXPECT_THROW(q.Locate("teach_obj_name;nope", {Value("x"), Value("y")}), DatasetError);
    EXPECT_THROW(q.Locate("teach_obj_name;teach_obj_cycle", {Value("x")}), DatasetError);
}

TEST_F(TableData, NumericKeysCompareAsNumbersAlsoWhenPassedAsText) {
    AdoTable t(&conn);
    t.SetTableName("teach_obj");
    t.Open();
    // A text key for a numeric field is read as a number: blanks around it are ignored and a
    // decimal comma is accepted. Text that is not wholly a number, the empty text included, finds
    // nothing instead of throwing. An id that no row has finds nothing.
    struct Case {
        Value key;
        int found; // teach_obj_id, 0 for none
    } cases[] = {{Value(int64_t{2}), 2}, {Value("3"), 3}, {Value(" 2 "), 2},
                 {Value("2,0"), 2},      {Value(2.0), 2}, {Value("abc"), 0},
                 {Value("2abc"), 0},     {Value(""), 0},  {Value(int64_t{9}), 0}};
    for (const auto& c : cases) {
        // The cursor goes back to the first row before each case.
        t.First();
        EXPECT_EQ(t.Locate("teach_obj_id", c.key), c.found != 0) << c.key.ToText();
        if (c.found) {
            EXPECT_EQ(t.FieldByName("teach_obj_id").AsInteger(), c.found);
        }
    }
    // No row had teach_drive set, yet false finds a row, because Yes/No fields hold No. The text
    // True matches none.
    EXPECT_TRUE(t.Locate("teach_drive", Value(false)));
    EXPECT_FALSE(t.Locate("teach_drive", Value("True")));
    // A text key for a text field ignores letter case.
    EXPECT_TRUE(t.Locate("teach_obj_name", Value("УСТРОЙСТВО")));
    EXPECT_EQ(t.FieldByName("teach_obj_id").AsInteger(), 3);
}

TEST_F(TableData, RowsPostedAndEditedAreFoundByLaterLookups) {
    AdoTable t(&conn);
    t.SetTableName("teach_obj");
    t.Open();
    // Nothing matches before the insert, so the later find can only come from the posted row.
    EXPECT_FALSE(t.Locate("teach_obj_name;teach_obj_cycle", {Value("Новый"), Value("Цикл 9")}));
    t.Insert();
    t.FieldByName("teach_obj_name").SetAsString("Новый");
    t.FieldByName("teach_obj_cycle").SetAsString("Цикл 9");
    t.Post();
    t.First();
    EXPECT_TRUE(t.Locate("teach_obj_name;teach_obj_cycle", {Value("НОВЫЙ"), Value("цикл 9")}));
    // The new row takes the next counter value after the three seeded rows.
    EXPECT_EQ(t.FieldByName("teach_obj_id").AsInteger(), 4);
    // A text key finds the new row through its numeric id.
    EXPECT_TRUE(t.Locate("teach_obj_id", Value("4")));

    // The first of two equal keys is found; editing it moves the lookup on to the second.
    EXPECT_TRUE(t.Locate("teach_obj_name", Value("вождение")));
    EXPECT_EQ(t.FieldByName("teach_obj_id").AsInteger(), 1);
    t.Edit();
    t.FieldByName("teach_obj_name").SetAsString("Вождение ночью");
    t.Post();
    EXPECT_TRUE(t.Locate("teach_obj_name", Value("вождение")));
    EXPECT_EQ(t.FieldByName("teach_obj_id").AsInteger(), 2);
    EXPECT_TRUE(t.Locate("teach_obj_name", Value("ВОЖДЕНИЕ НОЧЬЮ")));
    EXPECT_EQ(t.FieldByName("teach_obj_id").AsInteger(), 1);

    // A pending insert is posted before the lookup, as the cursor moves.
    t.Insert();
    t.FieldByName("teach_obj_name").SetAsString("Пятый");
    EXPECT_TRUE(t.Locate("teach_obj_name", Value("пятый")));
    // Locate posted the pending insert first, which leaves the table in Browse state.
    EXPECT_EQ(t.State(), DataSetState::Browse);
    t.Close();
    // The row posted by Locate reached the file with the next id.
    EXPECT_EQ(QueryRows(path, "", "Select teach_obj_name from teach_obj where teach_obj_id = 5"), "Пятый");
}

// ---- lookup index ----------------------------------------------------------------------------

class LookupIndex : public ::testing::Test {
protected:
    void SetUp() override {
        MakeDatabase(path, "",
                     {"CREATE TABLE k (id AUTOINCREMENT PRIMARY KEY, n INTEGER, name VARCHAR(100))"});
        // The fixture's connection is kept open, so AddRows and the dataset under test share one
        // connection.
        conn.SetConnectionString(BuildConnectionText(path, ""));
    }
    // Posts the rows through a dataset of their own, so that a later dataset
    // indexes them on its first lookup.
    void AddRows(const std::vector<std::pair<Value, Value>>& rows) {
        // A table of its own, closed when AddRows returns. The dataset under test has therefore
        // not seen these rows before its first lookup.
        AdoTable t(&conn);
        t.SetTableName("k");
        t.Open();
        for (const auto& [n, name] : rows) {
            t.Insert();
            t.FieldByName("n").SetValue(n);
            t.FieldByName("name").SetValue(name);
            t.Post();
        }
    }
    TempDir dir;
    std::string path = dir.file("keys.accdb");
    AdoConnection conn{{.loginPrompt = false, .keepConnection = true}};
};

// Edits move rows between keys and drop keys: every key still finds its own
// first row, on one field and on several. (Keys whose hashes collide are the
// index's own test, db_key_index_test.cpp.)
TEST_F(LookupIndex, EditsMoveRowsBetweenKeys) {
    // Rows 1 and 4 share n and differ only in the letter case of their name. Row 5 is Null in both
    // fields.
    AddRows({{1, "Альфа"}, {2, "Бета"}, {3, "Гамма"}, {1, "АЛЬФА"}, {Value(), Value()}});
    AdoTable t(&conn);
    t.SetTableName("k");
    t.Open();
    auto idOf = [&](std::string_view fields, std::vector<Value> key) -> int64_t {
        return t.Locate(fields, key) ? t.FieldByName("id").AsInteger() : 0;
    };
    EXPECT_EQ(idOf("name", {"бета"}), 2);
    EXPECT_EQ(idOf("name", {"ГАММА"}), 3);
    EXPECT_EQ(idOf("name", {"альфа"}), 1);
    EXPECT_EQ(idOf("name", {"Дельта"}), 0);
    // A Null key finds row 5, whose name is Null.
    EXPECT_EQ(idOf("name", {Value()}), 5);
    EXPECT_EQ(idOf("n", {int64_t{2}}), 2);
    // The text "3" matches the number 3 in the integer field n.
    EXPECT_EQ(idOf("n", {"3"}), 3);
    EXPECT_EQ(idOf("n", {int64_t{4}}), 0);
    EXPECT_EQ(idOf("n;name", {int64_t{1}, "альфа"}), 1);
    // Both fields must match, so n 2 with the name of row 1 finds nothing.
    EXPECT_EQ(idOf("n;name", {int64_t{2}, "альфа"}), 0);

    // The first "Альфа" renamed: its old key passes to row 4, its new one is found.
    ASSERT_TRUE(t.Locate("id", Value(1)));
    t.Edit();
    t.FieldByName("name").SetAsString("Дельта");
    t.Post();
    EXPECT_EQ(idOf("name", {"альфа"}), 4);
    EXPECT_EQ(idOf("name", {"дельта"}), 1);
    EXPECT_EQ(idOf("n;name", {int64_t{1}, "альфа"}), 4);
    // Row 4 renamed too: no row has the key any more.
    ASSERT_TRUE(t.Locate("id", Value(4)));
    t.Edit();
    t.FieldByName("name").SetAsString("Бета");
    t.Post();
    EXPECT_EQ(idOf("name", {"альфа"}), 0);
    EXPECT_EQ(idOf("name", {"бета"}), 2); // the first row that has it, not the last edited
    EXPECT_EQ(idOf("name", {"ГАММА"}), 3);

    // One row renamed again and again: every old name leaves the index (its
    // kept key is dropped and, once they pile up, the kept keys are compacted).
    ASSERT_TRUE(t.Locate("id", Value(3)));
    for (int i = 0; i < 400; ++i) {
        t.Edit();
        t.FieldByName("name").SetAsString("Переименование номер " + std::to_string(i));
        t.Post();
        if (i > 0) {
            // After each rename the previous name must find nothing.
            EXPECT_EQ(idOf("name", {"переименование номер " + std::to_string(i - 1)}), 0) << i;
        }
        // The new name is found in a different letter case.
        EXPECT_EQ(idOf("name", {"ПЕРЕИМЕНОВАНИЕ НОМЕР " + std::to_string(i)}), 3) << i;
    }
    EXPECT_EQ(idOf("name", {"Дельта"}), 1);
    EXPECT_EQ(idOf("name", {"Бета"}), 2);
    EXPECT_EQ(idOf("name", {Value()}), 5);
}

// Random posts, edits and lookups on the three kinds of key, compared with a
// scan of what the rows hold.
TEST_F(LookupIndex, AgreesWithAScanThroughPostsAndEdits) {
    struct Name {
        bool null = true;
        int family = 0, number = 0; // "имя N" or "name N", letter case aside
    };
    struct Row {
        int64_t id;
        std::optional<int64_t> n;
        Name name;
    };
    // Three letter-case variants per family, so texts of the same family and number are equal
    // keys.
    const char* prefixes[2][3] = {{"имя ", "ИМЯ ", "Имя "}, {"name ", "NAME ", "Name "}};
    const std::string file = dir.file("scan.accdb");
    MakeDatabase(file, "", {"CREATE TABLE k (id AUTOINCREMENT PRIMARY KEY, n INTEGER, name VARCHAR(100))"});
    AdoConnection db{{.loginPrompt = false, .keepConnection = true}};
    db.SetConnectionString(BuildConnectionText(file, ""));
    AdoTable t(&db);
    t.SetTableName("k");
    t.Open();

    // The fixed seed makes every run perform the same steps.
    std::mt19937 rng(7);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto randomN = [&]() -> std::optional<int64_t> {
        // About one n in eight is Null; the others fall in 0..39, so many rows share an n.
        if (pick(8) == 0)
            return std::nullopt;
        return pick(40);
    };
    auto randomName = [&]() -> Name {
        // About one name in ten is Null; the others pick one of two families and a number in
        // 0..149.
        if (pick(10) == 0)
            return {};
        return {false, pick(2), pick(150)};
    };
    auto nValue = [&](const std::optional<int64_t>& n) -> Value {
        if (!n)
            return Value();
        // One time in four a number is passed as text with a leading blank, which must still
        // compare as a number.
        return pick(4) == 0 ? Value(" " + std::to_string(*n)) : Value(*n);
    };
    auto nameValue = [&](const Name& name) -> Value {
        if (name.null)
            return Value();
        // A random letter-case variant of the family prefix is chosen, so the stored texts and the
        // sought texts often differ in case.
        return Value(prefixes[name.family][pick(3)] + std::to_string(name.number));
    };
    auto sameName = [](const Name& a, const Name& b) {
        // Two Null names count as equal, because Locate with a Null value finds a Null field.
        return a.null ? b.null : !b.null && a.family == b.family && a.number == b.number;
    };
    std::vector<Row> rows;

    // Picks a key kind: 0 for n alone, 1 for name alone, 2 for both. About half the time it reuses
    // the key of an existing row. The expected id is that of the first row in insertion order that
    // matches, or 0 for none. Locate must agree on whether a row is found and on which one.
    auto check = [&](int step) {
        const int kind = pick(3);
        std::optional<int64_t> n = randomN();
        Name name = randomName();
        if (!rows.empty() && pick(2) == 0) { // mostly keys that some row has
            const Row& r = rows[static_cast<size_t>(pick(static_cast<int>(rows.size())))];
            n = r.n;
            name = r.name;
        }
        int64_t expected = 0;
        for (const Row& r : rows)
            if ((kind == 1 || r.n == n) && (kind == 0 || sameName(r.name, name))) {
                expected = r.id;
                break;
            }
        bool found = false;
        if (kind == 0)
            found = t.Locate("n", nValue(n));
        else if (kind == 1)
            found = t.Locate("name", nameValue(name));
        else
            found = t.Locate("n;name", {nValue(n), nameValue(name)});
        ASSERT_EQ(found, expected != 0) << "step " << step << " kind " << kind;
        if (found) {
            ASSERT_EQ(t.FieldByName("id").AsInteger(), expected) << "step " << step << " kind " << kind;
        }
    };

    // About three steps in ten insert a row, and every step inserts while there are no rows. About
    // three in ten edit a row and four in ten check a lookup.
    for (int step = 0; step < 1500; ++step) {
        const int op = pick(10);
        if (op < 3 || rows.empty()) {
            Row r{0, randomN(), randomName()};
            t.Insert();
            t.FieldByName("n").SetValue(r.n ? Value(*r.n) : Value());
            t.FieldByName("name").SetValue(nameValue(r.name));
            t.Post();
            // The new id is read back after Post and kept for the scan.
            r.id = t.FieldByName("id").AsInteger();
            rows.push_back(r);
        } else if (op < 6) {
            Row& r = rows[static_cast<size_t>(pick(static_cast<int>(rows.size())))];
            // Locating the row by its id makes it current before the edit.
            ASSERT_TRUE(t.Locate("id", Value(r.id)));
            t.Edit();
            // A what of 0 changes only n, 1 only the name, and 2 both.
            const int what = pick(3);
            if (what != 1) {
                r.n = randomN();
                t.FieldByName("n").SetValue(r.n ? Value(*r.n) : Value());
            }
            if (what != 0) {
                r.name = randomName();
                t.FieldByName("name").SetValue(nameValue(r.name));
            }
            t.Post();
        } else {
            check(step);
            // ASSERT inside check only leaves the lambda, so the loop stops here after the first
            // fatal failure.
            if (HasFatalFailure())
                return;
        }
    }
    // Opened again, the indexes are built from the rows as read.
    t.Close();
    t.Open();
    for (int step = 0; step < 500; ++step) {
        check(step);
        if (HasFatalFailure())
            return;
    }
}

// Key texts fold as the collation compares (ICU simple case folding); plain
// ASCII and Russian letters take short ways that must agree with it.
TEST_F(LookupIndex, KeyTextsFoldAsTheCollationFolds) {
    struct Case {
        const char* stored;
        const char* sought;
        bool found;
    } cases[] = {
        {"THE QUICK BROWN FOX JUMPS OVER", "the quick brown fox jumps over", true},
        // The neighbours of A and Z stay, eight bytes at a time and one by one.
        {"@AZ[AZ@[", "@az[az@[", true},
        {"@AZ@AZ@A", "`az`az`a", false},
        {"[AZ[AZ[A", "{az{az{a", false},
        {"@Q[", "@q[", true},
        {"@Z", "`z", false},
        {"Z[", "z{", false},
        {"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ", "абвгдеёжзийклмнопрстуфхцчшщъыьэюя", true},
        {"ЀЁЂЃЄЅІЇЈЉЊЋЌЍЎЏ", "ѐёђѓєѕіїјљњћќѝўџ", true},
        {"ЁЛКА", "елка", false},
        {"ҐѢѲ Ӂ", "ґѣѳ ӂ", true},     // Cyrillic beyond the Russian letters
        {"STRASSE", "straße", false}, // simple folding: ß stays ß
        {"ΣΟΦΟΣ STRAẞE", "σοφος straße", true},
        {"Предмет обучения №12 (Цикл B)", "ПРЕДМЕТ ОБУЧЕНИЯ №12 (цикл b)", true},
    };
    // Each stored text becomes its own row with a Null n, so row i + 1 holds the stored text of
    // case i.
    std::vector<std::pair<Value, Value>> rows;
    for (const auto& c : cases)
        rows.push_back({Value(), Value(c.stored)});
    AddRows(rows);
    AdoTable t(&conn);
    t.SetTableName("k");
    t.Open();
    // Every text sought is the key of its own row or of none.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(platform::EqualsIgnoreCase(c.stored, c.sought), c.found)
            << c.stored; // the collation's view
        // The cursor goes back to the first row before each lookup.
        t.First();
        const bool found = t.Locate("name", Value(c.sought));
        EXPECT_EQ(found, c.found) << c.stored << " / " << c.sought;
        if (found) {
            EXPECT_EQ(t.FieldByName("id").AsInteger(), static_cast<int64_t>(i + 1)) << c.sought;
        }
    }
}

TEST(Values, ConvertAsFieldsConvertThem) {
    EXPECT_EQ(ConvertForField(Value("12"), FieldType::Integer, "f"), Value(int64_t{12}));
    // Empty text converts to Null for an integer field, not to 0.
    EXPECT_EQ(ConvertForField(Value(""), FieldType::Integer, "f"), Value());
    EXPECT_EQ(ConvertForField(Value("True"), FieldType::Boolean, "f"), Value(true));
    EXPECT_EQ(ConvertForField(Value("0"), FieldType::Boolean, "f"), Value(false));
    // Any nonzero number converts to true for a Yes/No field; -1 is one example.
    EXPECT_EQ(ConvertForField(Value(int64_t{-1}), FieldType::Boolean, "f"), Value(true));
    EXPECT_EQ(ConvertForField(Value(true), FieldType::WideString, "f"), Value("True"));
    // The general conversion writes a decimal comma.
    EXPECT_EQ(ConvertForField(Value(2.5), FieldType::WideString, "f"), Value("2,5"));
    EXPECT_EQ(ConvertForField(Value("31.12.2023 7:05:09"), FieldType::DateTime, "f"),
              Value(DateTime{2023, 12, 31, 7, 5, 9}));
    // The date is written day.month.year, with the hour unpadded and the minutes and seconds in
    // two digits.
    EXPECT_EQ(Value(DateTime{2023, 12, 31, 7, 5, 9}).ToText(), "31.12.2023 7:05:09");
    // 31 February does not exist, so the conversion throws rather than rolling over into March.
    EXPECT_THROW(ConvertForField(Value("31.02.2023"), FieldType::DateTime, "f"), DatasetError);
    EXPECT_THROW(ConvertForField(Value("много"), FieldType::Integer, "f"), DatasetError);
    EXPECT_THROW(ConvertForField(Value("может быть"), FieldType::Boolean, "f"), DatasetError);
}

TEST(Values, NumbersPastTheWholeNumberRangeAreRefusedNotWrapped) {
    // 2.5 converts to 2, the same result that AsInteger gives.
    EXPECT_EQ(ConvertForField(Value(2.5), FieldType::Integer, "f"), Value(int64_t{2}));
    // -9e18 still fits in int64, so it converts exactly.
    EXPECT_EQ(ConvertForField(Value(-9.0e18), FieldType::Integer, "f"), Value(int64_t{-9000000000000000000}));
    // 9223372036854775808.0 is 2^63, one past INT64_MAX, so it is refused. Infinity and NaN are
    // refused as well.
    for (double d : {1e300, -1e300, 9.3e18, -9.3e18, 9223372036854775808.0,
                     std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(ConvertForField(Value(d), FieldType::Integer, "f"), DatasetError) << d;
        EXPECT_THROW(ConvertForField(Value(d), FieldType::AutoInc, "f"), DatasetError) << d;
        EXPECT_EQ(platform::db::RoundToInt64(d), std::nullopt) << d;
    }
    // -2^63 is exactly INT64_MIN, so the lower end of the range is accepted.
    EXPECT_EQ(platform::db::RoundToInt64(-9223372036854775808.0), INT64_MIN);
}

// The text of a value without regional settings gives back the very value.
TEST(Values, InvariantTextReadsBackExactly) {
    // Takes values that have no short decimal form, plus values at the ends of double's range: the
    // smallest subnormal and the largest finite value. Each must survive conversion to text and
    // back exactly.
    for (double d : {0.1 + 0.2, 1.0 / 3.0, -2.5, 1e-300, 1.7976931348623157e308, 5e-324, 123456789.0}) {
        // The invariant text never uses a decimal comma, whatever the general conversion does.
        const std::string text = Value(d).InvariantText();
        EXPECT_EQ(text.find(','), std::string::npos) << text;
        EXPECT_EQ(ConvertForField(Value(text), FieldType::Float, "f"), Value(d)) << text;
    }
    EXPECT_EQ(Value(0.1 + 0.2).InvariantText(), "0.30000000000000004");
    EXPECT_EQ(Value(0.1 + 0.2).ToText(), "0,3"); // the general conversion: 15 digits, decimal comma
    // Dates in invariant text are year-month-day with zero-padded fields, and that form converts
    // back too.
    EXPECT_EQ(Value(DateTime{2024, 3, 5, 7, 8, 9}).InvariantText(), "2024-03-05 07:08:09");
    EXPECT_EQ(ConvertForField(Value("2024-03-05 07:08:09"), FieldType::DateTime, "f"),
              Value(DateTime{2024, 3, 5, 7, 8, 9}));
    EXPECT_EQ(Value(int64_t{-7}).InvariantText(), "-7");
    EXPECT_EQ(Value(true).InvariantText(), "True");
    // ParseNumber accepts blanks around the number, a plus sign, a decimal comma and an exponent.
    EXPECT_EQ(ParseNumber(" +2,5 "), 2.5);
    EXPECT_EQ(ParseNumber("1e5"), 1e5);
    // Refused texts: empty text, a lone sign, a value too large for a double, hex, the words inf
    // and nan, more than one comma, and a doubled sign.
    for (const char* bad : {"", "+", "1e999", "0x10", "inf", "nan", "1,2,3", "--1"})
        EXPECT_EQ(ParseNumber(bad), std::nullopt) << bad;
}

} // namespace
