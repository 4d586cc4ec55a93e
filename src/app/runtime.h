// What the program gathers before it creates its windows: the settings file
// and the registry it names.
#pragma once

#include <memory>

#include "platform/registry.h"
#include "window/environment.h"

namespace app {

struct Runtime {
    std::unique_ptr<platform::Registry> registry;
    window::Environment env;
};

// Reads the settings beside the executable (or the file UPDATE_3_6_SETTINGS
// names) and opens the registry. Raises platform::SettingsError for a
// malformed settings file.
Runtime LoadRuntime();

} // namespace app
