// The window's two connection operations and its database objects.
#include <gtest/gtest.h>

#include "support/db_files.h"
#include "support/window_fixture.h"

using testing_support::BoxRecord;
using testing_support::MakeDatabase;
using testing_support::Rows;
using testing_support::WindowFixture;

namespace {

const char* kMain = "Hj9lW6tV9eS0yZ9j"; // stands for the main database password of the settings

// Each test gets two fresh files: plain, unprotected and holding one region row, and secret,
// protected with kMain and holding an empty car table.
class Connections : public ::testing::Test {
protected:
    void SetUp() override {
        MakeDatabase(plain, "",
                     {"CREATE TABLE region (region_id INTEGER CONSTRAINT PrimaryKey PRIMARY KEY, "
                      "region_name STRING)",
                      "INSERT INTO region (region_id, region_name) VALUES (1, 'Минская')"});
        MakeDatabase(secret, kMain, {"CREATE TABLE car (car_id AUTOINCREMENT PRIMARY KEY, car_ad BIT)"});
    }
    // Every failure box in this file has this kind, title and flag value; only its text varies.
    static BoxRecord ErrorBox(const std::string& text) { return {BoxRecord::System, text, "Ошибка!", 48}; }

    WindowFixture f;
    std::string plain = f.dir.file("adress.accdb");
    std::string secret = f.dir.file("MainBase.accdb");
};

TEST_F(Connections, TheWindowStartsWithBothConnectionsClosedAndWithoutText) {
    EXPECT_FALSE(f.fm->ADOConnection1.Connected());
    EXPECT_FALSE(f.fm->ADOConnection2.Connected());
    EXPECT_EQ(f.fm->ADOConnection1.ConnectionString(), "");
    EXPECT_EQ(f.fm->ADOConnection2.ConnectionString(), "");
    EXPECT_FALSE(f.fm->ADOConnection1.LoginPrompt());
    EXPECT_FALSE(f.fm->ADOConnection2.LoginPrompt());
    // Connection 1 does not keep itself open while idle and connection 2 does; the later tests
    // rely on this difference.
    EXPECT_FALSE(f.fm->ADOConnection1.KeepConnection());
    EXPECT_TRUE(f.fm->ADOConnection2.KeepConnection());
    // ADOQuery1, ADOTable1 and ADOTable11 work on connection 1; ADOQuery2 and ADOTable2 work on
    // connection 2.
    EXPECT_EQ(f.fm->ADOQuery1.Connection(), &f.fm->ADOConnection1);
    EXPECT_EQ(f.fm->ADOTable1.Connection(), &f.fm->ADOConnection1);
    EXPECT_EQ(f.fm->ADOTable11.Connection(), &f.fm->ADOConnection1);
    EXPECT_EQ(f.fm->ADOQuery2.Connection(), &f.fm->ADOConnection2);
    EXPECT_EQ(f.fm->ADOTable2.Connection(), &f.fm->ADOConnection2);
}

TEST_F(Connections, AMissingFileAnswersFalseSilentlyAndLeavesTheConnectionAsItWas) {
    ASSERT_TRUE(f.fm->connectToBase2(plain, ""));
    // A path that is no file fails before the connection is touched: no box is shown, and
    // connection 2 keeps its earlier file and text.
    EXPECT_FALSE(f.fm->connectToBase2(f.dir.file("nope.accdb"), ""));
    EXPECT_FALSE(f.fm->connectToBaseUser(f.dir.file("nope.accdb"), ""));
    EXPECT_FALSE(f.fm->connectToBaseUser(f.dir.str(), "")); // a folder is no file
    EXPECT_TRUE(f.port.boxes.empty());
    EXPECT_TRUE(f.fm->ADOConnection2.Connected());
    EXPECT_EQ(f.fm->ADOConnection2.ConnectionString(), platform::db::BuildConnectionText(plain, ""));
    EXPECT_FALSE(f.fm->ADOConnection1.Connected());
    EXPECT_EQ(f.fm->ADOConnection1.ConnectionString(), "");
}

TEST_F(Connections, AnEmptyPasswordOpensAnUnprotectedFileAndNotAProtectedOne) {
    EXPECT_TRUE(f.fm->connectToBaseUser(plain, ""));
    const std::string& text = f.fm->ADOConnection1.ConnectionString();
    // An empty password still writes an empty password entry into the text.
    EXPECT_EQ(text, "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + plain +
                        ";Persist Security Info=False;Jet OLEDB:Database Password=;");
    EXPECT_TRUE(f.fm->ADOConnection1.Connected());

    // The protected file refuses the empty password, and the failure is reported in a box.
    EXPECT_FALSE(f.fm->connectToBase2(secret, ""));
    EXPECT_EQ(f.port.boxes, std::vector<BoxRecord>{ErrorBox("Недопустимый пароль.")});
    EXPECT_FALSE(f.fm->ADOConnection2.Connected());
}

TEST_F(Connections, AWrongPasswordOrAFileThatIsNoDatabaseIsReportedBoxByBox) {
    f.dir.write("broken.accdb", "no database here");
    // This password differs from kMain only in the letter case of its last character, so the
    // comparison is case-sensitive.
    EXPECT_FALSE(f.fm->connectToBaseUser(secret, "Hj8aP9tS1tV2kP5H"));
    EXPECT_FALSE(f.fm->connectToBase2(f.dir.file("broken.accdb"), kMain));
    EXPECT_EQ(f.port.boxes, (std::vector<BoxRecord>{ErrorBox("Недопустимый пароль."),
                                                    ErrorBox("Нераспознаваемый формат базы данных \"" +
                                                             f.dir.file("broken.accdb") + "\".")}));
    // No box repeats the password that was tried.
    for (const auto& b : f.port.boxes)
        EXPECT_EQ(b.text.find(kMain), std::string::npos);
    EXPECT_FALSE(f.fm->ADOConnection1.Connected());
    EXPECT_FALSE(f.fm->ADOConnection2.Connected());
    // The failures leave nothing behind that stops the right password from opening both
    // connections.
    EXPECT_TRUE(f.fm->connectToBaseUser(secret, kMain));
    EXPECT_TRUE(f.fm->connectToBase2(secret, kMain));
}

TEST_F(Connections, ConnectToBase2TwiceDisconnectsAndReconnects) {
    ASSERT_TRUE(f.fm->connectToBase2(plain, ""));
    f.fm->ADOQuery2.SQL.Add("Select * from region");
    f.fm->ADOQuery2.Open();
    EXPECT_TRUE(f.fm->connectToBase2(plain, ""));
    // connectToBase2 closes and reopens even on the same file, so a dataset opened on it must be
    // opened again.
    EXPECT_FALSE(f.fm->ADOQuery2.Active()); // the disconnection closed it
    EXPECT_TRUE(f.fm->ADOConnection2.Connected());
    f.fm->ADOQuery2.Open();
    EXPECT_EQ(Rows(f.fm->ADOQuery2), "1,Минская");
}

TEST_F(Connections, ConnectToBaseUserTwiceKeepsTheTextAndReopensOnlyWhenClosed) {
    ASSERT_TRUE(f.fm->connectToBaseUser(plain, ""));
    f.fm->ADOQuery1.SQL.Add("Select * from region");
    f.fm->ADOQuery1.Open();
    // On the same file, while it is still open, connectToBaseUser neither closes nor reopens, so
    // ADOQuery1 stays active.
    EXPECT_TRUE(f.fm->connectToBaseUser(plain, ""));
    EXPECT_TRUE(f.fm->ADOQuery1.Active()); // still open on the same connection

    f.fm->ADOQuery1.SQL.Clear(); // the last dataset closes: the connection closes itself
    EXPECT_FALSE(f.fm->ADOConnection1.Connected());
    // Once the idle connection has closed itself, the same call reopens it with an unchanged text.
    EXPECT_TRUE(f.fm->connectToBaseUser(plain, ""));
    EXPECT_TRUE(f.fm->ADOConnection1.Connected());
    EXPECT_EQ(f.fm->ADOConnection1.ConnectionString(), platform::db::BuildConnectionText(plain, ""));
    EXPECT_TRUE(f.port.boxes.empty());
}

TEST_F(Connections, ConnectToBaseUserOnAnotherFileMovesTheOpenConnection) {
    ASSERT_TRUE(f.fm->connectToBaseUser(plain, ""));
    // Asked for another file while open, the connection switches to it and then shows the secret
    // file's single table.
    EXPECT_TRUE(f.fm->connectToBaseUser(secret, kMain));
    EXPECT_TRUE(f.fm->ADOConnection1.Connected());
    // HasConnectionString compares against the full text with the password, which reading
    // ConnectionString back does not show.
    EXPECT_TRUE(f.fm->ADOConnection1.HasConnectionString(platform::db::BuildConnectionText(secret, kMain)));
    // Read back, the text keeps the password to itself.
    EXPECT_EQ(f.fm->ADOConnection1.ConnectionString(),
              "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + secret + ";Persist Security Info=False;");
    EXPECT_EQ(f.fm->ADOConnection1.GetTableNames(), std::vector<std::string>{"car"});
    EXPECT_TRUE(f.port.boxes.empty());
}

TEST_F(Connections, ClosingTheWindowSetsBothConnectionsDisconnected) {
    ASSERT_TRUE(f.fm->connectToBaseUser(plain, ""));
    ASSERT_TRUE(f.fm->connectToBase2(secret, kMain));
    f.fm->ADOTable2.SetTableName("car");
    f.fm->ADOTable2.Open();
    f.fm->ADOTable2.Insert();
    f.fm->ADOTable2.FieldByName("car_ad").SetAsBoolean(true);
    f.fm->ADOTable2.Post();
    // FormClose disconnects both connections and closes ADOTable2; the posted row is then read
    // from the file by a separate query, so it was written before closing.
    f.fm->FormClose();
    EXPECT_FALSE(f.fm->ADOConnection1.Connected());
    EXPECT_FALSE(f.fm->ADOConnection2.Connected());
    EXPECT_FALSE(f.fm->ADOTable2.Active());
    EXPECT_TRUE(f.port.boxes.empty());
    EXPECT_EQ(testing_support::QueryRows(secret, kMain, "Select * from car"), "1,True");
}

// A path or password holding the connection text's own syntax opens the file
// it names with the password given, and nothing else: the text quotes them.
TEST_F(Connections, PathsAndPasswordsHoldingTheTextsSyntaxOpenWhatTheyName) {
    // The folder name carries a data source entry of its own, and the file name carries double
    // quotes.
    const std::string odd = f.dir.file("база;Data Source=adress.accdb") + "/\"MainBase\".accdb";
    // The password embeds the password key followed by kMain, so an unquoted text would give a
    // second password entry.
    const std::string password = "p;Jet OLEDB:Database Password=" + std::string(kMain);
    std::filesystem::create_directories(platform::ToFsPath(odd).parent_path());
    MakeDatabase(odd, password, {"CREATE TABLE odd (n INTEGER)", "INSERT INTO odd (n) VALUES (7)"});
    EXPECT_TRUE(f.fm->connectToBase2(odd, password));
    EXPECT_EQ(f.fm->ADOConnection2.GetTableNames(), std::vector<std::string>{"odd"});
    // Another password is refused, though it ends like the first.
    EXPECT_FALSE(f.fm->connectToBaseUser(odd, kMain));
    EXPECT_EQ(f.port.boxes, std::vector<BoxRecord>{ErrorBox("Недопустимый пароль.")});
    // Read back, the text names the file and keeps the password to itself.
    EXPECT_EQ(platform::db::ParseConnectionText(f.fm->ADOConnection2.ConnectionString()).dataSource, odd);
    EXPECT_EQ(f.fm->ADOConnection2.ConnectionString().find(kMain), std::string::npos);
}

} // namespace
