// The real kestrova-sim, started in a temporary folder and spoken to with raw packets built by
// the program's own packet code.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include "sim/SimControl.h"
#include "sim/SimProcess.h"
#include "stick/packet/Packet.h"

namespace kestrova {
namespace {

// Matches the masterId in the scenario's flash blocks, except that of "stranger", whose middle
// byte is 53 so that it stays deaf to this master. Change the constant and the scenario together.
constexpr MasterId kMaster = {18, 52, 86};
// The numbers are DR, AI and Freq in that order and repeat those in kScenario. The AI of 96 is
// also written out where the tests compute reply timeouts, so a new value here has to be carried
// there too.
const CRadioConfig kConfig{16, 96, 2401};
// Only the tag "other" starts on this configuration. Migration moves a second tag to it.
const CRadioConfig kOtherConfig{8, 57, 2409};

// Tags on kConfig unless said otherwise.
const char kScenario[] = R"({
  "tags": [
    {"key": "a", "name": "Alpha", "battery": 170, "signal": 140,
     "flash": {"slaveId": 1, "masterId": [18, 52, 86], "DR": 16, "AI": 96, "Freq": 2401}},
    {"key": "b", "name": "Bravo", "battery": 171, "signal": 141,
     "flash": {"slaveId": 2, "masterId": [18, 52, 86], "DR": 16, "AI": 96, "Freq": 2401}},
    {"key": "far", "inRange": false,
     "flash": {"slaveId": 3, "masterId": [18, 52, 86], "DR": 16, "AI": 96, "Freq": 2401}},
    {"key": "other",
     "flash": {"slaveId": 4, "masterId": [18, 52, 86], "DR": 8, "AI": 57, "Freq": 2409}},
    {"key": "door", "kind": 12, "orientation": [0, 0, 1000], "battery": 172, "signal": 142,
     "flash": {"slaveId": 5, "masterId": [18, 52, 86], "DR": 16, "AI": 96, "Freq": 2401}},
    {"key": "slow",
     "flash": {"slaveId": 6, "masterId": [18, 52, 86], "DR": 16, "AI": 255, "Freq": 2401}},
    {"key": "stranger",
     "flash": {"slaveId": 7, "masterId": [18, 53, 86], "DR": 16, "AI": 96, "Freq": 2401}},
    {"key": "fresh", "name": "Fresh Tag", "kind": 12, "battery": 173, "signal": 143,
     "flash": null}
  ]
})";

// Gives the plain single-tag form. Tests that need more change the returned packet with MakeMulti,
// MakeList or one of the Put functions before sending it.
CommandPacket Packet(uint8_t command, uint8_t slaveId) {
    return BuildSingle(command, slaveId);
}

// A missing key yields an undefined value rather than a failure, so toInt() reads as 0 and
// toBool() as false. An isNull() check does need the key to be present, because undefined is not
// null.
QJsonValue Field(const QJsonObject& object, const char* outer, const char* inner) {
    return object.value(QLatin1String(outer)).toObject().value(QLatin1String(inner));
}

class SimTest : public ::testing::Test {
protected:
    // Returns void because the ASSERT macros need that. An empty scenario is replaced by
    // kScenario, so a test can change just the speed or the trace option and keep the usual tags.
    void Start(CSimProcess::Options options = {}) {
        if (options.scenarioJson.isEmpty()) options.scenarioJson = kScenario;
        QString error;
        ASSERT_TRUE(sim_.Start(options, &error)) << error.toStdString();
        client_ = sim_.Open();
        ASSERT_TRUE(client_);
    }

    // Until this has been sent, no tag answers. It does not set the reply timeout, which Command
    // and Listen send themselves.
    void ConfigureDefault() { client_->Configure(kConfig, kMaster); }

    // As SendToTag does: the reply timeout before every command.
    InReport Command(const CommandPacket& packet) {
        // Read afresh for each command, so a test changes the timeout of later commands just by
        // assigning tagTimeoutMs_.
        client_->SetReplyTimeout(tagTimeoutMs_);
        return client_->Exchange(packet);
    }
    InReport Single(uint8_t command, uint8_t slaveId) { return Command(Packet(command, slaveId)); }

    // The stick must not be listening yet when this is called. The early packet has to come back
    // without an event even when a tag already holds one, and that event is then left for the
    // first Listen(). The sub-command 6 packet goes out with Send because configuration packets
    // get no answer, and an Exchange would wait for one.
    void StartListening() {
        client_->SetReplyTimeout(1000);
        // The program's first listen packet comes before sub-command 6.
        InReport early = client_->Exchange(Packet(CMD_LISTEN_FOR_ONE_EVENT, 0));
        EXPECT_EQ(early[1], CMD_LISTEN_FOR_ONE_EVENT);
        EXPECT_EQ(early[2], 0);
        client_->Send(BuildListenPacket());
    }

    // As ContinueListening does.
    InReport Listen() {
        // Set again each time, since a Command in between leaves the stick with the timeout meant
        // for tags.
        client_->SetReplyTimeout(1000);
        return client_->Exchange(Packet(CMD_LISTEN_FOR_ONE_EVENT, 0));
    }

    // Looks the tag up by its scenario key, not its slave id, so it also works for tags the stick
    // cannot reach. A tag that has been removed gives an empty object.
    QJsonObject Tag(const char* key) { return sim_.TagState(QString::fromLatin1(key)); }

    // For requests that must succeed: the EXPECT prints the simulator's answer, and the result
    // lets the caller stop the test with ASSERT_TRUE. Requests that should be refused go to
    // sim_.Control directly.
    bool Ctl(const QJsonObject& request) {
        QJsonObject answer = sim_.Control(request);
        EXPECT_TRUE(answer["ok"].toBool()) << QJsonDocument(answer).toJson().toStdString();
        return answer["ok"].toBool();
    }

    // Declared before client_ so that it is destroyed after it: the connection is closed before
    // the simulator's own object goes.
    CSimProcess sim_;
    std::unique_ptr<CSimHidClient> client_;
    // The 96 is the AI of kConfig. Tests that move to another AI or to the factory configuration
    // assign their own value, and set this one again when they come back.
    int tagTimeoutMs_ = ReplyTimeoutMs(96);
};

// Range answers count their slots in byte 3; single answers and events have just the first.
void ExpectSlot(const InReport& report, size_t index, const ReplySlot& expected) {
    // The expected slot is written as id, status or event code, battery, signal. {2, kStatusDone,
    // 171, 141} is thus tag "b" acknowledging with the battery and signal kScenario gives it.
    InReportView view(report);
    auto slot = view.SlotCountField() == 0 && index == 0 ? view.FirstSlot() : view.Slot(index);
    ASSERT_TRUE(slot.has_value()) << "slot " << index;
    EXPECT_EQ(*slot, expected) << "slot " << index;
}

