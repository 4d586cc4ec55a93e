/*
 * Turns the argument list into a CommandLine and runs the windowless modes. ParseCommandLine pulls
 * a leading --log FILE out first, then picks the mode from the first remaining argument.
 * RunWithoutWindow either prints help or a usage error, or it finds the operation and loads the
 * runtime. It then builds the main form with a ConsolePort hooked to its log and message queue,
 * and runs the operation inside RunHandler. Afterwards it drains posted messages, closes the form
 * and appends the outcome to the update log.
 */
#include "app/cli.h"

#include <iostream>

#include "app/console_port.h"
#include "app/operations.h"
#include "app/runtime.h"
#include "platform/paths.h"
#include "window/handler_guard.h"
#include "window/update_record.h"

namespace app {

namespace {

// Only for the help text; it describes the platform's default log location, not a path in use.
std::string UpdateLogDefaultText() {
#ifdef _WIN32
    return "%LOCALAPPDATA%\\update_3_6\\update.log";
#else
    return "$XDG_STATE_HOME/update_3_6/update.log, ~/.local/state when XDG_STATE_HOME is unset";
#endif
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& all) {
    CommandLine cl;
    // Each usage error sets Mode::Usage and the message and returns a copy of cl, so parsing stops
    // at once; fields set earlier, such as logFile, stay filled.
    auto usage = [&cl](std::string error) {
        cl.mode = CommandLine::Mode::Usage;
        cl.error = std::move(error);
        return cl;
    };
    // --log FILE comes before the rest (and may follow --silent).
    std::vector<std::string> args;
    for (size_t i = 0; i < all.size(); ++i) {
        // --log is taken only while nothing, or just --silent, has been kept. For example,
        // "--silent --log f" sets logFile to f, but in "--run x --log f" both "--log" and "f"
        // become arguments of operation x.
        const bool leading = args.empty() || (args.size() == 1 && args[0] == "--silent");
        if (all[i] != "--log" || !leading) {
            args.push_back(all[i]);
            continue;
        }
        if (i + 1 >= all.size() || all[i + 1].empty())
            return usage("--log needs a file name");
        if (!cl.logFile.empty())
            return usage("--log is given twice");
        cl.logFile = all[++i];
    }
    // No arguments left (none at all, or only --log FILE) keeps Mode::Window.
    if (args.empty())
        return cl;
    const std::string& first = args[0];
    if (first == "--help" || first == "-h") {
        cl.mode = CommandLine::Mode::Help;
    } else if (first == "--silent") {
        cl.mode = CommandLine::Mode::Silent;
        if (args.size() > 1)
            return usage("--silent takes no arguments");
    } else if (first == "--run") {
        if (args.size() < 2)
            return usage("--run needs the name of an operation");
        cl.mode = CommandLine::Mode::Run;
        cl.operation = args[1];
        // Everything after the name goes to the operation; the count is checked later against its
        // minArgs and maxArgs.
        cl.args.assign(args.begin() + 2, args.end());
    } else {
        return usage("unknown argument " + first);
    }
    return cl;
}

void PrintHelp(std::ostream& out) {
    out << "Usage:\n"
           "  update_3_6                      open the updater's window\n"
           "  update_3_6 --silent             run the update without a window; exit 0 only when it "
           "completed\n"
           "  update_3_6 --run NAME [ARG...]  run one operation of the main window without a window\n"
           "  update_3_6 --help               this text\n"
           "  --log FILE                      before any of these: the update log to append to\n"
           "\nOperations:\n";
    for (const auto& op : AllOperations()) {
        // The description column is 34 wide. A 20-character head gets 14 spaces; a 40-character
        // head ends its line and the description starts 34 spaces in on the next one.
        std::string head = "  " + op.name + (op.args.empty() ? "" : " " + op.args);
        // A long head puts its description on a line of its own, in the same column.
        out << head << (head.size() < 34 ? std::string(34 - head.size(), ' ') : "\n" + std::string(34, ' '))
            << op.description << '\n';
    }
    out << "\nLog lines go to standard output, message boxes to standard error as \"caption: text\";\n"
           "questions get the answer that changes nothing (abort, cancel).\n"
           "Exit codes: 0 done, 1 failed, 2 bad usage.\n"
           "\nEvery run appends its log, the causes behind its failures and its outcome to the update\n"
           "log (--log FILE, else " +
               UpdateLogDefaultText() +
               ").\n"
               "\nSettings: update_3_6.ini beside the executable, or the file named by "
               "UPDATE_3_6_SETTINGS.\n";
#ifdef _WIN32
    out << "Registry: HKEY_CURRENT_USER\\Software.\n";
#else
    out << "Registry: the hive file named by UPDATE_3_6_REGISTRY, else [registry] hive in the settings,\n"
           "else $XDG_CONFIG_HOME/update_3_6/registry.reg (~/.config when XDG_CONFIG_HOME is unset).\n";
#endif
}

namespace {

// Returns the first match, so when two subsystems register the same name, the one registered
// earlier wins; nullptr when none matches.
const Operation* FindOperation(const std::string& name) {
    for (const auto& op : AllOperations())
        if (op.name == name)
            return &op;
    return nullptr;
}

} // namespace

int RunWithoutWindow(const CommandLine& cl, std::ostream& out, std::ostream& err) {
    switch (cl.mode) {
    case CommandLine::Mode::Help:
        PrintHelp(out);
        return kExitOk;
    case CommandLine::Mode::Usage:
        err << "update_3_6: " << cl.error << " (see --help)" << std::endl;
        return kExitUsage;
    case CommandLine::Mode::Window:
        err << "update_3_6: the window cannot be opened from here" << std::endl;
        return kExitUsage;
    case CommandLine::Mode::Run:
    case CommandLine::Mode::Silent:
        break;
    }

    // --silent runs as an ad hoc operation taking no arguments: it clicks the update button and
    // exits 0 only when the form reports the update completed.
    Operation update{"--silent", "", "", 0, 0, [](window::TfmMain& fm, const std::vector<std::string>&) {
                         fm.Button3Click();
                         return fm.UpdateCompleted() ? kExitOk : kExitFailed;
                     }};
    const Operation* op = cl.mode == CommandLine::Mode::Silent ? &update : FindOperation(cl.operation);
    if (!op) {
        err << "update_3_6: no operation named " << cl.operation << " (see --help)" << std::endl;
        return kExitUsage;
    }
    // A wrong argument count is a usage error (2), reported before the runtime is loaded.
    if (cl.args.size() < op->minArgs || cl.args.size() > op->maxArgs) {
        err << "update_3_6: usage: --run " << op->name << (op->args.empty() ? "" : " " + op->args)
            << std::endl;
        return kExitUsage;
    }

    Runtime rt;
    try {
        // A runtime that cannot be loaded counts as a failure (1), not as bad usage.
        rt = LoadRuntime(cl.logFile);
    } catch (const std::exception& e) {
        err << "update_3_6: " << e.what() << std::endl;
        return kExitFailed;
    }

    window::TDM dm;
    ConsolePort port(out, err);
    window::TfmMain fm(dm, port, rt.env);
    // The port prints ListBox1's lines as they arrive and delivers posted messages to the form's
    // WndProc; all three hooks are in place before the update record and the handler start.
    port.Watch(fm.ListBox1);
    fm.ListBox1.AddListener(&port);
    port.SetTarget([&fm](const window::WindowMessage& m) { fm.WndProc(m); });
    const bool silent = cl.mode == CommandLine::Mode::Silent;
    window::UpdateRecord record(fm, silent ? "--silent" : "--run " + op->name);

    // Must precede the handler, because the dialog consumes the stored answer.
    if (op->argumentAnswersFileDialog)
        port.AnswerFileDialog(cl.args.empty() ? std::nullopt : std::optional<std::string>(cl.args[0]));

    int code = kExitFailed;
    // In silent mode an interrupted update is recovered first, inside the same handler. When
    // RunHandler reports false, the exit code becomes 1 whatever the operation returned.
    bool ok = window::RunHandler(port, [&] {
        if (silent)
            fm.RecoverInterruptedUpdate();
        code = op->run(fm, cl.args);
    });
    // The message loop runs again once the handler has returned.
    port.ProcessMessages();
    // The form closes only after messages posted during the handler have been delivered.
    fm.FormClose();
    if (!ok)
        code = kExitFailed;
    // Silent runs record the form's own outcome, --run records only the exit code.
    record.Finish(silent ? window::UpdateRecord::OutcomeOf(fm)
                         : "Итог: код завершения " + std::to_string(code));
    // Detaches the port before the form, which is destroyed ahead of it, leaves scope.
    fm.ListBox1.RemoveListener(&port);
    return code;
}

} // namespace app
