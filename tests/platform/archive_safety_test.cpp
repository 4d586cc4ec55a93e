// What an archive may never do to an installation, whatever it holds and
// whatever already stands in the tree: write outside the root (through a link
// or a name), hand out set-id or world-writable files, hide an error, or
// speak to the user in the library's English.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/archiver.h"
#include "platform/files.h"
#include "platform/folder_beneath.h"
#include "platform/staged_file.h"
#include "support/archive_recorder.h"
#include "support/archives.h"
#include "support/temp_dir.h"

using namespace testing_support;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// Sets the Unix mode of entry `index` as zip on Linux records it.
void SetUnixMode(const std::string& archive, zip_uint64_t index, unsigned mode) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), 0, &err);
    ASSERT_NE(za, nullptr);
    ASSERT_EQ(zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, (mode | S_IFREG) << 16), 0);
    ASSERT_EQ(zip_close(za), 0);
}

struct LinkCase {
    const char* label;
    const char* link;  // below the kit, pointing at the folder or file "outside"
    bool linkToFile;   // the link points at outside/victim.txt instead of outside/
    const char* entry; // what the archive writes
    bool refused;      // the entry is refused (a link on its way)
};

class LinksInTheKit : public ::testing::TestWithParam<LinkCase> {};

// A link planted anywhere in the kit never carries an entry outside: a link
// on the way refuses the entry (with its line), a link in the file's own
// place is replaced like any old file and its target stays as it was.
TEST_P(LinksInTheKit, NothingIsWrittenOutsideTheKit) {
    const LinkCase& c = GetParam();
    TempDir d;
    d.write("outside/victim.txt", "outside stays");
    d.write("kit/doc/keep.txt", "kept");
    const fs::path link = d.path() / "kit" / c.link;
    fs::create_directories(link.parent_path());
    if (c.linkToFile)
        fs::create_symlink(d.path() / "outside" / "victim.txt", link);
    else
        fs::create_directory_symlink(d.path() / "outside", link);
    WriteZip(d.file("a.zip"), {{c.entry, "from the archive"}, {"doc/fine.txt", "fine"}});

    Recorder rec;
    std::vector<std::string> refusedLines;
    platform::Archiver a;
    rec.Attach(a);
    a.OnEntryRefused = [&](const std::string& name, const std::string& why) {
        refusedLines.push_back(name + ": " + why);
    };
    a.FileName = d.file("a.zip");
    a.OpenArchive();
    a.BaseDir = d.file("kit");
    const auto r = a.ExtractFiles();

    EXPECT_EQ(d.read("outside/victim.txt"), "outside stays");
    std::vector<std::string> outside;
    for (auto& e : fs::recursive_directory_iterator(d.path() / "outside"))
        outside.push_back(e.path().filename().string());
    EXPECT_THAT(outside, ::testing::ElementsAre("victim.txt"));
    EXPECT_EQ(d.read("kit/doc/fine.txt"), "fine");
    EXPECT_TRUE(rec.failures.empty()) << "never asked: retrying cannot help";
    if (c.refused) {
        EXPECT_EQ(r.refused, 1u);
        EXPECT_FALSE(r.Complete());
        ASSERT_EQ(refusedLines.size(), 1u);
        EXPECT_THAT(refusedLines[0], HasSubstr("ссылку"));
        EXPECT_TRUE(fs::is_symlink(link)) << "the link itself is left alone";
    } else {
        EXPECT_TRUE(r.Complete());
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_EQ(d.read(std::string("kit/") + c.entry), "from the archive");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, LinksInTheKit,
    ::testing::Values(LinkCase{"FolderOfTheEntry", "base", false, "base/data.bin", true},
                      LinkCase{"FolderHigherUp", "base", false, "base/sub/data.bin", true},
                      LinkCase{"FolderDeeperDown", "doc/inner", false, "doc/inner/data.bin", true},
                      LinkCase{"FolderEntryItself", "base", false, "base/", true},
                      LinkCase{"FileInThePlaceOfTheEntry", "doc/readme.txt", true, "doc/readme.txt", false}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(FolderBeneath, ALinkOnTheWayIsRefusedAndAFileIsNoFolder) {
    TempDir d;
    d.write("outside/x", "");
    d.write("root/file", "");
    fs::create_directory_symlink(d.path() / "outside", d.path() / "root" / "l");
    EXPECT_THROW(platform::FolderBeneath(d.file("root"), {"l", "y"}, true), platform::LinkOnTheWay);
    EXPECT_FALSE(fs::exists(d.path() / "outside" / "y"));
    try {
        platform::FolderBeneath(d.file("root"), {"file", "y"}, true);
        ADD_FAILURE() << "a file where a folder should be";
    } catch (const platform::LinkOnTheWay&) {
        ADD_FAILURE() << "a file is no link";
    } catch (const platform::FileWriteError& e) {
        EXPECT_THAT(e.what(), HasSubstr("на её месте файл"));
    }
    platform::FolderBeneath made(d.file("root"), {"a", "b"}, true);
    EXPECT_TRUE(fs::is_directory(d.path() / "root" / "a" / "b"));
    EXPECT_THROW(platform::FolderBeneath(d.file("root"), {"missing"}, false), platform::FileWriteError);
}

// The mode an entry made on Unix gets: its own bits under the umask, never a
// set-id, sticky or world-writable bit.
TEST(ArchivePermissions, TheUmaskAppliesAndNoSetIdOrWorldWritableFileIsMade) {
    TempDir d;
    const unsigned umaskBits = platform::ProcessUmask();
    struct Case {
        const char* name;
        unsigned mode;
    };
    const Case cases[] = {
        {"all.sh", 0777}, {"suid", 04755}, {"sgid", 02775}, {"sticky", 01666}, {"plain.txt", 0644}};
    std::vector<RawEntry> entries;
    for (const auto& c : cases)
        entries.push_back({c.name, c.name});
    WriteZip(d.file("a.zip"), entries);
    for (size_t i = 0; i < std::size(cases); ++i)
        SetUnixMode(d.file("a.zip"), i, cases[i].mode);
    Recorder rec;
    platform::ExtractResult r;
    Unpack(d.file("a.zip"), d.file("out"), rec, r);
    ASSERT_TRUE(r.Complete());
    for (const auto& c : cases) {
        struct stat st {};
        ASSERT_EQ(::stat(d.file(std::string("out/") + c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode & 0777 & ~umaskBits & ~0002u) << c.name;
    }
    // Reading it left the process's umask as it was.
    const mode_t now = ::umask(umaskBits);
    EXPECT_EQ(now, umaskBits);
}

void WriteText(platform::StagedFile& f, const std::string& text) {
    f.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Failures on the way back are said, never passed over.
TEST(StagedFileErrors, AFailedRollbackOrRemovalOfTheOldFileIsSaid) {
    TempDir d;
    {
        d.write("f.txt", "old");
        platform::StagedFile f(d.file("f.txt"));
        WriteText(f, "half");
        // Something else took the new file's place: neither the new file can go
        // nor the old one come back.
        fs::remove(d.path() / "f.txt");
        d.write("f.txt/blocker", "");
        EXPECT_FALSE(f.Rollback());
        EXPECT_THAT(f.RollbackError(), HasSubstr("f.txt.~old"));
        EXPECT_EQ(d.read("f.txt.~old"), "old") << "the old file is not lost";
    }
    fs::remove_all(d.path() / "f.txt");
    fs::remove(d.path() / "f.txt.~old");
    {
        d.write("g.txt", "old");
        platform::StagedFile g(d.file("g.txt"));
        WriteText(g, "new");
        // The old file set aside cannot be removed once the new one is in place.
        fs::remove(d.path() / "g.txt.~old");
        d.write("g.txt.~old/blocker", "");
        try {
            g.Commit(std::nullopt, false, 0644);
            ADD_FAILURE() << "the old file's removal failed";
        } catch (const platform::FileWriteError& e) {
            EXPECT_THAT(e.what(), HasSubstr("удалить прежний файл"));
        }
        EXPECT_EQ(d.read("g.txt"), "new") << "the new file stays";
    }
}

// What the archive library and zlib say comes to the user in Russian, their
// own words in parentheses after it.
TEST(ArchiveMessages, ErrorsOfTheLibrariesReachTheUserInRussian) {
    TempDir d;
    d.write("text.zip", std::string(100, 'x'));
    platform::Archiver a;
    a.FileName = d.file("text.zip");
    try {
        a.OpenArchive();
        ADD_FAILURE() << "not an archive";
    } catch (const platform::ArchiveError& e) {
        EXPECT_THAT(e.what(), HasSubstr("не архив ZIP"));
    }

    // Deflated data whose first block has the reserved type: zlib's
    // "invalid block type".
    WriteZip(d.file("bad.zip"), {{"a.txt", std::string(2000, 'a')}});
    const long data = FindBytes(d.file("bad.zip"), "a.txt") + 5;
    {
        std::fstream f(d.file("bad.zip"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(data);
        const char reservedBlock = 0x07; // final block, type 3
        f.write(&reservedBlock, 1);
    }
    Recorder rec;
    rec.failureAnswers = {platform::FailureAction::Ignore};
    platform::ExtractResult r;
    Unpack(d.file("bad.zip"), d.file("out"), rec, r);
    ASSERT_EQ(rec.failures.size(), 1u);
    EXPECT_THAT(rec.failures[0],
                HasSubstr("Ошибка распаковки данных: сжатые данные повреждены (invalid block type)"));
}

} // namespace
