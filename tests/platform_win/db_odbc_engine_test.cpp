// The engine contract on the Windows engine: ODBC through Wine's odbc32 and
// unixODBC to Debian's SQLite driver, which stands in for the Access driver
// (named by the same setting the program reads, [database] odbc_driver). The
// driver is configured in this build tree only (ODBCSYSINI, see cmake/WindowsPlatform.cmake
// and wine-run.sh.in); files are made empty and built by statements through the
// engine itself.
#include <gmock/gmock.h>

#include "platform/db/database.h"
#include "support/db_engine_contract.h"
#include "win_fixtures.h"

namespace {

// The driver's name in the build tree's odbcinst.ini.
const char* const kTestDriver = "SQLite3 ODBC (update_3_6 tests)";

struct OdbcSqliteEngine {
    static constexpr const char* kCounter = "INTEGER PRIMARY KEY AUTOINCREMENT";
    static constexpr const char* kYesNo = "BIT NOT NULL DEFAULT 0";
    OdbcSqliteEngine() { platform::db::SetOdbcDriver(kTestDriver); }
    ~OdbcSqliteEngine() { platform::db::SetOdbcDriver(""); }
    // SQLite takes an empty file for a database without tables.
    void CreateEmpty(const std::string& path) {
        std::ofstream out(platform::ToFsPath(path), std::ios::binary);
        ASSERT_TRUE(out.good()) << path;
    }
};

using platform::db::AdoConnection;
using platform::db::BuildConnectionText;
using platform::db::EngineError;

std::vector<platform::db::ProviderError> OpenErrors(const std::string& path, const std::string& password) {
    AdoConnection c;
    c.SetLoginPrompt(false);
    c.SetConnectionString(BuildConnectionText(path, password));
    try {
        c.Open();
    } catch (const EngineError& e) {
        EXPECT_EQ(c.Errors(), e.Errors());
        return e.Errors();
    }
    return {};
}

// Without the driver (the Access engine not installed) an opening fails with
// one error in Russian that names the driver; the password never shows.
TEST(OdbcEngine, AMissingDriverIsOneProviderErrorInRussian) {
    testing_support::TempDir dir;
    dir.write("kit.accdb", "");
    platform::db::SetOdbcDriver("Microsoft Access Driver (*.mdb, *.accdb)");
    const auto errors = OpenErrors(dir.file("kit.accdb"), "Q7wErT5yUi9oPa3S");
    platform::db::SetOdbcDriver("");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0].description,
                ::testing::StartsWith("Не найден драйвер ODBC \"Microsoft Access Driver (*.mdb, *.accdb)\""));
    EXPECT_EQ(errors[0].description.find("Q7wErT5yUi9oPa3S"), std::string::npos);
}

// What the driver refuses comes back as its own records, prefixes removed.
TEST(OdbcEngine, TheDriversRecordsBecomeTheProvidersErrors) {
    testing_support::TempDir dir;
    dir.write("text.accdb", std::string(4096, 'x'));
    OdbcSqliteEngine engine;
    AdoConnection c;
    c.SetLoginPrompt(false);
    c.SetConnectionString(BuildConnectionText(dir.file("text.accdb"), ""));
    platform::db::AdoQuery q(&c);
    q.SQL.Add("Select * from t");
    try {
        q.Open();
        ADD_FAILURE() << "a file that is no database opened";
    } catch (const EngineError& e) {
        ASSERT_FALSE(e.Errors().empty());
        EXPECT_EQ(c.Errors(), e.Errors());
        EXPECT_THAT(e.Errors()[0].description, ::testing::HasSubstr("not a database"));
        EXPECT_NE(e.Errors()[0].description.front(), '[');
        EXPECT_EQ(e.Errors()[0].sqlState.size(), 5u);
    }
}

} // namespace

namespace testing_support {
INSTANTIATE_TYPED_TEST_SUITE_P(Odbc, DbEngineContract, OdbcSqliteEngine);
} // namespace testing_support
