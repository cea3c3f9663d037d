// The KERNEL32 half of the Linux layer: the performance counter and its manual seam, Sleep, the
// OS version from uname, and MulDiv's rounding.
#include <gtest/gtest.h>

#include "platform/testing.h"
#include "platform/win32.h"

#include <sys/utsname.h>
#include <time.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Checks the layer's answers against separate readings of clock_gettime and uname, and turns to
// platform_testing's overrides where a fixed answer is needed. Those overrides outlast the call
// that sets them, so the fixture resets them after each test, including one that an ASSERT ended
// early. The counter and frequency helpers record a failed query as a test failure and hand back
// the plain number. The MulDiv table sets no override and runs without the fixture.
class Kernel32 : public ::testing::Test {
  protected:
    void TearDown() override { platform_testing::resetAll(); }
};

// EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failure the
// test goes on with whatever value holds, which starts at zero.
int64_t counter() {
    LARGE_INTEGER value = {};
    EXPECT_TRUE(QueryPerformanceCounter(&value));
    return value.QuadPart;
}

int64_t frequency() {
    LARGE_INTEGER value = {};
    EXPECT_TRUE(QueryPerformanceFrequency(&value));
    return value.QuadPart;
}

TEST_F(Kernel32, CounterCountsNanosecondsAndNeverGoesBack) {
    EXPECT_EQ(1000000000, frequency());
    int64_t previous = counter();
    for (int i = 0; i < 100000; ++i) {
        const int64_t now = counter();
        // Equal readings pass, since two calls may fall on the same tick. ASSERT ends the loop at
        // the first step back instead of logging up to 100000 failures.
        ASSERT_GE(now, previous);
        previous = now;
    }
    const int64_t before = counter();
    Sleep(20);
    // At 1000000000 ticks a second this is 20000000 ticks. There is no upper bound, because a busy
    // machine may wake the thread late.
    EXPECT_GE(counter() - before, 20 * frequency() / 1000) << "Sleep(20) lasts 20 ms at least";
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}

// Each elapsed time, taken across two whole seconds of CLOCK_MONOTONIC, lies between the clock's
// readings taken just outside and just inside the counter's: a wrong scale of the seconds part
// is off by at least one second per boundary, whatever the machine's load.
TEST_F(Kernel32, CounterDeltasAgreeWithTheMonotonicClockAcrossSecondBoundaries) {
    auto nanoseconds = [] {
        timespec now;
        EXPECT_EQ(0, clock_gettime(CLOCK_MONOTONIC, &now));
        // The cast comes before the multiplication so that the product is formed in 64 bits
        // whatever the width of tv_sec: 3 s and 5 ns give 3000000005.
        return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    };
    const int64_t ticksPerSecond = frequency();
    ASSERT_GT(ticksPerSecond, 0);
    // The order of these three readings matters, as does the mirrored order at the end: the
    // counter's interval must contain the inner one and lie within the outer one.
    const int64_t outerStart = nanoseconds();
    const int64_t counterStart = counter();
    const int64_t innerStart = nanoseconds();
    // Until the clock's seconds have turned over twice.
    const int64_t firstSecond = innerStart / 1000000000;
    int64_t clockNow = innerStart;
    // Whole seconds are compared, so a start at 7.9 s ends at 9.0 s, after 1.1 s, while a start at
    // 7.0 s takes the full two.
    while (clockNow / 1000000000 < firstSecond + 2) {
        Sleep(50);
        clockNow = nanoseconds();
    }
    const int64_t innerEnd = nanoseconds();
    const int64_t counterEnd = counter();
    const int64_t outerEnd = nanoseconds();

    // Subtracting as integers first keeps every nanosecond; a double holds whole numbers exactly
    // only up to 2^53, about 104 days of nanoseconds.
    const double counted = double(counterEnd - counterStart) / double(ticksPerSecond) * 1e9;
    EXPECT_GE(counted, double(innerEnd - innerStart)) << "nanoseconds counted";
    EXPECT_LE(counted, double(outerEnd - outerStart)) << "nanoseconds counted";
}

TEST_F(Kernel32, ManualCounterAnswersWhileOn) {
    platform_testing::setManualCounter(true, 1000);
    platform_testing::setCounter(5);
    EXPECT_EQ(1000, frequency());
    EXPECT_EQ(5, counter());
    EXPECT_EQ(5, counter()) << "it moves only when told";
    // The step is signed and the result is not clamped at zero: 5 - 7 gives -2.
    platform_testing::advanceCounter(-7);
    EXPECT_EQ(-2, counter());

    platform_testing::setManualCounter(false);
    EXPECT_EQ(1000000000, frequency());
    EXPECT_GT(counter(), 0);
}

// What uname's release says, read independently: "6.1.0-18-amd64" is 6, 1, 0.
void kernelRelease(unsigned* major, unsigned* minor, unsigned* build) {
    utsname names;
    ASSERT_EQ(0, uname(&names));
    *major = *minor = *build = 0;
    // Two numbers are enough: a release such as "6.1-rc3" stops after the minor, and build keeps
    // the zero set above.
    ASSERT_GE(std::sscanf(names.release, "%u.%u.%u", major, minor, build), 2) << names.release;
}

