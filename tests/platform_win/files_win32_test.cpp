// The Windows file functions of the maintenance operations and the download,
// run under Wine against its real file system.
#include <map>

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/files.h"
#include "support/temp_dir.h"

using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Maps each listed name to its attributes; a name listed twice keeps the last attributes seen.
std::map<std::string, uint32_t> List(const std::string& folder, uint32_t mask) {
    std::map<std::string, uint32_t> out;
    platform::DirectoryListing l(folder, mask);
    platform::DirEntry e;
    while (l.Next(e))
        out[e.name] = e.attributes;
    return out;
}

TEST(FilesWin32, ListsEntriesWithTheSystemsAttributesFilteredByTheMask) {
    using namespace platform::attr;
    TempDir d;
    d.write("Приказ.pdf", "x");
    d.write("secret.txt", "x");
    fs::create_directory(d.path() / L"Фото");
    ASSERT_TRUE(SetFileAttributesW((d.path() / L"secret.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    const std::string folder = d.file("");

    // With kAnyFile the listing includes the "." and ".." entries, directories and hidden files.
    const auto all = List(folder, kAnyFile);
    EXPECT_TRUE(all.count("."));
    EXPECT_TRUE(all.count(".."));
    ASSERT_TRUE(all.count("Приказ.pdf"));
    EXPECT_EQ(all.at("Приказ.pdf") & kDirectory, 0u);
    ASSERT_TRUE(all.count("Фото"));
    EXPECT_NE(all.at("Фото") & kDirectory, 0u);
    ASSERT_TRUE(all.count("secret.txt"));
    EXPECT_NE(all.at("secret.txt") & kHidden, 0u);

    // With mask 0 only the plain file is listed: the directory, the dot entries and the hidden
    // file are all filtered out.
    const auto plain = List(folder, 0);
    EXPECT_EQ(plain.size(), 1u);
    EXPECT_TRUE(plain.count("Приказ.pdf"));
    // A missing folder and an empty path both give an empty listing rather than an error.
    EXPECT_TRUE(List(d.file("missing"), kAnyFile).empty());
    EXPECT_TRUE(List("", kAnyFile).empty());
}

TEST(FilesWin32, DeleteRemoveMakeAndMoveRefuseWhatTheyMust) {
    TempDir d;
    d.write("a/f.txt", "x");
    d.write("t.txt", "t");
    fs::create_directory(d.path() / "b");
    // RemoveFile refuses a folder, and RemoveEmptyFolder refuses a folder that still holds a file.
    EXPECT_FALSE(platform::RemoveFile(d.file("a")));
    EXPECT_FALSE(platform::RemoveEmptyFolder(d.file("a")));
    EXPECT_TRUE(platform::RemoveFile(d.file("a/f.txt")));
    // Removing the same file a second time fails because it is already gone.
    EXPECT_FALSE(platform::RemoveFile(d.file("a/f.txt")));
    EXPECT_TRUE(platform::RemoveEmptyFolder(d.file("a")));
    EXPECT_TRUE(platform::MakeFolder(d.file("c")));
    // MakeFolder refuses an existing folder and a folder whose parent does not exist.
    EXPECT_FALSE(platform::MakeFolder(d.file("c")));
    EXPECT_FALSE(platform::MakeFolder(d.file("x/y")));
    // MovePath never replaces: an existing folder or file at the destination makes it fail.
    EXPECT_FALSE(platform::MovePath(d.file("b"), d.file("c")));
    EXPECT_FALSE(platform::MovePath(d.file("b"), d.file("t.txt")));
    EXPECT_TRUE(platform::MovePath(d.file("b"), d.file("a_2pn_b")));
    EXPECT_TRUE(fs::is_directory(d.path() / "a_2pn_b"));
    EXPECT_FALSE(fs::exists(d.path() / "b"));
}

TEST(FilesWin32, WriteReplacingKeepsTheOldFileWhenTheWriteFails) {
    TempDir d;
    d.write("res/ver.zip", "previous");
    platform::WriteFileReplacing(d.file("res/ver.zip"), "new contents");
    EXPECT_EQ(d.read("res/ver.zip"), "new contents");
    // Exactly one entry in res means no temporary file was left beside ver.zip.
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path() / "res"), {}), 1);

    d.write("notafolder", "file");
    try {
        // The parent is a file, so the write must throw a FileError whose message names the path.
        platform::WriteFileReplacing(d.file("notafolder/ver.zip"), "x");
        ADD_FAILURE() << "no error";
    } catch (const platform::FileError& e) {
        EXPECT_NE(std::string(e.what()).find("notafolder"), std::string::npos) << e.what();
    }
    EXPECT_EQ(d.read("notafolder"), "file");
}

TEST(FilesWin32, CopyReplacingPutsAWholeCopyInPlaceOrChangesNothing) {
    TempDir d;
    // 17 bytes past three MiB leaves a partial last chunk for any power-of-two buffer size.
    std::string big(3 * 1024 * 1024 + 17, '\0'); // more than one buffer
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 131 % 251);
    d.write("in/база.accdb", big);
    d.write("out/база.accdb", "old copy");
    platform::CopyFileReplacing(d.file("in/база.accdb"), d.file("out/база.accdb"));
    EXPECT_EQ(d.read("out/база.accdb"), big);
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path() / "out"), {}), 1);

    // The three failing copies are: a missing source, a source that is a folder and a destination
    // folder that does not exist.
    for (const auto& [from, to] : {std::pair{d.file("in/missing.accdb"), d.file("out/база.accdb")},
                                   std::pair{d.file("in"), d.file("out/база.accdb")},
                                   std::pair{d.file("in/база.accdb"), d.file("nowhere/база.accdb")}})
        EXPECT_THROW(platform::CopyFileReplacing(from, to), platform::FileError) << from << " -> " << to;
    // After the failed copies the destination still holds the earlier copy, and no temporary file
    // was left.
    EXPECT_EQ(d.read("out/база.accdb"), big);
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path() / "out"), {}), 1);
}

} // namespace
