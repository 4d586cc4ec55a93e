// What the window needs from the machine it runs on: the settings, the
// registry and the folder of the executable.
#pragma once

#include <string>

#include "platform/settings.h"

namespace platform {
class Registry;
}

namespace window {

struct Environment {
    platform::Settings settings;
    platform::Registry* registry = nullptr;
    std::string updaterDir; // folder of the executable, with a trailing delimiter
};

} // namespace window
