// The frame path allocates nothing on the heap: the demo's frame (renderFrame, SwapBuffers) with
// the shared WGL code under it, and rebinding the current context, counted over many frames
// after a warm-up. Counted are the main thread's heap allocations that our own code makes (the
// demo and the layer are linked into this executable), directly or through the C++ runtime;
// the GL driver's and Xlib's own are theirs (llvmpipe allocates in every frame). Seen through a
// malloc interposer in the normal build, the sanitizer runtime's allocation hook under
// AddressSanitizer, and the caller found by unwinding.
#include "platform/opengl.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "src/demo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <execinfo.h>
#include <link.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_SANITIZER_ALLOCATOR 1
// The sanitizer runtime's interface (GCC installs no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*));
#endif

namespace {

std::atomic<bool> g_counting{false};
uint64_t g_allocations = 0;
void* g_firstCaller[16] = {};
int g_firstDepth = 0;
// The executable's own TLS (local-exec model): reading it never allocates.
thread_local bool t_counted = false;
thread_local bool t_inside = false;

extern "C" char __executable_start;
extern "C" char etext;

// The address ranges of the C and C++ runtimes (and the sanitizer's), through which an
// allocation of ours reaches malloc.
struct Range {
    uintptr_t begin, end;
};
Range g_runtime[32];
int g_runtimeCount = 0;

int noteRuntime(dl_phdr_info* info, size_t, void*) {
    const char* name = info->dlpi_name ? info->dlpi_name : "";
    if (!std::strstr(name, "libstdc++") && !std::strstr(name, "libc.so") &&
        !std::strstr(name, "libasan") && !std::strstr(name, "libubsan") &&
        !std::strstr(name, "libgcc_s"))
        return 0;
    for (int i = 0; i < info->dlpi_phnum && g_runtimeCount < 32; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD && (info->dlpi_phdr[i].p_flags & PF_X))
            g_runtime[g_runtimeCount++] = {info->dlpi_addr + info->dlpi_phdr[i].p_vaddr,
                                           info->dlpi_addr + info->dlpi_phdr[i].p_vaddr +
                                               info->dlpi_phdr[i].p_memsz};
    return 0;
}

bool inRuntime(uintptr_t address) {
    for (int i = 0; i < g_runtimeCount; ++i)
        if (address >= g_runtime[i].begin && address < g_runtime[i].end)
            return true;
    return false;
}

bool inThisExecutable(uintptr_t address) {
    return address >= uintptr_t(&__executable_start) && address < uintptr_t(&etext);
}

// Whether the code that asked for the allocation is ours: the first caller outside the
// runtimes, past this hook.
inline void countAllocation() {
    if (!t_counted || t_inside || !g_counting.load(std::memory_order_relaxed))
        return;
    t_inside = true;
    void* frames[16];
    const int depth = backtrace(frames, 16);
    int i = 1; // past the interposer
#if defined(QUORVANE_SANITIZER_ALLOCATOR)
    // The runtime's backtrace, this hook, then the runtime's allocator.
    for (i = 0; i < depth && inRuntime(uintptr_t(frames[i])); ++i) {
    }
    for (; i < depth && inThisExecutable(uintptr_t(frames[i])); ++i) {
    }
#endif
    for (; i < depth; ++i) {
        const uintptr_t address = uintptr_t(frames[i]);
        if (inRuntime(address))
            continue;
        if (inThisExecutable(address)) {
            if (g_allocations++ == 0) {
                std::memcpy(g_firstCaller, frames, sizeof frames);
                g_firstDepth = depth;
            }
        }
        break;
    }
    t_inside = false;
}

} // namespace

#if defined(QUORVANE_SANITIZER_ALLOCATOR)
namespace {
void onMalloc(const volatile void*, size_t) {
    countAllocation();
}
void onFree(const volatile void*) {}
struct InstallHooks {
    InstallHooks() { __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree); }
} g_hooks;
} // namespace
#else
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
    countAllocation();
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return 12; // ENOMEM
    *result = p;
    return 0;
}
void free(void* pointer) {
    __libc_free(pointer);
}
}
#endif

namespace {

class FrameAllocations : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dl_iterate_phdr(noteRuntime, nullptr);
        void* warm[4];
        backtrace(warm, 4); // loads the unwinder, which allocates once
        platform_testing::setMessageBoxHook([](HWND, const char*, const char*, UINT) {
            return IDOK;
        });
        s_class = mainWindowClass(NULL);
        ASSERT_NE(0, RegisterClassExA(&s_class));
        g_hWnd = createMainWindow(s_class);
        ASSERT_NE(nullptr, g_hWnd);
        ASSERT_NO_THROW(createGLContext());
        ASSERT_NO_THROW(initGraphics());
        ShowWindow(g_hWnd, SW_SHOWDEFAULT);
        UpdateWindow(g_hWnd);
    }
    static void TearDownTestSuite() {
        releaseGraphics();
        destroyGLContext();
        DestroyWindow(g_hWnd);
        g_hWnd = NULL;
        UnregisterClassA(s_class.lpszClassName, NULL);
        platform_testing::setMessageBoxHook(nullptr);
    }
    // One frame as WinMain's loop draws it, after the messages waiting.
    static void frame() {
        MSG msg = {};
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        updateFrameRateCount(sampleFrameTime());
        renderFrame();
        SwapBuffers(g_hDC);
        wglMakeCurrent(g_hDC, g_hRC);
        wglGetCurrentContext();
    }
    static WNDCLASSEXA s_class;
};
WNDCLASSEXA FrameAllocations::s_class;

TEST_F(FrameAllocations, NoFrameAllocatesOnTheHeap) {
    // Caches of the driver and the layer fill in the first frames.
    for (int i = 0; i < 30; ++i)
        frame();
    const int frames = 200;
    t_counted = true;
    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < frames; ++i)
        frame();
    g_counting = false;
    t_counted = false;
    EXPECT_EQ(0u, g_allocations)
        << g_allocations << " heap allocations by our code in " << frames
        << " frames (renderFrame, SwapBuffers, wglMakeCurrent): a frame must allocate nothing";
    if (g_allocations) {
        std::fprintf(stderr, "the first one's stack:\n");
        backtrace_symbols_fd(g_firstCaller, g_firstDepth, 2);
    }
}

} // namespace
