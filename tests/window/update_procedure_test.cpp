#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/kit_fixture.h"
#include "support/refusing_registry.h"

using namespace testing_support;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Last line expected of each run that ends without success once unpacking has begun; the tests
// confirm ProgrammVersion then stays 3.5.
const std::string kFailureLine =
    "Процедура обновления не завершена: ошибка распаковки архива, записи реестра не изменены...";

const std::string D = platform::PathDelim();

// Lists every file and folder under root relative to it, sorted so comparisons don't depend on
// directory order; used to show nothing extra, such as leftover temporary copies, remains.
std::vector<std::string> Files(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(root))
        out.push_back(platform::FromFsPath(std::filesystem::relative(e.path(), root)));
    std::sort(out.begin(), out.end());
    return out;
}

// ---- the checks before anything is changed ----------------------------------------

struct CheckCase {
    const char* label;
    // arrange breaks one precondition on a fixture that would otherwise pass every check; text and
    // caption describe the single App box expected.
    std::function<void(KitFixture&)> arrange;
    std::string text;
    std::string caption;
};

class UpdateChecks : public ::testing::TestWithParam<CheckCase> {};

// Each check must stop before anything changes: no log line, the start button still enabled, the
// hive file byte-identical and the release's a.txt not unpacked.
TEST_P(UpdateChecks, StopWithTheirBoxAndChangeNothing) {
    KitFixture f;
    f.Release({{"a.txt", "new"}});
    GetParam().arrange(f);
    const std::string hiveBefore = f.dir.read("registry.reg");
    f.fm->Button3Click();
    ASSERT_EQ(f.port.boxes.size(), 1u);
    EXPECT_EQ(f.port.boxes[0], (BoxRecord{BoxRecord::App, GetParam().text, GetParam().caption, 0}));
    EXPECT_TRUE(f.LogLines().empty());
    EXPECT_TRUE(f.fm->Button3.Enabled());
    EXPECT_FALSE(f.fm->UpdateCompleted());
    EXPECT_EQ(f.dir.read("registry.reg"), hiveBefore);
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "kit" / "a.txt"));
}

// When MainBasePath is recorded it alone is checked: a recorded path that is missing or is a
// folder fails even though the default file exists, while in launcher_missing a recorded file
// passes with the default removed.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateChecks,
    ::testing::Values(
        CheckCase{"no_record", [](KitFixture& f) { f.WriteHive(""); }, "Не найдена база данных дорвета!",
                  "Ошибка"},
        CheckCase{"database_missing",
                  [](KitFixture& f) {
                      std::filesystem::remove(f.dir.path() / "kit/ВУС дорвет/base/MainBase.accdb");
                  },
                  "Не найдена база данных дорвета!", "Ошибка"},
        CheckCase{"recorded_database_missing",
                  [](KitFixture& f) {
                      f.registry->Open()->WriteString("vus_dorvet", "MainBasePath",
                                                      f.dir.file("elsewhere.accdb"));
                  },
                  "Не найдена база данных дорвета!", "Ошибка"},
        CheckCase{"database_is_a_folder",
                  [](KitFixture& f) {
                      std::filesystem::create_directories(f.dir.path() / "db.accdb");
                      f.registry->Open()->WriteString("vus_dorvet", "MainBasePath", f.dir.file("db.accdb"));
                  },
                  "Не найдена база данных дорвета!", "Ошибка"},
        CheckCase{"launcher_missing",
                  [](KitFixture& f) {
                      // A database at the recorded place will do; the default place does not matter.
                      f.dir.write("other.accdb", "db");
                      f.registry->Open()->WriteString("vus_dorvet", "MainBasePath",
                                                      f.dir.file("other.accdb"));
                      std::filesystem::remove(f.dir.path() / "kit/ВУС дорвет/base/MainBase.accdb");
                      std::filesystem::remove(f.dir.path() / "kit/ВУС дорвет/dorvet.exe");
                  },
                  "Программа не найдена! Повторите попытку!", "Ошибка"},
        CheckCase{"version_missing",
                  [](KitFixture& f) {
                      // Rewriting the hive with only ProgrammPath drops ProgrammVersion, so the
                      // earlier checks pass and the version check stops the run, with a different
                      // caption from the others.
                      f.WriteHive("[HKEY_CURRENT_USER\\Software\\vus_dorvet]\r\n\"ProgrammPath\"=\"" +
                                  f.programmPath + "\"\r\n");
                  },
                  "Не определена версия программы. Во избежание ошибок обновление\r\nобновление проведено не "
                  "будет! Пожалуйста, запустите, а затем закройте ВУС-дорвет!",
                  "Внимание"}),
    [](const auto& p) { return std::string(p.param.label); });

