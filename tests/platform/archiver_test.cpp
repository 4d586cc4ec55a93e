/*
 * Runs platform::Archiver end to end over ZIP archives built with several external writers or by
 * hand through the support helpers. Each archive is unpacked into a TempDir, with a Recorder that
 * logs the callbacks and answers failure and password prompts from scripted lists. The tests then
 * check the resulting tree, the ExtractResult counters and the order of events. Where a test
 * drives an Archiver directly, it sets FileName, calls OpenArchive, sets BaseDir and then calls
 * ExtractFiles. Further tests check SafeDestination, MatchesMask and StagedFile on their own.
 */
#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>

#include "platform/archiver.h"
#include "platform/paths.h"
#include "platform/staged_file.h"
#include "platform/text.h"
#include "support/archive_recorder.h"
#include "support/archives.h"
#include "support/temp_dir.h"

using namespace testing_support;
using platform::Archiver;
using platform::FailureAction;
using platform::ProgressPhase;
using ::testing::ElementsAre;

namespace {

// A small release tree: a folder, a nested folder, Russian names, an empty
// file, data that does not compress.
std::map<std::string, std::string> ReleaseTree() {
    std::string noise;
    // A fixed seed gives the same 200000 bytes on every run, and each byte is the top eight bits
    // of the running state, so the data leaves a compressor almost nothing to shrink.
    uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) {
        x = x * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(x >> 24));
    }
    // Keys are names relative to the archive root with '/' between folders; the last entry is a
    // zero-length file, so an entry with no data is covered too.
    return {{"doc/a.txt", "первый файл\n"},
            {"ВУС дорвет/Справка по программе.txt", std::string(5000, 'x') + "конец"},
            {"ВУС дорвет/base/данные.bin", noise},
            {"пустой.txt", ""}};
}

// Lists every path below root relative to it, with a trailing '/' on folders; FromFsPath turns
// each path into the same string form as the tests' literals, so the Cyrillic names compare
// directly.
std::vector<std::string> TreeFiles(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(root))
        out.push_back(platform::FromFsPath(std::filesystem::relative(e.path(), root)) +
                      (e.is_directory() ? "/" : ""));
    // recursive_directory_iterator gives no fixed order, so sorting makes the result comparable
    // with ElementsAre and with a sorted expected list.
    std::sort(out.begin(), out.end());
    return out;
}

struct MakerCase {
    // Becomes the test-name suffix through the name generator passed as the last argument of
    // INSTANTIATE_TEST_SUITE_P.
    const char* label;
    // Info-ZIP stores the names' bytes as they are on disk, without the UTF-8
    // flag: the source tree gets the names a Windows machine would give it.
    bool oemNamesOnDisk;
    // Builds the archive at the third path from the source folder at the second; the TempDir is
    // passed for writers that need scratch files inside it.
    std::function<void(const TempDir&, const std::string&, const std::string&)> make;
};

class ArchiveMakers : public ::testing::TestWithParam<MakerCase> {};

