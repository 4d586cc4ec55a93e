/*
 * Names the lock file, a fixed leaf directly inside the root.
 */
#include "platform/install_lock.h"

#include "platform/paths.h"

namespace platform {

std::string InstallationLock::PathFor(const std::string& root) {
    return IncludeTrailingPathDelimiter(root) + ".update_3_6.lock";
}

} // namespace platform
