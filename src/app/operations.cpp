/*
 * Builds the operation table once, on first use, in fixed subsystem order, which is the order
 * --help lists and name lookup searches.
 */
#include "app/operations.h"

namespace app {

const OperationTable& AllOperations() {
    static const OperationTable table = [] {
        OperationTable t;
        RegisterShellOperations(t);
        RegisterInstallOperations(t);
        RegisterDownloadOperations(t);
        RegisterMaintenanceOperations(t);
        RegisterDatabaseOperations(t);
        RegisterTransferOperations(t);
        RegisterReferenceOperations(t);
        return t;
    }();
    return table;
}

} // namespace app
