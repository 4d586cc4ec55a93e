// What the window needs from the machine it runs on: the settings, the
// registry, the folder of the executable and the update log.
#pragma once

#include <string>

#include "platform/settings.h"

namespace platform {
class Registry;
class UpdateLog;
} // namespace platform

namespace window {

struct Environment {
    platform::Settings settings;
    platform::Registry* registry = nullptr;
    std::string updaterDir; // folder of the executable, with a trailing delimiter
    // The persistent update log; nullptr: none.
    platform::UpdateLog* updateLog = nullptr;
};

} // namespace window
