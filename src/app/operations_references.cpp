/*
 * Registers the operations that fill in reference data. TransferAdress and Update_base_adress take
 * no arguments. The three kit-database operations share OnKitDatabase: it resolves the password
 * word, opens FILE with connectToBaseUser, and runs a method that returns nothing. Success is then
 * judged by whether the log's last line equals the expected text.
 */
#include "app/operations.h"

namespace app {

namespace {

// An empty log counts as a miss, so a method that logs nothing fails. The whole line must match
// exactly.
bool LastLineIs(const window::TfmMain& fm, const std::string& line) {
    const auto& lines = fm.ListBox1.Items();
    return !lines.empty() && lines.back() == line;
}

// An operation on the kit database FILE, opened on ADOConnection1 with the
// named password; it succeeded when its last line is `success`.
Operation OnKitDatabase(const char* name, const char* description, void (window::TfmMain::*run)(),
                        const char* success) {
    return {name,
            "FILE main|plan|none",
            description,
            2,
            2,
            [run, success](window::TfmMain& fm, const std::vector<std::string>& args) {
                std::string password;
                if (!DatabasePassword(fm, args[1], password))
                    return kExitUsage;
                // When FILE does not open, the method is not run and the log is not consulted.
                if (!fm.connectToBaseUser(args[0], password))
                    return kExitFailed;
                (fm.*run)();
                // The expected text differs per operation: the two category fills expect
                // "Успешно..." and Update_vus_845 expects "успешно!", compared including case and
                // punctuation.
                return LastLineIs(fm, success) ? kExitOk : kExitFailed;
            }};
}

} // namespace

void RegisterReferenceOperations(OperationTable& table) {
    table.push_back({"TransferAdress", "",
                     "make the shared OtherBase/adress.accdb, merge the modules' address tables into it", 0,
                     0, [](window::TfmMain& fm, const std::vector<std::string>&) {
                         return fm.TransferAdress() ? kExitOk : kExitFailed;
                     }});
    table.push_back({"Update_base_adress", "",
                     "add soato_adress to adress.accdb beside the updater, filled from res/soato.accdb", 0, 0,
                     [](window::TfmMain& fm, const std::vector<std::string>&) {
                         fm.Update_base_adress();
                         // Update_base_adress returns nothing, so its outcome is checked
                         // afterwards through SoatoAdressFilled.
                         return fm.SoatoAdressFilled() ? kExitOk : kExitFailed;
                     }});
    table.push_back(OnKitDatabase("FillCategory_tc",
                                  "fill in the licence categories of the specialties in FILE",
                                  &window::TfmMain::FillCategory_tc, "Успешно..."));
    table.push_back(OnKitDatabase("FillNewCategory_tc",
                                  "rename ВУС-845 in FILE and add the retraining category when missing",
                                  &window::TfmMain::FillNewCategory_tc, "Успешно..."));
    table.push_back(OnKitDatabase("Update_vus_845",
                                  "merge res/vus_845.accdb's subjects into FILE, copy the retraining plan",
                                  &window::TfmMain::Update_vus_845, "успешно!"));
}

} // namespace app