// Archives from every writer the vendor may use unpack to the same tree.
TEST_P(ArchiveMakers, UnpackTheWholeTreeWithItsNamesAndData) {
    // Writes the tree under src/, has the case's writer pack it, unpacks into out/, and checks the
    // counts, prompts, data and exact listing, so a writer whose names or data come back
    // differently fails here.
    TempDir d;
    const auto tree = ReleaseTree();
    for (const auto& [name, data] : tree)
        d.write("src/" + (GetParam().oemNamesOnDisk ? platform::EncodeCodePage(name, 866) : name), data);
    const std::string archive = d.file("release.zip");
    GetParam().make(d, d.file("src"), archive);
    Recorder rec;
    platform::ExtractResult r;
    Unpack(archive, d.file("out"), rec, r);
    // The first failure text is streamed out so that a writer case that does not complete shows
    // why.
    EXPECT_TRUE(r.Complete()) << (rec.failures.empty() ? "" : rec.failures.front());
    // written counts files only, as the folder test below shows with folders 1 and written 1, so
    // it equals the four names of the tree.
    EXPECT_EQ(r.written, tree.size());
    EXPECT_TRUE(rec.failures.empty());
    // Every writer encrypts with kPassword, and no prompt may appear, so the password reaching the
    // archiver must open each cipher used here.
    EXPECT_TRUE(rec.passwordPrompts.empty());
    for (const auto& [name, data] : tree)
        EXPECT_EQ(d.read("out/" + name), data) << name;
    // Expected listing: each file plus each folder on its path with a trailing '/'; for 'ВУС
    // дорвет/base/данные.bin' the inner loop adds 'ВУС дорвет/' and 'ВУС дорвет/base/'.
    std::vector<std::string> expected;
    for (const auto& [name, data] : tree) {
        expected.push_back(name);
        for (auto slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            expected.push_back(name.substr(0, slash + 1));
    }
    // Two files share 'ВУС дорвет/', so that folder is pushed twice; sort followed by unique keeps
    // one copy.
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(TreeFiles(d.path() / "out"), expected);
    // The overall bar must end at exactly 100.0, not at a value merely near it.
    EXPECT_EQ(rec.overall.back(), 100.0);
}

// Seven writers: zip with a password, and again with -0 for no compression; 7-Zip with its last
// argument choosing the traditional cipher or AES-256; and the packer plain, with --aes, and with
// UTF-8 names and storing. Only the two zip cases put code page bytes on disk.
INSTANTIATE_TEST_SUITE_P(
    Writers, ArchiveMakers,
    ::testing::Values(MakerCase{"zip_P", true,
                                [](const TempDir&, const std::string& s, const std::string& a) {
                                    ZipP(s, a, kPassword);
                                }},
                      MakerCase{"zip_P_stored", true,
                                [](const TempDir&, const std::string& s, const std::string& a) {
                                    ZipP(s, a, kPassword, "-0");
                                }},
                      MakerCase{"sevenzip_zipcrypto", false,
                                [](const TempDir&, const std::string& s, const std::string& a) {
                                    SevenZ(s, a, kPassword, false);
                                }},
                      MakerCase{"sevenzip_aes256", false,
                                [](const TempDir&, const std::string& s, const std::string& a) {
                                    SevenZ(s, a, kPassword, true);
                                }},
                      MakerCase{"packer", false,
                                [](const TempDir& d, const std::string& s, const std::string& a) {
                                    Pack(d, s, a, kPassword);
                                }},
                      MakerCase{"packer_aes", false,
                                [](const TempDir& d, const std::string& s, const std::string& a) {
                                    Pack(d, s, a, kPassword, "--aes");
                                }},
                      MakerCase{"packer_utf8_stored", false,
                                [](const TempDir& d, const std::string& s, const std::string& a) {
                                    Pack(d, s, a, kPassword, "--utf8-names --store");
                                }}),
    [](const auto& p) { return std::string(p.param.label); });

// One folder entry and one encrypted file: the third field marks doc/ as a folder and the fifth
// gives a.txt the password.
TEST(Archiver, RaisesTheEventsPerEntryInOrderAndCountsFoldersInTheTotal) {
    TempDir d;
    WriteZip(d.file("a.zip"), {{"doc/", "", true}, {"doc/a.txt", "abc", false, false, kPassword}});
    Recorder rec;
    platform::ExtractResult r;
    Unpack(d.file("a.zip"), d.str() + "out", rec, r);
    // Each entry, folder or file, gets start, extract and end in that order; its name is shown
    // with the platform delimiter, and a folder's name also ends with one.
    EXPECT_THAT(rec.events, ElementsAre("overall 0", "start 0", "extract doc" + platform::PathDelim(),
                                        "end doc" + platform::PathDelim() + " 100", "start 0",
                                        "extract doc" + platform::PathDelim() + "a.txt",
                                        "end doc" + platform::PathDelim() + "a.txt 100", "overall 100"));
    EXPECT_TRUE(std::filesystem::is_directory(d.path() / "out" / "doc"));
    EXPECT_EQ(d.read("out/doc/a.txt"), "abc");
    EXPECT_EQ(r.folders, 1u);
    // Folders are tallied in folders, apart from written files.
    EXPECT_EQ(r.written, 1u);
    // The folder counts as one of two entries: the file's data takes the bar to 100.
    EXPECT_THAT(rec.overall, ElementsAre(0.0, 100.0, 100.0));
}

// Four entries, each worth a quarter of the bar whatever its size; 2.txt is 300000 bytes and
// stored (sixth field), so its data arrives in more than one block.
TEST(Archiver, OverallProgressStepsByEntryWhateverTheSizes) {
    TempDir d;
    const std::string big(300000, 'b');
    WriteZip(
        d.file("a.zip"),
        {{"1.txt", "x"}, {"2.txt", big, false, false, "", true}, {"3.txt", "yy"}, {"4.txt", "z", false}});
    Recorder rec;
    platform::ExtractResult r;
    Unpack(d.file("a.zip"), d.file("out"), rec, r);
    ASSERT_TRUE(r.Complete());
    // The value after each entry's last block: the big stored entry moves it
    // in several blocks on the way from 25 to 50.
    std::vector<int> whole;
    // Truncating to int turns 50.0 into 50, so the finds below look for the exact quarters reached
    // after entries one to three.
    for (double p : rec.overall)
        whole.push_back(static_cast<int>(p));
    EXPECT_EQ(whole.front(), 0);
    EXPECT_EQ(whole.back(), 100);
    EXPECT_NE(std::find(whole.begin(), whole.end(), 25), whole.end());
    EXPECT_NE(std::find(whole.begin(), whole.end(), 50), whole.end());
    EXPECT_NE(std::find(whole.begin(), whole.end(), 75), whole.end());
    // Values never go back, not even within the big entry.
    EXPECT_TRUE(std::is_sorted(rec.overall.begin(), rec.overall.end()));
    // A value strictly between 25 and 50 shows that 2.txt moved the bar part of the way before it
    // finished, instead of jumping a whole quarter.
    EXPECT_GT(std::count_if(whole.begin(), whole.end(), [](int p) { return p > 25 && p < 50; }), 0);
}

// The source ro.txt is made read-only and 400 days old before packing, so its entry carries both;
// the old out/ro.txt is owner-read-only and longer than the new text, so the archiver must replace
// a file it cannot write and leave no tail of the old data.
TEST(Archiver, ReplacesAReadOnlyFileAndTakesAttributesAndTimeFromTheEntry) {
    TempDir d;
    d.write("src/ro.txt", "new text");
    d.write("src/rw.txt", "writable");
    std::filesystem::permissions(d.path() / "src" / "ro.txt", std::filesystem::perms::owner_read |
                                                                  std::filesystem::perms::group_read |
                                                                  std::filesystem::perms::others_read);
    // 400 days back is far from now, so a time taken from the clock at extraction would fail the
    // one-second check below.
    const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    std::filesystem::last_write_time(d.path() / "src" / "ro.txt", when);
    Pack(d, d.file("src"), d.file("a.zip"), kPassword);

    d.write("out/ro.txt", "old text that is longer");
    std::filesystem::permissions(d.path() / "out" / "ro.txt", std::filesystem::perms::owner_read);
    Recorder rec;
    platform::ExtractResult r;
    Unpack(d.file("a.zip"), d.file("out"), rec, r);
    ASSERT_TRUE(r.Complete()) << rec.failures.size();
    EXPECT_EQ(d.read("out/ro.txt"), "new text");
    struct stat st {};
    ASSERT_EQ(::stat(d.file("out/ro.txt").c_str(), &st), 0);
    // 0222 covers the write bits of owner, group and others, and none may be set.
    EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only attribute of the entry";
    ASSERT_EQ(::stat(d.file("out/rw.txt").c_str(), &st), 0);
    // rw.txt came from a writable file, so its owner write bit must remain; the read-only handling
    // is applied per entry.
    EXPECT_NE(st.st_mode & 0200, 0u);
    const auto got = std::filesystem::last_write_time(d.path() / "out" / "ro.txt");
    EXPECT_LT(std::chrono::abs(got - when), std::chrono::seconds(1));
    // Nothing of the old file is left beside the new one.
    EXPECT_THAT(TreeFiles(d.path() / "out"), ElementsAre("ro.txt", "rw.txt"));
}

// 'kit' has no trailing delimiter, yet the entry must land in kit/x/y.txt and not in a sibling
// named by gluing 'kit' to the entry name.
TEST(Archiver, TargetWithoutTrailingDelimiterReceivesTheEntriesInside) {
    TempDir d;
    WriteZip(d.file("a.zip"), {{"x/y.txt", "1"}});
    Recorder rec;
    platform::ExtractResult r;
    Unpack(d.file("a.zip"), d.file("kit"), rec, r);
    ASSERT_TRUE(r.Complete());
    EXPECT_EQ(d.read("kit/x/y.txt"), "1");
}

TEST(Archiver, ReadsNamesWithoutTheUtf8FlagInTheOemCodePage) {
    TempDir d;
    // The first entry's name is raw code page 866 bytes without the UTF-8 flag, and the second
    // (fourth field true) has the flag; both must come out under their UTF-8 names, and the event
    // shows the decoded name.
    const std::string cp866 = platform::EncodeCodePage("Справка.txt", 866);
    WriteZip(d.file("a.zip"), {{cp866, "oem"}, {"Документ.txt", "utf", false, true}});
    Recorder rec;
    platform::ExtractResult r;
    Unpack(d.file("a.zip"), d.file("out"), rec, r);
    ASSERT_TRUE(r.Complete());
    EXPECT_EQ(d.read("out/Справка.txt"), "oem");
    EXPECT_EQ(d.read("out/Документ.txt"), "utf");
    EXPECT_THAT(rec.events, ::testing::Contains("extract Справка.txt"));
}

TEST(Archiver, NotAZipArchiveOrATruncatedOneIsAnArchiveError) {
    // Three inputs OpenArchive must refuse: plain text, the first half of a valid archive (which
    // loses its central directory and end record), and a path that does not exist.
    TempDir d;
    d.write("text.zip", "this is not an archive at all, just text");
    WriteZip(d.file("whole.zip"), {{"a.txt", std::string(10000, 'a')}, {"b.txt", "b"}});
    const std::string whole = d.read("whole.zip");
    d.write("cut.zip", whole.substr(0, whole.size() / 2));
    for (const char* f : {"text.zip", "cut.zip", "missing.zip"}) {
        Archiver a;
        a.FileName = d.file(f);
        EXPECT_THROW(a.OpenArchive(), platform::ArchiveError) << f;
        // A refused archive leaves the Archiver inactive.
        EXPECT_FALSE(a.Active());
    }
    // No target was set or written, so out/ must not exist.
    EXPECT_FALSE(std::filesystem::exists(d.path() / "out"));
}

TEST(Archiver, CrcFailureKeepsTheOldFileAndIsPutToTheUser) {
    TempDir d;
    // a.txt is stored (sixth field), so its run of 'A's lies in the file verbatim; flipping the
    // byte three into that run changes the data but not the recorded CRC.
    WriteZip(d.file("a.zip"), {{"a.txt", "AAAAAAAAAAAAAAAAAAAA", false, false, "", true}, {"b.txt", "fine"}});
    FlipByte(d.file("a.zip"), FindBytes(d.file("a.zip"), "AAAAAAAAAA") + 3);
    d.write("out/a.txt", "old");
    Recorder rec;
    // One answer for the one failure: Ignore moves on to b.txt.
    rec.failureAnswers = {FailureAction::Ignore};
    platform::ExtractResult r;
    Unpack(d.file("a.zip"), d.file("out"), rec, r);
    EXPECT_FALSE(r.Complete());
    EXPECT_EQ(r.failed, 1u);
    EXPECT_EQ(r.written, 1u) << "ignore goes on with the next entry";
    ASSERT_EQ(rec.failures.size(), 1u);
    EXPECT_THAT(rec.failures[0], ::testing::HasSubstr("CRC"));
    // The failed data never reaches a.txt: the old text stays, and the listing shows no staging
    // file beside it.
    EXPECT_EQ(d.read("out/a.txt"), "old");
    EXPECT_EQ(d.read("out/b.txt"), "fine");
    EXPECT_THAT(TreeFiles(d.path() / "out"), ElementsAre("a.txt", "b.txt"));
}

TEST(Archiver, RetryRepeatsTheEntryAndAbortEndsTheRun) {
    TempDir d;
    // The same damaged a.txt: Retry reads it again and meets the same CRC failure, and the second
    // answer, Abort, ends the run before b.txt; a.txt had no old file, so nothing appears.
    WriteZip(d.file("a.zip"), {{"a.txt", "AAAAAAAAAAAAAAAAAAAA", false, false, "", true}, {"b.txt", "b"}});
    FlipByte(d.file("a.zip"), FindBytes(d.file("a.zip"), "AAAAAAAAAA") + 3);
    Recorder rec;
    rec.failureAnswers = {FailureAction::Retry, FailureAction::Abort};
    platform::ExtractResult r;
    Unpack(d.file("a.zip"), d.file("out"), rec, r);
    EXPECT_EQ(rec.failures.size(), 2u);
    EXPECT_TRUE(r.aborted);
    EXPECT_FALSE(std::filesystem::exists(d.path() / "out" / "b.txt"));
    EXPECT_FALSE(std::filesystem::exists(d.path() / "out" / "a.txt"));
    EXPECT_NE(rec.overall.back(), 100.0) << "no end event after an abort";
}

// 7-Zip's AES entries (AE-2) carry no CRC: only the HMAC shows a change.
TEST(Archiver, TamperedAesEntryFailsItsAuthenticationAndIsNotKept) {
    TempDir d;
    std::string text;
    // About 2000 numbers make the encrypted data long enough that an offset 100 bytes into it
    // stays inside it.
    for (int i = 0; i < 2000; ++i)
        text += std::to_string(i * 7919) + " ";
    d.write("src/data.txt", text);
    SevenZ(d.file("src"), d.file("a.zip"), kPassword, true);
    // Inside the encrypted data, well past the salt and before the auth code.
    const long at = FindBytes(d.file("a.zip"), "data.txt") + 8 + 30 + 16 + 2 + 100;
    FlipByte(d.file("a.zip"), at);
    // An old file that the failed entry must not replace.
    d.write("out/data.txt", "old");
    Recorder rec;
    rec.failureAnswers = {FailureAction::Ignore};
    platform::ExtractResult r;
    Unpack(d.file("a.zip"), d.file("out"), rec, r);
    EXPECT_EQ(r.failed, 1u);
    ASSERT_EQ(rec.failures.size(), 1u);
    EXPECT_EQ(d.read("out/data.txt"), "old");
    // Only the old data.txt is listed, with no staging leftovers beside it.
    EXPECT_THAT(TreeFiles(d.path() / "out"), ElementsAre("data.txt"));
}

TEST(Archiver, WrongPasswordAsksAndCancelSkipsTheEntry) {
    TempDir d;
    d.write("src/a.txt", "secret text");
    d.write("src/b.txt", "more secret text");
    // AES: its two-byte password check lets a wrong password through once in
    // 65536 tries; the traditional cipher's one byte would make the test flaky.
    SevenZ(d.file("src"), d.file("a.zip"), kPassword, true);
    d.write("out/a.txt", "old a");
    Recorder rec;
    // Answers in order: a.txt's prompt is cancelled (nullopt), so a.txt is skipped and keeps its
    // old text; b.txt gets 'still wrong', is asked again and then gets kPassword. Cancelling on
    // a.txt does not stop the prompts for b.txt.
    rec.passwordAnswers = {std::nullopt, std::string("still wrong"), std::string(kPassword)};
    platform::ExtractResult r;
    // The last argument to Unpack is a wrong password, so each entry prompts before anything is
    // written.
    Unpack(d.file("a.zip"), d.file("out"), rec, r, "wrong password");
    EXPECT_EQ(r.skipped, 1u);
    EXPECT_EQ(r.written, 1u);
    EXPECT_FALSE(r.Complete());
    // One prompt per attempt, each named by its entry.
    EXPECT_THAT(rec.passwordPrompts, ElementsAre("a.txt", "b.txt", "b.txt"));
    EXPECT_EQ(d.read("out/a.txt"), "old a");
    EXPECT_EQ(d.read("out/b.txt"), "more secret text");
    // A wrong password or a cancel is not a failure put to the user.
    EXPECT_TRUE(rec.failures.empty());
}

TEST(Archiver, EntriesLeavingTheTargetAreNeverWritten) {
    TempDir d;
    // Each bad name leaves the target a different way: parent steps, a path rooted with either
    // slash, a drive with and without a separator, and a network share. The target is kit/inner,
    // so a single '..' would land in kit/, which the final listing would show.
    const std::vector<std::string> bad = {"../x.txt", "a/../../x.txt", "..\\x.txt",
                                          "/abs.txt", "\\abs.txt",     "C:\\x.txt",
                                          "C:x.txt",  "c:/x.txt",      "\\\\server\\share\\x.txt"};
    std::vector<RawEntry> entries;
    for (const auto& n : bad)
        entries.push_back({n, "evil"});
    entries.push_back({"ok/fine.txt", "fine"});
    WriteZip(d.file("a.zip"), entries);
    Recorder rec;
    platform::ExtractResult r;
    Unpack(d.file("a.zip"), d.file("kit/inner"), rec, r);
    // Refused without a question: no answer could make them safe to write.
    EXPECT_EQ(r.refused, bad.size());
    // Refused names are counted in refused and not in failed.
    EXPECT_EQ(r.failed, 0u);
    EXPECT_EQ(r.written, 1u);
    // Refusals alone keep the run from being complete.
    EXPECT_FALSE(r.Complete());
    EXPECT_TRUE(rec.failures.empty());
    ASSERT_EQ(r.refusals.size(), bad.size());
    // Refusals follow archive order, and each starts with the name as shown to the user: both
    // kinds of slash become the platform delimiter, so on POSIX '..\\x.txt' appears as '../x.txt'.
    for (size_t i = 0; i < bad.size(); ++i) {
        std::string shown = bad[i];
        std::replace(shown.begin(), shown.end(), '\\', '/');
        std::replace(shown.begin(), shown.end(), '/', platform::PathDelim()[0]);
        EXPECT_THAT(r.refusals[i], ::testing::StartsWith(shown + ": ")) << bad[i];
    }
    // The listing of the whole TempDir shows nothing written above or beside kit/inner/ok.
    EXPECT_THAT(TreeFiles(d.path()),
                ElementsAre("a.zip", "kit/", "kit/inner/", "kit/inner/ok/", "kit/inner/ok/fine.txt"));
}

// Stop is requested at the start of every entry, yet 1.txt is still written in full, so the
// request takes effect only once an entry is done.
TEST(Archiver, StopRequestEndsTheRunBetweenEntries) {
    TempDir d;
    WriteZip(d.file("a.zip"), {{"1.txt", "1"}, {"2.txt", "2"}, {"3.txt", "3"}});
    Archiver a;
    Recorder rec;
    rec.Attach(a);
    // Assigned after rec.Attach(a), so this is the handler in place when ExtractFiles runs.
    a.OnFileProgress = [&a](const std::string&, double, platform::ProcessOperation, ProgressPhase phase,
                            bool&) {
        if (phase == ProgressPhase::ppStart)
            a.RequestStop();
    };
    a.FileName = d.file("a.zip");
    a.OpenArchive();
    a.BaseDir = d.file("out");
    const auto r = a.ExtractFiles();
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.written, 1u);
    EXPECT_EQ(d.read("out/1.txt"), "1");
    EXPECT_THAT(TreeFiles(d.path() / "out"), ElementsAre("1.txt"));
}

