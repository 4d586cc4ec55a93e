// The main window of the updater: its controls, its components and every
// operation it carries. The definitions are split by subsystem:
//   main_shell.cpp        creation, first showing, closing, menu, progress message
//   main_install.cpp      registry stamp, archive deployment, update procedure
//   main_recovery.cpp     finishing an update that was interrupted, at start
//   main_download.cpp     download command
//   main_database.cpp     connections, provider error report
//   main_schema_steps.cpp probe-and-alter schema steps
//   main_upgrade_runs.cpp database upgrade runs
//   main_transfer.cpp     table copies and data transfers
//     main_transfer_adress.cpp    the address reference transfer
//     main_transfer_category.cpp  vehicle categories and the training plan
//   main_maintenance.cpp  file maintenance
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/archiver.h"
#include "window/TDM.h"
#include "window/TfmAbout.h"
#include "window/app_port.h"
#include "window/controls.h"
#include "window/environment.h"
#include "window/main_download.h"

// The database components; the files that use them include platform/db/ado.h.
namespace platform::db {
class AdoConnection;
class AdoQuery;
class AdoTable;
} // namespace platform::db

namespace window {

struct DatabaseObjects; // database_objects.h

class UpdateSession;

inline constexpr unsigned kWmUser = 0x0400;            // WM_USER of the Windows API
inline constexpr unsigned WM_PROGRESS = kWmUser + 100; // 0x0464

class TfmMain {
    // Created first: the database components below are its members.
    std::unique_ptr<DatabaseObjects> databaseObjects_;

public:
    TfmMain(const TDM& dm, ApplicationPort& app, Environment env);
    TfmMain(const TfmMain&) = delete;
    TfmMain& operator=(const TfmMain&) = delete;
    ~TfmMain();

    // ---- controls -------------------------------------------------------
    const std::string Caption = "Обновление программы Велеста.";
    Label Label1{"Обновление программы"};
    Label lblProgrammName;
    Label lblUpdate;
    Label Label5{"Список обновленных файлов:"};
    Button Button1{"Выход"};
    Button Button2{"1. Скачать архив документов", /*visible=*/false};
    Button Button3{"Обновить программу"};
    ProgressBar ProgressBar1;
    ListBox ListBox1;

    TfmAbout* fmAbout = nullptr; // created after the main window

    // ---- shell ----------------------------------------------------------
    void FormCreate();
    void FormShow();
    void FormClose();
    void Button1Click();
    void N6Click(); // "Файл" -> "Выход"
    void N3Click(); // "О программе" -> "О программе"
    // Delivers a message taken from the window's queue.
    void WndProc(const WindowMessage& m);
    void MyProgress(const WindowMessage& msg);

    // ---- install --------------------------------------------------------
    platform::Archiver Archiver;

    void UpdateReestr();
    // Unpacks the release archive over `programm_path`; true only when every
    // entry was written (the failures themselves are reported inside).
    bool CopyRes(const std::string& programm_path);
    // With the vendor's key in the settings ([archive] public_key): whether
    // the archive carries the vendor's valid signature (ARCHIVE.sig). A
    // refusal is reported here (the error box and a log line). True without a key.
    bool VerifyReleaseSignature(const std::string& archivePath);
    // "Обновить программу": checks, unpacking, version stamp.
    void Button3Click();
    void ArchiverExtractFile(platform::Archiver& Sender, std::string& FileName, uint32_t& FileAttr,
                             const std::string& Comment);
    void ArchiverFileProgress(platform::Archiver& Sender, const std::string& FileName, double Progress,
                              platform::ProcessOperation Operation, platform::ProgressPhase ProgressPhase,
                              bool& Cancel);
    void ArchiverOverallProgress(platform::Archiver& Sender, double Progress,
                                 platform::ProcessOperation Operation, platform::ProgressPhase ProgressPhase,
                                 bool& Cancel);
    // Whether the window may close now. While the archive is being unpacked
    // it may not: the unpacking stops after the file in hand and the window
    // closes once the update procedure has returned.
    bool FormCloseQuery();
    bool Unpacking() const { return unpacking_; }
    // Whether the last run of the update procedure completed (files and stamp).
    bool UpdateCompleted() const { return updateCompleted_; }
    // Whether the update procedure ran past its checks in this run of the program.
    bool UpdateAttempted() const { return updateAttempted_; }
    // At start, before anything else: finishes an update of the installation
    // that was interrupted (a crash, a kill, a power cut) and logs what it did.
    void RecoverInterruptedUpdate();

    // ---- download -------------------------------------------------------
    void Button2Click();
    // The whole command, with its outcome for callers that need one.
    DownloadOutcome Download();
    void IdHTTP1WorkBegin(platform::HttpClient& ASender, platform::WorkMode AWorkMode, int64_t AWorkCountMax);
    void IdHTTP1Work(platform::HttpClient& ASender, platform::WorkMode AWorkMode, int64_t AWorkCount);
    // Keeps the cookies of its answers for as long as the window lives.
    platform::HttpClient IdHTTP1 = MakeIdHTTP1(*this);
    // Asked before anything is sent; tests put their own answer here.
    std::function<bool()> ConnectionCheck = InternetConnected;

    // ---- database -------------------------------------------------------
    // The window's database objects, created with it, both connections closed
    // and without a connection text. ADOConnection1 closes itself as soon as
    // none of its datasets is open; ADOConnection2 stays open.
    platform::db::AdoConnection& ADOConnection1;
    platform::db::AdoConnection& ADOConnection2;
    platform::db::AdoQuery& ADOQuery1;
    platform::db::AdoQuery& ADOQuery2;
    platform::db::AdoTable& ADOTable1;
    platform::db::AdoTable& ADOTable11;
    platform::db::AdoTable& ADOTable2;

