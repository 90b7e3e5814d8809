// The listening loop under damaged, lost and late answers, and the pending bookkeeping that
// overlapping commands must leave true.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/DebugLog.h"
#include "tests/support/EngineFakes.h"

namespace kestrova::test {
namespace {

using Strings = std::vector<std::string>;

// A fake stick that, like the real link, counts listen requests until they are answered.
class CountingStick final : public CStickRadio {
public:
    bool Send(const CommandPacket& packet) override {
        sent.push_back(packet);
        if (packet[0] == CMD_LISTEN_FOR_ONE_EVENT) ++inFlight;
        return true;
    }
    bool IsOpen() const override { return true; }
    int ListenRequestsInFlight() const override { return inFlight; }
    void ForgetListenRequests() override { inFlight = 0; }
    // The link has read an answer to a listen request.
    void Answered() {
        if (inFlight > 0) --inFlight;
    }
    int Listens() {
        int count = 0;
        for (const auto& p : std::exchange(sent, {}))
            count += p[0] == CMD_LISTEN_FOR_ONE_EVENT ? 1 : 0;
        return count;
    }
    int inFlight = 0;
    std::vector<CommandPacket> sent;
};

class ListeningTest : public ::testing::Test {
protected:
    ListeningTest() {
        SetClock(&clock);
        SetDebugLogSink([this](std::string_view line) { trace += line; });
        stick.newConfig = {16, 96, 2401};
        CTagInfo tag;
        tag.ID = 4;
        tag.tagType = kTagTypeMotionArmed;
        tag.Alive = true;
        table.Append(tag);
    }
    ~ListeningTest() override {
        SetDebugLogSink({});
        SetClock(nullptr);
    }
    // The stick answers the listen request with `report`.
    void Answer(const InReport& report) {
        stick.Answered();
        engine.HandleInReport(report, ListenAnswer::kYes);
    }
    int WatchdogMs() const { return host.timers.at(kListenWatchdogTimerId); }

