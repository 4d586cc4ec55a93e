// The update without a window, through the executable copied alone into a
// folder with res/ beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/copied_updater.h"

using namespace testing_support;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// Adds to CopiedUpdater only a release builder; each test runs the copied updater and checks its
// exit code, both output streams, the kit's files and the stamps read back through Version.
class SilentUpdate : public CopiedUpdater {
protected:
    // Packs a two-file tree into support/res/res_ad.zip under the copied updater's password; the
    // 70000-byte template sits one folder deeper, so the listing shows two folder entries before
    // the files.
    void Release() {
        d.write("tree/ВУС дорвет/Справка.txt", "справка");
        d.write("tree/ВУС дорвет/base/шаблон.dot", std::string(70000, 't'));
        Pack(d, d.file("tree"), d.file("support/res/res_ad.zip"), kCopiedPassword);
    }
};

TEST_F(SilentUpdate, SilentUpdateUnpacksStampsAndExitsZero) {
    Release();
    const Outcome o = Run("--silent");
    EXPECT_EQ(o.code, 0) << o.err;
    // Standard output is compared whole: the header naming the kit, each entry in archive order
    // (both folders, then the deeper template before Справка.txt), the registry step and the
    // closing line.
    EXPECT_EQ(o.out,
              "\nНачинаю распаковку файлов в папку: " + kit +
                  "\nВУС дорвет/\nВУС дорвет/base/\nВУС дорвет/base/шаблон.dot\nВУС дорвет/Справка.txt\n"
                  "Копирование файлов завершено\n\n\nОбновляем записи реестра...\n\n"
                  "Процедура обновления успешно завершена...\n");
    // On success nothing at all goes to standard error.
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(d.read("kit/ВУС дорвет/Справка.txt"), "справка");
    EXPECT_EQ(Version("vus_dorvet"), "3.6");
    EXPECT_EQ(Version("SchoolBase"), "3.6");
    EXPECT_EQ(Version("VUS_dop"), "3.6");
}

// Without Release there is no archive, so the run fails before unpacking and vus_dorvet keeps the
// 3.5 the kit starts with.
TEST_F(SilentUpdate, SilentUpdateWithoutArchiveExitsOneAndStampsNothing) {
    const Outcome o = Run("--silent");
    EXPECT_EQ(o.code, 1);
    EXPECT_THAT(o.out, HasSubstr("Ошибка распаковки: не найден файл архива\n"));
    EXPECT_THAT(o.out, HasSubstr("Процедура обновления не завершена"));
    EXPECT_EQ(Version("vus_dorvet"), "3.5");
}

TEST_F(SilentUpdate, FailedCheckGoesToStandardErrorAsCaptionAndText) {
    // With the kit's dorvet.exe gone, the check before unpacking fails: caption and text share one
    // line on standard error joined by ": ", and standard output stays empty, so no unpacking
    // began.
    std::filesystem::remove(d.path() / "kit" / "ВУС дорвет" / "dorvet.exe");
    Release();
    const Outcome o = Run("--silent");
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "Ошибка: Программа не найдена! Повторите попытку!\n");
    EXPECT_EQ(o.out, "");
}

TEST_F(SilentUpdate, WrongPasswordIsRefusedBeforeAnythingIsUnpacked) {
    WriteRefusing("wrong", d.file("support/res/res_ad.zip"), [this] { Release(); });
    // The settings name "wrong" as the archive password; the first entry is skipped with a
    // password error, the run stops with code 1, Справка.txt is never written and no stamp
    // changes.
    d.write("support/update_3_6.ini", "[archive]\npassword = wrong\n");
    const Outcome o = Run("--silent");
    EXPECT_EQ(o.code, 1);
    // The prompt comes once, for the first encrypted entry, and is cancelled.
    EXPECT_EQ(o.err, "ВУС дорвет/base/шаблон.dot: пароль архива не подходит к этому файлу (файл пропущен)\n"
                     "Неудачно!: Ошибка обновления!\n");
    EXPECT_THAT(o.out, HasSubstr("Ошибка: пароль архива обновления не подходит к его файлам\n"));
    EXPECT_FALSE(std::filesystem::exists(d.path() / "kit" / "ВУС дорвет" / "Справка.txt"));
    // The password taken from the settings must not be echoed in the error text.
    EXPECT_EQ(o.err.find("wrong"), std::string::npos) << "the password never shows";
    EXPECT_EQ(Version("vus_dorvet"), "3.5");
}

