// The updater as support staff use it: the executable copied alone into a
// folder with res/ beside it, run without a window against a kit and a
// registry hive in a temporary folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/archives.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace testing_support {

inline const std::string kCopiedPassword = "Zx8Cv7Bn6Mm5Lk4Jh3Gf2Ds1Aq9Wp0Ee";

class CopiedUpdater : public ::testing::Test {
protected:
    void SetUp() override {
        const char* exe = std::getenv("UPDATE_3_6_EXE");
        ASSERT_NE(exe, nullptr);
        InstallUpdater("support");
        kit = d.str() + "kit/";
        d.write("kit/ВУС дорвет/dorvet.exe", "MZ");
        d.write("kit/ВУС дорвет/base/MainBase.accdb", "db");
        auto key = platform::MakeHiveRegistry(d.file("registry.reg"))->Open();
        key->WriteString("vus_dorvet", "ProgrammPath", kit + "ВУС дорвет/");
        key->WriteString("vus_dorvet", "ProgrammVersion", "3.5");
        std::filesystem::create_directories(d.path() / "cwd");
    }

    // A copy of the updater in `folder` (below the test's folder) with its
    // settings and an empty res/.
    void InstallUpdater(const std::string& folder) {
        std::filesystem::create_directories(d.path() / folder / "res");
        std::filesystem::copy_file(std::getenv("UPDATE_3_6_EXE"), d.path() / folder / "update_3_6",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(d.path() / folder / "update_3_6", std::filesystem::perms::owner_all);
        d.write(folder + "/update_3_6.ini", "[archive]\npassword = " + kCopiedPassword + "\n");
    }

    // The command line that runs the copied executable with the settings
    // beside it (the test environment's UPDATE_3_6_SETTINGS is taken away),
    // the temporary hive, the update log in state/ and `env` (NAME=VALUE ...).
    std::string Command(const std::string& args, const std::string& env = "",
                        const std::string& folder = "support") const {
        return "cd " + Quote(d.file("cwd")) +
               " && env -u UPDATE_3_6_SETTINGS UPDATE_3_6_REGISTRY=" + Quote(d.file("registry.reg")) +
               " XDG_STATE_HOME=" + Quote(d.file("state")) + " " + env + " " +
               Quote(d.file(folder + "/update_3_6")) + " " + args;
    }

    Outcome Run(const std::string& args, const std::string& env = "", const std::string& folder = "support") {
        return RunCaught(Command(args, env, folder), d);
    }

    std::string Version(const std::string& section) {
        return platform::MakeHiveRegistry(d.file("registry.reg"))
            ->Open()
            ->ReadString(section, "ProgrammVersion", "-");
    }

    TempDir d;
    std::string kit;
};

} // namespace testing_support
