// A hook for the tests that prove an update survives being interrupted. With
// UPDATE_3_6_CRASH_AT=N in the environment the process ends at the Nth fault
// point the way a kill or a power cut ends it: no destructors, no clean-up,
// nothing flushed that was not flushed already. Fault points sit after each
// journal record and after each change to the installation.
//
// Two more variables serve the tests around it: UPDATE_3_6_PAUSE_AT=N with
// UPDATE_3_6_PAUSE_FILE=F makes the Nth point create F and wait while F exists
// (another updater can then be started against an update in progress), and
// UPDATE_3_6_FAULT_COUNT_FILE=F writes the number of points passed into F when
// the process exits normally.
//
// Only builds with UPDATER_FAULT_INJECTION (the test builds) have the hook;
// elsewhere FaultPoint() does nothing and no variable is read.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr int kFaultExitCode = 86;

void FaultPoint();

// How many fault points this process has passed (0 without the hook).
uint64_t FaultPointsPassed();

// Whether a pause is set (UPDATE_3_6_PAUSE_AT and UPDATE_3_6_PAUSE_FILE): a
// pause must hold the whole update still, so work that would go on other
// threads is done on the one that pauses.
bool FaultPauseArmed();

} // namespace platform
