// End to end on Windows: update_3_6.exe copied alone into a folder with its
// res folder beside it, a kit on the Wine prefix's drive C:, the kit's record in Wine's
// HKEY_CURRENT_USER. The tests change the record of the kit itself
// (Software\vus_dorvet, ...), so they take turns through a named mutex.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/db/ado.h"
#include "support/db_files.h"
#include "support/temp_dir.h"
#include "win_fixtures.h"

using namespace testing_support;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

const wchar_t* const kSections[] = {L"Software\\vus_dorvet", L"Software\\SchoolBase", L"Software\\VUSBase",
                                    L"Software\\VUS_dop"};

// One test at a time owns the kit's record; it starts and ends without one.
class KitRecord {
public:
    KitRecord() : mutex_(CreateMutexW(nullptr, FALSE, L"update_3_6_tests_kit_record")) {
        WaitForSingleObject(mutex_, INFINITE);
        Clear();
    }
    ~KitRecord() {
        Clear();
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
    KitRecord(const KitRecord&) = delete;
    KitRecord& operator=(const KitRecord&) = delete;

    static void Set(const wchar_t* section, const wchar_t* name, const std::string& value) {
        const std::wstring w = platform::Widen(value);
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, section, name, REG_SZ, w.c_str(),
                                  static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    // nullopt when the value (or its section) is not there.
    static std::optional<std::string> Get(const wchar_t* section, const wchar_t* name) {
        wchar_t buf[1024];
        DWORD size = sizeof buf;
        if (RegGetValueW(HKEY_CURRENT_USER, section, name, RRF_RT_REG_SZ, nullptr, buf, &size) !=
            ERROR_SUCCESS)
            return std::nullopt;
        return platform::Narrow(buf);
    }
    static bool SectionExists(const wchar_t* section) {
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, section, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

private:
    static void Clear() {
        for (const wchar_t* s : kSections)
            RegDeleteTreeW(HKEY_CURRENT_USER, s);
    }
    HANDLE mutex_;
};

struct Outcome {
    DWORD exitCode = 0;
    std::string output; // standard output and error together
};

// Starts the program with its standard handles on a file and waits for it.
// (Not a pipe: a helper that Wine starts for the first window of a prefix
// inherits the handles and would keep a pipe open past the program's end.)
Outcome Start(const std::string& exe, const std::vector<std::string>& args, const std::string& outputFile) {
    std::wstring cmd = L"\"" + platform::Widen(exe) + L"\"";
    for (const auto& a : args)
        cmd += L" \"" + platform::Widen(a) + L"\"";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out =
        CreateFileW(platform::WinPath(outputFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create " + outputFile);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = INVALID_HANDLE_VALUE;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    // The settings beside the executable, not one named by the environment.
    SetEnvironmentVariableW(L"UPDATE_3_6_SETTINGS", nullptr);
    const BOOL started =
        CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(out);
    if (!started)
        throw std::runtime_error("cannot start " + exe);
    Outcome run;
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &run.exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    std::ifstream in(platform::ToFsPath(outputFile), std::ios::binary);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

// A kit on drive C: and the updater copied alone into a folder of its own.
class SilentUpdateWin32 : public ::testing::Test {
public:
    TempDir dir;
    KitRecord record;
    std::string kit, launcherDir, updater, exe;

    void SetUp() override {
        ASSERT_EQ(dir.str().substr(1, 2), ":\\");
        kit = dir.file("Тавринел") + "\\";
        launcherDir = kit + "ВУС дорвет\\";
        // Every folder of the release is there already, and files it replaces.
        dir.write("Тавринел/ВУС дорвет/dorvet.exe", "MZ launcher");
        dir.write("Тавринел/ВУС дорвет/base/MainBase.accdb", "database");
        dir.write("Тавринел/doc/a.txt", "old a");
        dir.write("Тавринел/keep.txt", "not in the release");
        updater = dir.file("updater") + "\\";
        exe = updater + "update_3_6.exe";
        fs::create_directories(platform::ToFsPath(updater + "res"));
        fs::copy_file(platform::ToFsPath(LinuxPath("UPDATER_WIN_EXE", UPDATER_WIN_EXE)),
                      platform::ToFsPath(exe));
        fs::copy_file(platform::ToFsPath(FixtureArchive("zip_P.zip")),
                      platform::ToFsPath(updater + "res\\res_ad.zip"));
        Settings(FixturePassword());
        KitRecord::Set(kSections[0], L"ProgrammPath", launcherDir);
        KitRecord::Set(kSections[0], L"ProgrammVersion", "3.5");
    }

    void Settings(const std::string& password) {
        dir.write("updater/update_3_6.ini", "[archive]\npassword = " + password + "\n");
    }

    std::map<std::string, std::string> Kit() const { return TreeOf(platform::ToFsPath(kit)); }
};

TEST_F(SilentUpdateWin32, UnpacksTheReleaseOverTheKitAndStampsTheRegistry) {
    auto expected = Kit();
    for (const auto& [name, data] : TreeOf(platform::ToFsPath(FixtureDir() + "tree")))
        expected[name] = data;

    const Outcome run = Start(exe, {"--silent"}, dir.file("output.txt"));
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Начинаю распаковку файлов в папку: " + kit));
    EXPECT_THAT(run.output, HasSubstr("ВУС дорвет\\base\\данные.bin"));
    EXPECT_THAT(run.output, HasSubstr("Процедура обновления успешно завершена..."));
    EXPECT_EQ(Kit(), expected);
    for (const wchar_t* section : {kSections[0], kSections[1], kSections[3]})
        EXPECT_EQ(KitRecord::Get(section, L"ProgrammVersion"), "3.6") << platform::Narrow(section);
    EXPECT_FALSE(KitRecord::SectionExists(kSections[2])) << "VUSBase gets no version";
}

struct FailureCase {
    const char* name;
    std::function<void(SilentUpdateWin32&)> breakIt;
    const char* expectedLine;
};

class SilentUpdateFailureWin32 : public SilentUpdateWin32,
                                 public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SilentUpdateFailureWin32, ExitsWithOneAndLeavesTheKitAndTheRecordAsTheyWere) {
    GetParam().breakIt(*this);
    const auto before = Kit();
    const Outcome run = Start(exe, {"--silent"}, dir.file("output.txt"));
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_THAT(run.output, HasSubstr(GetParam().expectedLine));
    EXPECT_THAT(run.output, ::testing::Not(HasSubstr("успешно завершена")));
    EXPECT_EQ(Kit(), before);
    EXPECT_EQ(KitRecord::Get(kSections[0], L"ProgrammVersion"), "3.5");
    EXPECT_FALSE(KitRecord::SectionExists(kSections[1]));
    EXPECT_FALSE(KitRecord::SectionExists(kSections[3]));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SilentUpdateFailureWin32,
    ::testing::Values(FailureCase{"WrongPassword",
                                  [](SilentUpdateWin32& kit) { kit.Settings("not the archive's password"); },
                                  "записи реестра не изменены"},
                      FailureCase{"MissingArchive",
                                  [](SilentUpdateWin32& kit) {
                                      fs::remove(platform::ToFsPath(kit.updater + "res\\res_ad.zip"));
                                  },
                                  "Ошибка распаковки: не найден файл архива"},
                      FailureCase{"LauncherMissing",
                                  [](SilentUpdateWin32& kit) {
                                      fs::remove(platform::ToFsPath(kit.launcherDir + "dorvet.exe"));
                                  },
                                  "Программа не найдена! Повторите попытку!"}),
    [](const auto& p) { return std::string(p.param.name); });

// An entry that fails after others were written: the run is undone on the
// Windows file API, a read-only old file comes back read-only, and nothing of
// the update (journal, lock, set-aside files) stays in the kit.
TEST_F(SilentUpdateWin32, AFailedEntryUndoesTheRunAndKeepsTheOldFilesAsTheyWere) {
    const std::string archive = updater + "res\\res_ad.zip";
    const std::string name = platform::EncodeCodePage("данные.bin", 866);
    std::string bytes;
    {
        std::ifstream in(platform::ToFsPath(archive), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto at = bytes.find(name);
    ASSERT_NE(at, std::string::npos);
    bytes[at + name.size() + 1000] ^= 0x55; // well inside its 200,000 bytes of data
    std::ofstream(platform::ToFsPath(archive), std::ios::binary) << bytes;
    const std::wstring old = platform::WinPath(kit + "doc\\a.txt");
    ASSERT_TRUE(SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_READONLY));
    const auto before = Kit();

    const Outcome run = Start(exe, {"--silent"}, dir.file("output.txt"));
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Обновление отменено: восстановлено файлов: "));
    EXPECT_EQ(Kit(), before);
    EXPECT_EQ(GetFileAttributesW(old.c_str()) & FILE_ATTRIBUTE_READONLY, DWORD(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(KitRecord::Get(kSections[0], L"ProgrammVersion"), "3.5");
    SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The database operations run on the engine of the Windows build, through the
// ODBC driver the settings name: here Debian's SQLite driver (configured for
// the tests, see cmake/WindowsPlatform.cmake), standing in for the Access driver.
class DatabaseRunWin32 : public SilentUpdateWin32 {
public:
    void SetUp() override {
        SilentUpdateWin32::SetUp();
        base = launcherDir + "base\\SchoolBase.accdb";
        dir.write("Тавринел/ВУС дорвет/base/SchoolBase.accdb", "");
        platform::db::SetOdbcDriver(kTestDriver);
        platform::db::AdoConnection c;
        c.SetLoginPrompt(false);
        c.SetConnectionString(platform::db::BuildConnectionText(base, ""));
        platform::db::AdoQuery q(&c);
        for (const char* sql :
             {"CREATE TABLE diploma (diploma_id INTEGER PRIMARY KEY AUTOINCREMENT, diploma_pract_num "
              "INTEGER)",
              "INSERT INTO diploma (diploma_pract_num) VALUES (3)",
              "CREATE TABLE student (student_id INTEGER PRIMARY KEY AUTOINCREMENT, student_fam VARCHAR(100))",
              "INSERT INTO student (student_fam) VALUES ('Иванов')"}) {
            q.SQL.Clear();
            q.SQL.Add(sql);
            q.ExecSQL();
        }
        KitRecord::Set(kSections[1], L"path", base);
    }
    void TearDown() override { platform::db::SetOdbcDriver(""); }

    void WriteSettings(const std::string& driverLine) {
        dir.write("updater/update_3_6.ini", "[archive]\npassword = " + FixturePassword() +
                                                "\n[database]\nmain_password = " + kMain + "\n" + driverLine);
    }

    static constexpr const char* kTestDriver = "SQLite3 ODBC (update_3_6 tests)";
    static constexpr const char* kMain = "Q7wErT5yUi9oPa3S";
    std::string base;
};

TEST_F(DatabaseRunWin32, UpdateBaseUpgradesTheRecordedDatabaseThroughTheDriverOfTheSettings) {
    WriteSettings(std::string("odbc_driver = ") + kTestDriver + "\n");
    const Outcome run = Start(exe, {"--run", "UpdateBase"}, dir.file("output.txt"));
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Работа с базой данных..."));
    EXPECT_THAT(run.output, ::testing::Not(HasSubstr(kMain)));
    EXPECT_EQ(QueryRows(base, "", "Select diploma_pract_num, diploma_theory_num from diploma"), "3,NULL");
    EXPECT_EQ(QueryRows(base, "", "Select student_fam, gibdd_id from student"), "Иванов,NULL");
    EXPECT_EQ(QueryRows(base, "", "Select * from gibdd"), "");

    // Run again, every probe finds its column and nothing changes.
    const Outcome again = Start(exe, {"--run", "UpdateBase"}, dir.file("output.txt"));
    EXPECT_EQ(again.exitCode, 0u) << again.output;
    EXPECT_EQ(QueryRows(base, "", "Select * from diploma"), "1,3,NULL");
}

// Where the Access engine is not installed (the default driver, which Wine
// does not have), the run ends with the engine's error in Russian.
TEST_F(DatabaseRunWin32, AMissingDriverEndsTheRunWithAClearError) {
    WriteSettings("");
    const Outcome run = Start(exe, {"--run", "UpdateBase"}, dir.file("output.txt"));
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Не найден драйвер ODBC \"Microsoft Access Driver (*.mdb, *.accdb)\""));
    EXPECT_THAT(run.output, ::testing::Not(HasSubstr(kMain)));
    EXPECT_EQ(QueryRows(base, "", "Select * from diploma"), "1,3");
}

} // namespace