// ---- The device files and the stream ---------------------------------------------------------

TEST_F(SimTest, FilesExistWhileRunningAndGoOnSigterm) {
    Start();
    EXPECT_TRUE(QFile::exists(sim_.HidPath()));
    EXPECT_TRUE(QFile::exists(sim_.ControlPath()));
    QFile hwid(sim_.HwidPath());
    ASSERT_TRUE(hwid.open(QIODevice::ReadOnly));
    // readLine keeps the line feed, so this checks the line's ending as well as its text.
    EXPECT_EQ(hwid.readLine(), QByteArray("HID\\VID_04D8&PID_018D&REV_0100\n"));
    hwid.close();

    EXPECT_TRUE(sim_.Terminate());
    EXPECT_FALSE(QFile::exists(sim_.HidPath()));
    EXPECT_FALSE(QFile::exists(sim_.HwidPath()));
    EXPECT_FALSE(QFile::exists(sim_.ControlPath()));
}

TEST_F(SimTest, SigintRemovesTheFilesToo) {
    Start();
    // QProcess can send SIGTERM and SIGKILL but has no call for SIGINT, hence the kill command.
    ASSERT_EQ(QProcess::execute(QStringLiteral("kill"),
                                {QStringLiteral("-INT"), QString::number(sim_.Pid())}),
              0);
    // Both waits come before the file checks, as the signal only starts the shutdown and the files
    // may still be there for a moment.
    EXPECT_TRUE(client_->WaitClosed());
    EXPECT_TRUE(sim_.WaitForExit());
    EXPECT_FALSE(QFile::exists(sim_.HidPath()));
    EXPECT_FALSE(QFile::exists(sim_.ControlPath()));
}

// A plain TEST, since it runs three simulators of its own and has no use for the fixture's single
// one.
TEST(SimStartUp, ALiveSimulatorKeepsItsNameASocketLeftBehindIsTaken) {
    CSimProcess first;
    QString error;
    ASSERT_TRUE(first.Start({}, &error)) << error.toStdString();

    CSimProcess::Options sameDir;
    // Puts the later simulators in the first one's folder, so that all three want the same socket
    // names.
    sameDir.dir = first.Dir();
    {
        // The block ends the second simulator's life before the first is tried again. That way
        // neither its refused start nor its clean-up can have taken the first one's socket away
        // unnoticed.
        CSimProcess second;
        EXPECT_FALSE(second.Start(sameDir, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("another program"))) << error.toStdString();
    }
    ASSERT_TRUE(first.Open()) << "the first one still serves";

    // SIGKILL cannot be caught, so the simulator gets no chance to remove its files. The third
    // start must then tell a dead socket from a live one under the same name.
    first.Kill();
    ASSERT_TRUE(QFile::exists(first.HidPath())) << "SIGKILL leaves the socket behind";
    CSimProcess third;
    ASSERT_TRUE(third.Start(sameDir, &error)) << error.toStdString();
    EXPECT_TRUE(third.Open());
}

TEST_F(SimTest, SecondProgramGetsBusyUntilTheFirstLeaves) {
    Start();
    CSimHidClient second;
    QByteArray greeting;
    // Connects by hand instead of through sim_.Open() because the test wants to see the greeting
    // of a refused connection.
    ASSERT_TRUE(second.Connect(sim_.HidPath(), &greeting));
    EXPECT_EQ(greeting, "BUSY");
    EXPECT_TRUE(second.WaitClosed());

    // The first one is still served.
    ConfigureDefault();
    EXPECT_EQ(Single(CMD_READ_STATUS, 1)[2], 1);

    // Close has to come first: the assignment below destroys the old client only after Open has
    // returned, so without it the new connection would arrive while the old one still holds the
    // stick and be told BUSY.
    client_->Close();
    client_ = sim_.Open();
    ASSERT_TRUE(client_) << "the next program is served once the first has gone";
}

TEST_F(SimTest, ShortWritesAreBufferedUntilTheReportIsComplete) {
    Start();
    ConfigureDefault();
    ASSERT_EQ(Single(CMD_READ_STATUS, 1)[2], 1);  // everything so far is in
    OutReport report = FrameOutReport(Packet(CMD_READ_STATUS, 2));
    QByteArray bytes(reinterpret_cast<const char*>(report.data()), kOutReportSize);
    qint64 before = Field(sim_.State(), "stats", "packetsIn").toInteger();
    // The pieces cover bytes 0, 1 to 10 and 11 to 39, which makes 40 in all, and the write after
    // the loop sends the rest from byte 40 on. The packet counter must stay put after each piece
    // and no answer may come until the last one.
    for (auto [at, length] : {std::pair{0, 1}, {1, 10}, {11, 29}}) {
        ASSERT_TRUE(client_->WriteRaw(bytes.mid(at, length)));
        EXPECT_EQ(Field(sim_.State(), "stats", "packetsIn").toInteger(), before) << "after " << at;
    }
    ASSERT_TRUE(client_->WriteRaw(bytes.mid(40)));
    auto answer = client_->Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[1], CMD_READ_STATUS);
    ExpectSlot(*answer, 0, {2, kStatusDone, 171, 141});
}

TEST_F(SimTest, ProgramLeavingMidReportDoesNotDisturbTheNext) {
    Start();
    client_->Configure(kConfig, kMaster);
    OutReport report = FrameOutReport(Packet(CMD_READ_STATUS, 1));
    // Twenty bytes are less than a full report, so the simulator is left holding a partial one
    // when the connection closes. If it kept them, the next program's first packet would be put
    // together from the wrong bytes.
    client_->WriteRaw(QByteArray(reinterpret_cast<const char*>(report.data()), 20));
    client_->Close();

    client_ = sim_.Open();
    ASSERT_TRUE(client_);
    // The stick keeps its configuration; the half report is gone.
    InReport answer = Single(CMD_READ_STATUS, 2);
    EXPECT_EQ(answer[1], CMD_READ_STATUS);
    ExpectSlot(answer, 0, {2, kStatusDone, 171, 141});
    // The four are what Configure sent, the reply timeout that Single puts before its command, and
    // the command itself.
    EXPECT_EQ(Field(sim_.State(), "stats", "packetsIn").toInteger(), 4)
        << "the half report is not one";
}

TEST_F(SimTest, UnknownCommandsAreAnsweredWithNoRepliesAndTraced) {
    CSimProcess::Options options;
    // The simulator's messages about unknown commands are looked for in its standard error below,
    // which is why tracing is switched on.
    options.trace = true;
    Start(options);
    ConfigureDefault();
    for (uint8_t code : {uint8_t{0x33}, uint8_t{0x89}, uint8_t{0xA9}, uint8_t{0x00}}) {
        CommandPacket packet = Packet(code, 1);
        InReport answer = client_->Exchange(packet);
        EXPECT_EQ(answer[1], code);
        EXPECT_EQ(answer[2], 0);
        char expected[64];
        std::snprintf(expected, sizeof expected, "unknown command 0x%02x", code);
        EXPECT_TRUE(sim_.StandardError().contains(expected)) << expected;
    }
    // One for each code in the loop. The configuration packets sent before it must not count as
    // unknown.
    EXPECT_EQ(Field(sim_.State(), "stats", "unknownCommands").toInt(), 4);
}

