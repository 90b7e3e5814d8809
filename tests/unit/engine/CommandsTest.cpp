#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tags/TagMenu.h"
#include "tests/support/EngineFakes.h"

namespace kestrova::test {
namespace {

using Strings = std::vector<std::string>;

class CommandsTest : public ::testing::Test {
protected:
    size_t MotionTag(int id, int type) {
        const size_t i = rig.AddTag(id, type);
        rig.table[i].motion.hmc_interval = 2;
        rig.table[i].motion.hmc_sensitivity = 50;
        rig.table[i].motion.hmc_doormode = true;
        return i;
    }
    CEngineRig rig;
};

TEST_F(CommandsTest, SingleTagCommandsSendTheirPacketAndMarkThePendingRow) {
    struct Case {
        int id;
        int type;
        std::vector<uint8_t> bytes;  // bytes 0, 3, 8, 9, 10
        bool setsBeepChoice;
        bool stopsSound;
    };
    const std::vector<Case> cases = {
        {105, 2, {0x44, 9, 5, 0, 0}, true, false},  {110, 2, {0x44, 9, 10, 0, 0}, true, false},
        {115, 2, {0x44, 9, 15, 0, 0}, true, false}, {120, 2, {0x44, 9, 20, 0, 0}, true, false},
        {130, 2, {0x44, 9, 30, 0, 0}, true, false}, {12, 2, {0x46, 9, 0, 0, 0}, true, false},
        {17, 2, {0x45, 9, 2, 35, 4}, true, false},  // the menu item always beeps until moved
        {13, 2, {0x49, 9, 0, 0, 0}, false, false},  {4, 12, {0x2A, 9, 2, 35, 4}, false, false},
        {5, 13, {0x21, 9, 0, 0, 0}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        CEngineRig r;
        r.AddTag(1);
        const size_t i = r.AddTag(9, c.type);
        r.table[i].motion.hmc_doormode = true;
        r.engine.beepDuration = 115;
        r.engine.RunTagCommand(c.id, i);
        auto sent = r.stick.Take();
        EXPECT_EQ(DescribeAll(sent, r.stick)[0], "timeout(4032)");
        auto tags = TagPackets(sent);
        ASSERT_EQ(tags.size(), 1u);
        const auto& p = tags[0];
        EXPECT_EQ((std::vector<uint8_t>{p[0], p[3], p[8], p[9], p[10]}), c.bytes);
        EXPECT_EQ(r.table[i].pendingMarker, 0);
        EXPECT_EQ(r.table.PendingCount(), 1);
        EXPECT_EQ(r.table[i].BDD, c.setsBeepChoice ? c.id : 0);
        EXPECT_EQ(r.engine.beepDuration, c.setsBeepChoice ? c.id : 115);
        EXPECT_EQ(r.sound.stops, c.stopsSound ? 1 : 0);
    }
}

TEST_F(CommandsTest, AMigratingTagIsReachedOnTheOldConfiguration) {
    const size_t i = rig.AddTag(4);
    rig.table[i].Migrating = true;
    rig.engine.RunTagCommand(kTagCmdStopBeep, i);
    EXPECT_EQ(rig.Sent(),
              (Strings{"timeout(5964)", "cfg4", "radio(old)", "0x49@4", "cfg5", "cfg3"}));
}

TEST_F(CommandsTest, CommandsForAllTags) {
    rig.AddTag(3, kTagTypeBeeper);
    const size_t m = MotionTag(5, kTagTypeMotionDisarmed);
    MotionTag(7, kTagTypeMotionArmed);
    rig.table[m].motion.hmc_interval = 3;

    rig.engine.RunTagCommand(kTagCmdArmAll, 0);
    auto sent = TagPackets(rig.stick.Take());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], 0xAA);
    EXPECT_EQ(GetArmParameters(sent[0]), (ArmParameters{3, 35, 4}));  // the first motion tag

    rig.engine.RunTagCommand(kTagCmdStopAllBeeps, 0);
    rig.engine.RunTagCommand(kTagCmdDisarmAll, 0);
    EXPECT_EQ(DescribeAll(TagPackets(rig.stick.Take()), rig.stick),
              (Strings{"0xC9[3-7]", "0xA1[3-7]"}));
    EXPECT_EQ(rig.sound.stops, 1);
    EXPECT_EQ(rig.engine.outstandingRangeCommands, 3);