// SafeDestination joins a target and an entry name. It treats '\\' as a separator, resolves '.'
// and '..', uses PathDelim in the entry part while the target stays as given, and gives the same
// result for a base with or without a trailing '/'. It returns nullopt for anything that would
// leave the target, for rooted and drive paths, and for an empty name.
TEST(SafeDestination, KeepsEntriesUnderTheTarget) {
    const std::string base = "/kit/";
    const std::string D = platform::PathDelim();
    EXPECT_EQ(platform::SafeDestination(base, "a/b.txt"), "/kit/a" + D + "b.txt");
    EXPECT_EQ(platform::SafeDestination(base, "a\\b.txt"), "/kit/a" + D + "b.txt");
    // 'a/..' stays inside the target, so the name resolves to /kit/b.txt.
    EXPECT_EQ(platform::SafeDestination(base, "a/../b.txt"), "/kit/b.txt");
    EXPECT_EQ(platform::SafeDestination("/kit", "./x"), "/kit/x");
    EXPECT_EQ(platform::SafeDestination(base, ".."), std::nullopt);
    EXPECT_EQ(platform::SafeDestination(base, "a/../../b"), std::nullopt);
    EXPECT_EQ(platform::SafeDestination(base, "/etc/passwd"), std::nullopt);
    EXPECT_EQ(platform::SafeDestination(base, "D:\\x"), std::nullopt);
    EXPECT_EQ(platform::SafeDestination(base, ""), std::nullopt);
}

