// The update as one transaction: the pre-flight before the first file is
// touched, the rollback that puts the installation back byte for byte, the
// stamp as the commit point, the lock against a second updater and the
// recovery of an interrupted run at start.
#include <sys/stat.h>

#include <cstdio>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/install_journal.h"
#include "platform/install_lock.h"
#include "platform/install_transaction.h"
#include "platform/staged_file.h"
#include "support/kit_fixture.h"
#include "support/private_mounts.h"
#include "support/refusing_registry.h"
#include "support/tree_snapshot.h"

using namespace testing_support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;

const std::string kFailureLine =
    "Процедура обновления не завершена: ошибка распаковки архива, записи реестра не изменены...";
const std::string kSuccessLine = "Процедура обновления успешно завершена...";
const std::string kDamaged = "DAMAGED-DATA-DAMAGED-DATA-DAMAGED-DATA";

// A kit with a release 3.5 installed: files the release replaces (one of them
// read-only), one it leaves alone; the launcher's section at 3.5, the
// additional-specialties one at 3.4, the driving-school one without a version.
struct OldKit : KitFixture {
    explicit OldKit(const std::string& password = kArchivePassword) : KitFixture(password) {
        dir.write("kit/ВУС дорвет/readme.txt", "old readme");
        dir.write("kit/ВУС дорвет/locked.txt", "old locked");
        fs::permissions(dir.path() / "kit/ВУС дорвет/locked.txt", fs::perms(0444));
        dir.write("kit/keep.txt", "not in the release");
        registry->Open()->WriteString("VUS_dop", "ProgrammVersion", "3.4");
    }

    // Five entries: two replace old files, one makes two new folders, a folder
    // entry, a new file last. `damaged` (1-based) is stored unencrypted with
    // data that fails its CRC.
    void Release5(int damaged = 0) {
        std::vector<RawEntry> entries = {
            {"ВУС дорвет/readme.txt", "new readme", false, true, kArchivePassword},
            {"ВУС дорвет/locked.txt", "new locked", false, true, kArchivePassword},
            {"ВУС дорвет/new/deep/file.txt", "new file", false, true, kArchivePassword},
            {"docs/", "", true, true},
            {"z_last.txt", "new last", false, true, kArchivePassword},
        };
        if (damaged) {
            entries[damaged - 1].data = kDamaged;
            entries[damaged - 1].password.clear();
            entries[damaged - 1].store = true;
        }
        ReleaseRaw(entries);
        if (damaged)
            FlipByte(ArchivePath(), FindBytes(ArchivePath(), kDamaged) + 3);
    }

    TreeSnapshot Kit() const { return Snapshot(dir.path() / "kit"); }
    std::string Hive() const { return dir.read("registry.reg"); }
    std::vector<std::string> Versions() {
        return {Read("vus_dorvet", "ProgrammVersion"), Read("SchoolBase", "ProgrammVersion"),
                Read("VUS_dop", "ProgrammVersion")};
    }
};

// Bytes that do not compress, the same for a seed.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(rng());
    return out;
}

// Writes into `file` until its file system has no byte left.
void FillDisk(const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string chunk(65536, 'x');
    for (size_t size : {size_t{65536}, size_t{4096}, size_t{1}})
        while (std::fwrite(chunk.data(), 1, size, f) == size) {
        }
    std::fclose(f);
}

std::string Undone(int restored, int files, int folders, bool registry = false) {
    return std::string("Обновление отменено: ") +
           (registry ? "записи реестра возвращены к прежним значениям, " : "") +
           "восстановлено файлов: " + std::to_string(restored) +
           ", удалено новых файлов: " + std::to_string(files) +
           ", удалено новых папок: " + std::to_string(folders) + ".";
}

// ---- rollback: the installation exactly as it was ---------------------------------

struct RollbackCase {
    const char* label;
    int damaged;
    std::deque<window::FailureChoice> answers;
    std::string undone;
};

class Rollback : public ::testing::TestWithParam<RollbackCase> {};