    // Arm All without a motion tag still goes to every range, with zero parameters.
    CEngineRig plain;
    plain.AddTag(1);
    plain.AddTag(30);
    plain.engine.RunTagCommand(kTagCmdArmAll, 0);
    sent = TagPackets(plain.stick.Take());
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& p : sent) EXPECT_EQ(GetArmParameters(p), (ArmParameters{}));
}

TEST_F(CommandsTest, CommandsThatSendNothing) {
    const size_t i = rig.AddTag(4);
    rig.engine.RunTagCommand(kTagCmdChangeName, i);
    rig.engine.RunTagCommand(kTagCmdEditComment, i);
    EXPECT_EQ(rig.host.editedCells,
              (std::vector<std::pair<size_t, int>>{{i, kColumnName}, {i, kColumnComment}}));

    rig.engine.RunTagCommand(kTagCmdToggleConfig, i);
    EXPECT_TRUE(rig.table[i].Migrating);
    rig.engine.RunTagCommand(kTagCmdToggleConfig, i);
    EXPECT_FALSE(rig.table[i].Migrating);

    for (int unknown : {0, 9, 10, 11, 18, 100, 131, 200, 202, -1})
        rig.engine.RunTagCommand(unknown, i);
    rig.engine.RunTagCommand(kTagCmdBeep5, 99);  // no such row
    EXPECT_TRUE(rig.stick.sent.empty());
    EXPECT_EQ(rig.table.PendingCount(), 0);
}

TEST_F(CommandsTest, ResetClearsFiredAndStopsTheTagsBeepWithoutPending) {
    const size_t i = MotionTag(4, kTagTypeMotionArmed);
    rig.table[i].fired = true;
    rig.table[i].motion.hmc_beep_tag = true;
    rig.engine.RunTagCommand(kTagCmdReset, i);
    EXPECT_FALSE(rig.table[i].fired);
    EXPECT_EQ(rig.SentTags(), (Strings{"0x49@4"}));
    EXPECT_EQ(rig.table.PendingCount(), 0);
    EXPECT_EQ(rig.sound.stops, 1);
    EXPECT_EQ(rig.online.uploads, (std::vector<std::pair<int, int>>{{4, 7}}));
    EXPECT_EQ(rig.host.redrawnRows, (std::vector<size_t>{i}));

    rig.table[i].motion.hmc_beep_tag = false;
    rig.online.inUse = false;
    rig.engine.RunTagCommand(kTagCmdReset, i);
    EXPECT_TRUE(rig.stick.sent.empty());
    EXPECT_EQ(rig.online.uploads.size(), 1u);
}

TEST_F(CommandsTest, BasicOptionsApplyToAll) {
    rig.AddTag(1);
    const size_t i = rig.AddTag(2);
    rig.host.editBasic = [&](size_t index) {
        rig.table[index].basic.email = "all@example.org";
        rig.table[index].basic.beep_pc_vol = 17;
    };
    rig.host.basicResult = {true, false};
    rig.engine.RunTagCommand(kTagCmdBasicOptions, i);
    EXPECT_EQ(rig.table[0].basic.email, "");

    rig.host.basicResult = {true, true};
    rig.engine.RunTagCommand(kTagCmdBasicOptions, i);
    EXPECT_EQ(rig.table[0].basic, rig.table[i].basic);

    rig.host.basicResult = {false, true};  // Cancel
    rig.host.editBasic = [&](size_t index) { rig.table[index].basic.beep_pc_vol = 99; };
    rig.engine.RunTagCommand(kTagCmdBasicOptions, i);
    EXPECT_EQ(rig.table[0].basic.beep_pc_vol, 17);
}

