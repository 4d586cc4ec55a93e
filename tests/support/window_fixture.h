// A main window on a hive registry in a temporary folder, driven headless.
#pragma once

#include <memory>

#include "platform/registry.h"
#include "support/headless_port.h"
#include "support/temp_dir.h"
#include "window/TfmMain.h"

namespace testing_support {

class WindowFixture {
public:
    explicit WindowFixture(platform::Settings settings = {}) {
        hivePath = dir.file("registry.reg");
        registry = platform::MakeHiveRegistry(hivePath);
        window::Environment env;
        env.settings = std::move(settings);
        env.registry = registry.get();
        env.updaterDir = dir.str() + "updater" + platform::PathDelim();
        std::filesystem::create_directories(platform::ToFsPath(env.updaterDir));
        fm = std::make_unique<window::TfmMain>(dm, port, env);
        port.target = [this](const window::WindowMessage& m) { fm->WndProc(m); };
    }

    // Writes the hive file with the given body after the header line.
    void WriteHive(const std::string& body) const {
        dir.write("registry.reg", "Windows Registry Editor Version 5.00\r\n\r\n" + body);
    }

    std::string Read(const std::string& section, const std::string& name, const std::string& def = "<none>") {
        return registry->Open()->ReadString(section, name, def);
    }

    TempDir dir;
    std::string hivePath;
    std::unique_ptr<platform::Registry> registry;
    window::TDM dm;
    HeadlessPort port;
    std::unique_ptr<window::TfmMain> fm;
};

} // namespace testing_support
