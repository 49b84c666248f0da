// content.h: what the device sends, as pure functions of its configuration.
#pragma once

#include <string>

#include "zun_sim.h"

namespace zunsim::detail {

// A dump ready to go out: its bytes, and whether the device hangs up after them.
struct PlannedDump {
    std::string bytes;
    bool hangUp = false;
};

PlannedDump planDump(const Config& config, Dump kind);

// The line end of the configured fault, as bytes.
std::string lineEndBytes(LineEnd end);

// True for a line that ends the data: "END" and eight underscores at its end.
bool isEndMarker(const std::string& line);

}  // namespace zunsim::detail