TEST_F(SimTest, ConfigurationPacketsAreNeverAnswered) {
    Start();
    client_->Configure(kConfig, kMaster);
    client_->Send(BuildListenPacket());
    client_->Send(BuildConfigCommand(kConfigStopListening));
    client_->Send(BuildConfigCommand(9));  // unknown sub-command
    // Exchange takes the next report that arrives. Had one of the packets above been answered,
    // that report would be read here and its command byte would differ.
    InReport answer = Single(CMD_READ_STATUS, 1);
    EXPECT_EQ(answer[1], CMD_READ_STATUS) << "the first report is the tag's answer";
    QJsonObject state = sim_.State();
    EXPECT_EQ(Field(state, "stats", "reportsOut").toInt(), 1);
    // The expected value goes through the packet's own encoding and back instead of being a bare
    // 4032, because the stick only knows what the packet can carry.
    EXPECT_EQ(Field(state, "stick", "replyTimeoutMs").toInt(),
              ReplyTimeoutFromPacket(BuildReplyTimeoutPacket(4032)));
}

TEST_F(SimTest, UnplugRemovesTheDeviceAndPlugBringsItBack) {
    Start();
    ConfigureDefault();
    ASSERT_EQ(Single(CMD_READ_STATUS, 1)[2], 1);

    // Takes away both device files but has to leave the control socket, since the later "plug"
    // request arrives over it.
    ASSERT_TRUE(Ctl({{"cmd", "unplug"}}));
    EXPECT_TRUE(client_->WaitClosed());
    EXPECT_FALSE(QFile::exists(sim_.HidPath()));
    EXPECT_FALSE(QFile::exists(sim_.HwidPath()));
    EXPECT_FALSE(sim_.State()["plugged"].toBool());

    ASSERT_TRUE(Ctl({{"cmd", "plug"}}));
    EXPECT_TRUE(QFile::exists(sim_.HwidPath()));
    client_ = sim_.Open();
    ASSERT_TRUE(client_);
    // A power cycle: the configuration is gone until sent again.
    EXPECT_EQ(Single(CMD_READ_STATUS, 1)[2], 0);
    ConfigureDefault();
    EXPECT_EQ(Single(CMD_READ_STATUS, 1)[2], 1);
}

// ---- The stick's rules -----------------------------------------------------------------------

TEST_F(SimTest, SingleAnswersFollowWhoCanHear) {
    Start();
    ConfigureDefault();
    // The count goes down only with commands addressed to tag "b". The five cases for other ids
    // that come first must not use it up, and the last three then give silent, silent, answered,
    // so the order of the table matters.
    ASSERT_TRUE(Ctl({{"cmd", "silence"}, {"tag", "b"}, {"count", 2}}));
    struct Case {
        uint8_t slaveId;
        bool answers;
        const char* why;
    } cases[] = {
        {1, true, "tag on the stick's configuration"},
        {9, false, "no such tag"},
        {3, false, "out of range"},
        {4, false, "tag on another configuration"},
        {7, false, "another master id"},
        {2, false, "silent, first of two"},
        {2, false, "silent, second of two"},
        {2, true, "silence over"},
    };
    for (const Case& c : cases) {
        InReport answer = Single(CMD_READ_STATUS, c.slaveId);
        EXPECT_EQ(answer[1], CMD_READ_STATUS) << c.why;
        EXPECT_EQ(answer[2], c.answers ? 1 : 0) << c.why;
        EXPECT_EQ(answer[5], c.slaveId) << c.why << ": the addressed id comes back";
        EXPECT_EQ(answer[6], c.answers ? kStatusDone : 0) << c.why;
    }

    // AI 255 answers no sooner than 20 % of 8925 ms.
    tagTimeoutMs_ = 1500;
    // 20 % of 8925 ms is 1785 ms, so a timeout of 1500 ms can never be met. It is tried several
    // times because the moment of the answer may vary, and a single miss would prove little.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Single(CMD_READ_STATUS, 6)[2], 0) << "response period longer than the timeout";
    }
    tagTimeoutMs_ = ReplyTimeoutMs(255);
    EXPECT_EQ(Single(CMD_READ_STATUS, 6)[2], 1);
}

TEST_F(SimTest, EveryReportCarriesTheCurrentBatteryAndSignal) {
    Start();
    ConfigureDefault();
    ExpectSlot(Single(CMD_READ_STATUS, 1), 0, {1, kStatusDone, 170, 140});
    ASSERT_TRUE(Ctl({{"cmd", "set"}, {"tag", "a"}, {"battery", 215}, {"signal", 90}}));
    // This command does two jobs: its acknowledgement shows the new values, and it starts the beep
    // without which the "beepEnded" request further down would be refused.
    ExpectSlot(Single(CMD_BEEP_UNTIL_STOP, 1), 0, {1, kStatusDone, 215, 90});

    CommandPacket multi = Packet(CMD_READ_STATUS, 0);
    MakeMulti(multi, 0, 2, 2);
    // The range covers ids 0 to 2, so slot 1 belongs to tag 1.
    ExpectSlot(Command(multi), 1, {1, kStatusDone, 215, 90});

    StartListening();
    ASSERT_TRUE(Ctl({{"cmd", "beepEnded"}, {"tag", "a"}}));
    ExpectSlot(Listen(), 0, {1, kEventBeepEnded, 215, 90});
}

TEST_F(SimTest, NoRadioConfigurationNoAnswer) {
    Start();
    EXPECT_EQ(Single(CMD_READ_STATUS, 1)[2], 0) << "never configured";

    // Only half of what Configure does. The full call afterwards shows that the stick recovers
    // from the incomplete attempt.
    client_->Send(BuildRadioPacket(kConfig, kMaster));
    EXPECT_EQ(Single(CMD_READ_STATUS, 1)[2], 0) << "sub-command 2 without 4 first";

    client_->Configure(kConfig, kMaster);
    EXPECT_EQ(Single(CMD_READ_STATUS, 1)[2], 1);

    client_->Release();
    EXPECT_EQ(Single(CMD_READ_STATUS, 1)[2], 0) << "released";
}