TEST_P(Rollback, PutsBackEveryFileRemovesWhatWasNewAndLeavesTheRegistry) {
    OldKit f;
    f.Release5(GetParam().damaged);
    const TreeSnapshot before = f.Kit();
    const std::string hive = f.Hive();
    f.port.failureAnswers = GetParam().answers;
    f.fm->Button3Click();

    EXPECT_EQ(f.Kit(), before);
    EXPECT_THAT(UpdateLeftovers(f.dir.path() / "kit"), ::testing::IsEmpty());
    EXPECT_EQ(f.Hive(), hive);
    const auto lines = f.LogLines();
    EXPECT_THAT(std::vector<std::string>(lines.end() - 5, lines.end()),
                ElementsAre("Копирование файлов завершено", "", GetParam().undone, "", kFailureLine));
    EXPECT_FALSE(f.fm->UpdateCompleted());
    const auto failures = std::count_if(f.port.boxes.begin(), f.port.boxes.end(),
                                        [](const BoxRecord& b) { return b.kind == BoxRecord::FileFailure; });
    EXPECT_EQ(failures, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Rollback,
    ::testing::Values(
        // Two folders of the damaged entry were made before its data failed.
        RollbackCase{"abort_at_an_entry_in_the_middle", 3, {window::FailureChoice::Abort}, Undone(2, 0, 2)},
        RollbackCase{"ignored_entry", 3, {window::FailureChoice::Ignore}, Undone(2, 1, 3)},
        RollbackCase{"crc_failure_in_the_last_entry", 5, {}, Undone(2, 1, 3)}),
    [](const auto& p) { return std::string(p.param.label); });

// An entry that may never be written (a name leaving the kit, a link planted
// in the kit on its way) is not asked about: its line names it, the run is
// not complete and is undone, nothing lands outside the kit, nothing is stamped.
struct RefusedCase {
    const char* label;
    std::function<void(OldKit&)> arrange;
    std::string line;
};

class RefusedEntry : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedEntry, IsLoggedNeverAskedAndTheRunIsUndone) {
    OldKit f;
    f.dir.write("outside/keep.txt", "outside");
    GetParam().arrange(f);
    const TreeSnapshot before = f.Kit();
    const TreeSnapshot outside = Snapshot(f.dir.path() / "outside");
    const std::string hive = f.Hive();
    f.fm->Button3Click();

    EXPECT_EQ(f.Kit(), before);
    EXPECT_EQ(Snapshot(f.dir.path() / "outside"), outside);
    EXPECT_EQ(f.Hive(), hive);
    EXPECT_FALSE(f.fm->UpdateCompleted());
    EXPECT_TRUE(f.port.boxes.empty());
    const auto lines = f.LogLines();
    EXPECT_THAT(lines, ::testing::Contains(StartsWith(GetParam().line)));
    EXPECT_EQ(lines.back(), kFailureLine);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedEntry,
    ::testing::Values(RefusedCase{"name_leaving_the_kit",
                                  [](OldKit& f) {
                                      f.ReleaseRaw(
                                          {{"a.txt", "a", false, true, kArchivePassword},
                                           {"../outside/evil.txt", "evil", false, true, kArchivePassword}});
                                  },
                                  "Файл не распакован: .." + platform::PathDelim() + "outside" +
                                      platform::PathDelim() + "evil.txt: "},
                      RefusedCase{"reserved_device_name",
                                  [](OldKit& f) {
                                      f.ReleaseRaw({{"a.txt", "a", false, true, kArchivePassword},
                                                    {"doc/aux.txt", "aux", false, true, kArchivePassword}});
                                  },
                                  "Файл не распакован: doc" + platform::PathDelim() + "aux.txt: "},
                      RefusedCase{"link_planted_in_the_kit",
                                  [](OldKit& f) {
                                      fs::create_directory_symlink(f.dir.path() / "outside",
                                                                   f.dir.path() / "kit" / "ВУС дорвет" /
                                                                       "new");
                                      f.Release5();
                                  },
                                  "Файл не распакован: ВУС дорвет" + platform::PathDelim() + "new"}),
    [](const auto& p) { return std::string(p.param.label); });

