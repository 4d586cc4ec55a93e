// The Windows side of the update's transaction, run under Wine against its
// real file system: the installation lock on LockFileEx, the journal written
// through FlushFileBuffers, write-through moves, read-only files, free space
// and the per-user folder of the update log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/durable_file.h"
#include "platform/install_journal.h"
#include "platform/install_lock.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

using testing_support::TempDir;
namespace fs = std::filesystem;
using platform::InstallationLock;
using Result = InstallationLock::Result;

namespace {

// ASSERT in this void helper ends only the helper, so callers continue even when the attribute
// could not be set.
void MakeReadOnly(const fs::path& p) {
    ASSERT_TRUE(SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY));
}

TEST(InstallWin32, TheLockKeepsASecondUpdaterOutAndGoesWithItsFile) {
    TempDir d;
    const std::string root = d.file("Тавринел");
    fs::create_directory(d.path() / L"Тавринел");
    InstallationLock first, second;
    // The lock is kept in a file named .update_3_6.lock inside the root folder.
    ASSERT_EQ(first.TryAcquire(root), Result::Acquired) << first.Error();
    EXPECT_TRUE(fs::exists(d.path() / L"Тавринел" / ".update_3_6.lock"));
    // The trailing backslash names the same root, so the second lock must still report it as busy.
    EXPECT_EQ(second.TryAcquire(root + "\\"), Result::Busy);
    first.Release();
    // Release deletes the lock file, after which a second updater can acquire the lock.
    EXPECT_FALSE(fs::exists(d.path() / L"Тавринел" / ".update_3_6.lock"));
    EXPECT_EQ(second.TryAcquire(root), Result::Acquired);
    second.Release();
    d.write("not a folder", "");
    // A file given as the root gives Failed, not Busy, and leaves error text.
    EXPECT_EQ(first.TryAcquire(d.file("not a folder")), Result::Failed);
    EXPECT_FALSE(first.Error().empty());
}

TEST(InstallWin32, TheJournalIsWrittenThroughAndReadBack) {
    TempDir d;
    // The records cover a new folder, a file set aside under a new name and a commit that carries
    // a registry change with its earlier value.
    const std::vector<platform::JournalRecord> records = {
        {platform::JournalRecord::Kind::Folder, "ВУС дорвет/новая", {}, {}},
        {platform::JournalRecord::Kind::SetAside, "ВУС дорвет/a.txt", "ВУС дорвет/a.txt.~0f0f0f", {}},
        {platform::JournalRecord::Kind::Commit,
         {},
         {},
         {{"vus_dorvet", "ProgrammVersion", "3.6", platform::RegistryChange::Before::Text, "3.5"}}},
    };
    {
        auto journal = platform::InstallJournal::Create(d.str());
        for (const auto& r : records)
            journal->Append(r);
        // While one journal exists, creating another must throw instead of overwriting it.
        EXPECT_THROW(platform::InstallJournal::Create(d.str()), platform::DurableFileError);
        // Readable while it is being written.
        EXPECT_EQ(platform::InstallJournal::Load(d.str()), records);
    }
    std::string error;
    // Remove reports failure through its return value and fills error with the reason.
    EXPECT_TRUE(platform::InstallJournal::Remove(d.str(), error)) << error;
    // A missing journal loads as nullopt, which is distinct from an empty list of records.
    EXPECT_EQ(platform::InstallJournal::Load(d.str()), std::nullopt);
}

TEST(InstallWin32, MovesNeverReplaceAndReadOnlyFilesAreFlushedAndRemoved) {
    TempDir d;
    d.write("aside.txt", "old");
    d.write("taken.txt", "someone's");
    std::string error;
    // MoveFileDurably never replaces an existing file; it fails, leaves the file as it was and
    // fills error.
    EXPECT_FALSE(platform::MoveFileDurably(d.file("aside.txt"), d.file("taken.txt"), error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(d.read("taken.txt"), "someone's");
    EXPECT_TRUE(platform::MoveFileDurably(d.file("aside.txt"), d.file("back.txt"), error)) << error;
    EXPECT_EQ(d.read("back.txt"), "old");

    d.write("new.txt", "new");
    MakeReadOnly(d.path() / "new.txt");
    // A listed file that no longer exists does not stop the flush of the others.
    platform::FlushWrittenFiles(d.str(), {d.file("new.txt"), d.file("gone already.txt")});
    EXPECT_EQ(GetFileAttributesW((d.path() / "new.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
              DWORD(FILE_ATTRIBUTE_READONLY))
        << "the attribute comes back after the flush";
    // RemoveFileAnyAttributes deletes a file even when it is read-only.
    EXPECT_TRUE(platform::RemoveFileAnyAttributes(d.file("new.txt"), error)) << error;
    EXPECT_FALSE(fs::exists(d.path() / "new.txt"));
    EXPECT_FALSE(platform::RemoveFileAnyAttributes(d.file("new.txt"), error));
    EXPECT_FALSE(error.empty());
}

TEST(InstallWin32, FreeSpaceAndTheUsersStateFolder) {
    TempDir d;
    // FreeBytes gives the free bytes of the volume holding the folder, or nullopt for a folder
    // that does not exist.
    const auto free = platform::FreeBytes(d.str());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    EXPECT_FALSE(platform::FreeBytes(d.file("missing\\folder")).has_value());
    const std::string state = platform::UserStateFolder();
    EXPECT_THAT(state, ::testing::EndsWith("\\update_3_6"));
    wchar_t local[MAX_PATH];
    // GetEnvironmentVariableW returns 0 when the variable is not set, which fails the test here
    // before the comparison.
    ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
    // The state folder must lie directly inside LOCALAPPDATA.
    EXPECT_EQ(fs::path(platform::ToFsPath(state)).parent_path(), fs::path(local));
}

} // namespace
