/*
 * Runs the update window around a set of database objects whose connections, queries and tables it
 * exposes as references. It fills its captions from the program data when created, and on showing
 * reads the recorded program path from the registry to log the installation folder. Closing
 * disconnects both connections, and progress messages drive the progress bar.
 */
#include "platform/registry.h"
#include "platform/update_log.h"
#include "window/TfmMain.h"
#include "window/database_objects.h"
#include "window/handler_guard.h"
#include "window/installation_root.h"

namespace window {

// The references bind to objects inside databaseObjects_, which relies on it being declared before
// them, since members initialize in declaration order.
TfmMain::TfmMain(const TDM& dm, ApplicationPort& app, Environment env)
    : databaseObjects_(std::make_unique<DatabaseObjects>()), ADOConnection1(databaseObjects_->ADOConnection1),
      ADOConnection2(databaseObjects_->ADOConnection2), ADOQuery1(databaseObjects_->ADOQuery1),
      ADOQuery2(databaseObjects_->ADOQuery2), ADOTable1(databaseObjects_->ADOTable1),
      ADOTable11(databaseObjects_->ADOTable11), ADOTable2(databaseObjects_->ADOTable2), dm_(dm), app_(app),
      env_(std::move(env)) {
    FormCreate();
}

TfmMain::~TfmMain() = default;

void TfmMain::FormCreate() {
    lblUpdate.SetCaption("(До версии " + dm_.Programm_version() + ")");
    lblProgrammName.SetCaption("«" + dm_.ProgrammName() + "»");
}

void TfmMain::FormShow() {
    std::string path;
    {
        auto reg = env_.registry->Open();
        path = reg->ReadString("vus_dorvet", "ProgrammPath", "false");
    }
    // The default "false" means no path was recorded, so the user is told and nothing is logged.
    if (path == "false") {
        app_.ShowMessage(
            "Не определен файл базы данных по умолчанию!!! Пожалуйста, откройте программу Велеста "
            "выбрав нужный файл базы. Затем закройте программу  и откройте снова. Путь к "
            "необходимой бызе должен предлагаться по умолчанию.");
        return;
    }
    Log("Каталог установки программы ВУС дорвет = " + RemoveVusDorvetFolder(path));
    Log("");
}

void TfmMain::FormClose() {
    // Each connection is set disconnected even when the other one reports an
    // error (rows it could not write): nothing stays open behind the window.
    RunHandler(app_, [this] { ADOConnection1.SetConnected(false); });
    RunHandler(app_, [this] { ADOConnection2.SetConnected(false); });
}

void TfmMain::Detail(const std::string& text) {
    if (env_.updateLog)
        env_.updateLog->Detail(text);
}

void TfmMain::Button1Click() {
    app_.CloseMainWindow();
}

void TfmMain::N6Click() {
    app_.CloseMainWindow();
}

void TfmMain::N3Click() {
    if (fmAbout)
        fmAbout->Show();
}

void TfmMain::WndProc(const WindowMessage& m) {
    if (m.msg == WM_PROGRESS)
        MyProgress(m);
}

// wParam 0 starts a transfer by setting the bar's maximum to the value and its position to 0; 1
// moves the position; any other code is ignored.
void TfmMain::MyProgress(const WindowMessage& msg) {
    // lParam carries the low 32 bits of the byte count, as a signed value.
    const auto value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uintptr_t>(msg.lParam)));
    switch (msg.wParam) {
    case 0:
        ProgressBar1.SetMax(value);
        ProgressBar1.SetPosition(0);
        break;
    case 1:
        ProgressBar1.SetPosition(value);
        break;
    default:
        break;
    }
}

} // namespace window
