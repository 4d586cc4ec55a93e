// The journal of an update and the transaction on top of it: records that
// survive exactly as written, a torn tail that ends the journal, and undo and
// recovery that never reach outside the installation.
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/install_journal.h"
#include "platform/install_transaction.h"
#include "platform/registry.h"
#include "platform/staged_file.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

using namespace testing_support;
using platform::InstallJournal;
using platform::JournalRecord;
using platform::RegistryChange;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;
using Kind = JournalRecord::Kind;

const std::vector<JournalRecord> kRecords = {
    {Kind::Folder, "ВУС дорвет/новая папка", {}, {}},
    {Kind::NewFile, "tab\there/line\nbreak\\back\rslash.txt", {}, {}},
    {Kind::SetAside, "ВУС дорвет/readme.txt", "ВУС дорвет/readme.txt.~a1b2c3", {}},
    {Kind::SetAside, "foreseen.txt", "foreseen.txt.~a1b2c3", {}, true},
    {Kind::Folder, "foreseen", {}, {}, true},
    {Kind::Void, "foreseen.txt", {}, {}, false, 12},
    {Kind::Commit,
     {},
     {},
     {{"vus_dorvet", "ProgrammVersion", "3.6", RegistryChange::Before::Text, "3.5"},
      {"SchoolBase", "ProgrammVersion", "3.6", RegistryChange::Before::Absent, ""},
      {"VUS_dop", "ProgrammVersion", "3.6", RegistryChange::Before::Unreadable, ""},
      {"odd\tsection", "name\\x", "", RegistryChange::Before::Text, ""}}},
    {Kind::Undo, {}, {}, {}},
};

void WriteJournal(const std::string& root, const std::vector<JournalRecord>& records) {
    auto j = InstallJournal::Create(root);
    for (const auto& r : records)
        j->Append(r);
}

TEST(InstallJournal, EveryKindOfRecordComesBackAsWritten) {
    TempDir d;
    EXPECT_EQ(InstallJournal::Load(d.str()), std::nullopt) << "no journal";
    WriteJournal(d.str(), kRecords);
    EXPECT_EQ(InstallJournal::Load(d.str()), kRecords);
    EXPECT_THROW(InstallJournal::Create(d.str()), platform::DurableFileError) << "one journal at a time";
    std::string error;
    EXPECT_TRUE(InstallJournal::Remove(d.str(), error)) << error;
    EXPECT_EQ(InstallJournal::Load(d.str()), std::nullopt);
}

// A record cut anywhere (the process ended while writing it) or altered ends
// the journal before it; what came before still counts.
TEST(InstallJournal, ATornOrDamagedRecordEndsTheJournalThere) {
    TempDir d;
    WriteJournal(d.str(), {kRecords[0], kRecords[1]});
    const std::string whole = d.read(".update_3_6.journal");
    const std::string last = InstallJournal::Encode(kRecords[2]);
    for (size_t cut = 0; cut < last.size(); ++cut) {
        d.write(".update_3_6.journal", whole + last.substr(0, cut));
        EXPECT_THAT(*InstallJournal::Load(d.str()), ElementsAre(kRecords[0], kRecords[1]))
            << "cut at " << cut;
    }
    std::string damaged = whole + last;
    damaged[whole.size() - 10] ^= 0x01; // inside the second record
    d.write(".update_3_6.journal", damaged);
    EXPECT_THAT(*InstallJournal::Load(d.str()), ElementsAre(kRecords[0]));
    d.write(".update_3_6.journal", whole.substr(0, 5));
    EXPECT_THAT(*InstallJournal::Load(d.str()), ::testing::IsEmpty()) << "torn opening line";
}

// ---- the transaction ---------------------------------------------------------------

