#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/settings.h"
#include "platform/text.h"
#include "support/temp_dir.h"
#include "support/text_cases.h"

namespace {

TEST(Text, ReplaceIgnoresCaseForCyrillicAndLatin) {
    EXPECT_EQ(platform::ReplaceAllIgnoreCase("ВУС ДОРВЕТ/x/вус дорвет/", "вУс ДоРвЕт/", ""), "x/");
    EXPECT_EQ(platform::ReplaceAllIgnoreCase("AbCabc", "ABC", "-"), "--");
    EXPECT_EQ(platform::ReplaceAllIgnoreCase("Ёлка ёЛКА", "ёлка", "е"), "е е");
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
    EXPECT_EQ(platform::EncodeCodePage(word, 866), "\x8F\xE0\xA8\xA2\xA5\xE2");
    EXPECT_EQ(platform::EncodeCodePage(word, 1251), "\xCF\xF0\xE8\xE2\xE5\xF2");
    EXPECT_EQ(platform::DecodeCodePage("\x8F\xE0\xA8\xA2\xA5\xE2", 866), word);
    EXPECT_EQ(platform::DecodeCodePage("\xCF\xF0\xE8\xE2\xE5\xF2", 1251), word);
    EXPECT_THROW(platform::DecodeCodePage("x", 99999), std::runtime_error);
}

TEST(Settings, ReadsEveryKeyAndResolvesTheHiveBesideTheFile) {
    testing_support::TempDir dir;
    dir.write("update_3_6.ini", "; settings\n[archive]\npassword = Abc123\n[database]\nmain_password=m1\n"
                                "plan_password = \"p 2\"\nodbc_driver = SQLite3 ODBC Driver\n"
                                "[download]\nvendor_host=example.test\n"
                                "[codepages]\nansi=1252\noem=437\n[registry]\nhive=reg/kit.reg\n");
    auto s = platform::Settings::Load(dir.file("update_3_6.ini"));
    EXPECT_EQ(s.archivePassword, "Abc123");
    EXPECT_EQ(s.mainDbPassword, "m1");
    EXPECT_EQ(s.planDbPassword, "p 2");
    EXPECT_EQ(s.odbcDriver, "SQLite3 ODBC Driver");
    EXPECT_EQ(s.vendorHost, "example.test");
    EXPECT_EQ(s.ansiCodePage, 1252);
    EXPECT_EQ(s.oemCodePage, 437);
    EXPECT_EQ(s.registryHive, dir.file("reg/kit.reg"));
}

TEST(Settings, MissingFileGivesDefaultsAndMalformedLinesAreErrors) {
    testing_support::TempDir dir;
    auto s = platform::Settings::Load(dir.file("none.ini"));
    EXPECT_EQ(s.ansiCodePage, 1251);
    EXPECT_EQ(s.oemCodePage, 866);
    EXPECT_TRUE(s.archivePassword.empty());
    dir.write("bad.ini", "[archive]\npassword\n");
    try {
        platform::Settings::Load(dir.file("bad.ini"));
        FAIL();
    } catch (const platform::SettingsError& e) {
        EXPECT_NE(std::string(e.what()).find("bad.ini:2"), std::string::npos);
    }
    dir.write("cp.ini", "[codepages]\noem=abc\n");
    EXPECT_THROW(platform::Settings::Load(dir.file("cp.ini")), platform::SettingsError);
}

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