TEST_F(SimTest, RangeAnswersHaveOneSlotPerId) {
    Start();
    ConfigureDefault();

    CommandPacket multi = Packet(CMD_READ_STATUS, 0);
    MakeMulti(multi, 0, 9, 6);
    // Ids 0 to 9 make ten slots, counted in byte 3, while byte 2 counts only the tags that
    // answered. Among the missing, 3 is out of range, 4 is on another configuration and 7 has
    // another master id.
    InReport answer = Command(multi);
    EXPECT_EQ(answer[1], CMD_READ_STATUS | MULTI_FLAG);
    EXPECT_EQ(answer[3], 10);
    EXPECT_EQ(answer[2], 3) << "tags 1, 2 and 5 answer";
    for (uint8_t id = 0; id <= 9; ++id) {
        bool answers = id == 1 || id == 2 || id == 5;
        // The range starts at 0, so slot number and id are the same here. A tag that did not
        // answer still has its slot, holding its id and zeros.
        ExpectSlot(answer, id,
                   answers ? ReplySlot{id, kStatusDone,
                                       static_cast<uint8_t>(id == 1   ? 170
                                                            : id == 2 ? 171
                                                                      : 172),
                                       static_cast<uint8_t>(id == 1   ? 140
                                                            : id == 2 ? 141
                                                                      : 142)}
                           : ReplySlot{id, 0, 0, 0});
    }

    // A window of one id past the end of the table.
    MakeMulti(multi, 250, 254, 0);
    answer = Command(multi);
    EXPECT_EQ(answer[3], 5);
    EXPECT_EQ(answer[2], 0);

    CommandPacket list = Packet(CMD_ARM_MOTION, 0);
    // The last of the three parameters selects the mode: 0 arms for motion, as checked at the end
    // of this test, and 4 is used for door mode in the association test.
    PutArmParameters(list, {2, 35, 0});
    const uint8_t ids[] = {5, 3, 1};
    // The ids listed all lie between the 1 and 5 given with them. The answer's slots follow the
    // list's own order, 5, 3, 1, and tag 2 gets no slot although it lies within those bounds.
    MakeList(list, 1, 5, ids);
    answer = Command(list);
    EXPECT_EQ(answer[1], CMD_ARM_MOTION | MULTI_FLAG);
    EXPECT_EQ(answer[3], 3);
    EXPECT_EQ(answer[2], 2);
    ExpectSlot(answer, 0, {5, kStatusDone, 172, 142});
    ExpectSlot(answer, 1, {3, 0, 0, 0});
    ExpectSlot(answer, 2, {1, kStatusDone, 170, 140});
    EXPECT_EQ(Field(Tag("door"), "armed", "mode").toString(), "motion");
    EXPECT_TRUE(Tag("a")["armed"].isNull()) << "a beeper acknowledges but has no sensor";
}

TEST_F(SimTest, PacketsWaitInOrderBehindATagThatIsAwaited) {
    CSimProcess::Options options;
    options.speed = 0.05;  // the 4032 ms timeout lasts about 200 ms
    Start(options);
    ConfigureDefault();
    client_->SetReplyTimeout(4032);
    QElapsedTimer clock;
    clock.start();
    // The three packets are sent without reading in between, so the second and third reach the
    // stick while it is still waiting for the first. Neither may overtake it, even though tag 1
    // could answer at once.
    client_->Send(Packet(CMD_READ_STATUS, 9));  // nobody: the full timeout
    client_->Send(Packet(CMD_READ_STATUS, 1));
    client_->Send(Packet(CMD_LISTEN_FOR_ONE_EVENT, 0));
    auto first = client_->Read();
    qint64 firstMs = clock.elapsed();
    auto second = client_->Read();
    auto third = client_->Read();
    ASSERT_TRUE(first && second && third);
    // The scaled timeout is 4032 ms times 0.05, about 202 ms. The limit lies below that to leave
    // some slack, yet far above an immediate answer.
    EXPECT_GE(firstMs, 150) << "the stick waited for the reply timeout";
    EXPECT_EQ((*first)[5], 9);
    EXPECT_EQ((*first)[2], 0);
    EXPECT_EQ((*second)[5], 1);
    EXPECT_EQ((*second)[2], 1);
    EXPECT_EQ((*third)[1], CMD_LISTEN_FOR_ONE_EVENT);
}

TEST_F(SimTest, ListeningAnswersWithEventsOrAfterTheTimeout) {
    Start();
    ConfigureDefault();
    // Uses Control and not Ctl because this request has to be refused, and Ctl would report that
    // as a failure.
    EXPECT_FALSE(sim_.Control({{"cmd", "beepEnded"}, {"tag", "a"}})["ok"].toBool())
        << "not beeping";

    // Events raised before listening wait in the tag until heard.
    ASSERT_EQ(Single(CMD_BEEP_UNTIL_STOP, 1)[6], kStatusDone);
    ASSERT_TRUE(Ctl({{"cmd", "beepEnded"}, {"tag", "a"}}));
    StartListening();
    InReport event = Listen();
    EXPECT_EQ(event[2], 1);
    ExpectSlot(event, 0, {1, kEventBeepEnded, 170, 140});
    EXPECT_EQ(Listen()[2], 0) << "nothing more to hear";

    // The second half raises an event in the same way, but with listening switched off. The listen
    // packet is still answered, only without the event.
    client_->Send(BuildConfigCommand(kConfigStopListening));
    ASSERT_EQ(Single(CMD_BEEP_UNTIL_STOP, 2)[6], kStatusDone);
    ASSERT_TRUE(Ctl({{"cmd", "beepEnded"}, {"tag", "b"}}));
    EXPECT_EQ(Listen()[2], 0) << "after sub-command 7 nothing is heard";
}

TEST_F(SimTest, ListenWaitingForAnEventIsAnsweredWhenItComes) {
    Start();
    ConfigureDefault();
    // Sent before the speed is raised, because at a factor of 1000 the tag's own reply would be
    // stretched as well.
    ASSERT_EQ(Single(CMD_BEEP_UNTIL_MOVED, 2)[6], kStatusDone);
    // From now on the listen would wait for about a quarter of an hour: the event must cut it
    // short.
    ASSERT_TRUE(Ctl({{"cmd", "speed"}, {"speed", 1000}}));
    client_->SetReplyTimeout(1000);
    client_->Send(BuildListenPacket());
    client_->Send(Packet(CMD_LISTEN_FOR_ONE_EVENT, 0));
    QDeadlineTimer deadline(kSimWaitMs);
    // The tag may move only once the stick is seen waiting. If it moved earlier, the event would
    // just be kept and handed to the listen on arrival, which another test already covers. Each
    // State() call is a round trip to the simulator, and the deadline ends the loop if the stick
    // never gets busy.
    while (!Field(sim_.State(), "stick", "busy").toBool() && !deadline.hasExpired()) {
    }
    ASSERT_TRUE(Field(sim_.State(), "stick", "busy").toBool());
    ASSERT_TRUE(Ctl({{"cmd", "move"}, {"tag", "b"}}));
    auto event = client_->Read();
    ASSERT_TRUE(event);
    ExpectSlot(*event, 0, {2, kEventBeepEnded, 171, 141});
    EXPECT_EQ(Tag("b")["beep"].toString(), "none");
}