TEST(InstallTransaction, TheUpdatesOwnFilesAndPathsOutsideTheRootAreRefused) {
    TempDir d;
    platform::InstallTransaction txn(d.str());
    for (const std::string name : {".update_3_6.journal", ".UPDATE_3_6.LOCK", ".update_3_6.lock"}) {
        EXPECT_THROW(txn.BeforeCreateFile(d.str() + name), platform::FileWriteError) << name;
        EXPECT_THROW(txn.BeforeCreateFolder(d.str() + name), platform::FileWriteError) << name;
    }
    EXPECT_THROW(txn.BeforeSetAside(d.file("../elsewhere.txt")), platform::FileWriteError);
    EXPECT_THROW(txn.BeforeCreateFile("/etc/passwd"), platform::FileWriteError);
    txn.BeforeCreateFile(d.str() + "sub/.update_3_6.journal"); // only the root's own are the update's
    EXPECT_THAT(*InstallJournal::Load(d.str()),
                ElementsAre(JournalRecord{Kind::NewFile, "sub/.update_3_6.journal", {}, {}}));
    txn.Abandon();
}

TEST(InstallTransaction, AFileReplacedTwiceInOneRunComesBackAsItWasFirst) {
    TempDir d;
    d.write("a.txt", "original");
    const TreeSnapshot before = Snapshot(d.path());
    {
        platform::InstallTransaction txn(d.str());
        for (const char* text : {"first", "second"}) {
            platform::StagedFile f(d.file("a.txt"), &txn);
            f.Write(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
            f.Commit(std::nullopt, false, 0644);
        }
        EXPECT_EQ(d.read("a.txt"), "second");
        const platform::UndoReport r = txn.Rollback(nullptr);
        EXPECT_TRUE(r.Complete());
        EXPECT_EQ(r.restored, 2u);
    }
    EXPECT_EQ(Snapshot(d.path()), before);
}

// Written as StagedFile writes it: the old file set aside, the new one made.
void WriteFile(platform::InstallTransaction& txn, const std::string& path, const std::string& text,
               bool commit = true) {
    platform::StagedFile f(path, &txn);
    f.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (commit)
        f.Commit(std::nullopt, false, 0644);
}

// The unpacking says its changes ahead: they are recorded with one flush, and
// a change made as foreseen adds nothing. What goes otherwise (a file retried,
// a file that appeared or went in between, two names for one file) is recorded
// as it happens, and the undo puts back exactly what was there.
TEST(InstallTransaction, ForeseenChangesAreRecordedAtOnceAndWhatGoesOtherwiseAsItHappens) {
    using P = platform::PlannedChange::Kind;
    TempDir d;
    d.write("old.txt", "original");
    d.write("goes.txt", "original goes");
    const TreeSnapshot before = Snapshot(d.path());
    const std::string r = d.str();
    {
        platform::InstallTransaction txn(r);
        txn.Expect({{P::Folder, r + "new"},
                    {P::NewFile, r + "new/a.txt"},
                    {P::SetAside, r + "old.txt"},
                    {P::SetAside, r + "old.txt"}, // the same name twice in the archive
                    {P::NewFile, r + "appears.txt"},
                    {P::SetAside, r + "goes.txt"},
                    {P::NewFile, r + "twice.txt"},
                    {P::NewFile, r + "twice.txt"}}); // "Twice.txt" and "twice.txt" on Windows
        const size_t foreseen = InstallJournal::Load(r)->size();
        EXPECT_EQ(foreseen, 8u);

        txn.BeforeCreateFolder(r + "new");
        fs::create_directory(d.path() / "new");
        WriteFile(txn, r + "new/a.txt", "a");
        WriteFile(txn, r + "old.txt", "first try", false); // fails and is put back
        WriteFile(txn, r + "old.txt", "retried");          // takes the second expectation
        WriteFile(txn, r + "old.txt", "second entry");     // recorded on its own
        EXPECT_EQ(InstallJournal::Load(r)->size(), foreseen + 1);

        d.write("appears.txt", "someone else's");
        WriteFile(txn, r + "appears.txt", "new");
        fs::remove(d.path() / "goes.txt");
        WriteFile(txn, r + "goes.txt", "new");
        WriteFile(txn, r + "twice.txt", "one");
        WriteFile(txn, r + "twice.txt", "other");
        // Each of the last three: what was still foreseen is void, and the change as it came.
        EXPECT_EQ(InstallJournal::Load(r)->size(), foreseen + 1 + 3 * 2);
        EXPECT_EQ(d.read("old.txt"), "second entry");

        const platform::UndoReport undo = txn.Rollback(nullptr);
        EXPECT_TRUE(undo.Complete());
    }
    // What others did in between is theirs: the file that appeared is back
    // with their content, the one that went stays gone.
    TreeSnapshot after = Snapshot(d.path());
    ASSERT_EQ(after.count("appears.txt"), 1u);
    EXPECT_THAT(after.at("appears.txt"), ::testing::EndsWith(" someone else's"));
    after.erase("appears.txt");
    TreeSnapshot expected = before;
    expected.erase("goes.txt");
    EXPECT_EQ(after, expected);
}

// A journal can be altered between two runs; its records never lead the
// recovery outside the installation.
TEST(InstallTransaction, RecoveryTouchesNothingOutsideTheRootWhateverTheJournalSays) {
    TempDir d;
    d.write("outside.txt", "not the kit's");
    d.write("outside.aside", "not the kit's either");
    fs::create_directory(d.path() / "kit");
    const std::string root = d.str() + "kit/";
    WriteJournal(root, {{Kind::NewFile, "../outside.txt", {}, {}},
                        {Kind::SetAside, "../outside.txt", "../outside.aside", {}},
                        {Kind::Folder, "/tmp", {}, {}}});
    auto registry = platform::MakeHiveRegistry(d.file("registry.reg"));
    const platform::RecoveryReport r = platform::RecoverInstallation(root, *registry);
    EXPECT_EQ(r.outcome, platform::RecoveryReport::Outcome::RolledBack);
    EXPECT_EQ(r.undo.failures.size(), 3u);
    EXPECT_FALSE(r.Complete());
    EXPECT_EQ(d.read("outside.txt"), "not the kit's");
    EXPECT_EQ(d.read("outside.aside"), "not the kit's either");
    EXPECT_TRUE(fs::exists(d.path() / "kit/.update_3_6.journal")) << "kept for someone to look at";
}

// A value that was not text before the stamp cannot be given back; the undo
// says so and still completes.
TEST(InstallTransaction, UndoingACommitGivesBackTheValuesItCanAndNamesTheRest) {
    TempDir d;
    d.write("registry.reg",
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\vus_dorvet]\r\n\"ProgrammVersion\"=\"3.5\"\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\VUS_dop]\r\n\"ProgrammVersion\"=dword:00000003\r\n");
    auto registry = platform::MakeHiveRegistry(d.file("registry.reg"));
    fs::create_directory(d.path() / "kit");
    platform::InstallTransaction txn(d.str() + "kit");
    auto key = registry->Open();
    txn.BeginCommit(key.get(), {{"vus_dorvet", "ProgrammVersion", "3.6"},
                                {"SchoolBase", "ProgrammVersion", "3.6"},
                                {"VUS_dop", "ProgrammVersion", "3.6"}});
    for (const char* section : {"vus_dorvet", "SchoolBase", "VUS_dop"})
        key->WriteString(section, "ProgrammVersion", "3.6");
    const platform::UndoReport r = txn.Rollback(key.get());
    EXPECT_TRUE(r.Complete());
    EXPECT_THAT(r.keptValues, ElementsAre("VUS_dop\\ProgrammVersion"));
    EXPECT_EQ(key->ReadString("vus_dorvet", "ProgrammVersion", "-"), "3.5");
    EXPECT_EQ(key->ReadString("SchoolBase", "ProgrammVersion", "-"), "-");
    EXPECT_EQ(key->ReadString("VUS_dop", "ProgrammVersion", "-"), "3.6");
    EXPECT_FALSE(fs::exists(d.path() / "kit/.update_3_6.journal"));
}

} // namespace
