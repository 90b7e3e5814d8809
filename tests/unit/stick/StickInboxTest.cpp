/*
 * Tests the queue between the thread that posts stick messages and the window that takes them. A
 * post wakes the window once per batch, the window calls Woken and then takes messages until none
 * is left, and plain reports beyond the limit are dropped and counted. The last test runs both
 * sides at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "stick/StickInbox.h"
#include "tests/unit/stick/StickTestSupport.h"

namespace kestrova {
namespace {

// Byte 1 carries the number by which the tests tell one report from another.
StickMessage Report(uint8_t n, bool answersListen = false) {
    StickMessage message{WM_PACKET_IN, 0, {}, answersListen};
    message.report[1] = n;
    return message;
}

TEST(StickInbox, WakesOncePerBatchAndHandsOverInOrder) {
    int wakes = 0;
    CStickInbox inbox([&] { ++wakes; }, 8);
    for (uint8_t n = 0; n < 5; ++n) inbox.PostStickMessage(Report(n));
    EXPECT_EQ(wakes, 1);
    inbox.Woken();
    // Takes three of the five, so two older reports still wait when the next two are posted.
    for (uint8_t n = 0; n < 3; ++n) EXPECT_EQ(inbox.Take()->report[1], n);
    // Posted while the window takes: it is woken again, once.
    inbox.PostStickMessage(Report(5));
    inbox.PostStickMessage(Report(6));
    EXPECT_EQ(wakes, 2);
    for (uint8_t n = 3; n < 7; ++n) EXPECT_EQ(inbox.Take()->report[1], n);
    EXPECT_FALSE(inbox.Take());
    // The inbox is empty, so there is nothing to wake for and the count stays at 2.
    inbox.WakeAgainIfAny();
    EXPECT_EQ(wakes, 2);
}

TEST(StickInbox, ReportsBeyondTheLimitAreDroppedCountedAndTraced) {
    sticktest::CTraceCapture trace;
    CStickInbox inbox([] {}, 4);
    // Ten posts against a limit of 4: reports 0 to 3 stay, and 4 to 9 are the six dropped.
    for (uint8_t n = 0; n < 10; ++n) inbox.PostStickMessage(Report(n));
    EXPECT_EQ(inbox.size(), 4u);
    EXPECT_EQ(inbox.Dropped(), 6u);
    EXPECT_TRUE(
        trace.Contains("Stick reports arrive faster than they are handled: dropping beyond 4\n"));
    // Answers to what was sent (a listen request's too) and failures always get through.
    StickMessage answer = Report(20);
    // The inbox is already full, yet this answer and the two messages after it get in: 4 + 3 = 7,
    // with the dropped count still at 6.
    answer.asked = true;
    inbox.PostStickMessage(answer);
    inbox.PostStickMessage(Report(21, true));
    inbox.PostStickMessage({WM_READ_FAILED, 1167, {}});
    EXPECT_EQ(inbox.size(), 7u);
    EXPECT_EQ(inbox.Dropped(), 6u);
    for (uint8_t n : {0, 1, 2, 3, 20, 21}) EXPECT_EQ(inbox.Take()->report[1], n);
    EXPECT_EQ(inbox.Take()->message, WM_READ_FAILED);
    // The reports flow again once there is room.
    while (inbox.Take()) {
    }
    inbox.PostStickMessage(Report(42));
    EXPECT_TRUE(trace.Contains("Stick reports dropped: 6\n"));
    EXPECT_EQ(inbox.Take()->report[1], 42);
}

TEST(StickInbox, AFloodFromAnotherThreadStaysWithinTheLimit) {
    std::atomic<int> wakes{0};
    CStickInbox inbox([&] { ++wakes; }, 64);
    std::thread producer([&] {
        for (int n = 0; n < 100000; ++n) inbox.PostStickMessage(Report(static_cast<uint8_t>(n)));
    });
    size_t taken = 0;
    size_t most = 0;
    // Each post ends up either taken or dropped, so the loop ends once the two add up to all
    // 100000.
    while (taken + inbox.Dropped() < 100000) {
        most = std::max(most, inbox.size());
        inbox.Woken();
        while (inbox.Take()) ++taken;
    }
    producer.join();
    EXPECT_LE(most, 64u);
    EXPECT_EQ(taken + inbox.Dropped(), 100000u);
}

}  // namespace
}  // namespace kestrova
