// Operations of the main window reachable from the command line
// (update_3_6 --run NAME [ARG...]). Each subsystem registers its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "window/TfmMain.h"

namespace app {

// Exit codes of the command line.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct Operation {
    std::string name;
    std::string args;        // for --help, e.g. "DIR"
    std::string description; // one line for --help
    size_t minArgs = 0;
    size_t maxArgs = 0;
    // Runs the operation; returns the exit code.
    std::function<int(window::TfmMain&, const std::vector<std::string>&)> run;
    // The first argument, when given, answers the operation's file dialog;
    // without it the dialog is cancelled.
    bool argumentAnswersFileDialog = false;
};

using OperationTable = std::vector<Operation>;

void RegisterShellOperations(OperationTable& table);
void RegisterInstallOperations(OperationTable& table);
void RegisterDownloadOperations(OperationTable& table);
void RegisterMaintenanceOperations(OperationTable& table);
void RegisterDatabaseOperations(OperationTable& table);
void RegisterTransferOperations(OperationTable& table);
void RegisterReferenceOperations(OperationTable& table); // addresses, categories, training plan

// The database password that a command line names: "main" and "plan" take
// the settings' passwords, "none" the empty one. False for any other name
// (a password itself never stands on a command line).
bool DatabasePassword(const window::TfmMain& fm, const std::string& name, std::string& password);

const OperationTable& AllOperations();

} // namespace app
