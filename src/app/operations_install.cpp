/*
 * Registers UpdateReestr, which always exits kExitOk once TfmMain::UpdateReestr returns, and
 * CopyRes, which takes exactly one DIR argument and whose exit code follows the result of CopyRes.
 */
#include "app/operations.h"

namespace app {

void RegisterInstallOperations(OperationTable& table) {
    table.push_back({"UpdateReestr", "", "stamp the release version into the registry", 0, 0,
                     [](window::TfmMain& fm, const std::vector<std::string>&) {
                         fm.UpdateReestr();
                         return kExitOk;
                     }});
    table.push_back({"CopyRes", "DIR", "unpack res/res_ad.zip beside the executable into DIR", 1, 1,
                     [](window::TfmMain& fm, const std::vector<std::string>& args) {
                         return fm.CopyRes(args[0]) ? kExitOk : kExitFailed;
                     }});
}

} // namespace app
