// Counts heap allocations while counting is on: every malloc, calloc, realloc and aligned
// allocation of the process, which takes in every form of operator new (plain, array, aligned,
// nothrow), since the standard library's operator new allocates through malloc.
#pragma once

#include <cstdint>

namespace allocs {

struct Counts {
    std::uint64_t thisThread = 0;  // by the thread that called Start and Stop
    std::uint64_t allThreads = 0;  // by every thread of the process
};

// Resets both counts and starts counting.
void Start();
// Stops counting; returns the allocations since Start.
Counts Stop();

}  // namespace allocs