    // Open ADOConnection1 / ADOConnection2 on a database file; False for a
    // missing file (silently) and for what the engine refuses (after the
    // provider error report). Errors of other kinds reach the caller.
    bool connectToBaseUser(const std::string& base_name, const std::string& pswd);
    bool connectToBase2(const std::string& base_name, const std::string& pswd);
    // One system message box per provider error of the connection, in order.
    void ReportProviderErrors(const platform::db::AdoConnection& connection);

    // Schema steps on the database of ADOConnection1. Each probes for its
    // table or column with a SELECT through ADOQuery1 and creates or adds it
    // only when the probe fails; each writes its lines to the log and answers
    // True when the object is there afterwards (CreateNewTable: True only when
    // this call created the table). Nothing is undone after an error.
    bool CreateNewTable(const std::string& table_name, const std::string& col_name,
                        const std::string& col_name_for_select);
    bool AddColumn(const std::string& table_name, const std::string& col_name, const std::string& col_type);
    bool CreateTableSpravka();
    bool CreateTableGrafikVojdenija();
    bool AddColumnGrafikHours();
    bool AddColumnGruppa();
    bool AddColumnStudent();
    bool AddColumnTeach_obj();
    // student_live_stroenie becomes VARCHAR(100); the engine's error reaches the caller.
    void modify_stroenie();

    // Upgrade runs. UpdateBase_AD: a driving-school database chosen in a
    // dialog is copied into out/ with the main database template, its schema
    // upgraded, and the rows of car, prepod and Instruktor appended to the new
    // main database. UpdateBase: the driving-school database that the
    // registry records (or one chosen in a dialog) upgraded in place; an
    // engine error of its statements reaches the caller.
    void UpdateBase_AD();
    void UpdateBase();
    // Whether the last upgrade run reached its end with every step done (for
    // UpdateBase_AD: every step and table copy succeeded).
    bool DatabaseUpdated() const { return databaseUpdated_; }

    // ---- transfer -------------------------------------------------------
    // The table copies between the databases of ADOConnection1 (the first)
    // and ADOConnection2 (the second); both connections carry their texts
    // already. Each logs its own error line and closes both tables.

    // Merges into the first database the rows of the second one's table whose
    // key (the first field of the row that is not Null and not an
    // autoincrement) the first one lacks. A table missing from either
    // database is passed over without a line.
    void CopyTable(const std::string& table_name);
    // Appends every row of the first database's table to the second one's,
    // then sets the flag column table_name + s_ad_vus to true where
    // table_name + "_ad" is false. True when it logged its success line.
    bool CopyADToMainBase(const std::string& table_name, const std::string& s_ad_vus);
    // Writes each row of the first database's table over the current (first)
    // row of the second one's. True when it logged its success line.
    bool CopySchoolMainBase(const std::string& table_name);
    // Copies the training plan obob_uch_plan of the second database into the
    // first, category by category, for the categories the first one lacks; a
    // dot on the last log line every 200 rows scanned. True when it logged
    // its success line.
    bool copyPlan();

    // ---- maintenance ----------------------------------------------------
    bool RemoveFiles(const std::string& _path);
    bool RemoveEmptyFolders(const std::string& rootFolder);
    void RenameDirForPhoto(const std::string& dir_name);
    std::string DirNameForPhoto(std::string s2);

    // ---- transfer: address reference tables (main_transfer_adress.cpp) ---
    // Creates the shared address database OtherBase/adress.accdb of the
    // launcher module from the template res/adress.accdb, once, and merges
    // into it the reference tables of the three modules' address databases.
    // True when all three modules were merged to the end.
    bool TransferAdress();
    // Adds the table soato_adress to the address database beside the updater
    // (one folder up when the updater lies in a folder "Архив") and fills it
    // from res/soato.accdb.
    void Update_base_adress();
    // Whether the last Update_base_adress created the table and copied every row.
    bool SoatoAdressFilled() const { return soatoAdressFilled_; }

    // ---- transfer: vehicle categories and training plan ------------------
    // (main_transfer_category.cpp) On the kit database of ADOConnection1.
    void FillCategory_tc();
    void FillNewCategory_tc();
    // Merges the subjects of res/vus_845.accdb (plan password) into the kit
    // database and copies the plan of the retraining category while the kit
    // has none.
    void Update_vus_845();

    // Log conventions.
    void Log(std::string line) { ListBox1.Log(std::move(line)); }
    void Append(std::string line) { ListBox1.Append(std::move(line)); }
    // What lies behind the line logged last (a system's error text): for the
    // update log only, the window does not show it.
    void Detail(const std::string& text);

    ApplicationPort& App() { return app_; }
    const Environment& Env() const { return env_; }

private:
    const TDM& dm_;
    ApplicationPort& app_;
    Environment env_;
    bool soatoAdressFilled_ = false; // the last Update_base_adress reached its end

    // ---- install --------------------------------------------------------
    // CopyRes up to the commit: the unpacking under its transaction, which is
    // returned open when every entry was written; nullptr when it was not
    // (reported, and rolled back).
    std::unique_ptr<UpdateSession> Deploy(const std::string& programm_path);

    bool updating_ = false;
    bool updateAttempted_ = false;
    bool unpacking_ = false;
    bool closePending_ = false;
    bool updateCompleted_ = false;

    // ---- download -------------------------------------------------------
    std::optional<uint64_t> downloadLimit_; // the body size limit while a download runs

    // ---- database -------------------------------------------------------
    bool databaseUpdated_ = false;
};

} // namespace window
