// kitdb and the database operations of the command line, run as users run them.
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "app/cli.h"
#include "app/operations.h"
#include "support/kit_databases.h"
#include "support/shell.h"
#include "support/temp_dir.h"

using testing_support::Outcome;
using testing_support::Quote;
using testing_support::RunCaught;
using testing_support::TempDir;

namespace {

// The main database password written into the settings file; several checks require that it never
// shows on either output stream.
const char* kMain = "Zx8Cv7Bn6Ml5Kj4H";
// Written to the same settings so that --password plan has its own password to pick, which the
// main-password file then rejects.
const char* kPlan = "Pl4nPassw0rdX";

// Runs kitdb as a child process through the shell, feeding SQL on standard input and naming the
// settings with UPDATE_3_6_SETTINGS for that one command only.
class Kitdb : public ::testing::Test {
protected:
    void SetUp() override {
        // The tools lie in the build tree beside the tests' own folder when the
        // environment does not name them.
        const char* tools = std::getenv("UPDATER_TOOLS_DIR");
        // Without UPDATER_TOOLS_DIR the path is built from the running test binary: two folders up
        // from it, then tools/kitdb.
        kitdb = tools ? std::string(tools) + "/kitdb"
                      : (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "tools" /
                         "kitdb")
                            .string();
        ASSERT_TRUE(std::filesystem::exists(kitdb)) << kitdb;
        dir.write("update_3_6.ini",
                  std::string("[database]\nmain_password = ") + kMain + "\nplan_password = " + kPlan + "\n");
    }

    // Each call overwrites in.sql, so successive calls in one test never see earlier input; the
    // shell redirects that file to kitdb's standard input.
    Outcome Kit(const std::string& args, const std::string& input) {
        dir.write("in.sql", input);
        return RunCaught("UPDATE_3_6_SETTINGS=" + Quote(dir.file("update_3_6.ini")) + " " + Quote(kitdb) +
                             " " + args + " < " + Quote(dir.file("in.sql")),
                         dir);
    }

