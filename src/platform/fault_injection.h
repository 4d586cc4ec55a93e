// A hook for the tests that prove the update survives being killed: with
// UPDATE_3_6_CRASH_AT=N in the environment, the process ends at the Nth fault
// point as a power cut or a kill would end it (no destructors, no clean-up,
// nothing flushed that was not flushed already). Fault points sit after each
// journal record and after each change to the installation.
//
// Only builds with UPDATER_FAULT_INJECTION (the test builds) have the hook;
// elsewhere FaultPoint() does nothing and the variable is not read.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr int kFaultExitCode = 86;

void FaultPoint();

// How many fault points this process has passed (0 without the hook).
uint64_t FaultPointsPassed();

} // namespace platform
