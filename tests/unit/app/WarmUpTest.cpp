#include "app/WarmUp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kestrova {
namespace {

// The warm-up runs on its own thread; what it is handed must run there exactly once, only
// beside a window, and a warm-up that is never handed anything must still end without waiting
// for it.
TEST(WarmUp, HandedWorkRunsOnceOnItsThreadBesideAWindowAndUnhandedWorkNeverBlocksTheEnd) {
    struct Case {
        bool window;
        bool handOver;
        bool finishFirst;  // Finish before the object goes, as the entry point does
    };
    const Case cases[] = {{true, true, true},   {true, true, false}, {true, false, true},
                          {true, false, false}, {false, true, true}, {false, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window << c.handOver << c.finishFirst);
        const int expected = c.window && c.handOver ? 1 : 0;
        std::atomic<int> runs = 0;
        std::thread::id ranOn;
        {
            CStartUpWarmUp warmUp(c.window);
            warmUp.WaitForFonts();
            if (c.handOver) {
                warmUp.ApplicationReady([&] {
                    ranOn = std::this_thread::get_id();
                    ++runs;
                });
                // A second hand-over is not a second run.
                warmUp.ApplicationReady([&] { ++runs; });
            }
            if (c.finishFirst) {
                warmUp.Finish();
                EXPECT_EQ(runs.load(), expected);
                warmUp.Finish();
            }
        }
        EXPECT_EQ(runs.load(), expected);
        if (expected) {
            EXPECT_NE(ranOn, std::this_thread::get_id());
        }
    }
}

TEST(WarmUp, WorkHandedOverAfterTheEndIsNotDone) {
    bool ran = false;
    CStartUpWarmUp warmUp(true);
    warmUp.Finish();
    warmUp.ApplicationReady([&] { ran = true; });
    warmUp.Finish();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kestrova
