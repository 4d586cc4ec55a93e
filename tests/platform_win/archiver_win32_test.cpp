// The archive component on the Windows side: libzip built for MinGW, WinZip
// AES through CNG, names and attributes on Windows' own file system (Wine's),
// against archives that Info-ZIP's zip and 7-Zip made on Linux.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/archiver.h"
#include "support/archive_recorder.h"
#include "support/archives.h"
#include "support/temp_dir.h"
#include "win_fixtures.h"

#include <winioctl.h>

#include <cstring>
#include <vector>

using namespace testing_support;
using platform::FailureAction;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// Each parameter is the file name of a fixture archive; the test below unpacks it and compares the
// result with the fixture tree it was made from.
class ArchiveMakersWin32 : public ::testing::TestWithParam<const char*> {};

// Every writer's archive unpacks to the tree it was made from: names in the
// OEM code page or UTF-8, traditional encryption or AES, deflated or stored.
TEST_P(ArchiveMakersWin32, UnpackTheWholeTreeWithItsNamesAndData) {
    TempDir d;
    Recorder rec;
    platform::ExtractResult r;
    // FixturePassword() is passed for every writer, including the unencrypted ones, so one test
    // body covers both the plain and the encrypted archives.
    Unpack(FixtureArchive(GetParam()), d.file("out"), rec, r, FixturePassword());
    // On failure the first recorded failure text is streamed into the message, so a broken run
    // says which entry went wrong and not just that it was incomplete.
    EXPECT_TRUE(r.Complete()) << (rec.failures.empty() ? "" : rec.failures.front());
    EXPECT_TRUE(rec.failures.empty());
    // No password prompt may appear: the password given up front has to open each encrypted entry
    // by itself.
    EXPECT_TRUE(rec.passwordPrompts.empty());
    // TreeOf maps relative names to contents, so this single comparison checks every name, every
    // byte and that no extra file was written.
    EXPECT_EQ(TreeOf(d.path() / "out"), TreeOf(platform::ToFsPath(FixtureDir() + "tree")));
    // The event text uses backslashes and Cyrillic names, which shows that stored names came out
    // as Windows paths in the right encoding.
    EXPECT_THAT(rec.events, ::testing::Contains("extract ВУС дорвет\\base\\данные.bin"));
    // The last overall progress value must reach exactly 100, not stop short when the final entry
    // is done.
    EXPECT_EQ(rec.overall.back(), 100.0);
}

INSTANTIATE_TEST_SUITE_P(Writers, ArchiveMakersWin32,
                         ::testing::Values("zip_P.zip", "zip_P_stored.zip", "sevenzip_zipcrypto.zip",
                                           "sevenzip_aes256.zip"),
                         [](const auto& p) {
                             // gtest parameter names may hold only letters, digits and
                             // underscores, so the name is cut at the first dot:
                             // "sevenzip_aes256.zip" becomes "sevenzip_aes256".
                             std::string name = p.param;
                             return name.substr(0, name.find('.'));
                         });

// An entry's DOS attributes and time, as Windows archivers record them.
void SetDosAttributes(const std::string& archive, zip_uint64_t index, uint32_t attributes, time_t mtime) {
    int err = 0;
    // Flags 0 open an existing archive and fail if it is missing; err receives the libzip error
    // code.
    zip_t* za = zip_open(archive.c_str(), 0, &err);
    ASSERT_NE(za, nullptr);
    // With ZIP_OPSYS_DOS as the host system, the low byte of the external attributes holds the DOS
    // attribute bits, which is how Windows archivers store them.
    zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_DOS, attributes);
    zip_file_set_mtime(za, index, mtime, 0);
    // Changes reach the file only when zip_close succeeds. The ASSERT macros in this void helper
    // end only the helper, so the test carries on after a failure here.
    ASSERT_EQ(zip_close(za), 0);
}

