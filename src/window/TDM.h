// Release identity of this updater.
#pragma once

#include <string>

namespace window {

// Fixed release values; Major_version and Minor_version match the text of Programm_version, which
// gives 3 and 6 for "3.6".
class TDM {
public:
    std::string ProgrammName() const { return "Автошкола. Велеста"; }
    std::string Programm_version() const { return "3.6"; }
    std::string ProgrammVersion_Previous() const { return "3.5"; }
    int Major_version() const { return 3; }
    int Minor_version() const { return 6; }
};

} // namespace window