// Something in the way of an old file's return: the file is named, the
// rollback is not reported as complete, and the journal stays for the next start.
TEST(Transaction, AnOldFileThatCannotBePutBackIsNamedAndTheJournalStays) {
    OldKit f;
    f.Release5(5);
    const std::string readme = f.root + "ВУС дорвет" + platform::PathDelim() + "readme.txt";
    bool blocked = false;
    f.port.onProcessMessages = [&] {
        if (!blocked && f.fm->ListBox1.Items().back() == "docs" + platform::PathDelim()) {
            blocked = true; // someone puts a folder where the new readme was
            fs::remove(platform::ToFsPath(readme));
            f.dir.write("kit/ВУС дорвет/readme.txt/theirs.txt", "theirs");
        }
    };
    f.fm->Button3Click();
    ASSERT_TRUE(blocked);
    const auto lines = f.LogLines();
    EXPECT_THAT(lines, ::testing::Contains("Не удалось восстановить: " + readme + ": на месте файла папка"));
    EXPECT_THAT(lines, ::testing::Contains(
                           StartsWith("Обновление отменено не полностью: восстановлено файлов: 1, ")));
    EXPECT_THAT(lines, ::testing::Contains(StartsWith("Журнал обновления сохранён")));
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(StartsWith("Обновление отменено: "))));
    EXPECT_EQ(lines.back(), kFailureLine);
    EXPECT_TRUE(fs::exists(platform::ToFsPath(platform::InstallJournal::PathFor(f.root))));
    EXPECT_EQ(f.dir.read("kit/ВУС дорвет/locked.txt"), "old locked") << "what could be put back, was";
    EXPECT_EQ(f.Read("vus_dorvet", "ProgrammVersion"), "3.5");
}

// The third write refused leaves two sections to give back: one had a value,
// one had none. A refused second write leaves only the first.
class StampRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(StampRefused, UndoesTheValuesWrittenAndEveryFile) {
    OldKit f;
    f.Release5();
    const TreeSnapshot before = f.Kit();
    RefusingRegistry refusing(*f.registry, GetParam());
    window::Environment env = f.fm->Env();
    env.registry = &refusing;
    window::TfmMain fm(f.dm, f.port, env);
    fm.Button3Click();

    EXPECT_EQ(f.Kit(), before);
    EXPECT_THAT(f.Versions(), ElementsAre("3.5", "<none>", "3.4"));
    const auto& lines = fm.ListBox1.Items();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_THAT(std::vector<std::string>(lines.end() - 5, lines.end()),
                ElementsAre("", "Обновляем записи реестра...", "", "Ошибка доступа к реестру...",
                            Undone(2, 2, 3, true)));
    // The lines after the registry's error are appended: the selection stays
    // on the last line the unpacking logged.
    EXPECT_EQ(fm.ListBox1.ItemIndex(), static_cast<int>(lines.size()) - 6);
    EXPECT_FALSE(fm.UpdateCompleted());
    EXPECT_THAT(UpdateLeftovers(f.dir.path() / "kit"), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Sections, StampRefused, ::testing::Values("SchoolBase", "VUS_dop"));

TEST(Transaction, ASuccessfulUpdateLeavesOnlyTheNewReleaseBehind) {
    OldKit f;
    f.Release5();
    const TreeSnapshot before = f.Kit();
    f.fm->Button3Click();
    ASSERT_TRUE(f.fm->UpdateCompleted());
    EXPECT_EQ(f.LogLines().back(), kSuccessLine);
    const TreeSnapshot kit = f.Kit();
    EXPECT_THAT(kit.at("ВУС дорвет/readme.txt"), ::testing::EndsWith(" new readme"));
    EXPECT_EQ(kit.at("keep.txt"), before.at("keep.txt"));
    EXPECT_EQ(kit.at("docs"), "folder");
    EXPECT_THAT(UpdateLeftovers(f.dir.path() / "kit"), ::testing::IsEmpty());
    EXPECT_THAT(f.Versions(), ElementsAre("3.6", "3.6", "3.6"));
}

TEST(Transaction, ClosingTheWindowMidUnpackFinishesTheFileInHandThenUndoesAll) {
    OldKit f;
    f.Release5();
    const TreeSnapshot before = f.Kit();
    bool asked = false;
    f.port.onProcessMessages = [&] {
        if (!asked && f.fm->ListBox1.Items().back() == "ВУС дорвет/locked.txt") {
            asked = true;
            EXPECT_FALSE(f.fm->FormCloseQuery());
        }
    };
    f.fm->Button3Click();
    ASSERT_TRUE(asked);
    EXPECT_EQ(f.port.closeRequests, 1);
    EXPECT_EQ(f.Kit(), before);
    const auto lines = f.LogLines();
    EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
                ElementsAre(Undone(2, 0, 0), "", kFailureLine));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ВУС дорвет/new/deep/file.txt"), 0);
}

