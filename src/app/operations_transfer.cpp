#include "app/operations.h"

namespace app {

namespace {

// True when the last line of the log is the table's error line.
bool EndedInError(const window::TfmMain& fm, const std::string& table) {
    const auto& lines = fm.ListBox1.Items();
    return !lines.empty() && lines.back() == "Ошибка обновления таблицы = " + table;
}

} // namespace

void RegisterTransferOperations(OperationTable& table) {
    table.push_back({"CopyTable", "FIRST SECOND TABLE main|plan|none",
                     "merge into FIRST's TABLE the rows of SECOND's TABLE whose key it lacks", 4, 4,
                     [](window::TfmMain& fm, const std::vector<std::string>& args) {
                         std::string password;
                         if (!DatabasePassword(fm, args[3], password))
                             return kExitUsage;
                         if (!fm.connectToBaseUser(args[0], password) ||
                             !fm.connectToBase2(args[1], password))
                             return kExitFailed;
                         fm.CopyTable(args[2]);
                         return EndedInError(fm, args[2]) ? kExitFailed : kExitOk;
                     }});
}

} // namespace app