TEST_F(Kernel32, VersionComesFromTheKernelReleaseAndNeedsTheRightSize) {
    unsigned major = 0, minor = 0, build = 0;
    kernelRelease(&major, &minor, &build);

    const struct {
        DWORD size;
        BOOL expected;
    } sizes[] = {{148, TRUE}, {0, FALSE}, {147, FALSE}, {149, FALSE}, {156, FALSE}};
    // Ties the one accepted size in the table to the real structure; the rows beside it show that
    // larger sizes are refused as well as smaller ones.
    static_assert(sizeof(OSVERSIONINFOA) == 148, "the structure's size");
    for (const auto& c : sizes) {
        OSVERSIONINFOA info;
        std::memset(&info, 0, sizeof info);
        info.dwOSVersionInfoSize = c.size;
        EXPECT_EQ(c.expected, GetVersionExA(&info)) << "size " << c.size;
        if (c.expected) {
            EXPECT_EQ(major, info.dwMajorVersion);
            EXPECT_EQ(minor, info.dwMinorVersion);
            EXPECT_EQ(build, info.dwBuildNumber);
        }
    }
    EXPECT_FALSE(GetVersionExA(nullptr));

    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    // The size is valid here, so the refusal can only come from the fault.
    platform_testing::setFault(platform_testing::Fault::GetVersionEx, true);
    EXPECT_FALSE(GetVersionExA(&info));
    platform_testing::setFault(platform_testing::Fault::GetVersionEx, false);

    // Left set on purpose of the checks below; TearDown removes it.
    platform_testing::setVersionOverride(5, 1);
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(5u, info.dwMajorVersion);
    EXPECT_EQ(1u, info.dwMinorVersion);
}

TEST_F(Kernel32, GetVersionPacksMajorMinorAndBuild) {
    unsigned major = 0, minor = 0, build = 0;
    kernelRelease(&major, &minor, &build);
    // An override of 0, 0 counts as none, so the kernel's numbers are expected. The 6, 0 row shows
    // that a zero minor alone does not cancel an override.
    const struct {
        DWORD overrideMajor, overrideMinor;
        unsigned major, minor;
    } cases[] = {{0, 0, major, minor}, {10, 3, 10, 3}, {6, 0, 6, 0}};
    for (const auto& c : cases) {
        platform_testing::setVersionOverride(c.overrideMajor, c.overrideMinor);
        const DWORD version = GetVersion();
        // The major is in the lowest byte and the minor in the next: 10.3 makes the low word
        // 0x030A. The build in the high word is still the kernel's under an override.
        EXPECT_EQ(c.major, LOBYTE(version));
        EXPECT_EQ(c.minor, HIBYTE(LOWORD(version)));
        EXPECT_EQ(build & 0x7fff, HIWORD(version)) << "the top bit stays clear, as on NT";
    }
}

TEST(MulDivTest, RoundsToNearestWithHalvesAwayFromZero) {
    // -1 is both the error result and an ordinary quotient, as in 1 * -1 / 2, so the result alone
    // cannot tell them apart. The range check applies after rounding: INT_MAX * 3 / 2 is
    // 3221225470.5, which does not fit an int.
    const struct {
        int number, numerator, denominator, expected;
    } cases[] = {
        {10, 96, 72, 13}, // 10-point type at 96 dpi: 13.33
        {12, 96, 72, 16}, // exact
        {9, 96, 72, 12},  // exact
        {1, 1, 2, 1},     // +0.5
        {-1, 1, 2, -1},   // -0.5
        {1, -1, 2, -1},   // -0.5
        {1, 1, -2, -1},   // -0.5
        {-1, -1, 2, 1},   // +0.5
        {-1, 1, -2, 1},   // +0.5
        {3, 1, 2, 2},     // 1.5
        {-3, 1, 2, -2},   // -1.5
        {5, 1, 4, 1},     // 1.25
        {7, 1, 4, 2},     // 1.75
        {-7, 1, 4, -2},   // -1.75
        {-5, 1, 4, -1},   // -1.25
        {0, 5, 3, 0},
        {5, 3, 0, -1}, // division by zero
        {0, 0, 0, -1},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX}, // the product needs 62 bits
        {INT_MIN, INT_MIN, INT_MIN, INT_MIN},
        {INT_MAX, 2, 1, -1},  // overflow
        {INT_MIN, -1, 1, -1}, // overflow by one
        {INT_MIN, 1, 1, INT_MIN},
        {INT_MAX, 3, 2, -1}, // rounds past the range
        {1000000, 1000000, 1000, 1000000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, MulDiv(c.number, c.numerator, c.denominator))
            << "MulDiv(" << c.number << ", " << c.numerator << ", " << c.denominator << ")";
}

} // namespace
