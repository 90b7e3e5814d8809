/*
 * Checks that a process id counts as a running copy only while it belongs to a live process
 * running the expected program, by default this one.
 */
#include <gtest/gtest.h>

#include "platform/Files.h"
#include "platform/Processes.h"
#include "tests/support/ProcessFixtures.h"

namespace kestrova {
namespace {

using test::CTestChild;

TEST(RunningCopy, OnlyALiveProcessOfThisProgramCounts) {
    CTestChild copy(false);
    CTestChild other(true);
    // Until the child runs sleep it could still look like this program and be counted as a copy.
    ASSERT_TRUE(other.WaitForExe("sleep"));
    struct Case {
        const char* name;
        uint32_t pid;
        bool copy;
    };
    // As a signed pid_t, 0xFFFFFFFF is -1, which names no single process.
    const Case cases[] = {
        {"this process", ProcessId(), true},
        {"a copy of this program", copy.Pid(), true},
        {"another program", other.Pid(), false},
        {"an ended process", test::EndedProcessId(), false},
        {"no such id", 0, false},
        {"out of range", 0xFFFFFFFFu, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsRunningCopy(c.pid), c.copy);
        EXPECT_EQ(IsRunningCopy(c.pid, ProgramPath()), c.copy);
    }
    EXPECT_TRUE(IsRunningCopy(other.Pid(), "/usr/bin/sleep"));
    EXPECT_FALSE(IsRunningCopy(ProcessId(), "/usr/bin/sleep"));
}

}  // namespace
}  // namespace kestrova
