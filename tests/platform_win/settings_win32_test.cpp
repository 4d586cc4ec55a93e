// The settings file on Windows: named by the environment in any script.
#include <gtest/gtest.h>

#include "platform/settings.h"
#include "platform/text.h"
#include "support/temp_dir.h"

namespace {

TEST(SettingsWin32, TheFileNamedByTheEnvironmentMayLieInAFolderWithARussianName) {
    testing_support::TempDir d;
    d.write("Настройки обновления/update_3_6.ini", "[archive]\r\npassword = Abc123\r\n");
    const std::string file = d.file("Настройки обновления/update_3_6.ini");
    // The Cyrillic path is passed through the wide-character environment call, so SettingsPath
    // must return it unchanged rather than the folder given as its argument.
    ASSERT_EQ(_wputenv_s(L"UPDATE_3_6_SETTINGS", platform::Widen(file).c_str()), 0);
    const std::string named = platform::SettingsPath("C:\\elsewhere\\");
    // An empty value removes the variable, so the last check sees SettingsPath fall back to
    // update_3_6.ini inside the given folder.
    _wputenv_s(L"UPDATE_3_6_SETTINGS", L"");
    EXPECT_EQ(named, file);
    EXPECT_EQ(platform::Settings::Load(named).archivePassword, "Abc123");
    EXPECT_EQ(platform::SettingsPath("C:\\elsewhere\\"), "C:\\elsewhere\\update_3_6.ini");
}

} // namespace
