// The processor pin: the calling thread ends up on the lowest processor the process may use.
#include "platform/testing.h"
#include "src/demo.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <thread>
#include <vector>

namespace {

std::vector<int> cpusOf(const cpu_set_t& set) {
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

std::vector<int> threadCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    return cpusOf(set);
}

// Processors 2 and 3 (a mask of 12) where the machine has them, else its two highest.
std::vector<int> restrictProcess() {
    std::vector<int> available = threadCpus();
    std::vector<int> chosen;
    bool has2 = false, has3 = false;
    for (int cpu : available) {
        has2 = has2 || cpu == 2;
        has3 = has3 || cpu == 3;
    }
    if (has2 && has3)
        chosen = {2, 3};
    else if (available.size() >= 2)
        chosen = {available[available.size() - 2], available.back()};
    else
        chosen = available;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : chosen)
        CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof(set), &set);
    return chosen;
}

// Each case runs on a thread of its own, which starts with the process's processors.
std::vector<int> pinOnNewThread() {
    std::vector<int> after;
    std::thread([&after] {
        pinThreadToLowestProcessor();
        after = threadCpus();
    }).join();
    return after;
}

TEST(Pin, ThreadGoesToTheLowestProcessorOfTheProcess) {
    const std::vector<int> process = restrictProcess();
    ASSERT_FALSE(process.empty());
    ASSERT_EQ(threadCpus(), process);

    EXPECT_EQ(pinOnNewThread(), std::vector<int>{process.front()});
    EXPECT_EQ(threadCpus(), process) << "only the calling thread is pinned";

    platform_testing::setFault(platform_testing::Fault::GetProcessAffinityMask, true);
    EXPECT_EQ(pinOnNewThread(), process) << "a failing GetProcessAffinityMask leaves it unpinned";
    platform_testing::resetAll();
}

} // namespace
