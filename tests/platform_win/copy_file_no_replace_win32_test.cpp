// Copying a file only where nothing is yet, on Wine's file system.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// The copy succeeds only when nothing exists at the destination. Each refusal must leave the
// destination folder as it was.
TEST(CopyFileNoReplaceWin32, CopiesIntoAFreePlaceOnlyAndLeavesNothingBehind) {
    TempDir d;
    std::string data(200000, 'x');
    // The NUL in the middle checks that the copy is byte-exact and does not stop at a zero byte.
    data[12345] = '\0';
    d.write("res/adress.accdb", data);
    d.write("Другая база/kept.accdb", "kept");
    // A folder with a file-like name checks that an existing directory also counts as taken.
    fs::create_directories(platform::ToFsPath(d.file("Другая база/folder.accdb")));
    const std::string from = d.file("res/adress.accdb");
    EXPECT_TRUE(platform::CopyFileNoReplace(from, d.file("Другая база/adress.accdb")));
    EXPECT_TRUE(d.read("Другая база/adress.accdb") == data);

    // The refusals are, in order: an existing file, an existing folder, a missing source and a
    // missing destination folder.
    EXPECT_FALSE(platform::CopyFileNoReplace(from, d.file("Другая база/kept.accdb")));
    EXPECT_FALSE(platform::CopyFileNoReplace(from, d.file("Другая база/folder.accdb")));
    EXPECT_FALSE(platform::CopyFileNoReplace(d.file("res/missing.accdb"), d.file("Другая база/new.accdb")));
    EXPECT_FALSE(platform::CopyFileNoReplace(from, d.file("missing/new.accdb")));
    EXPECT_EQ(d.read("Другая база/kept.accdb"), "kept");
    // Exactly three entries means kept.accdb, folder.accdb and the new copy, with no temporary
    // file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(platform::ToFsPath(d.file("Другая база"))), {}), 3);
}

} // namespace
