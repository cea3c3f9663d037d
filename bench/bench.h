// The frame-rate benchmark: one binary that orchestrates the runs and is also each measured child
// (the demo's path through the platform layer, or the bare Xlib/GLX or EGL/Wayland baseline).
#pragma once

#include <cstdint>
#include <string>

namespace qvbench {

// What a child is asked to do; parsed from its command line.
struct ChildOptions {
    bool msaa = true; // baseline only: the demo decides from the driver's extensions
    bool fullScreen = false;
    double warmupSeconds = 0.5; // after the first frame, before anything is counted
    double seconds = 2.0;       // steady-state measurement, when frames is 0
    int frames = 0;             // a fixed number of measured frames (instruction counts)
    bool pin = true;            // demo only: --no-pin skips the pin, to see what it costs
    bool wayland = false;       // baseline only: on WAYLAND_DISPLAY with EGL instead of Xlib/GLX
};

// What a child measured, printed as one "QVBENCH key=value ..." line on standard output.
struct ChildResult {
    double firstFrameMs = 0.0; // process start (as the parent saw it) to the first swap's return
    int frames = 0;
    double seconds = 0.0;
    double allocationsPerFrame = -1.0; // main thread, steady state; negative: not counted
    long peakRssKb = 0;
    int samples = 0;
    int windowWidth = 0;
    int windowHeight = 0;
    int fboWidth = 0; // the offscreen image (the demo's; the baseline's is the screen)
    int fboHeight = 0;
    int otherThreads = 0;        // threads besides the main one (the GL driver's)
    int otherThreadsAllCpus = 0; // of those, the ones free to run on every processor of the process
};

int runDemoChild(const ChildOptions& options);
int runBaselineChild(const ChildOptions& options);
int runOrchestrator(int argc, char** argv);

// Shared by both children.
int64_t monotonicNs();
double msSinceParentStart(); // QVBENCH_T0_NS in the environment, set by the parent before fork
long peakResidentKb();
void recordProcessMask(); // at the start of main, before any pin
void countOtherThreads(int* threads, int* allCpus);
void printResult(const ChildResult& result);

// With QVBENCH_PHASES set, each mark prints the time since the parent's start to standard error,
// and how the main thread spent the phase (on a processor, queued for one, blocked), followed by
// the variable's value (the orchestrator's --phases names the configuration there).
class Phases {
  public:
    explicit Phases(const char* side);
    void mark(const char* phase);

  private:
    const char* m_side;
    const char* m_label;
    bool m_enabled;
    double m_last;
    double m_lastRun;    // the main thread's time on a processor up to the last mark, ms
    double m_lastQueued; // and waiting for one
};

// Heap allocations of the main thread while counting is on (alloc_counter.cpp).
bool allocationCountingAvailable();
void markMainThread();
void startCountingAllocations();
uint64_t stopCountingAllocations(); // allocations since the start

// The overlay's status text as the demo formats it, for the baseline's glyph batch.
std::string statusText(int fps, int windowWidth, int windowHeight, int fboWidth, int fboHeight,
                       int samples);

} // namespace qvbench

// The measured frames live in functions of these names, so that callgrind can collect in them
// alone (--toggle-collect).
extern "C" void qvbench_demo_frames(int frames, double seconds, int* framesDone, double* elapsed);
extern "C" void qvbench_baseline_frames(int frames, double seconds, int* framesDone,
                                        double* elapsed);
