// The address reference transfer: the shared address database of the kit,
// merged from the modules' own address databases, and the SOATO table of the
// address database beside the updater.
#include "platform/db/ado.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "window/TfmMain.h"

namespace window {

namespace {

// The reference tables every module keeps in its address database, in the
// order they are merged.
const char* const kReferenceTables[] = {
    "region",         "raion",          "nasel_punkt", "street",       "grajdanstvo",   "doc_type",
    "organ_passport", "nas_punkt_nazv", "medicine",    "soato_adress", "birthdayPlace", "RegionMed",
};

// An installation directory of the registry record, with its delimiter.
std::string ModuleDir(platform::RegistryKey& reg, const char* section) {
    return platform::IncludeTrailingPathDelimiter(reg.ReadString(section, "ProgrammPath", "false"));
}

// Opens the connection on a file without a password; a provider error ends
// in the provider error report, any other error leaves the operation.
void OpenWithoutPassword(TfmMain& fm, platform::db::AdoConnection& connection, const std::string& path) {
    try {
        if (connection.Connected())
            connection.SetConnected(false);
        connection.SetConnectionString(platform::db::BuildConnectionText(path));
        connection.SetLoginPrompt(false);
        connection.Open();
    } catch (const platform::db::EngineError&) {
        fm.ReportProviderErrors(connection);
    }
}

void SetSql(platform::db::AdoQuery& query, const std::string& text) {
    query.SQL.Clear();
    query.SQL.Add(text);
}

} // namespace

bool TfmMain::TransferAdress() {
    struct Module {
        std::string dir;
        const char* line;
    };
    std::string launcher;
    Module modules[3] = {{{}, "Перенос базы адресов ВУСа - успешно"},
                         {{}, "Перенос базы адресов АД - успешно"},
                         {{}, "Перенос базы адресов ДОПов - успешно"}};
    {
        auto reg = env_.registry->Open();
        launcher = ModuleDir(*reg, "vus_dorvet");
        modules[0].dir = ModuleDir(*reg, "VUSBase");
        modules[1].dir = ModuleDir(*reg, "SchoolBase");
        modules[2].dir = ModuleDir(*reg, "VUS_dop");
    }
    const std::string sharedFolder = launcher + platform::NativeRel("OtherBase\\");
    const std::string shared = sharedFolder + "adress.accdb";
    const std::string templateBase = env_.updaterDir + platform::NativeRel("res\\adress.accdb");

    if (platform::FileExists(shared))
        return false;
    if (!platform::DirectoryExists(sharedFolder) || !platform::FileExists(templateBase)) {
        Log("Ошибка копирования файла базы адресов!");
        return false;
    }
    // A copy that fails leaves no file behind; it shows in the next step.
    platform::CopyFileNoReplace(templateBase, shared);
    if (!connectToBaseUser(shared, "")) {
        Log("Ошибка соединения с основной базой адресов");
        return false;
    }

    int merged = 0;
    for (const Module& m : modules) {
        if (!connectToBase2(m.dir + "adress.accdb", ""))
            continue;
        for (const char* table : kReferenceTables)
            CopyTable(table);
        Log(m.line);
        ++merged;
    }
    return merged == 3;
}

void TfmMain::Update_base_adress() {
    soatoAdressFilled_ = false;
    const std::string source = env_.updaterDir + platform::NativeRel("res\\soato.accdb");
    const std::string destination =
        platform::ReplaceAllIgnoreCase(env_.updaterDir, platform::PathDelim() + "Архив", "") + "adress.accdb";

    OpenWithoutPassword(*this, ADOConnection2, source);
    try {
        SetSql(ADOQuery2, "Select soato_id,  soato_name from soato");
        ADOQuery2.Open();
    } catch (const std::exception&) {
        app_.ShowMessage("Ошибка копирования базы адресов регионов!");
        // Nothing to copy: the destination stays as it was, so that a later
        // run with the source in place can still create the table.
        return;
    }
    OpenWithoutPassword(*this, ADOConnection1, destination);

    SetSql(ADOQuery1, " CREATE TABLE soato_adress (soato_id INTEGER CONSTRAINT PrimaryKey PRIMARY KEY,  "
                      "soato_name STRING );");
    ADOQuery1.ExecSQL();
    ADOTable1.Close();
    ADOTable1.SetTableName("soato_adress");
    ADOTable1.Open();
    for (ADOQuery2.First(); !ADOQuery2.Eof(); ADOQuery2.Next()) {
        const int64_t id = ADOQuery2.FieldByName("soato_id").AsInteger();
        const std::string name = ADOQuery2.FieldByName("soato_name").AsString();
        ADOTable1.Insert();
        ADOTable1.FieldByName("soato_id").SetAsInteger(id);
        ADOTable1.FieldByName("soato_name").SetAsString(name);
        ADOTable1.Post();
    }
    ADOConnection1.Close();
    ADOConnection2.Close();
    soatoAdressFilled_ = true;
}

} // namespace window
