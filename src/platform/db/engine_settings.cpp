/*
 * Keeps one process-wide ODBC driver name behind a mutex; setting an empty name restores
 * kDefaultOdbcDriver, and readers get a copy.
 */
#include <mutex>

#include "platform/db/database.h"

namespace platform::db {

namespace {

std::mutex mutex;
std::string& Driver() {
    static std::string driver(kDefaultOdbcDriver);
    return driver;
}

} // namespace

void SetOdbcDriver(std::string name) {
    std::lock_guard lock(mutex);
    Driver() = name.empty() ? std::string(kDefaultOdbcDriver) : std::move(name);
}

std::string OdbcDriver() {
    std::lock_guard lock(mutex);
    return Driver();
}

} // namespace platform::db