    TempDir dir;
    std::string kitdb;
    // The space in the name checks that the quoted path reaches kitdb as one argument.
    std::string file = dir.file("kit base.accdb");
};

TEST_F(Kitdb, CreatesTheFileAndRunsEachLine) {
    // Blank lines and lines starting with -- run nothing, and a trailing semicolon, surrounding
    // spaces and CRLF are accepted.
    Outcome r = Kit(Quote(file),
                    " CREATE TABLE car (car_id AUTOINCREMENT PRIMARY KEY, car_name VARCHAR(50), car_ad BIT, "
                    "made DATETIME);\n"
                    "\n"
                    "  -- a comment line runs nothing\n"
                    "INSERT INTO car (car_name, car_ad, made) VALUES ('МАЗ\tтягач', true, '05.03.2024')\r\n"
                    "INSERT INTO car (car_name) VALUES ('ГАЗ')\n"
                    " UPDATE car SET car_ad = true  WHERE (car_ad = false) ;\n"
                    "Select * from car\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // One count per changing statement (0 for CREATE, 1 per INSERT, 1 for the UPDATE), then the
    // Select's header and tab-separated rows: a tab inside a value is written as \t, booleans as
    // True, a missing date as NULL, and '05.03.2024' is read day first as 2024-03-05.
    EXPECT_EQ(r.out, "0\n1\n1\n1\n"
                     "car_id\tcar_name\tcar_ad\tmade\n"
                     "1\tМАЗ\\tтягач\tTrue\t2024-03-05 00:00:00\n"
                     "2\tГАЗ\tTrue\tNULL\n");
}

// The bad Select stops the run with exit 1 after the first INSERT printed 1; the last query
// returning only 1 shows the second INSERT never ran.
TEST_F(Kitdb, TheFirstErrorEndsTheRun) {
    ASSERT_EQ(Kit(Quote(file), "CREATE TABLE t (a INTEGER)\n").code, 0);
    Outcome r = Kit(Quote(file), "INSERT INTO t (a) VALUES (1)\n"
                                 "Select b from t\n"
                                 "INSERT INTO t (a) VALUES (2)\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(
        r.err,
        "kitdb: Не заданы значения одного или нескольких требуемых параметров: поле \"b\" не найдено.\n");
    EXPECT_EQ(Kit(Quote(file), "Select a from t\n").out, "a\n1\n");
}

// --password takes a name from the settings, not a password: main opens the file; omitting it or
// choosing plan is refused with exit 1.
TEST_F(Kitdb, TakesThePasswordFromTheSettingsOnly) {
    Outcome made =
        Kit("--password main " + Quote(file), "CREATE TABLE t (a INTEGER)\nINSERT INTO t (a) VALUES (7)\n");
    EXPECT_EQ(made.code, 0) << made.err;
    EXPECT_EQ(testing_support::QueryRows(file, kMain, "Select a from t"), "7");

    Outcome without = Kit(Quote(file), "Select a from t\n");
    EXPECT_EQ(without.code, 1);
    EXPECT_EQ(without.err, "kitdb: Недопустимый пароль.\n");
    Outcome plan = Kit("--password plan " + Quote(file), "Select a from t\n");
    EXPECT_EQ(plan.code, 1);
    // None of the three runs may echo the main password on either stream.
    for (const auto& r : {made, without, plan}) {
        EXPECT_EQ(r.out.find(kMain), std::string::npos);
        EXPECT_EQ(r.err.find(kMain), std::string::npos);
    }
    // The password itself given as the --password value is a usage error (2), as is an empty
    // command line.
    EXPECT_EQ(Kit("--password " + std::string(kMain) + " " + Quote(file), "").code, 2);
    EXPECT_EQ(Kit("", "").code, 2);
}

// The command line's database operations, in process.
class DatabaseOperations : public ::testing::Test {
protected:
    // RunWithoutWindow runs in this process and reads the settings through the environment, so the
    // old value is saved before pointing it at this test's file; secret gets the main password,
    // plain gets none.
    void SetUp() override {
        dir.write("update_3_6.ini", std::string("[database]\nmain_password = ") + kMain + "\n");
        const char* old = std::getenv("UPDATE_3_6_SETTINGS");
        saved = old ? old : "";
        setenv("UPDATE_3_6_SETTINGS", dir.file("update_3_6.ini").c_str(), 1);
        testing_support::MakeDatabase(secret, kMain, {"CREATE TABLE t (a INTEGER)"});
        testing_support::MakeDatabase(plain, "", {"CREATE TABLE t (a INTEGER)"});
    }
    void TearDown() override { setenv("UPDATE_3_6_SETTINGS", saved.c_str(), 1); }

    // Captures the same code and streams as Kit does, but from the in-process entry point instead
    // of a child.
    Outcome Op(const std::vector<std::string>& args) {
        std::ostringstream out, err;
        Outcome r;
        r.code = app::RunWithoutWindow(app::ParseCommandLine(args), out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    TempDir dir;
    std::string saved;
    std::string secret = dir.file("MainBase.accdb");
    std::string plain = dir.file("adress.accdb");
};

// The last argument is a settings name (main, none): the protected file opened with none gives the
// provider's error, a missing file fails silently, and the password itself as the name is a usage
// error.
TEST_F(DatabaseOperations, ConnectWithTheSettingsPasswordOrReportTheProvidersErrors) {
    Outcome ok = Op({"--run", "connectToBaseUser", secret, "main"});
    EXPECT_EQ(ok.code, app::kExitOk) << ok.err;
    EXPECT_EQ(Op({"--run", "connectToBase2", plain, "none"}).code, app::kExitOk);

    Outcome wrong = Op({"--run", "connectToBase2", secret, "none"});
    EXPECT_EQ(wrong.code, app::kExitFailed);
    EXPECT_EQ(wrong.err, "Ошибка!: Недопустимый пароль.\n");

    Outcome missing = Op({"--run", "connectToBaseUser", dir.file("nope.accdb"), "main"});
    EXPECT_EQ(missing.code, app::kExitFailed);
    EXPECT_EQ(missing.err, "");
    EXPECT_EQ(Op({"--run", "connectToBaseUser", secret, kMain}).code, app::kExitUsage);
}

// Arguments are target, source, table and password name; copying u into a 3-character column fails
// and is reported on standard output, not on standard error.
TEST_F(DatabaseOperations, CopyTableOpensBothFilesAndFailsOnTheErrorLine) {
    testing_support::MakeDatabase(
        dir.file("source.accdb"), kMain,
        {"CREATE TABLE t (a INTEGER)", "INSERT INTO t (a) VALUES (5)", "CREATE TABLE u (b VARCHAR(20))",
         "INSERT INTO u (b) VALUES ('слишком длинный')", "CREATE TABLE v (c INTEGER)"});
    testing_support::MakeDatabase(dir.file("narrow.accdb"), kMain, {"CREATE TABLE u (b VARCHAR(3))"});
    Outcome ok = Op({"--run", "CopyTable", secret, dir.file("source.accdb"), "t", "main"});
    EXPECT_EQ(ok.code, app::kExitOk) << ok.err;
    EXPECT_EQ(ok.out, "");
    EXPECT_EQ(testing_support::QueryRows(secret, kMain, "Select a from t"), "5");

    Outcome refused =
        Op({"--run", "CopyTable", dir.file("narrow.accdb"), dir.file("source.accdb"), "u", "main"});
    EXPECT_EQ(refused.code, app::kExitFailed);
    EXPECT_EQ(refused.out, "Ошибка обновления таблицы = u\n");

    Outcome wrongPassword = Op({"--run", "CopyTable", secret, dir.file("source.accdb"), "t", "none"});
    EXPECT_EQ(wrongPassword.code, app::kExitFailed);
    EXPECT_EQ(wrongPassword.err, "Ошибка!: Недопустимый пароль.\n");
    EXPECT_EQ(Op({"--run", "CopyTable", dir.file("nope.accdb"), secret, "t", "main"}).code, app::kExitFailed);
    // Both a literal password and a missing password name are usage errors.
    EXPECT_EQ(Op({"--run", "CopyTable", secret, secret, "t", kMain}).code, app::kExitUsage);
    EXPECT_EQ(Op({"--run", "CopyTable", secret, secret, "t"}).code, app::kExitUsage);
}

// Every schema step and table copy of the command line, by its exit code: 0
// when the operation answers True, 1 when not, 2 for a wrong command line.
TEST_F(DatabaseOperations, SchemaStepsAndCopiesAnswerByTheirExitCodes) {
    // The cases run in order against the same school file, so later rows rely on earlier ones:
    // modify_stroenie fails at first and succeeds after the steps between, and the second
    // CreateNewTable for exam fails because the first made it.
    const std::string school = dir.file("school.accdb");
    const std::string main = dir.file("main.accdb");
    testing_support::MakeSchoolBase(school, kMain);
    testing_support::MakeMainBaseTemplate(main, kMain);
    const std::string plan = "CREATE TABLE obob_uch_plan (category_tc_id INTEGER, theme VARCHAR(50))";
    testing_support::MakeDatabase(dir.file("plan1.accdb"), kMain, {plan});
    testing_support::MakeDatabase(
        dir.file("plan2.accdb"), kMain,
        {plan, "INSERT INTO obob_uch_plan (category_tc_id, theme) VALUES (1, 'ПДД')"});
    // An empty out means unchecked, so a row cannot demand empty output.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out; // "" when not checked
    } cases[] = {
        {{"modify_stroenie", school, "main"}, app::kExitFailed, ""}, // no student_live_stroenie yet
        {{"CreateTableSpravka", school, "main"}, app::kExitOk, ""},
        {{"CreateTableSpravka", school, "main"},
         app::kExitOk,
         "Проверка существования таблицы справка... \nстатус - ок \n"},
        {{"CreateTableGrafikVojdenija", school, "main"}, app::kExitOk, ""},
        {{"AddColumnGrafikHours", school, "main"}, app::kExitOk, ""},
        {{"AddColumnGruppa", school, "main"}, app::kExitOk, ""},
        {{"AddColumnStudent", school, "main"}, app::kExitOk, ""},
        {{"AddColumnTeach_obj", school, "main"}, app::kExitOk, ""},
        {{"modify_stroenie", school, "main"}, app::kExitOk, ""},
        {{"CreateNewTable", school, "main", "exam", "exam_id INTEGER", "exam_id"}, app::kExitOk, ""},
        {{"CreateNewTable", school, "main", "exam", "exam_id INTEGER", "exam_id"},
         app::kExitFailed,
         "Проверка существования таблицы exam... \nТаблица exam существует...\n"},
        {{"AddColumn", school, "main", "exam", "exam_date", "DATETIME"}, app::kExitOk, ""},
        {{"AddColumn", school, "main", "nope", "x", "INTEGER"}, app::kExitFailed, ""},
        {{"CopyADToMainBase", school, main, "car", "_ad", "main"},
         app::kExitOk,
         "Обновление таблицы car = успешно\n"},
        {{"CopyADToMainBase", school, main, "diploma", "_ad", "main"},
         app::kExitFailed,
         "Ошибка обновления таблицы = diploma\n"},
        {{"CopySchoolMainBase", school, main, "prepod", "main"}, app::kExitOk, ""},
        {{"copyPlan", dir.file("plan1.accdb"), dir.file("plan2.accdb"), "main"},
         app::kExitOk,
         "Обновление таблицы obob_uch_plan = успешно\n"},
        {{"copyPlan", school, main, "main"}, app::kExitFailed, "Ошибка обновления таблицы = obob_uch_plan\n"},
        {{"CreateTableSpravka", dir.file("nope.accdb"), "main"}, app::kExitFailed, ""},
        {{"CreateTableSpravka", school, kMain}, app::kExitUsage, ""},
        {{"CreateTableSpravka", school}, app::kExitUsage, ""},
        {{"AddColumn", school, "main", "exam", "exam_date"}, app::kExitUsage, ""},
        {{"copyPlan", school, main, "main", "extra"}, app::kExitUsage, ""},
    };
    // --run is prepended to each case, and the first two arguments label any failure.
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = Op(args);
        EXPECT_EQ(o.code, c.code) << c.args[0] << " " << c.args[1] << ": " << o.err;
        if (!c.out.empty()) {
            EXPECT_EQ(o.out, c.out) << c.args[0];
        }
        EXPECT_EQ(o.out.find(kMain), std::string::npos);
        EXPECT_EQ(o.err.find(kMain), std::string::npos);
    }
    // The car rows read back afterwards, in this order, are what the car copy left in main.
    EXPECT_EQ(testing_support::QueryRows(main, kMain, "Select car_name, car_ad from car"),
              "УАЗ-469,True|Лада Веста,True|КамАЗ-5320,True");
    // plan1 was created empty, so its single row is the one copyPlan brought from plan2.
    EXPECT_EQ(testing_support::QueryRows(dir.file("plan1.accdb"), kMain, "Select theme from obob_uch_plan"),
              "ПДД");
}

} // namespace
