// A malloc interposer for the benchmark binary: counts the main thread's heap allocations while
// counting is on and forwards everything to glibc. Defined in the executable, so it also sees the
// allocations of every shared library (Xlib, libGL, the driver). Off under AddressSanitizer,
// which brings its own allocator.
#include "bench/bench.h"

#include <atomic>
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QVBENCH_NO_INTERPOSER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QVBENCH_NO_INTERPOSER 1
#endif

namespace {

std::atomic<bool> g_counting{false};
uint64_t g_allocations = 0; // main thread only, so no atomics on the counted path
// The executable's own TLS (local-exec model): reading it never allocates.
thread_local bool t_mainThread = false;

inline void countAllocation() {
    if (t_mainThread && g_counting.load(std::memory_order_relaxed))
        ++g_allocations;
}

} // namespace

#if !defined(QVBENCH_NO_INTERPOSER)

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size) {
    countAllocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    countAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    if (size != 0)
        countAllocation();
    return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    countAllocation();
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer)
        return 12; // ENOMEM
    *result = pointer;
    return 0;
}

void free(void* pointer) {
    __libc_free(pointer);
}
}

#endif

namespace qvbench {

bool allocationCountingAvailable() {
#if defined(QVBENCH_NO_INTERPOSER)
    return false;
#else
    return true;
#endif
}

void markMainThread() {
    t_mainThread = true;
}

void startCountingAllocations() {
    g_allocations = 0;
    g_counting.store(true);
}

uint64_t stopCountingAllocations() {
    g_counting.store(false);
    return g_allocations;
}

} // namespace qvbench
