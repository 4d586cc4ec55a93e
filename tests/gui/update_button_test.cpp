/*
 * Tests that clicking the update button runs the update of the fixture's release into the kit,
 * with the log, button and progress following. They also test that closing the window mid-unpack
 * is held off until the procedure has returned and undone its work. EnsureApp makes an offscreen
 * QApplication only when none exists yet.
 */
#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "gui/main_view.h"
#include "support/kit_fixture.h"

namespace {

void EnsureApp() {
    if (QApplication::instance())
        return;
    static int argc = 1;
    static char arg0[] = "gui_tests";
    static char* argv[] = {arg0, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv); // lives as long as the test program
}

TEST(UpdateButton, ClickRunsTheUpdateAndTheViewFollows) {
    EnsureApp();
    testing_support::KitFixture f;
    f.Release({{"a.txt", "a"}, {"b/c.txt", "c"}});
    gui::MainView view(*f.fm, f.port);
    view.show();
    QTest::mouseClick(view.UpdateButton(), Qt::LeftButton);
    EXPECT_EQ(f.fm->ListBox1.Items().back(), "Процедура обновления успешно завершена...");
    EXPECT_FALSE(view.UpdateButton()->isEnabled());
    EXPECT_EQ(view.Progress()->value(), 100);
    EXPECT_EQ(f.dir.read("kit/b/c.txt"), "c");
}

TEST(UpdateButton, ClosingTheWindowDuringUnpackingWaitsForTheFileInHandAndTheUndo) {
    EnsureApp();
    testing_support::KitFixture f;
    f.Release({{"1.txt", "1"}, {"2.txt", "2"}});
    gui::MainView view(*f.fm, f.port);
    view.show();
    bool closedAtOnce = true;
    // Runs on each pump inside the update and tries once to close, when unpacking and the last log
    // line is the first file.
    f.port.onProcessMessages = [&] {
        if (f.fm->Unpacking() && closedAtOnce && f.fm->ListBox1.Items().back() == "1.txt")
            closedAtOnce = view.close();
    };
    QTest::mouseClick(view.UpdateButton(), Qt::LeftButton);
    // Close returned false, because the close is refused while unpacking.
    EXPECT_FALSE(closedAtOnce);
    EXPECT_EQ(f.port.closeRequests, 1) << "the window is closed once the procedure has returned";
    // The run stopped after the file in hand and was undone before the window closed.
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "kit" / "1.txt"));
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "kit" / "2.txt"));
    EXPECT_EQ(f.fm->ListBox1.Items().back(),
              "Процедура обновления не завершена: ошибка распаковки архива, записи реестра не изменены...");
    // With the procedure finished, closing succeeds.
    EXPECT_TRUE(view.close());
}

} // namespace
