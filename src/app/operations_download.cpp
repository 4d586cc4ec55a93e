#include "app/operations.h"

namespace app {

void RegisterDownloadOperations(OperationTable& table) {
    table.push_back({"Button2Click", "",
                     "download the update archive to res/ver_1_3.zip below the current directory", 0, 0,
                     [](window::TfmMain& fm, const std::vector<std::string>&) {
                         const auto outcome = fm.Download();
                         // The window says nothing of a failed download; here the reason is worth a line.
                         if (outcome.result == window::DownloadOutcome::Failed)
                             fm.App().ShowException(outcome.error);
                         return outcome.result == window::DownloadOutcome::Done ? kExitOk : kExitFailed;
                     }});
}

} // namespace app
