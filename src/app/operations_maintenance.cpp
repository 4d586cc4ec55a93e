#include "app/operations.h"

#include <iostream>

namespace app {

void RegisterMaintenanceOperations(OperationTable& table) {
    table.push_back(
        {"RemoveFiles", "BASE",
         "delete the files res/files.txt lists below BASE, then prune empty folders of BASE + \"doc\" "
         "(exit 1: the list cannot be read)",
         1, 1, [](window::TfmMain& fm, const std::vector<std::string>& args) {
             fm.RemoveFiles(args[0]); // its result is always false
             return kExitOk;
         }});
    table.push_back({"RemoveEmptyFolders", "DIR",
                     "remove every folder of DIR that ends up empty, bottom up "
                     "(exit 0: DIR itself was removed, 1: DIR stays)",
                     1, 1, [](window::TfmMain& fm, const std::vector<std::string>& args) {
                         return fm.RemoveEmptyFolders(args[0]) ? kExitOk : kExitFailed;
                     }});
    table.push_back({"RenameDirForPhoto", "DIR",
                     "rename the subfolders of DIR so that their names hold none of \\ / : * | \" < > ?", 1,
                     1, [](window::TfmMain& fm, const std::vector<std::string>& args) {
                         fm.RenameDirForPhoto(args[0]);
                         return kExitOk;
                     }});
    table.push_back({"DirNameForPhoto", "NAME", "print NAME with those nine characters escaped", 1, 1,
                     [](window::TfmMain& fm, const std::vector<std::string>& args) {
                         std::cout << fm.DirNameForPhoto(args[0]) << std::endl;
                         return kExitOk;
                     }});
}

} // namespace app
