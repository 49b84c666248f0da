// Counts the allocations made by the calling thread while counting is on.
#pragma once

#include <cstdint>

namespace allocs {
void Start();
// Stops counting; returns the allocations since Start.
std::uint64_t Stop();
}  // namespace allocs
