// The updater as support staff use it: the executable copied alone into a
// folder with res/ beside it, run without a window.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/archives.h"

using namespace testing_support;
using ::testing::HasSubstr;

namespace {

const std::string kPassword = "Zx8Cv7Bn6Mm5Lk4Jh3Gf2Ds1Aq9Wp0Ee";

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

class CopiedUpdater : public ::testing::Test {
protected:
    void SetUp() override {
        const char* exe = std::getenv("UPDATE_3_6_EXE");
        ASSERT_NE(exe, nullptr);
        std::filesystem::create_directories(d.path() / "support" / "res");
        std::filesystem::copy_file(exe, d.path() / "support" / "update_3_6");
        std::filesystem::permissions(d.path() / "support" / "update_3_6", std::filesystem::perms::owner_all);
        d.write("support/update_3_6.ini", "[archive]\npassword = " + kPassword + "\n");
        kit = d.str() + "kit/";
        d.write("kit/ВУС дорвет/dorvet.exe", "MZ");
        d.write("kit/ВУС дорвет/base/MainBase.accdb", "db");
        auto key = platform::MakeHiveRegistry(d.file("registry.reg"))->Open();
        key->WriteString("vus_dorvet", "ProgrammPath", kit + "ВУС дорвет/");
        key->WriteString("vus_dorvet", "ProgrammVersion", "3.5");
    }

    void Release() {
        d.write("tree/ВУС дорвет/Справка.txt", "справка");
        d.write("tree/ВУС дорвет/base/шаблон.dot", std::string(70000, 't'));
        Pack(d, d.file("tree"), d.file("support/res/res_ad.zip"), kPassword);
    }

    // Runs the copied executable with the settings beside it (the test
    // environment's UPDATE_3_6_SETTINGS is taken away) and the temporary hive.
    Outcome Run(const std::string& args) {
        const std::string cmd =
            "cd " + Quote(d.file("cwd")) +
            " && env -u UPDATE_3_6_SETTINGS UPDATE_3_6_REGISTRY=" + Quote(d.file("registry.reg")) + " " +
            Quote(d.file("support/update_3_6")) + " " + args + " >" + Quote(d.file("out.txt")) + " 2>" +
            Quote(d.file("err.txt"));
        std::filesystem::create_directories(d.path() / "cwd");
        const int status = std::system(cmd.c_str());
        Outcome o;
        o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        o.out = d.read("out.txt");
        o.err = d.read("err.txt");
        return o;
    }

    std::string Version(const std::string& section) {
        return platform::MakeHiveRegistry(d.file("registry.reg"))
            ->Open()
            ->ReadString(section, "ProgrammVersion", "-");
    }

    TempDir d;
    std::string kit;
};

TEST_F(CopiedUpdater, SilentUpdateUnpacksStampsAndExitsZero) {
    Release();
    const Outcome o = Run("--silent");
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out,
              "\nНачинаю распаковку файлов в папку: " + kit +
                  "\nВУС дорвет/\nВУС дорвет/base/\nВУС дорвет/base/шаблон.dot\nВУС дорвет/Справка.txt\n"
                  "Копирование файлов завершено\n\n\nОбновляем записи реестра...\n\n"
                  "Процедура обновления успешно завершена...\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(d.read("kit/ВУС дорвет/Справка.txt"), "справка");
    EXPECT_EQ(Version("vus_dorvet"), "3.6");
    EXPECT_EQ(Version("SchoolBase"), "3.6");
    EXPECT_EQ(Version("VUS_dop"), "3.6");
}

TEST_F(CopiedUpdater, SilentUpdateWithoutArchiveExitsOneAndStampsNothing) {
    const Outcome o = Run("--silent");
    EXPECT_EQ(o.code, 1);
    EXPECT_THAT(o.out, HasSubstr("Ошибка распаковки: не найден файл архива\n"));
    EXPECT_THAT(o.out, HasSubstr("Процедура обновления не завершена"));
    EXPECT_EQ(Version("vus_dorvet"), "3.5");
}

TEST_F(CopiedUpdater, FailedCheckGoesToStandardErrorAsCaptionAndText) {
    std::filesystem::remove(d.path() / "kit" / "ВУС дорвет" / "dorvet.exe");
    Release();
    const Outcome o = Run("--silent");
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "Ошибка: Программа не найдена! Повторите попытку!\n");
    EXPECT_EQ(o.out, "");
}

TEST_F(CopiedUpdater, WrongPasswordIsRefusedBeforeAnythingIsUnpacked) {
    Release();
    d.write("support/update_3_6.ini", "[archive]\npassword = wrong\n");
    const Outcome o = Run("--silent");
    EXPECT_EQ(o.code, 1);
    // The prompt comes once, for the first encrypted entry, and is cancelled.
    EXPECT_EQ(o.err, "ВУС дорвет/base/шаблон.dot: the archive password does not open this entry (skipped)\n"
                     "Неудачно!: Ошибка обновления!\n");
    EXPECT_THAT(o.out, HasSubstr("Ошибка: пароль архива обновления не подходит к его файлам\n"));
    EXPECT_FALSE(std::filesystem::exists(d.path() / "kit" / "ВУС дорвет" / "Справка.txt"));
    EXPECT_EQ(o.err.find("wrong"), std::string::npos) << "the password never shows";
    EXPECT_EQ(Version("vus_dorvet"), "3.5");
}

TEST_F(CopiedUpdater, RunCopyResUnpacksIntoTheGivenFolder) {
    Release();
    const Outcome o = Run("--run CopyRes " + Quote(d.file("elsewhere")));
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_THAT(o.out, HasSubstr("Начинаю распаковку файлов в папку: " + d.file("elsewhere") + "\n"));
    EXPECT_EQ(d.read("elsewhere/ВУС дорвет/Справка.txt"), "справка");
    EXPECT_EQ(Version("vus_dorvet"), "3.5");
}

TEST_F(CopiedUpdater, BadUsageExitsTwoAndHelpListsTheCommands) {
    EXPECT_EQ(Run("--silent extra").code, 2);
    EXPECT_EQ(Run("--run CopyRes").code, 2);
    EXPECT_EQ(Run("--frobnicate").code, 2);
    const Outcome help = Run("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_THAT(help.out, HasSubstr("--silent"));
    EXPECT_THAT(help.out, HasSubstr("CopyRes DIR"));
    EXPECT_THAT(help.out, HasSubstr("UpdateReestr"));
    EXPECT_THAT(help.out, HasSubstr("UPDATE_3_6_REGISTRY"));
}

} // namespace
