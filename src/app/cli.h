// The command line. Without arguments the updater opens its window; the
// other forms run without one:
//   update_3_6 --silent              the update procedure
//   update_3_6 --run NAME [ARG...]   one operation of the main window
//   update_3_6 --help
// `--log FILE` before any of them (or after --silent) names the update log.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace app {

struct CommandLine {
    enum class Mode { Window, Run, Silent, Help, Usage } mode = Mode::Window;
    std::string operation;
    std::vector<std::string> args;
    std::string logFile; // --log FILE; "" for the user's default update log
    std::string error;   // Mode::Usage
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Runs a command line that needs no window; returns the exit code.
int RunWithoutWindow(const CommandLine& cl, std::ostream& out, std::ostream& err);

void PrintHelp(std::ostream& out);

} // namespace app
