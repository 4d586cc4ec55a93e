// The native Win32 view over the window logic: the controls show the models,
// clicks, keys, menu choices and posted messages reach TfmMain through the
// thread's real message queue. Under Wine without a display (its null
// driver): windows, controls and messages work, nothing is drawn.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/archives.h"
#include "support/temp_dir.h"
#include "win32/about_window.h"
#include "win32/main_window.h"
#include "win32/win32_port.h"
#include "window/TDM.h"

using win32view::MainWindow;

namespace {

// Sizes the buffer to the text length plus one for the terminating zero, then cuts it to the count
// GetWindowTextW reports before narrowing it.
std::string Text(HWND w) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
    return platform::Narrow(text);
}

// A control's place in its window's client area.
RECT PlaceOf(HWND control) {
    // GetWindowRect gives screen coordinates; MapWindowPoints converts the RECT's two corners,
    // laid out as two POINTs, into the parent's client coordinates.
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

class Win32ViewTest : public ::testing::Test {
protected:
    // The registry and environment must exist before TfmMain, the view wraps that model and the
    // port, and the about model is attached to fm so its menu command can show it.
    Win32ViewTest() {
        registry = platform::MakeHiveRegistry(dir.file("registry.reg"));
        window::Environment env;
        env.registry = registry.get();
        env.updaterDir = dir.str();
        fm = std::make_unique<window::TfmMain>(dm, port, env);
        view = std::make_unique<MainWindow>(*fm, port);
        about = std::make_unique<window::TfmAbout>(dm);
        aboutView = std::make_unique<win32view::AboutWindow>(*about, port);
        fm->fmAbout = about.get();
        // IsWindowVisible reports a control as hidden while its parent is hidden, and tab
        // navigation skips hidden controls, so the main window is shown first.
        ShowWindow(view->Handle(), SW_SHOW);
    }

    HWND Control(int id) const { return view->Control(id); }
    // Sends synchronously to the control with this id and returns its result.
    LRESULT Send(int id, UINT msg, WPARAM w = 0, LPARAM l = 0) const {
        return SendMessageW(Control(id), msg, w, l);
    }

    // Members are destroyed in reverse order, so the views go before the models they show, and the
    // temporary folder outlives the registry file kept in it.
    testing_support::TempDir dir;
    std::unique_ptr<platform::Registry> registry;
    window::TDM dm;
    win32view::Win32Port port;
    std::unique_ptr<window::TfmMain> fm;
    std::unique_ptr<MainWindow> view;
    std::unique_ptr<window::TfmAbout> about;
    std::unique_ptr<win32view::AboutWindow> aboutView;
};

TEST_F(Win32ViewTest, ControlsShowTheModelsAtTheDesignsPlaces) {
    EXPECT_EQ(Text(view->Handle()), "Обновление программы Велеста.");
    EXPECT_EQ(Text(Control(MainWindow::kButton3)), "Обновить программу");
    EXPECT_EQ(Text(Control(MainWindow::kButton1)), "Выход");
    EXPECT_FALSE(IsWindowVisible(Control(MainWindow::kButton2))) << "the download button is created hidden";
    const RECT b3 = PlaceOf(Control(MainWindow::kButton3));
    // Left, top, width and height in client pixels; for example, the button's right minus left
    // must be 344.
    EXPECT_EQ((std::vector<long>{b3.left, b3.top, b3.right - b3.left, b3.bottom - b3.top}),
              (std::vector<long>{11, 102, 344, 75}));
    const RECT bar = PlaceOf(Control(MainWindow::kProgressBar1));
    EXPECT_EQ((std::vector<long>{bar.left, bar.top, bar.right - bar.left, bar.bottom - bar.top}),
              (std::vector<long>{11, 183, 344, 86}));
    EXPECT_EQ(Send(MainWindow::kListBox1, LB_GETITEMHEIGHT), 13);

    // Changes made on the model's controls must reach the native controls at once, without pumping
    // the queue.
    fm->Button3.SetEnabled(false);
    EXPECT_FALSE(IsWindowEnabled(Control(MainWindow::kButton3)));
    fm->ProgressBar1.SetPosition(42);
    EXPECT_EQ(Send(MainWindow::kProgressBar1, PBM_GETPOS), 42);

    // An empty logged line still counts, so two Log calls and one Append give 3 items, and the
    // selection stays on index 1, the last logged line.
    fm->Log("первая строка");
    fm->Log("");
    fm->Append("добавлена без выбора");
    EXPECT_EQ(Send(MainWindow::kListBox1, LB_GETCOUNT), 3);
    EXPECT_EQ(Send(MainWindow::kListBox1, LB_GETCURSEL), 1) << "logged lines select, appended ones do not";
    // The buffer must hold the longest line read back plus its terminating zero.
    wchar_t line[64] = {};
    Send(MainWindow::kListBox1, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(line));
    EXPECT_EQ(platform::Narrow(line), "первая строка");
    fm->ListBox1.SetItem(2, "добавлена без выбора...");
    Send(MainWindow::kListBox1, LB_GETTEXT, 2, reinterpret_cast<LPARAM>(line));
    EXPECT_EQ(platform::Narrow(line), "добавлена без выбора...");
}

TEST_F(Win32ViewTest, PostedProgressMessagesWaitInTheQueueUntilItIsPumped) {
    // Posting only queues: the model's maximum stays at 100 until ProcessMessages dispatches both
    // messages, the first setting the range to 1000 and the second the position to 250.
    port.PostMessage({window::WM_PROGRESS, 0, 1000});
    port.PostMessage({window::WM_PROGRESS, 1, 250});
    EXPECT_EQ(fm->ProgressBar1.Max(), 100) << "handled before the queue ran";
    port.ProcessMessages();
    EXPECT_EQ(fm->ProgressBar1.Max(), 1000);
    EXPECT_EQ(fm->ProgressBar1.Position(), 250);
    // With FALSE, PBM_GETRANGE returns the upper limit.
    EXPECT_EQ(Send(MainWindow::kProgressBar1, PBM_GETRANGE, FALSE), 1000);
    EXPECT_EQ(Send(MainWindow::kProgressBar1, PBM_GETPOS), 250);
}

TEST_F(Win32ViewTest, TabGoesFromTheLogToTheButtonsOfTheLeftHalf) {
    HWND main = view->Handle();
    HWND list = Control(MainWindow::kListBox1);
    // The order runs list, Exit, Update, then wraps back to the list.
    HWND next = GetNextDlgTabItem(main, list, FALSE);
    EXPECT_EQ(next, Control(MainWindow::kButton1));
    next = GetNextDlgTabItem(main, next, FALSE);
    EXPECT_EQ(next, Control(MainWindow::kButton3));
    next = GetNextDlgTabItem(main, next, FALSE);
    EXPECT_EQ(next, list) << "the bar takes no focus and the hidden download button is passed over";
}

TEST_F(Win32ViewTest, EscPressesTheExitButtonAndTheWindowCloses) {
    HWND main = view->Handle();
    SetFocus(Control(MainWindow::kListBox1));
    PostMessageW(Control(MainWindow::kListBox1), WM_KEYDOWN, VK_ESCAPE, 0);
    port.ProcessMessages(); // Esc becomes the cancel command, which asks to close
    port.ProcessMessages(); // the close itself
    EXPECT_FALSE(IsWindow(main));
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        << "the program ends with its main window";
}

// Closing during the unpacking (the archive's events pump the queue): the
// unpacking stops before its next entry, and the window closes once the
// work has returned, not under its feet.
TEST_F(Win32ViewTest, ClosingDuringTheUnpackingStopsItAndClosesAfterwards) {
    std::filesystem::create_directory(dir.path() / "res");
    testing_support::WriteZip(dir.file("res/res_ad.zip"), {{"1.txt", "1"}, {"2.txt", "2"}, {"3.txt", "3"}});
    HWND main = view->Handle();
    // The close is queued before the work starts, so it is only handled when the unpacking pumps
    // the queue. With three entries, CopyRes returns false, 3.txt is never written, and the window
    // survives until the next ProcessMessages.
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_FALSE(fm->CopyRes(dir.file("kit")));
    EXPECT_TRUE(IsWindow(main)) << "closed in the middle of the work";
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "kit" / "3.txt")) << "the unpacking went on";
    port.ProcessMessages();
    EXPECT_FALSE(IsWindow(main));
}

