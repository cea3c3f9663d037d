// Entry of the benchmark binary: a child measures one configuration of the demo or the baseline;
// without --child the binary orchestrates the whole run and prints the tables.
#include "bench/bench.h"

#include <dirent.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace qvbench {

// CLOCK_MONOTONIC counts from the same point in each process of one machine, so a child can
// subtract a time its parent took.
int64_t monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Gives -1.0 when QVBENCH_T0_NS is not set, as in a child started by hand. Otherwise nanoseconds
// become milliseconds: a start of 1000000000 read at 1250000000 gives 250.0.
double msSinceParentStart() {
    const char* start = std::getenv("QVBENCH_T0_NS");
    if (!start)
        return -1.0;
    return static_cast<double>(monotonicNs() - std::strtoll(start, nullptr, 10)) / 1e6;
}

// VmHWM is the kernel's own high-water mark, so one read at the end covers the whole life of the
// process. The result is 0 when the file does not open or has no such line.
long peakResidentKb() {
    long kb = 0;
    if (FILE* file = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, file))
            if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
                break;
        std::fclose(file);
    }
    return kb;
}

namespace {
// Set by recordProcessMask() and compared against by countOtherThreads().
cpu_set_t g_processMask;
}

// Process id 0 means the calling thread, so this has to run before the main thread is pinned.
// Afterwards it would record the pinned mask, and countOtherThreads() would compare with that.
void recordProcessMask() {
    CPU_ZERO(&g_processMask);
    sched_getaffinity(0, sizeof g_processMask, &g_processMask);
}

// Walks the kernel's list of this process's threads. The main thread's id equals the process id,
// which is how it is told apart and left out.
void countOtherThreads(int* threads, int* allCpus) {
    *threads = 0;
    *allCpus = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return;
    const pid_t self = getpid();
    while (dirent* entry = readdir(tasks)) {
        // The entries "." and ".." turn into 0 here and are dropped by the next test.
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid <= 0 || tid == self)
            continue;
        cpu_set_t mask;
        CPU_ZERO(&mask);
        // A thread may end between the directory read and this call; it then enters neither count.
        if (sched_getaffinity(tid, sizeof mask, &mask) != 0)
            continue;
        ++*threads;
        // A new thread inherits its creator's mask. One started after the pin therefore matches
        // here only if its mask was widened again, or if the process had a single processor from
        // the start.
        if (CPU_EQUAL(&mask, &g_processMask))
            ++*allCpus;
    }
    closedir(tasks);
}

// parse() in the orchestrator looks these keys up by name and splits the line at blanks, so a key
// renamed here must change there too, and no value may contain a blank.
void printResult(const ChildResult& r) {
    std::printf("QVBENCH first_frame_ms=%.3f frames=%d seconds=%.6f allocs_per_frame=%.4f "
                "peak_rss_kb=%ld samples=%d window=%dx%d fbo=%dx%d threads=%d "
                "threads_all_cpus=%d\n",
                r.firstFrameMs, r.frames, r.seconds, r.allocationsPerFrame, r.peakRssKb, r.samples,
                r.windowWidth, r.windowHeight, r.fboWidth, r.fboHeight, r.otherThreads,
                r.otherThreadsAllCpus);
    // Under the orchestrator standard output is a pipe and fully buffered; the flush sends the
    // line before the demo tears down its window and context.
    std::fflush(stdout);
}

namespace {

// The calling thread's time on a processor (its CPU clock, exact) and waiting for one (the
// scheduler's count, which grows when the thread is switched in), in ms.
bool threadSchedule(double* runMs, double* queuedMs) {
    FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    if (!file)
        return false;
    // The second field is the time spent waiting on a run queue, in nanoseconds. The first is
    // parsed to reach it; the running time comes from the CPU clock below.
    unsigned long long run = 0, queued = 0;
    const bool ok = std::fscanf(file, "%llu %llu", &run, &queued) == 2;
    std::fclose(file);
    timespec cpu;
    if (!ok || clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) != 0)
        return false;
    *runMs = static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6;
    *queuedMs = static_cast<double>(queued) / 1e6;
    return true;
}

} // namespace

