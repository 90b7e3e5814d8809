#include "app/WarmUp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kestrova {
namespace {

// The warm-up runs on its own thread; what it is handed must run there exactly once, and a
// warm-up that is never handed anything must still end without waiting for it.
TEST(WarmUp, HandedWorkRunsOnceOnItsThreadAndUnhandedWorkNeverBlocksTheEnd) {
    struct Case {
        bool handOver;
        bool finishFirst;  // Finish before the object goes, as the entry point does
    };
    for (const Case& c :
         {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        std::atomic<int> runs = 0;
        std::thread::id ranOn;
        {
            CStartUpWarmUp warmUp(false);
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
                EXPECT_EQ(runs.load(), c.handOver ? 1 : 0);
                warmUp.Finish();
            }
        }
        EXPECT_EQ(runs.load(), c.handOver ? 1 : 0) << c.handOver << c.finishFirst;
        if (c.handOver) {
            EXPECT_NE(ranOn, std::this_thread::get_id());
        }
    }
}

TEST(WarmUp, WorkHandedOverAfterTheEndIsNotDone) {
    bool ran = false;
    CStartUpWarmUp warmUp(false);
    warmUp.Finish();
    warmUp.ApplicationReady([&] { ran = true; });
    warmUp.Finish();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kestrova
