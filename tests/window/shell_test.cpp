/*
 * Tests the main window built by WindowFixture: the captions and control states the constructor
 * sets, what FormShow logs or shows for each registry hive file the fixture writes, how a wrongly
 * typed or malformed hive ends a handler through RunHandler, the exit and about commands, and the
 * release identity TDM reports. Each test builds its own fixture, so no state passes between
 * tests. Boxes shown to the user are checked through the records the fixture's port keeps rather
 * than on screen.
 */
#include <gtest/gtest.h>

#include "support/window_fixture.h"
#include "window/handler_guard.h"

using testing_support::BoxRecord;
using testing_support::WindowFixture;

namespace {

// The whole text of the plain box FormShow is expected to show when no usable program path is
// found; it is compared in full, so every character, doubled spaces included, must match what the
// window produces.
const char* kNoInstallText =
    "Не определен файл базы данных по умолчанию!!! Пожалуйста, откройте программу Велеста выбрав нужный файл "
    "базы. Затем закройте программу  и откройте снова. Путь к необходимой бызе должен предлагаться по "
    "умолчанию.";

// FormShow is not called here, so these are the values the constructor alone sets: the headline
// texts, the start button shown and enabled, Button2 hidden, and an empty log with the bar at 0 of
// 100.
TEST(MainWindowCreation, FillsTheHeadlineFromTheReleaseIdentity) {
    WindowFixture f;
    EXPECT_EQ(f.fm->lblUpdate.Caption(), "(До версии 3.6)");
    EXPECT_EQ(f.fm->lblProgrammName.Caption(), "«Автошкола. Велеста»");
    EXPECT_EQ(f.fm->Caption, "Обновление программы Велеста.");
    EXPECT_TRUE(f.fm->Button3.Enabled());
    EXPECT_TRUE(f.fm->Button3.Visible());
    EXPECT_FALSE(f.fm->Button2.Visible());
    EXPECT_EQ(f.fm->ProgressBar1.Position(), 0);
    EXPECT_EQ(f.fm->ProgressBar1.Max(), 100);
    EXPECT_TRUE(f.fm->ListBox1.Items().empty());
}

// One registry case: dialog says whether the no-install box is expected instead of log lines, and
// loggedDir is the directory expected after the log prefix, written with | as delimiter.
struct ShowCase {
    const char* name;
    const char* hive; // body after the header; "" for no hive file
    bool dialog;
    const char* loggedDir; // when logged
};

class FirstShowingTest : public ::testing::TestWithParam<ShowCase> {};

// Case texts write the folder delimiter as "|": it becomes the platform's own.
std::string Delimited(std::string s, bool forHive) {
    const std::string d = platform::PathDelim();
    // Inside a .reg file a backslash must be escaped, so where the delimiter is a backslash the
    // hive text gets two of them while the expected log text gets one; elsewhere both get the
    // platform delimiter.
    const std::string with = (forHive && d == "\\") ? "\\\\" : d;
    // The search resumes past the inserted text, so the delimiter just written is never scanned
    // again; for the hive, "D:|Kit|" becomes D:, two backslashes, Kit, two backslashes.
    for (size_t p = s.find('|'); p != std::string::npos; p = s.find('|', p + with.size()))
        s.replace(p, 1, with);
    return s;
}

TEST_P(FirstShowingTest, LogsTheDirectoryOrShowsTheDialog) {
    const auto& c = GetParam();
    WindowFixture f;
    // An empty hive text skips WriteHive, which is the NoHiveFile case.
    if (*c.hive)
        f.WriteHive(Delimited(c.hive, true));
    f.fm->FormShow();
    if (c.dialog) {
        // Each dialog case records exactly one plain box with the fixed text, an empty caption and
        // 0, and logs nothing, so ItemIndex stays at -1.
        ASSERT_EQ(f.port.boxes.size(), 1u);
        EXPECT_EQ(f.port.boxes[0], (BoxRecord{BoxRecord::Plain, kNoInstallText, "", 0}));
        EXPECT_TRUE(f.fm->ListBox1.Items().empty());
        EXPECT_EQ(f.fm->ListBox1.ItemIndex(), -1);
    } else {
        EXPECT_TRUE(f.port.boxes.empty());
        // Otherwise two lines are logged, the directory after a fixed prefix and then a blank
        // line, and the selection follows the last one, index 1.
        ASSERT_EQ(f.fm->ListBox1.Count(), 2u);
        EXPECT_EQ(f.fm->ListBox1.Items()[0],
                  std::string("Каталог установки программы ВУС дорвет = ") + Delimited(c.loggedDir, false));
        EXPECT_EQ(f.fm->ListBox1.Items()[1], "");
        EXPECT_EQ(f.fm->ListBox1.ItemIndex(), 1);
    }
}

// The cases trace how FormShow reads ProgrammPath in the vus_dorvet section: a missing file,
// section or value, or the lower-case text false, gives the dialog; FALSE differs in case, so it
// is logged as a directory; an empty value is logged as empty; the trailing program folder,
// matched in any letter case, is cut off to leave D:|Kit|, while a folder with only its second
// word is kept.
INSTANTIATE_TEST_SUITE_P(
    Registry, FirstShowingTest,
    ::testing::Values(
        ShowCase{"NoHiveFile", "", true, ""},
        ShowCase{"NoSection", "[HKEY_CURRENT_USER\\Software\\SchoolBase]\r\n\"path\"=\"x\"\r\n", true, ""},
        ShowCase{"NoValue", "[HKEY_CURRENT_USER\\Software\\vus_dorvet]\r\n\"ProgrammVersion\"=\"3.5\"\r\n",
                 true, ""},
        ShowCase{"SentinelText",
                 "[HKEY_CURRENT_USER\\Software\\vus_dorvet]\r\n\"ProgrammPath\"=\"false\"\r\n", true, ""},
        ShowCase{"CapitalFalseIsADirectory",
                 "[HKEY_CURRENT_USER\\Software\\vus_dorvet]\r\n\"ProgrammPath\"=\"FALSE\"\r\n", false,
                 "FALSE"},
        ShowCase{"EmptyValue", "[HKEY_CURRENT_USER\\Software\\vus_dorvet]\r\n\"ProgrammPath\"=\"\"\r\n",
                 false, ""},
        ShowCase{"VusFolderRemoved",
                 "[HKEY_CURRENT_USER\\Software\\vus_dorvet]\r\n\"ProgrammPath\"=\"D:|Kit|ВУС дорвет|\"\r\n",
                 false, "D:|Kit|"},
        ShowCase{"OtherLetterCase",
                 "[HKEY_CURRENT_USER\\Software\\vus_dorvet]\r\n\"ProgrammPath\"=\"d:|kit|вус ДОРВЕТ|\"\r\n",
                 false, "d:|kit|"},
        ShowCase{"DorvetAloneKept",
                 "[HKEY_CURRENT_USER\\Software\\vus_dorvet]\r\n\"ProgrammPath\"=\"D:|Kit|Дорвет|\"\r\n",
                 false, "D:|Kit|Дорвет|"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A dword where a string is expected makes FormShow throw; RunHandler answers false and records
// one Exception box whose text names ProgrammPath, and nothing is logged.
TEST(FirstShowing, ANumberValueEndsTheHandlerWithTheStandardErrorReport) {
    WindowFixture f;
    f.WriteHive("[HKEY_CURRENT_USER\\Software\\vus_dorvet]\r\n\"ProgrammPath\"=dword:00000001\r\n");
    EXPECT_FALSE(window::RunHandler(f.port, [&] { f.fm->FormShow(); }));
    ASSERT_EQ(f.port.boxes.size(), 1u);
    EXPECT_EQ(f.port.boxes[0].kind, BoxRecord::Exception);
    EXPECT_NE(f.port.boxes[0].text.find("ProgrammPath"), std::string::npos);
    EXPECT_TRUE(f.fm->ListBox1.Items().empty());
}

TEST(FirstShowing, AMalformedHiveIsReportedAndLeftAlone) {
    WindowFixture f;
    f.dir.write("registry.reg",
                "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\vus_dorvet\r\n");
    const std::string before = f.dir.read("registry.reg");
    EXPECT_FALSE(window::RunHandler(f.port, [&] { f.fm->FormShow(); }));
    ASSERT_EQ(f.port.boxes.size(), 1u);
    EXPECT_EQ(f.port.boxes[0].kind, BoxRecord::Exception);
    EXPECT_NE(f.port.boxes[0].text.find("registry.reg, строка 3"), std::string::npos) << f.port.boxes[0].text;
    EXPECT_EQ(f.dir.read("registry.reg"), before);
}

// The exit button and its menu item each only ask the port to close, so two calls give two
// requests and no box.
TEST(MainWindowCommands, ExitButtonAndMenuCloseTheWindow) {
    WindowFixture f;
    f.fm->Button1Click();
    f.fm->N6Click();
    EXPECT_EQ(f.port.closeRequests, 2);
    EXPECT_TRUE(f.port.boxes.empty());
}

// The about window is supplied through fmAbout; clicking while it is visible keeps the one window
// shown and raises it each time, giving RaiseCount 2, and after its own Button1 hides it a further
// click shows it again.
TEST(MainWindowCommands, AboutIsShownOnceAndBroughtToFront) {
    WindowFixture f;
    window::TfmAbout about(f.dm);
    f.fm->fmAbout = &about;
    EXPECT_FALSE(about.Visible());
    f.fm->N3Click();
    f.fm->N3Click();
    EXPECT_TRUE(about.Visible());
    EXPECT_EQ(about.RaiseCount(), 2);
    about.Button1Click();
    EXPECT_FALSE(about.Visible());
    f.fm->N3Click();
    EXPECT_TRUE(about.Visible());
    EXPECT_EQ(about.lblProgrammType.Caption(), "Автошкола. Велеста");
    EXPECT_EQ(about.lblUpdateDate.Caption(), "Обновление от 03.09.2021");
    EXPECT_EQ(about.Label2.Caption(), "Обновление программы");
    EXPECT_EQ(about.Button1.Caption(), "\u041E\u041A"); // Cyrillic О and К
    EXPECT_EQ(about.Caption, "О программе");
}

// TDM needs no fixture; Major_version and Minor_version match the two numbers of Programm_version
// 3.6, and the previous version is 3.5.
TEST(ReleaseIdentity, HoldsThisRelease) {
    window::TDM dm;
    EXPECT_EQ(dm.ProgrammName(), "Автошкола. Велеста");
    EXPECT_EQ(dm.Programm_version(), "3.6");
    EXPECT_EQ(dm.ProgrammVersion_Previous(), "3.5");
    EXPECT_EQ(dm.Major_version(), 3);
    EXPECT_EQ(dm.Minor_version(), 6);
}

} // namespace