// With no path recorded the launcher is looked for as "falsedorvet.exe" in the
// current folder: only then is the fourth check reached.
TEST(UpdateProcedure, SentinelPathIsTheLastCheck) {
    // The stored text false is the same marker FormShow treats as no path; here it makes the
    // launcher name relative to the current folder, so the test moves into cwd to let that check
    // pass and reach the install-folder check.
    KitFixture f;
    f.Release({{"a.txt", "new"}});
    f.dir.write("db.accdb", "db");
    f.dir.write("cwd/falsedorvet.exe", "MZ");
    auto key = f.registry->Open();
    key->WriteString("vus_dorvet", "ProgrammPath", "false");
    key->WriteString("vus_dorvet", "MainBasePath", f.dir.file("db.accdb"));
    // Releasing the key ends this writer before the window opens the registry itself.
    key.reset();
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(f.dir.path() / "cwd");
    f.fm->Button3Click();
    // The current folder is restored right after the click, before any assertion can end the test,
    // so a failure never leaves later tests in cwd.
    std::filesystem::current_path(cwd);
    ASSERT_EQ(f.port.boxes.size(), 1u);
    EXPECT_EQ(f.port.boxes[0],
              (BoxRecord{BoxRecord::App,
                         "Не найден каталог установки программы. Запустите ВУС-дорвет и модули!  "
                         "Затем снова попытайтесь установить обновление.",
                         "Внимание!", 0}));
    EXPECT_TRUE(f.LogLines().empty());
}

// Reading ProgrammPath as a dword throws out of Button3Click with no box and no log; a second
// click on an empty hive then reaches the no_record check and shows its box, so the exception did
// not leave the run marked as busy.
TEST(UpdateProcedure, UnreadableRecordEndsTheHandlerBeforeAnyCheck) {
    KitFixture f;
    f.WriteHive("[HKEY_CURRENT_USER\\Software\\vus_dorvet]\r\n\"ProgrammPath\"=dword:00000001\r\n");
    EXPECT_THROW(f.fm->Button3Click(), std::exception);
    EXPECT_TRUE(f.port.boxes.empty());
    EXPECT_TRUE(f.LogLines().empty());
    // The guard does not outlive the failed run.
    f.WriteHive("");
    f.fm->Button3Click();
    EXPECT_EQ(f.port.boxes.size(), 1u);
}

// ---- complete and failed runs -----------------------------------------------------

TEST(UpdateProcedure, SuccessfulRunLogsEveryEntryAndStampsTheVersion) {
    // Expected log: the target folder, each archive entry with folders ending in the delimiter,
    // the copy-finished line, blank separators, the registry step and the success line. The file
    // already present is overwritten, the database untouched, and 3.6 goes to three sections but
    // not VUSBase.
    KitFixture f;
    f.dir.write("kit/ВУС дорвет/readme.txt", "old readme");
    f.Release({{"ВУС дорвет/readme.txt", "new readme"}, {"ВУС дорвет/base/Справка.txt", "help"}});
    f.fm->Button3Click();
    EXPECT_TRUE(f.port.boxes.empty());
    EXPECT_THAT(f.LogLines(),
                ElementsAre("", "Начинаю распаковку файлов в папку: " + f.root, "ВУС дорвет" + D,
                            "ВУС дорвет" + D + "base" + D, "ВУС дорвет" + D + "base" + D + "Справка.txt",
                            "ВУС дорвет" + D + "readme.txt", "Копирование файлов завершено", "", "",
                            "Обновляем записи реестра...", "", "Процедура обновления успешно завершена..."));
    // The selection follows the last logged line.
    EXPECT_EQ(f.fm->ListBox1.ItemIndex(), static_cast<int>(f.LogLines().size()) - 1);
    EXPECT_EQ(f.dir.read("kit/ВУС дорвет/readme.txt"), "new readme");
    EXPECT_EQ(f.dir.read("kit/ВУС дорвет/base/Справка.txt"), "help");
    EXPECT_EQ(f.dir.read("kit/ВУС дорвет/base/MainBase.accdb"), "database");
    for (const char* section : {"vus_dorvet", "SchoolBase", "VUS_dop"})
        EXPECT_EQ(f.Read(section, "ProgrammVersion"), "3.6") << section;
    EXPECT_EQ(f.Read("VUSBase", "ProgrammVersion"), "<none>");
    EXPECT_FALSE(f.fm->Button3.Enabled());
    EXPECT_TRUE(f.fm->Button1.Enabled());
    EXPECT_EQ(f.fm->ProgressBar1.Position(), 100);
    EXPECT_TRUE(f.fm->UpdateCompleted());
    // The archive is closed at the end, and messages were pumped during the run, which is what
    // lets the later tests interfere.
    EXPECT_FALSE(f.fm->Archiver.Active());
    EXPECT_GT(f.port.processMessagesCalls, 0);
}

