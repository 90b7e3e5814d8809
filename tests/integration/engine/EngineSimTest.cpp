// The tag engine over the real stick link against kestrova-sim (--speed 0).

#include <gtest/gtest.h>

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <optional>

#include "store/TagStore.h"
#include "tags/AssociationFinder.h"
#include "tests/support/EngineSimFixture.h"

namespace kestrova::test {
namespace {

using Strings = std::vector<std::string>;

// Battery 175 and signal 150 stand in where a test does not look at the readings. In these tests
// kind 2 goes with beeper records and kind 12 with motion sensors, so the simulated tag and the
// table record added for it have to agree.
QString TagJson(const QString& key, int id, int kind, int battery = 175, int signal = 150) {
    return SimTagJson(key, id, kind, battery, signal);
}

// Joins the engine, the tag table and the simulator. A test calls Start, adds table records whose
// IDs match the simulated tags, gives the engine a command and then pumps reports until a
// condition holds. The engine sees an answer only while a pump is running, so state read straight
// after a command is the state before any answer.
class EngineSimTest : public CEngineSimFixture {
protected:
    // The lambda captures this and looks up engine for each report, so a test may put another
    // engine in the member and reports will reach the new one.
    void Start(const QStringList& tags) {
        StartEngine(tags);
        route = [this](const InReport& report) { engine->HandleInReport(report); };
    }

    // Returns the table index, which is what RunTagCommand takes. It often differs from the ID:
    // the door tag has ID 6 and index 0.
    size_t AddTag(int id, int type = kTagTypeBeeper) {
        CTagInfo tag;
        tag.ID = id;
        tag.tagType = type;
        tag.Name = "Tag" + std::to_string(id);
        return table.Append(tag);
    }

