// KERNEL32 on POSIX: the performance counter, processor affinity, the OS version, MulDiv, Sleep.
#include "platform/linux/core/gdi32_internal.h"
#include "platform/linux/core/posix_internal.h"
#include "platform/linux/core/seams_internal.h"

#include <pthread.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

using platform_testing::Fault;

namespace {

// Serves a group of Win32 kernel calls from POSIX ones: affinity from per-thread CPU sets, the
// version from uname, the counter from CLOCK_MONOTONIC, Sleep from nanosleep. Affinity masks carry
// one bit per processor, and 0 stands for "could not be read". SetThreadAffinityMask checks a
// request against the process mask, which is read once and cached, then records the pin for the
// thread; DriverAffinityScope lifts that pin for a while and puts it back. The seams functions can
// replace the counter and the version or make some of the calls fail.
constexpr int MASK_BITS = 64;

// The pseudo handles of Win32: they name the caller wherever a process or thread is asked for.
HANDLE const CURRENT_PROCESS = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
HANDLE const CURRENT_THREAD = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// The mask last set by SetThreadAffinityMask on this thread. It is kept apart from the kernel's
// own mask because DriverAffinityScope changes that one while the pin still stands.
thread_local DWORD_PTR t_pin = 0;
// How many DriverAffinityScope objects are alive on this thread; only the outermost one may widen
// the mask.
thread_local int t_scopeDepth = 0;

// Processors 0, 2 and 3 give 0xD. Processors from 64 up have no bit and are dropped, so a thread
// allowed only on those yields 0, like a failed read.
DWORD_PTR maskOf(const cpu_set_t& set) {
    DWORD_PTR mask = 0;
    for (int cpu = 0; cpu < MASK_BITS; ++cpu)
        if (CPU_ISSET(cpu, &set))
            mask |= DWORD_PTR(1) << cpu;
    return mask;
}

cpu_set_t setOf(DWORD_PTR mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < MASK_BITS; ++cpu)
        if (mask & (DWORD_PTR(1) << cpu))
            CPU_SET(cpu, &set);
    return set;
}

DWORD_PTR callingThreadMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) != 0)
        return 0;
    return maskOf(set);
}

// The pthread call returns its error number instead of setting errno, hence the comparison with 0.
bool setCallingThreadMask(DWORD_PTR mask) {
    cpu_set_t set = setOf(mask);
    return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

// "0-3,8,10-11": the kernel's list of online processors.
DWORD_PTR onlineProcessorsMask() {
    DWORD_PTR mask = 0;
    if (FILE* file = std::fopen("/sys/devices/system/cpu/online", "r")) {
        char text[256] = {};
        // One byte less than the buffer, so that the terminator written at text[length] stays
        // inside it.
        size_t length = std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        text[length] = '\0';
        // "0-3,8,10-11" sets bits 0 to 3, 8, 10 and 11, which is 0xD0F. A number without a dash is
        // a range of one.
        for (char* p = text; *p && *p != '\n';) {
            char* end = nullptr;
            long first = std::strtol(p, &end, 10);
            // No digits were consumed; without this exit the loop would stay on the same character
            // for ever.
            if (end == p)
                break;
            long last = first;
            p = end;
            if (*p == '-') {
                last = std::strtol(p + 1, &end, 10);
                p = end;
            }
            // The bound comes before the shift: shifting a 64-bit value by 64 or more is
            // undefined.
            for (long cpu = first; cpu <= last && cpu < MASK_BITS; ++cpu)
                if (cpu >= 0)
                    mask |= DWORD_PTR(1) << cpu;
            if (*p == ',')
                ++p;
        }
    }
    // Nothing usable in the list: assume that the processors are numbered from 0 without gaps, so
    // a count of 4 gives 0xF. If sysconf fails with -1, the loop does not run and the mask stays
    // 0.
    if (mask == 0) {
        long count = sysconf(_SC_NPROCESSORS_ONLN);
        for (long cpu = 0; cpu < count && cpu < MASK_BITS; ++cpu)
            mask |= DWORD_PTR(1) << cpu;
    }
    return mask;
}

struct Version {
    DWORD major = 0;
    DWORD minor = 0;
    DWORD build = 0;
};

// "6.1.0-18-amd64" gives 6, 1 and 0; each field is read up to its first non-digit.
Version kernelVersion() {
    Version version;
    utsname names;
    if (uname(&names) != 0)
        return version;
    DWORD* fields[3] = {&version.major, &version.minor, &version.build};
    const char* p = names.release;
    for (DWORD* field : fields) {
        char* end = nullptr;
        unsigned long value = std::strtoul(p, &end, 10);
        if (end == p)
            break;
        *field = static_cast<DWORD>(value);
        // Without a dot the remaining fields keep their 0: "5.15-rc1" gives 5, 15 and 0.
        if (*end != '.')
            break;
        p = end + 1;
    }
    return version;
}

// Both version calls go through here, so an override shows in both. It covers major and minor
// only; the build number stays the kernel's.
Version reportedVersion() {
    Version version = kernelVersion();
    seams::versionOverride(&version.major, &version.minor);
    return version;
}

} // namespace

