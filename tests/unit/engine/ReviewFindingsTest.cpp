// A slave id in the data file that no radio can carry must not turn a command for every tag into
// millions of packets.

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "tags/TagEngine.h"

namespace kestrova {
namespace {

// Keeps just the range packets of the tag commands: the command byte must have MULTI_FLAG set, and
// stick configuration packets are left out by their command. Send reports success each time, so
// the engine goes on to its next window.
class CountingStick final : public CStickRadio {
public:
    bool Send(const CommandPacket& packet) override {
        if (packet[0] & MULTI_FLAG && packet[0] != CMD_CONFIGURE_STICK) ranges.push_back(packet);
        return true;
    }
    bool IsOpen() const override { return true; }
    std::vector<CommandPacket> ranges;
};

// Lets the engine run without a window: message boxes are answered Ok, and the dialogs and the
// wizard return value-initialised results.
class QuietHost final : public IEngineHost {
public:
    void RedrawRow(size_t) override {}
    void RedrawAll() override {}
    void StartTimer(int, int) override {}
    void KillTimer(int) override {}
    BoxAnswer MessageBox(const std::string&, const std::string&, BoxIcon, BoxButtons) override {
        return BoxAnswer::Ok;
    }
    void SetWaitCursor(bool) override {}
    void BringToFront() override {}
    void SelectOnlyRow(size_t) override {}
    void EditCell(size_t, int) override {}
    void AutoSizeColumns() override {}
    MotionOptionsResult RunMotionOptionsDialog(size_t) override { return {}; }
    BasicOptionsResult RunBasicOptionsDialog(size_t) override { return {}; }
    AddTagWizardResult RunAddTagWizard(int, const AssociationBlock&) override { return {}; }
    int IntervalSelection() override { return kIntervalManual; }
    bool AutoOpen() override { return false; }
    void SetAutoOpen(bool) override {}
};

class NoStore final : public ITagPersistence {
public:
    void SaveTag(size_t, const CTagInfo&, bool) override {}
    void SaveAllTags(const CTagTable&) override {}
    void SaveSettings() override {}
    void Flush() override {}
};

class NoSound final : public ISoundPlayer {
public:
    void Play(const std::string&, int, bool) override {}
    void Stop() override {}
};

class Offline final : public IOnlineService {
public:
    bool InUse() override { return false; }
    void UploadTag(const CTagInfo&, int) override {}
    void SyncAll(const CTagTable&, int) override {}
    void SendAlertEmail(const std::string&, const std::string&, int) override {}
    bool ReplyToTalker(int, int, const std::string&) override { return false; }
};

struct Range {
    int begin, end, count;
    // The defaulted comparison covers begin, end and count, so comparing two vectors of Range also
    // checks how many packets went out and in which order.
    bool operator==(const Range&) const = default;
};

TEST(SendMultiIdsTest, RangesStayWithinTheIdsARadioPacketCanCarry) {
    struct Case {
        const char* name;
        std::vector<int> ids;
        std::vector<Range> expected;
    };
    // Windows span ten ids from the smallest usable id and stop at the largest. For INT_MAX and
    // 250 the window would be 250 to 259 but is cut at 255, and the count is 1 because only 250
    // fits a radio packet. INT_MIN with 5 starts at 0 and again counts one tag.
    const std::vector<Case> cases = {
        {"ordinary ids", {3, 17}, {{3, 12, 1}, {13, 17, 1}}},
        {"the last ids", {250, 254}, {{250, 254, 2}}},
        {"most negative id", {INT_MIN, 5}, {{0, 5, 1}}},
        {"negative id", {-1, 2}, {{0, 2, 1}}},
        {"largest id", {INT_MAX, 250}, {{250, 255, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTagTable table;
        for (int id : c.ids) {
            CTagInfo record;
            record.ID = id;
            // The record goes straight into the table with its raw id, so it is the engine that
            // has to cope with the extreme value.
            table.Append(record);
        }
        CountingStick stick;
        QuietHost host;
        NoStore store;
        NoSound sound;
        Offline online;
        CTagEngine engine(table, stick, host, store, sound, online);
        engine.UpdateAllTags();
        std::vector<Range> sent;
        for (const CommandPacket& p : stick.ranges) sent.push_back({p[1], p[2], p[6]});
        EXPECT_EQ(sent, c.expected);
        // No answer is ever fed in, so the counter still equals the number of ranges sent.
        EXPECT_EQ(engine.outstandingRangeCommands, static_cast<int>(c.expected.size()));
    }
}

}  // namespace
}  // namespace kestrova
