/*
 * Checks the two kit path trimmers on Windows-style paths with a backslash delimiter, and on the
 * platform delimiter by default. InstallationRoot is expected to drop both kit folder names,
 * matched without regard to case. RemoveVusDorvetFolder drops only the longer name. A name without
 * a delimiter after it stays in place.
 */
#include <gtest/gtest.h>

#include "window/installation_root.h"

namespace {

// One input path and the two results expected from it; every case runs through both functions.
struct RootCase {
    const char* programmPath;
    const char* root;       // both folder names removed
    const char* withoutVus; // only "ВУС дорвет" removed (first showing)
};

class InstallationRootTest : public ::testing::TestWithParam<RootCase> {};

TEST_P(InstallationRootTest, RemovesKitFoldersIgnoringCase) {
    const auto& c = GetParam();
    EXPECT_EQ(window::InstallationRoot(c.programmPath, '\\'), c.root);
    EXPECT_EQ(window::RemoveVusDorvetFolder(c.programmPath, '\\'), c.withoutVus);
}

// The nested case shows that every occurrence is removed, not just one. The case without a closing
// delimiter shows that the last folder name is then left alone.
INSTANTIATE_TEST_SUITE_P(
    WindowsPaths, InstallationRootTest,
    ::testing::Values(RootCase{"D:\\Kit\\ВУС дорвет\\", "D:\\Kit\\", "D:\\Kit\\"},
                      RootCase{"D:\\Kit\\Дорвет\\", "D:\\Kit\\", "D:\\Kit\\Дорвет\\"},
                      RootCase{"d:\\kit\\вус ДОРВЕТ\\", "d:\\kit\\", "d:\\kit\\"},
                      RootCase{"E:\\Дорвет\\ВУС дорвет\\", "E:\\", "E:\\Дорвет\\"},
                      RootCase{"C:\\Program Files\\Kit\\", "C:\\Program Files\\Kit\\",
                               "C:\\Program Files\\Kit\\"},
                      RootCase{"D:\\Kit\\ВУС дорвет", "D:\\Kit\\ВУС дорвет", "D:\\Kit\\ВУС дорвет"},
                      RootCase{"D:\\A\\ВУС дорвет\\B\\вус дорвет\\", "D:\\A\\B\\", "D:\\A\\B\\"},
                      RootCase{"D:\\Kit\\ДОРВЕТ\\", "D:\\Kit\\", "D:\\Kit\\ДОРВЕТ\\"}, RootCase{"", "", ""}));

// With no delimiter argument the platform delimiter is used, so these paths are built from
// PathDelim rather than a fixed backslash.
TEST(InstallationRoot, UsesThePlatformDelimiterByDefault) {
    const std::string d = platform::PathDelim();
    EXPECT_EQ(window::InstallationRoot("/kit" + d + "ВУС дорвет" + d), "/kit" + d);
    EXPECT_EQ(window::InstallationRoot("/kit" + d + "дорвет" + d), "/kit" + d);
}

} // namespace