TEST_F(CommandsTest, MotionOptionsFollowUp) {
    struct Case {
        MotionOptionsResult result;
        bool othersCopied;
        Strings sent;
    };
    const std::vector<Case> cases = {
        {{false, true, true}, false, {}},
        {{true, false, false}, false, {}},
        {{true, true, false}, true, {}},
        // Alone: this tag is armed, even though it was disarmed.
        {{true, false, true}, false, {"0x2A@5"}},
        // To all armed tags: one list packet (ids 7 and 9).
        {{true, true, true}, true, {"0xAA[7-9]"}},
    };
    for (const auto& c : cases) {
        CEngineRig r;
        r.AddTag(1);  // beeper: never gets motion options
        const size_t me = r.AddTag(5, kTagTypeMotionDisarmed);
        const size_t armed = r.AddTag(7, kTagTypeMotionArmed);
        r.AddTag(9, kTagTypeMotionArmed);
        r.host.editMotion = [&](size_t index) {
            r.table[index].motion.hmc_sensitivity = 100;
            r.table[index].motion.hmc_doormode = true;
        };
        r.host.motionResult = c.result;
        r.engine.RunTagCommand(kTagCmdMotionOptions, me);
        EXPECT_EQ(r.table[armed].motion.hmc_sensitivity, c.othersCopied ? 100 : 50);
        EXPECT_EQ(r.table[0].motion.hmc_sensitivity, 50);
        auto sent = TagPackets(r.stick.Take());
        EXPECT_EQ(DescribeAll(sent, r.stick), c.sent);
        for (const auto& p : sent) {
            EXPECT_EQ(GetArmParameters(p), (ArmParameters{2, 5, 4}));
            EXPECT_EQ(p[3], 5);
        }
        if (c.sent == Strings{"0xAA[7-9]"}) {
            EXPECT_EQ(sent[0][6], 2);
            EXPECT_EQ(sent[0][26], 7);
            EXPECT_EQ(sent[0][27], 9);
        }
    }
}

TEST_F(CommandsTest, UnassociateAsksFirstThenWritesTheFactoryBlock) {
    rig.AddTag(1);
    const size_t i = rig.AddTag(6);
    rig.host.answers = {BoxAnswer::Cancel};
    rig.engine.RunTagCommand(kTagCmdUnassociate, i);
    ASSERT_EQ(rig.host.boxes.size(), 1u);
    EXPECT_EQ(rig.host.boxes[0].caption, "Confirmation");
    EXPECT_EQ(rig.host.boxes[0].text,
              "Click OK to program this tag to its factory original state so it can be "
              "associated with another Kestrova. ");
    EXPECT_EQ(rig.host.boxes[0].buttons, BoxButtons::OkCancel);
    EXPECT_TRUE(rig.stick.sent.empty());

    rig.host.answers = {BoxAnswer::Ok};
    rig.engine.RunTagCommand(kTagCmdUnassociate, i);
    auto sent = rig.stick.Take();
    EXPECT_EQ(DescribeAll(sent, rig.stick),
              (Strings{"timeout(9000)", "cfg4", "radio(new)", "0x25@6"}));  // radio kept
    EXPECT_TRUE(rig.stick.radioConfigured);
    EXPECT_EQ(GetAssociationBlock(sent[3]), BuildFactoryAssociationBlock(rig.clock.now));
    EXPECT_EQ(rig.host.waitCursor, (std::vector<bool>{true}));
    EXPECT_EQ(rig.table[i].pendingMarker, 0);

    // The answer completes it: the tag leaves the table with a backup section.
    rig.engine.HandleInReport(SingleAnswer(CMD_WRITE_ASSOCIATION, 6, true));
    EXPECT_EQ(rig.table.size(), 1u);
    EXPECT_EQ(rig.store.ops, (Strings{"backup(1)", "flush"}));
    EXPECT_EQ(rig.host.waitCursor, (std::vector<bool>{true, false}));
    EXPECT_EQ(rig.Sent(), (Strings{"cfg5", "cfg3"}));
}

TEST_F(CommandsTest, UnassociateWithoutStickLeavesNoWaitCursor) {
    const size_t i = rig.AddTag(6);
    rig.stick.open = false;
    rig.host.answers = {BoxAnswer::Ok};
    rig.engine.RunTagCommand(kTagCmdUnassociate, i);
    EXPECT_EQ(rig.host.waitCursor, (std::vector<bool>{true, false}));
    EXPECT_EQ(rig.table.PendingCount(), 0);
}

