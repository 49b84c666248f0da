// The allocation counter: the C allocation functions replaced by ones that count, then hand the
// work to the C library's own. Linked into a benchmark as an object file, so that these
// definitions take the place of the library's in the whole process (the standard library's
// operator new calls them as well).
#include "alloc_count.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_all{0};
// Plain data in the program's own thread-local block: reading it never allocates.
thread_local std::uint64_t t_mine = 0;

void Count() {
    if (!g_counting.load(std::memory_order_relaxed)) return;
    g_all.fetch_add(1, std::memory_order_relaxed);
    ++t_mine;
}

}  // namespace

void allocs::Start() {
    g_all = 0;
    t_mine = 0;
    g_counting = true;
}

allocs::Counts allocs::Stop() {
    g_counting = false;
    return {t_mine, g_all.load()};
}

extern "C" {

void* malloc(std::size_t size) {
    Count();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    Count();
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size) {
    Count();
    return __libc_realloc(p, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    Count();
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"