// An error that ends the unpacking (here from the message pump, as any error
// of the component or the system would) takes the error path of CopyRes and
// undoes what was written before it.
TEST(Transaction, AnErrorThatEndsTheUnpackingIsReportedAndUndone) {
    OldKit f;
    f.Release5();
    const TreeSnapshot before = f.Kit();
    f.port.onProcessMessages = [&] {
        if (f.fm->ListBox1.Items().back() == "docs" + platform::PathDelim())
            throw std::runtime_error("устройство недоступно");
    };
    f.fm->Button3Click();
    EXPECT_EQ(f.Kit(), before);
    ASSERT_FALSE(f.port.boxes.empty());
    EXPECT_EQ(f.port.boxes.back(), (BoxRecord{BoxRecord::App, "Ошибка обновления!", "Неудачно!", 0}));
    const auto lines = f.LogLines();
    // The folder entry was made before the error came.
    EXPECT_THAT(std::vector<std::string>(lines.end() - 5, lines.end()),
                ElementsAre("", "Ошибка: устройство недоступно", Undone(2, 1, 3), "", kFailureLine));
}

// The rollback needs no room of its own: it works on a disk that another
// program has just filled.
TEST(Transaction, FullDiskMidRunIsUndoneOnTheFullDisk) {
    OldKit f;
    const fs::path disk = f.dir.path() / "disk";
    const std::string programmPath = platform::FromFsPath(disk / "kit" / "ВУС дорвет") + "/";
    f.registry->Open()->WriteString("vus_dorvet", "ProgrammPath", programmPath);
    f.Release({{"ВУС дорвет/readme.txt", std::string(100000, 'r')},
               {"ВУС дорвет/big1.bin", RandomBytes(300000, 1)},
               {"ВУС дорвет/big2.bin", RandomBytes(300000, 2)}});
    const auto outcome = RunWithPrivateMounts(
        [&] { MountTmpfs(disk, 2 << 20); },
        [&] {
            fs::copy(f.dir.path() / "kit", disk / "kit", fs::copy_options::recursive);
            const TreeSnapshot before = Snapshot(disk / "kit");
            // Once the unpacking is under way, the disk fills up: as it starts,
            // since the entries' files are written by worker threads ahead of
            // their lines in the log.
            bool filled = false;
            f.port.onProcessMessages = [&] {
                if (!filled && f.fm->ProgressBar1.Position() == 0 &&
                    f.fm->ListBox1.Items().back().rfind("Начинаю распаковку файлов в папку: ", 0) == 0) {
                    filled = true;
                    FillDisk(disk / "ballast");
                }
            };
            f.fm->Button3Click();
            EXPECT_TRUE(filled);
            EXPECT_EQ(Snapshot(disk / "kit"), before);
            EXPECT_EQ(f.Read("vus_dorvet", "ProgrammVersion"), "3.5");
            ASSERT_FALSE(f.port.boxes.empty());
            EXPECT_EQ(f.port.boxes[0].kind, BoxRecord::FileFailure);
            EXPECT_THAT(f.port.boxes[0].text, HasSubstr(std::strerror(ENOSPC)));
            const auto lines = f.LogLines();
            EXPECT_THAT(lines[lines.size() - 3], StartsWith("Обновление отменено: восстановлено файлов: "));
            EXPECT_EQ(lines.back(), kFailureLine);
        });
    if (!outcome.ran)
        GTEST_SKIP() << "no small file system can be mounted here: " << outcome.why;
    EXPECT_TRUE(outcome.passed) << "see the child's failures above";
}

// ---- pre-flight: a refused update touches nothing -------------------------------

struct PreflightCase {
    const char* label;
    // What it returns is held until the end of the test.
    std::function<std::shared_ptr<void>(OldKit&)> arrange;
    std::function<std::string(OldKit&)> why;
};

class Preflight : public ::testing::TestWithParam<PreflightCase> {};

