/*
 * Builds the Runtime step by step. The executable's directory comes first, then the settings found
 * from it. The settings then give the ODBC driver, the registry hive path, and the update log's
 * masked passwords, so they must load before all three.
 */
#include "app/runtime.h"

#include "platform/db/database.h"
#include "platform/paths.h"

namespace app {

Runtime LoadRuntime(const std::string& logFile) {
    Runtime rt;
    rt.env.updaterDir = platform::ExecutableDir();
    rt.env.settings = platform::Settings::Load(platform::SettingsPath(rt.env.updaterDir));
    platform::db::SetOdbcDriver(rt.env.settings.odbcDriver);
    rt.registry = platform::MakeSystemRegistry(platform::HivePath(rt.env.settings));
    // env holds raw pointers to objects the unique_ptrs own. Moving rt on return keeps those
    // objects where they are, so the pointers stay valid as long as the Runtime lives.
    rt.env.registry = rt.registry.get();
    rt.updateLog =
        std::make_unique<platform::UpdateLog>(logFile.empty() ? platform::UpdateLog::DefaultPath() : logFile);
    rt.updateLog->SetSecrets(
        {rt.env.settings.archivePassword, rt.env.settings.mainDbPassword, rt.env.settings.planDbPassword});
    rt.env.updateLog = rt.updateLog.get();
    return rt;
}

} // namespace app
