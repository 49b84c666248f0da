// A replaced global operator new that counts the calling thread's allocations.
#include "alloc_count.h"

#include <cstdlib>
#include <new>

namespace {
// Both are thread_local, so only the thread that called Start counts its own allocations.
thread_local bool t_counting = false;
thread_local std::uint64_t t_count = 0;
}  // namespace

void allocs::Start() {
    t_count = 0;
    t_counting = true;
}

std::uint64_t allocs::Stop() {
    t_counting = false;
    return t_count;
}

void* operator new(std::size_t size) {
    if (t_counting) ++t_count;
    // A size of 0 is requested as 1, since malloc(0) may return null. A null result throws
    // bad_alloc.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    // Routes through the plain form, so each new[] counts once.
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
