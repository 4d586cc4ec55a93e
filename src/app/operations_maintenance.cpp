/*
 * Registers four file-system operations on TfmMain, each taking exactly one argument. RemoveFiles
 * and RenameDirForPhoto exit kExitOk whenever their call returns. RemoveEmptyFolders passes its
 * result on as the exit code, and DirNameForPhoto writes its answer to standard output.
 */
#include "app/operations.h"

#include <iostream>

namespace app {

void RegisterMaintenanceOperations(OperationTable& table) {
    table.push_back({"RemoveFiles", "BASE",
                     "delete the files res/files.txt lists below BASE, prune BASE + \"doc\"", 1, 1,
                     [](window::TfmMain& fm, const std::vector<std::string>& args) {
                         fm.RemoveFiles(args[0]); // its result is always false; a list it cannot read raises
                         return kExitOk;
                     }});
    table.push_back({"RemoveEmptyFolders", "DIR",
                     "remove the folders of DIR that end up empty (exit 1: DIR stays)", 1, 1,
                     [](window::TfmMain& fm, const std::vector<std::string>& args) {
                         return fm.RemoveEmptyFolders(args[0]) ? kExitOk : kExitFailed;
                     }});
    table.push_back({"RenameDirForPhoto", "DIR",
                     "escape \\ / : * | \" < > ? in the names of DIR's subfolders", 1, 1,
                     [](window::TfmMain& fm, const std::vector<std::string>& args) {
                         fm.RenameDirForPhoto(args[0]);
                         return kExitOk;
                     }});
    table.push_back({"DirNameForPhoto", "NAME", "print NAME with those characters escaped", 1, 1,
                     [](window::TfmMain& fm, const std::vector<std::string>& args) {
                         // std::endl adds a newline and flushes, so whoever reads standard output
                         // gets the line at once.
                         std::cout << fm.DirNameForPhoto(args[0]) << std::endl;
                         return kExitOk;
                     }});
}

} // namespace app
