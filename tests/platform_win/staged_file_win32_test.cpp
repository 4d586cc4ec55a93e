// Staged writes on the Win32 file API: the old file is set aside, never lost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/file_attributes.h"
#include "platform/staged_file.h"
#include "support/temp_dir.h"
#include "win_fixtures.h"

using namespace testing_support;
using ::testing::HasSubstr;

namespace {

// Hands the string's bytes to StagedFile::Write as they are, without a terminating zero.
void Write(platform::StagedFile& f, const std::string& text) {
    f.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The whole expected tree of a folder that holds this one file and nothing else, in the form
// TreeOf returns.
std::map<std::string, std::string> OneFile(const std::string& name, const std::string& data) {
    return {{name, data}};
}

TEST(StagedFileWin32, ReplacesReadOnlyAndHiddenFilesAndSetsTheNewAttributes) {
    TempDir d;
    d.write("f.txt", "old");
    // Both attributes are set on the old file, so the replacement has to get past read-only and
    // hidden.
    SetAttributes(d.file("f.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    {
        platform::StagedFile f(d.file("f.txt"));
        Write(f, "new");
        // Afterwards read-only must be gone and hidden kept, which shows the attributes come from
        // what Commit is given, not from the old file.
        f.Commit(platform::FileTime{1000000000, 0}, true, platform::attr::kHidden);
    }
    EXPECT_EQ(TreeOf(d.path()), OneFile("f.txt", "new"));
    EXPECT_EQ(Attributes(d.file("f.txt")) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              DWORD(FILE_ATTRIBUTE_HIDDEN));
}

TEST(StagedFileWin32, AnUnfinishedWritePutsTheOldFileBackWithItsAttributes) {
    TempDir d;
    d.write("f.txt", "old");
    SetAttributes(d.file("f.txt"), FILE_ATTRIBUTE_READONLY);
    {
        platform::StagedFile f(d.file("f.txt"));
        Write(f, "half");
    } // no commit: an error or a cancel came first
    // Leaving the scope without Commit must bring back the old content with its read-only bit, and
    // leave no staged copy beside it.
    EXPECT_EQ(TreeOf(d.path()), OneFile("f.txt", "old"));
    EXPECT_NE(Attributes(d.file("f.txt")) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST(StagedFileWin32, AFileHeldOpenByAnotherProgramIsAClearFailureAndStaysAsItWas) {
    TempDir d;
    d.write("busy.txt", "in use");
    // The file stays open for the whole test, so the constructor must throw FileWriteError naming
    // the file, and the content must stay as it was.
    HeldOpen busy(d.file("busy.txt"));
    try {
        platform::StagedFile f(d.file("busy.txt"));
        ADD_FAILURE() << "the file was replaced while another program held it";
    } catch (const platform::FileWriteError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Не удалось заменить файл"));
        EXPECT_THAT(e.what(), HasSubstr("busy.txt"));
    }
    EXPECT_EQ(TreeOf(d.path()), OneFile("busy.txt", "in use"));
}

TEST(StagedFileWin32, AFolderInThePlaceOfTheFileIsAnError) {
    TempDir d;
    std::filesystem::create_directory(d.path() / "dir");
    // The constructor alone throws, and the folder must still exist afterwards.
    EXPECT_THROW(platform::StagedFile(d.file("dir")), platform::FileWriteError);
    EXPECT_TRUE(std::filesystem::is_directory(d.path() / "dir"));
}

} // namespace