// The marks stay silent unless QVBENCH_PHASES is set. The totals begin at zero, so the "main" mark
// covers everything since the parent's start time.
Phases::Phases(const char* side)
    : m_side(side), m_label(std::getenv("QVBENCH_PHASES")), m_enabled(m_label != nullptr),
      m_last(0.0), m_lastRun(0.0), m_lastQueued(0.0) {
    mark("main");
}

// Besides the time, what the main thread did in the phase: ran, waited for a processor, or
// was off the processors (blocked: the server, a lock, a join), in ms.
void Phases::mark(const char* phase) {
    if (!m_enabled)
        return;
    const double now = msSinceParentStart();
    double run = 0.0, queued = 0.0;
    if (threadSchedule(&run, &queued)) {
        // What is neither running nor queued counts as off: a span of 10.0 ms with 6.0 run and 1.5
        // queued leaves 2.5.
        const double span = now - m_last, ran = run - m_lastRun, waited = queued - m_lastQueued;
        std::fprintf(stderr, "%s: %-28s at %8.1f ms (+%.1f) run %.2f queued %.2f off %.2f [%s]\n",
                     m_side, phase, now, span, ran, waited, span - ran - waited, m_label);
        m_lastRun = run;
        m_lastQueued = queued;
    } else {
        std::fprintf(stderr, "%s: %-28s at %8.1f ms (+%.1f)\n", m_side, phase, now, now - m_last);
    }
    m_last = now;
}

// The suffix depends on the sample count: 4 gives "FBO samples: 4x MSAA", 0 gives "FBO samples:
// 0".
std::string statusText(int fps, int windowWidth, int windowHeight, int fboWidth, int fboHeight,
                       int samples) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "FPS: %d\nVertical sync: %s\nWindow size: %d x %d\nFBO size: %d x %d\n"
                  "FBO samples: %d%s\n\nPress H to display help",
                  fps, "disabled", windowWidth, windowHeight, fboWidth, fboHeight, samples,
                  samples > 0 ? "x MSAA" : "");
    return text;
}

} // namespace qvbench

namespace {

int usage() {
    std::fprintf(
        stderr, "usage: quorvane-bench [--reps N] [--seconds S] [--warmup S] [--screens WxH,...]\n"
                "                      [--callgrind-frames N] [--no-callgrind] [--quick]\n"
                "                      [--startup-pairs N] [--startup-only] [--no-pin] [--phases]\n"
                "       quorvane-bench --child demo|baseline [--single] [--fullscreen] [--no-pin]\n"
                "                      [--wayland]\n"
                "                      [--seconds S] [--warmup S] [--frames N] [--timeout S]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Both calls describe the main thread as it was started, so they come before any code that
    // could pin it or start others.
    qvbench::markMainThread();
    qvbench::recordProcessMask();
    // The child's kind is argv[2], so its options start at index 3. A lone "--child" goes to the
    // orchestrator, which rejects it as an unknown option.
    if (argc < 3 || std::strcmp(argv[1], "--child") != 0)
        return qvbench::runOrchestrator(argc, argv);

    qvbench::ChildOptions options;
    // In seconds. SIGALRM ends a process that does not handle it, which the orchestrator sees as a
    // death by signal; 0 sets no alarm.
    unsigned timeout = 120;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but stands last matches no branch and ends in usage().
        const bool hasValue = i + 1 < argc;
        if (a == "--single")
            options.msaa = false;
        else if (a == "--no-pin")
            options.pin = false;
        else if (a == "--wayland")
            options.wayland = true;
        else if (a == "--fullscreen")
            options.fullScreen = true;
        else if (a == "--seconds" && hasValue)
            options.seconds = std::atof(argv[++i]);
        else if (a == "--warmup" && hasValue)
            options.warmupSeconds = std::atof(argv[++i]);
        else if (a == "--frames" && hasValue)
            options.frames = std::atoi(argv[++i]);
        else if (a == "--timeout" && hasValue)
            timeout = static_cast<unsigned>(std::atoi(argv[++i]));
        else
            return usage();
    }
    // A child that hangs (no focus, a lost server) must not stall the whole run.
    alarm(timeout);
    if (std::strcmp(argv[2], "demo") == 0)
        return qvbench::runDemoChild(options);
    if (std::strcmp(argv[2], "baseline") == 0)
        return qvbench::runBaselineChild(options);
    return usage();
}
