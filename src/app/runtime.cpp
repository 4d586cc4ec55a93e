#include "app/runtime.h"

#include "platform/db/database.h"
#include "platform/paths.h"

namespace app {

Runtime LoadRuntime() {
    Runtime rt;
    rt.env.updaterDir = platform::ExecutableDir();
    rt.env.settings = platform::Settings::Load(platform::SettingsPath(rt.env.updaterDir));
    platform::db::SetOdbcDriver(rt.env.settings.odbcDriver);
    rt.registry = platform::MakeSystemRegistry(platform::HivePath(rt.env.settings));
    rt.env.registry = rt.registry.get();
    return rt;
}

} // namespace app
