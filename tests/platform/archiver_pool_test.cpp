// The archive component on several worker threads: whatever the number of
// workers and the memory budget, a run shows the user the same thing as one
// entry after the other (events, failure dialogs and their answers, password
// prompts, in archive order) and leaves the same files; an abort or a stop
// undoes what the workers had done past it; every change is told to the
// recorder before it is made, from whichever thread makes it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/archiver.h"
#include "platform/paths.h"
#include "support/archive_recorder.h"
#include "support/archives.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

using namespace testing_support;
using platform::Archiver;
using platform::FailureAction;
using platform::ProgressPhase;

namespace {

namespace fs = std::filesystem;

std::string Text(size_t n, unsigned seed) {
    std::string s;
    while (s.size() < n)
        s += "запись " + std::to_string(seed * 7919u + s.size()) + (s.size() % 9 ? " " : "\r\n");
    s.resize(n);
    return s;
}

// What a run showed and left.
struct Seen {
    std::vector<std::string> events;   // start/extract/end/overall, with failures and prompts in place
    std::vector<std::string> failures; // as put to the user
    std::vector<std::string> prompts;
    platform::ExtractResult result;
    std::map<std::string, std::string> files;
};

struct Script {
    unsigned workers = 0;
    uint64_t budget = platform::kDefaultPoolBudget;
    std::deque<FailureAction> failureAnswers;
    std::deque<std::optional<std::string>> passwordAnswers;
    std::string password = kPassword;
    std::string stopAtStartOf;                    // RequestStop when this entry starts
    std::map<std::string, std::string> installed; // in the target before the run
};

Seen Unpack(const std::string& archive, const TempDir& d, const Script& run, const std::string& target) {
    for (const auto& [name, data] : run.installed)
        d.write(target + "/" + name, data);
    Archiver a;
    Recorder rec;
    rec.failureAnswers = run.failureAnswers;
    rec.passwordAnswers = run.passwordAnswers;
    rec.Attach(a);
    // Failures and prompts among the events, where the user met them.
    struct Interleaved : platform::ArchiverDialogs {
        Recorder& rec;
        explicit Interleaved(Recorder& r) : rec(r) {}
        FailureAction AskFailure(const std::string& name, const std::string& error) override {
            rec.events.push_back("failure " + name);
            return rec.AskFailure(name, error);
        }
        std::optional<std::string> AskPassword(const std::string& name) override {
            rec.events.push_back("password " + name);
            return rec.AskPassword(name);
        }
    } dialogs(rec);
    a.SetDialogs(&dialogs);
    const auto progress = a.OnFileProgress;
    a.OnFileProgress = [&](const std::string& name, double p, platform::ProcessOperation op,
                           ProgressPhase phase, bool& cancel) {
        progress(name, p, op, phase, cancel);
        if (phase == ProgressPhase::ppStart && !run.stopAtStartOf.empty() && rec.events.size() >= 1 &&
            name == run.stopAtStartOf)
            a.RequestStop();
    };
    a.Workers = run.workers;
    a.MemoryBudget = run.budget;
    a.FileName = archive;
    a.Password = run.password;
    a.OpenArchive();
    a.BaseDir = d.file(target);
    Seen s;
    s.result = a.ExtractFiles("*.*", platform::attr::kAnyEntry, "");
    a.CloseArchive();
    s.events = rec.events;
    s.failures = rec.failures;
    s.prompts = rec.passwordPrompts;
    s.files = TreeOf(d.path() / target);
    return s;
}

// The run with one worker, then with several and budgets small and large:
// each must show and leave exactly what the first did.
Seen ExpectSameWithEveryPool(const std::string& archive, const TempDir& d, Script run) {
    run.workers = 1;
    const Seen one = Unpack(archive, d, run, "one");
    struct Pool {
        unsigned workers;
        uint64_t budget;
    };
    for (const Pool p : {Pool{2, platform::kDefaultPoolBudget}, Pool{4, 256 << 10}, Pool{3, 1},
                         Pool{0, platform::kDefaultPoolBudget}}) {
        SCOPED_TRACE("workers " + std::to_string(p.workers) + ", budget " + std::to_string(p.budget));
        run.workers = p.workers;
        run.budget = p.budget;
        const std::string target = "pool_" + std::to_string(p.workers) + "_" + std::to_string(p.budget);
        const Seen many = Unpack(archive, d, run, target);
        EXPECT_EQ(many.events, one.events);
        EXPECT_EQ(many.failures, one.failures);
        EXPECT_EQ(many.prompts, one.prompts);
        EXPECT_EQ(many.result.written, one.result.written);
        EXPECT_EQ(many.result.failed, one.result.failed);
        EXPECT_EQ(many.result.skipped, one.result.skipped);
        EXPECT_EQ(many.result.folders, one.result.folders);
        EXPECT_EQ(many.result.aborted, one.result.aborted);
        EXPECT_EQ(many.result.stopped, one.result.stopped);
        EXPECT_TRUE(many.files == one.files) << "the files left differ";
    }
    return one;
}

std::string Marker(size_t i) {
    return "<<damaged entry " + std::to_string(i) + " of the release>>";
}

// A release of `n` files in a few folders, each file's data its own.
std::vector<RawEntry> Release(size_t n, size_t size = 3000) {
    std::vector<RawEntry> entries;
    for (size_t i = 0; i < n; ++i) {
        RawEntry e;
        e.name = "folder " + std::to_string(i % 7) + "/file " + std::to_string(i) + ".txt";
        e.data = Text(size + i * 13, static_cast<unsigned>(i));
        e.password = kPassword;
        entries.push_back(e);
    }
    return entries;
}

// Entries that will fail their CRC check: stored, unencrypted, their data
// led by a marker of their own in which a byte is flipped once written.
void MarkDamaged(std::vector<RawEntry>& entries, const std::vector<size_t>& which) {
    for (size_t i : which) {
        entries[i].password.clear();
        entries[i].store = true;
        entries[i].data = Marker(i) + entries[i].data;
    }
}

void FlipMarkers(const std::string& archive, const std::vector<size_t>& which) {
    for (size_t i : which)
        FlipByte(archive, FindBytes(archive, Marker(i)) + 5);
}

TEST(ArchiverPool, FailureDialogsMidRunKeepTheOrderOfLinesAndAnswers) {
    TempDir d;
    auto entries = Release(60);
    const std::vector<size_t> damaged = {9, 25, 26, 41};
    MarkDamaged(entries, damaged);
    WriteZip(d.file("a.zip"), entries);
    FlipMarkers(d.file("a.zip"), damaged);
    Script run;
    // 9: ignored; 25: retried, then ignored; 26: retried twice, ignored; 41: ignored.
    run.failureAnswers = {FailureAction::Ignore, FailureAction::Retry, FailureAction::Ignore,
                          FailureAction::Retry,  FailureAction::Retry, FailureAction::Ignore,
                          FailureAction::Ignore};
    for (size_t i = 0; i < entries.size(); i += 3)
        run.installed[entries[i].name] = "old " + std::to_string(i);
    const Seen one = ExpectSameWithEveryPool(d.file("a.zip"), d, run);
    EXPECT_EQ(one.failures.size(), 7u);
    EXPECT_EQ(one.result.failed, damaged.size());
    EXPECT_EQ(one.result.written, entries.size() - damaged.size());
    EXPECT_EQ(one.files.at(entries[9].name), "old 9") << "a failed entry keeps the old file";
    EXPECT_EQ(one.files.at(entries[59].name), entries[59].data);
}

// An abort in the middle: no line after the aborted entry, and the files past
// it are as they were (new ones absent, old ones back), whatever the workers
// had done meanwhile.
TEST(ArchiverPool, AbortMidRunLeavesNothingPastTheAbortedEntry) {
    TempDir d;
    auto entries = Release(80);
    MarkDamaged(entries, {30});
    WriteZip(d.file("a.zip"), entries);
    FlipMarkers(d.file("a.zip"), {30});
    Script run;
    run.failureAnswers = {FailureAction::Abort};
    for (size_t i = 0; i < entries.size(); i += 2)
        run.installed[entries[i].name] = "old " + std::to_string(i);
    const Seen one = ExpectSameWithEveryPool(d.file("a.zip"), d, run);
    EXPECT_TRUE(one.result.aborted);
    EXPECT_EQ(one.result.written, 30u);
    for (size_t i = 31; i < entries.size(); ++i) {
        if (i % 2 == 0) {
            EXPECT_EQ(one.files.at(entries[i].name), "old " + std::to_string(i));
        } else {
            EXPECT_EQ(one.files.count(entries[i].name), 0u) << entries[i].name;
        }
    }
}

// A stop (the window closed) in the middle: the same.
TEST(ArchiverPool, StopMidRunLeavesNothingPastTheEntryInHand) {
    TempDir d;
    const auto entries = Release(50);
    WriteZip(d.file("a.zip"), entries);
    Script run;
    run.stopAtStartOf = platform::NativeRel("folder 6\\file 20.txt");
    for (size_t i = 0; i < entries.size(); i += 2)
        run.installed[entries[i].name] = "old " + std::to_string(i);
    const Seen one = ExpectSameWithEveryPool(d.file("a.zip"), d, run);
    EXPECT_TRUE(one.result.stopped);
    EXPECT_EQ(one.result.written, 21u);
    EXPECT_EQ(one.files.at(entries[20].name), entries[20].data) << "the entry in hand is finished";
    EXPECT_EQ(one.files.at(entries[22].name), "old 22");
    EXPECT_EQ(one.files.count(entries[21].name), 0u);
}

// An entry larger than the memory budget is unpacked alone, block by block,
// with its progress as it goes, between the entries around it.
TEST(ArchiverPool, AnEntryLargerThanTheBudgetIsStreamedInItsPlace) {
    TempDir d;
    auto entries = Release(30);
    entries[12].data = Text(3 << 20, 99);
    WriteZip(d.file("a.zip"), entries);
    Archiver a;
    Recorder rec;
    rec.Attach(a);
    std::vector<double> largeProgress;
    const auto progress = a.OnFileProgress;
    a.OnFileProgress = [&](const std::string& name, double p, platform::ProcessOperation op,
                           ProgressPhase phase, bool& cancel) {
        progress(name, p, op, phase, cancel);
        if (phase == ProgressPhase::ppProcess && name == platform::NativeRel("folder 5\\file 12.txt"))
            largeProgress.push_back(p);
    };
    a.Workers = 2;
    a.MemoryBudget = 1 << 20;
    a.FileName = d.file("a.zip");
    a.Password = kPassword;
    a.OpenArchive();
    a.BaseDir = d.file("out");
    const auto r = a.ExtractFiles();
    EXPECT_TRUE(r.Complete());
    EXPECT_GE(largeProgress.size(), size_t{(3 << 20) / (64 << 10)});
    EXPECT_TRUE(std::is_sorted(largeProgress.begin(), largeProgress.end()));
    for (const auto& e : entries)
        EXPECT_EQ(d.read("out/" + e.name), e.data) << e.name;
    Script run;
    ExpectSameWithEveryPool(d.file("a.zip"), d, run);
}

TEST(ArchiverPool, ManyEmptyFiles) {
    TempDir d;
    std::vector<RawEntry> entries;
    for (int i = 0; i < 2000; ++i)
        entries.push_back({"empty/" + std::to_string(i) + ".txt", "", false, false, i % 2 ? kPassword : ""});
    entries.push_back({"last.txt", "the end"});
    WriteZip(d.file("a.zip"), entries);
    const Seen one = ExpectSameWithEveryPool(d.file("a.zip"), d, Script{});
    EXPECT_EQ(one.result.written, entries.size());
    EXPECT_EQ(one.files.at("last.txt"), "the end");
    EXPECT_EQ(one.files.at("empty/1999.txt"), "");
}

// A password that does not open the entries: each prompt comes in the
// entry's turn, and an answer that opens one serves the entries after it.
TEST(ArchiverPool, PasswordPromptsComeInTheirTurn) {
    TempDir d;
    for (int i = 0; i < 12; ++i)
        d.write("src/" + std::to_string(i) + ".txt", Text(2000 + i, static_cast<unsigned>(i)));
    SevenZ(d.file("src"), d.file("a.zip"), kPassword, true);
    Script run;
    run.password = "wrong password";
    run.passwordAnswers = {std::nullopt, std::string("still wrong"), std::string(kPassword)};
    const Seen one = ExpectSameWithEveryPool(d.file("a.zip"), d, run);
    EXPECT_EQ(one.prompts.size(), 3u);
    EXPECT_EQ(one.result.skipped, 1u);
    EXPECT_EQ(one.result.written, 11u);
}

// Every folder and file is told to the recorder before it is there, from
// whichever thread makes it.
TEST(ArchiverPool, EveryChangeIsRecordedBeforeItIsMade) {
    TempDir d;
    const auto entries = Release(120, 20000);
    WriteZip(d.file("a.zip"), entries);
    for (size_t i = 0; i < entries.size(); i += 4)
        d.write("out/" + entries[i].name, "old");
    struct Checking : platform::ChangeRecorder {
        std::mutex m;
        std::set<std::string> told;
        std::vector<std::string> wrong;
        int asides = 0;
        void BeforeCreateFolder(const std::string& path) override {
            std::lock_guard lock(m);
            if (fs::exists(platform::ToFsPath(path)))
                wrong.push_back("folder already there: " + path);
            told.insert(path);
        }
        void BeforeCreateFile(const std::string& path) override {
            std::lock_guard lock(m);
            if (fs::exists(platform::ToFsPath(path)))
                wrong.push_back("file already there: " + path);
            told.insert(path);
        }
        std::string BeforeSetAside(const std::string& path) override {
            std::lock_guard lock(m);
            if (!fs::exists(platform::ToFsPath(path)))
                wrong.push_back("nothing to set aside: " + path);
            told.insert(path);
            return path + ".aside" + std::to_string(++asides);
        }
    } recorder;
    Archiver a;
    Recorder rec;
    rec.Attach(a);
    a.SetRecorder(&recorder);
    a.Workers = 4;
    a.FileName = d.file("a.zip");
    a.Password = kPassword;
    a.OpenArchive();
    a.BaseDir = d.file("out");
    EXPECT_TRUE(a.ExtractFiles().Complete());
    EXPECT_THAT(recorder.wrong, ::testing::IsEmpty());
    for (const auto& e : entries) {
        EXPECT_EQ(recorder.told.count(d.file("out/" + e.name)), 1u) << e.name;
        EXPECT_EQ(d.read("out/" + e.name), e.data) << e.name;
    }
}

// The workers keep the folder of their last file open for the next one. A
// folder swapped for a link to elsewhere in the middle of a run must still
// receive nothing outside the kit: each later file lands in the folder that
// was opened (now under its new name) or is refused, never written through
// the link.
TEST(ArchiverPool, AFolderSwappedForALinkMidRunLetsNothingOutside) {
    TempDir d;
    std::vector<RawEntry> entries;
    for (int i = 0; i < 200; ++i)
        entries.push_back({"a/file " + std::to_string(i) + ".txt", Text(3000, static_cast<unsigned>(i)),
                           false, false, kPassword});
    WriteZip(d.file("a.zip"), entries);
    for (unsigned workers : {1u, 2u, 4u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        const std::string target = "kit" + std::to_string(workers);
        fs::create_directories(d.path() / target);
        fs::create_directories(d.path() / ("outside" + std::to_string(workers)));
        Archiver a;
        Recorder rec;
        rec.Attach(a);
        const auto progress = a.OnFileProgress;
        bool swapped = false;
        a.OnFileProgress = [&](const std::string& name, double p, platform::ProcessOperation op,
                               ProgressPhase phase, bool& cancel) {
            progress(name, p, op, phase, cancel);
            if (phase == ProgressPhase::ppStart && !swapped && name == platform::NativeRel("a\\file 5.txt")) {
                fs::rename(d.path() / target / "a", d.path() / target / "a moved");
                fs::create_directory_symlink(d.path() / ("outside" + std::to_string(workers)),
                                             d.path() / target / "a");
                swapped = true;
            }
        };
        a.Workers = workers;
        a.FileName = d.file("a.zip");
        a.Password = kPassword;
        a.OpenArchive();
        a.BaseDir = d.file(target);
        const auto r = a.ExtractFiles();
        ASSERT_TRUE(swapped);
        EXPECT_TRUE(fs::is_empty(d.path() / ("outside" + std::to_string(workers))))
            << "a file was written through the link";
        EXPECT_EQ(r.written + r.refused, entries.size());
        EXPECT_EQ(r.failed, 0u);
        size_t landed = 0;
        for (const auto& e : entries) {
            const std::string leaf = e.name.substr(2);
            if (fs::exists(d.path() / target / "a moved" / leaf)) {
                EXPECT_EQ(d.read(target + "/a moved/" + leaf), e.data) << e.name;
                ++landed;
            }
        }
        EXPECT_EQ(landed, r.written);
    }
}

} // namespace