// '*.*' matches a name with no dot as well, letters match regardless of case, and '?' stands for
// exactly one character.
TEST(MatchesMask, StarDotStarMatchesEveryName) {
    EXPECT_TRUE(platform::MatchesMask("README", "*.*"));
    EXPECT_TRUE(platform::MatchesMask("a.txt", "*.*"));
    EXPECT_TRUE(platform::MatchesMask("A.TXT", "*.txt"));
    EXPECT_FALSE(platform::MatchesMask("a.bin", "*.txt"));
    EXPECT_TRUE(platform::MatchesMask("ab.c", "a?.c"));
    EXPECT_FALSE(platform::MatchesMask("abc.c", "a?.c"));
}

TEST(Archiver, AttributeFilterPassesOverHiddenEntriesItLacks) {
    TempDir d;
    WriteZip(d.file("a.zip"), {{"h.txt", "h"}, {"n.txt", "n"}});
    {
        int err = 0;
        // libzip rewrites entry 0 (h.txt) with DOS external attributes holding only the hidden
        // bit; the block closes the archive, so the change is on disk before Archiver opens it.
        zip_t* za = zip_open(d.file("a.zip").c_str(), 0, &err);
        zip_file_set_external_attributes(za, 0, 0, ZIP_OPSYS_DOS, platform::attr::kHidden);
        zip_close(za);
    }
    Archiver a;
    a.FileName = d.file("a.zip");
    a.OpenArchive();
    a.BaseDir = d.file("out");
    // The attribute mask is every attribute except hidden, so h.txt is passed over: selected
    // counts one, and only n.txt is written.
    const auto r = a.ExtractFiles("*.*", platform::attr::kAnyEntry & ~platform::attr::kHidden, "");
    EXPECT_EQ(r.selected, 1u);
    EXPECT_THAT(TreeFiles(d.path() / "out"), ElementsAre("n.txt"));
}

