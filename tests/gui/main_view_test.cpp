/*
 * Tests that the Qt main window and about window mirror the form models held by the fixture.
 * Captions, geometry, enabled state and progress follow model changes, while log lines wait for a
 * pass of the event loop. Escape and window closing go through the port, and views destroyed
 * before their models leave no listener behind. Each test calls App() first, so one offscreen
 * QApplication exists before any widget is made.
 */
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "gui/about_view.h"
#include "gui/log_model.h"
#include "gui/main_view.h"
#include "gui/qt_port.h"
#include "support/window_fixture.h"

namespace {

QApplication& App() {
    // QApplication keeps references to argc and argv, so both are static and outlive every test.
    static int argc = 1;
    static char arg0[] = "gui_tests";
    static char* argv[] = {arg0, nullptr};
    // This must be set before the QApplication is constructed, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: Qt's own objects must outlive every test.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class MainViewTest : public ::testing::Test {
protected:
    // Makes sure the application exists before the test body builds any view.
    void SetUp() override { App(); }
    testing_support::WindowFixture f;
};

TEST_F(MainViewTest, RendersTheModels) {
    gui::MainView view(*f.fm, f.port);
    view.show();
    EXPECT_EQ(view.windowTitle(), "Обновление программы Велеста.");
    EXPECT_EQ(view.ProgrammNameLabel()->text(), "«Автошкола. Велеста»");
    EXPECT_EQ(view.UpdateLabel()->text(), "(До версии 3.6)");
    EXPECT_EQ(view.UpdateButton()->text(), "Обновить программу");
    EXPECT_EQ(view.UpdateButton()->geometry(), QRect(11, 102, 344, 75));
    EXPECT_EQ(view.Progress()->geometry(), QRect(11, 183, 344, 86));
    // The download button exists but stays hidden.
    EXPECT_FALSE(view.DownloadButton()->isVisible());
    EXPECT_FALSE(view.UpdateButton()->isDefault());
    EXPECT_FALSE(view.UpdateButton()->autoDefault());

    // The setters reach the widgets at once, with no event loop pass in between.
    f.fm->Button3.SetEnabled(false);
    EXPECT_FALSE(view.UpdateButton()->isEnabled());
    f.fm->ProgressBar1.SetPosition(42);
    EXPECT_EQ(view.Progress()->value(), 42);
}

TEST_F(MainViewTest, LogLinesReachTheViewOncePerPassOfTheEventLoop) {
    gui::MainView view(*f.fm, f.port);
    view.show();
    // Writes 500 log lines and then one appended line, giving 501 rows in all.
    for (int i = 0; i < 500; ++i)
        f.fm->Log("line " + std::to_string(i));
    f.fm->Append("not selected");
    EXPECT_EQ(view.Log()->rowCount(), 0) << "nothing drawn before the loop runs";
    QCoreApplication::processEvents();
    EXPECT_EQ(view.Log()->rowCount(), 501);
    // Row 499, the last line written through Log, is current; the appended row 500 is not
    // selected.
    EXPECT_EQ(view.LogView()->currentIndex().row(), 499);
    // Changing an existing row shows only after the next pass of the loop.
    f.fm->ListBox1.SetItem(500, "changed");
    QCoreApplication::processEvents();
    EXPECT_EQ(view.Log()->data(view.Log()->index(500), Qt::DisplayRole).toString(), "changed");
}

TEST_F(MainViewTest, EscapePressesTheExitButton) {
    gui::MainView view(*f.fm, f.port);
    view.show();
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QTest::keyClick(view.LogView(), Qt::Key_Escape);
    // Gives the key press time to reach the exit button and its close request time to reach the
    // port.
    QTest::qWait(200);
    EXPECT_EQ(f.port.closeRequests, 1);
}

TEST_F(MainViewTest, AboutWindowHidesOnCloseAndShowsAgain) {
    window::TfmAbout about(f.dm);
    gui::AboutView view(about);
    f.fm->fmAbout = &about;
    f.fm->N3Click();
    EXPECT_TRUE(view.isVisible());
    // Closing only hides the about view and clears the model's visibility, so the next N3Click can
    // show it again.
    view.close();
    EXPECT_FALSE(view.isVisible());
    EXPECT_FALSE(about.Visible());
    f.fm->N3Click();
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(view.findChild<QLabel*>("lblProgrammType")->text(), "Автошкола. Велеста");
    EXPECT_TRUE(view.findChild<QLabel*>("lblProgrammType")->font().bold());
    EXPECT_EQ(view.findChild<QLabel*>("lblUpdateDate")->text(), "Обновление от 03.09.2021");
}

TEST_F(MainViewTest, ClosingTheMainWindowEndsTheProgramWhileTheAboutWindowIsOpen) {
    window::TfmAbout about(f.dm);
    gui::AboutView aboutView(about);
    f.fm->fmAbout = &about;
    gui::MainView view(*f.fm, f.port);
    view.show();
    f.fm->N3Click();
    ASSERT_TRUE(aboutView.isVisible());
    // A zero timeout runs the close only once exec below has started the loop.
    QTimer::singleShot(0, &view, [&view] { view.close(); });
    // Should the loop go on without the main window, this ends it instead.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(5000);
    // An exit code of 0 means closing the main window ended the loop; 7 would mean the guard
    // fired.
    EXPECT_EQ(App().exec(), 0);
}

TEST_F(MainViewTest, ViewsGoneBeforeTheirModelsAreNoLongerDrawnInto) {
    {
        gui::MainView view(*f.fm, f.port);
        window::TfmAbout about(f.dm);
        {
            gui::AboutView aboutView(about);
            about.Show();
        }
        // The about view is already gone here, so Show and the caption change must not reach its
        // widgets.
        about.Show();
        about.Label2.SetCaption("after the view");
    }
    // Every listener that held a widget of the view ended with it.
    f.fm->Button3.SetEnabled(false);
    f.fm->lblUpdate.SetCaption("changed");
    f.fm->ProgressBar1.SetPosition(7);
    EXPECT_EQ(f.fm->ProgressBar1.Position(), 7);
}

TEST_F(MainViewTest, TheHiddenDownloadButtonRunsTheDownloadCommand) {
    gui::MainView view(*f.fm, f.port);
    view.show();
    // With no connection, the download command reports through a message box recorded by the port.
    f.fm->ConnectionCheck = [] { return false; };
    view.DownloadButton()->click();
    EXPECT_FALSE(view.DownloadButton()->isVisible());
    ASSERT_EQ(f.port.boxes.size(), 1u);
    EXPECT_EQ(f.port.boxes[0].text, "Отсутствует подключение к интернету!");
}

} // namespace

namespace {

TEST(QtPortTest, PostedMessagesAreHandledByEveryPumpEvenWhenRepaintsAreSkipped) {
    App();
    std::vector<window::WindowMessage> delivered;
    // The callback collects messages in the order they are delivered.
    gui::QtPort port([&delivered](const window::WindowMessage& m) { delivered.push_back(m); });
    port.ProcessMessages(); // a full pass: the next one within a frame skips repainting
    port.PostMessage({window::WM_PROGRESS, 0, 1234});
    port.PostMessage({window::WM_PROGRESS, 1, 1000});
    port.ProcessMessages();
    // Both messages arrive in the order they were posted, despite the skipped repaint.
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].wParam, 0u);
    EXPECT_EQ(delivered[0].lParam, 1234);
    EXPECT_EQ(delivered[1].lParam, 1000);
}

} // namespace
