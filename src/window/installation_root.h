// The kit's folder names inside ProgrammPath, removed without regard to
// letter case.
#pragma once

#include <string>
#include <string_view>

#include "platform/paths.h"

namespace window {

// Removes every "ВУС дорвет" + delimiter.
std::string RemoveVusDorvetFolder(std::string_view programmPath, char delim = platform::kPathDelim);

// The installation root: every "ВУС дорвет" + delimiter removed, then every
// "Дорвет" + delimiter. In this order: "дорвет\" is the tail of the first name.
std::string InstallationRoot(std::string_view programmPath, char delim = platform::kPathDelim);

} // namespace window
