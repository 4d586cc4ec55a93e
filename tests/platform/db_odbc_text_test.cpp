// What the Windows engine says to its ODBC driver and hears back, as text:
// the kit's connection texts translated for the driver, and the driver's
// diagnostic records as the provider's errors. Runs in both builds.
#include <gtest/gtest.h>

#include "platform/db/odbc_text.h"

using namespace platform::db;

namespace {

// Checks the text layer between the kit and an ODBC driver. BuildConnectionText writes a kit text,
// ParseConnectionText reads it into a ConnectionText, and OdbcConnectionText rewrites the parsed
// data source and password for a named driver. WithoutPassword strips the password from a text
// that is read back. ProviderErrors and DriverMissing turn the driver's diagnostic records into
// ProviderError values. Every test is a table of inputs compared with exact expected texts, and
// kAccess is the driver name used wherever a case names no other.
const char* const kAccess = "Microsoft Access Driver (*.mdb, *.accdb)";

// Each case runs Build, Parse and OdbcConnectionText in turn. A value holding ';', '{', '}' or
// edge blanks is wrapped in braces with each '}' doubled: "a}b{c" becomes "{a}}b{c}". Quote
// characters stay bare. The driver name is always braced, and an empty password still gives
// "PWD=;".
TEST(OdbcConnectionText, TranslatesTheKitsTextsWithEveryValueQuotedAsOdbcRequires) {
    struct Case {
        std::string kitText;
        std::string driver;
        std::string odbcText;
    } cases[] = {
        {BuildConnectionText("D:\\Kit\\base\\MainBase.accdb", "Q7wErT5yUi9oPa3S"), kAccess,
         "Driver={Microsoft Access Driver (*.mdb, "
         "*.accdb)};DBQ=D:\\Kit\\base\\MainBase.accdb;PWD=Q7wErT5yUi9oPa3S;"},
        {BuildConnectionText("C:\\Тавринел\\ВУС дорвет\\OtherBase\\adress.accdb"), kAccess,
         "Driver={Microsoft Access Driver (*.mdb, *.accdb)};DBQ=C:\\Тавринел\\ВУС "
         "дорвет\\OtherBase\\adress.accdb;PWD=;"},
        // Values that would end the text early or be read as syntax go in braces, "}" doubled.
        {BuildConnectionText("C:\\a;b\\x.accdb", "p;DBQ=C:\\other.accdb"), kAccess,
         "Driver={Microsoft Access Driver (*.mdb, "
         "*.accdb)};DBQ={C:\\a;b\\x.accdb};PWD={p;DBQ=C:\\other.accdb};"},
        {BuildConnectionText("C:\\{x}\\y.accdb", "a}b{c"), kAccess,
         "Driver={Microsoft Access Driver (*.mdb, *.accdb)};DBQ={C:\\{x}}\\y.accdb};PWD={a}}b{c};"},
        {BuildConnectionText("C:\\x.accdb", " blanks "), kAccess,
         "Driver={Microsoft Access Driver (*.mdb, *.accdb)};DBQ=C:\\x.accdb;PWD={ blanks };"},
        {BuildConnectionText("C:\\x\"q'.accdb", "pa\"ss"), kAccess,
         "Driver={Microsoft Access Driver (*.mdb, *.accdb)};DBQ=C:\\x\"q'.accdb;PWD=pa\"ss;"},
        // The driver's name is a setting; a driver named with a brace keeps it.
        {BuildConnectionText("x.accdb", ""), "Odd {Driver}", "Driver={Odd {Driver}}};DBQ=x.accdb;PWD=;"},
        // The SQLite driver, which stands in for the Access driver in the tests, takes its file as Database.
        {BuildConnectionText("Z:\\tmp\\kit.accdb", "secret"), "SQLite3 ODBC (update_3_6 tests)",
         "Driver={SQLite3 ODBC (update_3_6 tests)};Database=Z:\\tmp\\kit.accdb;PWD=secret;"},
    };
    // Every case is parsed before it is translated, so the kit's own quoting must be undone on the
    // way through; a failure prints the kit text.
    for (const auto& c : cases)
        EXPECT_EQ(OdbcConnectionText(c.driver, ParseConnectionText(c.kitText)), c.odbcText) << c.kitText;
}

// The kit's own text reads back as built, whatever its values hold.
TEST(OdbcConnectionText, KitTextsQuoteValuesSoTheyReadBackAsThemselves) {
    // These values hold separators, quotes, edge blanks, text that looks like another key, and an
    // empty string, and each one is paired with every other.
    const std::string values[] = {"C:\\plain.accdb",
                                  "C:\\a;b.accdb",
                                  "C:\\\"q\".accdb",
                                  "'lead",
                                  " blank ",
                                  "x;Jet OLEDB:Database Password=other",
                                  ""};
    for (const auto& path : values)
        for (const auto& password : values) {
            // An empty path is left out of the round trip, but an empty password is still paired
            // with every path.
            if (path.empty())
                continue;
            // Both fields must come back byte for byte, so the quoting chosen by Build has to be
            // exactly what Parse removes.
            const ConnectionText ct = ParseConnectionText(BuildConnectionText(path, password));
            EXPECT_EQ(ct.dataSource, path) << path << " / " << password;
            EXPECT_EQ(ct.password, password) << path << " / " << password;
        }
    // Plain values stand unquoted, as the operations write them.
    EXPECT_EQ(BuildConnectionText("D:\\Kit\\MainBase.accdb", "abc"),
              "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=D:\\Kit\\MainBase.accdb;Persist Security "
              "Info=False;Jet OLEDB:Database Password=abc;");
}

// The password key and its value are removed whatever the letter case or the blanks around '='. A
// data source in double quotes stays a single value, so text inside it that looks like the
// password key is kept.
TEST(OdbcConnectionText, TheTextReadBackKeepsNoPassword) {
    struct Case {
        std::string text;
        std::string readBack;
    } cases[] = {
        {BuildConnectionText("C:\\x.accdb", "Q7wErT5yUi9oPa3S"),
         "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=C:\\x.accdb;Persist Security Info=False;"},
        {BuildConnectionText("C:\\x.accdb", "a;b\"c"),
         "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=C:\\x.accdb;Persist Security Info=False;"},
        {BuildConnectionText("C:\\a;jet oledb:database password=x.accdb", "pw"),
         "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=\"C:\\a;jet oledb:database "
         "password=x.accdb\";Persist "
         "Security Info=False;"},
        // An empty password holds nothing secret: the text stays as built.
        {BuildConnectionText("C:\\x.accdb", ""), BuildConnectionText("C:\\x.accdb", "")},
        {"Provider=Microsoft.ACE.OLEDB.12.0;JET OLEDB:DATABASE PASSWORD = 'p;w' ;Data Source=y",
         "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithoutPassword(c.text), c.readBack) << c.text;
}

// Each record becomes one error, in the same order, with fields given as description, native code
// and state. Leading bracketed prefixes and the blank after them are stripped, while an unclosed
// '[' stays. Any occurrence of the password becomes "***", and no records give no errors.
TEST(OdbcDiagnostics, EachRecordIsOneProviderErrorInOrderWithoutDriverPrefixes) {
    struct Case {
        const char* name;
        std::vector<OdbcDiagnostic> records;
        std::string password;
        std::vector<ProviderError> errors;
    } cases[] = {
        {"AccessDriver",
         {{"HY000", -1305,
           "[Microsoft][ODBC Microsoft Access Driver] Не удается найти файл \"C:\\base.accdb\"."},
          {"01000", -1044, "[Microsoft][ODBC Microsoft Access Driver]Общая ошибка"}},
         "",
         {{"Не удается найти файл \"C:\\base.accdb\".", -1305, "HY000"}, {"Общая ошибка", -1044, "01000"}}},
        {"DriverManagerAndSqlite",
         {{"HY000", 1, "[SQLite]no such column: nope (1)"},
          {"42S02", 0, "[unixODBC][Driver Manager] table missing"}},
         "",
         {{"no such column: nope (1)", 1, "HY000"}, {"table missing", 0, "42S02"}}},
        {"NoPrefix", {{"HY000", 5, "plain text"}}, "", {{"plain text", 5, "HY000"}}},
        {"UnclosedPrefixStays", {{"HY000", 5, "[broken text"}}, "", {{"[broken text", 5, "HY000"}}},
        {"PasswordNeverShown",
         {{"28000", -1905, "[Microsoft][ODBC Microsoft Access Driver] Неверный пароль: Q7wErT5yUi9oPa3S."}},
         "Q7wErT5yUi9oPa3S",
         {{"Неверный пароль: ***.", -1905, "28000"}}},
        {"NoRecords", {}, "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProviderErrors(c.records, kAccess, c.password), c.errors) << c.name;
}

// Driver-manager states IM002 and IM003, and a manager message that it cannot open the driver's
// library, all count as a missing driver. In that case ProviderErrors gives a single error that
// names kAccess and the setting to change.
TEST(OdbcDiagnostics, AMissingDriverIsOneErrorInRussianNamingIt) {
    const std::vector<std::vector<OdbcDiagnostic>> missing = {
        {{"IM002", 0,
          "[Microsoft][Диспетчер драйверов ODBC] Источник данных не найден и не указан драйвер, используемый "
          "по "
          "умолчанию"}},
        {{"IM003", 160, "[Microsoft][ODBC Driver Manager] Specified driver could not be loaded"}},
        {{"01000", 0,
          "[unixODBC][Driver Manager]Can't open lib 'Microsoft Access Driver (*.mdb, *.accdb)' : file "
          "not found"}},
    };
    for (const auto& records : missing) {
        EXPECT_TRUE(DriverMissing(records)) << records[0].message;
        const auto errors = ProviderErrors(records, kAccess, "");
        ASSERT_EQ(errors.size(), 1u);
        // rfind from position 0 returning 0 means the description starts with this text.
        EXPECT_EQ(errors[0].description.rfind("Не найден драйвер ODBC \"" + std::string(kAccess) + "\"", 0),
                  0u);
        EXPECT_NE(errors[0].description.find("[database] odbc_driver"), std::string::npos);
    }
    EXPECT_FALSE(DriverMissing({{"01000", 0, "[Microsoft][ODBC Microsoft Access Driver] Общая ошибка"}}));
    // Only the record's state marks a missing driver; "IM002" inside the message text does not.
    EXPECT_FALSE(DriverMissing({{"HY000", 0, "IM002"}}));
}

} // namespace