// Listening with no radio configuration hears nothing, but the stick still waits out its reply
// timeout: an answer at once would have the program's listening loop spin.
TEST_F(SimTest, ListeningWithoutARadioStillWaitsItsTimeout) {
    Start();
    ConfigureDefault();
    StartListening();
    // Release takes away the radio but follows sub-command 6, so the stick has been told to listen
    // and has nothing to hear with.
    client_->Release();
    ASSERT_TRUE(Ctl({{"cmd", "speed"}, {"speed", 1000}}));
    client_->SetReplyTimeout(1000);
    client_->Send(Packet(CMD_LISTEN_FOR_ONE_EVENT, 0));
    QDeadlineTimer deadline(kSimWaitMs);
    // With speed 1000 the one-second timeout lasts far longer than this loop. If the listen were
    // answered at once, "busy" would not stay set and the check after the loop would fail. The
    // answer itself is not read.
    while (!Field(sim_.State(), "stick", "busy").toBool() && !deadline.hasExpired()) {
    }
    EXPECT_TRUE(Field(sim_.State(), "stick", "busy").toBool());
    EXPECT_TRUE(Field(sim_.State(), "stick", "radio").isNull());
}

// ---- The tags --------------------------------------------------------------------------------

TEST_F(SimTest, BeepModesAndHowTheyEnd) {
    Start();
    ConfigureDefault();
    StartListening();

    CommandPacket seconds = Packet(CMD_BEEP_SECONDS, 1);
    PutBeepSeconds(seconds, 10);
    EXPECT_EQ(Command(seconds)[6], kStatusDone);
    // At speed 0 ten seconds pass at once.
    ExpectSlot(Listen(), 0, {1, kEventBeepEnded, 170, 140});

    EXPECT_EQ(Single(CMD_BEEP_UNTIL_STOP, 1)[6], kStatusDone);
    EXPECT_EQ(Tag("a")["beep"].toString(), "untilStop");
    // Moving would end a beep started with CMD_BEEP_UNTIL_MOVED, as the last part of this test
    // shows, so the same movement is tried on both kinds.
    ASSERT_TRUE(Ctl({{"cmd", "move"}, {"tag", "a"}}));
    EXPECT_EQ(Listen()[2], 0) << "moving does not stop a beep until stopped";
    EXPECT_EQ(Single(CMD_BEEP_STOP, 1)[6], kStatusDone);
    EXPECT_EQ(Tag("a")["beep"].toString(), "none");
    EXPECT_EQ(Listen()[2], 0) << "a stopped beep reports no event";

    CommandPacket moved = Packet(CMD_BEEP_UNTIL_MOVED, 1);
    PutArmParameters(moved, {2, 35, 0});
    EXPECT_EQ(Command(moved)[6], kStatusDone);
    EXPECT_EQ(Tag("a")["beep"].toString(), "untilMoved");
    ASSERT_TRUE(Ctl({{"cmd", "move"}, {"tag", "a"}}));
    ExpectSlot(Listen(), 0, {1, kEventBeepEnded, 170, 140});
    // One for each beep started: for seconds, until stopped and until moved. The stop command does
    // not add to the count.
    EXPECT_EQ(Tag("a")["beepCount"].toInt(), 3);
}

TEST_F(SimTest, BeepSecondsEndsByItselfInScaledTime) {
    CSimProcess::Options options;
    options.speed = 0.01;  // 5 s become 50 ms
    Start(options);
    ConfigureDefault();
    client_->SetReplyTimeout(1000);
    // Listening is switched on before the beep starts, so the stick is already listening whenever
    // the beep ends.
    client_->Send(BuildListenPacket());
    CommandPacket seconds = Packet(CMD_BEEP_SECONDS, 2);
    PutBeepSeconds(seconds, 5);
    ASSERT_EQ(Command(seconds)[6], kStatusDone);
    std::optional<InReport> event;
    QDeadlineTimer deadline(kSimWaitMs);
    // At this speed a listen lasts about 10 ms and the beep about 50 ms, so several empty answers
    // are expected before the event. The loop passes over them, and only the deadline makes their
    // number a failure.
    while (!deadline.hasExpired()) {
        InReport answer = Listen();
        if (answer[2]) {
            event = answer;
            break;
        }
    }
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)[5], 2);
    EXPECT_EQ((*event)[6], kEventBeepEnded);
}

TEST_F(SimTest, MotionModeReportsMovement) {
    Start();
    ConfigureDefault();
    StartListening();
    CommandPacket arm = Packet(CMD_ARM_MOTION, 5);
    PutArmParameters(arm, {2, 35, 0});
    // The acknowledgement says only that the command arrived. That the tag is really armed shows
    // in the event after the move.
    EXPECT_EQ(Command(arm)[6], kStatusDone);
    EXPECT_EQ(Listen()[2], 0) << "motion mode sends no calibration";
    ASSERT_TRUE(Ctl({{"cmd", "move"}, {"tag", "door"}}));
    InReport event = Listen();
    ExpectSlot(event, 0, {5, kEventMotion, 172, 142});

    EXPECT_EQ(Single(CMD_DISARM_MOTION, 5)[6], kStatusDone);
    ASSERT_TRUE(Ctl({{"cmd", "move"}, {"tag", "door"}}));
    EXPECT_EQ(Listen()[2], 0) << "disarmed: no events";
}

TEST_F(SimTest, ReportInWhileListening) {
    Start();
    ConfigureDefault();
    CommandPacket interval = Packet(CMD_SET_UPDATE_INTERVAL, 1);
    // The 96 is the AI of kConfig. The tag keeps the interval of 10 together with a count derived
    // from that AI, and both are checked.
    PutUpdateInterval(interval, 10, 96);
    EXPECT_EQ(Command(interval)[6], kStatusDone);
    EXPECT_EQ(Tag("a")["updateInterval"].toInt(), 10);
    EXPECT_EQ(Tag("a")["updateIntervalCount"].toInt(), UpdateIntervalCount(96));

    ASSERT_TRUE(Ctl({{"cmd", "report"}, {"tag", "a"}}));
    StartListening();
    // Differs from the end of a beep, which the tag keeps until it is heard. The interval set
    // above must not raise a report of its own at speed 0 either, or it would be heard here.
    EXPECT_EQ(Listen()[2], 0) << "a report-in nobody heard is not kept";
    ASSERT_TRUE(Ctl({{"cmd", "report"}, {"tag", "a"}}));
    ExpectSlot(Listen(), 0, {1, kEventReportIn, 170, 140});
}

