/*
 * Exercises the platform file helpers: decoding raw bytes into text lines, listing a folder under
 * an attribute mask, single-step delete, make and move calls, replacing writes and copies, and
 * checking that a path resolves under a base folder. Most tests build their own tree in a TempDir,
 * call one helper, then check both its result or thrown FileError and what is left on disk.
 * Failure cases require the error message to contain the path or name at fault, and they count the
 * entries in the destination folder to show that a failed replace leaves neither changes nor stray
 * files.
 */
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// One decoding case: the raw file bytes, the code page used when the bytes carry no mark, and the
// lines expected; name only labels a failure.
struct TextCase {
    const char* name;
    std::string bytes;
    int codePage;
    Lines lines;
};

// The expected lines set the rules. CR LF, a lone LF and a lone CR each end a line. A trailing
// break opens no empty line, while LF followed by CR is two breaks, so "a\n\rb" gives a, an empty
// line, and b. Blanks are kept. A leading mark picks UTF-8 or UTF-16 over codePage, and a bad
// UTF-8 byte is replaced rather than dropped.
TEST(TextLines, BreaksAtCrLfLfOrCrAndDecodesByMarkOrCodePage) {
    const TextCase cases[] = {
        {"every kind of break", "a\r\nb\nc\rd", 1251, {"a", "b", "c", "d"}},
        {"a break at the end opens no line", "a\r\nb\r\n", 1251, {"a", "b"}},
        {"empty lines stay", "a\r\n\r\n\nb\n\r", 1251, {"a", "", "", "b", ""}},
        {"LF CR is two breaks", "a\n\rb", 1251, {"a", "", "b"}},
        {"blanks are kept", "  doc\\a.pdf \t\r\n", 1251, {"  doc\\a.pdf \t"}},
        {"empty file", "", 1251, {}},
        {"one break", "\r\n", 1251, {""}},
        {"ANSI code page 1251", "doc\\\xCF\xF0\xE8\xEA\xE0\xE7.pdf\r\n", 1251, {"doc\\Приказ.pdf"}},
        {"ANSI code page from the settings", "\x8F\xE0\xA8\xAA\xA0\xA7", 866, {"Приказ"}},
        {"UTF-8 with its mark", "\xEF\xBB\xBF\xD0\x9F\xD1\x80\xD0\xB8\r\nx", 1251, {"При", "x"}},
        {"UTF-8 with a broken byte",
         "\xEF\xBB\xBF"
         "a\xFF"
         "b",
         1251,
         {"a\xEF\xBF\xBD"
          "b"}},
        {"UTF-16 little-endian", std::string("\xFF\xFE\x1F\x04\x40\x04\r\0\n\0x\0", 12), 1251, {"Пр", "x"}},
        {"UTF-16 big-endian", std::string("\xFE\xFF\x04\x1F\x04\x40\0\r\0\n\0x", 12), 1251, {"Пр", "x"}},
    };
    // All cases share one loop, so the streamed name tells which case failed.
    for (const auto& c : cases)
        EXPECT_EQ(platform::DecodeTextLines(c.bytes, c.codePage), c.lines) << c.name;
}

