// The missing-tag check counts only silence in which the program could have heard the tags.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/EngineFakes.h"

namespace kestrova::test {
namespace {

constexpr int kOneMinute = 0;              // interval box index
constexpr uint32_t kOneMinuteLimit = 240;  // 60 s + 180 s

size_t MissingCount(const CEngineRig& r) {
    size_t n = 0;
    for (const auto& tag : r.table.records()) n += tag.Alive ? 0 : 1;
    return n;
}

// Tags 1 and 2 told the one-minute interval 100 s ago; the first is `heard`, the second
// `silent` in the tests that use them.
std::pair<size_t, size_t> TwoTagsToldTheirInterval(CEngineRig& r) {
    const size_t first = r.AddTag(1);
    const size_t second = r.AddTag(2);
    r.host.intervalSelection = kOneMinute;
    r.engine.HandleStartupTimer();
    r.clock.AdvanceSeconds(100);
    return {first, second};
}

TEST(MissingCheck, TimeTheTagsCouldNotBeHeardDoesNotCount) {
    struct Case {
        const char* name;
        // Spends a long time in which nothing can be heard; afterwards the program hears again.
        std::function<void(CEngineRig&)> deaf;
    };
    const std::vector<Case> cases = {
        {"the stick closed",
         [](CEngineRig& r) {
             r.stick.open = false;
             r.engine.OnStickClosed();
             r.clock.AdvanceSeconds(3600);
             r.engine.CheckMissingTags();
             // Reopened: the start-up timer tells the tags their interval again.
             r.stick.open = true;
             r.clock.AdvanceSeconds(3);
             r.engine.CheckMissingTags();
             r.engine.HandleStartupTimer();
         }},
        {"the wizard holding the stick",
         [](CEngineRig& r) {
             r.host.runWizard = [&r](int, const AssociationBlock&) {
                 for (int tick = 0; tick < 30; ++tick) {
                     r.clock.AdvanceSeconds(10);
                     r.engine.CheckMissingTags();
                 }
                 return AddTagWizardResult{};
             };
             r.engine.AddNewTag();
         }},
        {"the start-up step coming due while the wizard holds the stick",
         [](CEngineRig& r) {
             r.stick.open = false;
             r.engine.OnStickClosed();
             r.stick.open = true;  // reopened; Add New before the start-up timer ran
             r.host.runWizard = [&r](int, const AssociationBlock&) {
                 r.engine.HandleTimer(kStartupTimerId);
                 for (int tick = 0; tick < 30; ++tick) {
                     r.clock.AdvanceSeconds(10);
                     r.engine.CheckMissingTags();
                 }
                 return AddTagWizardResult{};
             };
             r.engine.AddNewTag();
         }},
        {"a pause before the start-up commands went out",
         [](CEngineRig& r) {
             // As at program start: the tags were last heard in an earlier run.
             r.host.intervalSelection = kOneMinute;
             r.engine.updateIntervalSeconds = -1;
             for (auto& tag : r.table.records()) tag.lastComm -= 3600 * kFileTimeTicksPerSecond;
             r.engine.CheckMissingTags();
             r.engine.HandleStartupTimer();
         }},
        {"Manual, then an interval",
         [](CEngineRig& r) {
             r.host.intervalSelection = kIntervalManual;
             r.engine.ApplyUpdateInterval();
             r.clock.AdvanceSeconds(3600);
             r.engine.CheckMissingTags();
             r.host.intervalSelection = kOneMinute;
             r.engine.ApplyUpdateInterval();
         }},
        {"a long interval, then a short one",
         [](CEngineRig& r) {
             r.host.intervalSelection = 5;  // 1 Hour
             r.engine.ApplyUpdateInterval();
             r.clock.AdvanceSeconds(1800);
             r.engine.CheckMissingTags();
             r.host.intervalSelection = kOneMinute;
             r.engine.ApplyUpdateInterval();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEngineRig r;
        for (int id = 0; id < 30; ++id) r.table[r.AddTag(id)].basic.send_email = true;
        r.host.intervalSelection = kOneMinute;
        r.engine.HandleStartupTimer();

        c.deaf(r);
        r.engine.CheckMissingTags();
        EXPECT_EQ(MissingCount(r), 0u);
        EXPECT_TRUE(r.online.emails.empty());

        // Silent for the whole limit once the tags can be heard: still there.
        r.clock.AdvanceSeconds(kOneMinuteLimit);
        r.engine.CheckMissingTags();
        EXPECT_EQ(MissingCount(r), 0u);
        // One second more and every silent tag is missing, each reported once.
        r.clock.AdvanceSeconds(1);
        r.engine.CheckMissingTags();
        r.engine.CheckMissingTags();
        EXPECT_EQ(MissingCount(r), 30u);
        EXPECT_EQ(r.online.emails.size(), 30u);
    }
}

TEST(MissingCheck, SilenceUnderAShorterIntervalStillCounts) {
    CEngineRig r;
    const size_t i = r.AddTag(1);
    r.host.intervalSelection = kOneMinute;
    r.engine.HandleStartupTimer();
    r.clock.AdvanceSeconds(200);
    // "2 Minute": the tag had to report in more often than that already.
    r.host.intervalSelection = 1;
    r.engine.ApplyUpdateInterval();
    r.clock.AdvanceSeconds(100);
    r.engine.CheckMissingTags();
    EXPECT_TRUE(r.table[i].Alive);  // 300 s: at the limit
    r.clock.AdvanceSeconds(1);
    r.engine.CheckMissingTags();
    EXPECT_FALSE(r.table[i].Alive);
}

TEST(MissingCheck, ATagHeardAfterTheStartIsTimedFromItsLastReport) {
    CEngineRig r;
    const auto [heard, silent] = TwoTagsToldTheirInterval(r);
    r.engine.HandleInReport(Event(1, kEventReportIn));
    r.clock.AdvanceSeconds(kOneMinuteLimit - 99);
    r.engine.CheckMissingTags();
    EXPECT_FALSE(r.table[silent].Alive);
    EXPECT_TRUE(r.table[heard].Alive);
}

// The system clock set back (by hand, or a correction at boot) puts every last contact in the
// future: that is no silence. The silence counts from the step on, so a tag that then stays
// silent is still declared missing in its time.
TEST(MissingCheck, AClockSetBackDeclaresNoTagMissingAndTimesTheSilenceFromTheStep) {
    CEngineRig r;
    const auto [heard, silent] = TwoTagsToldTheirInterval(r);
    r.engine.HandleInReport(Event(1, kEventReportIn));
    r.engine.HandleInReport(Event(2, kEventReportIn));

    r.clock.now -= 3600ULL * kFileTimeTicksPerSecond;
    r.engine.CheckMissingTags();
    EXPECT_EQ(MissingCount(r), 0u);
    EXPECT_TRUE(r.online.emails.empty());
    EXPECT_TRUE(r.sound.plays.empty());
    // What the list shows is a time that has been, not one an hour ahead.
    EXPECT_LE(r.table[heard].lastComm, r.clock.now);

    r.clock.AdvanceSeconds(kOneMinuteLimit - 10);
    r.engine.HandleInReport(Event(1, kEventReportIn));
    r.clock.AdvanceSeconds(11);
    r.engine.CheckMissingTags();
    EXPECT_TRUE(r.table[heard].Alive);
    EXPECT_FALSE(r.table[silent].Alive);
}

}  // namespace
}  // namespace kestrova::test
