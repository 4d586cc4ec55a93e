#include "platform/db/ado.h"
#include "platform/paths.h"
#include "platform/secure_wipe.h"
#include "window/TfmMain.h"

namespace window {

namespace {

// What both connection operations do once the file is known to exist.
bool Connect(TfmMain& fm, platform::db::AdoConnection& connection, const std::string& base_name,
             const std::string& pswd, bool disconnectFirst) {
    std::string text = platform::db::BuildConnectionText(base_name, pswd);
    platform::WipeOnExit wipe(text);
    try {
        // A connection open on another file is closed before its text changes
        // (the engine refuses a new text on an open connection).
        if (disconnectFirst || (connection.Connected() && !connection.HasConnectionString(text)))
            connection.SetConnected(false);
        connection.SetConnectionString(text);
        connection.SetLoginPrompt(false);
        connection.Open();
    } catch (const platform::db::EngineError&) {
        fm.ReportProviderErrors(connection);
        return false;
    }
    return true;
}

} // namespace

void TfmMain::ReportProviderErrors(const platform::db::AdoConnection& connection) {
    const auto errors = connection.Errors();
    for (const auto& e : errors)
        app_.SystemMessageBox(e.description, "Ошибка!", mb::kOk | mb::kIconExclamation);
}

bool TfmMain::connectToBaseUser(const std::string& base_name, const std::string& pswd) {
    if (!platform::FileExists(base_name))
        return false;
    return Connect(*this, ADOConnection1, base_name, pswd, /*disconnectFirst=*/false);
}

bool TfmMain::connectToBase2(const std::string& base_name, const std::string& pswd) {
    if (!platform::FileExists(base_name))
        return false;
    return Connect(*this, ADOConnection2, base_name, pswd, /*disconnectFirst=*/true);
}

} // namespace window
