/*
 * Pins the byte layout of the report the stick sends, from both sides: InReportView reads it and
 * the Build functions write it. Byte 1 is the command, byte 2 the number of replies, byte 3 the
 * slot count, and four-byte slots start at byte 5. An orientation vector or a tag name reuses the
 * bytes after the first slot. The view must cope with short, long and inconsistent buffers, so its
 * limits are tested at sizes around the slot boundaries.
 */
#include <gtest/gtest.h>

#include <vector>

#include "stick/packet/Packet.h"

namespace kestrova {
namespace {

// A heap copy of exactly `size` bytes, so a read past the end is caught by the sanitizer.
std::vector<uint8_t> Truncated(const InReport& report, size_t size) {
    return std::vector<uint8_t>(report.begin(), report.begin() + std::min(size, report.size()));
}

// The vector is three signed 16-bit numbers, high byte first: 0xFF38 is 65336, which less 65536
// gives -200, and 0x03E8 gives 1000.
TEST(InReportView, EventWithOrientationVector) {
    InReport report{};
    report[1] = 0x09;
    report[2] = 1;
    const uint8_t slot[] = {12, kEventOrientation, 170, 200};
    const uint8_t vector[] = {0xFF, 0x38, 0x00, 0x10, 0x03, 0xE8};
    std::copy(std::begin(slot), std::end(slot), report.begin() + 5);
    std::copy(std::begin(vector), std::end(vector), report.begin() + 9);

    const InReportView view(report);
    EXPECT_TRUE(view.IsComplete());
    EXPECT_EQ(view.Command(), 0x09);
    EXPECT_EQ(view.NumReplies(), 1);
    EXPECT_EQ(view.FirstSlot(), (ReplySlot{12, 0x4B, 170, 200}));
    EXPECT_EQ(view.Orientation(), (Vector3{-200, 16, 1000}));
}

TEST(InReportView, TagNameStopsAtZeroOrAfter28Bytes) {
    struct Case {
        std::string stored;
        std::string read;
    };
    const std::string full(28, 'N');
    const std::vector<Case> cases = {
        {"Keys", "Keys"},
        {full, full},
        {full + "XYZ", full},  // bytes past 40 belong to no name
        {std::string("ab\0cd", 5), "ab"},
        {"", ""},
    };
    for (const Case& c : cases) {
        InReport report{};
        // The name field is bytes 13 to 40. Filling what follows with X shows up a reader that
        // runs past a full 28-character name.
        std::fill(report.begin() + 41, report.end(), 'X');
        // At most 48 characters are copied, since 13 + 48 = 61 is where the slots end as well (5 +
        // 4 * 14).
        std::copy(c.stored.begin(), c.stored.begin() + std::min<size_t>(c.stored.size(), 48),
                  report.begin() + 13);
        EXPECT_EQ(InReportView(report).TagName(), c.read);
    }
}

TEST(InReportView, RangeSlotsBoundedByCountAndReport) {
    InReport report{};
    report[1] = 0xCA;
    report[3] = 3;
    for (size_t i = 0; i < kMaxSlotsPerReport; ++i) report[5 + 4 * i] = static_cast<uint8_t>(i);
    const InReportView three(report);
    EXPECT_EQ(three.UsableSlotCount(), 3u);
    EXPECT_EQ(three.Slot(2)->slaveId, 2);
    EXPECT_FALSE(three.Slot(3).has_value());

    report[3] = 255;  // a count pointing far past the end
    const InReportView all(report);
    EXPECT_EQ(all.UsableSlotCount(), kMaxSlotsPerReport);
    EXPECT_EQ(all.Slot(kMaxSlotsPerReport - 1)->slaveId, kMaxSlotsPerReport - 1);
    EXPECT_FALSE(all.Slot(kMaxSlotsPerReport).has_value());
}

// 200 bytes with a count of 255 have room for 48 slots, so the limit must come from the report
// size and not from the buffer.
TEST(InReportView, LongerBufferStillReadsOnlyOneReport) {
    std::vector<uint8_t> bytes(200, 0x11);
    bytes[3] = 255;
    EXPECT_EQ(InReportView(bytes).UsableSlotCount(), kMaxSlotsPerReport);
}

TEST(InReportView, TruncatedBuffersReadZerosPastTheirEnd) {
    InReport report{};
    report[1] = 0xCA;
    report[2] = 9;
    report[3] = 255;
    // Setting the high bit makes these bytes nonzero, so a zero read past the end can't be
    // mistaken for real data.
    for (size_t i = 4; i < kInReportSize; ++i) report[i] = static_cast<uint8_t>(0x80 | i);

    struct Case {
        size_t size;
        size_t usableSlots;
    };
    // A slot counts once its four bytes are there: 12 bytes hold one slot (5 to 8), 13 hold two (9
    // to 12). Up to 3 bytes the count field itself is missing and reads as 0.
    const std::vector<Case> cases = {{0, 0},  {1, 0},  {3, 0},  {5, 0},  {8, 0},   {9, 1},
                                     {12, 1}, {13, 2}, {20, 3}, {40, 8}, {60, 13}, {61, 14}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = Truncated(report, c.size);
        const InReportView view(bytes);
        SCOPED_TRACE(c.size);
        EXPECT_EQ(view.IsComplete(), c.size == kInReportSize);
        EXPECT_EQ(view.UsableSlotCount(), c.usableSlots);
        EXPECT_FALSE(view.Slot(c.usableSlots).has_value());
        if (c.usableSlots > 0) {
            EXPECT_TRUE(view.Slot(c.usableSlots - 1).has_value());
        }
        for (size_t i = 0; i < 70; ++i)
            EXPECT_EQ(view.Byte(i), i < c.size ? report[i] : 0) << "byte " << i;

        const ReplySlot first = view.FirstSlot();
        EXPECT_EQ(first.signal, c.size > 8 ? report[8] : 0);
        const Vector3 v = view.Orientation();
        EXPECT_EQ(v.z & 0xFF, c.size > 14 ? report[14] : 0);
        // The name starts at byte 13, so 20 bytes leave at most 7 characters. The condition keeps
        // the unsigned subtraction from wrapping for shorter buffers.
        EXPECT_LE(view.TagName().size(), c.size > 13 ? c.size - 13 : 0);
    }
}

TEST(InReportBuilders, SingleAnswerAndNoAnswer) {
    const InReport done = BuildSingleAnswer(CMD_BEEP_SECONDS, true, {12, kStatusDone, 170, 90});
    const InReportView view(done);
    EXPECT_EQ(done[0], 0);
    EXPECT_EQ(view.Command(), 0x44);
    EXPECT_EQ(view.NumReplies(), 1);
    EXPECT_EQ(view.FirstSlot(), (ReplySlot{12, 0x46, 170, 90}));

    // Without an answer the reply count is 0, but the slot still names the tag that was asked.
    const InReport silent = BuildSingleAnswer(CMD_BEEP_SECONDS, false, {12, 0, 0, 0});
    EXPECT_EQ(silent[2], 0);
    EXPECT_EQ(silent[5], 12);

    InReport expected{};
    expected[1] = 0xCA;
    EXPECT_EQ(BuildNoAnswer(0xCA), expected);
}

// Slots 11 and 13 hold nothing but their id: they count in byte 3 (4 slots) but not in byte 2 (2
// replies). Byte 21 is the first after the fourth slot, 5 + 4 * 4.
TEST(InReportBuilders, RangeAnswerCountsAnsweringSlots) {
    const std::vector<ReplySlot> slots = {
        {10, 0x4A, 170, 100}, {11, 0, 0, 0}, {12, 0x46, 160, 120}, {13, 0, 0, 0}};
    const InReport report = BuildRangeAnswer(0xCA, slots);
    const InReportView view(report);
    EXPECT_EQ(view.Command(), 0xCA);
    EXPECT_EQ(view.NumReplies(), 2);
    EXPECT_EQ(view.SlotCountField(), 4);
    ASSERT_EQ(view.UsableSlotCount(), 4u);
    for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(view.Slot(i), slots[i]) << i;
    EXPECT_EQ(report[21], 0);
}

// Replies are counted among the slots that were kept, so byte 2 doesn't report the 20 passed in.
TEST(InReportBuilders, RangeAnswerKeepsOnlyWhatFits) {
    std::vector<ReplySlot> slots(20, ReplySlot{1, 0x46, 2, 3});
    const InReport report = BuildRangeAnswer(0xA1, slots);
    EXPECT_EQ(report[3], kMaxSlotsPerReport);
    EXPECT_EQ(report[2], kMaxSlotsPerReport);
    EXPECT_EQ(InReportView(report).UsableSlotCount(), kMaxSlotsPerReport);
}

TEST(InReportBuilders, EventsAndNoEvent) {
    const InReport moved = BuildEvent({4, kEventMotion, 165, 150}, Vector3{-200, 16, 1000});
    EXPECT_EQ((std::vector<uint8_t>(moved.begin(), moved.begin() + 15)),
              (std::vector<uint8_t>{0, 0x09, 1, 0, 0, 4, 0x4A, 165, 150, 0xFF, 0x38, 0x00, 0x10,
                                    0x03, 0xE8}));
    const Vector3 extremes{-32768, 32767, -1};
    EXPECT_EQ(InReportView(BuildEvent({4, kEventOrientation, 0, 0}, extremes)).Orientation(),
              extremes);

    const InReport ended = BuildEvent({4, kEventBeepEnded, 165, 150}, std::nullopt);
    for (size_t i = 9; i < kInReportSize; ++i) EXPECT_EQ(ended[i], 0) << i;

    // No event still carries command 0x09; the reply count of 0 tells it from a real one.
    InReport none{};
    none[1] = 0x09;
    EXPECT_EQ(BuildNoEvent(), none);
}

TEST(InReportBuilders, TagInfoAnswer) {
    // The status passed as 0 is replaced by kStatusTagInfo, so the caller's value there has no
    // effect.
    const InReport report = BuildTagInfoAnswer({255, 0, 171, 140}, 12, "Front door");
    const InReportView view(report);
    EXPECT_EQ(view.Command(), 0x29);
    EXPECT_EQ(view.NumReplies(), 1);
    EXPECT_EQ(view.FirstSlot(), (ReplySlot{255, kStatusTagInfo, 171, 140}));
    EXPECT_EQ(view.TagType(), 12);
    EXPECT_EQ(view.TagName(), "Front door");

    const std::string longName(40, 'L');
    const InReport cut = BuildTagInfoAnswer({255, 0, 1, 2}, 2, longName);
    EXPECT_EQ(InReportView(cut).TagName(), std::string(28, 'L'));
    EXPECT_EQ(cut[41], 0);
}

}  // namespace
}  // namespace kestrova