TEST(TextLines, AFileThatCannotBeOpenedIsAnErrorNamingIt) {
    TempDir d;
    d.write("list.txt", "one\r\ntwo");
    EXPECT_EQ(platform::LoadTextLines(d.file("list.txt"), 1251), (Lines{"one", "two"}));
    // d.str() is the temp folder itself, so opening a directory as a text file must throw, not
    // return no lines.
    for (const std::string& path : {d.file("missing.txt"), d.str()}) {
        try {
            platform::LoadTextLines(path, 1251);
            // Reached only when nothing was thrown; ADD_FAILURE does not leave the loop, so the
            // second path is still checked.
            ADD_FAILURE() << "no error for " << path;
        } catch (const platform::FileError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

// Drains a DirectoryListing into a map from name to attributes; Next returns false once the
// entries run out, and the map keeps one value per name.
std::map<std::string, uint32_t> List(const std::string& folder, uint32_t mask) {
    std::map<std::string, uint32_t> out;
    platform::DirectoryListing l(folder, mask);
    platform::DirEntry e;
    while (l.Next(e))
        out[e.name] = e.attributes;
    return out;
}

TEST(DirectoryListing, ListsEveryEntryWithItsAttributesUnderTheFullMask) {
    using namespace platform::attr;
    TempDir d;
    d.write("f.txt", "x");
    d.write(".hidden", "x");
    fs::create_directory(d.path() / "sub");
    fs::create_directory(d.path() / ".dotdir");
    fs::create_directory_symlink(d.path() / "sub", d.path() / "sublink");
    fs::create_symlink(d.path() / "f.txt", d.path() / "filelink");

    const auto all = List(d.str(), kAnyFile);
    // Eight entries under kAnyFile: ".", "..", f.txt, .hidden, sub, .dotdir, sublink and filelink.
    // Dot-names count as hidden, and links are reported as reparse points rather than followed; a
    // folder link also carries kDirectory.
    EXPECT_EQ(all.size(), 8u);
    EXPECT_EQ(all.at("."), kDirectory);
    EXPECT_EQ(all.at(".."), kDirectory);
    EXPECT_EQ(all.at("f.txt"), 0u);
    EXPECT_EQ(all.at(".hidden"), kHidden);
    EXPECT_EQ(all.at("sub"), kDirectory);
    EXPECT_EQ(all.at(".dotdir"), kDirectory | kHidden);
    EXPECT_EQ(all.at("sublink"), kDirectory | kReparsePoint);
    EXPECT_EQ(all.at("filelink"), kReparsePoint);

    // Without the folder and hidden bits in the mask those entries are left out.
    const auto plain = List(d.str(), 0);
    // With mask 0, only entries with neither kDirectory nor kHidden remain; filelink stays because
    // kReparsePoint alone does not exclude it.
    EXPECT_EQ(plain.size(), 2u);
    EXPECT_TRUE(plain.count("f.txt"));
    EXPECT_TRUE(plain.count("filelink"));

    // A missing path, a regular file and an empty string each give an empty listing rather than an
    // error.
    EXPECT_TRUE(List(d.file("missing"), kAnyFile).empty());
    EXPECT_TRUE(List(d.file("f.txt"), kAnyFile).empty());
    EXPECT_TRUE(List("", kAnyFile).empty());
}

TEST(FileFunctions, DeleteRemoveMakeAndMoveRefuseWhatTheyMust) {
    TempDir d;
    d.write("a/f.txt", "x");
    d.write("target.txt", "t");
    fs::create_directory(d.path() / "b");
    fs::create_symlink(d.path() / "target.txt", d.path() / "link");

    EXPECT_FALSE(platform::RemoveFile(d.file("a"))); // a folder
    EXPECT_FALSE(platform::RemoveFile(d.file("missing")));
    EXPECT_TRUE(platform::RemoveFile(d.file("link"))); // the link, not its target
    EXPECT_TRUE(fs::exists(d.path() / "target.txt"));
    EXPECT_FALSE(platform::RemoveEmptyFolder(d.file("a"))); // not empty
    EXPECT_TRUE(platform::RemoveFile(d.file("a/f.txt")));
    EXPECT_TRUE(platform::RemoveEmptyFolder(d.file("a")));
    // The second call fails because the folder is gone, so true means the folder existed and was
    // empty.
    EXPECT_FALSE(platform::RemoveEmptyFolder(d.file("a")));

    EXPECT_TRUE(platform::MakeFolder(d.file("c")));
    EXPECT_FALSE(platform::MakeFolder(d.file("c")));
    EXPECT_FALSE(platform::MakeFolder(d.file("x/y"))); // one level only

    EXPECT_FALSE(platform::MovePath(d.file("b"), d.file("c"))); // never onto an existing folder
    // A folder can't be moved onto an existing file either, and the next check shows the failed
    // moves left b in place.
    EXPECT_FALSE(platform::MovePath(d.file("b"), d.file("target.txt")));
    EXPECT_TRUE(fs::is_directory(d.path() / "b"));
    EXPECT_TRUE(platform::MovePath(d.file("b"), d.file("b2")));
    EXPECT_TRUE(fs::is_directory(d.path() / "b2"));
    EXPECT_FALSE(fs::exists(d.path() / "b"));
}

// Counts the direct entries of p; the tests use it to show that no temporary file was left beside
// a target.
size_t EntriesIn(const fs::path& p) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(p), {}));
}

TEST(FileFunctions, WriteReplacingKeepsTheOldFileWhenTheWriteFails) {
    TempDir d;
    d.write("res/ver.zip", "previous");
    platform::WriteFileReplacing(d.file("res/ver.zip"), "new contents");
    EXPECT_EQ(d.read("res/ver.zip"), "new contents");
    // An empty body still creates the file.
    platform::WriteFileReplacing(d.file("res/empty.zip"), "");
    EXPECT_TRUE(fs::exists(d.path() / "res/empty.zip"));
    EXPECT_EQ(EntriesIn(d.path() / "res"), 2u); // no leftovers

    // The place is taken by a folder: the write fails and nothing changes.
    fs::create_directories(d.path() / "res/dir.zip/inner");
    EXPECT_THROW(platform::WriteFileReplacing(d.file("res/dir.zip"), "x"), platform::FileError);
    EXPECT_TRUE(fs::is_directory(d.path() / "res/dir.zip/inner"));
    // res holds ver.zip, empty.zip and dir.zip, so a count of 3 shows the failed write left no
    // temporary file behind.
    EXPECT_EQ(EntriesIn(d.path() / "res"), 3u);

    d.write("notafolder", "file");
    try {
        // The parent path is a regular file, so the write must fail with a message naming it, and
        // the file keeps its contents.
        platform::WriteFileReplacing(d.file("notafolder/ver.zip"), "x");
        ADD_FAILURE() << "no error";
    } catch (const platform::FileError& e) {
        EXPECT_NE(std::string(e.what()).find("notafolder"), std::string::npos) << e.what();
    }
    EXPECT_EQ(d.read("notafolder"), "file");
}

