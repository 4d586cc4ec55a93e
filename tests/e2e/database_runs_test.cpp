// The upgrade runs as support staff start them: the executable copied alone
// into a folder with update_3_6.ini, res/MainBase.accdb, in/ and out/ beside
// it, run with --run and a database file for the file dialog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/archives.h"
#include "support/kit_databases.h"
#include "support/shell.h"

using namespace testing_support;
using ::testing::HasSubstr;

namespace {

const std::string kMain = "Rt5yU7iO9pA2sD4f";

class DatabaseRuns : public ::testing::Test {
protected:
    void SetUp() override {
        const char* exe = std::getenv("UPDATE_3_6_EXE");
        ASSERT_NE(exe, nullptr);
        for (const char* folder : {"support/res", "support/in", "support/out", "cwd"})
            std::filesystem::create_directories(d.path() / folder);
        std::filesystem::copy_file(exe, d.path() / "support" / "update_3_6");
        std::filesystem::permissions(d.path() / "support" / "update_3_6", std::filesystem::perms::owner_all);
        d.write("support/update_3_6.ini", "[database]\nmain_password = " + kMain + "\n");
        MakeMainBaseTemplate(d.file("support/res/MainBase.accdb"), kMain);
        MakeSchoolBase(d.file("support/in/Автошкола.accdb"), kMain);
    }

    Outcome Run(const std::string& args) {
        const Outcome o = RunCaught(
            "cd " + Quote(d.file("cwd")) + " && env -u UPDATE_3_6_SETTINGS UPDATE_3_6_REGISTRY=" +
                Quote(d.file("registry.reg")) + " " + Quote(d.file("support/update_3_6")) + " " + args,
            d);
        EXPECT_EQ(o.out.find(kMain), std::string::npos) << "the password never shows";
        EXPECT_EQ(o.err.find(kMain), std::string::npos) << "the password never shows";
        return o;
    }

    TempDir d;
};

TEST_F(DatabaseRuns, UpdateBaseADUpgradesTheChosenFileAndAnswersByItsExitCode) {
    const Outcome o = Run("--run UpdateBase_AD " + Quote(d.file("support/in/Автошкола.accdb")));
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(
        o.out.rfind("Выбор базы данных \"Автошкола\"...\nПроверка существования таблицы справка... \n", 0),
        0u)
        << o.out;
    EXPECT_THAT(o.out, HasSubstr("\nОбновление таблицы Instruktor = успешно\nБаза данных обновлена ...\n"));
    EXPECT_EQ(QueryRows(d.file("support/out/MainBase.accdb"), kMain, "Select car_name, car_ad from car"),
              "УАЗ-469,True|Лада Веста,True|КамАЗ-5320,True");
    EXPECT_EQ(QueryRows(d.file("support/out/Автошкола.accdb"), kMain, "Select check_1 from grafik_hours"),
              "True|True");

    // No file: the dialog is cancelled. A file that is not there: the dialog refuses it.
    for (const std::string& args : {std::string("--run UpdateBase_AD"),
                                    "--run UpdateBase_AD " + Quote(d.file("support/in/nope.accdb"))}) {
        const Outcome cancelled = Run(args);
        EXPECT_EQ(cancelled.code, 1);
        EXPECT_EQ(cancelled.out, "Выбор базы данных \"Автошкола\"...\nБаза данных не обновлена ...\n");
        EXPECT_THAT(cancelled.err, HasSubstr("отменено"));
    }

    // A wrong main database password in the settings: the provider's error, exit 1.
    d.write("support/update_3_6.ini", "[database]\nmain_password = Aa1Bb2Cc3Dd4Ee5F\n");
    const Outcome wrong = Run("--run UpdateBase_AD " + Quote(d.file("support/in/Автошкола.accdb")));
    EXPECT_EQ(wrong.code, 1);
    EXPECT_EQ(wrong.err, "Ошибка!: Недопустимый пароль.\n");
    EXPECT_THAT(wrong.out, HasSubstr("База данных не обновлена ...\n"));
    EXPECT_EQ(wrong.err.find("Aa1Bb2Cc3Dd4Ee5F"), std::string::npos);
    EXPECT_EQ(Run("--run UpdateBase_AD a b").code, 2);
}

TEST_F(DatabaseRuns, UpdateBaseUpgradesTheRecordedFileOrTheOneGiven) {
    const std::string school = d.file("support/in/Автошкола.accdb");
    // Nothing recorded: the given file answers the dialog after the message.
    const Outcome given = Run("--run UpdateBase " + Quote(school));
    EXPECT_EQ(given.code, 0) << given.err;
    EXPECT_EQ(given.out, "Работа с базой данных...\nРабота с базой данных...\n");
    EXPECT_EQ(given.err, "update_3_6: Файл базы данных не найден. Укажите его вручную... \n");
    EXPECT_EQ(QueryRows(school, kMain, "Select diploma_theory_num, diploma_pract_num from diploma"),
              "NULL,NULL");

    // Recorded: no question; a second run only probes.
    platform::MakeHiveRegistry(d.file("registry.reg"))->Open()->WriteString("SchoolBase", "path", school);
    const Outcome recorded = Run("--run UpdateBase");
    EXPECT_EQ(recorded.code, 0) << recorded.err;
    EXPECT_EQ(recorded.out, "Работа с базой данных...\nРабота с базой данных...\n");
    EXPECT_EQ(recorded.err, "");

    // A recorded file that is not there: the engine's error ends the run.
    platform::MakeHiveRegistry(d.file("registry.reg"))
        ->Open()
        ->WriteString("SchoolBase", "path", d.file("gone.accdb"));
    const Outcome gone = Run("--run UpdateBase");
    EXPECT_EQ(gone.code, 1);
    EXPECT_THAT(gone.err, HasSubstr("Не удается найти файл \"" + d.file("gone.accdb") + "\"."));
    EXPECT_FALSE(std::filesystem::exists(d.path() / "gone.accdb"));
}

} // namespace
