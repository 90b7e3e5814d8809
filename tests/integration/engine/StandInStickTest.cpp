// The tag engine over the real stick link on a stand-in stick that sends whatever the test
// chooses: damaged, lost and unrequested answers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stick/UsbStick.h"
#include "stick/hid/fake/FakeSimStick.h"
#include "tags/TagEngine.h"
#include "tests/support/EngineFakes.h"
#include "tests/unit/stick/StickTestSupport.h"

namespace kestrova::test {
namespace {

using namespace kestrova::sticktest;

constexpr uint8_t kDoorId = 6;
constexpr uint8_t kBeeperId = 2;
constexpr uint8_t kAbsentId = 99;

class StandInStickTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetClock(&clock);
        stick = std::make_unique<CUsbStick>(std::make_unique<CSystemHidSource>(dir.Path(), false));
        stick->newConfig = {16, 96, 2401};
        stick->RegisterNotifications(&sink);
        ASSERT_EQ(stick->Open(), kErrorSuccess);
        engine = std::make_unique<CTagEngine>(table, *stick, host, store, sound, online);

        // An armed door sensor, calibrated closed, and a plain beeper.
        CTagInfo door;
        door.ID = kDoorId;
        door.Name = "Door";
        door.tagType = kTagTypeMotionArmed;
        door.wasArmed = true;
        door.Alive = true;
        door.lastComm = clock.now;
        door.motion.hmc_doormode = true;
        door.motion.hmc_az_z = 1000;
        table.Append(door);
        CTagInfo beeper;
        beeper.ID = kBeeperId;
        beeper.Name = "Keys";
        beeper.Alive = true;
        beeper.lastComm = clock.now;
        table.Append(beeper);
    }
    void TearDown() override {
        engine.reset();
        stick->Close();
        stick->UnregisterNotifications();
        SetClock(nullptr);
    }

    // Packets the stand-in has received so far that `match`.
    int Received(const std::function<bool(const OutReport&)>& match) {
        int count = 0;
        for (const OutReport& r : fake.ReceivedReports()) count += match(r) ? 1 : 0;
        return count;
    }
    bool WaitForReceived(const std::function<bool(const OutReport&)>& match, int count) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (Received(match) < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            fake.WaitForBytes(fake.Received().size() + kOutReportSize,
                              std::chrono::milliseconds(50));
        }
        return true;
    }
    static bool IsListen(const OutReport& r) { return r[2] == CMD_LISTEN_FOR_ONE_EVENT; }
    static bool IsFence(const OutReport& r) { return r[2] == CMD_BEEP_STOP && r[5] == kAbsentId; }
    int ListensReceived() { return Received(IsListen); }
    bool WaitForListens(int count) { return WaitForReceived(IsListen, count); }
    // The engine handles every message the link has posted, until `count` in all.
    void HandleUntil(size_t count) {
        ASSERT_TRUE(sink.WaitForCount(count));
        const auto messages = sink.Messages();
        for (; handled < count; ++handled) {
            const StickMessage& m = messages[handled];
            if (m.message == WM_PACKET_IN)
                engine->HandleInReport(m.report,
                                       m.answersListen ? ListenAnswer::kYes : ListenAnswer::kNo,
                                       m.asked ? ReportAsked::kYes : ReportAsked::kNo);
        }
    }
    void Feed(const std::vector<InReport>& reports) {
        for (const InReport& r : reports) ASSERT_TRUE(fake.SendReport(r));
        HandleUntil(handled + reports.size());
    }
    // Sends a packet of our own and waits for the stand-in to have it: everything the engine
    // sent before it has arrived by then.
    void Fence() {
        ASSERT_TRUE(stick->Send(BuildSingle(CMD_BEEP_STOP, kAbsentId)));
        ASSERT_TRUE(WaitForReceived(IsFence, ++fences));
    }
    static InReport NoEvent() { return BuildEvent({0, 0, 0, 0}, std::nullopt); }

    CTempDir dir;
    CFakeSimStick fake{dir.Path(), "stick0", kStickIds};
    CQueueSink sink;
    CFakeClock clock;
    CTagTable table;
    CFakeHost host;
    CFakeStore store;
    CFakeSound sound;
    CFakeOnline online;
    std::unique_ptr<CUsbStick> stick;
    std::unique_ptr<CTagEngine> engine;
    size_t handled = 0;
    int fences = 0;
};

TEST_F(StandInStickTest, ADamagedAnswerToTheListenRequestKeepsListening) {
    stick->StartListening();
    ASSERT_TRUE(WaitForListens(1));
    InReport damaged{};
    damaged[1] = 0x5A;
    damaged[2] = 3;
    Feed({damaged});
    ASSERT_TRUE(WaitForListens(2));
    EXPECT_TRUE(stick->listening);
}

TEST_F(StandInStickTest, TheWatchdogReissuesAListenRequestThatWasNeverAnswered) {
    CTraceCapture trace;
    stick->StartListening();
    ASSERT_TRUE(WaitForListens(1));
    // The stand-in keeps quiet for longer than the reply timeout and the margin.
    clock.tick += CStickRadio::kListeningReplyTimeoutMs + kListenWatchdogMarginMs;
    engine->HandleTimer(kListenWatchdogTimerId);
    ASSERT_TRUE(WaitForListens(2));
    EXPECT_TRUE(trace.Contains("Listening restarted: nothing heard from the stick for 2000 ms\n"));
    EXPECT_EQ(stick->ListenRequestsInFlight(), 1);
    // Its answer then keeps the loop going as usual.
    Feed({NoEvent()});
    ASSERT_TRUE(WaitForListens(3));
}

