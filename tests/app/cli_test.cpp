#include <sstream>

#include <gtest/gtest.h>

#include "app/cli.h"
#include "app/operations.h"

namespace {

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

TEST(CommandLine, BadUsageExitsWithTwo) {
    std::ostringstream out, err;
    EXPECT_EQ(app::RunWithoutWindow(app::ParseCommandLine({"--run", "NoSuchOperation"}), out, err),
              app::kExitUsage);
    EXPECT_NE(err.str().find("NoSuchOperation"), std::string::npos);
    EXPECT_EQ(app::RunWithoutWindow(app::ParseCommandLine({"--run", "UpdateReestr", "extra"}), out, err),
              app::kExitUsage);
    EXPECT_EQ(app::RunWithoutWindow(app::ParseCommandLine({"--nope"}), out, err), app::kExitUsage);
}

TEST(CommandLine, HelpListsEveryOperationAndWhereSettingsComeFrom) {
    std::ostringstream out, err;
    EXPECT_EQ(app::RunWithoutWindow(app::ParseCommandLine({"--help"}), out, err), app::kExitOk);
    for (const auto& op : app::AllOperations())
        EXPECT_NE(out.str().find(op.name), std::string::npos) << op.name;
    EXPECT_NE(out.str().find("UPDATE_3_6_SETTINGS"), std::string::npos);
    EXPECT_NE(out.str().find("UPDATE_3_6_REGISTRY"), std::string::npos);
}

} // namespace
