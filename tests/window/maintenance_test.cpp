/*
 * Runs the kit maintenance routines of the main form against real folders in a temporary
 * directory. The Maintenance fixture builds a kit tree and the removal list beside the updater
 * through WindowFixture. Tests then inspect the disk, the recorded message boxes and the log list
 * box. RemoveFiles is driven with lists in several byte encodings, with lines that delete nothing,
 * and with lines that try to leave the base folder or pass through directory links. Pruning of
 * empty folders and the escaping of photo folder names are checked on nested trees.
 */
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/text.h"
#include "support/window_fixture.h"

using testing_support::TempDir;
using testing_support::WindowFixture;
namespace fs = std::filesystem;

namespace {

// A kit folder with files, and the removal list beside the updater.
class Maintenance : public ::testing::Test {
protected:
    explicit Maintenance(platform::Settings s = {}) : f(std::move(s)) {}

    // The list always lands at updater/res/files.txt and is written byte for byte, so line endings
    // and encodings are part of each case.
    void List(const std::string& bytes) { f.dir.write("updater/res/files.txt", bytes); }
    void Put(const std::string& rel, const std::string& bytes = "x") { f.dir.write("kit/" + rel, bytes); }
    void Folder(const std::string& rel) { fs::create_directories(f.dir.path() / "kit" / rel); }
    // symlink_status makes a link count as present by itself, so a link is checked rather than its
    // target.
    bool Exists(const std::string& rel) const {
        return fs::exists(fs::symlink_status(f.dir.path() / "kit" / rel));
    }
    // Kit ends with the platform delimiter because RemoveFiles glues list lines straight onto its
    // base, as the no-delimiter test shows.
    std::string Kit() const { return f.dir.str() + "kit" + platform::PathDelim(); }
    std::string KitPath(const std::string& rel) const { return f.dir.file("kit/" + rel); }