TEST_F(CommandsTest, ListeningStartedDuringAnUnassociationOnTheOldConfigurationUsesTheNewOne) {
    // A beep answer comes while the radio is held on the old configuration for a migrating
    // tag's unassociation: the loop it starts must listen where the other tags are.
    const size_t beeper = rig.AddTag(4);
    const size_t migrating = rig.AddTag(6);
    rig.table[migrating].Migrating = true;
    rig.engine.RunTagCommand(kTagCmdBeepUntilStop, beeper);
    rig.host.answers = {BoxAnswer::Ok};
    rig.engine.RunTagCommand(kTagCmdUnassociate, migrating);
    ASSERT_EQ(rig.Sent(), (Strings{"timeout(4032)", "cfg4", "radio(new)", "0x46@4", "cfg5", "cfg3",
                                   "timeout(9000)", "cfg4", "radio(old)", "0x25@6"}));

    rig.engine.HandleInReport(SingleAnswer(CMD_BEEP_UNTIL_STOP, 4, true));
    EXPECT_TRUE(rig.stick.listening);
    EXPECT_EQ(rig.Sent(),
              (Strings{"timeout(1000)", "cfg5", "cfg3", "cfg4", "radio(new)", "0x09@0", "cfg6"}));

    // The unassociation's answer leaves the listening radio alone.
    rig.engine.HandleInReport(SingleAnswer(CMD_WRITE_ASSOCIATION, 6, true));
    EXPECT_EQ(rig.table.size(), 1u);
    EXPECT_TRUE(rig.Sent().empty());
}

// ---- The Beep button ---------------------------------------------------------------------------

TEST_F(CommandsTest, ButtonBeepPacketChoice) {
    struct Case {
        int type;
        int BDD;
        int global;
        uint8_t command;
        uint8_t seconds;
    };
    const std::vector<Case> cases = {
        {2, 0, 115, CMD_BEEP_SECONDS, 15},    {2, 105, 115, CMD_BEEP_SECONDS, 5},
        {2, 12, 130, CMD_BEEP_UNTIL_STOP, 0}, {2, 17, 0, CMD_BEEP_UNTIL_STOP, 0},
        {12, 17, 0, CMD_BEEP_UNTIL_MOVED, 2}, {12, 0, 17, CMD_BEEP_UNTIL_MOVED, 2},
        {12, 110, 0, CMD_BEEP_SECONDS, 10},   {13, 110, 0, CMD_BEEP_UNTIL_MOVED, 2},
        {13, 12, 0, CMD_BEEP_UNTIL_MOVED, 2},
    };
    for (const auto& c : cases) {
        CTagInfo tag;
        tag.tagType = c.type;
        tag.BDD = c.BDD;
        const CommandPacket p = BuildButtonBeepPacket(tag, c.global);
        EXPECT_EQ(p[0], c.command) << c.type << " " << c.BDD;
        EXPECT_EQ(p[8], c.seconds) << c.type << " " << c.BDD;
    }
}

