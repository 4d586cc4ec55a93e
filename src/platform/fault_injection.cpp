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

struct Settings {
    uint64_t crashAt = Number("UPDATE_3_6_CRASH_AT");
    uint64_t pauseAt = Number("UPDATE_3_6_PAUSE_AT");
    std::string pauseFile = Text("UPDATE_3_6_PAUSE_FILE");
    std::string countFile = Text("UPDATE_3_6_FAULT_COUNT_FILE");

    static const Settings& Get() {
        static const Settings s;
        // Registered once the settings are complete, so it runs before they go.
        static const bool counted =
            !s.countFile.empty() &&
            std::atexit([] { std::ofstream(Get().countFile) << passed.load() << "\n"; }) == 0;
        (void)counted;
        return s;
    }
};

void Pause(const std::string& file) {
    std::ofstream(file) << "paused\n";
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::error_code ec;
    while (std::filesystem::exists(file, ec) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace

void FaultPoint() {
    const Settings& s = Settings::Get();
    const uint64_t n = ++passed;
    if (n == s.crashAt)
        std::_Exit(kFaultExitCode);
    if (n == s.pauseAt && !s.pauseFile.empty())
        Pause(s.pauseFile);
}

uint64_t FaultPointsPassed() {
    return passed;
}

#else

void FaultPoint() {}

uint64_t FaultPointsPassed() {
    return 0;
}

#endif

} // namespace platform
