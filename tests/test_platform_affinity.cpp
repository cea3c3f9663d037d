// Processor affinity: the process mask, the calling thread's pin, and the GL driver's threads,
// which must see every processor of the process although the thread that starts the driver is
// pinned. Its own binary: the process mask is taken once, at the first affinity call.
#include <gtest/gtest.h>

#include "platform/linux/core/posix_internal.h"
#include "platform/testing.h"
#include "platform/win32.h"

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Cpus = std::vector<int>;

Cpus cpusOf(const cpu_set_t& set) {
    Cpus cpus;
    for (int cpu = 0; cpu < 64; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

Cpus affinityOf(pid_t tid) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(tid, sizeof set, &set) != 0)
        return {};
    return cpusOf(set);
}

Cpus threadCpus() {
    return affinityOf(0);
}

DWORD_PTR maskOf(const Cpus& cpus) {
    DWORD_PTR mask = 0;
    for (int cpu : cpus)
        mask |= DWORD_PTR(1) << cpu;
    return mask;
}

// The process is restricted to processors 2 and 3 (a mask of 12) when the machine has four or
// more, else to its two highest; before any call of the layer, once.
const Cpus& processCpus() {
    static const Cpus cpus = [] {
        Cpus available = threadCpus();
        Cpus chosen;
        if (available.size() >= 4 && available[2] == 2 && available[3] == 3)
            chosen = {2, 3};
        else if (available.size() >= 2)
            chosen = {available[available.size() - 2], available.back()};
        else
            chosen = available;
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : chosen)
            CPU_SET(cpu, &set);
        EXPECT_EQ(0, sched_setaffinity(0, sizeof set, &set));
        return chosen;
    }();
    return cpus;
}

// The GL driver's rasterizer threads, by the names llvmpipe gives them.
std::vector<pid_t> driverThreads() {
    std::vector<pid_t> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return threads;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.compare(0, 8, "llvmpipe") == 0)
            threads.push_back(pid_t(std::atoi(entry->d_name)));
    }
    closedir(tasks);
    return threads;
}

TEST(PlatformAffinity, ProcessMaskAndThePinOfTheCallingThread) {
    const Cpus& process = processCpus();
    ASSERT_FALSE(process.empty());
    const DWORD_PTR processMask = maskOf(process);
    if (process == Cpus{2, 3}) {
        EXPECT_EQ(DWORD_PTR(12), processMask);
    }

    DWORD_PTR mask = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &mask, &system));
    EXPECT_EQ(processMask, mask);
    EXPECT_EQ(mask, mask & system) << "the system mask holds the process's processors";
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    EXPECT_EQ(online < 64 ? online : 64, __builtin_popcountll(system));

    EXPECT_FALSE(GetProcessAffinityMask(reinterpret_cast<HANDLE>(42), &mask, &system));
    platform_testing::setFault(platform_testing::Fault::GetProcessAffinityMask, true);
    EXPECT_FALSE(GetProcessAffinityMask(GetCurrentProcess(), &mask, &system));
    platform_testing::resetAll();

    // Pins, each on a fresh thread, which starts with the process's processors.
    const DWORD_PTR lowest = processMask & (~processMask + 1);
    const DWORD_PTR outside = ~processMask & (DWORD_PTR(1) << 63 | 1);
    struct Case {
        const char* what;
        HANDLE thread;
        DWORD_PTR pin;
        DWORD_PTR result; // the previous mask, 0 for a failure
        Cpus after;
    } const cases[] = {
        {"the lowest processor", GetCurrentThread(), lowest, processMask, {process.front()}},
        {"the whole process", GetCurrentThread(), processMask, processMask, process},
        {"an empty mask", GetCurrentThread(), 0, 0, process},
        {"a processor outside the process", GetCurrentThread(), outside, 0, process},
        {"another thread's handle", reinterpret_cast<HANDLE>(42), lowest, 0, process},
    };
    for (const Case& c : cases) {
        DWORD_PTR result = 1;
        Cpus after;
        std::thread([&] {
            result = SetThreadAffinityMask(c.thread, c.pin);
            after = threadCpus();
        }).join();
        EXPECT_EQ(c.result, result) << c.what;
        EXPECT_EQ(c.after, after) << c.what;
    }
    EXPECT_EQ(process, threadCpus()) << "only the calling thread is ever pinned";

    std::thread([&] {
        ASSERT_EQ(processMask, SetThreadAffinityMask(GetCurrentThread(), lowest));
        EXPECT_EQ(lowest, SetThreadAffinityMask(GetCurrentThread(), processMask))
            << "the previous pin comes back";
    }).join();
}

// The demo's order: window, pin, then the context. The driver's threads and anything started
// inside the driver scope get the whole process; the pinned thread stays pinned.
TEST(PlatformAffinity, PinnedThreadLeavesTheDriverEveryProcessor) {
    const Cpus& process = processCpus();
    const DWORD_PTR processMask = maskOf(process);
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "AffinityTestWindow";
    ASSERT_NE(0, RegisterClassExA(&wc));
    HWND hWnd = CreateWindowExA(0, wc.lpszClassName, "affinity", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64,
                                nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, hWnd);

    const DWORD_PTR pin = processMask & (~processMask + 1);
    ASSERT_EQ(processMask, SetThreadAffinityMask(GetCurrentThread(), pin));
    const Cpus pinned = {process.front()};
    ASSERT_EQ(pinned, threadCpus());

    PIXELFORMATDESCRIPTOR pfd = {};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.cColorBits = 24;
    pfd.cDepthBits = 16;
    HDC hdc = GetDC(hWnd);
    const int format = ChoosePixelFormat(hdc, &pfd);
    EXPECT_EQ(pinned, threadCpus());
    ASSERT_TRUE(SetPixelFormat(hdc, format, &pfd));
    HGLRC rc = wglCreateContext(hdc);
    ASSERT_NE(nullptr, rc);
    EXPECT_EQ(pinned, threadCpus()) << "the pin is back after the context's creation";
    ASSERT_TRUE(wglMakeCurrent(hdc, rc));
    EXPECT_EQ(pinned, threadCpus());
    EXPECT_NE(nullptr, wglGetProcAddress("glGenFramebuffersEXT"));
    EXPECT_EQ(pinned, threadCpus());

    // llvmpipe rasterizes on the calling thread alone when the process has one processor.
    const std::vector<pid_t> threads = driverThreads();
    if (process.size() > 1) {
        EXPECT_EQ(process.size(), threads.size()) << "one rasterizer thread per processor";
    }
    for (pid_t tid : threads)
        EXPECT_EQ(process, affinityOf(tid)) << "driver thread " << tid;

    Cpus seen;
    {
        posix::DriverAffinityScope scope;
        EXPECT_EQ(process, threadCpus());
        { posix::DriverAffinityScope nested; }
        EXPECT_EQ(process, threadCpus()) << "an inner scope leaves the outer one's widening";
        std::thread([&] { seen = threadCpus(); }).join();
    }
    EXPECT_EQ(process, seen) << "a thread started inside the scope";
    EXPECT_EQ(pinned, threadCpus()) << "the pin is back after the scope";

    wglMakeCurrent(hdc, nullptr);
    wglDeleteContext(rc);
    DestroyWindow(hWnd);
    SetThreadAffinityMask(GetCurrentThread(), processMask);
}

} // namespace
