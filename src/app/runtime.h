// What the program gathers before it creates its windows: the settings file
// and the registry it names.
#pragma once

#include <memory>

#include "platform/registry.h"
#include "platform/update_log.h"
#include "window/environment.h"

namespace app {

struct Runtime {
    std::unique_ptr<platform::Registry> registry;
    std::unique_ptr<platform::UpdateLog> updateLog;
    window::Environment env;
};

// Reads the settings beside the executable (or the file UPDATE_3_6_SETTINGS
// names), opens the registry and the update log (`logFile`, else the user's
// default one; the settings' passwords are masked in it). Raises
// platform::SettingsError for a malformed settings file.
Runtime LoadRuntime(const std::string& logFile = "");

} // namespace app