TEST_F(SimTest, UpdateIntervalReportsInPeriodically) {
    CSimProcess::Options options;
    options.speed = 0.001;  // a minute lasts 60 ms
    Start(options);
    ConfigureDefault();
    client_->Send(BuildListenPacket());
    CommandPacket interval = Packet(CMD_SET_UPDATE_INTERVAL, 2);
    PutUpdateInterval(interval, 1, 96);
    ASSERT_EQ(Command(interval)[6], kStatusDone);
    // Has to follow the Command above, which sends the tag timeout. The loop then calls Exchange
    // directly, since Listen() would put the timeout back to 1000.
    client_->SetReplyTimeout(10000);  // 10 ms a listen
    int reports = 0;
    QDeadlineTimer deadline(kSimWaitMs);
    // A report is due about every 60 ms and a listen lasts 10 ms, so most answers are empty and
    // are skipped. Two reports are asked for because one alone would not show that the interval
    // repeats.
    while (reports < 2 && !deadline.hasExpired()) {
        InReport answer = client_->Exchange(Packet(CMD_LISTEN_FOR_ONE_EVENT, 0));
        if (answer[2] == 0) continue;
        ExpectSlot(answer, 0, {2, kEventReportIn, 171, 141});
        ++reports;
    }
    EXPECT_EQ(reports, 2);
}

// Associate a factory-fresh tag, read its status, arm it in door mode, tilt it.
TEST_F(SimTest, AssociateReadStatusArmInDoorModeAndTilt) {
    Start();
    tagTimeoutMs_ = 4500;
    client_->ConfigureFactory();
    // A factory-fresh tag has no slave id yet, so it is addressed with kNoSlaveId, and the same
    // 255 comes back in its slot.
    InReport info = Single(CMD_READ_SLAVE_TAG_INFO, kNoSlaveId);
    InReportView view(info);
    EXPECT_EQ(view.Command(), CMD_READ_SLAVE_TAG_INFO);
    EXPECT_EQ(view.NumReplies(), 1);
    EXPECT_EQ(view.FirstSlot(), (ReplySlot{255, kStatusTagInfo, 173, 143}));
    EXPECT_EQ(view.TagType(), kTagTypeMotionDisarmed);
    EXPECT_EQ(view.TagName(), "Fresh Tag");
    client_->Release();

    tagTimeoutMs_ = 5000;
    client_->ConfigureFactory();
    CommandPacket associate = Packet(CMD_WRITE_ASSOCIATION, kNoSlaveId);
    // The block gives the tag slave id 8 and puts it on kMaster and kConfig. The command itself
    // still has to travel on the factory configuration, because the tag moves only after receiving
    // it.
    PutAssociationBlock(associate, BuildAssociationBlock(8, kMaster, kConfig, 1234));
    InReport done = Command(associate);
    EXPECT_EQ(done[2], 1);
    EXPECT_EQ(done[6], kStatusDone);
    EXPECT_EQ(Single(CMD_READ_SLAVE_TAG_INFO, kNoSlaveId)[2], 0) << "no longer factory-fresh";
    client_->Release();
    QJsonObject fresh = Tag("fresh");
    EXPECT_EQ(fresh["slaveId"].toInt(), 8);
    EXPECT_EQ(fresh["beepCount"].toInt(), 1) << "it beeps when programmed";
    EXPECT_EQ(Field(fresh, "flash", "AI").toInt(), 96);

    tagTimeoutMs_ = ReplyTimeoutMs(96);
    // The tag left the factory configuration when it took the block, so the stick must follow it
    // to kConfig before id 8 can be reached.
    ConfigureDefault();
    ExpectSlot(Single(CMD_READ_STATUS, 8), 0, {8, kStatusDone, 173, 143});

    CommandPacket arm = Packet(CMD_ARM_MOTION, 8);
    PutArmParameters(arm, {2, 35, 4});
    EXPECT_EQ(Command(arm)[6], kStatusDone);
    StartListening();
    // Arming in door mode makes the tag send its resting orientation by itself. The tag was armed
    // before listening began, so this also relies on the event being kept.
    InReport calibration = Listen();
    ExpectSlot(calibration, 0, {8, kEventOrientation, 173, 143});
    EXPECT_EQ(InReportView(calibration).Orientation(), (Vector3{0, 0, 1000}));

    ASSERT_TRUE(Ctl({{"cmd", "tilt"}, {"tag", "fresh"}, {"orientation", QJsonArray{1000, 0, 0}}}));
    InReport opened = Listen();
    EXPECT_EQ(opened[6], kEventMotion);
    EXPECT_EQ(InReportView(opened).Orientation(), (Vector3{1000, 0, 0}));

    // This request names the event code itself, unlike the tilt before it, which left the choice
    // to the simulator and came back as kEventMotion. The negative component checks that the sign
    // survives the packet.
    ASSERT_TRUE(Ctl({{"cmd", "tilt"},
                     {"tag", "fresh"},
                     {"orientation", QJsonArray{-200, 16, 1000}},
                     {"code", 75}}));
    InReport closed = Listen();
    EXPECT_EQ(closed[6], kEventOrientation);
    EXPECT_EQ(InReportView(closed).Orientation(), (Vector3{-200, 16, 1000}));
    EXPECT_EQ(Listen()[2], 0);

    EXPECT_EQ(Single(CMD_DISARM_MOTION, 8)[6], kStatusDone);
    ASSERT_TRUE(Ctl({{"cmd", "tilt"}, {"tag", "fresh"}, {"orientation", QJsonArray{0, 0, 1000}}}));
    EXPECT_EQ(Listen()[2], 0) << "disarmed: no events";
}

TEST_F(SimTest, FactoryBlockMakesTheTagFactoryFreshAgain) {
    Start();
    tagTimeoutMs_ = 5000;
    // The tag still belongs to kConfig, so the reset goes out there and not on the factory
    // configuration.
    ConfigureDefault();
    CommandPacket reset = Packet(CMD_WRITE_ASSOCIATION, 1);
    PutAssociationBlock(reset, BuildFactoryAssociationBlock(1234));
    // The acknowledgement carries the tag's old id, 1. From the next command on nobody answers to
    // it.
    ExpectSlot(Command(reset), 0, {1, kStatusDone, 170, 140});
    EXPECT_TRUE(Tag("a")["factoryFresh"].toBool());
    EXPECT_EQ(Single(CMD_READ_STATUS, 1)[2], 0);
    client_->Release();

    // Two factory-fresh tags now; both hear, the report shows one.
    tagTimeoutMs_ = 4500;
    client_->ConfigureFactory();
    InReport info = Single(CMD_READ_SLAVE_TAG_INFO, kNoSlaveId);
    EXPECT_EQ(info[2], 1);
    EXPECT_EQ(info[5], kNoSlaveId);
    std::string name = InReportView(info).TagName();
    // Which of the two tags the report shows is not fixed, so either name is accepted and battery
    // and signal are not compared.
    EXPECT_TRUE(name == "Alpha" || name == "Fresh Tag") << name;
}