TEST_F(CommandsTest, ButtonPressByState) {
    struct Case {
        const char* what;
        bool pending, beeping, fired, doormode;
        Strings sent;
        bool resets;
    };
    const std::vector<Case> cases = {
        {"idle", false, false, false, false, {"0x45@4"}, false},
        {"pending", true, false, false, false, {}, false},
        {"beeping", false, true, false, false, {"0x49@4"}, false},
        {"fired, motion mode", false, false, true, false, {}, true},
        {"beeping and fired", false, true, true, false, {"0x49@4"}, true},
        {"door open", false, false, true, true, {"0x45@4"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CEngineRig r;
        const size_t i = r.AddTag(4, kTagTypeMotionArmed);
        CTagInfo& tag = r.table[i];
        tag.Beeping = c.beeping;
        tag.fired = c.fired;
        tag.motion.hmc_doormode = c.doormode;
        if (c.pending) r.table.MarkPending(i);
        r.engine.PressTagButton(i);
        EXPECT_EQ(r.SentTags(), c.sent);
        EXPECT_EQ(tag.fired, c.fired && !c.resets);
        EXPECT_EQ(r.sound.stops, c.resets ? 1 : 0);
        EXPECT_EQ(r.online.uploads.size(), c.resets ? 1u : 0u);
        if (c.resets) {
            EXPECT_EQ(r.online.uploads[0].second, 9);
        }
    }
}

TEST_F(CommandsTest, ButtonOfAMigratingTagRetriesTheMigrationUnderTheOldConfiguration) {
    const size_t i = rig.AddTag(4);
    rig.table[i].Migrating = true;
    rig.stick.StartListening();
    rig.stick.Take();

    rig.engine.PressTagButton(i);
    auto sent = rig.stick.Take();
    EXPECT_EQ(DescribeAll(sent, rig.stick),
              (Strings{"cfg7", "cfg5", "cfg3", "timeout(5964)", "cfg4", "radio(old)", "0x2D@4",
                       "cfg5", "cfg3", "timeout(1000)", "cfg4", "radio(new)", "0x09@0", "cfg6"}));
    EXPECT_EQ(GetAssociationBlock(sent[6]),
              BuildAssociationBlock(4, rig.stick.masterId, rig.stick.newConfig, rig.clock.now));
    EXPECT_EQ(rig.table[i].pendingMarker, 0);
    EXPECT_TRUE(rig.stick.listening);

    // Not listening before: not listening after.
    rig.table.ClearPending(i, false);
    rig.stick.StopListening();
    rig.stick.ReleaseRadio();
    rig.stick.Take();
    rig.engine.PressTagButton(i);
    EXPECT_EQ(rig.Sent(),
              (Strings{"timeout(5964)", "cfg4", "radio(old)", "0x2D@4", "cfg5", "cfg3"}));
}

TEST_F(CommandsTest, ButtonMigrationGoesOutOnTheOldConfigurationWhileAnUnassociationHoldsTheNew) {
    const size_t leaving = rig.AddTag(2);
    const size_t migrating = rig.AddTag(4);
    rig.table[migrating].Migrating = true;
    rig.host.answers = {BoxAnswer::Ok};
    rig.engine.RunTagCommand(kTagCmdUnassociate, leaving);
    ASSERT_EQ(rig.Sent(), (Strings{"timeout(9000)", "cfg4", "radio(new)", "0x25@2"}));

    rig.engine.PressTagButton(migrating);
    EXPECT_EQ(rig.Sent(), (Strings{"cfg5", "cfg3", "timeout(5964)", "cfg4", "radio(old)", "0x2D@4",
                                   "cfg5", "cfg3"}));
}

// ---- Remote commands ---------------------------------------------------------------------------

TEST_F(CommandsTest, RemoteCommandsMapToTagCommands) {
    struct Case {
        int code;
        int slaveId;
        int arg;
        Strings sent;
        std::string reply;  // empty: none
    };
    const std::vector<Case> cases = {
        {0x44, 12, 110, {"0x44@12"}, ""},
        {0x44, 12, 1, {}, "Err"},  // only beep choices: not an unassociation
        {0x44, 12, 6, {}, "Err"},
        {0x45, 12, 0, {"0x45@12"}, ""},
        {0x46, 12, 0, {"0x46@12"}, ""},
        {0x49, 12, 0, {"0x49@12"}, ""},
        {0x2A, 12, 0, {"0x2A@12"}, ""},
        {0x21, 12, 0, {"0x21@12"}, ""},
        {7, 12, 0, {}, ""},
        {0x49, 13, 0, {}, "Err"},   // unknown tag
        {0x49, 255, 0, {}, "Err"},  // single-tag code for all tags
        {0xC9, 255, 0, {"0xC9[12-12]"}, ""},
        {0xA1, 255, 0, {"0xA1[12-12]"}, ""},
        {0xAA, 3, 0, {"0xAA[12-12]"}, ""},
        {0xCA, 255, 0, {"0xCA[12-12]"}, ""},
        {9, 256, 0, {}, "Err"},
        {0x42, 12, 0, {}, "Err"},
        {0x25, 12, 0, {}, "Err"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << "_" << c.slaveId << " " << c.arg);
        CEngineRig r;
        r.AddTag(12, kTagTypeMotionArmed);
        r.engine.HandleRemoteCommand(c.code, c.slaveId, c.arg);
        EXPECT_EQ(r.SentTags(), c.sent);
        if (c.reply.empty()) {
            EXPECT_TRUE(r.online.replies.empty());
        } else {
            EXPECT_EQ(r.online.replies,
                      (std::vector<CFakeOnline::Reply>{{c.slaveId, c.code, c.reply}}));
        }
        EXPECT_TRUE(r.host.boxes.empty());
    }
}

TEST_F(CommandsTest, RemoteBeepOfTenSeconds) {
    rig.AddTag(12);
    rig.engine.HandleRemoteCommand(68, 12, 110);
    auto sent = TagPackets(rig.stick.Take());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][8], 10);
    EXPECT_EQ(rig.engine.beepDuration, 110);
    // The answer's upload carries the code the remote user sent.
    rig.engine.HandleInReport(SingleAnswer(CMD_BEEP_SECONDS, 12, true));
    EXPECT_EQ(rig.online.uploads, (std::vector<std::pair<int, int>>{{12, 68}}));
}