    // Hands the stick's reports to `route` until `done` holds; false on time-out.
    bool PumpUntil(const std::function<bool()>& done) {
        // The one-argument overload hides the base one, so the call has to name the base class.
        // The count goes up before routing, so done already sees the report just handled. Reading
        // route anew for each report lets a test redirect the stream.
        return CEngineSimFixture::PumpUntil(done, [this](const InReport& report) {
            ++reports;
            route(report);
        });
    }
    // Lets the listening loop run for a number of further answers.
    bool PumpReports(int count) {
        // The target is relative because reports is never reset: with 7 already counted, a call
        // for 20 waits for the 27th.
        const int until = reports + count;
        return PumpUntil([&] { return reports >= until; });
    }
    // Both conditions are needed. When a tag misses a range answer, the outstanding count can
    // reach 0 while the single resend to that tag is still pending.
    bool Settled() {
        return PumpUntil(
            [&] { return table.PendingCount() == 0 && engine->outstandingRangeCommands == 0; });
    }
    QJsonObject SimTag(const QString& key) { return sim.TagState(key); }
    // The stick sends a report on its own, ahead of the answers to whatever is sent after it.
    void Inject(const InReport& report) {
        QJsonArray bytes;
        for (uint8_t b : report) bytes.append(b);
        Control({{"cmd", "inject"}, {"report", bytes}});
    }
    // The stick handles packets in order: once a later command is answered, the stop before it
    // has been carried out.
    void ExpectSimNotListening() {
        // An ASSERT that fails in here leaves only this helper, and the calling test carries on.
        engine->UpdateAllTags();
        ASSERT_TRUE(Settled());
        EXPECT_FALSE(sim.State()["stick"].toObject()["listening"].toBool());
    }
    // Receiver of each pumped report: the engine after Start, or the association finder while the
    // wizard test runs its steps.
    std::function<void(const InReport&)> route;
    // Reports handled since the fixture was built, counted over all pumps of the test.
    int reports = 0;
};

TEST_F(EngineSimTest, UpdateSendsFourRangePacketsAndRefreshesEveryTag) {
    Start({TagJson("a", 3, 2, 170, 120), TagJson("b", 17, 2, 180, 130),
           TagJson("c", 40, 2, 190, 140)});
    for (int id : {3, 17, 40}) AddTag(id);
    engine->UpdateAllTags();
    // Has to be checked before the first pump, since handling the range answers brings the count
    // down to 0.
    EXPECT_EQ(engine->outstandingRangeCommands, 4);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(online.syncs, (std::vector<int>{0xCA}));
    const int battery[] = {170, 180, 190};
    const int signal[] = {120, 130, 140};
    // Records keep the order in which they were added, so index i pairs with entry i of both
    // arrays: tag 17 sits at index 1 with 180 and 130.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(table[i].Alive);
        EXPECT_EQ(table[i].batADCout, battery[i]);
        EXPECT_EQ(table[i].arssiADCout, signal[i]);
        // The test clock moves only when a test advances it, so the time stamp can be compared
        // exactly.
        EXPECT_EQ(table[i].lastComm, clock.now);
    }
    EXPECT_TRUE(engine->rangeCommands.empty());
    EXPECT_FALSE(stick->radioConfigured);
}

TEST_F(EngineSimTest, ATagThatMissesAMultiAnswerIsResentSingly) {
    Start({TagJson("a", 3, 2), TagJson("b", 5, 2, 200, 160)});
    AddTag(3);
    const size_t b = AddTag(5);
    // A count of 1 spends the silence on the range answer, so the single resend that follows gets
    // through.
    Control({{"cmd", "silence"}, {"tag", "b"}, {"count", 1}});
    engine->UpdateAllTags();
    // The range answer comes first: tag 5 is resent and pending again.
    ASSERT_TRUE(PumpUntil([&] { return engine->outstandingRangeCommands == 0; }));
    // A marker of 0 means the tag is waiting for an answer. It is checked before the next pump,
    // which would let the resend complete.
    EXPECT_EQ(table[b].pendingMarker, 0);
    EXPECT_FALSE(table[b].Alive);
    EXPECT_TRUE(table[0].Alive);
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(table[b].Alive);
    EXPECT_EQ(table[b].batADCout, 200);
    // Only the tag that was asked singly is uploaded. Tag 3 answered within the range command and
    // adds no entry.
    EXPECT_EQ(online.uploads, (std::vector<std::pair<int, int>>{{5, CMD_READ_STATUS}}));
}

TEST_F(EngineSimTest, ArmAndDisarmOneAndAll) {
    Start({TagJson("plain", 0, 2), TagJson("m1", 1, 12), TagJson("m2", 2, 12)});
    AddTag(0);
    const size_t m1 = AddTag(1, kTagTypeMotionDisarmed);
    const size_t m2 = AddTag(2, kTagTypeMotionDisarmed);

    engine->RunTagCommand(kTagCmdArm, m1);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(table[m1].tagType, kTagTypeMotionArmed);
    EXPECT_EQ(SimTag("m1")["armed"].toObject()["mode"].toString(), "motion");
    EXPECT_TRUE(stick->listening);
    EXPECT_EQ(store.ops, (Strings{"tag(1)", "flush"}));

    engine->RunTagCommand(kTagCmdDisarm, m1);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(table[m1].tagType, kTagTypeMotionDisarmed);
    EXPECT_TRUE(SimTag("m1")["armed"].isNull());

    // Goes through the whole table, whatever the index says: index 0 is the beeper, which stays a
    // beeper while both sensors are armed.
    engine->RunTagCommand(kTagCmdArmAll, 0);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(table[m1].tagType, kTagTypeMotionArmed);
    EXPECT_EQ(table[m2].tagType, kTagTypeMotionArmed);
    EXPECT_EQ(table[0].tagType, kTagTypeBeeper);
    EXPECT_FALSE(SimTag("m2")["armed"].isNull());

    engine->RunTagCommand(kTagCmdDisarmAll, 0);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(table[m1].tagType, kTagTypeMotionDisarmed);
    EXPECT_EQ(table[m2].tagType, kTagTypeMotionDisarmed);
    EXPECT_TRUE(SimTag("m2")["armed"].isNull());
    // Only the two commands for all tags are synced, in the order they were given. Arming and
    // disarming m1 alone left nothing here.
    EXPECT_EQ(online.syncs, (std::vector<int>{0xAA, 0xA1}));

    // Nothing armed or beeping and no interval: the loop stops at its next answer.
    ASSERT_TRUE(PumpUntil([&] { return !stick->listening; }));
    ExpectSimNotListening();
}

// Adds a single door sensor with ID 6 at index 0. Open and closed are judged against the
// orientation taken at calibration, so each test first arms the door and then tilts it.
class DoorSimTest : public EngineSimTest {
protected:
    // The delay is a choice, not a number of seconds: 0 alerts at once and 2 gives a 60000 ms
    // timer. The settings are written before the arm command, so that the sensor is armed in door
    // mode from the start.
    size_t ArmDoor(int delay) {
        Start({TagJson("door", 6, 12)});
        const size_t i = AddTag(6, kTagTypeMotionDisarmed);
        auto& m = table[i].motion;
        m.hmc_doormode = true;
        m.hmc_doordelay = delay;
        m.hmc_doorangle = 3;
        m.hmc_beep_tag = true;
        m.hmc_send_email = true;
        m.hmc_email = "door@example.org";
        engine->RunTagCommand(kTagCmdArm, i);
        // Armed afresh in door mode: the tag's first orientation report calibrates it.
        EXPECT_TRUE(PumpUntil([&] { return table[i].motion.hmc_az_z == 1000; }));
        // Calibration took (0, 0, 1000) as the closed position, and doing so must not count as an
        // opening. The checks here are EXPECTs because gtest's ASSERTs cannot be used in a
        // function that returns a value.
        EXPECT_FALSE(table[i].fired);
        return i;
    }
    // The three numbers form a gravity-like vector about 1000 long. Seen from (0, 0, 1000), a tilt
    // of (0, 342, 940) is 20 degrees, since sin 20 is about 0.342.
    void Tilt(int x, int y, int z) {
        Control({{"cmd", "tilt"}, {"tag", "door"}, {"orientation", QJsonArray{x, y, z}}});
    }
};

TEST_F(DoorSimTest, CalibratesThenFiresWhenTiltedPastItsAngle) {
    const size_t i = ArmDoor(0);
    EXPECT_EQ(table[i].tagType, kTagTypeMotionArmed);
    Tilt(0, 342, 940);  // 20 degrees: closed
    // Waiting for uploads gives the engine reports to work through before fired is checked; read
    // at once, it would be false whatever the engine did.
    ASSERT_TRUE(PumpUntil([&] { return online.uploads.size() >= 3; }));
    EXPECT_FALSE(table[i].fired);

    Tilt(0, 423, 906);  // 25 degrees: open, alert at once
    // Angle choice 3 puts the limit between the two tilts: 20 degrees stayed closed and 25 degrees
    // fires.
    ASSERT_TRUE(PumpUntil([&] { return table[i].fired; }));
    EXPECT_EQ(sound.plays.size(), 1u);
    EXPECT_EQ(online.emails, (std::vector<CFakeOnline::Email>{{"door@example.org", "Tag6", 100}}));
    // The alert makes the tag beep for 30 seconds.
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(table[i].Beeping);
    EXPECT_GE(SimTag("door")["beepCount"].toInt(), 1);
}

TEST_F(DoorSimTest, ClosingWithinTheDelayRaisesNoAlertAndStopsTheBeep) {
    const size_t i = ArmDoor(2);
    Tilt(0, 1000, 0);
    // With a delay set, fired marks the opening itself and not the alert. The sound and email
    // checks at the end show that no alert was raised.
    ASSERT_TRUE(PumpUntil([&] { return table[i].fired; }));
    // Timer 106 belongs to the tag with ID 6, although its index is 0.
    EXPECT_EQ(host.DoorTimers(), (std::map<int, int>{{106, 60000}}));
    Tilt(0, 0, 1000);
    ASSERT_TRUE(PumpUntil([&] { return !table[i].fired; }));
    // Closing must take the timer away as well as clear fired, or the alert would still come after
    // the 60 seconds.
    EXPECT_TRUE(host.DoorTimers().empty());
    EXPECT_EQ(table[i].pendingMarker, 0);  // the stop-beep is under way
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(sound.plays.empty());
    EXPECT_TRUE(online.emails.empty());
    EXPECT_EQ(SimTag("door")["beep"].toString(), "none");
}

TEST_F(EngineSimTest, MotionReportedTwiceRaisesOneAlert) {
    Start({TagJson("bike", 4, 12)});
    const size_t i = AddTag(4, kTagTypeMotionDisarmed);
    engine->RunTagCommand(kTagCmdArm, i);
    ASSERT_TRUE(Settled());
    for (int n = 0; n < 2; ++n) Control({{"cmd", "move"}, {"tag", "bike"}});
    // Waits for both movements to be uploaded. Stopping after the first would let the single-alert
    // checks pass before the second report had come in.
    ASSERT_TRUE(PumpUntil([&] {
        int events = 0;
        for (const auto& u : online.uploads) events += u.second == 9;
        return events == 2;
    }));
    EXPECT_TRUE(table[i].fired);
    // The second movement finds fired already set, so it is uploaded but neither plays a sound nor
    // brings the window forward again.
    EXPECT_EQ(sound.plays, (std::vector<CFakeSound::Played>{{kSoundAsterisk, 255, false}}));
    EXPECT_EQ(host.broughtToFront, 1);
}

TEST_F(EngineSimTest, ListeningGoesOnWhileBeepingOrAnIntervalIsSet) {
    Start({TagJson("keys", 0, 2)});
    const size_t i = AddTag(0);

    // A five-second beep: listening until the tag reports its end (at once at speed 0).
    engine->RunTagCommand(kTagCmdBeep5, i);
    // Waits for the beep to start before waiting for its end, as the second condition would
    // otherwise hold before the command had any effect.
    ASSERT_TRUE(PumpUntil([&] { return table[i].Beeping; }));
    EXPECT_TRUE(stick->listening);
    ASSERT_TRUE(PumpUntil([&] { return !table[i].Beeping; }));
    ASSERT_TRUE(PumpUntil([&] { return !stick->listening; }));
    ExpectSimNotListening();

    // An interval keeps it going with nothing else to hear.
    host.intervalSelection = 0;
    // The selection is a position in the list of intervals, not minutes: 0 tells the tag 1, 2
    // tells it 5, and the manual choice tells it 0.
    engine->ApplyUpdateInterval();
    // No tag beeps or is armed here, so twenty further reports can come only if the loop keeps
    // asking.
    ASSERT_TRUE(PumpReports(20));
    EXPECT_TRUE(stick->listening);
    EXPECT_EQ(SimTag("keys")["updateInterval"].toInt(), 1);

    host.intervalSelection = kIntervalManual;
    engine->ApplyUpdateInterval();
    ASSERT_TRUE(Settled());
    ASSERT_TRUE(PumpUntil([&] { return !stick->listening; }));
    EXPECT_EQ(SimTag("keys")["updateInterval"].toInt(), 0);
}

// Stopping and starting listening while a listen request is under way (the migration button
// and the wizard do) must not leave a second request circling beside the new one.
TEST_F(EngineSimTest, RestartingListeningKeepsOneRequestCircling) {
    Start({TagJson("keys", 0, 2)});
    AddTag(0);
    host.intervalSelection = 0;
    engine->ApplyUpdateInterval();
    // Lets the loop get going first, so that the restarts below hit a running one.
    ASSERT_TRUE(PumpReports(5));
    ASSERT_TRUE(stick->listening);
    for (int round = 0; round < 3; ++round) {
        // The count drops as the I/O thread reads an answer, before this thread sends the next
        // request, so wait for the loop to have one out rather than sampling it once.
        ASSERT_TRUE(PumpUntil([&] { return stick->ListenRequestsInFlight() >= 1; }));
        // Nothing is pumped between stop and start, so the answer to the old request can still
        // arrive after listening has begun again. It must not set off a second chain of requests.
        stick->StopListening();
        stick->ReleaseRadio();
        stick->StartListening();
        ASSERT_TRUE(PumpReports(10));
    }
    // The condition is used as a sampler: each evaluation records the highest number of requests
    // in flight. The count already stands at 35 or more, from 5 reports and three rounds of 10,
    // and sampling ends once it reaches 40.
    int most = 0;
    ASSERT_TRUE(PumpUntil([&] {
        most = std::max(most, stick->ListenRequestsInFlight());
        return reports >= 40;
    }));
    EXPECT_LE(most, 1);
}

TEST_F(EngineSimTest, StartupTimerReArmsArmedTags) {
    Start({TagJson("m1", 1, 12), TagJson("keys", 2, 2), TagJson("m3", 3, 12)});
    const size_t a = AddTag(1, kTagTypeMotionArmed);
    AddTag(2);
    const size_t b = AddTag(3, kTagTypeMotionArmed);
    for (auto& tag : table.records()) tag.Alive = true;
    engine->OnStickOpened();
    // Fires the startup tick by hand, so the test need not wait for a real timer.
    engine->HandleTimer(kStartupTimerId);
    // The set-interval command completes first and clears every mark; the arm answers follow.
    ASSERT_TRUE(PumpUntil([&] { return table[a].wasArmed && table[b].wasArmed; }));
    // Comes after the wait on wasArmed because the cleared marks could satisfy it before the arm
    // answers were in.
    ASSERT_TRUE(Settled());
    EXPECT_FALSE(SimTag("m1")["armed"].isNull());
    EXPECT_FALSE(SimTag("m3")["armed"].isNull());
    EXPECT_TRUE(table[a].wasArmed);
    EXPECT_TRUE(table[b].wasArmed);
    EXPECT_TRUE(stick->listening);
    // The startup timer runs once and is removed by its own tick.
    EXPECT_EQ(host.timers.count(kStartupTimerId), 0u);
}

TEST_F(EngineSimTest, FiveMinuteIntervalMissingAfter481Seconds) {
    Start({TagJson("a", 1, 2), TagJson("b", 2, 2)});
    const size_t a = AddTag(1);
    const size_t b = AddTag(2);
    // Position 2 is the five-minute interval.
    host.intervalSelection = 2;
    engine->ApplyUpdateInterval();
    ASSERT_TRUE(Settled());
    ASSERT_TRUE(table[a].Alive && table[b].Alive);

    // A report-in is heard only once the stick has started listening.
    ASSERT_TRUE(PumpUntil([&] { return sim.State()["stick"].toObject()["listening"].toBool(); }));
    // Moves tag b's last contact one second past tag a's, which puts the two on either side of the
    // limit at the check below.
    clock.AdvanceSeconds(1);
    Control({{"cmd", "report"}, {"tag", "b"}});
    ASSERT_TRUE(PumpUntil([&] { return table[b].lastComm == clock.now; }));
    clock.AdvanceSeconds(480);
    // The limit is strict: 480 seconds of silence is still accepted, 481 is not.
    engine->HandleTimer(kMissingCheckTimerId);
    EXPECT_FALSE(table[a].Alive);  // silent 481 s
    EXPECT_TRUE(table[b].Alive);   // silent 480 s
    // Only the row of the tag that went missing is selected.
    EXPECT_EQ(host.selectedRows, (std::vector<size_t>{a}));
}

TEST_F(EngineSimTest, RemoteCommands) {
    Start({TagJson("t12", 12, 2), TagJson("t13", 13, 2)});
    AddTag(12);
    AddTag(13);

    // The arguments are command, tag ID and parameter. The ID is looked up, not used as an index:
    // the table holds just two records. Parameter 110 comes out as a 10-second beep.
    engine->HandleRemoteCommand(68, 12, 110);  // 12_68 110
    ASSERT_TRUE(Settled());
    EXPECT_EQ(SimTag("t12")["beepSeconds"].toInt(), 10);
    EXPECT_EQ(online.uploads, (std::vector<std::pair<int, int>>{{12, 68}}));

    // No record has ID 99, so the command is answered with an error.
    engine->HandleRemoteCommand(0x49, 99, 0);
    EXPECT_EQ(online.replies.back(), (CFakeOnline::Reply{99, 0x49, "Err"}));

    engine->HandleRemoteCommand(0x46, 13, 0);  // beep until stopped
    ASSERT_TRUE(Settled());
    EXPECT_EQ(SimTag("t13")["beep"].toString(), "untilStop");
    // 255 addresses all tags here. The command is recorded as a sync, not as an upload for one
    // tag.
    engine->HandleRemoteCommand(0xC9, 255, 0);  // stop all beeps
    ASSERT_TRUE(Settled());
    EXPECT_EQ(SimTag("t13")["beep"].toString(), "none");
    EXPECT_EQ(online.syncs, (std::vector<int>{0xC9}));

    // Tag 12 is known, so the reply now depends only on the closed stick.
    stick->Close();
    engine->HandleRemoteCommand(0x49, 12, 0);
    EXPECT_EQ(online.replies.back(), (CFakeOnline::Reply{12, 0x49, "Not Attached"}));
}

// The data file as the program keeps it, for the backup section of an unassociated tag.
class CStorePersistence final : public ITagPersistence {
public:
    // Keeps a reference without owning it, so the store must outlive this object.
    explicit CStorePersistence(CTagStore& store) : store_(store) {}
    void SaveTag(size_t index, const CTagInfo& record, bool backup) override {
        store_.SaveTag(index, record, backup);
    }
    void SaveAllTags(const CTagTable& table) override { store_.SaveAllTags(table); }
    void SaveSettings() override {}
    void Flush() override { store_.Flush(); }

private:
    CTagStore& store_;
};

TEST_F(EngineSimTest, UnassociationOutcomesAndTheBackupSection) {
    QTemporaryDir dir;
    CTagStore tagStore(CTagStore::Location{(dir.path() + "/Kestrova.data").toStdString(),
                                           (dir.path() + "/work.data").toStdString()});
    CStorePersistence persistence(tagStore);
    Start({TagJson("a", 0, 2), TagJson("b", 1, 2), TagJson("c", 2, 2)});
    // Replaces the engine from Start so that changes reach a real data file. Table, stick and
    // fakes stay the same, and reports find the new engine through the member.
    engine = std::make_unique<CTagEngine>(table, *stick, host, persistence, sound, online);
    for (int id : {0, 1, 2}) AddTag(id);
    // Writes all three sections first, so that a missing Tag1 later means it was removed and not
    // that it was never saved.
    tagStore.SaveAllTags(table);

    // Confirmed: the tag is factory-fresh again and leaves the table with a backup.
    host.answers = {BoxAnswer::Ok};
    engine->RunTagCommand(kTagCmdUnassociate, 1);
    ASSERT_TRUE(PumpUntil([&] { return table.size() == 2; }));
    EXPECT_TRUE(SimTag("b")["factoryFresh"].toBool());
    // The wait cursor is switched on once and off once, with no call left unpaired.
    EXPECT_EQ(host.waitCursor, (std::vector<bool>{true, false}));

    CIniFile file;
    std::string text;
    {
        FILE* f = std::fopen(tagStore.DataFilePath().c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    file.Parse(text);
    EXPECT_TRUE(file.HasSection("Tag0"));
    EXPECT_FALSE(file.HasSection("Tag1"));
    // Sections go by ID and not by position: tag c has moved to index 1 but is still stored as
    // Tag2.
    EXPECT_TRUE(file.HasSection("Tag2"));
    int backups = 0;
    for (const auto& name : file.SectionNames()) {
        // The default of -1 keeps a backup section without an ID from being counted as tag 1's.
        if (name.find("_backup_") != std::string::npos && file.GetInt(name, "ID", -1) == 1)
            ++backups;
    }
    EXPECT_EQ(backups, 1);

    // No answer: the user says nothing happened, the tag stays.
    Control({{"cmd", "silence"}, {"tag", "c"}, {"count", 1}});
    host.answers = {BoxAnswer::Ok, BoxAnswer::No};
    // Index 1 is tag c now that tag b has gone.
    engine->RunTagCommand(kTagCmdUnassociate, 1);
    // The list still holds the box from the first removal, so 4 is a running total and the last
    // two entries belong to this attempt.
    ASSERT_TRUE(PumpUntil([&] { return host.boxes.size() == 4; }));
    EXPECT_EQ(host.boxes[2].caption, "Oops...");
    EXPECT_EQ(host.boxes[3].caption, "Kestrova");
    EXPECT_EQ(table.size(), 2u);

    // No answer, and the user says the tag beeped: it leaves the table.
    Control({{"cmd", "silence"}, {"tag", "c"}, {"count", 1}});
    host.answers = {BoxAnswer::Ok, BoxAnswer::Yes};
    engine->RunTagCommand(kTagCmdUnassociate, 1);
    ASSERT_TRUE(PumpUntil([&] { return table.size() == 1; }));
    EXPECT_FALSE(SimTag("c")["factoryFresh"].toBool());  // it never heard the command
}

// The finding page's view, driving nothing but recording.
class CRecordingFindingView final : public IFindingPageView {
public:
    void SetStatusText(const std::string&) override {}
    void SetButtons(bool, bool) override {}
    void ShowFrame(int) override {}
    void StartTimer(int, int) override {}
    void KillTimer(int) override {}
    void ClearFoundList() override {}
    void AddFoundRow(const FoundTagRow& row) override { rows.push_back(row); }
    void SetWaitCursor(bool) override {}
    BoxAnswer MessageBox(const std::string& text, const std::string&, BoxIcon,
                         BoxButtons) override {
        // Keeps the text so that a waiting test can notice the box, then answers No so that
        // nothing blocks.
        boxes.push_back(text);
        return BoxAnswer::No;
    }
    void GoToPage(int id) override { page = id; }
    bool OpenStick() override { return true; }
    void CloseStick() override {}
    std::string ErrorText(uint32_t) override { return {}; }

    std::vector<FoundTagRow> rows;
    std::vector<std::string> boxes;
    // Stays 0 until the finder moves to another page, which is what the test waits for.
    int page = 0;
};

TEST_F(EngineSimTest, ANewTagThroughTheAssociationStepsGetsTheNextSlaveId) {
    Start({TagJson("a", 0, 2), TagJson("b", 1, 2), TagJson("c", 2, 2),
           R"({"key":"fresh","name":"New Tag","kind":12,"battery":180,"signal":170})"});
    for (int id : {0, 1, 2}) AddTag(id);
    host.intervalSelection = 2;
    engine->ApplyUpdateInterval();
    ASSERT_TRUE(Settled());

    // Runs inside AddNewTag and plays the user's part: search, wait for a tag, press Next, wait
    // for the association. It pumps for itself, as AddNewTag does not return until this does.
    host.runWizard = [&](int slaveId, const AssociationBlock& block) {
        CRecordingFindingView view;
        CAssociationFinder finder(*stick, view, block);
        // The finder talks to the stick itself, so its answers must go to it and not to the
        // engine.
        route = [&](const InReport& report) { finder.HandleInReport(report); };
        finder.OnCreate();
        finder.OnActivate();
        EXPECT_TRUE(PumpUntil([&] { return !finder.foundTags().empty(); }));
        finder.OnNext();
        // A message box ends the wait too, so a failed association shows up at once as a wrong
        // page and not as a time-out.
        EXPECT_TRUE(PumpUntil([&] { return view.page != 0 || !view.boxes.empty(); }));
        EXPECT_EQ(view.page, kNamingPageId);
        finder.OnDeactivate();
        finder.OnDestroy();
        // The route holds a reference to the local finder, so it must be pointed back at the
        // engine before this function returns.
        route = [this](const InReport& report) { engine->HandleInReport(report); };
        AddTagWizardResult result;
        result.finished = true;
        result.foundTags = finder.foundTags();
        result.name = "Tag" + std::to_string(slaveId);
        return result;
    };
    engine->AddNewTag();

    ASSERT_EQ(table.size(), 4u);
    const CTagInfo& added = table[3];
    // IDs 0 to 2 are taken, which makes 3 the next free one.
    EXPECT_EQ(added.ID, 3);
    EXPECT_EQ(added.Name, "Tag3");
    EXPECT_EQ(added.tagType, kTagTypeMotionDisarmed);
    EXPECT_EQ(added.batADCout, 180);
    EXPECT_EQ(added.arssiADCout, 170);
    const QJsonObject flash = SimTag("fresh")["flash"].toObject();
    EXPECT_EQ(flash["slaveId"].toInt(), 3);
    EXPECT_EQ(flash["masterId"].toArray()[0].toInt(), 18);
    EXPECT_EQ(store.ops.back(), "flush");
    EXPECT_EQ(online.uploads.back(), (std::pair<int, int>{3, 9}));
    EXPECT_TRUE(stick->listening);  // resumed after the wizard

    // The new tag was told the interval and now answers like the others.
    ASSERT_TRUE(PumpUntil([&] { return SimTag("fresh")["updateInterval"].toInt() == 5; }));
    // Cleared by hand so that only an answer to the update below can set it again.
    table[3].Alive = false;
    engine->UpdateAllTags();
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(table[3].Alive);
}

// ---- A faulty stick, and sensors armed afresh ---------------------------------------------------

TEST_F(EngineSimTest, StrayAssociationAnswersRemoveNothingAndOpenNoBox) {
    Start({TagJson("a", 1, 2), TagJson("b", 2, 12)});
    AddTag(1);
    AddTag(2, kTagTypeMotionDisarmed);
    engine->UpdateAllTags();
    ASSERT_TRUE(Settled());
    // Drops what the setup stored, so the check for backups covers only the stray answers.
    store.ops.clear();

    // Sends 300 answers in all, for two known tags and the unknown ID 9, with the flag switching
    // on every round.
    for (int n = 0; n < 100; ++n) {
        for (uint8_t id : {uint8_t{1}, uint8_t{2}, uint8_t{9}})
            Inject(SingleAnswer(CMD_WRITE_ASSOCIATION, id, n % 2 == 0));
    }
    // Reports arrive in order, so once this update is answered the injected ones have been
    // handled.
    engine->UpdateAllTags();
    ASSERT_TRUE(Settled());
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].ID, 1);
    EXPECT_EQ(table[1].ID, 2);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_TRUE(host.waitCursor.empty());
    // rfind with position 0 tests only the beginning of the string, so this says that no operation
    // starts with "backup".
    for (const auto& op : store.ops) EXPECT_NE(op.rfind("backup", 0), 0u) << op;

    // The real thing still works.
    engine->RunTagCommand(kTagCmdUnassociate, 0);
    ASSERT_TRUE(PumpUntil([&] { return table.size() == 1; }));
    EXPECT_EQ(table[0].ID, 2);
    EXPECT_EQ(host.waitCursor, (std::vector<bool>{true, false}));
}

TEST_F(EngineSimTest, ArmingABeeperLeavesItABeeper) {
    Start({TagJson("keys", 0, 2)});
    const size_t i = AddTag(0);
    engine->RunTagCommand(kTagCmdArm, i);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(table[i].tagType, kTagTypeBeeper);
    engine->RunTagCommand(kTagCmdArmAll, i);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(table[i].tagType, kTagTypeBeeper);
    // A beeper wrongly counted as armed would keep the listening loop running.
    EXPECT_FALSE(table.NeedsListening());
}

TEST_F(DoorSimTest, DisarmedThenArmedByArmAllTakesItsNewClosedPosition) {
    const size_t i = ArmDoor(0);
    engine->RunTagCommand(kTagCmdDisarm, i);
    ASSERT_TRUE(Settled());
    // While disarmed the door is hung differently.
    Tilt(0, 1000, 0);
    engine->RunTagCommand(kTagCmdArmAll, i);
    ASSERT_TRUE(PumpUntil([&] { return table[i].motion.hmc_az_y == 1000; }));
    EXPECT_EQ(table[i].motion.hmc_az_z, 0);
    EXPECT_FALSE(table[i].fired);
    EXPECT_TRUE(online.emails.empty());

    // Opened from its new position.
    Tilt(0, 0, 1000);
    // The door is back where it was first calibrated, but that is now 90 degrees away from its
    // closed position, so it counts as open.
    ASSERT_TRUE(PumpUntil([&] { return table[i].fired; }));
    EXPECT_EQ(online.emails.size(), 1u);
}

TEST_F(DoorSimTest, AnArmedDoorArmedAgainByArmAllTakesItsNewClosedPosition) {
    // The answer to the Arm All comes before the report the tag sends on being armed.
    const size_t i = ArmDoor(0);
    Tilt(0, 1000, 0);
    ASSERT_TRUE(PumpUntil([&] { return table[i].fired; }));
    engine->RunTagCommand(kTagCmdReset, i);
    // The sensor is still armed at this point, so the new calibration has to come from arming it
    // again and not from a change of type.
    engine->RunTagCommand(kTagCmdArmAll, i);
    ASSERT_TRUE(PumpUntil([&] { return table[i].motion.hmc_az_y == 1000; }));
    EXPECT_FALSE(table[i].fired);

    Tilt(0, 0, 1000);
    ASSERT_TRUE(PumpUntil([&] { return table[i].fired; }));
}

TEST_F(DoorSimTest, AnArmedSensorSwitchedToDoorModeIsCalibrated) {
    Start({TagJson("door", 6, 12)});
    // Does not use ArmDoor, because the sensor must first be armed outside door mode.
    const size_t i = AddTag(6, kTagTypeMotionDisarmed);
    engine->RunTagCommand(kTagCmdArm, i);  // motion mode
    ASSERT_TRUE(Settled());
    Tilt(1000, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return table[i].fired; }));
    engine->RunTagCommand(kTagCmdReset, i);

    // Stands in for the user ticking door mode in the options dialog.
    host.editMotion = [&](size_t index) { table[index].motion.hmc_doormode = true; };
    host.motionResult = {true, false, true};
    engine->RunTagCommand(kTagCmdMotionOptions, i);
    // The closed position is taken from how the sensor lies now, on its side, and not from where
    // it was first armed.
    ASSERT_TRUE(PumpUntil([&] { return table[i].motion.hmc_az_x == 1000; }));
    EXPECT_FALSE(table[i].fired);
    Tilt(0, 0, 1000);
    ASSERT_TRUE(PumpUntil([&] { return table[i].fired; }));
}

