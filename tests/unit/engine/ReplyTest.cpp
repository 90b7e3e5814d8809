/*
 * Feeds hand-built input reports to the engine and checks what it does to the tag table and to the
 * fakes for stick, store, online service, sound and host window. A test typically adds tags, sends
 * a command or sets the engine's state directly, feeds the answer or event through HandleInReport,
 * and compares the recorded calls. Single answers, range answers, listening events, door tilts and
 * missing tags are covered in turn. The fakes accumulate what they record, so tests empty the
 * stick with Take before the step under test, or measure a difference. Order matters in the
 * expected lists, because they hold packets and store operations in the order they were made.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/DebugLog.h"
#include "tests/support/EngineFakes.h"

namespace kestrova::test {
namespace {

using Strings = std::vector<std::string>;

// The user confirmed "&Unassociate" for the tag: its answer is awaited. What the command itself
// recorded is cleared.
void AwaitUnassociation(CEngineRig& r, int slaveId) {
    // The cursor log is emptied first so that the check below sees this command's entry alone. The
    // tag must be in the table, because the lookup result is dereferenced unchecked. The ASSERT
    // leaves only this helper when it fails; the calling test carries on.
    r.host.waitCursor.clear();
    r.engine.RunTagCommand(kTagCmdUnassociate, r.table.FindBySlaveId(slaveId)->index);
    ASSERT_EQ(r.host.waitCursor, (std::vector<bool>{true}));
    r.host.boxes.clear();
    r.host.waitCursor.clear();
    r.stick.Take();
}

// GoogleTest builds a new fixture object for each test, so a rig's table, clock and recordings do
// not carry over from one test to the next. Tests that loop over cases build their own CEngineRig
// per case for the same reason, apart from the trace test, which shares one.
class ReplyTest : public ::testing::Test {
protected:
    void Feed(const InReport& report) { rig.engine.HandleInReport(report); }
    CEngineRig rig;
};

// ---- Single-tag answers ----------------------------------------------------------------------

TEST_F(ReplyTest, SingleAnswersUpdateSaveUploadAndFlushAsTheirCommandSays) {
    // One row is one command with one outcome. An unanswered command is a report that came back
    // without the tag having replied, and it can still change the record: the unanswered disarm
    // row takes the type from 13 to 12 and flushes, but does not save the tag.
    struct Case {
        uint8_t command;
        bool answered;
        int typeBefore;
        // expected afterwards
        int type;
        // The flags below are states after the answer. An unanswered BEEP_UNTIL_MOVED still
        // expects beeping, and an unanswered migration expects Migrating to be on.
        bool beeping;
        bool migrating;
        // True when the tag itself replied; only then do Alive, the two readings and lastComm
        // move.
        bool confirmed;
        // Expected store calls in order; tag(0) is the save of the record at index 0, so a flush
        // comes after the save it is to write out.
        Strings storeOps;
        bool uploaded;
        // Arming and beeping leave the engine listening even when unanswered, since the tag may
        // have something to report later; disarming, stopping a beep and the plain commands do
        // not.
        bool startsListening;
    };
    const std::vector<Case> cases = {
        {CMD_DISARM_MOTION, true, 13, 12, false, false, true, {"tag(0)", "flush"}, true, false},
        {CMD_DISARM_MOTION, false, 13, 12, false, false, false, {"flush"}, true, false},
        {CMD_ARM_MOTION, true, 12, 13, false, false, true, {"tag(0)", "flush"}, true, true},
        {CMD_ARM_MOTION, false, 12, 13, false, false, false, {"tag(0)", "flush"}, true, true},
        {CMD_MIGRATE_CONFIG, true, 2, 2, false, false, true, {"tag(0)", "flush"}, true, false},
        {CMD_MIGRATE_CONFIG, false, 2, 2, false, true, false, {"tag(0)", "flush"}, true, false},
        {CMD_READ_STATUS, true, 2, 2, false, false, true, {"tag(0)"}, true, false},
        {CMD_READ_STATUS, false, 2, 2, false, false, false, {}, false, false},
        {CMD_SET_UPDATE_INTERVAL, true, 2, 2, false, false, true, {"tag(0)"}, true, false},
        {CMD_SET_UPDATE_INTERVAL, false, 2, 2, false, false, false, {}, false, false},
        {CMD_BEEP_SECONDS, true, 2, 2, true, false, true, {"tag(0)"}, true, true},
        {CMD_BEEP_UNTIL_MOVED, false, 12, 12, true, false, false, {"tag(0)"}, true, true},
        {CMD_BEEP_UNTIL_STOP, true, 2, 2, true, false, true, {"tag(0)"}, true, true},
        {CMD_BEEP_STOP, true, 2, 2, false, false, true, {"tag(0)"}, true, false},
        {CMD_BEEP_STOP, false, 2, 2, false, false, false, {"tag(0)"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "command 0x" << std::hex << int(c.command) << " answered " << c.answered);
        CEngineRig r;
        const size_t i = r.AddTag(7, c.typeBefore);
        CTagInfo& tag = r.table[i];
        // The starting values differ from what the answer carries (1 and 2 against 200 and 180),
        // so an untouched field can be told from an updated one.
        tag.Alive = false;
        tag.arssiADCout = 1;
        tag.batADCout = 2;
        tag.fired = true;
        // Set only where the command has to clear it; both stop-beep rows, answered or not, expect
        // it to be off afterwards.
        tag.Beeping = c.command == CMD_BEEP_STOP;
        // Starts as the opposite of the expected result: on before an answered migration, which
        // must clear it, and off before an unanswered one, which must set it.
        tag.Migrating = c.command == CMD_MIGRATE_CONFIG && c.answered;
        // Taken before the clock moves ten seconds, so a lastComm that was refreshed cannot equal
        // it.
        const uint64_t before = tag.lastComm;
        r.table.MarkPending(i);
        r.clock.AdvanceSeconds(10);

        r.engine.HandleInReport(SingleAnswer(c.command, 7, c.answered, kStatusDone, 180, 200));

        // -1 means no answer is awaited. The mark goes even when the tag did not reply, because
        // the report itself ends the wait.
        EXPECT_EQ(tag.pendingMarker, -1);
        EXPECT_EQ(r.table.PendingCount(), 0);
        EXPECT_EQ(tag.tagType, c.type);
        EXPECT_EQ(tag.Beeping, c.beeping);
        EXPECT_EQ(tag.Migrating, c.migrating);
        EXPECT_EQ(tag.Alive, c.confirmed);
        EXPECT_EQ(tag.batADCout, c.confirmed ? 180 : 2);
        EXPECT_EQ(tag.arssiADCout, c.confirmed ? 200 : 1);
        EXPECT_EQ(tag.lastComm, c.confirmed ? r.clock.now : before);
        // The unanswered disarm resets it as well, so this depends on the command and not on
        // c.answered.
        EXPECT_EQ(tag.fired, c.command != CMD_DISARM_MOTION);  // only a disarm resets it
        EXPECT_EQ(r.store.ops, c.storeOps);
        if (c.uploaded) {
            // An upload is recorded as the tag's id and the command code that caused it.
            EXPECT_EQ(r.online.uploads, (std::vector<std::pair<int, int>>{{7, c.command}}));
        } else {
            EXPECT_TRUE(r.online.uploads.empty());
        }
        EXPECT_EQ(r.stick.listening, c.startsListening);
    }
}

// wasArmed becomes true only if the tag was armed already and has also reported its closed
// position since. The first answer arms it, the second finds it armed but still without a
// position, and the third comes after the orientation event and finds both.
TEST_F(ReplyTest, ArmAnswerRemembersWhetherTheTagWasArmed) {
    const size_t i = rig.AddTag(3, kTagTypeMotionDisarmed);
    Feed(SingleAnswer(CMD_ARM_MOTION, 3, true));
    EXPECT_FALSE(rig.table[i].wasArmed);
    // Armed again before the tag reported its closed position: that position is still owed.
    Feed(SingleAnswer(CMD_ARM_MOTION, 3, true));
    EXPECT_FALSE(rig.table[i].wasArmed);
    // Already listening: the loop is not started twice.
    EXPECT_EQ(DescribeAll(TagPackets(rig.stick.Take()), rig.stick), (Strings{"0x09@0"}));
    // This event delivers the owed position, which is what changes the outcome of the next arm
    // answer.
    Feed(Event(3, kEventOrientation, Vector3{0, 0, 1000}));
    Feed(SingleAnswer(CMD_ARM_MOTION, 3, true));
    EXPECT_TRUE(rig.table[i].wasArmed);
}

// Covers both routes to an upload, a command answer and an event, with one switch.
TEST_F(ReplyTest, NoUploadsWhileTheServiceIsNotUsed) {
    rig.online.inUse = false;
    rig.AddTag(3);
    Feed(SingleAnswer(CMD_BEEP_STOP, 3, true));
    Feed(Event(3, kEventReportIn));
    EXPECT_TRUE(rig.online.uploads.empty());
}

// The tag is marked pending first, so an answer wrongly credited to it would show as a cleared
// mark in the comparison of whole records.
TEST_F(ReplyTest, AnswersForUnknownTagsOrUnknownCodesChangeNothing) {
    rig.AddTag(3, kTagTypeMotionArmed);
    rig.table.MarkPending(0);
    const CTagInfo before = rig.table[0];
    for (uint8_t command : {CMD_DISARM_MOTION, CMD_ARM_MOTION, CMD_BEEP_STOP, CMD_READ_STATUS}) {
        Feed(SingleAnswer(command, 4, true));
    }
    // Here the tag id is known and the command code is not. 0x89 is the listen command 0x09 with
    // its top bit set; such a form exists for some commands, as 0xCA does for 0x4A, but this one
    // must be ignored.
    for (int command : {0x00, 0x13, 0x29, 0x7F, 0xFF, 0xC4, 0x89}) {
        Feed(SingleAnswer(static_cast<uint8_t>(command), 3, true));
    }
    EXPECT_EQ(rig.table[0], before);
    EXPECT_TRUE(rig.store.ops.empty());
    EXPECT_TRUE(rig.online.uploads.empty());
    EXPECT_TRUE(rig.stick.sent.empty());
}

// Cuts one valid report to several lengths. The last feed sends the same report whole and it is
// accepted, which shows that the length alone caused the drops.
TEST_F(ReplyTest, ShortReportsAreDropped) {
    rig.AddTag(3);
    rig.table.MarkPending(0);
    const CTagInfo before = rig.table[0];
    InReport full = SingleAnswer(CMD_BEEP_STOP, 3, true);
    for (size_t length : {size_t{0}, size_t{1}, size_t{6}, size_t{60}}) {
        rig.engine.HandleInReport(std::span<const uint8_t>(full.data(), length));
    }
    EXPECT_EQ(rig.table[0], before);
    EXPECT_TRUE(rig.stick.sent.empty());
    rig.engine.HandleInReport(full);
    EXPECT_EQ(rig.table[0].pendingMarker, -1);
}

// ---- Unassociation -----------------------------------------------------------------------------

TEST_F(ReplyTest, UnassociationOutcomes) {
    // The answers are what the fake user presses, in order; the captions are the boxes expected to
    // appear, in order.
    struct Case {
        bool answered;
        uint8_t status;
        std::vector<BoxAnswer> answers;
        std::vector<std::string> captions;
        bool removed;
    };
    // A reply with the done status removes the tag without asking. Another status such as 0x13
    // shows an error and keeps it. With no reply the user decides: Yes removes the tag, No keeps
    // it and brings a second box with advice.
    const std::vector<Case> cases = {
        {true, kStatusDone, {}, {}, true},
        {true, 0x13, {}, {"Error"}, false},
        {false, 0, {BoxAnswer::Yes}, {"Oops..."}, true},
        {false, 0, {BoxAnswer::No}, {"Oops...", "Kestrova"}, false},
    };
    for (const auto& c : cases) {
        CEngineRig r;
        r.AddTag(1);
        r.AddTag(2);
        r.AddTag(3);
        // The middle one of three tags is used, so the expected backup(1) shows that the right
        // index is taken and not simply the first or last.
        AwaitUnassociation(r, 2);
        EXPECT_EQ(r.table.PendingCount(), 1);
        // The radio stays configured as long as the answer is awaited; each outcome has to release
        // it, including those that keep the tag.
        EXPECT_TRUE(r.stick.radioConfigured);
        r.host.answers = c.answers;
        // Read after the command ran, so redraws made before the answer are not counted.
        const int redrawnBefore = r.host.redrawAllCount;

        r.engine.HandleInReport(SingleAnswer(CMD_WRITE_ASSOCIATION, 2, c.answered, c.status));

        EXPECT_EQ(r.host.waitCursor, (std::vector<bool>{false}));
        EXPECT_EQ(r.table.PendingCount(), 0);
        EXPECT_FALSE(r.stick.radioConfigured);
        std::vector<std::string> captions;
        for (const auto& box : r.host.boxes) captions.push_back(box.caption);
        EXPECT_EQ(captions, c.captions);
        EXPECT_EQ(r.table.size(), c.removed ? 2u : 3u);
        // The record is backed up before the flush; when the tag is kept, the store is not touched
        // at all.
        EXPECT_EQ(r.store.ops, c.removed ? (Strings{"backup(1)", "flush"}) : Strings{});
        // The whole list is redrawn, which tells whatever watches the fleet that a tag left.
        EXPECT_EQ(r.host.redrawAllCount - redrawnBefore, c.removed ? 1 : 0);
        if (c.removed) {
            // The saved copy is checked by id, because a backup made after the removal would hold
            // the neighbouring record.
            EXPECT_EQ(r.store.saved.back().ID, 2);
            EXPECT_FALSE(r.table.FindBySlaveId(2));
        }
        EXPECT_TRUE(r.online.uploads.empty());
    }
}

// Compares the texts exactly, including the trailing spaces and the tab inside the last one. The
// No answer keeps the tag in the table, which lets the second half unassociate it again.
TEST_F(ReplyTest, UnassociationBoxesCarryTheirTexts) {
    rig.AddTag(2);
    AwaitUnassociation(rig, 2);
    rig.host.answers = {BoxAnswer::No};
    Feed(SingleAnswer(CMD_WRITE_ASSOCIATION, 2, false));
    ASSERT_EQ(rig.host.boxes.size(), 2u);
    EXPECT_EQ(rig.host.boxes[0].text,
              "Could not receive response from the tag; Press 'Yes' if the tag has beeped and "
              "the light started flashing, Press 'No' if nothing happened. ");
    EXPECT_EQ(rig.host.boxes[0].icon, BoxIcon::Warning);
    EXPECT_EQ(rig.host.boxes[0].buttons, BoxButtons::YesNo);
    EXPECT_EQ(rig.host.boxes[1].text, "Recommend changing to a new battery and try again. ");
    EXPECT_EQ(rig.host.boxes[1].icon, BoxIcon::Information);

    AwaitUnassociation(rig, 2);
    Feed(SingleAnswer(CMD_WRITE_ASSOCIATION, 2, true, 0x01));
    EXPECT_EQ(rig.host.boxes.back().text, "Tag is\tnot programmable.");
    EXPECT_EQ(rig.host.boxes.back().icon, BoxIcon::Error);
}

// Tag 2 sits at index 1 when its answer comes in and at index 0 once the box closes. An index kept
// from before the box would point past the end of a table with one record left.
TEST_F(ReplyTest, UnassociationFindsTheRecordAgainAfterTheBox) {
    rig.AddTag(1);
    rig.AddTag(2);
    AwaitUnassociation(rig, 2);
    rig.host.answers = {BoxAnswer::Yes};
    // While the box is up another answer removes the record in front of it.
    rig.host.onBox = [&] { rig.table.RemoveAt(0); };
    // The hook was set only after AwaitUnassociation, so the confirmation box of the command does
    // not trigger it.
    Feed(SingleAnswer(CMD_WRITE_ASSOCIATION, 2, false));
    EXPECT_EQ(rig.store.ops, (Strings{"backup(0)", "flush"}));
    EXPECT_TRUE(rig.table.empty());
}

TEST_F(ReplyTest, UnassociationOfAnUnknownTagStillReleasesTheRadio) {
    rig.AddTag(1);
    rig.AddTag(9);
    AwaitUnassociation(rig, 9);
    // Gone before its answer came (a second unassociation, say).
    rig.table.RemoveAt(1);
    // With the record gone there is nothing to remove or back up, yet the wait has to end, or the
    // radio would stay configured with no answer left to release it.
    Feed(SingleAnswer(CMD_WRITE_ASSOCIATION, 9, true));
    EXPECT_FALSE(rig.stick.radioConfigured);
    EXPECT_EQ(rig.table.size(), 1u);
    EXPECT_TRUE(rig.store.ops.empty());
}

// ---- MULTI and LIST answers --------------------------------------------------------------------

InReport RangeAnswer(uint8_t command, std::vector<ReplySlot> slots) {
    // Taking the slots as a vector lets the tests write them as a braced list, including an empty
    // one.
    return BuildRangeAnswer(command, slots);
}

// Ids 3 to 40 are covered in windows of ten, the last one cut at the highest id: 3-12, 13-22,
// 23-32 and 33-40. No tag lies in 23-32, but its packet is sent and its empty answer counts
// towards completion like the others.
TEST_F(ReplyTest, UpdateOfThreeTagsCompletesAfterFourAnswers) {
    for (int id : {3, 17, 40}) rig.AddTag(id);
    for (auto& tag : rig.table.records()) tag.Alive = false;
    rig.engine.UpdateAllTags();
    EXPECT_EQ(rig.SentTags(), (Strings{"0xCA[3-12]", "0xCA[13-22]", "0xCA[23-32]", "0xCA[33-40]"}));
    rig.clock.AdvanceSeconds(5);

    Feed(RangeAnswer(0xCA, {{3, 0x4A, 170, 120}}));
    Feed(RangeAnswer(0xCA, {{17, 0x4A, 171, 121}}));
    Feed(RangeAnswer(0xCA, {}));
    // Tags 3 and 17 have replied by now, yet all three marks stand. They are cleared together when
    // the count of outstanding packets reaches zero, not one by one.
    EXPECT_EQ(rig.table.PendingCount(), 3);
    EXPECT_TRUE(rig.online.syncs.empty());
    Feed(RangeAnswer(0xCA, {{40, 0x4A, 172, 122}}));

    EXPECT_EQ(rig.table.PendingCount(), 0);
    EXPECT_EQ(rig.engine.outstandingRangeCommands, 0);
    EXPECT_TRUE(rig.engine.rangeCommands.empty());
    // One sync for the whole command, not one per packet.
    EXPECT_EQ(rig.online.syncs, (std::vector<int>{0xCA}));
    for (size_t i = 0; i < 3; ++i) {
        const auto& tag = rig.table[i];
        EXPECT_TRUE(tag.Alive);
        EXPECT_EQ(tag.batADCout, 170 + static_cast<int>(i));
        EXPECT_EQ(tag.arssiADCout, 120 + static_cast<int>(i));
        EXPECT_EQ(tag.lastComm, rig.clock.now);
    }
    EXPECT_TRUE(rig.stick.sent.empty());  // nothing resent
    EXPECT_TRUE(rig.store.ops.empty());   // range answers are not saved
}

// A slot with status 0 means the tag was asked and did not reply. Tag 3 succeeds and tag 5 does
// not, so one answer exercises both branches.
TEST_F(ReplyTest, ATagThatMissesAMultiAnswerIsResentSinglyAndPendingAgain) {
    const size_t a = rig.AddTag(3, kTagTypeMotionDisarmed);
    const size_t b = rig.AddTag(5, kTagTypeMotionDisarmed);
    rig.table[a].motion.hmc_doormode = true;
    rig.engine.RunTagCommand(kTagCmdArmAll, a);
    auto sent = TagPackets(rig.stick.Take());
    ASSERT_EQ(sent.size(), 1u);

    // This is the only packet of the command, so the answer also completes it while tag 5 is being
    // resent.
    Feed(RangeAnswer(0xAA, {{3, kStatusDone, 170, 120}, {5, 0, 0, 0}}));

    auto resent = rig.stick.Take();
    // Tag 3's arm-all slot starts listening before tag 5 is resent.
    EXPECT_EQ(DescribeAll(resent, rig.stick),
              (Strings{"timeout(1000)", "cfg4", "radio(new)", "0x09@0", "cfg6", "timeout(4032)",
                       "0x2A@5"}));
    // Index 0 is the listen packet; the single arm for tag 5 comes after it.
    const CommandPacket single = TagPackets(resent)[1];
    EXPECT_EQ(GetArmParameters(single), GetArmParameters(sent[0]));
    EXPECT_EQ(single[6], sent[0][6]);  // the rest of the copy as it was sent
    // The completion clears the marks first and the resend sets this one again. In the opposite
    // order tag 5 would no longer be awaited although its packet is out.
    EXPECT_EQ(rig.table[b].pendingMarker, 0);
    EXPECT_EQ(rig.table[a].pendingMarker, -1);  // the completion cleared the rest
    EXPECT_EQ(rig.table.PendingCount(), 1);
    EXPECT_EQ(rig.table[a].tagType, kTagTypeMotionArmed);
    // The type follows the tag's own reply, so tag 5 stays disarmed until its single answer
    // arrives.
    EXPECT_EQ(rig.table[b].tagType, kTagTypeMotionDisarmed);
    EXPECT_TRUE(rig.stick.listening);
}

TEST_F(ReplyTest, DisarmAllSlotsDisarmArmedTagsOnly) {
    rig.AddTag(1, kTagTypeMotionArmed);
    rig.AddTag(2, kTagTypeBeeper);
    // Both flags are raised so that a reset would be seen. The single disarm answer does clear
    // fired; this path must not.
    rig.table[0].fired = true;
    rig.table[0].Beeping = true;
    rig.engine.RunTagCommand(kTagCmdDisarmAll, 0);
    Feed(RangeAnswer(0xA1, {{1, kStatusDone, 1, 1}, {2, kStatusDone, 1, 1}}));
    EXPECT_EQ(rig.table[0].tagType, kTagTypeMotionDisarmed);
    EXPECT_EQ(rig.table[1].tagType, kTagTypeBeeper);
    // Range answers change nothing else.
    EXPECT_TRUE(rig.table[0].fired);
    EXPECT_TRUE(rig.table[0].Beeping);
}

// Four copies are kept: arm 3-12, arm 13-17, stop-beep 3-12 and stop-beep 13-17. An answer is
// matched by command code and by the window its ids fall in, and the matched copy supplies the
// parameters for a resend.
TEST_F(ReplyTest, AnswersPairWithTheCopyOfTheirCommandAndRange) {
    for (int id : {3, 17}) rig.AddTag(id, kTagTypeMotionArmed);
    // Marked as listening already, so the arm answers do not add a listen packet to the lists
    // counted below.
    rig.stick.listening = true;
    CommandPacket arm = BuildSingle(CMD_ARM_MOTION, 0);
    PutArmParameters(arm, {7, 8, 4});
    rig.engine.SendMulti(arm);                            // ranges 3-12, 13-17
    rig.engine.SendMulti(BuildSingle(CMD_BEEP_STOP, 0));  // ranges 3-12, 13-17
    rig.stick.Take();

    // The first arm answer (3-12) arrives: tag 3 did not answer. Its resend must be the arm with
    // its parameters, not the newest copy (a stop-beep for 13-17).
    Feed(RangeAnswer(0xAA, {{3, 0, 0, 0}}));
    auto resent = TagPackets(rig.stick.Take());
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0][0], CMD_ARM_MOTION);
    // Byte 3 of a single packet holds the tag id; in the kept range copies checked at the end,
    // byte 1 holds the first id of the window.
    EXPECT_EQ(resent[0][3], 3);
    EXPECT_EQ(GetArmParameters(resent[0]), (ArmParameters{7, 8, 4}));

    // The stop-beep answer for 13-17 takes the stop-beep copy of that window.
    Feed(RangeAnswer(0xC9, {{17, 0, 0, 0}}));
    resent = TagPackets(rig.stick.Take());
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0][0], CMD_BEEP_STOP);
    EXPECT_EQ(resent[0][3], 17);

    // What is left: arm 13-17 and stop-beep 3-12.
    ASSERT_EQ(rig.engine.rangeCommands.size(), 2u);
    EXPECT_EQ(rig.engine.rangeCommands[0][0], 0xAA);
    EXPECT_EQ(rig.engine.rangeCommands[0][1], 13);
    EXPECT_EQ(rig.engine.rangeCommands[1][0], 0xC9);
    EXPECT_EQ(rig.engine.rangeCommands[1][1], 3);
}

// The first report would cause a resend and the second would change the readings, if either were
// paired with a packet that is waiting. Both kept copies and their order must survive.
TEST_F(ReplyTest, AnAnswerOfACommandNotSentIsDropped) {
    rig.AddTag(3);
    rig.stick.listening = true;
    rig.engine.SendMulti(BuildSingle(CMD_BEEP_STOP, 0));
    rig.engine.SendMulti(BuildSingle(CMD_READ_STATUS, 0));
    rig.stick.Take();
    const CTagInfo before = rig.table[0];
    // A disarm answer answers neither packet: nothing is resent, counted or changed.
    Feed(RangeAnswer(0xA1, {{3, 0, 0, 0}}));
    Feed(RangeAnswer(0xA1, {{3, kStatusDone, 9, 9}}));
    EXPECT_TRUE(rig.stick.sent.empty());
    EXPECT_EQ(rig.table[0], before);
    EXPECT_EQ(rig.engine.outstandingRangeCommands, 2);
    ASSERT_EQ(rig.engine.rangeCommands.size(), 2u);
    EXPECT_EQ(rig.engine.rangeCommands[0][0], 0xC9);
    EXPECT_EQ(rig.engine.rangeCommands[1][0], 0xCA);
}

// Both lists carry the same command code, so only the ids can tell them apart. Pairing with the
// newest copy would resend tag 2 with {2, 2, 2} instead of {1, 1, 1}.
TEST_F(ReplyTest, ListAnswersPairByTheirIdList) {
    for (int id : {1, 2, 3}) rig.AddTag(id, kTagTypeMotionArmed);
    rig.stick.listening = true;
    CommandPacket first = BuildSingle(CMD_ARM_MOTION, 0);
    PutArmParameters(first, {1, 1, 1});
    CommandPacket second = BuildSingle(CMD_ARM_MOTION, 0);
    PutArmParameters(second, {2, 2, 2});
    // Each target is a table index followed by the tag id at that index.
    const ListTarget a[] = {{0, 1}, {1, 2}};
    const ListTarget b[] = {{2, 3}};
    rig.engine.SendList(first, a);
    rig.engine.SendList(second, b);
    rig.stick.Take();

    Feed(RangeAnswer(0xAA, {{1, kStatusDone, 1, 1}, {2, 0, 0, 0}}));
    auto resent = TagPackets(rig.stick.Take());
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0][3], 2);
    EXPECT_EQ(GetArmParameters(resent[0]), (ArmParameters{1, 1, 1}));
}

// The answer has one replied slot and one missed slot, so it checks both that no reading is stored
// and that no resend goes out.
TEST_F(ReplyTest, RangeAnswerNobodyAwaitsChangesNothingAndNeverCountsBelowZero) {
    rig.AddTag(3);
    rig.table[0].Alive = false;
    const CTagInfo before = rig.table[0];
    Feed(RangeAnswer(0xCA, {{3, 0x4A, 9, 9}, {3, 0, 0, 0}}));
    EXPECT_EQ(rig.table[0], before);
    EXPECT_TRUE(rig.stick.sent.empty());
    EXPECT_EQ(rig.engine.outstandingRangeCommands, 0);
    EXPECT_TRUE(rig.online.syncs.empty());

    // The next Update still completes.
    rig.engine.UpdateAllTags();
    // One tag means one packet, so this single answer must bring the count back to zero and sync
    // once; a count pushed below zero earlier would upset that.
    Feed(RangeAnswer(0xCA, {{3, 0x4A, 9, 9}}));
    EXPECT_EQ(rig.online.syncs, (std::vector<int>{0xCA}));
    EXPECT_TRUE(rig.table[0].Alive);
}

TEST_F(ReplyTest, RangeAnswersWithBadSlotsAreHandledWithinTheReport) {
    rig.AddTag(3);
    rig.AddTag(4);
    rig.stick.listening = true;
    rig.engine.UpdateAllTags();
    rig.stick.Take();
    // Copied after the Update was sent, so it includes the pending state of tag 4. That is why the
    // two pending fields are adjusted by hand before comparing.
    CTagInfo before = rig.table[1];

    // A slot for an unknown id and one repeated slot: the tag is resent once.
    Feed(RangeAnswer(0xCA, {{99, 0x4A, 1, 1}, {3, 0, 0, 0}, {3, 0, 0, 0}}));
    // Tag 4 was in the window too but has no slot in the answer, and it is not resent: only tags
    // listed as missed are.
    EXPECT_EQ(DescribeAll(TagPackets(rig.stick.Take()), rig.stick), (Strings{"0x4A@3"}));
    before.pendingMarker = -1;  // the completion clears it
    before.pendingCalls = 0;
    EXPECT_EQ(rig.table[1], before);

    // A count pointing past the end of the report: which tags it reports cannot be told, but it
    // is the answer to the packet, so the command still completes.
    rig.engine.UpdateAllTags();
    rig.stick.Take();
    InReport bad = RangeAnswer(0xCA, {{4, 0x4A, 1, 1}});
    // Byte 3 is the slot count. Fourteen slots fill the report, so 15 is the first count that
    // cannot be true.
    bad[3] = 15;
    const size_t syncs = rig.online.syncs.size();
    Feed(bad);
    EXPECT_EQ(rig.engine.outstandingRangeCommands, 0);
    EXPECT_TRUE(rig.engine.rangeCommands.empty());
    EXPECT_EQ(rig.online.syncs.size(), syncs + 1);
    EXPECT_EQ(rig.table.PendingCount(), 0);
    // The one slot present names tag 4 with readings of 1, and they are not applied: with an
    // impossible count, even a slot that looks valid is not used.
    EXPECT_EQ(rig.table[1], before);
    // Once nothing is awaited, the same report answers nothing.
    bad[3] = 255;
    Feed(bad);
    EXPECT_EQ(rig.table[1], before);
    EXPECT_EQ(rig.engine.outstandingRangeCommands, 0);

    // Fourteen slots fill the report exactly and are all read.
    rig.engine.UpdateAllTags();
    // Thirteen slots name an unknown id and only the last names tag 4, so the reading of 77 can
    // come from the fourteenth slot alone.
    std::vector<ReplySlot> slots(14, ReplySlot{50, 0x4A, 1, 1});
    slots[13] = {4, 0x4A, 77, 66};
    Feed(RangeAnswer(0xCA, slots));
    EXPECT_EQ(rig.table[1].batADCout, 77);
}

TEST_F(ReplyTest, MultiTraceLine) {
    std::string trace;
    // The sink captures a local by reference, so it has to be taken off again before the test
    // returns.
    SetDebugLogSink([&](std::string_view line) { trace += line; });
    rig.AddTag(3);
    Feed(RangeAnswer(0xCA, {{3, 0x4A, 1, 1}, {5, 0, 0, 0}}));
    SetDebugLogSink({});
    // The line is written although no command is awaiting this answer. The slot with status 0 is
    // counted as expected but not as a reply, hence 1 of 2.
    EXPECT_NE(trace.find("USB Packet IN MULTI cmd = 0xca, num_replies = 1, expected = 2, "
                         "id_begin=3, id_end=5\n"),
              std::string::npos);
}

// ---- Events and the listening loop ------------------------------------------------------------

TEST_F(ReplyTest, TheListeningLoopGoesOnWhileSomethingNeedsIt) {
    // Listening goes on for an armed or beeping tag that is alive, or while an update interval is
    // set; here -1 stands for no interval. An armed tag that has gone missing does not keep it
    // running.
    struct Case {
        const char* what;
        int type;
        bool beeping;
        bool alive;
        int interval;
        bool goesOn;
    };
    const std::vector<Case> cases = {
        {"armed", 13, false, true, -1, true},    {"beeping", 2, true, true, -1, true},
        {"interval", 2, false, true, 300, true}, {"armed but missing", 13, false, false, -1, false},
        {"nothing", 12, false, true, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CEngineRig r;
        const size_t i = r.AddTag(3, c.type);
        r.table[i].Beeping = c.beeping;
        r.table[i].Alive = c.alive;
        r.engine.updateIntervalSeconds = c.interval;
        r.stick.StartListening();
        // Drops the packets of the start itself, so that only the reaction to the empty report is
        // compared.
        r.stick.Take();
        r.engine.HandleInReport(BuildNoEvent());
        if (c.goesOn) {
            EXPECT_EQ(r.Sent(), (Strings{"timeout(1000)", "0x09@0"}));
            EXPECT_TRUE(r.stick.listening);
        } else {
            // Stopping sends the radio steps that undo the setup and clears both the listening and
            // the configured flag.
            EXPECT_EQ(r.Sent(), (Strings{"cfg7", "cfg5", "cfg3"}));
            EXPECT_FALSE(r.stick.listening);
            EXPECT_FALSE(r.stick.radioConfigured);
        }
        EXPECT_EQ(r.table[i].Alive, c.alive);  // no event: no record changed
    }
}

// The uploaded code 9 is the listen command 0x09, whatever the event was.
TEST_F(ReplyTest, EventsUpdateTheRecordAndUploadWithCode9) {
    const size_t i = rig.AddTag(3);
    rig.table[i].Alive = false;
    rig.table[i].Beeping = true;
    rig.clock.AdvanceSeconds(100);
    Feed(Event(3, kEventBeepEnded, std::nullopt, 160, 130));
    EXPECT_TRUE(rig.table[i].Alive);
    EXPECT_FALSE(rig.table[i].Beeping);
    EXPECT_EQ(rig.table[i].batADCout, 160);
    EXPECT_EQ(rig.table[i].arssiADCout, 130);
    EXPECT_EQ(rig.table[i].lastComm, rig.clock.now);
    EXPECT_EQ(rig.online.uploads, (std::vector<std::pair<int, int>>{{3, 9}}));
    EXPECT_TRUE(rig.store.ops.empty());  // events are kept in memory only

    Feed(Event(3, kEventReportIn));
    // An unknown code is still uploaded, which makes three uploads for three events.
    Feed(Event(3, 0x77));  // unknown code: the common update only
    EXPECT_EQ(rig.online.uploads.size(), 3u);
    EXPECT_EQ(rig.table[i].tagType, kTagTypeBeeper);
}

// The armed tag 3 keeps the loop alive, so the stick is told to listen again although the event
// itself is ignored.
TEST_F(ReplyTest, EventsForUnknownTagsOnlyKeepTheLoopGoing) {
    rig.AddTag(3, kTagTypeMotionArmed);
    rig.stick.StartListening();
    rig.stick.Take();
    const CTagInfo before = rig.table[0];
    Feed(Event(9, kEventMotion));
    EXPECT_EQ(rig.table[0], before);
    EXPECT_EQ(rig.Sent(), (Strings{"timeout(1000)", "0x09@0"}));
    EXPECT_TRUE(rig.online.uploads.empty());
    EXPECT_TRUE(rig.sound.plays.empty());
}

class DoorTest : public ReplyTest {
protected:
    // The delay is an index into a list of options, not seconds: 0 alerts at once, 2 waits 60
    // seconds and 4 waits 300. The options are set before the arm answer, which leaves the closed
    // position owed, so the next orientation event calibrates.
    size_t ArmedDoorTag(int delay) {
        const size_t i = rig.AddTag(6, kTagTypeMotionDisarmed);
        auto& m = rig.table[i].motion;
        m.hmc_doormode = true;
        m.hmc_doordelay = delay;
        m.hmc_doorangle = 3;  // 22.5 degrees
        m.hmc_beep_tag = true;
        m.hmc_send_email = true;
        m.hmc_email = "door@example.org";
        Feed(SingleAnswer(CMD_ARM_MOTION, 6, true));  // armed afresh
        rig.stick.Take();
        return i;
    }
};

TEST_F(DoorTest, FirstOrientationReportCalibratesAndATiltFires) {
    const size_t i = ArmedDoorTag(0);
    rig.table[i].motion.hmc_doormode = false;  // calibration switches door mode on
    Feed(Event(6, kEventOrientation, Vector3{0, 0, 1000}));
    const CTagInfo& tag = rig.table[i];
    EXPECT_EQ(tag.tagType, kTagTypeMotionArmed);
    EXPECT_TRUE(tag.motion.hmc_doormode);
    EXPECT_EQ(tag.motion.hmc_az_z, 1000);
    EXPECT_FALSE(tag.fired);
    EXPECT_TRUE(rig.sound.plays.empty());

    // 20 degrees: still closed.
    Feed(Event(6, kEventMotion, Vector3{0, 342, 940}));
    EXPECT_FALSE(tag.fired);
    // 25 degrees, reported as a later orientation report: open, alert at once.
    Feed(Event(6, kEventOrientation, Vector3{0, 423, 906}));
    EXPECT_TRUE(tag.fired);
    EXPECT_EQ(tag.motion.hmc_az_z, 1000);  // not calibrated again
    EXPECT_EQ(rig.sound.plays.size(), 1u);
    EXPECT_EQ(rig.online.emails,
              (std::vector<CFakeOnline::Email>{{"door@example.org", "Tag6", 100}}));
    // Three events came in since the last Take, each sending a listen packet; the tag's beep
    // follows the listen packet of the event that opened the door.
    EXPECT_EQ(DescribeAll(TagPackets(rig.stick.Take()), rig.stick),
              (Strings{"0x09@0", "0x09@0", "0x09@0", "0x44@6"}));
}

TEST_F(DoorTest, DelayIndex2ClosingWithin60SecondsRaisesNoAlertAndStopsTheBeep) {
    const size_t i = ArmedDoorTag(2);
    Feed(Event(6, kEventOrientation, Vector3{1000, 0, 0}));
    rig.stick.Take();

    Feed(Event(6, kEventMotion, Vector3{0, 1000, 0}));  // 90 degrees: open
    EXPECT_TRUE(rig.table[i].fired);
    // The door timer's id is 100 plus the tag id, 106 for tag 6, so a timer can be traced back to
    // its tag even if its index changes.
    EXPECT_EQ(rig.host.DoorTimers(), (std::map<int, int>{{106, 60000}}));
    EXPECT_TRUE(rig.sound.plays.empty());

    // About 3 degrees from the closed vector, well under the limit, so it counts as closed without
    // an exact match.
    Feed(Event(6, kEventMotion, Vector3{990, 50, 0}));  // closed again before the timer
    EXPECT_FALSE(rig.table[i].fired);
    EXPECT_TRUE(rig.host.DoorTimers().empty());
    EXPECT_EQ(rig.sound.stops, 1);
    EXPECT_TRUE(rig.online.emails.empty());
    EXPECT_EQ(DescribeAll(TagPackets(rig.stick.Take()), rig.stick),
              (Strings{"0x09@0", "0x09@0", "0x49@6"}));
    // 0 marks the tag as waiting for the answer to the stop-beep just sent.
    EXPECT_EQ(rig.table[i].pendingMarker, 0);
}

TEST_F(DoorTest, DoorLeftOpenAlertsWhenItsTimerRuns) {
    const size_t i = ArmedDoorTag(4);
    rig.table[i].motion.hmc_beep_pc_loop = true;
    rig.table[i].motion.hmc_beep_pc_vol = 128;
    Feed(Event(6, kEventOrientation, Vector3{1000, 0, 0}));
    Feed(Event(6, kEventMotion, Vector3{0, 0, -1000}));
    EXPECT_EQ(rig.host.timers.at(106), 300000);
    Feed(Event(6, kEventMotion, Vector3{0, 0, -1000}));  // still open: nothing changes
    EXPECT_EQ(rig.host.timers.at(106), 300000);
    rig.stick.Take();

    // The timer raises the delayed alert: it stops itself, plays the looping sound at volume 128,
    // brings the window to the front, sends the email and makes the tag beep.
    rig.engine.HandleTimer(106);
    EXPECT_TRUE(rig.host.DoorTimers().empty());
    EXPECT_EQ(rig.sound.plays, (std::vector<CFakeSound::Played>{{kSoundAsterisk, 128, true}}));
    EXPECT_EQ(rig.host.broughtToFront, 1);
    EXPECT_EQ(rig.online.emails,
              (std::vector<CFakeOnline::Email>{{"door@example.org", "Tag6", 400}}));
    // No listen packet here, because the alert came from a timer and not from an incoming event.
    EXPECT_EQ(DescribeAll(TagPackets(rig.stick.Take()), rig.stick), (Strings{"0x44@6"}));
    // Set when the beep command is sent, before the tag has answered it.
    EXPECT_TRUE(rig.table[i].Beeping);

    // A timer for a tag that has gone only stops itself; other windows' timers are not ours.
    rig.engine.HandleTimer(150);
    EXPECT_EQ(rig.host.killedTimers.back(), 150);
    rig.engine.HandleTimer(kPendingTimerId);
    rig.engine.HandleTimer(99);
    EXPECT_EQ(rig.host.killedTimers.back(), 150);
    EXPECT_EQ(rig.sound.plays.size(), 1u);
}

TEST_F(ReplyTest, DoorClosingStopsTheTimerAndTheBeepOnlyAsTheOptionsSay) {
    struct Case {
        bool autostop;
        int delay;
        bool beepTag;
        bool timerStopped;
        bool stopBeepSent;
    };
    // The timer is stopped if autostop is on or a delay is set. The tag's stop-beep is sent only
    // if that holds and the tag was allowed to beep: {false, 0, true} fails the first part,
    // {false, 1, false} the second.
    const std::vector<Case> cases = {
        {true, 0, true, true, true},    {true, 0, false, true, false},
        {false, 0, true, false, false}, {false, 1, true, true, true},
        {false, 1, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "autostop " << c.autostop << " delay " << c.delay
                                        << " beep tag " << c.beepTag);
        CEngineRig r;
        const size_t i = r.AddTag(6, kTagTypeMotionArmed);
        CTagInfo& tag = r.table[i];
        // Set directly together with the closed position below, so the door can open on the first
        // motion event without calibrating.
        tag.wasArmed = true;
        tag.motion.hmc_doormode = true;
        tag.motion.hmc_az_x = 1000;  // closed position
        tag.motion.hmc_doordelay = c.delay;
        tag.motion.hmc_beep_tag_autostop = c.autostop;
        tag.motion.hmc_beep_tag = c.beepTag;
        r.stick.listening = true;
        r.stick.radioConfigured = true;
        r.engine.HandleInReport(Event(6, kEventMotion, Vector3{0, 1000, 0}));
        ASSERT_TRUE(tag.fired);
        r.stick.Take();
        // Opening may touch timers and sound as well, so the log is cleared and the stop count
        // noted before the closing event.
        r.host.killedTimers.clear();
        const int stops = r.sound.stops;

        r.engine.HandleInReport(Event(6, kEventMotion, Vector3{1000, 0, 0}));

        EXPECT_FALSE(tag.fired);
        EXPECT_EQ(r.host.killedTimers, c.timerStopped ? std::vector<int>{106} : std::vector<int>{});
        EXPECT_EQ(r.SentTags(),
                  c.stopBeepSent ? (Strings{"0x09@0", "0x49@6"}) : (Strings{"0x09@0"}));
        EXPECT_EQ(r.sound.stops, stops + 1);  // the PC sound stops in every case
    }
}

TEST_F(ReplyTest, TraceLinesForAnswersAndEvents) {
    // Removes the sink if the test is left early, for example by an exception, since the lambda
    // refers to a string local to the loop.
    struct SinkReset {
        ~SinkReset() { SetDebugLogSink({}); }
    } sinkReset;
    struct Case {
        const char* what;
        InReport report;
        std::string trace;
    };
    // Codes appear in decimal, so 74 is 0x4A and 66 is 0x42. A single answer from an unknown tag
    // writes nothing, while an event from one is still logged, so its line must come before the
    // tag lookup.
    const std::vector<Case> cases = {
        {"read status", SingleAnswer(CMD_READ_STATUS, 7, true),
         "USB Packet IN cmd id = 74, slave_id = 7\n"},
        {"unanswered interval", SingleAnswer(CMD_SET_UPDATE_INTERVAL, 7, false),
         "USB Packet IN cmd id = 66, slave_id = 7\n"},
        {"stop beep", SingleAnswer(CMD_BEEP_STOP, 7, true),
         "USB Packet IN CMD_BEEP_STOP, slave_id = 7\n"},
        {"beep", SingleAnswer(CMD_BEEP_SECONDS, 7, true), ""},
        {"unknown tag", SingleAnswer(CMD_READ_STATUS, 9, true), ""},
        {"event", Event(7, kEventReportIn, std::nullopt, 170, 140),
         "USB Packet IN CMD_LISTEN_FOR_ONE_EVENT, num_replies = 1, slave_id = 7, event_type = 69, "
         "arssi = 140\n"},
        {"event of an unknown tag", Event(9, kEventMotion, std::nullopt, 170, 141),
         "USB Packet IN CMD_LISTEN_FOR_ONE_EVENT, num_replies = 1, slave_id = 9, event_type = 74, "
         "arssi = 141\n"},
        {"no event", BuildNoEvent(), ""},
    };
    rig.AddTag(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string trace;
        SetDebugLogSink([&](std::string_view line) { trace += line; });
        Feed(c.report);
        SetDebugLogSink({});
        // The whole text is compared, so an extra line fails the case as much as a missing one.
        EXPECT_EQ(trace, c.trace);
    }
}

// A stored closed position of length zero gives no angle to any report; dividing by its length
// would be meaningless, so the door counts as closed.
TEST_F(DoorTest, DegenerateVectorsReadAsClosed) {
    const size_t i = ArmedDoorTag(0);
    Feed(Event(6, kEventOrientation, Vector3{0, 0, 0}));
    Feed(Event(6, kEventMotion, Vector3{0, 0, 1000}));
    EXPECT_FALSE(rig.table[i].fired);
    // Exactly opposite: the rounding of the cosine must not hide a 180 degree tilt.
    rig.table[i].motion.hmc_az_x = 1000;
    // If rounding took the cosine just below -1, acos would return NaN, and comparing NaN with the
    // limit is false, so a fully turned door would look closed.
    Feed(Event(6, kEventMotion, Vector3{-1000, 0, 0}));
    EXPECT_TRUE(rig.table[i].fired);
}

// Delay index 99 falls to the last option, 7200000 ms or two hours, and angle index -5 to the
// first, 5 degrees. The angle is changed after arming and still takes effect, so it is read when
// an event arrives.
TEST_F(DoorTest, OutOfRangeOptionIndexesAreClamped) {
    const size_t i = ArmedDoorTag(99);
    rig.table[i].motion.hmc_doorangle = -5;
    Feed(Event(6, kEventOrientation, Vector3{1000, 0, 0}));
    // With the 22.5 degrees the fixture set, this tilt would not fire; it does only because the
    // index was clamped to the smallest angle.
    Feed(Event(6, kEventMotion, Vector3{990, 141, 0}));  // ~8 degrees > 5
    EXPECT_TRUE(rig.table[i].fired);
    EXPECT_EQ(rig.host.timers.at(106), 7200000);
}

// fired works as a latch: the first event sets it and raises the alert, the second finds it set
// and raises none.
TEST_F(ReplyTest, MotionReportedTwiceRaisesOneAlert) {
    const size_t i = rig.AddTag(4, kTagTypeMotionArmed);
    rig.table[i].motion.hmc_send_email = true;
    rig.table[i].motion.hmc_email = "m@example.org";
    Feed(Event(4, kEventMotion));
    Feed(Event(4, kEventMotion));
    EXPECT_TRUE(rig.table[i].fired);
    EXPECT_EQ(rig.sound.plays.size(), 1u);
    EXPECT_EQ(rig.online.emails, (std::vector<CFakeOnline::Email>{{"m@example.org", "Tag4", 2}}));
    EXPECT_EQ(rig.online.uploads.size(), 2u);  // both events are uploaded
}

// ---- Missing tags ------------------------------------------------------------------------------

TEST_F(ReplyTest, FiveMinuteIntervalDeclaresATagSilentFor481SecondsMissing) {
    // Selection 2 means 300 seconds. At that interval 480 seconds of silence are still accepted
    // and 481 are not, so the two tags sit on either side of the limit.
    const size_t silent481 = rig.AddTag(1);
    const size_t silent480 = rig.AddTag(2);
    rig.table[silent481].basic.send_email = true;
    rig.table[silent481].basic.email = "lost@example.org";
    rig.table[silent480].basic.beep_pc = false;
    rig.host.intervalSelection = 2;
    rig.engine.ApplyUpdateInterval();
    EXPECT_EQ(rig.engine.updateIntervalSeconds, 300);
    // Silence is counted from when the tags were told the interval.
    rig.table[silent481].lastComm = rig.clock.now - 1000 * kFileTimeTicksPerSecond;
    rig.clock.AdvanceSeconds(481);
    // Set after the clock moved, this puts tag 2's last contact one second after the interval was
    // applied, which makes its silence exactly 480 seconds.
    rig.table[silent480].lastComm = rig.clock.now - 480 * kFileTimeTicksPerSecond;

    rig.engine.HandleTimer(kMissingCheckTimerId);
    EXPECT_FALSE(rig.table[silent481].Alive);
    EXPECT_TRUE(rig.table[silent480].Alive);
    EXPECT_EQ(rig.sound.plays, (std::vector<CFakeSound::Played>{{kSoundHand, 255, false}}));
    EXPECT_EQ(rig.host.selectedRows, (std::vector<size_t>{silent481}));
    EXPECT_EQ(rig.online.emails,
              (std::vector<CFakeOnline::Email>{{"lost@example.org", "Tag1", 1}}));

    // Reported once only.
    rig.engine.CheckMissingTags();
    // The first check already turned Alive off, and a tag that is not alive is not reported again.
    EXPECT_EQ(rig.sound.plays.size(), 1u);

    // Manual: nobody goes missing.
    rig.host.intervalSelection = kIntervalManual;
    rig.engine.ApplyUpdateInterval();
    // Far beyond any silence accepted above, to show that the manual setting switches the check
    // off and does not merely lengthen it.
    rig.clock.AdvanceSeconds(100000);
    rig.engine.CheckMissingTags();
    EXPECT_TRUE(rig.table[silent480].Alive);
}

TEST_F(ReplyTest, MissingTagWithoutSoundOnlySendsTheEmail) {
    const size_t i = rig.AddTag(1);
    rig.table[i].basic.beep_pc = false;
    rig.table[i].basic.send_email = true;
    rig.table[i].basic.email = "x@example.org";
    // Puts the last contact far in the past. The interval is then written directly, so no
    // ApplyUpdateInterval call restarts the counting.
    rig.table[i].lastComm = 0;
    rig.engine.updateIntervalSeconds = 60;
    rig.engine.CheckMissingTags();
    EXPECT_TRUE(rig.sound.plays.empty());
    // Selecting the row belongs to the sound alert and not to the email, while the row is redrawn
    // either way so that the list shows the new state.
    EXPECT_TRUE(rig.host.selectedRows.empty());
    EXPECT_EQ(rig.online.emails.size(), 1u);
    EXPECT_EQ(rig.host.redrawnRows, (std::vector<size_t>{i}));
}

}  // namespace
}  // namespace kestrova::test
