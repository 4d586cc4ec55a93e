// The two upgrade runs of a driving-school database: a copy of a chosen
// database upgraded beside the new main database (UpdateBase_AD), and the
// recorded database upgraded in place (UpdateBase).
#include <filesystem>
#include <optional>

#include "platform/db/ado.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "window/TfmMain.h"
#include "window/query_steps.h"

namespace window {

namespace {

const char* const kUpdated = "База данных обновлена ...";
const char* const kNotUpdated = "База данных не обновлена ...";

// The chosen file's name, without its folder.
std::string FileNameOf(const std::string& path) {
    // For example a chosen C:\in\Школа.accdb gives Школа.accdb, the name the copy keeps under out.
    return platform::FromFsPath(platform::ToFsPath(path).filename());
}

// Sets both connections disconnected after an error, which stays the one
// reported: what closing itself reports adds nothing to it.
void DisconnectAfterError(platform::db::AdoConnection& a, platform::db::AdoConnection& b) {
    // Each connection is set disconnected in its own try, so an error on the first still lets the
    // second be set disconnected.
    for (auto* c : {&a, &b}) {
        try {
            c->SetConnected(false);
        } catch (const std::exception&) {
        }
    }
}

} // namespace

// The chosen file itself is never changed: it and the template MainBase.accdb are copied into out,
// the steps change those copies, and databaseUpdated_ becomes true only when every step and every
// table copy returned true.
void TfmMain::UpdateBase_AD() {
    // Cleared first, so a refused choice or an exception leaves it false.
    databaseUpdated_ = false;
    Log("Выбор базы данных \"Автошкола\"...");
    const std::string dir = env_.updaterDir;
    const std::optional<std::string> chosen =
        app_.OpenFileDialog(dir + "in", "Файлы баз данных|*.accdb", true);

    // Copies into out/ and connections; false when the run cannot reach its steps.
    auto prepare = [&]() -> bool {
        if (!chosen)
            return false;
        // EqualsIgnoreCase below refuses mainbase.ACCDB as well.
        const std::string name = FileNameOf(*chosen);
        // A copy under the template's name would be overwritten by the
        // template at once, and the user's rows never carried over.
        if (platform::EqualsIgnoreCase(name, "MainBase.accdb")) {
            app_.AppMessageBox(
                "Выбран файл MainBase.accdb: так называется новая главная база данных, и его "
                "данные не могут быть перенесены. Выберите базу данных программы \"Автошкола\".",
                "Ошибка", mb::kOk);
            return false;
        }
        const std::string userCopy = dir + "out" + platform::PathDelim() + name;
        const std::string newMain = dir + platform::NativeRel("out\\MainBase.accdb");
        // The user's copy is made first; when it fails, the template is not copied either.
        const std::string copies[2][2] = {{*chosen, userCopy},
                                          {dir + platform::NativeRel("res\\MainBase.accdb"), newMain}};
        for (const auto& [from, to] : copies) {
            try {
                platform::CopyFileReplacing(from, to);
            } catch (const platform::FileError& e) {
                Log("Не удалось скопировать файл " + from + " в " + to + " (" + e.what() + ")");
                return false;
            }
        }
        const std::string& password = env_.settings.mainDbPassword;
        // The user's copy goes on the first connection and the new main database on the second,
        // both with the same password.
        return connectToBaseUser(userCopy, password) && connectToBase2(newMain, password);
    };

    const bool reached = prepare();
    if (reached) {
        bool done = true;
        try {
            const struct {
                bool (TfmMain::*step)();
                const char* failure;
            } steps[] = {
                {&TfmMain::CreateTableSpravka, "Возникла ошибка при создании таблицы \"Справка\""},
                {&TfmMain::CreateTableGrafikVojdenija,
                 "Возникла ошибка при создании таблицы \"График вождения\""},
                {&TfmMain::AddColumnGrafikHours, "Возникла ошибка при обновлении таблицы \"GrafikHours\""},
                {&TfmMain::AddColumnGruppa, "Возникла ошибка при обновлении таблицы \"Группа\""},
                {&TfmMain::AddColumnStudent, "Возникла ошибка при обновлении таблицы \"Студент\""},
                {&TfmMain::AddColumnTeach_obj, "Возникла ошибка при обновлении таблицы \"Предметы\""},
            };
            // Every step runs even after one fails, each failure with its own message box, so one
            // run shows all the tables that failed.
            for (const auto& s : steps) {
                if (!(this->*s.step)()) {
                    app_.AppMessageBox(s.failure, "Ошибка", mb::kOk);
                    done = false;
                }
            }
            // done stands last in the && so CopyADToMainBase still runs for every table after an
            // earlier false; with done first, a false would skip the remaining copies.
            for (const char* table : {"car", "prepod", "Instruktor"})
                done = CopyADToMainBase(table, "_ad") && done;
        } catch (...) {
            DisconnectAfterError(ADOConnection1, ADOConnection2);
            // The exception goes on to the caller after the disconnect, with databaseUpdated_
            // still false.
            throw;
        }
        ADOConnection1.SetConnected(false);
        ADOConnection2.SetConnected(false);
        databaseUpdated_ = done;
    }
    // The line tells whether the steps were reached, not whether they all succeeded; that is held
    // in databaseUpdated_.
    Log(reached ? kUpdated : kNotUpdated);
    Button3.SetEnabled(false);
    ADOConnection1.Close();
}

void TfmMain::UpdateBase() {
    databaseUpdated_ = false;
    std::string path;
    {
        auto reg = env_.registry->Open();
        // The default "false" marks a missing record and is tested below against the same text.
        path = reg->ReadString("SchoolBase", "path", "false");
    }
    if (path == "false") {
        try {
            app_.ShowMessage("Файл базы данных не найден. Укажите его вручную... ");
            // A cancelled dialog gives no value and ends the update with databaseUpdated_ still
            // false.
            const std::optional<std::string> chosen =
                app_.OpenFileDialog(env_.updaterDir, "Файл базы данных |*.accdb", false);
            if (!chosen) {
                app_.ShowMessage("Обновление прервано! ");
                return;
            }
            path = *chosen;
        } catch (const std::exception&) {
            app_.ShowMessage(
                "Не удалось найти файл базы данных! Пожалуйста, откройте программу \"Автошкола. "
                "Велеста\", удостоверьтесь что программа работает корректно и закройте ее.  После "
                "этого попробуйте снова установить обновление!");
            return;
        }
    }

    // The connection refuses a new text while open: close what an earlier
    // probe left open. The first probe opens it again.
    ADOConnection1.SetConnected(false);
    ADOConnection1.SetConnectionString(platform::db::BuildConnectionText(path, env_.settings.mainDbPassword));

    // Each column or table is probed with a SELECT and added only when the probe fails, so an
    // already upgraded database is left as it is; an ALTER or CREATE the engine refuses throws out
    // of the method with databaseUpdated_ false.
    for (const char* name : {"diploma_theory_num", "diploma_pract_num"}) {
        Append("Работа с базой данных...");
        if (!ProbeQuery(ADOQuery1, std::string("Select ") + name + " from diploma"))
            ExecuteQuery(ADOQuery1, std::string(" ALTER TABLE diploma ADD COLUMN ") + name + "  INTEGER");
    }
    if (!ProbeQuery(ADOQuery1, "Select gibdd_id from student"))
        ExecuteQuery(ADOQuery1, " ALTER TABLE student ADD COLUMN gibdd_id  INTEGER");
    if (!ProbeQuery(ADOQuery1, "Select * from gibdd"))
        ExecuteQuery(ADOQuery1,
                     " CREATE TABLE gibdd (gibdd_id COUNTER CONSTRAINT PrimaryKey PRIMARY KEY,  "
                     "student_id INTEGER, prichina_zameny_id INTEGER, prepod_id INTEGER, "
                     "Instruktor_id INTEGER, theory_num INTEGER, square_num INTEGER, city_num INTEGER );");
    // Reached only when every probe and every change went through.
    Button3.SetCaption("2. Обновление успешно...");
    Button3.SetEnabled(false);
    databaseUpdated_ = true;
}

} // namespace window
