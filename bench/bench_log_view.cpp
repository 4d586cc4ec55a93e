// The activity log in the real Qt window (offscreen): what drawing the log
// adds to an update. Two measures, each against the same work without a view
// in the same run:
//   1. N lines logged (add, select the last) with the event loop pumped after
//      each line, as the archive events do;
//   2. CopyRes of a generated release archive in the window.
//
//   bench_log_view [--lines N] [--files N]
#include <QApplication>
#include <QListView>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "gui/main_view.h"
#include "gui/qt_port.h"
#include "support/headless_port.h"
#include "window/TDM.h"
#include "window/TfmMain.h"

namespace fs = std::filesystem;

namespace {

// The same password goes into pack.ini and into the window's settings, so CopyRes can decrypt the
// archive that pack_release makes.
const std::string kPassword = "Mn7Bv6Cx5Za4Sd3Fg2Hj1Kl0Qw9Er8Ty";

double Seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

window::Environment Env(const std::string& updaterDir) {
    window::Environment env;
    env.settings.archivePassword = kPassword;
    env.updaterDir = updaterDir;
    return env;
}

// Logs `lines` lines, pumping after each; with or without the window.
double LogLines(int lines, bool withView) {
    window::TDM dm;
    window::TfmMain* target = nullptr;
    // The port needs a target before the window exists, but the window needs the port to be built,
    // so messages go through a pointer that is set only after construction. Until then they are
    // dropped.
    gui::QtPort port([&target](const window::WindowMessage& m) {
        if (target)
            target->WndProc(m);
    });
    window::TfmMain fm(dm, port, Env("/nonexistent/"));
    target = &fm;
    std::unique_ptr<gui::MainView> view;
    if (withView) {
        view = std::make_unique<gui::MainView>(fm, port);
        view->resize(1200, 800);
        view->show();
        // Lets the first layout and paint finish before the clock starts, so they are not counted.
        QApplication::processEvents();
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < lines; ++i) {
        fm.Log("Раздел " + std::to_string(i % 40) + "/Документ № " + std::to_string(i) + ".txt");
        // Pumped after each line, the same way the archive events are, so every line can redraw
        // the view.
        port.ProcessMessages();
    }
    // Flushes whatever is still queued, so the time covers all drawing.
    QApplication::processEvents();
    const double s = Seconds(start);
    // A selected last row shows that the view received every line and kept up with them.
    if (withView && view->LogView()->currentIndex().row() != lines - 1) {
        std::cerr << "bench_log_view: the view does not show the last line selected\n";
        std::exit(1);
    }
    return s;
}

double CopyResIn(const std::string& updaterDir, const std::string& target, bool withView) {
    // Each run starts from a folder without the target, so every run unpacks the whole archive.
    fs::remove_all(target);
    window::TDM dm;
    std::unique_ptr<window::ApplicationPort> port;
    window::TfmMain* fmp = nullptr;
    // Only the windowed run uses the Qt port and a view; the headless port gives the same work
    // without drawing.
    if (withView)
        port = std::make_unique<gui::QtPort>([&fmp](const window::WindowMessage& m) {
            if (fmp)
                fmp->WndProc(m);
        });
    else
        port = std::make_unique<testing_support::HeadlessPort>();
    window::TfmMain fm(dm, *port, Env(updaterDir));
    fmp = &fm;
    std::unique_ptr<gui::MainView> view;
    if (withView) {
        view = std::make_unique<gui::MainView>(fm, *port);
        view->show();
        QApplication::processEvents();
    }
    const auto start = std::chrono::steady_clock::now();
    if (!fm.CopyRes(target)) {
        std::cerr << "bench_log_view: CopyRes failed\n";
        std::exit(1);
    }
    QApplication::processEvents();
    return Seconds(start);
}

} // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is built, so the window can run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int lines = 10000;
    int files = 2000;
    // Reads flags in pairs; unknown flags and a trailing flag without a value are ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--lines")
            lines = std::atoi(argv[i + 1]);
        else if (a == "--files")
            files = std::atoi(argv[i + 1]);
    }
    // Qt gets its own argument list, so it never sees the benchmark's flags.
    int qargc = 1;
    char arg0[] = "bench_log_view";
    char* qargv[] = {arg0, nullptr};
    QApplication app(qargc, qargv);

    const double bare = LogLines(lines, false);
    const double shown = LogLines(lines, true);
    std::printf("log of %d lines, pumped per line: window %.3f s, no window %.3f s, ratio %.2f\n", lines,
                shown, bare, shown / bare);

    const fs::path work = fs::temp_directory_path() / "update_3_6_bench_log";
    fs::remove_all(work);
    fs::create_directories(work / "tree");
    // Spread over 100 folders, each file 2000 to 4999 bytes long, made of one repeated letter that
    // changes from file to file.
    for (int i = 0; i < files; ++i) {
        const fs::path dir = work / "tree" / ("folder " + std::to_string(i % 100));
        fs::create_directories(dir);
        std::ofstream(dir / ("document " + std::to_string(i) + ".txt"))
            << std::string(2000 + i % 3000, 'a' + i % 26);
    }
    std::ofstream(work / "pack.ini") << "[archive]\npassword = " << kPassword << "\n";
    // The archive goes under updaterDir as res/res_ad.zip, which is where the CopyRes runs below
    // are pointed.
    fs::create_directories(work / "updater" / "res");
    const std::string cmd = std::string("'") + UPDATER_TOOLS_DIR + "/pack_release' --settings '" +
                            (work / "pack.ini").string() + "' '" + (work / "tree").string() + "' '" +
                            (work / "updater" / "res" / "res_ad.zip").string() + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
        std::cerr << "bench_log_view: pack_release failed\n";
        return 1;
    }
    const std::string updaterDir = (work / "updater").string() + "/";
    const std::string target = (work / "target").string() + "/";
    double headless = 1e9, windowed = 1e9;
    // The best of 5 alternating runs for each, which keeps one slow run from skewing the ratio.
    for (int run = 0; run < 5; ++run) {
        headless = std::min(headless, CopyResIn(updaterDir, target, false));
        windowed = std::min(windowed, CopyResIn(updaterDir, target, true));
    }
    std::printf("CopyRes of %d files: window %.3f s, no window %.3f s, ratio %.2f\n", files, windowed,
                headless, windowed / headless);
    fs::remove_all(work);
    return 0;
}
