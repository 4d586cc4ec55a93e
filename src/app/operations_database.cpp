#include "app/operations.h"

namespace app {

bool DatabasePassword(const window::TfmMain& fm, const std::string& name, std::string& password) {
    if (name == "main")
        password = fm.Env().settings.mainDbPassword;
    else if (name == "plan")
        password = fm.Env().settings.planDbPassword;
    else if (name == "none")
        password.clear();
    else
        return false;
    return true;
}

namespace {

Operation Connect(const char* name,
                  bool (window::TfmMain::*connect)(const std::string&, const std::string&)) {
    return {name,
            "FILE main|plan|none",
            std::string("open ") +
                (name == std::string("connectToBaseUser") ? "ADOConnection1" : "ADOConnection2") +
                " on FILE with the settings' main or plan database password, or none",
            2,
            2,
            [connect](window::TfmMain& fm, const std::vector<std::string>& args) {
                std::string password;
                if (!DatabasePassword(fm, args[1], password))
                    return kExitUsage;
                return (fm.*connect)(args[0], password) ? kExitOk : kExitFailed;
            }};
}

} // namespace

void RegisterDatabaseOperations(OperationTable& table) {
    table.push_back(Connect("connectToBaseUser", &window::TfmMain::connectToBaseUser));
    table.push_back(Connect("connectToBase2", &window::TfmMain::connectToBase2));
}

} // namespace app
