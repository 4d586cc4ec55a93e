/*
 * Registers FormShow, which takes no arguments and always exits kExitOk once TfmMain::FormShow
 * returns.
 */
#include "app/operations.h"

namespace app {

void RegisterShellOperations(OperationTable& table) {
    table.push_back({"FormShow", "", "read the installation directory from the registry and log it", 0, 0,
                     [](window::TfmMain& fm, const std::vector<std::string>&) {
                         fm.FormShow();
                         return kExitOk;
                     }});
}

} // namespace app