// CopyRes unpacks into the folder given on the command line rather than the kit and stamps
// nothing, so vus_dorvet stays 3.5.
TEST_F(SilentUpdate, RunCopyResUnpacksIntoTheGivenFolder) {
    Release();
    const Outcome o = Run("--run CopyRes " + Quote(d.file("elsewhere")));
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_THAT(o.out, HasSubstr("Начинаю распаковку файлов в папку: " + d.file("elsewhere") + "\n"));
    EXPECT_EQ(d.read("elsewhere/ВУС дорвет/Справка.txt"), "справка");
    EXPECT_EQ(Version("vus_dorvet"), "3.5");
}

TEST_F(SilentUpdate, WithTheVendorsKeyOnlyAnArchiveItSignedIsUnpacked) {
    MakeSigningKeys(d, "keys");
    d.write("tree/ВУС дорвет/Справка.txt", "справка");
    Pack(d, d.file("tree"), d.file("support/res/res_ad.zip"), kCopiedPassword,
         "--sign " + Quote(d.file("keys/key.pem")));
    // The key beside the settings, named relative to them.
    std::filesystem::create_directories(d.path() / "support/keys");
    // The public key is put in support/keys and named in the settings as keys/vendor.pem, a path
    // relative to the settings file's folder.
    std::filesystem::copy_file(d.path() / "keys/pub.pem", d.path() / "support/keys/vendor.pem");
    d.write("support/update_3_6.ini",
            "[archive]\npassword = " + kCopiedPassword + "\npublic_key = keys/vendor.pem\n");
    // The signed bytes are kept so each pass of the loop can restore them.
    const std::string signedArchive = d.read("support/res/res_ad.zip");

    // Altered after signing, then without its signature: refused before
    // anything is unpacked, with the error box and its line, exit code 1.
    const fs::path sig = d.path() / "support/res/res_ad.zip.sig", kept = d.path() / "sig.kept";
    // Two passes: first the signature file is present but the archive is altered, then the archive
    // is intact but its signature file is gone.
    for (const char* refusal : {"Ошибка: Подпись архива ", "не подписан: нет файла подписи"}) {
        if (fs::exists(sig))
            d.write("support/res/res_ad.zip", signedArchive + "tail");
        const Outcome o = Run("--silent");
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.err, "Неудачно!: Ошибка обновления!\n");
        EXPECT_THAT(o.out, HasSubstr(refusal));
        EXPECT_THAT(o.out, HasSubstr("Процедура обновления не завершена"));
        EXPECT_FALSE(fs::exists(d.path() / "kit/ВУС дорвет/Справка.txt"));
        EXPECT_EQ(Version("vus_dorvet"), "3.5");
        // The signed archive is restored and the signature moved aside to kept, so the second pass
        // meets an intact archive with no signature file.
        d.write("support/res/res_ad.zip", signedArchive);
        if (fs::exists(sig))
            fs::rename(sig, kept);
    }

    // With the signature back beside the untouched archive the check passes, the files are
    // unpacked and vus_dorvet is stamped 3.6.
    fs::rename(kept, sig);
    const Outcome o = Run("--silent");
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    EXPECT_EQ(d.read("kit/ВУС дорвет/Справка.txt"), "справка");
    EXPECT_EQ(Version("vus_dorvet"), "3.6");
}

// Usage errors exit 2: an extra word after --silent, CopyRes without its folder, an unknown
// option; --help exits 0 and names the commands and the registry variable.
TEST_F(SilentUpdate, BadUsageExitsTwoAndHelpListsTheCommands) {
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
