/*
 * Checks the packets the engine puts on the stick for range, list and single-tag commands, and the
 * bookkeeping it leaves behind. Each test fills a rig's table, calls a send method and then reads
 * the fake stick's record, either as raw bytes or as short descriptions such as "0xC9[3-12]". A
 * command goes out between configuration packets unless the stick is already listening. The engine
 * also keeps copies of range commands, a counter of outstanding ones and a pending mark on each
 * addressed tag, and these have to agree with what was sent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/DebugLog.h"
#include "tests/support/EngineFakes.h"

namespace kestrova::test {
namespace {

using Strings = std::vector<std::string>;

class SendTest : public ::testing::Test {
protected:
    // Some tests install a sink that writes to a local string by reference. Emptying it here keeps
    // later trace output from reaching a string that no longer exists.
    void TearDown() override { SetDebugLogSink({}); }
    CEngineRig rig;
};

TEST_F(SendTest, SendMultiUsesFixedWindowsOfTenFromTheSmallestId) {
    struct Case {
        std::vector<int> ids;
        std::vector<std::vector<int>> windows;  // begin, end, count
    };
    std::vector<int> zeroTo24;
    for (int i = 0; i <= 24; ++i) zeroTo24.push_back(i);
    // Each window begins right after the previous one ends, not at the next id present. With 3, 17
    // and 40 the windows start at 3, 13, 23 and 33; the third holds no tag but is still sent with
    // count 0, and the last is cut from 42 to 40.
    const std::vector<Case> cases = {
        {{3, 17, 40}, {{3, 12, 1}, {13, 22, 1}, {23, 32, 0}, {33, 40, 1}}},
        {zeroTo24, {{0, 9, 10}, {10, 19, 10}, {20, 24, 5}}},
        {{7}, {{7, 7, 1}}},
        {{250, 254}, {{250, 254, 2}}},
        {{10, 12, 25}, {{10, 19, 2}, {20, 25, 1}}},
        {{40, 3, 17}, {{3, 12, 1}, {13, 22, 1}, {23, 32, 0}, {33, 40, 1}}},  // table order
    };
    for (const auto& c : cases) {
        // A fresh rig for each case, so that the counter, the kept commands and the pending marks
        // start from nothing.
        CEngineRig r;
        for (int id : c.ids) r.AddTag(id);
        CommandPacket packet = BuildSingle(CMD_READ_STATUS, 0);
        packet[8] = 0x55;  // parameters travel unchanged
        r.engine.SendMulti(packet);
        auto sent = TagPackets(r.stick.Take());
        ASSERT_EQ(sent.size(), c.windows.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            const auto& p = sent[i];
            EXPECT_EQ(p[0], CMD_READ_STATUS | MULTI_FLAG);
            EXPECT_EQ(p[1], c.windows[i][0]);
            // The range is carried twice: begin in bytes 1 and 4, end in bytes 2 and 5. Byte 6
            // counts the tags present in the window, not its width.
            EXPECT_EQ(p[4], c.windows[i][0]);
            EXPECT_EQ(p[2], c.windows[i][1]);
            EXPECT_EQ(p[5], c.windows[i][1]);
            EXPECT_EQ(p[6], c.windows[i][2]);
            EXPECT_EQ(p[3], 0);
            EXPECT_EQ(p[8], 0x55);
        }
        EXPECT_EQ(r.engine.outstandingRangeCommands, static_cast<int>(c.windows.size()));
        EXPECT_EQ(r.engine.rangeCommands.size(), c.windows.size());
        EXPECT_EQ(r.engine.rangeCommands.front(), sent.front());
        // Pending marks are per tag and the counter is per packet, so ids 3, 17 and 40 give three
        // marks but four outstanding commands.
        EXPECT_EQ(r.table.PendingCount(), static_cast<int>(c.ids.size()));
    }
}

TEST_F(SendTest, SendMultiWrapsThePacketsInTheRadioSequence) {
    rig.AddTag(3);
    rig.AddTag(17);
    rig.engine.SendMulti(BuildSingle(CMD_BEEP_STOP, 0));
    // The configuration steps enclose the whole batch once, not each packet. The range command is
    // the single one with the 0x80 bit added.
    EXPECT_EQ(rig.Sent(), (Strings{"timeout(4032)", "cfg4", "radio(new)", "0xC9[3-12]",
                                   "0xC9[13-17]", "cfg5", "cfg3"}));

    // While listening the radio stays as it is.
    rig.stick.listening = true;
    rig.stick.radioConfigured = true;
    rig.engine.SendMulti(BuildSingle(CMD_BEEP_STOP, 0));
    // Only the timeout still precedes the ranges. The earlier batch is absent here because Sent()
    // empties the record as it reads it.
    EXPECT_EQ(rig.Sent(), (Strings{"timeout(4032)", "0xC9[3-12]", "0xC9[13-17]"}));
}

TEST_F(SendTest, SendMultiAndSendListDoNothingWithoutStickOrTargets) {
    rig.engine.SendMulti(BuildSingle(CMD_READ_STATUS, 0));  // empty table
    EXPECT_TRUE(rig.stick.sent.empty());

    rig.AddTag(1);
    rig.stick.open = false;
    rig.engine.SendMulti(BuildSingle(CMD_READ_STATUS, 0));
    const ListTarget one[] = {{0, 1}};
    rig.engine.SendList(BuildSingle(CMD_ARM_MOTION, 1), one);
    // Nothing was sent, so no tag may be left waiting for an answer and no range may count as
    // outstanding.
    EXPECT_EQ(rig.table.PendingCount(), 0);
    EXPECT_EQ(rig.engine.outstandingRangeCommands, 0);
    EXPECT_TRUE(rig.engine.rangeCommands.empty());
    EXPECT_FALSE(rig.stick.radioConfigured);

    // With the stick open again, the empty list is the only reason left for sending nothing.
    rig.stick.open = true;
    rig.engine.SendList(BuildSingle(CMD_ARM_MOTION, 1), {});
    EXPECT_TRUE(rig.stick.sent.empty());
}

TEST_F(SendTest, SendListBatchesOfTen) {
    std::vector<ListTarget> list;
    for (int i = 0; i < 12; ++i) {
        // Ids fall by three from 100 to 67 while the table index rises, so an index mistaken for
        // an id would show up.
        rig.AddTag(100 - i * 3);
        list.push_back({static_cast<size_t>(i), static_cast<uint8_t>(100 - i * 3)});
    }
    CommandPacket packet = BuildSingle(CMD_ARM_MOTION, 42);
    PutArmParameters(packet, {2, 35, 4});
    rig.engine.SendList(packet, list);

    auto all = rig.stick.Take();
    // Both packets carry the bounds of the whole list, 67 to 100, although the ids of the first
    // batch alone go no lower than 73.
    EXPECT_EQ(DescribeAll(all, rig.stick),
              (Strings{"timeout(4032)", "cfg4", "radio(new)", "0xAA[67-100]", "0xAA[67-100]",
                       "cfg5", "cfg3"}));
    auto sent = TagPackets(all);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][6], 10);
    EXPECT_EQ(sent[1][6], 2);
    for (const auto& p : sent) {
        EXPECT_EQ(p[3], 42);   // as the caller built it
        EXPECT_EQ(p[4], 255);  // list form
        EXPECT_EQ(GetArmParameters(p), (ArmParameters{2, 35, 4}));
    }
    // The ids sit from byte 26 on in list order, ten to a packet. The eleventh and twelfth, 70 and
    // 67, open the second packet, and its other eight slots must be zero.
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(sent[0][26 + i], 100 - 3 * i);
    EXPECT_EQ(sent[1][26], 70);
    EXPECT_EQ(sent[1][27], 67);
    for (size_t i = 2; i < 10; ++i) EXPECT_EQ(sent[1][26 + i], 0);
    EXPECT_EQ(rig.engine.outstandingRangeCommands, 2);
    EXPECT_EQ(rig.engine.rangeCommands.size(), 2u);
    EXPECT_EQ(rig.table.PendingCount(), 12);
}

TEST_F(SendTest, SendListOfThreeIsOnePacket) {
    for (int id : {5, 9, 2}) rig.AddTag(id);
    const ListTarget list[] = {{0, 5}, {1, 9}, {2, 2}};
    rig.engine.SendList(BuildSingle(CMD_ARM_MOTION, 0), list);
    auto sent = TagPackets(rig.stick.Take());
    ASSERT_EQ(sent.size(), 1u);
    // Bytes 1 and 2 hold the smallest and largest id, 2 and 9, while the slots keep the caller's
    // order 5, 9, 2.
    EXPECT_EQ(sent[0][1], 2);
    EXPECT_EQ(sent[0][2], 9);
    EXPECT_EQ(sent[0][6], 3);
    EXPECT_EQ(sent[0][26], 5);
    EXPECT_EQ(sent[0][27], 9);
    EXPECT_EQ(sent[0][28], 2);
}

TEST_F(SendTest, SendListWhileListeningLeavesTheRadioAsItIs) {
    for (int id : {5, 9}) rig.AddTag(id);
    rig.stick.listening = true;
    rig.stick.radioConfigured = true;
    const ListTarget list[] = {{0, 5}, {1, 9}};
    rig.engine.SendList(BuildSingle(CMD_ARM_MOTION, 0), list);
    EXPECT_EQ(rig.Sent(), (Strings{"timeout(4032)", "0xAA[5-9]"}));
    EXPECT_TRUE(rig.stick.radioConfigured);
}

TEST_F(SendTest, SendToTagChoosesTheConfiguration) {
    struct Case {
        bool useNew;
        bool listening;
        Strings expected;
    };
    // The old configuration comes with the longer timeout. While listening that timeout is still
    // set, but the radio is not configured again.
    const std::vector<Case> cases = {
        {true, false, {"timeout(4032)", "cfg4", "radio(new)", "0x4A@5", "cfg5", "cfg3"}},
        {false, false, {"timeout(5964)", "cfg4", "radio(old)", "0x4A@5", "cfg5", "cfg3"}},
        // Listening keeps the new configuration even for a migrating tag.
        {false, true, {"timeout(5964)", "0x4A@5"}},
    };
    for (const auto& c : cases) {
        CEngineRig r;
        r.stick.listening = c.listening;
        r.stick.radioConfigured = c.listening;
        EXPECT_TRUE(r.engine.SendToTag(BuildSingle(CMD_READ_STATUS, 5), c.useNew));
        EXPECT_EQ(r.Sent(), c.expected);
        // Without listening the radio must end unconfigured, as it began; with listening it must
        // stay configured.
        EXPECT_EQ(r.stick.radioConfigured, c.listening);
    }
    rig.stick.open = false;
    EXPECT_FALSE(rig.engine.SendToTag(BuildSingle(CMD_READ_STATUS, 5), true));
}

TEST_F(SendTest, ResendSinglyClearsTheMultiFlagAndAddressesTheTag) {
    std::string trace;
    SetDebugLogSink([&](std::string_view line) { trace += line; });
    rig.AddTag(4);
    const size_t migrating = rig.AddTag(8);
    rig.table[migrating].Migrating = true;
    CommandPacket copy = BuildSingle(CMD_ARM_MOTION, 0);
    // Turns the copy into a range command for ids 0 to 9, as the engine would have kept it, so the
    // resend has flag and addressing to undo.
    MakeMulti(copy, 0, 9, 2);
    PutArmParameters(copy, {1, 5, 0});

    rig.engine.ResendSingly(copy, migrating);
    auto sent = rig.stick.Take();
    EXPECT_EQ(DescribeAll(sent, rig.stick),
              (Strings{"timeout(5964)", "cfg4", "radio(old)", "0x2A@8", "cfg5", "cfg3"}));
    // Index 3 is the tag packet, after the timeout, cfg4 and radio packets.
    EXPECT_EQ(GetArmParameters(sent[3]), (ArmParameters{1, 5, 0}));
    EXPECT_EQ(rig.table[migrating].pendingMarker, 0);
    // Only the tag sent to again is marked; tag 4 stays unmarked although it lies within the
    // copied range.
    EXPECT_EQ(rig.table.PendingCount(), 1);
    // The trace gives the command in decimal: 42 is 0x2A, the value without the multi flag.
    EXPECT_NE(trace.find("Resending cmd id = 42 to slave 8\n"), std::string::npos);
}

TEST_F(SendTest, TraceLinesForRangePackets) {
    std::string trace;
    SetDebugLogSink([&](std::string_view line) { trace += line; });
    rig.AddTag(3);
    rig.AddTag(17);
    rig.engine.SendMulti(BuildSingle(CMD_READ_STATUS, 0));
    const ListTarget list[] = {{0, 3}};
    rig.engine.SendList(BuildSingle(CMD_ARM_MOTION, 0), list);
    // The comparison is exact, so the configuration packets around each batch must not add lines
    // of their own.
    EXPECT_EQ(trace,
              "USB Packet OUT MULTI cmd = 0xca, id_begin=3, id_end=12\n"
              "USB Packet OUT MULTI cmd = 0xca, id_begin=13, id_end=17\n"
              "USB Packet OUT LIST cmd = 0xaa, b=1\n");
}

}  // namespace
}  // namespace kestrova::test
