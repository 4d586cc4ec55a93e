#include "app/operations.h"

namespace app {

void RegisterInstallOperations(OperationTable& table) {
    table.push_back({"UpdateReestr", "", "stamp the release version into the registry", 0, 0,
                     [](window::TfmMain& fm, const std::vector<std::string>&) {
                         fm.UpdateReestr();
                         return kExitOk;
                     }});
}

} // namespace app