    WindowFixture f;
};

// Both listed files go, and the emptied doc tree goes with them, while an unlisted folder stays.
// RemoveFiles answers false, and on success it shows no box and logs no line.
TEST_F(Maintenance, RemoveFilesDeletesTheListedFilesAndPrunesTheDocTree) {
    Put("doc/a.pdf");
    Put("doc/sub/b.pdf");
    Put("other/c.pdf");
    List("doc\\a.pdf\r\ndoc\\sub\\b.pdf\r\n");
    EXPECT_FALSE(f.fm->RemoveFiles(Kit()));
    EXPECT_FALSE(Exists("doc"));
    EXPECT_TRUE(Exists("other/c.pdf"));
    EXPECT_TRUE(f.port.boxes.empty());
    EXPECT_TRUE(f.fm->ListBox1.Items().empty());
}

TEST_F(Maintenance, RemoveFilesLeavesDocWhenAnUnlistedFileStays) {
    Put("doc/a.pdf");
    Put("doc/sub/b.pdf");
    Put("doc/keep.txt");
    List("doc\\a.pdf\r\ndoc\\sub\\b.pdf\r\n");
    EXPECT_FALSE(f.fm->RemoveFiles(Kit()));
    EXPECT_FALSE(Exists("doc/a.pdf"));
    EXPECT_FALSE(Exists("doc/sub"));
    EXPECT_TRUE(Exists("doc/keep.txt"));
}

// The list mixes a missing file, an empty line, a folder, a name with a leading space, a folder
// with a trailing backslash, a lone CR separator and a last line without a newline. Each line that
// deletes nothing is passed over. The CR puts a.txt on its own line.
TEST_F(Maintenance, RemoveFilesGoesOnPastLinesThatDeleteNothing) {
    Put("a.txt");
    Put(" b.txt");
    Put("b.txt");
    Folder("folder");
    Put("z.txt");
    List("missing.txt\n\nfolder\n b.txt\r\nfolder\\\ra.txt\nz.txt");
    EXPECT_FALSE(f.fm->RemoveFiles(Kit()));
    EXPECT_FALSE(Exists("a.txt"));
    EXPECT_FALSE(Exists(" b.txt")); // lines are not trimmed
    EXPECT_TRUE(Exists("b.txt"));
    EXPECT_TRUE(Exists("folder"));
    EXPECT_FALSE(Exists("z.txt"));
}

// With a base of 'kit' and no delimiter, 'a.txt' becomes 'kita.txt' beside kit, and pruning acts
// on 'kitdoc'. The files inside kit are therefore untouched.
TEST_F(Maintenance, RemoveFilesGluesTheLinesToABaseWithoutTrailingDelimiter) {
    Put("a.txt");
    f.dir.write("kita.txt", "x");
    fs::create_directories(f.dir.path() / "kitdoc" / "empty");
    List("a.txt\r\n");
    EXPECT_FALSE(f.fm->RemoveFiles(f.dir.file("kit")));
    EXPECT_FALSE(fs::exists(f.dir.path() / "kita.txt"));
    EXPECT_FALSE(fs::exists(f.dir.path() / "kitdoc"));
    EXPECT_TRUE(Exists("a.txt"));
}

// Without files.txt, a FileError naming the list escapes before any deletion or pruning, so even
// an empty folder under doc remains.
TEST_F(Maintenance, AMissingListIsRaisedAndNothingIsDeleted) {
    Put("doc/a.pdf");
    Folder("doc/empty");
    try {
        f.fm->RemoveFiles(Kit());
        FAIL() << "no error";
    } catch (const platform::FileError& e) {
        EXPECT_NE(std::string(e.what()).find("files.txt"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(Exists("doc/a.pdf"));
    EXPECT_TRUE(Exists("doc/empty"));
}

// ansiCodePage goes into the settings that decode a list without a byte order mark; name labels
// the instantiated test.
struct ListCase {
    const char* name;
    int ansiCodePage;
    std::string bytes;
};

class RemovalListEncoding : public ::testing::TestWithParam<ListCase> {};

// The sibling file proves that the decoded line matched only the one listed name.
TEST_P(RemovalListEncoding, NamesTheSameFile) {
    const auto& c = GetParam();
    platform::Settings s;
    s.ansiCodePage = c.ansiCodePage;
    WindowFixture f(s);
    f.dir.write("kit/doc/Приказ №1.pdf", "x");
    f.dir.write("kit/doc/Другой.pdf", "x");
    f.dir.write("updater/res/files.txt", c.bytes);
    f.fm->RemoveFiles(f.dir.str() + "kit" + platform::PathDelim());
    EXPECT_FALSE(fs::exists(f.dir.path() / platform::ToFsPath("kit/doc/Приказ №1.pdf")));
    EXPECT_TRUE(fs::exists(f.dir.path() / platform::ToFsPath("kit/doc/Другой.pdf")));
}

// Builds UTF-16 bytes after the matching byte order mark, high byte first for big endian and low
// byte first otherwise; for example U+0064 gives 00 64 or 64 00.
std::string Utf16(const std::string& utf8, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : platform::Utf8ToUtf16(utf8)) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

// The Cp866 case sets page 866, so the list decodes correctly only if RemoveFiles takes the page
// from the settings. The big endian case also omits the final line break.
INSTANTIATE_TEST_SUITE_P(
    Lists, RemovalListEncoding,
    ::testing::Values(ListCase{"Cp1251", 1251, platform::EncodeCodePage("doc\\Приказ №1.pdf\r\n", 1251)},
                      ListCase{"Cp866FromTheSettings", 866,
                               platform::EncodeCodePage("doc\\Приказ №1.pdf\r\n", 866)},
                      ListCase{"Utf8Mark", 1251,
                               "\xEF\xBB\xBF"
                               "doc\\Приказ №1.pdf\r\n"},
                      ListCase{"Utf16LittleEndianMark", 1251, Utf16("doc\\Приказ №1.pdf\r\n", false)},
                      ListCase{"Utf16BigEndianMark", 1251, Utf16("doc\\Приказ №1.pdf", true)}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Whatever the list says, nothing outside the base folder is deleted.
TEST_F(Maintenance, LinesThatLeaveTheBaseFolderDeleteNothing) {
    // Each list line tries another way out: parent steps, forward slashes, a three-dot name,
    // absolute paths with and without a leading backslash, a drive path, a linked folder, and a
    // path that leaves kit and re-enters it.
    f.dir.write("outside.txt", "x");
    f.dir.write("elsewhere/victim.txt", "x");
    Put("inside.txt");
    Put("back.txt");
    Put("doc/keep.txt");
    // link points at elsewhere, so link\victim.txt would reach a file outside the base.
    fs::create_directory_symlink(f.dir.path() / "elsewhere", f.dir.path() / "kit" / "link");
    const std::string outside = f.dir.file("outside.txt");
    List("..\\outside.txt\r\n"
         "doc\\..\\..\\outside.txt\r\n"
         "doc/../../outside.txt\r\n"
         "...\\outside.txt\r\n" +
         outside + "\r\n" + "\\" + outside + "\r\n" +
         "C:\\outside.txt\r\n"
         "link\\victim.txt\r\n"
         "doc\\..\\..\\kit\\back.txt\r\n"
         "doc\\..\\inside.txt\r\n");
    f.fm->RemoveFiles(Kit());
    EXPECT_TRUE(fs::exists(f.dir.path() / "outside.txt"));
    EXPECT_TRUE(fs::exists(f.dir.path() / "elsewhere/victim.txt"));
    EXPECT_TRUE(Exists("back.txt"));    // out and back in again is still out
    EXPECT_FALSE(Exists("inside.txt")); // ".." that stays inside is harmless
    EXPECT_TRUE(Exists("doc/keep.txt"));
}

TEST_F(Maintenance, RemoveFilesNeverPrunesThroughALinkedDocFolder) {
    // doc is a link to a folder outside the base that holds empty folders.
    fs::create_directories(f.dir.path() / "elsewhere/empty/deeper");
    fs::create_directories(f.dir.path() / "kit");
    fs::create_directory_symlink(f.dir.path() / "elsewhere", f.dir.path() / "kit" / "doc");
    List("doc\\nothing.pdf\r\n");
    // Pruning doc after the removal must not follow the link into elsewhere's empty folders, and
    // the link itself must stay.
    f.fm->RemoveFiles(Kit());
    EXPECT_TRUE(fs::is_directory(f.dir.path() / "elsewhere/empty/deeper"));
    EXPECT_TRUE(fs::is_symlink(f.dir.path() / "kit/doc"));

    // A listed name through a linked folder deletes nothing there.
    f.dir.write("elsewhere2/doc/a.pdf", "x");
    fs::create_directory_symlink(f.dir.path() / "elsewhere2", f.dir.path() / "kit" / "inner");
    // The second list replaces the first in the same fixture; the file reached through inner must
    // survive.
    List("inner\\doc\\a.pdf\r\n");
    f.fm->RemoveFiles(Kit());
    EXPECT_TRUE(fs::exists(f.dir.path() / "elsewhere2/doc/a.pdf"));
}

// Every empty side branch goes at any depth, including an empty folder beside the file. The chain
// down to file.txt is kept, and the answer is false because root still holds something.
TEST_F(Maintenance, RemoveEmptyFoldersPrunesSideBranchesAndKeepsTheWayToAFile) {
    Put("root/a/b/c/d/file.txt");
    Folder("root/a/x/y/z");
    Folder("root/a/b/side");
    Folder("root/e");
    Folder("root/a/b/c/d/under");
    EXPECT_FALSE(f.fm->RemoveEmptyFolders(KitPath("root")));
    EXPECT_TRUE(Exists("root/a/b/c/d/file.txt"));
    for (const char* gone : {"root/a/x", "root/a/b/side", "root/e", "root/a/b/c/d/under"})
        EXPECT_FALSE(Exists(gone)) << gone;
}

// A tree holding only folders is removed up to its root, and the answer is true. On a path that is
// already missing the answer is false.
TEST_F(Maintenance, RemoveEmptyFoldersRemovesAWhollyEmptyTree) {
    Folder("root/a/b/c");
    Folder("root/d");
    EXPECT_TRUE(f.fm->RemoveEmptyFolders(KitPath("root")));
    EXPECT_FALSE(Exists("root"));
    EXPECT_FALSE(f.fm->RemoveEmptyFolders(KitPath("root"))); // now missing
}

TEST_F(Maintenance, RemoveEmptyFoldersPassesOverDotNamesAndLinks) {
    Folder("root/p/.git");
    Folder("root/q");
    Put("root/r/.keep");
    Folder("root/s/t");
    // Writing and then removing x leaves an empty chain outside the kit that only the link
    // reaches.
    f.dir.write("elsewhere/empty/inner/x", "");
    fs::remove(f.dir.path() / "elsewhere/empty/inner/x");
    fs::create_directory_symlink(f.dir.path() / "elsewhere", f.dir.path() / "kit/root/s/link");
    EXPECT_FALSE(f.fm->RemoveEmptyFolders(KitPath("root")));
    EXPECT_TRUE(Exists("root/p/.git")); // neither entered nor removed, so p stays
    EXPECT_FALSE(Exists("root/q"));
    EXPECT_TRUE(Exists("root/r/.keep")); // passed over: r counts as empty, but its removal fails
    EXPECT_FALSE(Exists("root/s/t"));
    EXPECT_TRUE(Exists("root/s/link"));
    EXPECT_TRUE(fs::exists(f.dir.path() / "elsewhere/empty/inner")); // not reached through the link
}

// Only subfolders directly under photo are escaped; the nested in:ner and the file name keep their
// colons. A backslash inside a folder name is escaped too.
TEST_F(Maintenance, RenameDirForPhotoEscapesSubfolderNamesOneLevelDeep) {
    Folder("photo/Иванов: 1?");
    Folder("photo/Иванов: 1?/in:ner");
    Folder("photo/plain");
    Folder("photo/back\\slash");
    Folder("photo/c*d");
    Folder("photo/c_str_d"); // the escaped name is taken: the move is refused
    Put("photo/file:name.jpg");
    int pumped = 0;
    // Counting the pump calls shows that the loop yields to the message queue as it walks the
    // entries.
    f.port.onProcessMessages = [&] { ++pumped; };
    f.fm->RenameDirForPhoto(KitPath("photo"));

    EXPECT_TRUE(Exists("photo/Иванов_2pn_ 1_qst_/in:ner"));
    EXPECT_FALSE(Exists("photo/Иванов: 1?"));
    EXPECT_TRUE(Exists("photo/plain"));
    EXPECT_TRUE(Exists("photo/back_psl_slash"));
    EXPECT_TRUE(Exists("photo/c*d"));
    EXPECT_TRUE(Exists("photo/c_str_d"));
    EXPECT_TRUE(Exists("photo/file:name.jpg"));
    // Once per entry, "." and ".." included.
    EXPECT_EQ(pumped, 6 + 2);
}

// Without any escapable character the listing stays the same. A missing folder is left without a
// single pump call, so the loop never starts.
TEST_F(Maintenance, RenameDirForPhotoChangesNothingWithoutTheNineCharacters) {
    Folder("photo/A");
    Folder("photo/B");
    Folder("photo/C");
    Put("photo/a.jpg");
    f.fm->RenameDirForPhoto(KitPath("photo"));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(f.dir.path() / "kit/photo"))
        names.insert(platform::FromFsPath(e.path().filename()));
    EXPECT_EQ(names, (std::set<std::string>{"A", "B", "C", "a.jpg"}));

    f.port.processMessagesCalls = 0;
    f.fm->RenameDirForPhoto(KitPath("missing"));
    EXPECT_EQ(f.port.processMessagesCalls, 0);
}

// Each of the nine characters maps to a fixed five-character token and is replaced on its own,
// left to right. Text already shaped like a token is left as is, and an empty name stays empty.
TEST(DirNameForPhoto, EscapesTheNineCharactersInOrder) {
    WindowFixture f;
    const std::pair<std::string, std::string> cases[] = {
        {"a:b", "a_2pn_b"},
        {"<x>?", "_lss_x_big__qst_"},
        {"", ""},
        {"Иванов И.И. 2021", "Иванов И.И. 2021"},
        {"\\/:*|\"<>?", "_psl__osl__2pn__str__vsl__kvc__lss__big__qst_"},
        {"a\\\\b", "a_psl__psl_b"},
        {"_psl_", "_psl_"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(f.fm->DirNameForPhoto(in), out) << in;
}

} // namespace
