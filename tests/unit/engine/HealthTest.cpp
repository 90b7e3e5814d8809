// What the engine learns besides the rows: tags that do not answer, batteries that cross the
// warning threshold, acknowledged alerts and quiet hours.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "model/TagInfo.h"
#include "store/Preferences.h"
#include "tags/Health.h"
#include "tests/support/EngineFakes.h"

namespace kestrova::test {
namespace {

using Strings = std::vector<std::string>;

// Local time is UTC here, so the clock's file times read as the hours the tests name.
class HealthTest : public ::testing::Test {
protected:
    void SetUp() override {
        // tzset makes the C library read the changed TZ, so local times such as "14:02" do not
        // depend on the machine. The setting holds for the whole process and is not put back.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // 2023-11-14 at the given UTC time.
    void SetTime(int hour, int minute) {
        // Sets the clock outright instead of moving it forward, so a test may also go back to an
        // earlier hour. 14:02 adds 50520 seconds to the day's start before the sum is scaled to
        // file time ticks.
        const uint64_t day = 1699920000ULL;  // 2023-11-14 00:00 UTC
        r.clock.now =
            kFileTimeUnixEpoch +
            (day + static_cast<uint64_t>(hour * 3600 + minute * 60)) * kFileTimeTicksPerSecond;
    }
    void Feed(const InReport& report) { r.engine.HandleInReport(report); }

    // The test framework builds a new fixture for each test, so tags, clock and battery history
    // start empty every time.
    CEngineRig r;
};

// Records the two health events and ignores the rest. The tests call TagChanged themselves, and
// those calls would otherwise clutter the lists they compare.
class CHealthObserver final : public IFleetObserver {
public:
    void OnTagChanged(size_t) override {}
    void OnAlertRaised(size_t, AlertKind) override {}
    void OnLinkChanged(bool) override {}
    void OnNoAnswer(size_t index) override {
        events.push_back("no answer " + std::to_string(index));
    }
    void OnBatteryLow(size_t index) override {
        events.push_back("battery " + std::to_string(index));
    }
    Strings events;
};

// The battery reading that the list shows as `percent`.
int AdcFor(int percent) {
    CTagInfo probe;
    // Inverts BatteryPercent by trying the readings from 1 to 255 and taking the lowest that
    // matches, so the tests can speak in percent without repeating the conversion. A percentage
    // that no reading gives fails the test and returns 0.
    for (int adc = 1; adc < 256; ++adc) {
        probe.batADCout = adc;
        if (BatteryPercent(probe) == percent) return adc;
    }
    ADD_FAILURE() << "no reading shows " << percent << " %";
    return 0;
}

// A miss takes two steps. The range answer carries data for tag 3 and an empty slot for tag 5,
// which only leads to a resend; the failed single answer is what sets the mark, tells the observer
// and redraws the row.
TEST_F(HealthTest, ATagThatMissesTheUpdateAndItsResendShowsAsNotAnsweringUntilHeard) {
    SetTime(14, 2);
    const size_t a = r.AddTag(3);
    const size_t b = r.AddTag(5);
    CHealthObserver observer;
    r.engine.events.Add(&observer);
    r.engine.UpdateAllTags();
    r.stick.Take();

    const std::vector<ReplySlot> slots = {{3, 0x4A, 170, 120}, {5, 0, 0, 0}};
    Feed(BuildRangeAnswer(0xCA, slots));
    EXPECT_EQ(r.engine.health.NoAnswerSince(r.table[b]), 0u) << "the resend may still be answered";
    // Cleared here because the range answer may already have redrawn rows. The later check then
    // sees what the failed resend alone caused.
    r.host.redrawnRows.clear();
    Feed(SingleAnswer(0x4A, 5, false));
    EXPECT_EQ(observer.events, (Strings{"no answer " + std::to_string(b)}));
    EXPECT_NE(r.engine.health.NoAnswerSince(r.table[b]), 0u);
    EXPECT_EQ(r.engine.health.NoAnswerSince(r.table[a]), 0u);
    EXPECT_EQ(r.engine.health.Note(r.table[b]), "No answer at 14:02");
    EXPECT_EQ(r.engine.health.Note(r.table[a]), "");
    EXPECT_EQ(r.host.redrawnRows, (std::vector<size_t>{b}));

    // A second miss keeps the first time.
    SetTime(14, 30);
    Feed(SingleAnswer(0x4A, 5, false));
    // Telling observers about the row is not contact with the tag, so the mark and its first time
    // must survive it. The note stays at 14:02 though the second miss came at 14:30.
    r.engine.events.TagChanged(b);
    EXPECT_EQ(r.engine.health.Note(r.table[b]), "No answer at 14:02");

    // Heard again: the mark goes.
    Feed(SingleAnswer(0x4A, 5, true));
    r.engine.events.TagChanged(b);
    EXPECT_EQ(r.engine.health.NoAnswerSince(r.table[b]), 0u);
    EXPECT_EQ(r.engine.health.Note(r.table[b]), "");
    r.engine.events.Remove(&observer);
}

// Steps a battery from 50 % through nine readings. 19 warns; 21 is above the threshold of 20 but
// too close to count as recovered, so the next 19 stays silent; 24 is far enough up, so 16 warns
// again and 11 does not.
TEST_F(HealthTest, ABatteryWarnsOncePerCrossingNotOnEveryReading) {
    SetTime(9, 15);
    const size_t index = r.AddTag(4);
    r.table[index].batADCout = AdcFor(50);
    CHealthObserver observer;
    r.engine.events.Add(&observer);
    // Gives the watch its starting point of 50 %. A warning needs a fall from a known good
    // reading, so this first sight must come before the loop.
    r.engine.events.TagChanged(index);  // the reading kept in the data file

    struct Reading {
        int percent;
        bool warns;
    };
    const std::vector<Reading> readings = {
        {41, false}, {19, true},  {17, false}, {19, false}, {21, false},  // within the margin
        {19, false}, {24, false}, {16, true},  {11, false},
    };
    for (const Reading& reading : readings) {
        SCOPED_TRACE(reading.percent);
        observer.events.clear();
        r.clock.AdvanceSeconds(60);
        r.table[index].batADCout = AdcFor(reading.percent);
        // A later lastComm is what makes this a new reading. The clock moves 60 seconds each round
        // so that two rounds never carry the same contact time.
        r.table[index].lastComm = r.clock.now;
        r.engine.events.TagChanged(index);
        // A redraw without a new reading is no crossing either.
        r.engine.events.TagChanged(r.table.size());
        EXPECT_EQ(observer.events.size(), reading.warns ? 1u : 0u);
    }
    // The last reading, 11 %, leaves the battery low. The low time is looked up by slave id, the
    // note by record. The search text stops after the hour, so it does not pin which of the two
    // crossings the time belongs to.
    EXPECT_NE(r.engine.health.BatteryLowSince(4), 0u);
    EXPECT_NE(r.engine.health.Note(r.table[index]).find("Battery below 20 % since 09:"),
              std::string::npos);
    r.engine.events.Remove(&observer);
}

TEST_F(HealthTest, ATagGivenTheSlaveIdOfOneThatLeftStartsAfresh) {
    SetTime(9, 15);
    const size_t old = r.AddTag(4);
    r.engine.events.TagChanged(old);
    r.clock.AdvanceSeconds(60);
    r.table[old].batADCout = AdcFor(12);
    r.table[old].lastComm = r.clock.now;
    r.engine.events.TagChanged(old);
    ASSERT_NE(r.engine.health.BatteryLowSince(4), 0u);

    // Unassociated, as the hosts tell it: every row may have changed.
    r.table.RemoveAt(old);
    // The table size as index means that any row may have changed. From this the watch must notice
    // that id 4 is gone and forget its low battery; otherwise the next tag with that id would
    // inherit it.
    r.engine.events.TagChanged(r.table.size());
    EXPECT_EQ(r.engine.health.BatteryLowSince(4), 0u);

    CHealthObserver observer;
    r.engine.events.Add(&observer);
    const size_t fresh = r.AddTag(4);
    r.table[fresh].batADCout = AdcFor(50);
    // Records 50 % as the new tag's own starting point. If the old low state were still there, the
    // fall to 16 % would count as more of the same and no warning would come.
    r.engine.events.TagChanged(r.table.size());
    EXPECT_EQ(r.engine.health.Note(r.table[fresh]), "");
    r.clock.AdvanceSeconds(60);
    r.table[fresh].batADCout = AdcFor(16);
    r.table[fresh].lastComm = r.clock.now;
    r.engine.events.TagChanged(fresh);
    EXPECT_EQ(observer.events, (Strings{"battery " + std::to_string(fresh)}))
        << "the new tag's own low battery is told";
    r.engine.events.Remove(&observer);
}

// Here the reading comes in through a range answer, and the test does not call TagChanged after
// it. The engine itself has to pass the new value on to the watch. The third value of the slot is
// the raw battery reading, which AdcFor keeps within a byte.
TEST_F(HealthTest, AnUpdatesReadingsReachTheBatteryWatch) {
    const size_t index = r.AddTag(3);
    CHealthObserver observer;
    r.engine.events.Add(&observer);
    r.engine.events.TagChanged(r.table.size());
    r.clock.AdvanceSeconds(60);
    r.engine.UpdateAllTags();
    const std::vector<ReplySlot> slots = {{3, 0x4A, static_cast<uint8_t>(AdcFor(12)), 120}};
    Feed(BuildRangeAnswer(0xCA, slots));
    EXPECT_EQ(observer.events, (Strings{"battery " + std::to_string(index)}));
    r.engine.events.Remove(&observer);
}

// Every case falls to 16 %. That is below 20 and warns, but not below 10, and a threshold of 0
// gives no warning at all. An email needs a warning plus both switches, the engine's batteryEmail
// and the tag's own send_email, so the last two cases send none.
TEST_F(HealthTest, TheBatteryThresholdAndTheEmailFollowTheSettings) {
    struct Case {
        int threshold;
        bool email;
        bool tagSendsEmail;
        size_t warnings;
        size_t emails;
    };
    const std::vector<Case> cases = {
        {20, false, true, 1, 0}, {20, true, true, 1, 1}, {20, true, false, 1, 0},
        {0, true, true, 0, 0},   {10, true, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        CEngineRig rig;
        const size_t index = rig.AddTag(7);
        rig.table[index].basic.send_email = c.tagSendsEmail;
        rig.table[index].basic.email = "me@example.org";
        rig.engine.health.SetBatteryThreshold(c.threshold);
        rig.engine.batteryEmail = c.email;
        CHealthObserver observer;
        rig.engine.events.Add(&observer);
        rig.engine.events.TagChanged(index);
        rig.clock.AdvanceSeconds(60);
        rig.table[index].batADCout = AdcFor(16);
        rig.table[index].lastComm = rig.clock.now;
        rig.engine.events.TagChanged(index);
        EXPECT_EQ(observer.events.size(), c.warnings);
        // An assertion that ends the test, because the next check reads the first email and must
        // not index an empty list.
        ASSERT_EQ(rig.online.emails.size(), c.emails);
        if (c.emails) {
            EXPECT_EQ(rig.online.emails[0], (CFakeOnline::Email{"me@example.org", "Tag7", 4}));
        }
        rig.engine.events.Remove(&observer);
    }
}

TEST_F(HealthTest, AcknowledgeStopsTheSoundAndTheAlarmBeepButKeepsTheSensorArmed) {
    const size_t sensor = r.AddTag(2, kTagTypeMotionArmed);
    const size_t beeper = r.AddTag(6);
    r.table[sensor].motion.hmc_beep_tag = true;
    r.table[sensor].motion.hmc_beep_pc = true;
    r.table[sensor].fired = true;
    r.engine.RaiseMotionAlert(sensor);
    r.table[beeper].Beeping = true;  // beeps because the user asked: not the alarm's
    // Drops what raising the alert may have sent, so the list checked after acknowledging holds
    // only the frames that acknowledging caused.
    r.stick.Take();
    EXPECT_TRUE(r.engine.health.AlertUnseen());
    // Raising an alert may itself stop an earlier sound, so the test counts from here and expects
    // one more stop, not a total of one.
    const int stops = r.sound.stops;

    r.engine.AcknowledgeAlerts();
    EXPECT_EQ(r.sound.stops, stops + 1);
    // Tag 6 beeps too, but no alarm started it, so only tag 2 gets the stop command. The sensor
    // also stays armed and fired: acknowledging silences the alarm without resetting it.
    EXPECT_EQ(r.SentTags(), (Strings{"0x49@2"}));
    EXPECT_EQ(r.table[sensor].tagType, kTagTypeMotionArmed);
    EXPECT_TRUE(r.table[sensor].fired);
    EXPECT_FALSE(r.engine.health.AlertUnseen());

    // The next alarm is news again.
    r.engine.RaiseMotionAlert(sensor);
    EXPECT_TRUE(r.engine.health.AlertUnseen());

    // A missing tag's alert counts as well, until acknowledged.
    r.engine.AcknowledgeAlerts();
    r.engine.RaiseMissingAlert(beeper);
    EXPECT_TRUE(r.engine.health.AlertUnseen());
    r.engine.AcknowledgeAlerts();
    EXPECT_FALSE(r.engine.health.AlertUnseen());
}

TEST_F(HealthTest, QuietHoursHoldBackTheMissingTagSoundOnly) {
    const size_t index = r.AddTag(3);
    r.table[index].basic.beep_pc = true;
    r.table[index].basic.beep_pc_vol = 5;
    // Times are minutes since midnight, so this span runs from 1320 to 420 and crosses into the
    // next day. The cases sit on both edges: 22:00 is already quiet, 6:59 still is, and 7:00
    // sounds again.
    r.engine.health.SetQuietHours({true, 22 * 60, 7 * 60});
    struct Case {
        int hour, minute;
        bool sound;
    };
    for (const Case& c : std::vector<Case>{{23, 0, false},
                                           {3, 30, false},
                                           {6, 59, false},
                                           {7, 0, true},
                                           {21, 59, true},
                                           {22, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute));
        SetTime(c.hour, c.minute);
        // Emptied before each alert, since one rig serves all the cases and earlier plays would be
        // counted again.
        r.sound.plays.clear();
        r.engine.RaiseMissingAlert(index);
        EXPECT_EQ(r.sound.plays.size(), c.sound ? 1u : 0u);
    }
    // Off, nothing is held.
    r.engine.health.SetQuietHours({false, 22 * 60, 7 * 60});
    SetTime(23, 0);
    r.sound.plays.clear();
    r.engine.RaiseMissingAlert(index);
    EXPECT_EQ(r.sound.plays.size(), 1u);
}

// The start minute belongs to the span and the end minute does not: 13:00 to 14:00 holds 780 but
// not 840. A start later than the end wraps round midnight, so 22:00 to 7:00 holds 0 but not 720.
// Equal ends hold nothing rather than the whole day, and a span that is switched off holds nothing
// either.
TEST(QuietHoursTest, ContainsSpansMidnightAndAnEmptySpanHoldsNothing) {
    struct Case {
        QuietHours quiet;
        int minute;
        bool inside;
    };
    const std::vector<Case> cases = {
        {{true, 22 * 60, 7 * 60}, 22 * 60, true},   {{true, 22 * 60, 7 * 60}, 0, true},
        {{true, 22 * 60, 7 * 60}, 7 * 60, false},   {{true, 22 * 60, 7 * 60}, 12 * 60, false},
        {{true, 13 * 60, 14 * 60}, 13 * 60, true},  {{true, 13 * 60, 14 * 60}, 14 * 60, false},
        {{true, 13 * 60, 14 * 60}, 12 * 60, false}, {{true, 8 * 60, 8 * 60}, 8 * 60, false},
        {{false, 22 * 60, 7 * 60}, 23 * 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.quiet.fromMinute) + "-" + std::to_string(c.quiet.toMinute) +
                     " at " + std::to_string(c.minute));
        EXPECT_EQ(c.quiet.Contains(c.minute), c.inside);
    }
}

}  // namespace
}  // namespace kestrova::test