TEST_F(SimTest, MigrationMovesTheTagToTheNewConfiguration) {
    Start();
    ConfigureDefault();
    CommandPacket migrate = Packet(CMD_MIGRATE_CONFIG, 2);
    // The slave id stays 2 and only the radio configuration changes. The acknowledgement still
    // comes on the old one, where the stick is waiting.
    PutAssociationBlock(migrate, BuildAssociationBlock(2, kMaster, kOtherConfig, 1234));
    ExpectSlot(Command(migrate), 0, {2, kStatusDone, 171, 141});
    EXPECT_EQ(Single(CMD_READ_STATUS, 2)[2], 0) << "gone from the old configuration";
    EXPECT_EQ(Single(CMD_READ_STATUS, 1)[2], 1) << "the others stay";
    client_->Release();

    // The timeout is taken from the new AI of 57, and must be set before the first command on the
    // new configuration.
    tagTimeoutMs_ = ReplyTimeoutMs(kOtherConfig.AI);
    client_->Configure(kOtherConfig, kMaster);
    EXPECT_EQ(Single(CMD_READ_STATUS, 2)[2], 1);
    EXPECT_EQ(Single(CMD_READ_STATUS, 4)[2], 1) << "the tag that was there all along";
    EXPECT_EQ(Single(CMD_READ_STATUS, 1)[2], 0);
    EXPECT_EQ(Field(Tag("b"), "flash", "DR").toInt(), kOtherConfig.DR);
    EXPECT_EQ(Field(Tag("b"), "flash", "AI").toInt(), kOtherConfig.AI);
}

TEST_F(SimTest, EventsOfATagOnAnotherConfigurationWaitUntilTheStickIsThere) {
    Start();
    tagTimeoutMs_ = ReplyTimeoutMs(kOtherConfig.AI);
    client_->Configure(kOtherConfig, kMaster);
    ASSERT_EQ(Single(CMD_BEEP_UNTIL_STOP, 4)[6], kStatusDone);
    client_->Release();
    // Raised while the stick has no radio at all. The tag must keep the event through the whole
    // stay on kConfig that follows.
    ASSERT_TRUE(Ctl({{"cmd", "beepEnded"}, {"tag", "other"}}));

    tagTimeoutMs_ = ReplyTimeoutMs(96);
    ConfigureDefault();
    StartListening();
    EXPECT_EQ(Listen()[2], 0);
    client_->Send(BuildConfigCommand(kConfigStopListening));
    client_->Release();
    client_->Configure(kOtherConfig, kMaster);
    client_->Send(BuildListenPacket());
    // The scenario gives this tag no battery or signal, so 175 and 150 are the simulator's own
    // defaults.
    ExpectSlot(Listen(), 0, {4, kEventBeepEnded, 175, 150});
}

// ---- The control socket ----------------------------------------------------------------------

TEST_F(SimTest, BadControlLinesGetAnErrorAndChangeNothing) {
    Start();
    // Covers text that is not a JSON object, missing or unknown commands and tags, values of the
    // wrong type or outside their range, a "set" that sets nothing, and additions with a key
    // already taken, a bad kind or an unknown field.
    const char* lines[] = {
        "nonsense\n",
        "[1,2]\n",
        "{}\n",
        "{\"cmd\":\"nope\"}\n",
        "{\"cmd\":\"move\"}\n",
        "{\"cmd\":\"move\",\"tag\":\"zzz\"}\n",
        "{\"cmd\":\"move\",\"tag\":17}\n",
        "{\"cmd\":\"set\",\"tag\":\"a\",\"battery\":300}\n",
        "{\"cmd\":\"set\",\"tag\":\"a\",\"signal\":1.5}\n",
        "{\"cmd\":\"set\",\"tag\":\"a\"}\n",
        "{\"cmd\":\"tilt\",\"tag\":\"door\",\"orientation\":[1,2]}\n",
        "{\"cmd\":\"tilt\",\"tag\":\"door\",\"orientation\":[1,2,3],\"code\":9}\n",
        "{\"cmd\":\"silence\",\"tag\":\"a\",\"count\":-1}\n",
        "{\"cmd\":\"add\",\"tag\":{\"key\":\"a\"}}\n",
        "{\"cmd\":\"add\",\"tag\":{\"kind\":5}}\n",
        "{\"cmd\":\"add\",\"tag\":{\"colour\":\"red\"}}\n",
        "{\"cmd\":\"speed\",\"speed\":-1}\n",
    };
    // The whole state is compared, so a request that is refused after being partly carried out
    // would show up too.
    QJsonObject before = sim_.State();
    for (const char* line : lines) {
        QJsonObject answer = QJsonDocument::fromJson(sim_.ControlRaw(line)).object();
        // The default of true makes an answer without an "ok" field fail the check as well.
        EXPECT_FALSE(answer["ok"].toBool(true)) << line;
        EXPECT_FALSE(answer["error"].toString().isEmpty()) << line;
    }
    EXPECT_EQ(sim_.State(), before);

    // Just over the limit and far over it: one error answer each.
    for (qsizetype length : {kMaxControlLine + 10, kMaxControlLine * 3}) {
        QByteArray longLine = "{\"cmd\":\"state\",\"pad\":\"" + QByteArray(length, 'x') + "\"}\n";
        QJsonObject answer = QJsonDocument::fromJson(sim_.ControlRaw(longLine)).object();
        EXPECT_FALSE(answer["ok"].toBool(true)) << length;
        EXPECT_TRUE(answer["error"].toString().contains("longer")) << length;
    }
    EXPECT_TRUE(sim_.Control({{"cmd", "state"}})["ok"].toBool()) << "the next line is served";
}

// A raw stream to the control socket, or -1.
int ConnectControl(const QString& path) {
    // SOCK_CLOEXEC keeps the descriptor out of programs started from here. An inherited copy would
    // hold the connection open after close().
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    QByteArray native = QFile::encodeName(path);
    // Cannot write past sun_path and always ends it with a zero byte. A path that is too long is
    // cut short.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", native.constData());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends `bytes` on a fresh control connection, shuts down the sending side as socat does at the
// end of its input, and reads until the simulator closes. Empty optional: no close in time.
std::optional<QByteArray> HalfCloseExchange(const QString& path, const QByteArray& bytes) {
    int fd = ConnectControl(path);
    if (fd < 0) return std::nullopt;
    std::optional<QByteArray> received;
    // MSG_NOSIGNAL turns a write to a closed connection into an error result instead of a SIGPIPE,
    // which would end the whole test program.
    if (send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL) == bytes.size() &&
        shutdown(fd, SHUT_WR) == 0) {
        // Kept apart from the result, which is filled only when the simulator closes. Answers
        // followed by silence therefore count as a failure and not as a short success.
        QByteArray data;
        // One deadline for the whole exchange, so answers that trickle in cannot extend it. Once
        // it has passed, the remaining time is 0 and poll returns at once.
        QDeadlineTimer deadline(kSimWaitMs);
        for (;;) {
            pollfd wait{fd, POLLIN, 0};
            if (poll(&wait, 1, static_cast<int>(deadline.remainingTime())) <= 0) break;
            char buffer[4096];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0) break;
            // A read of 0 bytes means the other side has closed, the only way to success here.
            if (n == 0) {
                received = data;
                break;
            }
            data.append(buffer, n);
        }
    }
    close(fd);
    return received;
}

