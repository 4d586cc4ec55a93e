// Copying a file only where nothing is yet: the shared address database is
// made this way from its template.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/files.h"
#include "support/temp_dir.h"

using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Counts the direct entries of folder, links and subfolders included. The tests use it to show
// that no temporary or extra file was left beside the copy.
size_t EntriesIn(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(CopyFileNoReplace, CopiesIntoAFreePlaceOnly) {
    TempDir d;
    // A 300000-byte pattern that changes with position and includes zero bytes. A copy that stops
    // early, or stops at a NUL byte, would not compare equal.
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 251);
    d.write("res/adress.accdb", big);
    fs::create_directories(d.path() / "OtherBase");
    // The destination folder exists and the name in it is free, so the copy must succeed.
    EXPECT_TRUE(platform::CopyFileNoReplace(d.file("res/adress.accdb"), d.file("OtherBase/adress.accdb")));
    EXPECT_TRUE(d.read("OtherBase/adress.accdb") == big);
    // The source is read again to show that the copy left it unchanged.
    EXPECT_TRUE(d.read("res/adress.accdb") == big);
    // Exactly one entry: the copy itself, with nothing beside it.
    EXPECT_EQ(EntriesIn(d.path() / "OtherBase"), 1u);

    // Whatever holds the name stays as it is: a file, a folder, a link to
    // nowhere (the copy never writes through it).
    d.write("OtherBase/kept.accdb", "kept");
    fs::create_directories(d.path() / "OtherBase/folder.accdb");
    // The link's target is never created, so the link dangles. A copy that followed the link would
    // create outside.accdb, which the exists check below would catch.
    fs::create_symlink(d.path() / "outside.accdb", d.path() / "OtherBase/link.accdb");
    for (const char* name : {"OtherBase/kept.accdb", "OtherBase/folder.accdb", "OtherBase/link.accdb"}) {
        SCOPED_TRACE(name);
        // Each occupied name must be refused, whatever kind of entry holds it.
        EXPECT_FALSE(platform::CopyFileNoReplace(d.file("res/adress.accdb"), d.file(name)));
    }
    // The plain file keeps its old content, the folder stays empty and the link's target stays
    // absent.
    EXPECT_EQ(d.read("OtherBase/kept.accdb"), "kept");
    EXPECT_TRUE(fs::is_empty(d.path() / "OtherBase/folder.accdb"));
    EXPECT_FALSE(fs::exists(d.path() / "outside.accdb"));
    EXPECT_EQ(EntriesIn(d.path() / "OtherBase"), 4u); // no temporary file left
}

TEST(CopyFileNoReplace, ACopyThatFailsLeavesNothingBehind) {
    TempDir d;
    d.write("res/adress.accdb", "template");
    fs::create_directories(d.path() / "res/folder");
    fs::create_directories(d.path() / "OtherBase");
    // Each case must fail without creating the destination file, and without creating any missing
    // folder on the way to it.
    struct Case {
        const char* what;
        std::string from, to;
    } cases[] = {
        {"no source", d.file("res/missing.accdb"), d.file("OtherBase/a.accdb")},
        {"a folder as the source", d.file("res/folder"), d.file("OtherBase/a.accdb")},
        {"no destination folder", d.file("res/adress.accdb"), d.file("missing/a.accdb")},
        {"empty names", "", d.file("OtherBase/a.accdb")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(platform::CopyFileNoReplace(c.from, c.to));
    }
    // The source here is valid and only the destination name is empty.
    EXPECT_FALSE(platform::CopyFileNoReplace(d.file("res/adress.accdb"), ""));
    EXPECT_TRUE(fs::is_empty(d.path() / "OtherBase"));
    // A failed copy into a missing folder does not create that folder.
    EXPECT_FALSE(fs::exists(d.path() / "missing"));

    // A folder that refuses new files.
    if (geteuid() != 0) {
        // Root can create files regardless of mode bits, which is why this check runs only for
        // other users. The folder is left with read and search rights only, so creating a.accdb
        // must fail.
        fs::permissions(d.path() / "OtherBase", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(platform::CopyFileNoReplace(d.file("res/adress.accdb"), d.file("OtherBase/a.accdb")));
        // Full rights are given back before the folder is checked for leftovers.
        fs::permissions(d.path() / "OtherBase", fs::perms::owner_all);
        EXPECT_TRUE(fs::is_empty(d.path() / "OtherBase"));
    }
}

} // namespace