// A missing archive and a folder at its path both give the not-found line and no box; nothing is
// stamped and the button stays enabled, so after the folder is removed and a real archive released
// the same fixture completes on a second click.
TEST(UpdateProcedure, MissingArchiveIsNoSuccessAndKeepsTheButton) {
    for (bool folderOfThatName : {false, true}) {
        KitFixture f;
        if (folderOfThatName)
            std::filesystem::create_directories(platform::ToFsPath(f.ArchivePath()));
        f.fm->Button3Click();
        EXPECT_THAT(f.LogLines(), ElementsAre("", "Начинаю распаковку файлов в папку: " + f.root,
                                              "Ошибка распаковки: не найден файл архива", "", kFailureLine));
        EXPECT_EQ(f.fm->ListBox1.ItemIndex(), 4);
        EXPECT_TRUE(f.port.boxes.empty());
        EXPECT_TRUE(f.fm->Button3.Enabled());
        EXPECT_EQ(f.fm->ProgressBar1.Position(), 0);
        EXPECT_EQ(f.Read("vus_dorvet", "ProgrammVersion"), "3.5");
        EXPECT_EQ(f.Read("SchoolBase", "ProgrammVersion"), "<none>");
        EXPECT_FALSE(f.fm->UpdateCompleted());
        // The run can be repeated once the archive is there.
        f.port.boxes.clear();
        std::filesystem::remove_all(platform::ToFsPath(f.ArchivePath()));
        f.Release({{"a.txt", "a"}});
        f.fm->Button3Click();
        EXPECT_TRUE(f.fm->UpdateCompleted());
        EXPECT_EQ(f.LogLines().back(), "Процедура обновления успешно завершена...");
    }
}

// A file that is not a zip is rejected: one App box, an Ошибка: line with a non-empty message
// between blank lines, no copy-finished line, and, unlike a missing archive, the start button left
// disabled; the kit folder keeps only its earlier files.
TEST(UpdateProcedure, ArchiveThatIsNotZipShowsTheBoxAndClosesTheArchive) {
    KitFixture f;
    f.dir.write("updater/res/res_ad.zip", "MZ this is not an archive");
    f.fm->Button3Click();
    ASSERT_EQ(f.port.boxes.size(), 1u);
    EXPECT_EQ(f.port.boxes[0], (BoxRecord{BoxRecord::App, "Ошибка обновления!", "Неудачно!", 0}));
    const auto lines = f.LogLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], "");
    EXPECT_THAT(lines[3], ::testing::StartsWith("Ошибка: "));
    EXPECT_GT(lines[3].size(), std::string("Ошибка: ").size());
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], kFailureLine);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Копирование файлов завершено"), 0);
    EXPECT_FALSE(f.fm->Button3.Enabled());
    EXPECT_FALSE(f.fm->Archiver.Active());
    EXPECT_EQ(f.Read("vus_dorvet", "ProgrammVersion"), "3.5");
    EXPECT_THAT(Files(f.dir.path() / "kit"),
                ElementsAre("ВУС дорвет", "ВУС дорвет/base", "ВУС дорвет/base/MainBase.accdb",
                            "ВУС дорвет/dorvet.exe"));
}

// An entry the archive password does not open, an entry that fails, a stamp
// the registry refuses: update_transaction_test.cpp.

TEST(UpdateProcedure, PasswordEnteredAtThePromptOpensTheEntry) {
    // The fixture's password differs from kArchivePassword, and the entry opens once the port
    // answers the prompt with kArchivePassword.
    KitFixture f("not the archive password");
    f.Release({{"a.txt", "new a"}});
    f.port.passwordAnswers = {kArchivePassword};
    f.fm->Button3Click();
    EXPECT_EQ(f.dir.read("kit/a.txt"), "new a");
    EXPECT_TRUE(f.fm->UpdateCompleted());
}

