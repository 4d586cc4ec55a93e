// Every test process starts from the same environment: a fixed locale and
// time zone, and settings and registry paths that point nowhere, so a test
// never reads or writes the settings or registry of the user running it.
// Tests that need either make their own in a temporary folder. The update
// log of runs that name none goes to a folder of the tests' own.
#include <cstdlib>
#include <ctime>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        setenv("LANG", "C.UTF-8", 1);
        setenv("TZ", "UTC", 1);
        tzset();
        setenv("UPDATE_3_6_SETTINGS", "/nonexistent/update_3_6.ini", 1);
        setenv("UPDATE_3_6_REGISTRY", "/nonexistent/registry.reg", 1);
        setenv("XDG_STATE_HOME", "/tmp/update_3_6_tests_state", 1);
        setenv("UPDATE_3_6_EXE", UPDATER_TEST_EXE, 0);
        setenv("UPDATER_TOOLS_DIR", UPDATER_TEST_TOOLS_DIR, 0);
    }
};

const TestEnvironment kEnvironment;

} // namespace
