/*
 * Builds the installation root by removing the kit's folder names from ProgrammPath, for example
 * "D:\Дорвет\ВУС дорвет\" becomes "D:\Дорвет\" and then "D:\".
 */
#include "window/installation_root.h"

#include "platform/text.h"

namespace window {

std::string RemoveVusDorvetFolder(std::string_view programmPath, char delim) {
    return platform::ReplaceAllIgnoreCase(programmPath, std::string("ВУС дорвет") + delim, "");
}

std::string InstallationRoot(std::string_view programmPath, char delim) {
    std::string root = RemoveVusDorvetFolder(programmPath, delim);
    return platform::ReplaceAllIgnoreCase(root, std::string("Дорвет") + delim, "");
}

} // namespace window