// The bar moves by entry count, not size: with four entries each adds 25, whatever their 10,
// 200000, 1 and 5000 bytes. positions records every change; atLog records the bar when a new log
// line first appears during pumping.
TEST(UpdateProcedure, FourEntriesMoveTheBarByQuarters) {
    KitFixture f;
    f.Release({{"1.txt", std::string(10, '1')},
               {"2.txt", std::string(200000, '2')},
               {"3.txt", "3"},
               {"4.txt", std::string(5000, '4')}});
    std::vector<int> positions;
    const auto subscription =
        f.fm->ProgressBar1.Subscribe([&] { positions.push_back(f.fm->ProgressBar1.Position()); });
    std::vector<std::pair<std::string, int>> atLog; // the bar when each entry is logged
    f.port.onProcessMessages = [&] {
        const auto& items = f.fm->ListBox1.Items();
        // A line is recorded only when the last log item changes, so repeated pumping during one
        // entry adds no duplicates.
        if (!items.empty() && (atLog.empty() || atLog.back().first != items.back()))
            atLog.emplace_back(items.back(), f.fm->ProgressBar1.Position());
    };
    f.fm->Button3Click();
    ASSERT_TRUE(f.fm->UpdateCompleted());
    EXPECT_EQ(positions.front(), 0);
    EXPECT_EQ(positions.back(), 100);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // When the second, third and fourth entries start, the bar stands at 25, 50, 75.
    std::map<std::string, int> at(atLog.begin(), atLog.end());
    EXPECT_EQ(at["2.txt"], 25);
    EXPECT_EQ(at["3.txt"], 50);
    EXPECT_EQ(at["4.txt"], 75);
}

// ---- what the message pumping lets the user do meanwhile --------------------------

TEST(UpdateProcedure, NoSecondStartWhileUnpacking) {
    // Each pump clicks Button3 again; the run must disable the button and ignore the nested
    // clicks, so the unpack line and 1.txt are logged once.
    KitFixture f;
    f.Release({{"1.txt", "1"}, {"2.txt", "2"}});
    bool sawDisabled = false;
    f.port.onProcessMessages = [&] {
        sawDisabled = sawDisabled || !f.fm->Button3.Enabled();
        f.fm->Button3Click(); // a click that gets through while the queue is pumped
    };
    f.fm->Button3Click();
    f.port.onProcessMessages = nullptr;
    const auto lines = f.LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Начинаю распаковку файлов в папку: " + f.root), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "1.txt"), 1);
    EXPECT_EQ(lines.back(), "Процедура обновления успешно завершена...");
    EXPECT_TRUE(sawDisabled);
}

// A close asked while 1.txt is being written is refused, that entry is finished, then the run is
// undone: 1.txt and 3.txt are gone, 2.txt gets back its old text, no .~ temporary files remain,
// the version stays 3.5, and only then is one close requested, which now succeeds.
TEST(UpdateProcedure, ClosingDuringUnpackingFinishesTheFileInHandThenUndoesTheRunAndCloses) {
    KitFixture f;
    f.dir.write("kit/2.txt", "old 2");
    f.Release({{"1.txt", std::string(300000, '1')}, {"2.txt", "new 2"}, {"3.txt", "3"}});
    bool asked = false;
    bool firstWritten = false;
    f.port.onProcessMessages = [&] {
        // Asked once, when 1.txt is the last log line, that is, while its entry is in hand.
        if (!asked && f.fm->ListBox1.Items().back() == "1.txt") {
            asked = true;
            EXPECT_FALSE(f.fm->FormCloseQuery());
        }
        firstWritten = firstWritten || f.dir.read("kit/1.txt") == std::string(300000, '1');
    };
    f.fm->Button3Click();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(firstWritten) << "the file in hand was finished";
    EXPECT_EQ(f.port.closeRequests, 1);
    EXPECT_TRUE(f.fm->FormCloseQuery());
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "kit" / "1.txt")) << "and then undone";
    EXPECT_EQ(f.dir.read("kit/2.txt"), "old 2");
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "kit" / "3.txt"));
    for (const auto& name : Files(f.dir.path() / "kit"))
        EXPECT_EQ(name.find(".~"), std::string::npos) << name;
    EXPECT_EQ(f.LogLines().back(), kFailureLine);
    EXPECT_EQ(f.Read("vus_dorvet", "ProgrammVersion"), "3.5");
}

// CopyRes called directly logs the target as given, with no delimiter added, still unpacks the
// entries under it, and leaves a blank line last in the log.
TEST(CopyRes, TargetWithoutTrailingDelimiterIsShownUnchanged) {
    KitFixture f;
    f.Release({{"x/y.txt", "y"}});
    const std::string target = f.dir.file("plain");
    EXPECT_TRUE(f.fm->CopyRes(target));
    EXPECT_EQ(f.LogLines()[1], "Начинаю распаковку файлов в папку: " + target);
    EXPECT_EQ(f.dir.read("plain/x/y.txt"), "y");
    EXPECT_EQ(f.fm->ListBox1.Items().back(), "");
}

} // namespace