FILETIME LastWrite(const std::string& path) {
    // data starts zeroed; if the lookup leaves it untouched, the zero time converts to a date far
    // from any expected value, so the time check still fails.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(platform::WinPath(path).c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

int64_t UnixSeconds(const FILETIME& ft) {
    // FILETIME counts 100-nanosecond ticks since 1601 and is split into two 32-bit halves, which
    // are joined here into a single 64-bit count.
    const uint64_t ticks = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // Dividing by 10,000,000 gives seconds, and subtracting the seconds from 1601 to 1970 gives
    // Unix time. For example, a tick count of 0 maps to -11644473600.
    return static_cast<int64_t>(ticks / 10000000u) - 11644473600LL;
}

// The three entries carry read-only, hidden and plain DOS attributes, and each one replaces an
// existing file that blocks a plain overwrite.
TEST(ArchiverWin32, ReplacesReadOnlyAndHiddenFilesAndGivesTheEntrysAttributesAndTime) {
    using namespace platform::attr;
    TempDir d;
    const std::string archive = d.file("a.zip");
    WriteZip(archive,
             {{"ro.txt", "new read-only"}, {"hidden.txt", "new hidden"}, {"plain.txt", "new plain"}});
    const time_t when = 1500000000; // 2017-07-14, an even second for the DOS time
    SetDosAttributes(archive, 0, kReadOnly | kArchive, when);
    SetDosAttributes(archive, 1, kHidden | kArchive, when);
    SetDosAttributes(archive, 2, kArchive, when);

    // The old read-only file is longer than its replacement, so any leftover tail of the old
    // contents would show up in the tree comparison.
    d.write("out/ro.txt", "old read-only, longer than the new one");
    d.write("out/hidden.txt", "old hidden");
    d.write("out/plain.txt", "old plain");
    SetAttributes(d.file("out/ro.txt"), FILE_ATTRIBUTE_READONLY);
    // hidden.txt is both hidden and read-only beforehand. After unpacking it must keep only the
    // hidden bit that its entry carries.
    SetAttributes(d.file("out/hidden.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);

    Recorder rec;
    platform::ExtractResult r;
    Unpack(archive, d.file("out"), rec, r);
    ASSERT_TRUE(r.Complete()) << (rec.failures.empty() ? "" : rec.failures.front());
    EXPECT_EQ(TreeOf(d.path() / "out"),
              (std::map<std::string, std::string>{
                  {"hidden.txt", "new hidden"}, {"plain.txt", "new plain"}, {"ro.txt", "new read-only"}}))
        << "the new contents, and nothing of the old files beside them";
    // Only the read-only and hidden bits are compared, because the archive bit and the other bits
    // the system may add vary.
    EXPECT_EQ(Attributes(d.file("out/ro.txt")) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              DWORD(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Attributes(d.file("out/hidden.txt")) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              DWORD(FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(Attributes(d.file("out/plain.txt")) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);
    // DOS times have two-second resolution, so a difference of up to two seconds from the stored
    // time is accepted.
    for (const char* f : {"out/ro.txt", "out/hidden.txt", "out/plain.txt"})
        EXPECT_NEAR(UnixSeconds(LastWrite(d.file(f))), when, 2) << f;
}

TEST(ArchiverWin32, AFileHeldOpenByAnotherProgramFailsItsEntryAndKeepsTheOldFile) {
    TempDir d;
    WriteZip(d.file("a.zip"), {{"busy.txt", "new busy"}, {"free.txt", "new free"}});
    d.write("out/busy.txt", "old busy");
    d.write("out/free.txt", "old free");
    Recorder rec;
    // The one failure question is answered Ignore, so the run continues past the busy file and
    // still writes free.txt.
    rec.failureAnswers = {FailureAction::Ignore};
    platform::ExtractResult r;
    {
        // While busy is alive the file stays open, and replacing busy.txt has to fail without
        // destroying its old contents.
        HeldOpen busy(d.file("out/busy.txt"));
        Unpack(d.file("a.zip"), d.file("out"), rec, r);
    }
    EXPECT_EQ(r.failed, 1u);
    EXPECT_EQ(r.written, 1u);
    ASSERT_EQ(rec.failures.size(), 1u);
    // The failure text is in Russian and must say that the file could not be replaced.
    EXPECT_THAT(rec.failures[0], HasSubstr("Не удалось заменить файл"));
    EXPECT_EQ(TreeOf(d.path() / "out"),
              (std::map<std::string, std::string>{{"busy.txt", "old busy"}, {"free.txt", "new free"}}));
}

TEST(ArchiverWin32, WritesBelowATargetWhosePathsPassTheOld260CharacterLimit) {
    TempDir d;
    std::string target = d.file("kit");
    // The size is counted in UTF-8 bytes, where each Cyrillic letter takes two. Appending the
    // segment until the size reaches 300 pushes the path past the 260-character limit.
    while (target.size() < 300)
        target += "\\Очень длинное имя папки комплекта";
    // The folder entry is marked as a directory, and the file's name carries the UTF-8 flag so
    // that its Cyrillic name is read as UTF-8.
    WriteZip(d.file("a.zip"), {{"doc/", "", true}, {"doc/Справка.txt", "long", false, /*utf8Flag=*/true}});
    Recorder rec;
    platform::ExtractResult r;
    Unpack(d.file("a.zip"), target, rec, r);
    ASSERT_TRUE(r.Complete()) << (rec.failures.empty() ? "" : rec.failures.front());
    const std::string file = target + "\\doc\\Справка.txt";
    // This guard makes sure the file's own path is past 300 bytes too, so a shorter target could
    // not pass the test unnoticed.
    ASSERT_GT(file.size(), 300u);
    EXPECT_TRUE(platform::FileExists(file));
    EXPECT_EQ(TreeOf(platform::ToFsPath(target)),
              (std::map<std::string, std::string>{{"doc/", ""}, {"doc/Справка.txt", "long"}}));
}

TEST(ArchiverWin32, NamesOfStreamsDrivesAndSharesAreNeverWritten) {
    TempDir d;
    // These are an alternate data stream, one below a folder, a drive-relative name, an absolute
    // drive path, a backslash parent step and a UNC share.
    const std::vector<std::string> bad = {"a.txt:stream", "doc/b.txt:x", "C:x.txt",
                                          "C:\\x.txt",    "..\\x.txt",   "\\\\server\\share\\x.txt"};
    std::vector<RawEntry> entries;
    for (const auto& n : bad)
        entries.push_back({n, "evil"});
    entries.push_back({"ok.txt", "fine"});
    WriteZip(d.file("a.zip"), entries);
    Recorder rec;
    platform::ExtractResult r;
    Unpack(d.file("a.zip"), d.file("kit"), rec, r);
    // Refused without a question, and the run is not complete.
    EXPECT_EQ(r.refused, bad.size());
    EXPECT_EQ(r.failed, 0u);
    EXPECT_TRUE(rec.failures.empty());
    EXPECT_FALSE(r.Complete());
    EXPECT_EQ(r.written, 1u);
    // The whole temporary folder is compared, not only kit, which proves that nothing was written
    // beside the archive or outside the target.
    EXPECT_EQ(TreeOf(d.path()), (std::map<std::string, std::string>{
                                    {"a.zip", d.read("a.zip")}, {"kit/", ""}, {"kit/ok.txt", "fine"}}));
}

// CNG's HMAC: 7-Zip's AES entries (AE-2) carry no CRC, only the
// authentication code shows a change.
TEST(ArchiverWin32, ATamperedAesEntryFailsItsAuthentication) {
    TempDir d;
    const std::string archive = d.file("aes.zip");
    // The fixture is copied so the byte flip changes only this test's own archive.
    fs::copy_file(platform::ToFsPath(FixtureArchive("sevenzip_aes256.zip")), platform::ToFsPath(archive));
    // One byte some distance after the first place the entry's name appears is inverted, changing
    // encrypted data that only the authentication code covers.
    FlipByte(archive, FindBytes(archive, "данные.bin") + 5000);
    Recorder rec;
    // The authentication failure is answered Ignore, so the run ends normally and the counters can
    // be checked.
    rec.failureAnswers = {FailureAction::Ignore};
    platform::ExtractResult r;
    Unpack(archive, d.file("out"), rec, r, FixturePassword());
    EXPECT_EQ(r.failed, 1u);
    ASSERT_EQ(rec.failures.size(), 1u);
    EXPECT_THAT(rec.failures[0], HasSubstr("HMAC"));
    // No partly written file may remain for the entry that failed authentication.
    EXPECT_FALSE(fs::exists(d.path() / "out" / L"ВУС дорвет" / "base" / L"данные.bin"));
}

TEST(ArchiverWin32, AWrongPasswordAsksAndTheRightOneOpensTheRest) {
    TempDir d;
    Recorder rec;
    // Answers in order: the first prompt is cancelled, the next gets a wrong password again, and
    // the third gets the right one.
    rec.passwordAnswers = {std::nullopt, std::string("still wrong"), FixturePassword()};
    platform::ExtractResult r;
    // The password given up front is wrong, so the first encrypted entry raises a prompt at once.
    Unpack(FixtureArchive("sevenzip_aes256.zip"), d.file("out"), rec, r, "wrong password");
    // Only the entry whose prompt was cancelled is skipped. Once the right password is given, it
    // opens the remaining entries.
    EXPECT_EQ(r.skipped, 1u);
    EXPECT_FALSE(r.Complete());
    ASSERT_GE(rec.passwordPrompts.size(), 3u);
    // After "still wrong" the same entry is asked for again, so prompts 1 and 2 carry the same
    // text.
    EXPECT_EQ(rec.passwordPrompts[1], rec.passwordPrompts[2]) << "asked again for the same entry";
    // The entry whose prompt was cancelled is missing; every other file is there.
    const auto expected = TreeOf(platform::ToFsPath(FixtureDir() + "tree"));
    const auto got = TreeOf(d.path() / "out");
    size_t missing = 0;
    // Each expected name must either match exactly or be missing, and the count below allows
    // exactly one missing name.
    for (const auto& [name, data] : expected) {
        auto it = got.find(name);
        if (it == got.end())
            ++missing;
        else
            EXPECT_EQ(it->second, data) << name;
    }
    EXPECT_EQ(missing, 1u);
}

} // namespace

namespace {

// A junction (a mount point reparse point) at `link` leading to `target`,
// made as mklink /J makes it.
bool MakeJunction(const std::string& link, const std::string& target) {
    // A junction must be an existing empty directory, so the folder is made first and fails if
    // something is already there.
    if (!CreateDirectoryW(platform::WinPath(link).c_str(), nullptr))
        return false;
    // Backup semantics let CreateFileW open a directory at all, and opening the reparse point
    // gives a handle to the link itself.
    HANDLE h = CreateFileW(platform::WinPath(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const std::wstring substitute = L"\\??\\" + platform::WinPath(target);
    const std::wstring print = platform::WinPath(target);
    // There are 8 header bytes (tag, data length, reserved) and 8 bytes of offsets and lengths,
    // followed by both names with their NULs. For a 10-character target, the substitute is 14
    // characters, so the buffer is 16 + 26*2 = 68 bytes.
    std::vector<uint8_t> buf(8 + 8 + (substitute.size() + print.size() + 2) * sizeof(wchar_t));
    // Writes v as two little-endian bytes, the byte order of the reparse buffer's 16-bit fields.
    auto put16 = [&](size_t at, size_t v) {
        buf[at] = static_cast<uint8_t>(v);
        buf[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buf.data(), &tag, 4);
    // The data length covers everything after the 8-byte header; in the 68-byte example it is 60.
    put16(4, buf.size() - 8);
    put16(8, 0);
    // Lengths are in bytes and leave out the NUL, and offsets are relative to the start of the
    // path buffer at byte 16.
    put16(10, substitute.size() * sizeof(wchar_t));
    // The print name starts after the substitute and its NUL: 15 characters, or byte 30 in the
    // example.
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));
    put16(14, print.size() * sizeof(wchar_t));
    std::memcpy(buf.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buf.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));
    DWORD got = 0;
    // FSCTL_SET_REPARSE_POINT writes the assembled buffer onto the directory, turning it into the
    // junction.
    const BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()),
                                    nullptr, 0, &got, nullptr);
    CloseHandle(h);
    return ok != FALSE;
}

bool MakeFolderSymlink(const std::string& link, const std::string& target) {
    // The unprivileged flag lets a user without the symbolic-link privilege make the link where
    // developer mode allows it.
    return CreateSymbolicLinkW(platform::WinPath(link).c_str(), platform::WinPath(target).c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) !=
           FALSE;
}

// Each parameter pairs a readable kind name with the function that makes that kind of link.
class ReparsePointsInTheKit : public ::testing::TestWithParam<
                                  std::pair<const char*, bool (*)(const std::string&, const std::string&)>> {
};

// A junction or a symbolic link put where a folder of the kit was: the entries
// below it are refused unasked and nothing lands where it leads. Wine (8) makes
// neither kind, and shows the host's own links as plain folders: there the
// cases are skipped, on Windows they run.
TEST_P(ReparsePointsInTheKit, CarryNoEntryOutsideTheKit) {
    TempDir d;
    d.write("outside/victim.txt", "outside stays");
    d.write("kit/keep.txt", "kept");
    // The link replaces kit\base and points at the outside folder, which holds victim.txt.
    if (!GetParam().second(d.file("kit\\base"), d.file("outside"))) {
        // The last error must be read right after the failed maker call, before any other call can
        // overwrite it.
        const DWORD err = GetLastError();
        // Wine makes symbolic links but not mount points.
        if (err == ERROR_NOT_SUPPORTED)
            GTEST_SKIP() << "this system makes no " << GetParam().first;
        FAIL() << "cannot make the reparse point: " << err;
    }
    // If the link was made but does not show as a reparse point, the check cannot be run, so the
    // test is skipped rather than failed.
    const DWORD made = Attributes(d.file("kit\\base"));
    if (made == INVALID_FILE_ATTRIBUTES || !(made & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "this system shows no " << GetParam().first << " as a reparse point (" << made << ")";
    WriteZip(d.file("a.zip"),
             {{"base/victim.txt", "from the archive"}, {"base/new.txt", "new"}, {"ok.txt", "ok"}});
    Recorder rec;
    platform::ExtractResult r;
    Unpack(d.file("a.zip"), d.file("kit"), rec, r);
    // Both entries under base are refused, while ok.txt at the top of the kit is still written.
    EXPECT_EQ(r.refused, 2u);
    EXPECT_TRUE(rec.failures.empty());
    EXPECT_FALSE(r.Complete());
    ASSERT_EQ(r.refusals.size(), 2u);
    // The refusal text must say, in Russian, that the path goes through a link.
    EXPECT_THAT(r.refusals[0], HasSubstr("ссылку"));
    EXPECT_EQ(d.read("outside/victim.txt"), "outside stays");
    EXPECT_FALSE(fs::exists(d.path() / "outside" / "new.txt"));
    EXPECT_EQ(d.read("kit/ok.txt"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReparsePointsInTheKit,
                         ::testing::Values(std::make_pair("junction", &MakeJunction),
                                           std::make_pair("symbolic_link", &MakeFolderSymlink)),
                         [](const auto& p) { return std::string(p.param.first); });

} // namespace
