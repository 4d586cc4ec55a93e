/*
 * Tests the text helpers and the settings file: case-insensitive comparison and replacement for
 * Latin and Cyrillic, code page conversion, and the shared table of letter case rules.
 * Settings::Load turns the INI file into fields, with defaults when the file is missing, errors
 * naming file and line, relative paths taken against the file's folder and megabyte counts turned
 * into bytes. It also checks that passwords are cleared from memory, and the order in which
 * HivePath picks the registry hive file.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/secure_wipe.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "support/temp_dir.h"
#include "support/text_cases.h"

namespace {

TEST(Text, ReplaceIgnoresCaseForCyrillicAndLatin) {
    // Text and pattern are both in mixed case; both matches of "вус дорвет/" vanish, leaving "x/".
    EXPECT_EQ(platform::ReplaceAllIgnoreCase("ВУС ДОРВЕТ/x/вус дорвет/", "вУс ДоРвЕт/", ""), "x/");
    EXPECT_EQ(platform::ReplaceAllIgnoreCase("AbCabc", "ABC", "-"), "--");
    // Ё and ё match each other; the replacement is inserted exactly as given.
    EXPECT_EQ(platform::ReplaceAllIgnoreCase("Ёлка ёЛКА", "ёлка", "е"), "е е");
    // An empty pattern leaves the text unchanged rather than matching at every position.
    EXPECT_EQ(platform::ReplaceAllIgnoreCase("abc", "", "x"), "abc");
    EXPECT_TRUE(platform::EqualsIgnoreCase("Дорвет", "дОРВЕТ"));
    EXPECT_FALSE(platform::EqualsIgnoreCase("Дорвет", "Дорвет1"));
}

// The table that the Windows backend meets under Wine too.
TEST(Text, SharedRulesOfLetterCaseAndCodePages) {
    testing_support::CheckTextRules();
}

TEST(Text, CodePagesRoundTrip) {
    const std::string word = "Привет";
    // The same word gives different bytes in each code page, and decoding those bytes gives the
    // UTF-8 text back.
    EXPECT_EQ(platform::EncodeCodePage(word, 866), "\x8F\xE0\xA8\xA2\xA5\xE2");
    EXPECT_EQ(platform::EncodeCodePage(word, 1251), "\xCF\xF0\xE8\xE2\xE5\xF2");
    EXPECT_EQ(platform::DecodeCodePage("\x8F\xE0\xA8\xA2\xA5\xE2", 866), word);
    EXPECT_EQ(platform::DecodeCodePage("\xCF\xF0\xE8\xE2\xE5\xF2", 1251), word);
    // An unknown code page number throws rather than passing bytes through.
    EXPECT_THROW(platform::DecodeCodePage("x", 99999), std::runtime_error);
}

TEST(Settings, ReadsEveryKeyAndResolvesTheHiveBesideTheFile) {
    testing_support::TempDir dir;
    // The archive section appears twice, and keys from both parts are read, so a repeated section
    // adds to the first. Quotes around a value are removed and spaces around "=" are ignored.
    dir.write(
        "update_3_6.ini",
        "; settings\n[archive]\npassword = Abc123\n[database]\nmain_password=m1\n"
        "plan_password = \"p 2\"\nodbc_driver = SQLite3 ODBC Driver\n[download]\nvendor_host=example.test\n"
        "max_size_mb = 64\n[codepages]\nansi=1252\noem=437\n[registry]\nhive=reg/kit.reg\n"
        "[archive]\npublic_key=keys/vendor.pem\nworkers = 3\nmemory_mb = 16\n");
    auto s = platform::Settings::Load(dir.file("update_3_6.ini"));
    EXPECT_EQ(s.archivePassword, "Abc123");
    EXPECT_EQ(s.mainDbPassword, "m1");
    EXPECT_EQ(s.planDbPassword, "p 2");
    EXPECT_EQ(s.odbcDriver, "SQLite3 ODBC Driver");
    EXPECT_EQ(s.vendorHost, "example.test");
    EXPECT_EQ(s.ansiCodePage, 1252);
    EXPECT_EQ(s.oemCodePage, 437);
    // Relative paths are resolved against the settings file's folder.
    EXPECT_EQ(s.registryHive, dir.file("reg/kit.reg"));
    EXPECT_EQ(s.publicKey, dir.file("keys/vendor.pem"));
    // Megabytes become bytes, so 64 gives 64 << 20 = 67108864.
    EXPECT_EQ(s.downloadMaxBytes, 64u << 20);
    EXPECT_EQ(platform::Settings{}.downloadMaxBytes, 512u << 20);
    EXPECT_EQ(s.unpackWorkers, 3u);
    EXPECT_EQ(s.unpackMemoryBytes, 16u << 20);
    EXPECT_EQ(platform::Settings{}.unpackWorkers, 0u);
    EXPECT_EQ(platform::Settings{}.unpackMemoryBytes, 64u << 20);
}

TEST(Settings, MissingFileGivesDefaultsAndMalformedLinesAreErrors) {
    testing_support::TempDir dir;
    auto s = platform::Settings::Load(dir.file("none.ini"));
    // With no file, the code pages default to 1251 and 866.
    EXPECT_EQ(s.ansiCodePage, 1251);
    EXPECT_EQ(s.oemCodePage, 866);
    EXPECT_TRUE(s.archivePassword.empty());
    dir.write("bad.ini", "[archive]\npassword\n");
    try {
        platform::Settings::Load(dir.file("bad.ini"));
        FAIL();
    } catch (const platform::SettingsError& e) {
        EXPECT_NE(std::string(e.what()).find("Файл настроек " + dir.file("bad.ini") + ", строка 2: "),
                  std::string::npos)
            << e.what();
    }
    // Each of these bodies is refused: a non-number code page, a size of zero, below zero or with
    // trailing letters, an unclosed section, workers below zero or above 64, or a fractional or
    // negative memory size.
    for (const char* body :
         {"[codepages]\noem=abc\n", "[download]\nmax_size_mb=0\n", "[download]\nmax_size_mb=-5\n",
          "[download]\nmax_size_mb=12x\n", "[x\n", "[archive]\nworkers=-1\n", "[archive]\nworkers=65\n",
          "[archive]\nworkers=two\n", "[archive]\nmemory_mb=1.5\n", "[archive]\nmemory_mb=-64\n"})
        EXPECT_THROW(
            {
                dir.write("cp.ini", body);
                platform::Settings::Load(dir.file("cp.ini"));
            },
            platform::SettingsError)
            << body;
}

TEST(Settings, NoCopyOfAPasswordStaysInTheSettingsOnceTheyAreGone) {
    testing_support::TempDir dir;
    // Short enough to live inside the string object itself, so the object's
    // own storage can be looked at after it is destroyed.
    const std::string secret = "Zq7Kw2Pn";
    dir.write("s.ini", "[archive]\npassword=" + secret + "\n[database]\nmain_password=" + secret + "\n");
    // Settings is built in a local buffer and destroyed by hand, so its bytes can still be
    // searched after the destructor runs.
    alignas(platform::Settings) unsigned char storage[sizeof(platform::Settings)];
    auto* s = new (storage) platform::Settings(platform::Settings::Load(dir.file("s.ini")));
    ASSERT_EQ(s->archivePassword, secret);
    s->~Settings();
    const std::string bytes(reinterpret_cast<const char*>(storage), sizeof storage);
    // The destructor must have overwritten the short password held inside the string object.
    EXPECT_EQ(bytes.find(secret), std::string::npos);

    // The string is long enough to keep its text on the heap. SecureWipe must empty it and zero
    // the whole old capacity.
    std::string buffer = "a password " + secret + " in a long buffer on the heap";
    const char* data = buffer.data();
    const size_t capacity = buffer.capacity();
    platform::SecureWipe(buffer);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(std::string(data, capacity).find_first_not_of('\0'), std::string::npos);
}

// HivePath takes UPDATE_3_6_REGISTRY first, then the path from the settings, then XDG_CONFIG_HOME,
// then HOME/.config.
TEST(Settings, HivePathComesFromEnvironmentThenSettingsThenXdg) {
    platform::Settings s;
    s.registryHive = "/from/settings.reg";
    setenv("UPDATE_3_6_REGISTRY", "/from/env.reg", 1);
    EXPECT_EQ(platform::HivePath(s), "/from/env.reg");
    unsetenv("UPDATE_3_6_REGISTRY");
    EXPECT_EQ(platform::HivePath(s), "/from/settings.reg");
    s.registryHive.clear();
    setenv("XDG_CONFIG_HOME", "/xdg", 1);
    EXPECT_EQ(platform::HivePath(s), "/xdg/update_3_6/registry.reg");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(platform::HivePath(s), "/home/u/.config/update_3_6/registry.reg");
}

} // namespace
