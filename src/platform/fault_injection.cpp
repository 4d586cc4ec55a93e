#include "platform/fault_injection.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace platform {

#ifdef UPDATER_FAULT_INJECTION

namespace {

std::atomic<uint64_t> passed{0};

uint64_t Number(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v)
        return 0;
    try {
        return static_cast<uint64_t>(std::stoull(v));
    } catch (const std::exception&) {
        return 0;
    }
}

std::string Text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Read at every point, not once: a process that forks (a benchmark) sets
// them in the child after the parent has passed points of its own.
struct Settings {
    uint64_t crashAt = Number("UPDATE_3_6_CRASH_AT");
    uint64_t pauseAt = Number("UPDATE_3_6_PAUSE_AT");
    std::string pauseFile = Text("UPDATE_3_6_PAUSE_FILE");
};

void CountAtExit() {
    static const std::string countFile = Text("UPDATE_3_6_FAULT_COUNT_FILE");
    // Registered once the name is complete, so it runs before the name goes.
    static const bool registered =
        !countFile.empty() && std::atexit([] { std::ofstream(countFile) << passed.load() << "\n"; }) == 0;
    (void)registered;
}

void Pause(const std::string& file) {
    std::ofstream(file) << "paused\n";
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::error_code ec;
    while (std::filesystem::exists(file, ec) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace

void FaultPoint() {
    CountAtExit();
    const Settings s;
    const uint64_t n = ++passed;
    if (n == s.crashAt)
        std::_Exit(kFaultExitCode);
    if (n == s.pauseAt && !s.pauseFile.empty())
        Pause(s.pauseFile);
}

uint64_t FaultPointsPassed() {
    return passed;
}

bool FaultPauseArmed() {
    const Settings s;
    return s.pauseAt != 0 && !s.pauseFile.empty();
}

#else

void FaultPoint() {}

uint64_t FaultPointsPassed() {
    return 0;
}

bool FaultPauseArmed() {
    return false;
}

#endif

} // namespace platform