TEST(FileFunctions, CopyReplacingPutsAWholeCopyInPlaceOrChangesNothing) {
    TempDir d;
    std::string big(3 * 1024 * 1024 + 17, '\0'); // more than one buffer
    // A repeating pattern of i*131 mod 251 (i = 2 gives 11) makes a misplaced or dropped buffer
    // show up as a mismatch, which all-zero data would hide.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 131 % 251);
    d.write("in/база.accdb", big);
    d.write("out/база.accdb", "old copy");
    platform::CopyFileReplacing(d.file("in/база.accdb"), d.file("out/база.accdb"));
    EXPECT_EQ(d.read("out/база.accdb"), big);
    platform::CopyFileReplacing(d.file("in/база.accdb"), d.file("out/new.accdb"));
    EXPECT_EQ(d.read("out/new.accdb"), big);
    EXPECT_EQ(EntriesIn(d.path() / "out"), 2u); // no leftovers

    // A link in the destination's place is replaced, not written through.
    d.write("elsewhere/victim", "keep me");
    fs::create_symlink(d.path() / "elsewhere/victim", d.path() / "out/link.accdb");
    platform::CopyFileReplacing(d.file("in/база.accdb"), d.file("out/link.accdb"));
    EXPECT_EQ(d.read("elsewhere/victim"), "keep me");
    // The link itself is replaced by a regular file that holds the copy.
    EXPECT_FALSE(fs::is_symlink(d.path() / "out/link.accdb"));
    EXPECT_EQ(d.read("out/link.accdb"), big);

    // Each failing copy must throw FileError naming the part at fault: the missing source, the
    // folder given as source, or the missing destination folder.
    struct Case {
        const char* what;
        std::string from, to, named;
    } failures[] = {
        {"a missing source", d.file("in/missing.accdb"), d.file("out/база.accdb"), "missing.accdb"},
        {"a folder as source", d.file("in"), d.file("out/база.accdb"), "in"},
        {"a missing folder", d.file("in/база.accdb"), d.file("nowhere/база.accdb"), "nowhere"},
    };
    for (const auto& c : failures) {
        try {
            platform::CopyFileReplacing(c.from, c.to);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const platform::FileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << c.what << ": " << e.what();
        }
    }
    // After the failures the earlier copy is intact, and out still holds exactly база.accdb,
    // new.accdb and link.accdb.
    EXPECT_EQ(d.read("out/база.accdb"), big);
    EXPECT_EQ(EntriesIn(d.path() / "out"), 3u);
}

// Links are followed in the folder part of the path but not in the last component, so filelink
// counts as inside while escape/b.pdf leaves base. A missing last component is accepted, but a
// missing folder, a missing base or a ".." that climbs above base gives false.
TEST(FileFunctions, ResolvesInsideFollowsLinksInTheFolders) {
    TempDir d;
    d.write("base/doc/a.pdf", "x");
    d.write("outside/b.pdf", "x");
    fs::create_directory_symlink(d.path() / "outside", d.path() / "base/escape");
    fs::create_symlink(d.path() / "outside/b.pdf", d.path() / "base/filelink");
    const std::string base = d.file("base") + "/";
    EXPECT_TRUE(platform::ResolvesInside(base + "doc/a.pdf", base));
    EXPECT_TRUE(platform::ResolvesInside(base + "doc/missing.pdf", base));
    EXPECT_TRUE(platform::ResolvesInside(base + "filelink", base)); // the link itself is inside
    EXPECT_FALSE(platform::ResolvesInside(base + "escape/b.pdf", base));
    EXPECT_FALSE(platform::ResolvesInside(base + "doc/../../outside/b.pdf", base));
    EXPECT_FALSE(platform::ResolvesInside(base + "nofolder/a.pdf", base));
    EXPECT_FALSE(platform::ResolvesInside(base + "doc/a.pdf", d.file("missing")));
}

} // namespace
