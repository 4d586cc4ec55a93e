// The two upgrade runs on real kit databases: UpdateBase_AD (a chosen
// driving-school database copied into out/ with the main database template,
// upgraded, its cars and teachers appended) and UpdateBase (the recorded
// database upgraded in place).
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "platform/registry.h"
#include "support/kit_databases.h"
#include "support/log_recorder.h"
#include "support/window_fixture.h"

using testing_support::BoxRecord;
using testing_support::LogRecorder;
using testing_support::QueryRows;
using testing_support::WindowFixture;

namespace {

// The main database password for every kit database these tests build and open; the error checks
// below also make sure it never shows up in an engine's error text.
const char* kMain = "Hj4kL9mN2pQ5rS8t";

// Both fixtures are built with these settings, so the window opens the main and school databases
// with kMain and nothing else is configured.
platform::Settings MainPassword() {
    platform::Settings s;
    s.mainDbPassword = kMain;
    return s;
}

// A box the application raises itself, as opposed to a system or file-dialog box; the caption
// defaults to the one the updater uses for its own error boxes.
BoxRecord Box(const std::string& text, const std::string& caption = "Ошибка") {
    return {BoxRecord::App, text, caption, 0};
}

// The lines of UpdateBase_AD's six steps on a database of release 3.5.
const std::vector<std::string> kStepsOnAFreshBase = {
    " Проверка существования таблицы справка... ",
    "+статус - таблица отсутствует",
    "+Создаем таблицу справки... ",
    "+статус - ок ",
    " Проверка существования таблицы \"График вождения\"... ",
    "+статус - таблица отсутствует",
    "+Создаем таблицу График вождения... ",
    "+статус - ок ",
    "+Таблица grafik_hours... ",
    "+наличие поля - отказ",
    "+Таблица Группа... ",
    "+успешно...",
    "+Таблица Студент... ",
    "+успешно...",
    "+Таблица Предметы... ",
    "+успешно...",
    "+Обновление таблицы car = успешно",
    "+Обновление таблицы prepod = успешно",
    "+Обновление таблицы Instruktor = успешно",
};

// Takes the first list by value so it can append in place and hand it back; it is used to join the
// fixed step lines with the lines that open and close a run.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each test gets in/, out/ and res/ under the updater folder, the main database template in res/
// and a school database of release 3.5 in in/, all encrypted with kMain.
class UpdateBaseAD : public ::testing::Test {
public: // the cases of a table reach the kit through the fixture
    // A test calls this again after wiping the updater folder, so it has to build the whole kit
    // from nothing rather than assume earlier state.
    void SetUp() override {
        std::filesystem::create_directories(platform::ToFsPath(Updater("in")));
        std::filesystem::create_directories(platform::ToFsPath(Updater("out")));
        std::filesystem::create_directories(platform::ToFsPath(Updater("res")));
        testing_support::MakeMainBaseTemplate(Updater("res/MainBase.accdb"), kMain);
        testing_support::MakeSchoolBase(school, kMain);
    }
    // Joins a path written with "/" separators onto the updater folder, with NativeRel turning it
    // into the platform's form.
    std::string Updater(const std::string& rel) const {
        return f.fm->Env().updaterDir + platform::NativeRel(rel);
    }
    // The whole file as bytes, for checking that a file was left untouched or matches the template
    // exactly.
    std::string Bytes(const std::string& path) const {
        std::ifstream in(platform::ToFsPath(path), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The first box of every run: the file dialog with the database filter, opening in in/.
    std::vector<BoxRecord> Dialog() const {
        return {{BoxRecord::FileDialog, "Файлы баз данных|*.accdb", f.fm->Env().updaterDir + "in", 1}};
    }
    // Queues the dialog's answer before the run (nullopt means the dialog is cancelled). Whatever
    // the outcome, a run must leave Button3 disabled and ADOConnection1 closed.
    void Run(std::optional<std::string> answer) {
        f.port.fileDialogAnswers.push_back(std::move(answer));
        f.fm->UpdateBase_AD();
        EXPECT_FALSE(f.fm->Button3.Enabled());
        EXPECT_FALSE(f.fm->ADOConnection1.Connected());
    }
    // Queries the new main database that the run builds in out/.
    std::string Main(const std::string& select) {
        return QueryRows(Updater("out/MainBase.accdb"), kMain, select);
    }

    // Members are initialised in declaration order, so f has to come before log and school, which
    // both reach into f.fm.
    WindowFixture f{MainPassword()};
    LogRecorder log{f.fm->ListBox1};
    std::string school = Updater("in/Автошкола Минск.accdb");
};

TEST_F(UpdateBaseAD, UpgradesACopyAndAppendsItsRowsToTheNewMainDatabase) {
    // Taken before the run so that the final check can prove the run worked on a copy.
    const std::string original = Bytes(school);
    Run(school);
    // The expected log is the selection line, the lines of every step on a 3.5 database, and the
    // line saying the database was updated.
    EXPECT_EQ(log.Lines(),
              LogRecorder::Of(Concat(Concat({"+Выбор базы данных \"Автошкола\"..."}, kStepsOnAFreshBase),
                                     {"+База данных обновлена ..."})));
    EXPECT_EQ(f.port.boxes, Dialog());
    EXPECT_TRUE(f.fm->DatabaseUpdated());
    EXPECT_FALSE(f.fm->ADOConnection2.Connected());
    EXPECT_EQ(Bytes(school), original); // the chosen file itself is never written

    // The upgraded copy keeps the chosen file's name but sits in out/.
    const std::string copy = Updater("out/Автошкола Минск.accdb");
    EXPECT_EQ(QueryRows(copy, kMain, "Select spravka_type from spravka"),
              "kvitancia|prihodnokassoviy|platejka");
    EXPECT_EQ(QueryRows(copy, kMain, "Select teach_drive from teach_obj"), "True|False|True|False");
    // The cars, teachers and instructors of the school database are appended to the main database,
    // each with its _ad flag set to True.
    EXPECT_EQ(Main("Select car_id, car_name, car_nomer, car_ad from car"),
              "1,УАЗ-469,О 001 ОО,True|2,Лада Веста,А 123 ВС,True|3,КамАЗ-5320,К 456 МН,True");
    EXPECT_EQ(Main("Select prepod_fam, prepod_ad from prepod"), "Кузнецова,True");
    EXPECT_EQ(Main("Select Instruktor_fam, Instruktor_im, Instruktor_ad from Instruktor"),
              "Смирнов,Олег,True|Волков,Пётр,True");

    // A second run starts again from fresh copies: the rows come once.
    log.Clear();
    f.port.boxes.clear();
    // A second run of the same file. The main database still holds three cars, so out/ starts
    // again from the template rather than appending to what the first run left.
    Run(school);
    EXPECT_EQ(Main("Select car_name from car"), "УАЗ-469|Лада Веста|КамАЗ-5320");
    EXPECT_TRUE(f.fm->DatabaseUpdated());
}

// Splits on '\n' and drops any text after the last newline: "a\nb\n" gives {"a", "b"}, while
// "a\nb" gives only {"a"}.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

// Uses the error_code form of directory_iterator, so a missing folder gives an empty set instead
// of throwing; the "no folder out" case relies on that. The set keeps the names sorted and free of
// duplicates.
std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(platform::ToFsPath(folder), ec))
        names.insert(platform::FromFsPath(e.path().filename()));
    return names;
}

// Runs that never reach their steps end with the line that says so (not the
// one that says the database was updated).
TEST_F(UpdateBaseAD, ARunThatCannotReachItsStepsSaysTheDatabaseWasNotUpdated) {
    // The name the copy of the chosen school database gets in out/.
    const std::string copyName = "Автошкола Минск.accdb";
    struct Case {
        const char* what;
        std::function<void(UpdateBaseAD&)> prepare;
        std::function<std::optional<std::string>(UpdateBaseAD&)> answer; // nullopt: cancelled
        std::vector<BoxRecord> boxes;                                    // after the dialog
        // Only a prefix is kept, because the reason in parentheses comes from the system and is
        // not checked.
        std::function<std::string(UpdateBaseAD&)> failedCopy; // how the copy line begins, "" for none
        std::set<std::string> out;                            // the files in out/ afterwards
    } cases[] = {
        {"cancelled",
         [](UpdateBaseAD&) {},
         [](UpdateBaseAD&) { return std::nullopt; },
         {},
         [](UpdateBaseAD&) { return ""; },
         {}},
        {"no folder out",
         [](UpdateBaseAD& t) { std::filesystem::remove_all(platform::ToFsPath(t.Updater("out"))); },
         [](UpdateBaseAD& t) { return t.school; },
         {},
         [&](UpdateBaseAD& t) {
             // The copy of the school database fails, since out/ has been removed by prepare.
             return "+Не удалось скопировать файл " + t.school + " в " + t.Updater("out/" + copyName) + " (";
         },
         {}},
        {"no template",
         [](UpdateBaseAD& t) {
             // Here the school database is copied first and only the template copy fails, which is
             // why out/ ends up holding the copy alone.
             std::filesystem::remove(platform::ToFsPath(t.Updater("res/MainBase.accdb")));
         },
         [](UpdateBaseAD& t) { return t.school; },
         {},
         [](UpdateBaseAD& t) {
             return "+Не удалось скопировать файл " + t.Updater("res/MainBase.accdb") + " в " +
                    t.Updater("out/MainBase.accdb") + " (";
         },
         {copyName}},
        {"a file named like the template, letter case aside",
         [](UpdateBaseAD& t) {
             // The name differs from MainBase.accdb only in letter case. The run refuses it with a
             // box before anything is copied, so out/ stays empty.
             std::filesystem::copy_file(platform::ToFsPath(t.school),
                                        platform::ToFsPath(t.Updater("in/mainbase.ACCDB")));
         },
         [](UpdateBaseAD& t) { return t.Updater("in/mainbase.ACCDB"); },
         {Box("Выбран файл MainBase.accdb: так называется новая главная база данных, и его данные не могут "
              "быть "
              "перенесены. Выберите базу данных программы \"Автошкола\".")},
         [](UpdateBaseAD&) { return ""; },
         {}},
        {"a file that is no database",
         [](UpdateBaseAD& t) { t.f.dir.write("updater/in/Автошкола Минск.accdb", "это не база данных"); },
         [](UpdateBaseAD& t) { return t.school; },
         {{BoxRecord::System, "Нераспознаваемый формат базы данных \"" + Updater("out/" + copyName) + "\".",
           "Ошибка!", 48}},
         [](UpdateBaseAD&) { return ""; },
         {copyName, "MainBase.accdb"}},
        {"a password other than the main database password",
         [](UpdateBaseAD& t) {
             // Rebuilds the school database under a different password. Both copies succeed and
             // the connection is what fails, with the engine's password error.
             std::filesystem::remove(platform::ToFsPath(t.school));
             testing_support::MakeSchoolBase(t.school, "Zz9yXx8wVv7uTt6s");
         },
         [](UpdateBaseAD& t) { return t.school; },
         {{BoxRecord::System, "Недопустимый пароль.", "Ошибка!", 48}},
         [](UpdateBaseAD&) { return ""; },
         {copyName, "MainBase.accdb"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the kit as SetUp makes it.
        std::filesystem::remove_all(platform::ToFsPath(Updater("")));
        // remove_all has already wiped every case's leftovers, files added to in/ included, so
        // SetUp rebuilds the kit exactly as a fresh test would see it.
        SetUp();
        c.prepare(*this);
        // Cleared after prepare, so only the run's own lines and boxes are compared; f is shared
        // by all the cases.
        log.Clear();
        f.port.boxes.clear();
        Run(c.answer(*this));

        const std::vector<std::string> lines = SplitLines(log.Lines());
        const std::string failedCopy = c.failedCopy(*this);
        // Two lines (selection, then "not updated") when no copy failed, and three with the
        // failed-copy line between them. ASSERT ends the case before lines[1] could be read out of
        // range.
        ASSERT_EQ(lines.size(), failedCopy.empty() ? 2u : 3u) << log.Lines();
        EXPECT_EQ(lines.front(), "+Выбор базы данных \"Автошкола\"...");
        if (!failedCopy.empty()) {
            // rfind with position 0 can only match at the start, so this is a starts-with test.
            EXPECT_EQ(lines[1].rfind(failedCopy, 0), 0u) << lines[1];
        }
        EXPECT_EQ(lines.back(), "+База данных не обновлена ...");
        std::vector<BoxRecord> boxes = Dialog();
        boxes.insert(boxes.end(), c.boxes.begin(), c.boxes.end());
        EXPECT_EQ(f.port.boxes, boxes);
        EXPECT_FALSE(f.fm->DatabaseUpdated());
        EXPECT_FALSE(f.fm->ADOConnection2.Connected());
        EXPECT_EQ(FilesIn(Updater("out")), c.out);
        // Both copies were made before the connection failed, so the new main database must still
        // match the template byte for byte.
        if (c.out.count("MainBase.accdb")) {
            // The connection failed after the copies: the new main database stays as copied.
            EXPECT_EQ(Bytes(Updater("out/MainBase.accdb")), Bytes(Updater("res/MainBase.accdb")));
        }
    }
}

TEST_F(UpdateBaseAD, AFailedStepShowsItsBoxAndTheRunGoesOn) {
    // spravka without spravka_type: the probe fails and so does the creation.
    std::filesystem::remove(platform::ToFsPath(school));
    // The extra statement leaves a spravka table without spravka_type, so both the probe and the
    // creation of the table fail.
    testing_support::MakeSchoolBase(school, kMain, {"CREATE TABLE spravka (spravka_id INTEGER)"});
    Run(school);
    // In the fresh-base lines, index 0 is the probe, 1 "absent", 2 "creating" and 3 the first
    // "ok". The failed creation replaces index 3 with the two error lines.
    std::vector<std::string> lines = kStepsOnAFreshBase;
    lines.erase(lines.begin() + 3); // "статус - ок"
    lines.insert(lines.begin() + 3,
                 {"+Внимание! Ошибка обновления базы данных!", "+Невозможно создать таблицу!"});
    EXPECT_EQ(log.Lines(), LogRecorder::Of(Concat(Concat({"+Выбор базы данных \"Автошкола\"..."}, lines),
                                                  {"+База данных обновлена ..."})));
    std::vector<BoxRecord> boxes = Dialog();
    // Only the failed step raises a box; every later step runs without one.
    boxes.push_back(Box("Возникла ошибка при создании таблицы \"Справка\""));
    EXPECT_EQ(f.port.boxes, boxes);
    // The log still ends with the "updated" line, yet DatabaseUpdated stays false after a failed
    // step.
    EXPECT_FALSE(f.fm->DatabaseUpdated());
    // The later steps and the copies ran.
    EXPECT_EQ(QueryRows(Updater("out/Автошкола Минск.accdb"), kMain, "Select grafik_hours_id from gruppa"),
              "-1|-1");
    // The car rows are still appended after the failed step.
    EXPECT_EQ(Main("Select car_name from car"), "УАЗ-469|Лада Веста|КамАЗ-5320");
}

// The school database sits at Автошкола/base/SchoolBase.accdb under the fixture's folder.
// UpdateBase works on that file in place, with no copies.
class UpdateBase : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(platform::ToFsPath(f.dir.file("Автошкола/base")));
        testing_support::MakeSchoolBase(school, kMain);
    }
    // Stores the path under SchoolBase/path in the registry. With a path recorded, UpdateBase runs
    // without asking for the file, as the first test shows.
    void Record(const std::string& path) { f.registry->Open()->WriteString("SchoolBase", "path", path); }
    std::string Rows(const std::string& select) { return QueryRows(school, kMain, select); }
    // Checks the upgraded form: the new diploma columns are Null, student.gibdd_id is Null for all
    // three students, and gibdd exists with exactly these field names and types, read through
    // AdoTable.
    void ExpectUpgraded() {
        EXPECT_EQ(Rows("Select diploma_num, diploma_theory_num, diploma_pract_num from diploma"),
                  "АА 000101,NULL,NULL");
        EXPECT_EQ(Rows("Select student_fam, gibdd_id from student"), "Петров,NULL|Сидорова,NULL|О'Нил,NULL");
        platform::db::AdoConnection c;
        c.SetConnectionString(platform::db::BuildConnectionText(school, kMain));
        platform::db::AdoTable t(&c);
        t.SetTableName("gibdd");
        t.Open();
        std::string defs;
        // Each definition is written as "name:type " with a trailing space, which the expected
        // string keeps.
        for (const auto& d : t.FieldDefs())
            defs += d.name + ":" + platform::db::FieldTypeName(d.dataType) + " ";
        EXPECT_EQ(defs, "gibdd_id:AutoInc student_id:Integer prichina_zameny_id:Integer prepod_id:Integer "
                        "Instruktor_id:Integer theory_num:Integer square_num:Integer city_num:Integer ");
    }
    void ExpectFinished() {
        // The state after a finished run: a caption reporting success, the button disabled, and
        // the updated flag set.
        EXPECT_EQ(f.fm->Button3.Caption(), "2. Обновление успешно...");
        EXPECT_FALSE(f.fm->Button3.Enabled());
        EXPECT_TRUE(f.fm->DatabaseUpdated());
    }
    void ExpectUnfinished() {
        // The state after an unfinished run: the button is back to its first caption, enabled
        // again, and the flag is not set.
        EXPECT_EQ(f.fm->Button3.Caption(), "Обновить программу");
        EXPECT_TRUE(f.fm->Button3.Enabled());
        EXPECT_FALSE(f.fm->DatabaseUpdated());
    }

    WindowFixture f{MainPassword()};
    LogRecorder log{f.fm->ListBox1};
    std::string school = f.dir.file("Автошкола/base/SchoolBase.accdb");
    // A full run logs the same line twice; the failure cases below show one line per stage
    // reached.
    const std::string kTwoLines = LogRecorder::Of({" Работа с базой данных...", " Работа с базой данных..."});
};

TEST_F(UpdateBase, UpgradesTheRecordedDatabaseInPlaceWithoutAQuestion) {
    // Records the path so UpdateBase finds the file without a dialog.
    Record(school);
    f.fm->UpdateBase();
    EXPECT_EQ(log.Lines(), kTwoLines);
    EXPECT_TRUE(f.port.boxes.empty());
    ExpectUpgraded();
    ExpectFinished();

    // Upgraded already: the probes alone; a row written meanwhile stays.
    {
        // Writes a gibdd row and a diploma value between the runs. The block ends this connection
        // before the second run opens the file.
        platform::db::AdoConnection c;
        c.SetConnectionString(platform::db::BuildConnectionText(school, kMain));
        platform::db::AdoQuery q(&c);
        q.SQL.Add("INSERT INTO gibdd (student_id, theory_num) VALUES (1, 5)");
        q.ExecSQL();
        q.SQL.Clear();
        q.SQL.Add("UPDATE diploma SET diploma_theory_num = 4");
        q.ExecSQL();
    }
    log.Clear();
    // On an upgraded database the run only probes. The row and the value written above survive, so
    // nothing is dropped or recreated.
    f.fm->UpdateBase();
    EXPECT_EQ(log.Lines(), kTwoLines);
    EXPECT_EQ(Rows("Select student_id, theory_num from gibdd"), "1,5");
    EXPECT_EQ(Rows("Select diploma_theory_num from diploma"), "4");
    ExpectFinished();
}

TEST_F(UpdateBase, AsksForTheFileWhenNoneIsRecorded) {
    // Nothing is recorded, so the run shows a plain box, then the dialog, which this queued answer
    // satisfies.
    f.port.fileDialogAnswers.push_back(school);
    f.fm->UpdateBase();
    const std::string dir = f.fm->Env().updaterDir;
    EXPECT_EQ(f.port.boxes,
              (std::vector<BoxRecord>{
                  {BoxRecord::Plain, "Файл базы данных не найден. Укажите его вручную... ", "", 0},
                  {BoxRecord::FileDialog, "Файл базы данных |*.accdb", dir, 0}}));
    ExpectUpgraded();
    ExpectFinished();

    // Cancelled, or the dialog failing: a message, and nothing else changes.
    struct Case {
        bool fails;
        std::string message;
    } cases[] = {
        {false, "Обновление прервано! "},
        {true, "Не удалось найти файл базы данных! Пожалуйста, откройте программу \"Автошкола. Велеста\", "
               "удостоверьтесь что программа работает корректно и закройте ее.  После этого попробуйте снова "
               "установить обновление!"},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each case, so the file found in the first half of the test is not
        // picked up. No answer is queued, so with fileDialogFails false the dialog is cancelled.
        WindowFixture other{MainPassword()};
        other.port.fileDialogFails = c.fails;
        other.fm->UpdateBase();
        EXPECT_EQ(other.port.boxes,
                  (std::vector<BoxRecord>{
                      {BoxRecord::Plain, "Файл базы данных не найден. Укажите его вручную... ", "", 0},
                      {BoxRecord::FileDialog, "Файл базы данных |*.accdb", other.fm->Env().updaterDir, 0},
                      {BoxRecord::Plain, c.message, "", 0}}));
        // The run stops before logging anything and before setting any connection text.
        EXPECT_TRUE(other.fm->ListBox1.Items().empty());
        EXPECT_EQ(other.fm->Button3.Caption(), "Обновить программу");
        EXPECT_TRUE(other.fm->Button3.Enabled());
        EXPECT_FALSE(other.fm->ADOConnection1.Connected());
        EXPECT_EQ(other.fm->ADOConnection1.ConnectionString(), "");
    }
}

TEST_F(UpdateBase, AddsOnlyWhatIsMissing) {
    std::filesystem::remove(platform::ToFsPath(school));
    // The database already has diploma_theory_num (set to 3) and student.gibdd_id, plus a gibdd
    // table of a different shape.
    testing_support::MakeSchoolBase(school, kMain,
                                    {" ALTER TABLE diploma ADD COLUMN diploma_theory_num  INTEGER",
                                     "UPDATE diploma SET diploma_theory_num = 3",
                                     " ALTER TABLE student ADD COLUMN gibdd_id  INTEGER",
                                     "CREATE TABLE gibdd (gibdd_id INTEGER, note VARCHAR(10))"});
    Record(school);
    f.fm->UpdateBase();
    EXPECT_EQ(log.Lines(), kTwoLines);
    // The existing column keeps its value 3; only diploma_pract_num is added, as Null.
    EXPECT_EQ(Rows("Select diploma_theory_num, diploma_pract_num from diploma"), "3,NULL");
    EXPECT_EQ(Rows("Select * from gibdd"), ""); // the table that was there stays as it was
    // The gibdd table that was there is not replaced, so it still has no student_id column.
    EXPECT_THROW(Rows("Select student_id from gibdd"), platform::db::EngineError);
    ExpectFinished();
}

// The statements are not guarded: the first that fails ends the run with the
// engine's error, and what ran before it stays done.
TEST_F(UpdateBase, AFailedStatementEndsTheRunWithTheEnginesError) {
    // Each case has a database built from these statements, the start of the error text, and the
    // log up to the failure.
    struct Case {
        const char* what;
        std::vector<std::string> database; // empty: no file at the recorded path
        std::string error;
        std::string lines;
    } cases[] = {
        {"no table diploma",
         {"CREATE TABLE student (student_id INTEGER)"},
         "Ядру базы данных не удается найти входную таблицу или запрос \"diploma\".",
         LogRecorder::Of({" Работа с базой данных..."})},
        {"no table student (the diploma columns are added before)",
         {"CREATE TABLE diploma (diploma_id INTEGER)"},
         "Ядру базы данных не удается найти входную таблицу или запрос \"student\".",
         LogRecorder::Of({" Работа с базой данных...", " Работа с базой данных..."})},
        {"the recorded file does not exist",
         {},
         "Не удается найти файл",
         LogRecorder::Of({" Работа с базой данных..."})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own fixture and records its own file at the fixture's root.
        WindowFixture own{MainPassword()};
        LogRecorder ownLog(own.fm->ListBox1);
        const std::string path = own.dir.file("SchoolBase.accdb");
        // An empty statement list builds no file, so the recorded path points at nothing.
        if (!c.database.empty())
            testing_support::MakeDatabase(path, kMain, c.database);
        own.registry->Open()->WriteString("SchoolBase", "path", path);
        try {
            own.fm->UpdateBase();
            ADD_FAILURE() << "no error";
        } catch (const platform::db::EngineError& e) {
            // A starts-with check, since the engine may add more text after the message.
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
            // The password in the connection text must not leak into the error message.
            EXPECT_EQ(std::string(e.what()).find(kMain), std::string::npos);
        }
        EXPECT_EQ(ownLog.Lines(), c.lines);
        EXPECT_TRUE(own.port.boxes.empty());
        EXPECT_EQ(own.fm->Button3.Caption(), "Обновить программу");
        EXPECT_TRUE(own.fm->Button3.Enabled());
        // The run does not create a missing file at the recorded path.
        if (c.database.empty()) {
            EXPECT_FALSE(std::filesystem::exists(platform::ToFsPath(path)));
        }
    }
    // The diploma columns added before the error stay.
    WindowFixture own{MainPassword()};
    // A separate run on a database with diploma but no student, to look at what the failure left
    // behind.
    const std::string path = own.dir.file("SchoolBase.accdb");
    testing_support::MakeDatabase(path, kMain, {"CREATE TABLE diploma (diploma_id INTEGER)"});
    own.registry->Open()->WriteString("SchoolBase", "path", path);
    EXPECT_THROW(own.fm->UpdateBase(), platform::db::EngineError);
    // diploma has no rows, so the result is empty, but the select does not throw: both columns
    // were added before the student step failed.
    EXPECT_EQ(QueryRows(path, kMain, "Select diploma_theory_num, diploma_pract_num from diploma"), "");
}

// A probe of an earlier operation can leave ADOConnection1 open on another
// file; the run closes it before it sets its own connection text.
TEST_F(UpdateBase, RunsAfterAnOperationThatLeftTheConnectionOpenOnAnotherFile) {
    const std::string other = f.dir.file("other.accdb");
    testing_support::MakeSchoolBase(other, kMain);
    // Leaves the window connected to another school database with the same password.
    ASSERT_TRUE(f.fm->connectToBaseUser(other, kMain));
    ASSERT_TRUE(f.fm->AddColumnGruppa()); // its probe stays open
    f.fm->AddColumnGruppa();
    // After the two AddColumnGruppa calls, ADOQuery1 must still be active on the other file for
    // this test to mean anything.
    ASSERT_TRUE(f.fm->ADOQuery1.Active());
    Record(school);
    log.Clear();
    f.fm->UpdateBase();
    // The run still logs both lines and upgrades the recorded file, not the one the connection was
    // open on.
    EXPECT_EQ(log.Lines(), kTwoLines);
    ExpectUpgraded();
    ExpectFinished();
    // The other database was not upgraded: its student table still has no gibdd_id.
    EXPECT_THROW(QueryRows(other, kMain, "Select gibdd_id from student"), platform::db::EngineError);
}

} // namespace
