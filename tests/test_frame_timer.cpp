// The smoothed frame timer and the frame-rate count, driven by a manual performance counter.
#include "platform/testing.h"
#include "src/demo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Read during static initialisation, before any test or reset has touched it.
const int initialFramesPerSecond = g_framesPerSecond;

// A power of two, so that whole tick counts give exact binary fractions of a second.
const int64_t FREQUENCY = int64_t(1) << 20;
const float TOLERANCE = 1e-5f;

class FrameTimer : public ::testing::Test {
protected:
    void SetUp() override {
        platform_testing::setManualCounter(true, FREQUENCY);
        platform_testing::setCounter(123456789);
        demo_testing::resetFrameTimer();
    }
    void TearDown() override {
        platform_testing::setManualCounter(false);
        demo_testing::resetFrameTimer();
    }

    static int64_t ticks(double seconds) { return std::llround(seconds * double(FREQUENCY)); }
    static float asSampled(double seconds) { return float(ticks(seconds)) / float(FREQUENCY); }

    static float frameAfter(double seconds) {
        platform_testing::advanceCounter(ticks(seconds));
        return sampleFrameTime();
    }
    // The first call and then `count` frames of `seconds` each; returns the last mean.
    static float steadyFrames(double seconds, int count) {
        float mean = sampleFrameTime();
        for (int i = 0; i < count; ++i)
            mean = frameAfter(seconds);
        return mean;
    }
};

TEST_F(FrameTimer, FirstCallIsZeroAndSteadyFramesRampUpUntilItIsPushedOut) {
    EXPECT_EQ(sampleFrameTime(), 0.0f);

    const float frame = asSampled(0.02);
    for (int k = 1; k <= FRAME_TIME_SAMPLES - 1; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(frameAfter(0.02), frame * float(k) / float(k + 1), TOLERANCE);
    }
    // The 50th further sample pushes the near-zero first entry out.
    EXPECT_NEAR(frameAfter(0.02), frame, 1e-6f);
    EXPECT_NEAR(frameAfter(0.02), frame, 1e-6f);
}

TEST_F(FrameTimer, RollingWindowKeepsTheNewestFiftySamples) {
    const float slow = asSampled(0.04), fast = asSampled(0.02);
    steadyFrames(0.02, FRAME_TIME_SAMPLES);
    for (int j = 1; j <= FRAME_TIME_SAMPLES + 20; ++j) {
        SCOPED_TRACE(j);
        int newer = std::min(j, FRAME_TIME_SAMPLES);
        float expected = (slow * float(newer) + fast * float(FRAME_TIME_SAMPLES - newer)) /
                         float(FRAME_TIME_SAMPLES);
        EXPECT_NEAR(frameAfter(0.04), expected, TOLERANCE);
    }
}

struct GapCase {
    const char* name;
    double steadyFrame; // the mean before the gap
    double gap;
    bool accepted;
};

TEST_F(FrameTimer, SamplesOneSecondOrMoreFromTheMeanAreDropped) {
    const GapCase cases[] = {
        {"exactly 1.0 from a zero mean", 0.0, 1.0, false},
        {"0.9 from a mean of 0.02", 0.02, 0.9, true},
        {"1.5 from a mean of 0.02", 0.02, 1.5, false},
        {"exactly 1.0 from a mean of 0.25", 0.25, 1.25, false},
        {"window moved with the mean: 1.2 from a mean of 0.25", 0.25, 1.2, true},
        {"negative tick difference", 0.02, -0.5, true},
    };
    const int n = FRAME_TIME_SAMPLES;
    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const float frame = asSampled(c.steadyFrame), gap = asSampled(c.gap);
        ASSERT_NEAR(steadyFrames(c.steadyFrame, n), frame, TOLERANCE);

        float expected = c.accepted ? (frame * float(n - 1) + gap) / float(n) : frame;
        EXPECT_NEAR(frameAfter(c.gap), expected, TOLERANCE);

        // The next sample starts at the gap's end, whether the gap was taken or not.
        const float next = asSampled(0.04);
        expected = c.accepted ? (frame * float(n - 2) + gap + next) / float(n)
                              : (frame * float(n - 1) + next) / float(n);
        EXPECT_NEAR(frameAfter(0.04), expected, TOLERANCE);
    }
}

TEST_F(FrameTimer, ZeroFrequencyDropsEverySampleAndReturnsZero) {
    platform_testing::setManualCounter(true, 0);
    demo_testing::resetFrameTimer();
    EXPECT_EQ(sampleFrameTime(), 0.0f); // 0 ticks times infinity: not a number
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(frameAfter(0.02), 0.0f);
}

// g_framesPerSecond is set to -1 before each frame, so that every publication shows.
struct CountCase {
    const char* name;
    std::vector<float> frameTimes;
    std::vector<int> published; // -1: nothing published by that frame
};

TEST(FrameRateCount, PublishesTheFramesOfEachCompletedSecond) {
    EXPECT_EQ(initialFramesPerSecond, 0);

    const CountCase cases[] = {
        {"0.25 s frames publish 4 on every fifth frame",
         {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f},
         {-1, -1, -1, -1, 4, -1, -1, -1, -1, 4}},
        {"a sum of exactly 1.0 is not past the second", {0.5f, 0.5f, 0.001f}, {-1, -1, 2}},
        {"the excess past the second is dropped, not carried over",
         {0.6f, 0.6f, 0.9f, 0.2f},
         {-1, 1, -1, 1}},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        demo_testing::resetFrameRateCount();
        for (size_t i = 0; i < c.frameTimes.size(); ++i) {
            g_framesPerSecond = -1;
            updateFrameRateCount(c.frameTimes[i]);
            EXPECT_EQ(g_framesPerSecond, c.published[i]) << "frame " << i + 1;
        }
    }
    demo_testing::resetFrameRateCount();
}

} // namespace