TEST_F(CommandsTest, RemoteCommandWithStickClosedIsNotAttached) {
    rig.AddTag(12);
    rig.stick.open = false;
    rig.engine.HandleRemoteCommand(0x49, 12, 0);
    rig.engine.HandleRemoteCommand(0x49, 99, 0);
    EXPECT_EQ(rig.online.replies, (std::vector<CFakeOnline::Reply>{{12, 0x49, "Not Attached"},
                                                                   {99, 0x49, "Not Attached"}}));
}

// ---- Context menu ------------------------------------------------------------------------------

std::vector<std::string> Texts(const std::vector<MenuEntry>& menu) {
    std::vector<std::string> out;
    for (const auto& e : menu) out.push_back(e.kind == MenuEntry::Kind::Separator ? "-" : e.text);
    return out;
}

TEST(TagMenu, LayoutForAPlainTagOnTheSignalColumn) {
    CTagInfo tag;
    tag.Alive = true;
    const auto menu = BuildTagMenu(tag, kColumnSignal, 110);
    EXPECT_EQ(Texts(menu), (Strings{"&Beep ...", "&Stop Beep", "Stop All Beeps", "-",
                                    "&Arm Motion Sensor", "A&rm All Motion Sensors", "-",
                                    "&Disarm Motion Sensor", "D&isarm All Motion Sensors", "-",
                                    "&Motion Sensor Tag Options ...", "-", "Basic Tag &Options ...",
                                    "-", "Use Old &Wireless Configuration", "&Unassociate"}));
    EXPECT_EQ(menu[0].kind, MenuEntry::Kind::Submenu);
    EXPECT_EQ(Texts(menu[0].submenu),
              (Strings{"For &5 seconds", "For 1&0 seconds", "For &15 seconds", "For &20 seconds",
                       "For &30 seconds", "Until &Stop Command"}));
    for (const auto& e : menu[0].submenu) EXPECT_EQ(e.checked, e.id == 110) << e.text;
    std::vector<int> ids;
    for (const auto& e : menu) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<int>{0, 13, 16, 0, 4, 14, 0, 5, 15, 0, 6, 0, 8, 0, 201, 1}));
    for (const auto& e : menu) EXPECT_TRUE(e.enabled);
}

TEST(TagMenu, VariantsByRecordAndColumn) {
    CTagInfo tag;
    tag.tagType = kTagTypeMotionArmed;
    tag.BDD = 17;
    tag.fired = true;
    tag.Migrating = true;
    tag.Alive = false;
    auto menu = BuildTagMenu(tag, kColumnComment, 110);
    EXPECT_EQ(Texts(menu[0].submenu)[0], "Until &Moved");
    EXPECT_EQ(menu[0].submenu[1].kind, MenuEntry::Kind::Separator);
    EXPECT_TRUE(menu[0].submenu[0].checked);  // BDD wins over the global choice
    EXPECT_EQ(Texts(menu)[4], "Change &Name");
    EXPECT_EQ(Texts(menu)[5], "Edit &Comment");
    EXPECT_EQ(Texts(menu)[6], "-");
    auto find = [&](int id) {
        for (const auto& e : menu)
            if (e.kind == MenuEntry::Kind::Item && e.id == id) return e;
        return MenuEntry{};
    };
    EXPECT_FALSE(find(kTagCmdArm).enabled);
    EXPECT_FALSE(find(kTagCmdDisarm).enabled);
    EXPECT_TRUE(find(kTagCmdArmAll).enabled);
    EXPECT_EQ(find(kTagCmdReset).text, "&Reset");
    EXPECT_EQ(find(kTagCmdToggleConfig).text, "Use New &Wireless Configuration");

    // Reset only for a fired tag in motion mode.
    tag.motion.hmc_doormode = true;
    menu = BuildTagMenu(tag, kColumnName, 110);
    EXPECT_EQ(find(kTagCmdReset).id, 0);
}

}  // namespace
}  // namespace kestrova::test