TEST_F(SimTest, ControlClientThatHalfClosesGetsEveryAnswer) {
    Start();
    struct Case {
        const char* what;
        QByteArray sent;
        std::vector<bool> answers;  // "ok" of each answer, in order
    };
    // In the second case the middle request is refused, giving true, false, true, and the last one
    // has to be served although the stream ends without a line feed. Blank lines get no answer at
    // all.
    const Case cases[] = {
        {"one request", "{\"cmd\":\"state\"}\n", {true}},
        {"several, the last without its line feed",
         "{\"cmd\":\"move\",\"tag\":\"a\"}\n{\"cmd\":\"nope\"}\n{\"cmd\":\"state\"}",
         {true, false, true}},
        {"CR LF line ends and blank lines", "\r\n{\"cmd\":\"state\"}\r\n\n", {true}},
        {"nothing to answer", "\n\n", {}},
        {"an over-long last line",
         "{\"cmd\":\"state\"}\n" + QByteArray(kMaxControlLine + 10, 'x'),
         {true, false}},
    };
    for (const Case& c : cases) {
        std::optional<QByteArray> received = HalfCloseExchange(sim_.ControlPath(), c.sent);
        ASSERT_TRUE(received.has_value()) << c.what << ": the simulator did not close";
        // Text ending in a line feed splits into its lines plus one empty piece, which takeLast
        // removes. With no answers at all there is just that empty piece, and zero lines remain.
        QList<QByteArray> lines = received->split('\n');
        EXPECT_TRUE(lines.takeLast().isEmpty()) << c.what << ": the answers end with a line feed";
        // An ASSERT because the loop below indexes lines by the expected count.
        ASSERT_EQ(lines.size(), static_cast<qsizetype>(c.answers.size())) << c.what;
        for (size_t i = 0; i < c.answers.size(); ++i) {
            QJsonObject answer = QJsonDocument::fromJson(lines[static_cast<qsizetype>(i)]).object();
            EXPECT_EQ(answer["ok"].toBool(), c.answers[i]) << c.what << " #" << i;
        }
    }
}

TEST_F(SimTest, ControlClientLeavingWithoutReadingHarmsNothing) {
    Start();
    QByteArray many;
    for (int i = 0; i < 500; ++i) many += "{\"cmd\":\"state\"}\n";
    // The second round shows that the simulator got through the first one and still accepts
    // connections.
    for (int round = 0; round < 2; ++round) {
        int fd = ConnectControl(sim_.ControlPath());
        ASSERT_GE(fd, 0);
        // MSG_DONTWAIT keeps the test from blocking if the simulator is slow to read. How much was
        // sent does not matter, so the result is ignored: the point is that answers are due when
        // the connection closes.
        send(fd, many.constData(), many.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        close(fd);
    }
    // Still there, and still answering.
    EXPECT_TRUE(sim_.Control({{"cmd", "state"}})["ok"].toBool());
    EXPECT_TRUE(QFile::exists(sim_.ControlPath()));
}

TEST_F(SimTest, CtlCommandSendsRequestsAndSaysWhetherAllWereOk) {
    Start();
    struct Case {
        const char* what;
        QStringList arguments;
        QByteArray input;
        int exitCode;
        int answers;
    };
    const QStringList ctl{"ctl", "--dir", sim_.Dir()};
    // The exit code is 0 when every request was accepted, 1 when one was refused and 2 when there
    // is no simulator to talk to. In the second case the blank line gets no answer, so three input
    // lines give two, and "plug" is accepted although the stick is already plugged in.
    const Case cases[] = {
        {"one request argument", ctl + QStringList{"{\"cmd\":\"move\",\"tag\":\"a\"}"}, {}, 0, 1},
        {"requests on standard input", ctl, "{\"cmd\":\"state\"}\n\n{\"cmd\":\"plug\"}\n", 0, 2},
        {"a refused request",
         ctl + QStringList{"{\"cmd\":\"state\"}", "{\"cmd\":\"nope\"}"},
         {},
         1,
         2},
        {"no simulator there", QStringList{"ctl", "--dir", sim_.Dir() + "/none", "{}"}, {}, 2, 0},
    };
    for (const Case& c : cases) {
        QProcess process;
        process.start(CSimProcess::BinaryPath(), c.arguments);
        ASSERT_TRUE(process.waitForStarted(kSimWaitMs)) << c.what;
        process.write(c.input);
        // Without this, the case that reads requests from standard input would never see their end
        // and would run into the timeout.
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(kSimWaitMs)) << c.what;
        EXPECT_EQ(process.exitCode(), c.exitCode) << c.what;
        QByteArray out = process.readAllStandardOutput();
        // Counting line feeds works because each answer takes exactly one line.
        EXPECT_EQ(out.count('\n'), c.answers) << c.what << ": " << out.toStdString();
    }
}

TEST_F(SimTest, AddAndRemoveTags) {
    Start();
    // Leaves out the key and the radio settings. The simulator makes up a key and returns it, and
    // the settings it fills in must match kConfig, since the tag answers there below.
    QJsonObject answer = sim_.Control(
        {{"cmd", "add"},
         {"tag", QJsonObject{{"name", "Late"},
                             {"flash", QJsonObject{{"slaveId", 20},
                                                   {"masterId", QJsonArray{18, 52, 86}}}}}}});
    ASSERT_TRUE(answer["ok"].toBool());
    QString key = answer["key"].toString();
    EXPECT_FALSE(key.isEmpty());
    ConfigureDefault();
    EXPECT_EQ(Single(CMD_READ_STATUS, 20)[2], 1);
    // Names the tag by its slave id, where the other requests use its key.
    ASSERT_TRUE(Ctl({{"cmd", "remove"}, {"id", 20}}));
    EXPECT_EQ(Single(CMD_READ_STATUS, 20)[2], 0);
    EXPECT_TRUE(sim_.TagState(key).isEmpty());
}

}  // namespace
}  // namespace kestrova
