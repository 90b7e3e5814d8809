/*
 * Pins the 40-byte command packets sent to the stick, mostly byte for byte, because the receiving
 * side depends on exact offsets. A packet starts as BuildSingle, takes parameters through the Put
 * functions, and may then be turned into a range or list form, which must leave those parameters
 * alone. Association blocks and radio packets describe the same radio settings for tag and stick,
 * and their decoders are tested as inverses of the builders, with the fields that don't survive
 * named. Framing comes last.
 */
#include <gtest/gtest.h>

#include <vector>

#include "stick/packet/Packet.h"

namespace kestrova {
namespace {

// Packet from (offset, value) pairs; every other byte 0.
CommandPacket PacketWith(std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
    CommandPacket packet{};
    for (auto [offset, value] : bytes) packet[offset] = value;
    return packet;
}

TEST(CommandForms, SingleAddressesOneTag) {
    EXPECT_EQ(BuildSingle(CMD_BEEP_STOP, 17), PacketWith({{0, 0x49}, {3, 17}}));
    EXPECT_EQ(BuildSingle(CMD_READ_SLAVE_TAG_INFO, 255), PacketWith({{0, 0x29}, {3, 255}}));
}

// MakeMulti writes the range twice, in bytes 1 and 2 and again in 4 and 5, and its last argument
// in byte 6. The arm parameters in bytes 8 to 10 were put in before and must survive.
TEST(CommandForms, MultiKeepsParametersAndSetsRange) {
    CommandPacket packet = BuildSingle(CMD_ARM_MOTION, 0);
    PutArmParameters(packet, {2, 35, 4});
    MakeMulti(packet, 10, 19, 2);
    EXPECT_EQ(
        packet,
        PacketWith(
            {{0, 0xAA}, {1, 10}, {2, 19}, {4, 10}, {5, 19}, {6, 2}, {8, 2}, {9, 35}, {10, 4}}));
}

// In the list form byte 4 is 255 where the range form has the first id, and byte 6 is the number
// of ids. The ids keep the order given, and byte 3 still holds the 9 from BuildSingle.
TEST(CommandForms, ListPlacesIdsAndClearsTheRest) {
    CommandPacket packet = BuildSingle(CMD_ARM_MOTION, 9);
    PutArmParameters(packet, {2, 35, 0});
    const std::vector<uint8_t> first = {3, 1, 4, 15, 9, 2, 6, 5, 35, 8};
    MakeList(packet, 1, 40, first);
    CommandPacket expected =
        PacketWith({{0, 0xAA}, {1, 1}, {2, 40}, {3, 9}, {4, 255}, {6, 10}, {8, 2}, {9, 35}});
    for (size_t i = 0; i < first.size(); ++i) expected[kListIdsOffset + i] = first[i];
    EXPECT_EQ(packet, expected);

    // The next batch of the same send reuses the packet: the places after its ids are zero.
    const std::vector<uint8_t> second = {40, 7};
    MakeList(packet, 1, 40, second);
    // Clear first, then set the two new ids: bytes 26 and 27 lie inside the cleared area.
    for (size_t i = 0; i < kMaxIdsPerRangePacket; ++i) expected[kListIdsOffset + i] = 0;
    expected[6] = 2;
    expected[26] = 40;
    expected[27] = 7;
    EXPECT_EQ(packet, expected);
}

// The ids have bytes 26 to 35. Fourteen would run on to byte 39, so the surplus is dropped and
// byte 6 says 10.
TEST(CommandForms, ListNeverWritesMoreThanTenIds) {
    CommandPacket packet = BuildSingle(CMD_READ_STATUS, 0);
    std::vector<uint8_t> ids(14, 77);
    MakeList(packet, 77, 77, ids);
    EXPECT_EQ(packet[6], 10);
    EXPECT_EQ(packet[35], 77);
    for (size_t i = 36; i < kPacketSize; ++i) EXPECT_EQ(packet[i], 0) << i;
}

// Higher sensitivity means a lower threshold, falling by a factor rather than a fixed step: 254 at
// 0, 35 at 50, 5 at 100, about a seventh each time. Door mode is stored as 4. Bytes 7 and 11, on
// either side of the parameters, must stay 0.
TEST(Parameters, ArmParametersFromMotionOptions) {
    struct Case {
        int32_t interval, sensitivity;
        bool door;
        ArmParameters expected;
    };
    const std::vector<Case> cases = {
        {2, 50, true, {2, 35, 4}},      {1, 100, false, {1, 5, 0}}, {0, 0, false, {0, 254, 0}},
        {300, 75, false, {44, 13, 0}},   // interval keeps its low byte
        {2, 200, false, {2, 0, 0}},      // above 100 the threshold falls under 1
        {2, -40, false, {2, 201, 0}},    // 1225 stored as a byte
        {2, -100000, false, {2, 0, 0}},  // overflow stores as 0, no undefined conversion
    };
    for (const Case& c : cases) {
        CMotionSensorOptions options;
        options.hmc_interval = c.interval;
        options.hmc_sensitivity = c.sensitivity;
        options.hmc_doormode = c.door;
        ArmParameters params = ArmParametersFor(options);
        EXPECT_EQ(params, c.expected) << "sensitivity " << c.sensitivity;
        CommandPacket packet = BuildSingle(CMD_BEEP_UNTIL_MOVED, 4);
        PutArmParameters(packet, params);
        EXPECT_EQ(GetArmParameters(packet), params);
        EXPECT_EQ(packet[7], 0);
        EXPECT_EQ(packet[11], 0);
    }
}

TEST(Parameters, BeepSecondsInByte8) {
    CommandPacket packet = BuildSingle(CMD_BEEP_SECONDS, 12);
    PutBeepSeconds(packet, 30);
    EXPECT_EQ(packet, PacketWith({{0, 0x44}, {3, 12}, {8, 30}}));
}

// Byte 8 is the minutes. Byte 9 is a count that depends on AI and not on the minutes, and falls as
// AI rises: 96 gives 18, 57 gives 31, 6 gives 286, of which 286 - 256 = 30 is stored. Zero minutes
// means manual and clears both bytes.
TEST(Parameters, UpdateIntervalBytes) {
    struct Case {
        int minutes;
        uint8_t AI, byte8, byte9;
    };
    const std::vector<Case> cases = {
        {10, 96, 10, 18}, {1, 255, 1, 7}, {60, 57, 60, 31},
        {0, 96, 0, 0},    {5, 6, 5, 30},  // 286 stored as a byte
        {2, 0, 2, 0},                     // AI 0 from an edited file: no division fault
    };
    for (const Case& c : cases) {
        CommandPacket packet = BuildSingle(CMD_SET_UPDATE_INTERVAL, 3);
        packet[8] = packet[9] = 0xEE;  // manual must clear whatever was there
        PutUpdateInterval(packet, c.minutes, c.AI);
        EXPECT_EQ(packet[8], c.byte8) << c.minutes << "/" << int(c.AI);
        EXPECT_EQ(packet[9], c.byte9) << c.minutes << "/" << int(c.AI);
    }
    EXPECT_EQ(UpdateIntervalCount(96), 18);
}

// The master id goes in with its first two bytes swapped and its third left out. DR is byte 10 and
// AI byte 11. The time fills bytes 23 to 30, lowest byte first.
TEST(AssociationBlock, DefaultConfigurationByteForByte) {
    const AssociationBlock block =
        BuildAssociationBlock(7, {0x11, 0x22, 0x33}, CRadioConfig{}, 0x0102030405060708ull);
    const AssociationBlock expected = {
        7,  0x22, 0x11, 16, 0xD5, 0xD3, 0xA9, 0x61, 32,   16,   16,   96,   0x98, 64,   0x94, 128,
        16, 6,    0x60, 8,  16,   0xA7, 0x2C, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0};
    EXPECT_EQ(block, expected);
}

// Bytes 8 and 16 grow with DR between limits, 16 to 255 and 10 to 128. Bytes 9, 13, 15 and 17
// change in steps by band, so DR 35, 71 and 255 share the same four values.
TEST(AssociationBlock, TimingAndBandBytesPerDataRate) {
    struct Case {
        uint8_t DR;
        uint8_t b8, b9, b13, b15, b16, b17;
    };
    const std::vector<Case> cases = {
        {8, 17, 16, 80, 96, 10, 6},       {16, 32, 16, 64, 128, 16, 6},
        {35, 67, 10, 32, 160, 33, 10},    {71, 134, 10, 32, 160, 67, 10},
        {0, 16, 16, 96, 64, 10, 6},        // rate above 40: band 5, timing at its minimum
        {255, 255, 10, 32, 160, 128, 10},  // slowest rate: timing at its maximum
    };
    for (const Case& c : cases) {
        CRadioConfig config;
        config.DR = c.DR;
        const AssociationBlock b = BuildAssociationBlock(1, kInitialMasterId, config, 0);
        EXPECT_EQ((std::array<uint8_t, 6>{b[8], b[9], b[13], b[15], b[16], b[17]}),
                  (std::array<uint8_t, 6>{c.b8, c.b9, c.b13, c.b15, c.b16, c.b17}))
            << "DR " << int(c.DR);
        EXPECT_EQ(b[10], c.DR);
    }
}

TEST(AssociationBlock, FactoryBlockByteForByte) {
    const AssociationBlock block = BuildFactoryAssociationBlock(0xA1B2C3D4E5F60718ull);
    const AssociationBlock expected = {255, 178,  177,  32,   213,  218,  169,  247,  64,   16, 16,
                                       32,  152,  64,   148,  128,  16,   6,    128,  8,    16, 167,
                                       44,  0x18, 0x07, 0xF6, 0xE5, 0xD4, 0xC3, 0xB2, 0xA1, 0};
    EXPECT_EQ(block, expected);
}

// Block byte i is packet byte 8 + i, so the lowest time byte, block byte 23, is found at 31. Block
// byte 31 lands in packet byte 39, which framing drops; it is 0, and unframing puts a 0 back.
TEST(AssociationBlock, CarriedInBytes8To39) {
    const AssociationBlock block = BuildFactoryAssociationBlock(42);
    CommandPacket packet = BuildSingle(CMD_WRITE_ASSOCIATION, 255);
    PutAssociationBlock(packet, block);
    EXPECT_EQ(packet[0], 0x25);
    EXPECT_EQ(packet[3], 255);
    EXPECT_EQ(packet[8], 255);
    EXPECT_EQ(packet[39], 0);
    EXPECT_EQ(packet[31], 42);
    EXPECT_EQ(GetAssociationBlock(packet), block);
}

// The third master byte isn't in the block, so 0x5A comes back as 0. Slave id 255 alone doesn't
// make a block a factory one, as the last case shows.
TEST(AssociationBlock, DecodeReturnsWhatWasBuilt) {
    struct Case {
        uint8_t slaveId;
        CRadioConfig config;
        uint64_t fileTime;
    };
    const std::vector<Case> cases = {
        {0, {16, 96, 2401}, 133500000000000000ull},
        {254, {8, 255, 105}, 1},
        {100, {71, 57, 105 + 8 * 473}, ~0ull},
        {255, {35, 142, 0}, 0},
    };
    const MasterId master = {0xC0, 0x0F, 0x5A};
    for (const Case& c : cases) {
        const AssociationInfo info =
            DecodeAssociationBlock(BuildAssociationBlock(c.slaveId, master, c.config, c.fileTime));
        EXPECT_EQ(info.slaveId, c.slaveId);
        EXPECT_EQ(info.masterId, (MasterId{0xC0, 0x0F, 0}));
        EXPECT_EQ(info.config, c.config);
        EXPECT_EQ(info.fileTime, c.fileTime);
        EXPECT_FALSE(info.isFactory);
    }
}

TEST(AssociationBlock, FactoryBlockRecognisedWhateverTheTime) {
    for (uint64_t t : {0ull, 77ull, ~0ull}) {
        const AssociationInfo info = DecodeAssociationBlock(BuildFactoryAssociationBlock(t));
        EXPECT_TRUE(info.isFactory);
        EXPECT_EQ(info.fileTime, t);
        EXPECT_EQ(info.slaveId, 255);
        EXPECT_EQ(info.masterId, (MasterId{177, 178, 0}));
        EXPECT_EQ(info.config, (CRadioConfig{16, 32, 0x9F7}));
    }
    // Any other byte changed: an ordinary block.
    for (size_t i : {0u, 12u, 22u, 31u}) {
        AssociationBlock block = BuildFactoryAssociationBlock(5);
        block[i] ^= 1;
        EXPECT_FALSE(DecodeAssociationBlock(block).isFactory) << i;
    }
}

TEST(ConfigPackets, SimpleSubCommandsSetOnlyBytes0And1) {
    for (uint8_t sub :
         {kConfigReleaseSecond, kConfigRadioFirst, kConfigReleaseFirst, kConfigStopListening}) {
        EXPECT_EQ(BuildConfigCommand(sub), PacketWith({{0, 0x7F}, {1, sub}}));
    }
    EXPECT_EQ(BuildListenPacket(), PacketWith({{0, 0x7F}, {1, 6}, {21, 250}, {24, 200}}));
}

// Byte 20 holds 256 minus the number of whole 43.6 ms steps. 4032 ms is 92 steps, giving 164; 43
// ms is no step, and 256 stored in a byte is 0.
TEST(ConfigPackets, ReplyTimeoutByte20) {
    struct Case {
        int ms;
        uint8_t byte20;
    };
    const std::vector<Case> cases = {
        {4032, 164}, {1000, 234}, {10710, 11}, {0, 0}, {20000, 1},  // limited to 255 steps
        {43, 0},     {44, 255},   {-500, 0},  // a negative time is no wait at all
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildReplyTimeoutPacket(c.ms), PacketWith({{0, 0x7F}, {1, 1}, {20, c.byte20}}))
            << c.ms << " ms";
    }
}

// Reading back gives the shortest time that builds the same byte, so one millisecond less must
// build another. 1000 ms is 22 steps, 22 * 43.6 = 959.2, rounded up to 960; rounding down would
// lose a step.
TEST(ConfigPackets, ReplyTimeoutReadBackGivesTheSamePacket) {
    for (int b = 0; b < 256; ++b) {
        CommandPacket packet = BuildConfigCommand(kConfigReplyTimeout);
        packet[20] = static_cast<uint8_t>(b);
        const int ms = ReplyTimeoutFromPacket(packet);
        const int steps = (256 - b) % 256;
        EXPECT_EQ(BuildReplyTimeoutPacket(ms)[20], b) << b;
        // Byte 0 means no wait. There is no shorter time to compare with, since negative times
        // build the same 0.
        if (ms > 0) {
            EXPECT_NE(BuildReplyTimeoutPacket(ms - 1)[20], b) << b;
        }
        EXPECT_NEAR(ms, steps * 43.6, 1.0) << b;
    }
    EXPECT_EQ(ReplyTimeoutFromPacket(BuildReplyTimeoutPacket(4032)), 4012);
    EXPECT_EQ(ReplyTimeoutFromPacket(BuildReplyTimeoutPacket(1000)), 960);
}

TEST(RadioPacket, DefaultsByteForByte) {
    const CommandPacket expected =
        PacketWith({{0, 0x7F},  {1, 2},     {2, 0xD3},  {3, 177},   {4, 178},   {5, 179},
                    {6, 177},   {7, 178},   {8, 179},   {9, 0xD5},  {10, 32},   {11, 13},
                    {12, 0x61}, {13, 0xA9}, {14, 0x80}, {15, 0x94}, {16, 0x40}, {17, 0x98},
                    {18, 0x10}, {19, 0xC6}, {26, 0xA7}, {27, 0xC4}});
    EXPECT_EQ(BuildRadioPacket(CRadioConfig{}, kInitialMasterId), expected);
}

// For the same DR, byte 10 here equals byte 8 of the association block, and rx and tx equal its
// bytes 15 and 13. Tag and stick get matching settings that way, so a change to one table needs
// the same change in the other.
TEST(RadioPacket, TimingAndBandPerDataRate) {
    struct Case {
        uint8_t DR;
        uint8_t b10, b11, rx, tx;
    };
    const std::vector<Case> cases = {
        {8, 17, 10, 0x60, 0x50},    {16, 32, 13, 0x80, 0x40}, {35, 67, 27, 0xA0, 0x20},
        {71, 134, 54, 0xA0, 0x20},  {0, 16, 10, 0x40, 0x60},  {255, 255, 128, 0xA0, 0x20},
        {127, 238, 97, 0xA0, 0x20},
    };
    for (const Case& c : cases) {
        CRadioConfig config;
        config.DR = c.DR;
        const CommandPacket p = BuildRadioPacket(config, kInitialMasterId);
        EXPECT_EQ((std::array<uint8_t, 5>{p[10], p[11], p[14], p[16], p[18]}),
                  (std::array<uint8_t, 5>{c.b10, c.b11, c.rx, c.tx, c.DR}))
            << "DR " << int(c.DR);
    }
}

// Differs from the default packet in bytes 2, 10 and 12. Byte 10 is 0x40, although DR 16 would
// give 32, so BuildRadioPacket can't produce this packet.
TEST(RadioPacket, FactoryPacketByteForByte) {
    const CommandPacket expected = {0x7F, 0x02, 0xDA, 0xB1, 0xB2, 0xB3, 0xB1, 0xB2, 0xB3, 0xD5,
                                    0x40, 0x0D, 0xF7, 0xA9, 0x80, 0x94, 0x40, 0x98, 0x10, 0xC6,
                                    0,    0,    0,    0,    0,    0,    0xA7, 0xC4, 0,    0,
                                    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
    EXPECT_EQ(FactoryRadioPacket(), expected);
}

TEST(RadioPacket, DecodeReturnsWhatWasBuilt) {
    const std::vector<CRadioConfig> configs = {
        {16, 96, 2401}, {8, 255, 105}, {71, 57, 105 + 8 * 473}, {35, 1, 0}, {255, 0, 0x1FFF}};
    // Unlike the association block, the radio packet carries the master id in full, so the third
    // byte must come back too.
    const MasterId master = {0x01, 0xFE, 0x80};
    for (const CRadioConfig& config : configs) {
        const RadioSetting setting = DecodeRadioPacket(BuildRadioPacket(config, master));
        CRadioConfig expected = config;
        expected.AI = CRadioConfig{}.AI;  // the response code does not travel to the stick
        EXPECT_EQ(setting, (RadioSetting{expected, master})) << config.Freq;
    }
    const RadioSetting factory = DecodeRadioPacket(FactoryRadioPacket());
    EXPECT_EQ(factory.masterId, (MasterId{0xB1, 0xB2, 0xB3}));
    EXPECT_EQ(factory.config.Freq, 0x9F7);
    EXPECT_EQ(factory.config.DR, 16);
}

TEST(Framing, OutReportDropsByte39) {
    CommandPacket packet{};
    // Values 1 to 40 are distinct and nonzero, so a shifted or lost byte shows.
    for (size_t i = 0; i < kPacketSize; ++i) packet[i] = static_cast<uint8_t>(i + 1);
    const OutReport report = FrameOutReport(packet);
    EXPECT_EQ(report[0], 0);
    EXPECT_EQ(report[1], 0);
    for (size_t i = 0; i + 1 < kPacketSize; ++i) EXPECT_EQ(report[2 + i], packet[i]) << i;

    CommandPacket back = UnframeOutReport(report);
    EXPECT_EQ(back[39], 0);
    back[39] = packet[39];
    EXPECT_EQ(back, packet);
}

}  // namespace
}  // namespace kestrova