TEST_F(Win32ViewTest, TheMenuShowsTheAboutWindowAndClosingItOnlyHidesIt) {
    // The about window exists from the start but hidden; the kN3 menu command shows it.
    HWND aboutWindow = aboutView->Handle();
    EXPECT_FALSE(IsWindowVisible(aboutWindow));
    SendMessageW(view->Handle(), WM_COMMAND, MAKEWPARAM(MainWindow::kN3, 0), 0);
    EXPECT_TRUE(IsWindowVisible(aboutWindow));
    EXPECT_EQ(Text(aboutWindow), "О программе");
    // The program's name in bold, the other labels regular, each as wide as its text.
    auto label = [aboutWindow](const wchar_t* text) {
        // Finds a static label of the about window by its exact text.
        return FindWindowExW(aboutWindow, nullptr, L"STATIC", text);
    };
    auto weight = [](HWND w) {
        LOGFONTW lf{};
        // Reads the label's current font into a LOGFONT and returns its weight.
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0)), sizeof lf, &lf);
        return lf.lfWeight;
    };
    HWND name = label(L"Автошкола. Велеста");
    HWND date = label(L"Обновление от 03.09.2021");
    ASSERT_TRUE(name && date && label(L"Обновление программы"));
    EXPECT_EQ(weight(name), FW_BOLD);
    EXPECT_EQ(weight(date), FW_NORMAL);
    EXPECT_EQ(PlaceOf(name).left, 22);
    EXPECT_EQ(PlaceOf(date).top, 58);
    // Each label is as wide as its text, so the longer date line must be wider than the name.
    EXPECT_GT(PlaceOf(date).right - PlaceOf(date).left, PlaceOf(name).right - PlaceOf(name).left);
    // WM_CLOSE only hides the about window: the handle stays valid, and the same window shows
    // again on the next menu command.
    SendMessageW(aboutWindow, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(aboutWindow));
    EXPECT_TRUE(IsWindow(aboutWindow));
    EXPECT_TRUE(IsWindow(view->Handle())) << "the main window goes on";
    SendMessageW(view->Handle(), WM_COMMAND, MAKEWPARAM(MainWindow::kN3, 0), 0);
    EXPECT_TRUE(IsWindowVisible(aboutWindow));
}

} // namespace