TEST_P(Preflight, RefusesWithTheErrorBoxAndTouchesNothing) {
    OldKit f("not the archive password");
    const auto held = GetParam().arrange(f);
    const TreeSnapshot before = f.Kit();
    const std::string hive = f.Hive();
    f.fm->Button3Click();
    EXPECT_EQ(f.Kit(), before);
    EXPECT_EQ(f.Hive(), hive);
    ASSERT_FALSE(f.port.boxes.empty());
    EXPECT_EQ(f.port.boxes.back(), (BoxRecord{BoxRecord::App, "Ошибка обновления!", "Неудачно!", 0}));
    EXPECT_THAT(f.LogLines(), ElementsAre("", "Начинаю распаковку файлов в папку: " + f.root, "",
                                          "Ошибка: " + GetParam().why(f), "", kFailureLine));
    EXPECT_FALSE(f.fm->UpdateCompleted());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Preflight,
    ::testing::Values(
        // The headless port cancels the prompt that the wrong password brings.
        PreflightCase{
            "wrong_password",
            [](OldKit& f) {
                f.Release5();
                return std::shared_ptr<void>();
            },
            [](OldKit&) { return std::string("пароль архива обновления не подходит к его файлам"); }},
        PreflightCase{"archive_without_files",
                      [](OldKit& f) {
                          f.ReleaseRaw({{"docs/", "", true}, {"docs/inner/", "", true}});
                          return std::shared_ptr<void>();
                      },
                      [](OldKit&) { return std::string("архив обновления не содержит ни одного файла"); }},
        PreflightCase{
            "another_updater_at_work",
            [](OldKit& f) {
                f.port.passwordAnswers = {kArchivePassword};
                f.Release5();
                auto other = std::make_shared<platform::InstallationLock>();
                EXPECT_EQ(other->TryAcquire(f.root), platform::InstallationLock::Result::Acquired);
                return std::shared_ptr<void>(other);
            },
            [](OldKit& f) { return "каталог установки " + f.root + " занят другой программой обновления"; }}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(Preflight, PasswordGivenAtThePromptIsAskedOnceAndUsedForEveryEntry) {
    OldKit f("not the archive password");
    f.Release5();
    f.port.passwordAnswers = {kArchivePassword};
    f.fm->Button3Click();
    EXPECT_TRUE(f.fm->UpdateCompleted());
    EXPECT_EQ(std::count_if(f.port.boxes.begin(), f.port.boxes.end(),
                            [](const BoxRecord& b) { return b.kind == BoxRecord::Password; }),
              1);
    EXPECT_EQ(f.dir.read("kit/z_last.txt"), "new last");
}

TEST(Preflight, TooLittleRoomOnTheDiskSaysHowMuchIsNeeded) {
    OldKit f;
    const fs::path disk = f.dir.path() / "disk";
    f.registry->Open()->WriteString("vus_dorvet", "ProgrammPath",
                                    platform::FromFsPath(disk / "kit" / "ВУС дорвет") + "/");
    f.Release({{"ВУС дорвет/big.bin", RandomBytes(3 << 20, 3)}});
    const auto outcome = RunWithPrivateMounts(
        [&] { MountTmpfs(disk, 1 << 20); },
        [&] {
            fs::copy(f.dir.path() / "kit", disk / "kit", fs::copy_options::recursive);
            const TreeSnapshot before = Snapshot(disk / "kit");
            f.fm->Button3Click();
            EXPECT_EQ(Snapshot(disk / "kit"), before);
            const auto lines = f.LogLines();
            ASSERT_GE(lines.size(), 3u);
            EXPECT_THAT(lines[lines.size() - 3],
                        ::testing::MatchesRegex("Ошибка: недостаточно места на диске: "
                                                "нужно 3,[0-9] МБ, свободно 0,[0-9] МБ"));
            EXPECT_EQ(lines.back(), kFailureLine);
        });
    if (!outcome.ran)
        GTEST_SKIP() << "no small file system can be mounted here: " << outcome.why;
    EXPECT_TRUE(outcome.passed) << "see the child's failures above";
}

TEST(Preflight, AReadOnlyRootIsRefusedBeforeAnythingIsWritten) {
    OldKit f;
    f.Release5();
    const TreeSnapshot before = f.Kit();
    const auto outcome = RunWithPrivateMounts(
        [&] { MountReadOnly(f.dir.path() / "kit"); },
        [&] {
            f.fm->Button3Click();
            const auto lines = f.LogLines();
            ASSERT_GE(lines.size(), 3u);
            EXPECT_EQ(lines[lines.size() - 3], "Ошибка: нет доступа на запись в каталог установки " + f.root +
                                                   ": " + std::strerror(EROFS));
        });
    if (!outcome.ran)
        GTEST_SKIP() << "no read-only view can be mounted here: " << outcome.why;
    EXPECT_TRUE(outcome.passed) << "see the child's failures above";
    EXPECT_EQ(f.Kit(), before);
}

// ---- recovery at start ------------------------------------------------------------

// A run that ended without commit or rollback, as a crash leaves it: one old
// file set aside with the new one written, one new file, a new folder.
void InterruptedRun(OldKit& f, bool committed) {
    platform::InstallTransaction txn(f.root);
    {
        platform::StagedFile replaced(f.root + "ВУС дорвет/readme.txt", &txn);
        replaced.Write(reinterpret_cast<const uint8_t*>("new"), 3);
        replaced.Commit(std::nullopt, false, 0644);
    }
    txn.BeforeCreateFolder(f.root + "docs");
    fs::create_directory(f.dir.path() / "kit/docs");
    {
        platform::StagedFile added(f.root + "docs/new.txt", &txn);
        added.Write(reinterpret_cast<const uint8_t*>("new"), 3);
    } // half written: the destructor deletes it, as a crash would not
    f.dir.write("kit/docs/new.txt", "ha");
    if (committed) {
        auto key = f.registry->Open();
        txn.BeginCommit(key.get(),
                        {{"vus_dorvet", "ProgrammVersion", "3.6"}, {"SchoolBase", "ProgrammVersion", "3.6"}});
        key->WriteString("vus_dorvet", "ProgrammVersion", "3.6"); // the second write never came
    }
    txn.Abandon();
}

TEST(Recovery, AtStartAnInterruptedRunIsUndoneBeforeAnythingElse) {
    OldKit f;
    const TreeSnapshot before = f.Kit();
    InterruptedRun(f, false);
    ASSERT_NE(f.Kit(), before);
    f.fm->RecoverInterruptedUpdate();
    EXPECT_EQ(f.Kit(), before);
    EXPECT_THAT(
        f.LogLines(),
        ElementsAre("Найдено прерванное обновление в каталоге: " + f.root,
                    "Прерванное обновление отменено: восстановлено файлов: 1, удалено новых файлов: 1, "
                    "удалено новых папок: 1.",
                    ""));
    EXPECT_THAT(f.Versions(), ElementsAre("3.5", "<none>", "3.4"));
}

TEST(Recovery, ARunThatReachedItsCommitIsFinished) {
    OldKit f;
    InterruptedRun(f, true);
    f.fm->RecoverInterruptedUpdate();
    EXPECT_THAT(f.LogLines(),
                ElementsAre("Найдено прерванное обновление в каталоге: " + f.root,
                            "Прерванное обновление завершено: записи реестра обновлены, старые файлы "
                            "удалены.",
                            ""));
    EXPECT_THAT(f.Versions(), ElementsAre("3.6", "3.6", "3.4"));
    EXPECT_EQ(f.dir.read("kit/ВУС дорвет/readme.txt"), "new");
    EXPECT_THAT(UpdateLeftovers(f.dir.path() / "kit"), ::testing::IsEmpty());
}

TEST(Recovery, NothingToDoLogsNothingAndTheJournalOfAnUpdaterAtWorkIsLeftToIt) {
    OldKit f;
    f.fm->RecoverInterruptedUpdate();
    EXPECT_TRUE(f.LogLines().empty());

    InterruptedRun(f, false);
    const TreeSnapshot interrupted = f.Kit();
    platform::InstallationLock other;
    ASSERT_EQ(other.TryAcquire(f.root), platform::InstallationLock::Result::Acquired);
    f.fm->RecoverInterruptedUpdate();
    EXPECT_TRUE(f.LogLines().empty());
    other.Release();
    EXPECT_EQ(f.Kit(), interrupted);
}

// A file that cannot be put back is named, the journal stays, and no update
// starts over the half-restored kit.
TEST(Recovery, WhatCannotBeRestoredIsNamedAndBlocksTheNextUpdate) {
    OldKit f;
    {
        platform::InstallTransaction txn(f.root);
        txn.BeforeCreateFile(f.root + "x");
        txn.Abandon();
    }
    f.dir.write("kit/x/someone else's.txt", "kept"); // a folder where the new file was
    f.Release5();
    f.fm->Button3Click();
    const auto lines = f.LogLines();
    EXPECT_THAT(lines, ::testing::Contains("Не удалось восстановить: " + f.root + "x: на месте файла папка"));
    EXPECT_THAT(lines, ::testing::Contains(StartsWith("Прерванное обновление отменено не полностью: ")));
    EXPECT_THAT(lines, ::testing::Contains("Ошибка: прерванное обновление в каталоге " + f.root +
                                           " не удалось завершить"));
    EXPECT_EQ(lines.back(), kFailureLine);
    EXPECT_TRUE(fs::exists(platform::ToFsPath(platform::InstallJournal::PathFor(f.root))));
    EXPECT_EQ(f.dir.read("kit/ВУС дорвет/readme.txt"), "old readme");
    EXPECT_EQ(f.Read("vus_dorvet", "ProgrammVersion"), "3.5");
}

} // namespace
