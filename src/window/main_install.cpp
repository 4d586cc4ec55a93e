#include "platform/paths.h"
#include "platform/registry.h"
#include "window/TfmMain.h"
#include "window/installation_root.h"

namespace window {

namespace {

// The archive component's own questions, put through the application's dialogs.
class PortDialogs : public platform::ArchiverDialogs {
public:
    explicit PortDialogs(ApplicationPort& app) : app_(app) {}
    platform::FailureAction AskFailure(const std::string& fileName, const std::string& error) override {
        switch (app_.AskFileFailure(fileName, error)) {
        case FailureChoice::Retry:
            return platform::FailureAction::Retry;
        case FailureChoice::Ignore:
            return platform::FailureAction::Ignore;
        case FailureChoice::Abort:
            break;
        }
        return platform::FailureAction::Abort;
    }
    std::optional<std::string> AskPassword(const std::string& fileName) override {
        return app_.AskPassword(fileName);
    }

private:
    ApplicationPort& app_;
};

// Sets a flag for the length of a scope.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

const char* const kUnpackingFailed =
    "Процедура обновления не завершена: ошибка распаковки архива, записи реестра не изменены...";

} // namespace

void TfmMain::UpdateReestr() {
    auto reg = env_.registry->Open();
    const std::string version = dm_.Programm_version();
    reg->WriteString("vus_dorvet", "ProgrammVersion", version);
    reg->WriteString("SchoolBase", "ProgrammVersion", version);
    reg->WriteString("VUS_dop", "ProgrammVersion", version);
}

void TfmMain::ArchiverExtractFile(platform::Archiver&, std::string& FileName, uint32_t&, const std::string&) {
    Log(FileName);
}

void TfmMain::ArchiverFileProgress(platform::Archiver&, const std::string&, double,
                                   platform::ProcessOperation, platform::ProgressPhase, bool&) {
    app_.ProcessMessages();
}

void TfmMain::ArchiverOverallProgress(platform::Archiver&, double Progress, platform::ProcessOperation,
                                      platform::ProgressPhase, bool&) {
    ProgressBar1.SetPosition(static_cast<int>(Progress));
    app_.ProcessMessages();
}

bool TfmMain::CopyRes(const std::string& programm_path) {
    if (unpacking_)
        return false;
    const std::string updaterDir = env_.updaterDir;
    Append("");
    Log("Начинаю распаковку файлов в папку: " + programm_path);
    const std::string archivePath = updaterDir + platform::NativeRel("res\\res_ad.zip");
    if (!platform::FileExists(archivePath)) {
        Log("Ошибка распаковки: не найден файл архива");
        return false;
    }

    // The progress events pump the message queue: no second start meanwhile.
    FlagScope unpacking(unpacking_);
    Button3.SetEnabled(false);
    Archiver.OnExtractFile = [this](std::string& name, uint32_t& attr, const std::string& comment) {
        ArchiverExtractFile(Archiver, name, attr, comment);
    };
    Archiver.OnFileProgress = [this](const std::string& name, double progress, platform::ProcessOperation op,
                                     platform::ProgressPhase phase, bool& cancel) {
        ArchiverFileProgress(Archiver, name, progress, op, phase, cancel);
    };
    Archiver.OnOverallProgress = [this](double progress, platform::ProcessOperation op,
                                        platform::ProgressPhase phase, bool& cancel) {
        ArchiverOverallProgress(Archiver, progress, op, phase, cancel);
    };
    Archiver.OemCodePage = env_.settings.oemCodePage;
    PortDialogs dialogs(app_);
    Archiver.SetDialogs(&dialogs);

    bool complete = false;
    try {
        Archiver.FileName = archivePath;
        Archiver.Password = env_.settings.archivePassword;
        Archiver.OpenArchive();
        Archiver.BaseDir = programm_path;
        const platform::ExtractResult r = Archiver.ExtractFiles("*.*", 0x28BF, "");
        Archiver.CloseArchive();
        Log("Копирование файлов завершено");
        Log("");
        complete = r.Complete();
    } catch (const std::exception& e) {
        Archiver.CloseArchive();
        app_.AppMessageBox("Ошибка обновления!", "Неудачно!", mb::kOk);
        Append("");
        Log("Ошибка: " + std::string(e.what()));
    }
    Archiver.SetDialogs(nullptr);
    Archiver.Password.clear();
    Button1.SetEnabled(true);
    Button3.SetEnabled(false);
    if (closePending_ && !updating_) {
        closePending_ = false;
        app_.CloseMainWindow();
    }
    return complete;
}

void TfmMain::Button3Click() {
    if (updating_)
        return;
    updateCompleted_ = false;
    struct CloseWhenDone {
        TfmMain& fm;
        ~CloseWhenDone() {
            fm.updating_ = false;
            if (fm.closePending_) {
                fm.closePending_ = false;
                fm.app_.CloseMainWindow();
            }
        }
    } done{*this};
    updating_ = true;

    std::string programmPath, mainBasePath, programmVersion;
    {
        auto reg = env_.registry->Open();
        programmPath = reg->ReadString("vus_dorvet", "ProgrammPath", "false");
        mainBasePath = reg->ReadString("vus_dorvet", "MainBasePath", "");
        reg->ReadString("vus_dorvet", "ProgrammType", "");
        programmVersion = reg->ReadString("vus_dorvet", "ProgrammVersion", "");
    }
    const std::string mainBase =
        !mainBasePath.empty() ? mainBasePath : programmPath + platform::NativeRel("base\\MainBase.accdb");

    if (!platform::FileExists(mainBase)) {
        app_.AppMessageBox("Не найдена база данных дорвета!", "Ошибка", mb::kOk);
        return;
    }
    if (!platform::FileExists(programmPath + "dorvet.exe")) {
        app_.AppMessageBox("Программа не найдена! Повторите попытку!", "Ошибка", mb::kOk);
        return;
    }
    if (programmVersion.empty()) {
        app_.AppMessageBox(
            "Не определена версия программы. Во избежание ошибок обновление\r\n"
            "обновление проведено не будет! Пожалуйста, запустите, а затем закройте ВУС-дорвет!",
            "Внимание", mb::kOk);
        return;
    }
    if (programmPath == "false") {
        app_.AppMessageBox(
            "Не найден каталог установки программы. Запустите ВУС-дорвет и модули!  Затем снова "
            "попытайтесь установить обновление.",
            "Внимание!", mb::kOk);
        return;
    }

    const std::string root = InstallationRoot(programmPath);
    if (!CopyRes(root)) {
        // Files not (all) in place: the kit must not be stamped as updated.
        Append("");
        Log(kUnpackingFailed);
        return;
    }

    try {
        Append("");
        Append("Обновляем записи реестра...");
        Append("");
        UpdateReestr();
    } catch (...) {
        Append("Ошибка доступа к реестру...");
        return;
    }
    Log("Процедура обновления успешно завершена...");
    updateCompleted_ = true;
}

bool TfmMain::FormCloseQuery() {
    if (!updating_ && !unpacking_)
        return true;
    closePending_ = true;
    Archiver.RequestStop();
    return false;
}

} // namespace window
