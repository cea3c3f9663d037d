// The smoothed frame time: the mean of the last accepted counter samples.
#include "src/demo.h"

#include <cmath>
#include <cstring>

namespace {

bool timerInitialized = false;
float secondsPerTick = 0.0f;
int64_t lastCounter = 0;
float frameTimeSamples[FRAME_TIME_SAMPLES] = {};
int frameTimeSampleCount = 0;
float smoothedFrameTime = 0.0f;

int64_t readCounter() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

} // namespace

// Every intermediate result is assigned to a float before it is used again, so that the sums
// come out the same whatever precision the compiler would otherwise keep in registers.
float sampleFrameTime() {
    if (!timerInitialized) {
        timerInitialized = true;
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        lastCounter = readCounter();
        // A frequency of 0 gives infinity: every sample is then dropped and the mean stays 0.
        float reciprocal = static_cast<float>(1.0 / static_cast<double>(frequency.QuadPart));
        secondsPerTick = reciprocal;
    }

    int64_t now = readCounter();
    int64_t ticks = now - lastCounter;
    lastCounter = now;

    float sample = static_cast<float>(ticks) * secondsPerTick;
    float difference = sample - smoothedFrameTime;
    float deviation = std::fabs(difference);

    // A long gap (a pause without focus) must not enter the mean. NaN fails the test too.
    if (deviation < 1.0f) {
        std::memmove(&frameTimeSamples[1], &frameTimeSamples[0],
                     (FRAME_TIME_SAMPLES - 1) * sizeof(frameTimeSamples[0]));
        frameTimeSamples[0] = sample;
        if (frameTimeSampleCount < FRAME_TIME_SAMPLES)
            ++frameTimeSampleCount;
    }

    float sum = 0.0f;
    for (int i = 0; i < frameTimeSampleCount; ++i) {
        float next = sum + frameTimeSamples[i];
        sum = next;
    }
    smoothedFrameTime = sum;
    if (frameTimeSampleCount > 0) {
        float mean = sum / static_cast<float>(frameTimeSampleCount);
        smoothedFrameTime = mean;
    }
    return smoothedFrameTime;
}

namespace demo_testing {

void resetFrameTimer() {
    timerInitialized = false;
    secondsPerTick = 0.0f;
    lastCounter = 0;
    std::memset(frameTimeSamples, 0, sizeof(frameTimeSamples));
    frameTimeSampleCount = 0;
    smoothedFrameTime = 0.0f;
}

} // namespace demo_testing
