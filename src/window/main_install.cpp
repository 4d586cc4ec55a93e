/*
 * Installs an update: it unpacks the release archive into the installation folder and stamps the
 * new version in the registry. Button3Click reads the paths and the version from the registry and
 * checks that the database, the executable and the version are there. Deploy then unpacks
 * res_ad.zip under an UpdateSession that can be rolled back, and the session is committed together
 * with the registry stamp. The updating_ and unpacking_ flags block a second start while progress
 * events pump the message queue. FormCloseQuery turns a close into closePending_ plus a stop
 * request, and the window closes once the running work ends.
 */
#include "platform/fault_injection.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/secure_wipe.h"
#include "platform/signature.h"
#include "window/TfmMain.h"
#include "window/installation_root.h"
#include "window/update_session.h"

namespace window {

namespace {

// The archive component's own questions, put through the application's
// dialogs; each failure goes to the update log with the answer given.
class PortDialogs : public platform::ArchiverDialogs {
public:
    PortDialogs(ApplicationPort& app, TfmMain& fm) : app_(app), fm_(fm) {}
    // The answer is mapped to the archiver's action. Abort leaves the switch and reaches the final
    // return, so anything that is neither Retry nor Ignore aborts.
    platform::FailureAction AskFailure(const std::string& fileName, const std::string& error) override {
        const FailureChoice choice = app_.AskFileFailure(fileName, error);
        const char* answer = choice == FailureChoice::Retry    ? "повторить"
                             : choice == FailureChoice::Ignore ? "пропустить"
                                                               : "прервать";
        fm_.Detail("файл " + fileName + ": " + error + " (ответ: " + answer + ")");
        switch (choice) {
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
    TfmMain& fm_;
};

// Sets a flag for the length of a scope.
class FlagScope {
public:
    // The flag is set on construction and cleared on destruction, so early returns and exceptions
    // also clear it. It is reset to false, not to its earlier value.
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

const char* const kUnpackingFailed =
    "Процедура обновления не завершена: ошибка распаковки архива, записи реестра не изменены...";

// The values of the version stamp, in the order they are written.
std::vector<platform::RegistryChange> StampValues(const std::string& version) {
    std::vector<platform::RegistryChange> values;
    for (const char* section : {"vus_dorvet", "SchoolBase", "VUS_dop"})
        values.push_back({section, "ProgrammVersion", version});
    return values;
}

// Why an unpacking run did not write every entry, for the update log.
std::string Shortfall(const platform::ExtractResult& r) {
    // The reasons for aborted and stopped are added only when those results are set.
    std::string why =
        "записано файлов: " + std::to_string(r.written) + ", папок: " + std::to_string(r.folders) +
        " из записей архива: " + std::to_string(r.selected) + "; не записано: " + std::to_string(r.failed) +
        "; пропущено у запроса пароля: " + std::to_string(r.skipped) +
        "; отклонено: " + std::to_string(r.refused);
    if (r.aborted)
        why += "; распаковка прервана";
    if (r.stopped)
        why += "; распаковка остановлена закрытием окна";
    return why;
}

} // namespace

// platform::FaultPoint runs after each write. An exception from a write or from that call leaves
// the loop with the earlier values already written, and Button3Click's handler then rolls the
// session back.
void TfmMain::UpdateReestr() {
    auto reg = env_.registry->Open();
    for (const auto& v : StampValues(dm_.Programm_version())) {
        reg->WriteString(v.section, v.name, v.value);
        platform::FaultPoint();
    }
}

// Each extracted name goes to the log and becomes the selected line.
void TfmMain::ArchiverExtractFile(platform::Archiver&, std::string& FileName, uint32_t&, const std::string&) {
    Log(FileName);
}

// Pumps the queue for each file so the window repaints and can receive a close request. The cancel
// flag is left untouched; stopping goes through RequestStop.
void TfmMain::ArchiverFileProgress(platform::Archiver&, const std::string&, double,
                                   platform::ProcessOperation, platform::ProgressPhase, bool&) {
    app_.ProcessMessages();
}

void TfmMain::ArchiverOverallProgress(platform::Archiver&, double Progress, platform::ProcessOperation,
                                      platform::ProgressPhase, bool&) {
    // The fraction is dropped, so 99.7 shows as 99, and the bar clamps the value to its range.
    ProgressBar1.SetPosition(static_cast<int>(Progress));
    app_.ProcessMessages();
}

// With no public key in the settings, verification is skipped. A SignatureError shows the box and
// logs the reason; other exceptions pass to the caller.
bool TfmMain::VerifyReleaseSignature(const std::string& archivePath) {
    if (env_.settings.publicKey.empty())
        return true;
    try {
        platform::VerifyFileSignature(archivePath, archivePath + ".sig", env_.settings.publicKey);
        return true;
    } catch (const platform::SignatureError& e) {
        app_.AppMessageBox("Ошибка обновления!", "Неудачно!", mb::kOk);
        Append("");
        Log("Ошибка: " + std::string(e.what()));
        return false;
    }
}

// Returns nullptr when unpacking is already running, the archive is missing, the signature fails
// or the unpacking was incomplete (which is rolled back). Otherwise it returns the uncommitted
// session, which the caller must commit.
std::unique_ptr<UpdateSession> TfmMain::Deploy(const std::string& programm_path) {
    if (unpacking_)
        return nullptr;
    const std::string updaterDir = env_.updaterDir;
    Append("");
    Log("Начинаю распаковку файлов в папку: " + programm_path);
    const std::string archivePath = updaterDir + platform::NativeRel("res\\res_ad.zip");
    if (!platform::FileExists(archivePath)) {
        Log("Ошибка распаковки: не найден файл архива");
        return nullptr;
    }
    // This runs before the flag and Button3 change, so a refused archive leaves the window as it
    // was.
    if (!VerifyReleaseSignature(archivePath))
        return nullptr;

    // The progress events pump the message queue: no second start meanwhile.
    FlagScope unpacking(unpacking_);
    Button3.SetEnabled(false);
    // The handlers are reassigned on each run and capture this.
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
    // Never written and never asked: no answer could make it safe to write.
    Archiver.OnEntryRefused = [this](const std::string& name, const std::string& reason) {
        Log("Файл не распакован: " + name + ": " + reason);
    };
    Archiver.OemCodePage = env_.settings.oemCodePage;
    Archiver.Workers = env_.settings.unpackWorkers;
    Archiver.MemoryBudget = env_.settings.unpackMemoryBytes;
    // dialogs is local. Its address is cleared from the archiver further down, after both the
    // success path and the error path.
    PortDialogs dialogs(app_, *this);
    Archiver.SetDialogs(&dialogs);

    auto session = std::make_unique<UpdateSession>(*this, programm_path);
    bool complete = false;
    try {
        Archiver.FileName = archivePath;
        Archiver.Password = env_.settings.archivePassword;
        Archiver.OpenArchive();
        Archiver.BaseDir = programm_path;
        session->Prepare(Archiver);
        // The recorder is attached only for ExtractFiles and is detached on both paths before the
        // archive closes.
        Archiver.SetRecorder(session->Recorder());
        const platform::ExtractResult r = Archiver.ExtractFiles("*.*", 0x28BF, "");
        Archiver.SetRecorder(nullptr);
        Archiver.CloseArchive();
        Log("Копирование файлов завершено");
        Log("");
        // Only a complete run keeps the session; an incomplete one writes its counts to the update
        // log.
        complete = r.Complete();
        if (!complete)
            Detail(Shortfall(r));
    } catch (const std::exception& e) {
        // complete stays false here, so the rollback below also runs after an exception.
        Archiver.SetRecorder(nullptr);
        Archiver.CloseArchive();
        app_.AppMessageBox("Ошибка обновления!", "Неудачно!", mb::kOk);
        Append("");
        Log("Ошибка: " + std::string(e.what()));
    }
    Archiver.SetDialogs(nullptr);
    // The password is wiped once the archive is closed, on every path.
    platform::SecureWipe(Archiver.Password);
    // Whatever did not complete is undone before anything else happens.
    if (!complete) {
        session->Rollback(UpdateSession::Add::Log);
        session.reset();
    }
    // Button3 ends disabled whatever the outcome.
    Button1.SetEnabled(true);
    Button3.SetEnabled(false);
    // A close requested during unpacking is carried out here only when no Button3Click update is
    // running; otherwise CloseWhenDone does it.
    if (closePending_ && !updating_) {
        closePending_ = false;
        app_.CloseMainWindow();
    }
    return session;
}

// Same deployment with no registry changes: the commit is begun with an empty list and then
// finished.
bool TfmMain::CopyRes(const std::string& programm_path) {
    auto session = Deploy(programm_path);
    if (!session || !session->BeginCommit({}))
        return false;
    session->FinishCommit();
    return true;
}

void TfmMain::Button3Click() {
    if (updating_)
        return;
    updateCompleted_ = false;
    // The destructor runs on every return below, clearing updating_ and carrying out a pending
    // close.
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
        // The default "false" marks a missing key; it is checked further down.
        programmPath = reg->ReadString("vus_dorvet", "ProgrammPath", "false");
        mainBasePath = reg->ReadString("vus_dorvet", "MainBasePath", "");
        reg->ReadString("vus_dorvet", "ProgrammType", "");
        programmVersion = reg->ReadString("vus_dorvet", "ProgrammVersion", "");
    }
    // MainBasePath wins when it is non-empty; otherwise it is programmPath plus
    // base\MainBase.accdb.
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
    // Set only after every check has passed.
    updateAttempted_ = true;

    // The deployment of CopyRes, committed with the registry stamp: files and
    // version change together or not at all.
    const std::string root = InstallationRoot(programmPath);
    auto session = Deploy(root);
    // The stamp values are handed to BeginCommit before the registry is written.
    if (!session || !session->BeginCommit(StampValues(dm_.Programm_version()))) {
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
    } catch (const std::exception& e) {
        Append("Ошибка доступа к реестру...");
        Detail(e.what());
        // FinishCommit is skipped, and updateCompleted_ stays false.
        session->Rollback(UpdateSession::Add::Append);
        return;
    }
    // Reached only after every registry write has succeeded.
    session->FinishCommit();
    Log("Процедура обновления успешно завершена...");
    updateCompleted_ = true;
}

// While busy, it refuses the close, records it as pending and asks the archiver to stop. Deploy or
// Button3Click closes the window when it ends.
bool TfmMain::FormCloseQuery() {
    if (!updating_ && !unpacking_)
        return true;
    closePending_ = true;
    Archiver.RequestStop();
    return false;
}

} // namespace window
