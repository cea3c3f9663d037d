// The measured demo: WinMain's start-up and message loop, step for step, through the platform
// layer. WinMain itself runs until WM_QUIT and keeps its loop private, so the same calls are made
// here in the same order, with the clock around them.
#include "bench/bench.h"

#include "platform/testing.h"
#include "src/demo.h"

#include <cstdio>
#include <exception>

extern "C" const char __ehdr_start[] __attribute__((visibility("hidden")));

namespace {

const char* const WINDOW_CLASS_NAME = "GLWindowClass";

// One pass of WinMain's loop; false once WM_QUIT was taken.
bool loopOnce(MSG& msg, bool* rendered) {
    *rendered = false;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT)
            return false;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    if (!g_hasFocus) {
        WaitMessage();
        return true;
    }
    float dt = sampleFrameTime();
    updateFrameRateCount(dt);
    renderFrame();
    SwapBuffers(g_hDC);
    *rendered = true;
    return true;
}

// Frames until the count or the time is reached; returns the frames rendered.
int runFrames(int frames, double seconds, double* elapsed) {
    MSG msg = {};
    const int64_t start = qvbench::monotonicNs();
    const int64_t limit = start + static_cast<int64_t>(seconds * 1e9);
    int done = 0;
    for (;;) {
        if (frames > 0 ? done >= frames : qvbench::monotonicNs() >= limit)
            break;
        bool rendered = false;
        if (!loopOnce(msg, &rendered))
            break;
        if (rendered)
            ++done;
    }
    *elapsed = static_cast<double>(qvbench::monotonicNs() - start) / 1e9;
    return done;
}

} // namespace

extern "C" __attribute__((noinline)) void qvbench_demo_frames(int frames, double seconds,
                                                              int* framesDone, double* elapsed) {
    *framesDone = runFrames(frames, seconds, elapsed);
}

namespace qvbench {

int runDemoChild(const ChildOptions& options) {
    Phases phases("demo");
    // The single-sampled runs switch multisampling off in the driver; the demo warns in a box.
    platform_testing::setMessageBoxHook([](HWND, const char*, const char*, UINT) { return IDOK; });

    HINSTANCE hInstance = reinterpret_cast<HINSTANCE>(const_cast<char*>(__ehdr_start));
    WNDCLASSEXA wc = mainWindowClass(hInstance);
    if (!RegisterClassExA(&wc)) {
        std::fprintf(stderr, "bench: RegisterClassExA failed\n");
        return 1;
    }
    phases.mark("RegisterClassExA");
    g_hWnd = createMainWindow(wc);
    if (!g_hWnd) {
        std::fprintf(stderr, "bench: createMainWindow failed\n");
        return 1;
    }
    phases.mark("createMainWindow");
    if (options.pin)
        pinThreadToLowestProcessor();
    phases.mark("pinThreadToLowestProcessor");
    try {
        createGLContext();
        phases.mark("createGLContext");
        initGraphics();
        phases.mark("initGraphics");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench: start-up failed: %s\n", error.what());
        return 1;
    }
    ShowWindow(g_hWnd, SW_SHOWDEFAULT);
    UpdateWindow(g_hWnd);
    phases.mark("ShowWindow");

    ChildResult result;
    double elapsed = 0.0;
    if (runFrames(1, 0.0, &elapsed) != 1) {
        std::fprintf(stderr, "bench: the demo rendered no frame\n");
        return 1;
    }
    result.firstFrameMs = msSinceParentStart();
    phases.mark("first frame");

    if (options.fullScreen)
        toggleFullScreen();
    runFrames(0, options.warmupSeconds, &elapsed);

    startCountingAllocations();
    qvbench_demo_frames(options.frames, options.seconds, &result.frames, &result.seconds);
    const uint64_t allocations = stopCountingAllocations();
    if (allocationCountingAvailable() && result.frames > 0)
        result.allocationsPerFrame = static_cast<double>(allocations) / result.frames;
    result.peakRssKb = peakResidentKb();
    countOtherThreads(&result.otherThreads, &result.otherThreadsAllCpus);
    result.samples = g_fboSamples;
    result.windowWidth = g_windowWidth;
    result.windowHeight = g_windowHeight;
    result.fboWidth = g_fboWidth;
    result.fboHeight = g_fboHeight;
    printResult(result);

    // As WinMain ends: the window goes, WM_QUIT follows, then the context.
    DestroyWindow(g_hWnd);
    MSG msg = {};
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE) && msg.message != WM_QUIT)
        DispatchMessageA(&msg);
    destroyGLContext();
    UnregisterClassA(WINDOW_CLASS_NAME, hInstance);
    return 0;
}

} // namespace qvbench
