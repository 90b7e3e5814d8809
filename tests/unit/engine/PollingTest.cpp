/*
 * Drives the engine's polling against a fake stick and compares the packets, timeouts and radio
 * steps it sends, in order. Choosing an interval sends it to the tags by id range, saves the
 * settings and, unless the choice is Manual, starts listening. The start-up timer runs that same
 * step and then arms the armed tags again, but waits while the wizard holds the stick. Updates
 * count one outstanding command per range, and closing the stick has to clear that count together
 * with the pending marks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/EngineFakes.h"

namespace kestrova::test {
namespace {

using Strings = std::vector<std::string>;

TEST(Polling, ApplyUpdateIntervalForEveryChoice) {
    struct Case {
        int selection;
        uint8_t minutes, count;
        int seconds;
    };
    // Fields are selection, minutes, count and seconds. Selection 3 sends 10 and 18 to the tags
    // and keeps 10 * 60 = 600 seconds in the engine; Manual sends zeros and keeps -1.
    const std::vector<Case> cases =
        {
            {0, 1, 18, 60},   {1, 2, 18, 120},   {2, 5, 18, 300},
            {3, 10, 18, 600}, {4, 30, 18, 1800}, {5, 60, 18, 3600},
            {6, 0, 0, -1},    {-1, 0, 0, -1},    {7, 0, 0, -1},  // names no entry: Manual
        };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection);
        CEngineRig r;
        r.AddTag(3);
        r.AddTag(17);
        r.host.intervalSelection = c.selection;
        r.engine.ApplyUpdateInterval();
        std::vector<CommandPacket> sent;
        for (const auto& p : TagPackets(r.stick.Take()))
            if (p[0] != CMD_LISTEN_FOR_ONE_EVENT) sent.push_back(p);
        // Ranges start at the lowest id, span ten ids and are cut at the highest, so two tags 14
        // ids apart need two packets.
        ASSERT_EQ(sent.size(), 2u);  // ranges 3-12 and 13-17
        for (const auto& p : sent) {
            EXPECT_EQ(p[0], 0xC2);
            EXPECT_EQ(p[8], c.minutes);
            EXPECT_EQ(p[9], c.count);
        }
        EXPECT_EQ(r.engine.updateIntervalSeconds, c.seconds);
        EXPECT_EQ(r.stick.listening, c.seconds != -1);
        EXPECT_EQ(r.store.ops, (Strings{"settings"}));
    }
}

TEST(Polling, TenMinutesStartsListeningOnlyWhenNotListening) {
    CEngineRig r;
    r.AddTag(3);
    r.host.intervalSelection = 3;
    r.engine.ApplyUpdateInterval();
    EXPECT_EQ(r.Sent(), (Strings{"timeout(4032)", "cfg4", "radio(new)", "0xC2[3-3]", "cfg5", "cfg3",
                                 "timeout(1000)", "cfg4", "radio(new)", "0x09@0", "cfg6"}));
    // Already listening, so the second call sends just the timeout and the range packet: no radio
    // setup and no second listen request.
    r.engine.ApplyUpdateInterval();
    EXPECT_EQ(r.Sent(), (Strings{"timeout(4032)", "0xC2[3-3]"}));
}

TEST(Polling, EmptyTableStillChangesTheIntervalAndSavesIt) {
    CEngineRig r;
    r.host.intervalSelection = 1;
    r.engine.ApplyUpdateInterval();
    EXPECT_EQ(r.SentTags(), Strings{"0x09@0"});  // listening for tags to come
    EXPECT_EQ(r.engine.updateIntervalSeconds, 120);
    EXPECT_EQ(r.store.ops, (Strings{"settings"}));

    CEngineRig closed;
    // Without a stick the choice is still kept and saved, but nothing starts listening.
    closed.stick.open = false;
    closed.host.intervalSelection = 0;
    closed.engine.ApplyUpdateInterval();
    EXPECT_EQ(closed.engine.updateIntervalSeconds, 60);
    EXPECT_FALSE(closed.stick.listening);
    EXPECT_EQ(closed.store.ops, (Strings{"settings"}));
}

TEST(Polling, UpdateAllTagsReadsStatusOfEveryRange) {
    CEngineRig r;
    for (int id : {3, 17, 40}) r.AddTag(id);
    r.engine.UpdateAllTags();
    // Ranges cover ids, not tags: 23-32 is asked although no tag has an id in it, which makes four
    // commands for three tags.
    EXPECT_EQ(r.SentTags(), (Strings{"0xCA[3-12]", "0xCA[13-22]", "0xCA[23-32]", "0xCA[33-40]"}));
    EXPECT_EQ(r.engine.outstandingRangeCommands, 4);
}

TEST(Polling, StartupTimerAppliesTheIntervalAndReArmsArmedTags) {
    CEngineRig r;
    r.AddTag(1, kTagTypeMotionArmed);
    r.AddTag(2, kTagTypeBeeper);
    // A migrating tag is still reached with the old radio configuration, hence the radio(old) step
    // and the longer timeout around its arm command below.
    const size_t migrating = r.AddTag(3, kTagTypeMotionArmed);
    r.table[migrating].Migrating = true;
    r.table[migrating].motion.hmc_doormode = true;
    r.AddTag(4, kTagTypeMotionDisarmed);
    r.engine.OnStickOpened();
    EXPECT_EQ(r.host.timers, (std::map<int, int>{{1, 10000}, {2, 3000}}));

    r.engine.HandleTimer(kStartupTimerId);
    // Listening started: its watchdog allows for the longest reply timeout sent meanwhile (the
    // migrating tag's old configuration).
    EXPECT_EQ(r.host.timers,
              (std::map<int, int>{{1, 10000},
                                  {kListenWatchdogTimerId, ReplyTimeoutMs(r.stick.oldConfig.AI) +
                                                               kListenWatchdogMarginMs}}));
    auto sent = r.stick.Take();
    // Manual interval first, then the armed tags in table order, then listening.
    EXPECT_EQ(DescribeAll(sent, r.stick),
              (Strings{"timeout(4032)", "cfg4", "radio(new)", "0xC2[1-4]", "cfg5", "cfg3",
                       "timeout(4032)", "cfg4", "radio(new)", "0x2A@1",    "cfg5", "cfg3",
                       "timeout(5964)", "cfg4", "radio(old)", "0x2A@3",    "cfg5", "cfg3",
                       "timeout(1000)", "cfg4", "radio(new)", "0x09@0",    "cfg6"}));
    // Index 15 is the arm packet for tag 3: three groups come before it or lead up to it, counting
    // timeouts and radio steps as entries.
    EXPECT_EQ(GetArmParameters(sent[15]), (ArmParameters{2, 35, 4}));
    // Marks count per command, not per tag: the interval range 1-4 marks four rows, and the two
    // arm commands mark tags 1 and 3 once more.
    EXPECT_EQ(r.table.PendingCount(), 4 + 2);
    EXPECT_TRUE(r.stick.listening);
}

TEST(Polling, StartupTimerWithAnIntervalListensOnce) {
    CEngineRig r;
    r.AddTag(1, kTagTypeMotionArmed);
    r.host.intervalSelection = 0;
    r.engine.HandleStartupTimer();
    auto tags = DescribeAll(TagPackets(r.stick.Take()), r.stick);
    // With an interval chosen, listening starts in the interval step, so the listen request
    // precedes the arm command and is not repeated after it. Under Manual it comes last.
    EXPECT_EQ(tags, (Strings{"0xC2[1-1]", "0x09@0", "0x2A@1"}));
}

// The wizard holds the stick on the factory radio: the start-up step waits until it is closed.
TEST(Polling, TheStartUpStepComingDueInTheWizardRunsWhenItCloses) {
    CEngineRig r;
    r.AddTag(1, kTagTypeMotionArmed);
    r.host.intervalSelection = 0;
    r.host.timers[kStartupTimerId] = kStartupTimerMs;
    Strings inWizard;
    r.host.runWizard = [&](int, const AssociationBlock&) {
        // Drops what Add New sent before the wizard opened, so that inWizard holds just what the
        // timer caused.
        r.stick.Take();
        r.engine.HandleTimer(kStartupTimerId);
        inWizard = DescribeAll(r.stick.Take(), r.stick);
        return AddTagWizardResult{};
    };
    r.engine.AddNewTag();
    EXPECT_EQ(inWizard, Strings{});
    // The timer is used up even though its step was put off; the step runs from Add New once the
    // wizard returns.
    EXPECT_EQ(r.host.timers.count(kStartupTimerId), 0u);
    EXPECT_EQ(DescribeAll(TagPackets(r.stick.Take()), r.stick),
              (Strings{"0xC2[1-1]", "0x09@0", "0x2A@1"}));
    EXPECT_TRUE(r.stick.listening);
}

TEST(Polling, StartupTimerWithNothingToDo) {
    CEngineRig r;
    r.AddTag(1);
    r.engine.HandleStartupTimer();
    // Manual is still told to the tags, but with no armed tag and no interval there is no reason
    // to listen.
    EXPECT_EQ(r.SentTags(), (Strings{"0xC2[1-1]"}));
    EXPECT_FALSE(r.stick.listening);

    // Stick gone before the timer ran: only the timer stops.
    CEngineRig closed;
    closed.AddTag(1, kTagTypeMotionArmed);
    closed.stick.open = false;
    closed.host.timers[kStartupTimerId] = 3000;
    closed.engine.HandleTimer(kStartupTimerId);
    EXPECT_TRUE(closed.host.timers.empty());
    EXPECT_TRUE(closed.store.ops.empty());
    EXPECT_EQ(closed.table.PendingCount(), 0);
}

TEST(Polling, ClosingTheStickDropsAnswersThatCanNeverCome) {
    CEngineRig r;
    for (int id : {3, 17, 40}) r.AddTag(id);
    r.engine.OnStickOpened();
    r.engine.UpdateAllTags();
    r.engine.OnStickClosed();
    // If the four lost commands stayed counted, the next Update would wait for eight answers and
    // never complete on its own four.
    EXPECT_EQ(r.engine.outstandingRangeCommands, 0);
    EXPECT_TRUE(r.engine.rangeCommands.empty());
    EXPECT_EQ(r.table.PendingCount(), 0);
    EXPECT_EQ(r.host.timers.count(kMissingCheckTimerId), 0u);

    // The next Update completes on its own answers.
    r.engine.UpdateAllTags();
    // Ids 3 to 40 make four ranges, so four answers complete the Update, even without any slots in
    // them, and exactly one sync follows.
    for (int i = 0; i < 4; ++i) r.engine.HandleInReport(BuildRangeAnswer(0xCA, {}));
    EXPECT_EQ(r.online.syncs, (std::vector<int>{0xCA}));
}

}  // namespace
}  // namespace kestrova::test
