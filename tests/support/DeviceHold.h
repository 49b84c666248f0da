// A device that holds the program's output back: it stops it with XOFF once it has taken
// `afterLines` lines of a reception ("DE"), and lets it go only when the test releases it
// (zunsim::Simulator::releaseHold), however long the test runs.
#pragma once

#include <chrono>

#include "zun_sim.h"

namespace testsupport {

inline zunsim::Faults HoldOutputAfter(int afterLines) {
    zunsim::Faults faults;
    faults.xoffHold = std::chrono::hours(1);
    faults.xoffAfterLines = afterLines;
    return faults;
}

}  // namespace testsupport
