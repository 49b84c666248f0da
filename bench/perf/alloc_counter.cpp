// A replaced global operator new that counts the allocations of every thread while counting is
// on. In a file of its own, so that no allocation is inlined beside its release.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace perf {
std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace perf

void* operator new(std::size_t size) {
    if (perf::g_counting.load(std::memory_order_relaxed))
        perf::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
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