// Data written through a StagedFile reaches the target only on Commit: destroying it uncommitted
// leaves the old contents and no extra file, and committing replaces them, again with no
// leftovers.
TEST(StagedFile, AFailedWriteRestoresTheOldFile) {
    TempDir d;
    d.write("f.txt", "old");
    {
        platform::StagedFile f(d.file("f.txt"));
        const std::string part = "half";
        f.Write(reinterpret_cast<const uint8_t*>(part.data()), part.size());
    } // destroyed without commit
    EXPECT_EQ(d.read("f.txt"), "old");
    EXPECT_THAT(TreeFiles(d.path()), ElementsAre("f.txt"));
    {
        platform::StagedFile f(d.file("f.txt"));
        const std::string text = "new";
        f.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        // Commit takes the time to stamp, a flag and a mode; here a fixed time and 0644.
        f.Commit(platform::FileTime{1000000000, 0}, true, 0644);
    }
    EXPECT_EQ(d.read("f.txt"), "new");
    EXPECT_THAT(TreeFiles(d.path()), ElementsAre("f.txt"));
    // Writing dir/x makes dir a directory, and a StagedFile aimed at a directory throws
    // FileWriteError when it is constructed.
    d.write("dir/x", "");
    EXPECT_THROW(platform::StagedFile(d.file("dir")), platform::FileWriteError);
}

} // namespace
