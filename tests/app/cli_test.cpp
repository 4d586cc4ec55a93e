/*
 * Checks how app::ParseCommandLine turns an argument list into a mode, an operation with its
 * arguments and an optional update log file, and how app::RunWithoutWindow answers those modes
 * with exit codes and help text. The table test walks each placement of --log through the parser,
 * so a change in the order the parser reads --log, --silent and --run shows up case by case.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "app/cli.h"
#include "app/operations.h"

namespace {

// An empty list opens the window, --run without an operation name is Usage, and an unknown option
// is Usage rather than being skipped.
TEST(CommandLine, ParsesItsForms) {
    using Mode = app::CommandLine::Mode;
    EXPECT_EQ(app::ParseCommandLine({}).mode, Mode::Window);
    EXPECT_EQ(app::ParseCommandLine({"--help"}).mode, Mode::Help);
    auto run = app::ParseCommandLine({"--run", "CopyRes", "/x"});
    EXPECT_EQ(run.mode, Mode::Run);
    EXPECT_EQ(run.operation, "CopyRes");
    EXPECT_EQ(run.args, std::vector<std::string>{"/x"});
    EXPECT_EQ(app::ParseCommandLine({"--run"}).mode, Mode::Usage);
    EXPECT_EQ(app::ParseCommandLine({"--bogus"}).mode, Mode::Usage);
}

// --log FILE comes before the form, or after --silent; elsewhere it is an
// argument of its own (an operation's, or an unknown one).
TEST(CommandLine, TheUpdateLogIsNamedBeforeTheFormOrAfterSilent) {
    using Mode = app::CommandLine::Mode;
    // runArgs is compared only for Run cases; mode and logFile are compared for every case.
    struct Case {
        std::vector<std::string> args;
        Mode mode;
        std::string logFile;
        std::vector<std::string> runArgs;
    };
    // A repeated --log is Usage yet keeps the first file name, while an empty name is refused like
    // a missing one and keeps none.
    const Case cases[] = {
        {{"--log", "u.log"}, Mode::Window, "u.log", {}},
        {{"--log", "u.log", "--silent"}, Mode::Silent, "u.log", {}},
        {{"--silent", "--log", "u.log"}, Mode::Silent, "u.log", {}},
        {{"--log", "u.log", "--run", "CopyRes", "--log"}, Mode::Run, "u.log", {"--log"}},
        {{"--run", "CopyRes", "--log", "x"}, Mode::Run, "", {"--log", "x"}},
        {{"--log"}, Mode::Usage, "", {}},
        {{"--log", ""}, Mode::Usage, "", {}},
        {{"--log", "a", "--log", "b"}, Mode::Usage, "a", {}},
        {{"--silent", "--log", "a", "--log", "b"}, Mode::Usage, "a", {}},
        {{"--help", "--log", "a"}, Mode::Help, "", {}}, // help reads nothing after it
    };
    for (const auto& c : cases) {
        const auto cl = app::ParseCommandLine(c.args);
        // The joined arguments go into every failure message, so a failing row names its own
        // input.
        std::string shown;
        for (const auto& a : c.args)
            shown += " " + a;
        EXPECT_EQ(cl.mode, c.mode) << shown;
        EXPECT_EQ(cl.logFile, c.logFile) << shown;
        if (c.mode == Mode::Run) {
            EXPECT_EQ(cl.args, c.runArgs) << shown;
        }
    }
}

// kExitUsage covers an unknown operation (which is named on the error stream), an operation given
// too many arguments, and an unknown option.
TEST(CommandLine, BadUsageExitsWithTwo) {
    std::ostringstream out, err;
    EXPECT_EQ(app::RunWithoutWindow(app::ParseCommandLine({"--run", "NoSuchOperation"}), out, err),
              app::kExitUsage);
    EXPECT_NE(err.str().find("NoSuchOperation"), std::string::npos);
    EXPECT_EQ(app::RunWithoutWindow(app::ParseCommandLine({"--run", "UpdateReestr", "extra"}), out, err),
              app::kExitUsage);
    EXPECT_EQ(app::RunWithoutWindow(app::ParseCommandLine({"--nope"}), out, err), app::kExitUsage);
}

// Every entry of AllOperations must appear in the help, so a newly added operation is checked with
// no edit here.
TEST(CommandLine, HelpListsEveryOperationAndWhereSettingsComeFrom) {
    std::ostringstream out, err;
    EXPECT_EQ(app::RunWithoutWindow(app::ParseCommandLine({"--help"}), out, err), app::kExitOk);
    for (const auto& op : app::AllOperations())
        EXPECT_NE(out.str().find(op.name), std::string::npos) << op.name;
    EXPECT_NE(out.str().find("UPDATE_3_6_SETTINGS"), std::string::npos);
    EXPECT_NE(out.str().find("UPDATE_3_6_REGISTRY"), std::string::npos);
}

} // namespace
