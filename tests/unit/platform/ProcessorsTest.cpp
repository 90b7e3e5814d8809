/*
 * Checks that a helper thread is moved off its caller's processor when it may use another one, and
 * is otherwise left alone. For each case a caller thread pins itself to one processor and starts a
 * helper with a given set of allowed processors. It then compares the helper's set after the call
 * with the expected one, and its own set with the one it started from. The test needs two usable
 * processors and is skipped without them.
 */
#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <future>
#include <initializer_list>
#include <thread>
#include <vector>

#include "platform/Processes.h"

namespace kestrova {
namespace {

cpu_set_t Set(std::initializer_list<int> cpus) {
    cpu_set_t set;
    // A local cpu_set_t starts with undefined content, so it must be cleared before bits are
    // added.
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    return set;
}

cpu_set_t AllowedFor(std::thread& thread) {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(pthread_getaffinity_np(thread.native_handle(), sizeof set, &set), 0);
    return set;
}

// The caller is held on one processor, so "the one it runs on" is known; the helper may first
// use the processors a case gives it.
TEST(Processors, AHelperKeepsOffTheCallersProcessorOnlyWhereItHasAnother) {
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> cpus;
    // Takes the first two processors this process may use. Numbers 0 and 1 could be outside its
    // allowed set, and pinning to them would fail.
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &mine)) cpus.push_back(cpu);
    if (cpus.size() < 2) GTEST_SKIP() << "one processor only";
    const int callers = cpus[0];
    const int other = cpus[1];

    struct Case {
        const char* name;
        cpu_set_t helperMay;
        bool changed;
        cpu_set_t helperThen;
    };
    const Case cases[] = {
        {"another processor left", Set({callers, other}), true, Set({other})},
        {"only the caller's", Set({callers}), false, Set({callers})},
        {"already elsewhere", Set({other}), false, Set({other})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate thread does the pinning, so the test's main thread keeps its own processors
        // for the next case.
        std::thread caller([&] {
            cpu_set_t held = Set({callers});
            ASSERT_EQ(sched_setaffinity(0, sizeof held, &held), 0);
            std::promise<void> end;
            // The helper waits for the promise, which keeps it alive while its set is changed and
            // read. It inherits the caller's single processor, so its own set has to be given
            // explicitly.
            std::thread helper([ended = end.get_future()] { ended.wait(); });
            ASSERT_EQ(
                pthread_setaffinity_np(helper.native_handle(), sizeof c.helperMay, &c.helperMay),
                0);
            EXPECT_EQ(KeepOffCallersProcessor(helper), c.changed);
            cpu_set_t then = AllowedFor(helper);
            EXPECT_TRUE(CPU_EQUAL(&then, &c.helperThen));
            cpu_set_t callerThen;
            ASSERT_EQ(sched_getaffinity(0, sizeof callerThen, &callerThen), 0);
            EXPECT_TRUE(CPU_EQUAL(&callerThen, &held)) << "the caller keeps its own";
            // Must precede join(), or the caller would wait forever for a helper that is still
            // waiting.
            end.set_value();
            helper.join();
        });
        caller.join();
    }
    std::thread ended;
    EXPECT_FALSE(KeepOffCallersProcessor(ended)) << "no thread";
}

}  // namespace
}  // namespace kestrova