TEST_F(StandInStickTest, AnswersAfterListeningStoppedSendNoFurtherRequest) {
    stick->StartListening();
    ASSERT_TRUE(WaitForListens(1));
    // As the wizard does before it takes the stick: the request under way is answered later.
    stick->StopListening();
    stick->ReleaseRadio();
    Feed({NoEvent()});
    Fence();
    EXPECT_EQ(ListensReceived(), 1);
    EXPECT_FALSE(stick->listening);
}

// Malformed and unrequested reports of every kind, fed to a listening engine.
std::vector<InReport> StrayReports() {
    std::vector<InReport> out;
    const uint8_t statuses[] = {
        0,   kStatusDone, 0x26, kEventMotion, kEventOrientation, kEventReportIn, kEventBeepEnded,
        0xFF};
    const uint8_t counts[] = {0, 1, 3, 14, 15, 200, 255};
    // Range answers nobody awaits, with sensible and nonsense counts.
    for (uint8_t code : {0xA1, 0xAA, 0xC2, 0xC9, 0xCA}) {
        for (uint8_t id : {kDoorId, kBeeperId, kAbsentId}) {
            for (uint8_t status : statuses) {
                for (uint8_t count : counts) {
                    InReport r = BuildRangeAnswer(
                        code, std::vector<ReplySlot>{{id, status, 7, 9}, {id, 0, 0, 0}});
                    r[2] = count;
                    r[3] = count;
                    out.push_back(r);
                }
            }
        }
    }
    // Single answers nobody asked for, for tags in the table and not: none may change a
    // record (a stray disarm, arm, beep, migration or association answer included).
    for (uint8_t code :
         {CMD_DISARM_MOTION, CMD_ARM_MOTION, CMD_MIGRATE_CONFIG, CMD_SET_UPDATE_INTERVAL,
          CMD_READ_STATUS, CMD_BEEP_SECONDS, CMD_BEEP_UNTIL_MOVED, CMD_BEEP_UNTIL_STOP,
          CMD_BEEP_STOP, CMD_WRITE_ASSOCIATION, CMD_READ_SLAVE_TAG_INFO}) {
        for (uint8_t id : {kDoorId, kBeeperId, kAbsentId}) {
            for (uint8_t status : statuses) {
                for (uint8_t count : {0, 1, 200}) {
                    InReport r = BuildSingleAnswer(code, true, {id, status, 7, 9});
                    r[2] = count;
                    out.push_back(r);
                }
            }
        }
    }
    // Status answers that say the tag did not answer, for tags in the table.
    for (uint8_t code : {CMD_SET_UPDATE_INTERVAL, CMD_READ_STATUS}) {
        for (uint8_t id : {kDoorId, kBeeperId}) {
            for (uint8_t count : {0, 1, 200}) {
                InReport r = BuildSingleAnswer(code, false, {id, 0, 7, 9});
                r[2] = count;
                out.push_back(r);
            }
        }
    }
    // Events: "no event" with anything behind it, and events of tags not in the table.
    for (uint8_t status : statuses) {
        for (uint8_t id : {kDoorId, kBeeperId}) {
            InReport r = BuildEvent({id, status, 7, 9}, Vector3{1000, 0, 0});
            r[2] = 0;
            out.push_back(r);
        }
        for (uint8_t count : {1, 200}) {
            InReport r = BuildEvent({kAbsentId, status, 7, 9}, Vector3{1000, 0, 0});
            r[2] = count;
            out.push_back(r);
        }
    }
    // Codes the stick never answers with.
    for (uint8_t code : {0x00, 0x01, 0x7F, 0x77, 0x89, 0xA5, 0xAD, 0xC4, 0xFF}) {
        for (uint8_t id : {kDoorId, kBeeperId, kAbsentId}) {
            for (uint8_t status : statuses) {
                InReport r = BuildSingleAnswer(CMD_READ_STATUS, true, {id, status, 7, 9});
                r[1] = code;
                out.push_back(r);
            }
        }
    }
    return out;
}

TEST_F(StandInStickTest, MalformedAndUnrequestedReportsChangeNoTagAndListeningGoesOn) {
    stick->StartListening();
    ASSERT_TRUE(WaitForListens(1));
    const std::vector<CTagInfo> before = table.records();
    const std::vector<InReport> strays = StrayReports();
    Feed(strays);

    ASSERT_EQ(table.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(before[i].Name);
        EXPECT_EQ(table[i], before[i]);
    }
    EXPECT_EQ(engine->outstandingRangeCommands, 0);
    EXPECT_EQ(table.PendingCount(), 0);
    EXPECT_TRUE(sound.plays.empty());
    EXPECT_TRUE(online.emails.empty());

    // Listening goes on: the stand-in answers the request now out, and the next one follows.
    ASSERT_TRUE(stick->listening);
    const int listens = ListensReceived();
    ASSERT_GE(listens, 1);
    Feed({NoEvent()});
    ASSERT_TRUE(WaitForListens(listens + 1));

    // A genuine door opening (60 degrees off its closed position) still raises the alert.
    Feed({BuildEvent({kDoorId, kEventMotion, 170, 140}, Vector3{866, 0, 500})});
    EXPECT_TRUE(table[0].fired);
    EXPECT_EQ(sound.plays.size(), 1u);
}

}  // namespace
}  // namespace kestrova::test