    CFakeClock clock;
    CTagTable table;
    CountingStick stick;
    CFakeHost host;
    CFakeStore store;
    CFakeSound sound;
    CFakeOnline online;
    CTagEngine engine{table, stick, host, store, sound, online};
    std::string trace;
};

TEST_F(ListeningTest, WhateverAnswersTheListenRequestKeepsTheLoopGoing) {
    stick.StartListening();
    ASSERT_EQ(stick.Listens(), 1);
    struct Case {
        const char* what;
        InReport report;
    };
    InReport damaged{};
    damaged[1] = 0x77;
    InReport zeros{};
    InReport looksLikeStatus = SingleAnswer(CMD_READ_STATUS, 99, true);
    const Case cases[] = {{"unknown code", damaged},
                          {"all zeros", zeros},
                          {"another command's code", looksLikeStatus},
                          {"an event", Event(4, kEventReportIn)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer(c.report);
        EXPECT_EQ(stick.Listens(), 1);
        EXPECT_TRUE(stick.listening);
    }
    // A report the link says answers no listen request sends none.
    engine.HandleInReport(Event(4, kEventReportIn), ListenAnswer::kNo);
    EXPECT_EQ(stick.Listens(), 0);
}

TEST_F(ListeningTest, TheLoopStopsByItsRuleWhenNothingNeedsIt) {
    stick.StartListening();
    stick.Listens();
    table[0].tagType = kTagTypeMotionDisarmed;
    InReport damaged{};
    damaged[1] = 0x77;
    Answer(damaged);
    EXPECT_FALSE(stick.listening);
    EXPECT_EQ(stick.Listens(), 0);
}

TEST_F(ListeningTest, AnswersAfterListeningWasStoppedSendNoRequest) {
    // The wizard stops listening; answers keep coming to the window until its page takes them.
    stick.StartListening();
    stick.StopListening();
    stick.ReleaseRadio();
    stick.ConfigureRadioFactory();
    stick.sent.clear();
    for (int i = 0; i < 100; ++i) Answer(Event(4, kEventReportIn));
    EXPECT_TRUE(stick.sent.empty());  // no listen request, and the wizard's radio left alone
    EXPECT_TRUE(stick.radioConfigured);
}

TEST_F(ListeningTest, WatchdogReissuesTheListenOnlyAfterTheReplyTimeoutAndItsMargin) {
    stick.StartListening();
    stick.Listens();
    const int limit = CStickRadio::kListeningReplyTimeoutMs + kListenWatchdogMarginMs;
    ASSERT_EQ(WatchdogMs(), limit);

    // The answer never comes. Just short of the limit nothing happens.
    clock.tick += static_cast<uint32_t>(limit - 1);
    engine.HandleTimer(kListenWatchdogTimerId);
    EXPECT_EQ(stick.Listens(), 0);
    EXPECT_EQ(WatchdogMs(), 1);

    clock.tick += 1;
    engine.HandleTimer(kListenWatchdogTimerId);
    EXPECT_EQ(stick.Listens(), 1);
    EXPECT_EQ(stick.inFlight, 1);  // the lost one is no longer counted
    EXPECT_NE(trace.find("Listening restarted: nothing heard from the stick for 2000 ms\n"),
              std::string::npos);

    // Answers coming in keep it quiet.
    for (int i = 0; i < 5; ++i) {
        clock.tick += 900;
        Answer(Event(4, kEventReportIn));
        engine.HandleTimer(kListenWatchdogTimerId);
    }
    EXPECT_EQ(stick.Listens(), 5);  // one per answer, none from the watchdog
}

TEST_F(ListeningTest, WatchdogAllowsForALongerCommandAheadOfTheListen) {
    stick.StartListening();
    stick.SetReplyTimeout(kUnassociateReplyTimeoutMs);
    stick.Listens();
    clock.tick += 2000;
    engine.HandleTimer(kListenWatchdogTimerId);
    EXPECT_EQ(stick.Listens(), 0);
    clock.tick += kUnassociateReplyTimeoutMs;
    engine.HandleTimer(kListenWatchdogTimerId);
    EXPECT_EQ(stick.Listens(), 1);
}

TEST_F(ListeningTest, AnAnswerDoesNotShortenTheWaitForALongerCommandStillUnderWay) {
    stick.StartListening();
    stick.SetReplyTimeout(kUnassociateReplyTimeoutMs);
    stick.Listens();
    // The listen's answer comes first; the longer command queued behind it is still at work,
    // although the next listen request set the short timeout again.
    Answer(Event(4, kEventReportIn));
    ASSERT_EQ(stick.Listens(), 1);
    // Another command's answer arrives meanwhile: the stick is still working through its queue.
    engine.HandleInReport(SingleAnswer(CMD_BEEP_STOP, 4, true), ListenAnswer::kNo);
    clock.tick += CStickRadio::kListeningReplyTimeoutMs + kListenWatchdogMarginMs;
    engine.HandleTimer(kListenWatchdogTimerId);
    EXPECT_EQ(stick.Listens(), 0);
    EXPECT_EQ(trace.find("Listening restarted"), std::string::npos);
    clock.tick += kUnassociateReplyTimeoutMs;
    engine.HandleTimer(kListenWatchdogTimerId);
    EXPECT_EQ(stick.Listens(), 1);
}

TEST_F(ListeningTest, WatchdogEndsWithListening) {
    stick.StartListening();
    stick.StopListening();
    clock.tick += 10000;
    engine.HandleTimer(kListenWatchdogTimerId);
    EXPECT_EQ(host.timers.count(kListenWatchdogTimerId), 0u);
    stick.Listens();
    EXPECT_EQ(stick.Listens(), 0);
    // Listening again starts it again.
    stick.StartListening();
    EXPECT_EQ(host.timers.count(kListenWatchdogTimerId), 1u);
}

// ---- Pending bookkeeping -------------------------------------------------------------------

class RecordingPendingView final : public IPendingView {
public:
    void StartPendingTimer() override { running = true; }
    void StopPendingTimer() override { running = false; }
    void RedrawRow(size_t) override {}
    void RedrawAll() override {}
    bool running = false;
};

TEST(PendingBookkeeping, AnAnswerNobodyMarkedLeavesTheOtherRowsMark) {
    CEngineRig rig;
    rig.AddTag(1);
    rig.AddTag(2);
    RecordingPendingView view;
    rig.table.SetView(&view);
    rig.engine.RunTagCommand(kTagCmdBeep5, 0);
    ASSERT_EQ(rig.table.PendingCount(), 1);

    // Tag 2 was never asked; its answer must not end tag 1's wait.
    rig.engine.HandleInReport(SingleAnswer(CMD_READ_STATUS, 2, false));
    EXPECT_EQ(rig.table.PendingCount(), 1);
    EXPECT_EQ(rig.table[0].pendingMarker, 0);
    EXPECT_TRUE(view.running);

    rig.engine.HandleInReport(SingleAnswer(CMD_BEEP_SECONDS, 1, true));
    EXPECT_EQ(rig.table.PendingCount(), 0);
    EXPECT_FALSE(view.running);
}

TEST(PendingBookkeeping, OverlappingWholeTableCommandsStopTheAnimationAtTheEnd) {
    struct Case {
        const char* what;
        int updates;
        bool withInterval;
    };
    for (const Case& c :
         {Case{"Update twice", 2, false}, Case{"Update during set-interval", 1, true},
          Case{"three Updates", 3, false}}) {
        SCOPED_TRACE(c.what);
        CEngineRig rig;
        for (int id = 0; id < 25; ++id) rig.AddTag(id);
        RecordingPendingView view;
        rig.table.SetView(&view);
        rig.host.intervalSelection = 0;
        if (c.withInterval) rig.engine.ApplyUpdateInterval();
        for (int i = 0; i < c.updates; ++i) rig.engine.UpdateAllTags();
        std::vector<InReport> answers;
        for (const auto& p : TagPackets(rig.stick.Take())) {
            if (!(p[0] & MULTI_FLAG)) continue;
            std::vector<ReplySlot> slots;
            for (int id = p[1]; id <= p[2]; ++id)
                slots.push_back({static_cast<uint8_t>(id), 0x46, 170, 150});
            answers.push_back(BuildRangeAnswer(p[0], slots));
        }
        for (const InReport& answer : answers) rig.engine.HandleInReport(answer);

        EXPECT_EQ(rig.engine.outstandingRangeCommands, 0);
        EXPECT_EQ(rig.table.PendingCount(), 0);
        EXPECT_FALSE(view.running);
        for (const auto& tag : rig.table.records()) EXPECT_EQ(tag.pendingMarker, -1);
    }
}

TEST(PendingBookkeeping, AResendLostForGoodPendsItsRowUntilTheNextCompletionOnly) {
    CEngineRig rig;
    rig.AddTag(1);
    rig.AddTag(2);
    RecordingPendingView view;
    rig.table.SetView(&view);
    rig.engine.UpdateAllTags();
    rig.stick.Take();
    rig.engine.HandleInReport(
        BuildRangeAnswer(0xCA, std::vector<ReplySlot>{{1, 0x46, 1, 1}, {2, 0, 0, 0}}));
    EXPECT_EQ(rig.table.PendingCount(), 1);  // tag 2's resend is under way
    EXPECT_EQ(rig.table[1].pendingMarker, 0);

    // Its answer is lost; the next Update's completion clears the row for good.
    rig.engine.UpdateAllTags();
    rig.engine.HandleInReport(
        BuildRangeAnswer(0xCA, std::vector<ReplySlot>{{1, 0x46, 1, 1}, {2, 0x46, 1, 1}}));
    EXPECT_EQ(rig.table.PendingCount(), 0);
    EXPECT_FALSE(view.running);
}

TEST(PendingBookkeeping, LosingTheStickRestoresTheUnassociationWaitCursor) {
    CEngineRig rig;
    rig.AddTag(1);
    rig.host.answers = {BoxAnswer::Ok};
    rig.engine.RunTagCommand(kTagCmdUnassociate, 0);
    ASSERT_EQ(rig.host.waitCursor, (std::vector<bool>{true}));
    rig.engine.OnStickClosed();
    EXPECT_EQ(rig.host.waitCursor, (std::vector<bool>{true, false}));
    // Once only: a late answer does not unbalance it again (the host ignores extra restores).
    rig.engine.OnStickClosed();
    EXPECT_EQ(rig.host.waitCursor, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace kestrova::test
