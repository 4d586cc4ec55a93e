#include "platform/fault_injection.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace platform {

#ifdef UPDATER_FAULT_INJECTION

namespace {

std::atomic<uint64_t> passed{0};

uint64_t CrashAt() {
    static const uint64_t at = [] {
        const char* v = std::getenv("UPDATE_3_6_CRASH_AT");
        if (!v || !*v)
            return uint64_t{0};
        try {
            return static_cast<uint64_t>(std::stoull(v));
        } catch (const std::exception&) {
            return uint64_t{0};
        }
    }();
    return at;
}

} // namespace

void FaultPoint() {
    const uint64_t n = ++passed;
    if (n == CrashAt())
        std::_Exit(kFaultExitCode);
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