namespace posix {

DWORD_PTR processAffinityMask() {
    // Initialised exactly once, even with threads racing to it. A failed read is kept as well:
    // with 0 cached, GetProcessAffinityMask and SetThreadAffinityMask fail from then on.
    static const DWORD_PTR mask = callingThreadMask();
    return mask;
}

DWORD_PTR threadPin() {
    return t_pin;
}

DriverAffinityScope::DriverAffinityScope() {
    // The increment must happen on every path, since the destructor always decrements; that is why
    // it is the first operand of the test.
    if (t_scopeDepth++ > 0 || t_pin == 0)
        return;
    DWORD_PTR process = processAffinityMask();
    if (process != 0 && t_pin != process)
        m_widened = setCallingThreadMask(process);
}

DriverAffinityScope::~DriverAffinityScope() {
    --t_scopeDepth;
    // Goes back to the pin as it is now, not as it was when the scope began, so a pin changed
    // inside the scope survives it.
    if (m_widened && t_pin != 0)
        setCallingThreadMask(t_pin);
}

} // namespace posix

// ---------------------------------------------------------------------------------------------
// Performance counter
// ---------------------------------------------------------------------------------------------
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency)
        return FALSE;
    int64_t manualFrequency = 0, manualValue = 0;
    if (seams::manualCounter(&manualFrequency, &manualValue))
        frequency->QuadPart = manualFrequency;
    else
        frequency->QuadPart = 1000000000; // CLOCK_MONOTONIC's nanoseconds
    return TRUE;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count)
        return FALSE;
    // QueryPerformanceFrequency asks the same seam, so that count and frequency stay in the same
    // unit.
    int64_t manualFrequency = 0, manualValue = 0;
    if (seams::manualCounter(&manualFrequency, &manualValue)) {
        count->QuadPart = manualValue;
        return TRUE;
    }
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return FALSE;
    // Widened before the multiplication: 2 s and 5 ns give 2000000005.
    count->QuadPart = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Processes, threads and affinity
// ---------------------------------------------------------------------------------------------
HANDLE WINAPI GetCurrentProcess(void) {
    return CURRENT_PROCESS;
}

HANDLE WINAPI GetCurrentThread(void) {
    return CURRENT_THREAD;
}

BOOL WINAPI GetProcessAffinityMask(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask) {
    if (seams::faultActive(Fault::GetProcessAffinityMask))
        return FALSE;
    if (process != CURRENT_PROCESS || !processMask || !systemMask)
        return FALSE;
    // The process mask is merged into the system mask below, so the first stays a subset of the
    // second even where the online list lacks one of its processors.
    DWORD_PTR mask = posix::processAffinityMask();
    if (mask == 0)
        return FALSE;
    *processMask = mask;
    *systemMask = onlineProcessorsMask() | mask;
    return TRUE;
}

DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask) {
    // Only the caller can be pinned: that is all the demo asks, and pthread_setaffinity_np of
    // another thread would need a thread registry the layer does not keep.
    if (thread != CURRENT_THREAD)
        return 0;
    // Has to come before the pin is set: the first call caches the calling thread's mask, and
    // after pinning that would be the pin itself.
    DWORD_PTR process = posix::processAffinityMask();
    // Each requested processor must belong to the process: with a process mask of 0xF, 0x3 is
    // accepted and 0x10 refused.
    if (mask == 0 || (mask & ~process) != 0)
        return 0;
    // The pin takes precedence over the kernel's mask, which inside a DriverAffinityScope is the
    // widened one.
    DWORD_PTR previous = t_pin ? t_pin : callingThreadMask();
    if (previous == 0)
        return 0;
    // The layer's own font thread, still at work while the program starts, leaves the pinned
    // processors first: the thread would otherwise wait behind it for a time slice, there and
    // at every wake-up until the font is ready.
    gdi::keepFontPreparationOff(mask);
    if (!setCallingThreadMask(mask))
        return 0;
    // Recorded only once the kernel has accepted the mask, so a failed call leaves the earlier pin
    // in force.
    t_pin = mask;
    return previous;
}

// ---------------------------------------------------------------------------------------------
// Version
// ---------------------------------------------------------------------------------------------
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
    if (seams::faultActive(Fault::GetVersionEx))
        return FALSE;
    // The size must match exactly, so the longer OSVERSIONINFOEXA is refused.
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA))
        return FALSE;
    Version version = reportedVersion();
    info->dwMajorVersion = version.major;
    info->dwMinorVersion = version.minor;
    info->dwBuildNumber = version.build;
    info->dwPlatformId = 2; // VER_PLATFORM_WIN32_NT
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return TRUE;
}

// Major in the low byte, minor in the next, build in the high word: 5.15.100 gives 0x00640F05. The
// build is cut to 15 bits because a set top bit would mark a system outside the NT family.
DWORD WINAPI GetVersion(void) {
    Version version = reportedVersion();
    return (version.major & 0xff) | ((version.minor & 0xff) << 8) |
           ((version.build & 0x7fff) << 16);
}

// ---------------------------------------------------------------------------------------------
// Arithmetic and time
// ---------------------------------------------------------------------------------------------
int WINAPI MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0)
        return -1;
    // The product of two ints always fits in 64 bits; in int it could overflow.
    const int64_t product = int64_t(number) * numerator;
    int64_t quotient = product / denominator;
    const int64_t remainder = product % denominator;
    // Halves round away from zero; the remainder carries the product's sign.
    const int64_t twiceRemainder = remainder < 0 ? -2 * remainder : 2 * remainder;
    // Widened before the negation, since -INT_MIN does not fit in an int.
    const int64_t absDenominator = denominator < 0 ? -int64_t(denominator) : denominator;
    // Division truncates toward zero, so rounding steps away from it: 5 * 1 / 2 goes from 2 to 3,
    // and -5 * 1 / 2 from -2 to -3. The direction comes from the operands because a quotient of 0
    // has no sign, as in -1 * 1 / 2, which gives -1.
    if (twiceRemainder >= absDenominator)
        quotient += (product < 0) == (denominator < 0) ? 1 : -1;
    if (quotient > INT_MAX || quotient < INT_MIN)
        return -1;
    return static_cast<int>(quotient);
}

void WINAPI Sleep(DWORD milliseconds) {
    timespec remaining;
    remaining.tv_sec = milliseconds / 1000;
    remaining.tv_nsec = long(milliseconds % 1000) * 1000000;
    // A signal ends nanosleep early and leaves the unslept time in `remaining`, so the next round
    // sleeps only the rest.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}
