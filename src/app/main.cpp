// update_3_6: the release 3.6 updater of the driving-school kit.
#include <QApplication>
#include <QMessageBox>
#include <iostream>

#include "app/cli.h"
#include "app/runtime.h"
#include "gui/about_view.h"
#include "gui/main_view.h"
#include "gui/qt_port.h"
#include "platform/files.h"
#include "window/TDM.h"
#include "window/TfmAbout.h"
#include "window/TfmMain.h"
#include "window/handler_guard.h"
#include "window/update_record.h"

int main(int argc, char** argv) {
    // Read before any thread runs (the unpacking applies it to every file).
    platform::ProcessUmask();
    const app::CommandLine cl = app::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (cl.mode != app::CommandLine::Mode::Window)
        return app::RunWithoutWindow(cl, std::cout, std::cerr);

    // 1. The application object; the main window gets its own taskbar button.
    QApplication application(argc, argv);

    app::Runtime rt;
    try {
        rt = app::LoadRuntime(cl.logFile);
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QCoreApplication::applicationName(), QString::fromStdString(e.what()));
        return 1;
    }

    // 2. The release identity.
    window::TDM DM;
    // 3. The main window (its creation handler fills the headline).
    window::TfmMain* fm = nullptr;
    gui::QtPort port([&fm](const window::WindowMessage& m) {
        if (fm)
            fm->WndProc(m);
    });
    window::TfmMain fmMain(DM, port, rt.env);
    fm = &fmMain;
    gui::MainView mainView(fmMain, port);
    port.SetMainWindow(&mainView);
    // 4. The about window, hidden.
    window::TfmAbout fmAbout(DM);
    gui::AboutView aboutView(fmAbout);
    fmMain.fmAbout = &fmAbout;

    // An update that was interrupted is finished before anything else.
    window::UpdateRecord record(fmMain, "окно");
    window::RunHandler(port, [&] { fmMain.RecoverInterruptedUpdate(); });

    // 5. The message loop shows the main window; the show handler runs first,
    // so its dialog comes before the window.
    window::RunHandler(port, [&] { fmMain.FormShow(); });
    mainView.showMaximized();
    const int code = application.exec();
    record.Finish(window::UpdateRecord::OutcomeOf(fmMain));
    return code;
}