TEST_F(DoorSimTest, ADisarmedDoorRaisesNoDelayedAlert) {
    const size_t i = ArmDoor(2);  // 60 s
    Tilt(0, 1000, 0);
    ASSERT_TRUE(PumpUntil([&] { return table[i].fired; }));
    // Makes sure the delayed alert was really under way, as its absence after disarming would
    // otherwise prove nothing.
    ASSERT_EQ(host.timers.count(106), 1u);

    engine->RunTagCommand(kTagCmdDisarm, i);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(host.timers.count(106), 0u);
    EXPECT_EQ(table[i].tagType, kTagTypeMotionDisarmed);
    // Had the timer gone on, its tick would have come now.
    engine->HandleTimer(106);
    // A late tick for a disarmed tag must do nothing, even though the opening had been noticed.
    EXPECT_TRUE(sound.plays.empty());
    EXPECT_TRUE(online.emails.empty());
}

TEST_F(EngineSimTest, TagsLastHeardLongAgoAreNotMissingBeforeTheyAnswerTheStartUp) {
    QStringList tags;
    for (int id = 0; id < 30; ++id) tags << TagJson(QStringLiteral("t%1").arg(id), id, 2);
    Start(tags);
    for (int id = 0; id < 30; ++id) {
        CTagInfo& tag = table[AddTag(id)];
        tag.Alive = true;
        // Any tag wrongly reported missing would show up as an email.
        tag.basic.send_email = true;
        // Heard an hour ago, before the program was closed.
        tag.lastComm = clock.now - 3600 * kFileTimeTicksPerSecond;
    }
    host.intervalSelection = 0;  // 1 Minute

    engine->HandleTimer(kMissingCheckTimerId);  // the check's first tick may come first
    engine->HandleTimer(kStartupTimerId);
    // Each range answer takes seconds on a real radio; the check ticks meanwhile.
    ASSERT_TRUE(PumpUntil([&] {
        // The condition also drives the clock: each evaluation lets 10 seconds pass and runs the
        // missing check while range answers are still due.
        clock.AdvanceSeconds(10);
        engine->HandleTimer(kMissingCheckTimerId);
        return engine->outstandingRangeCommands == 0;
    }));
    EXPECT_TRUE(online.emails.empty());
    for (const auto& tag : table.records()) EXPECT_TRUE(tag.Alive) << tag.ID;

    // Silent from here on, they go missing after the limit.
    clock.AdvanceSeconds(241);
    // At the one-minute interval 241 seconds of silence is over the limit, so each of the 30 tags
    // sends one email.
    engine->HandleTimer(kMissingCheckTimerId);
    EXPECT_EQ(online.emails.size(), 30u);
}

}  // namespace
}  // namespace kestrova::test
