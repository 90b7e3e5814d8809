// The whole program in-process: the real main window (offscreen) on the real simulator, logged in
// to the stand-in service, which hands out a real ngircd; remote users talk to it over IRC. Every
// outside process runs on free ports in the test's own folder and is stopped by the test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>

#include "online/CloudService.h"
#include "platform/DebugLog.h"
#include "stick/StickLinkController.h"
#include "stick/hid/HidDevice.h"
#include "store/IniFile.h"
#include "store/TagStore.h"
#include "tests/integration/fullstack/FullStackSupport.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/HeldChatReceipts.h"
#include "tests/support/MainTestSupport.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/SimStick.h"
#include "ui/account/AccountFlow.h"
#include "ui/main/MainDlg.h"

namespace kestrova::test {
namespace {

constexpr const char* kEmail = "me@example.com";
constexpr const char* kPassword = "secret";
constexpr const char* kAlertAddress = "alerts@example.com";
constexpr int kKeysId = 12;  // a beeper
constexpr int kBikeId = 4;   // a motion sensor
constexpr const char* kConnectErrorPrefix =
    "Skyledger connect error: Internet connection failed with error ";

[[maybe_unused]] const auto* const kQtEnvironment =
    AddQtApplicationEnvironment("test_fullstack_online");

QByteArray Scenario() {
    return QByteArrayLiteral(R"({"tags": [
        {"key": "keys", "name": "Keys", "kind": 2,
         "flash": {"slaveId": 12, "masterId": [18, 52, 86], "DR": 16, "AI": 96, "Freq": 2401}},
        {"key": "bike", "name": "Bike", "kind": 12,
         "flash": {"slaveId": 4, "masterId": [18, 52, 86], "DR": 16, "AI": 96, "Freq": 2401}}]})");
}

// The data file: the account to log in with, the two tags of the scenario.
struct DataFileOptions {
    bool bikeArmed = false;  // motion mode, re-armed by the program once the stick is open
    bool bikeSendsEmail = false;
};

std::string DataFileText(const DataFileOptions& options) {
    CIniFile ini = DataFileHeader();
    ini.SetString("Account", "Email", kEmail);
    ini.SetString("Account", "Password", kPassword);  // a plain value is taken as it is
    ini.SetInt("Account", "DontConn", 0);

    CTagInfo keys;
    keys.ID = kKeysId;
    keys.Name = "Keys";
    keys.Comment = "";
    keys.Alive = true;
    keys.batADCout = 175;
    keys.arssiADCout = 150;
    CTagStore::WriteTag(ini, "Tag0", keys);

    CTagInfo bike = keys;
    bike.ID = kBikeId;
    bike.Name = "Bike";
    bike.tagType = options.bikeArmed ? kTagTypeMotionArmed : kTagTypeMotionDisarmed;
    bike.motion.hmc_doormode = false;
    bike.motion.hmc_send_email = options.bikeSendsEmail;
    bike.motion.hmc_email = kAlertAddress;
    CTagStore::WriteTag(ini, "Tag1", bike);
    return ini.Serialize();
}

class FullStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(env.IsValid());
        env.Apply();
        dataPath = env.FilePath("Kestrova.data");
        SetDebugLogSink([this](std::string_view text) {
            std::lock_guard lock(traceMutex_);
            if (trace_.size() < (8u << 20)) trace_ += text;
        });
        closer = std::make_unique<CModalCloser>(
            [this](const QWidget* dialog) { return dialog == window.get(); });
    }

    void TearDown() override {
        talkers.clear();
        window.reset();
        SetDebugLogSink({});
        if (closer) {
            EXPECT_TRUE(closer->messageBoxes.isEmpty())
                << closer->messageBoxes.join('\n').toStdString();
        }
    }

    // ngircd listening on ircAddress and the stand-in service, which hands that chat server out
    // at login; the program is pointed at the service.
    void StartServices(const QHostAddress& ircAddress = QHostAddress::LocalHost,
                       bool relay = false) {
        if (!std::filesystem::exists("/usr/sbin/ngircd")) GTEST_SKIP() << "ngircd is not installed";
        ircHost = ircAddress;
        // A port found free can be taken by a parallel test before ngircd binds it: try again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            ircPort = FreePort(ircAddress);
            ASSERT_NE(ircPort, 0);
            irc = std::make_unique<CChildProcess>();
            if (irc->Start(QString(KESTROVA_NGIRCD_SCRIPT),
                           {env.FilePath("irc"), QString::number(ircPort), ircAddress.toString()},
                           "Now listening on"))
                break;
            irc.reset();
        }
        ASSERT_TRUE(irc) << "ngircd did not start";

        QStringList arguments = {"--port", "0", "--db", env.FilePath("ledger.sqlite")};
        arguments += {"--irc-host", ircAddress.toString(), "--irc-port", QString::number(ircPort)};
        arguments += {"--seed-account", kEmail, kPassword, "--pbkdf2-iterations", "1000"};
        if (!relay) arguments << "--no-relay";
        ledger = std::make_unique<CChildProcess>();
        ASSERT_TRUE(ledger->Start(QString(KESTROVA_SKYLEDGER_DEV), arguments,
                                  "listening on http://127.0.0.1:"))
            << ledger->output;
        servicePort = ListeningPort(ledger->output);
        ASSERT_NE(servicePort, 0) << ledger->output;
        qputenv("KESTROVA_SERVICE_URL",
                QByteArray("http://127.0.0.1:") + QByteArray::number(servicePort));
    }

    void StartSim() { ASSERT_TRUE(test::StartSim(sim, Scenario(), 0.01, env.SimDir())); }

    void OpenWindow(const DataFileOptions& data = {}) {
        ASSERT_TRUE(WriteFile(dataPath, QByteArray::fromStdString(DataFileText(data))));
        window = std::make_unique<CMainDlg>(QuietWindowOptions(dataPath, env));
        QObject::connect(&window->StatusBar(), &QStatusBar::messageChanged, window.get(),
                         [this](const QString& text) {
                             if (!text.isEmpty()) statuses << text;
                         });
        window->show();
    }

    // Services, simulator and window, the stick open and the program's nick on the chat server.
    void StartAll(const DataFileOptions& data = {},
                  const QHostAddress& ircAddress = QHostAddress::LocalHost, bool relay = false) {
        ASSERT_NO_FATAL_FAILURE(StartServices(ircAddress, relay));
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(StartSim());
        ASSERT_NO_FATAL_FAILURE(OpenWindow(data));
        ASSERT_TRUE(WaitStickOpen()) << window->windowTitle().toStdString();
        ASSERT_NO_FATAL_FAILURE(WaitProgramOnChat());
    }

    bool WaitStickOpen() {
        return WaitFor([&] { return window->windowTitle() == kTitleConnected; });
    }

    // The service's record of the login gives the nick; the chat server must know it. The user
    // who asks stays for the test as its first talker, alice.
    void WaitProgramOnChat() {
        ASSERT_TRUE(WaitFor([&] { return !ProgramNick().empty(); }))
            << AccountsPage() << ledger->output;
        CIrcTalker& alice = Talker("alice");
        ASSERT_TRUE(alice.WaitOnline(ProgramNick(), true)) << alice.received;
    }
    CIrcTalker& Alice() { return *talkers.front(); }

    std::string AccountsPage() { return HttpGet(servicePort, "/"); }
    std::string AccountPage() { return HttpGet(servicePort, "/?email=me%40example.com"); }
    std::string ProgramNick() {
        std::smatch match;
        std::string page = AccountsPage();
        return std::regex_search(page, match, std::regex("logged in as (ks\\d+)")) ? match[1].str()
                                                                                   : "";
    }

    // A registered chat user from `fromAddress`; kept until the test ends.
    CIrcTalker& Talker(const std::string& nick, const QString& fromAddress = "127.0.0.1") {
        talkers.push_back(std::make_unique<CIrcTalker>(nick, ircHost, ircPort, fromAddress));
        EXPECT_TRUE(talkers.back()->WaitRegistered()) << talkers.back()->received;
        return *talkers.back();
    }

    bool TraceContains(const std::string& piece) {
        std::lock_guard lock(traceMutex_);
        return trace_.find(piece) != std::string::npos;
    }
    bool WaitTrace(const std::string& piece) {
        return WaitFor([&] { return TraceContains(piece); });
    }
    bool SawStatus(const QString& text) const { return statuses.contains(text); }
    bool WaitStatus(const QString& text) {
        return WaitFor([&] { return SawStatus(text); });
    }
    std::string Statuses() const { return statuses.join(" | ").toStdString(); }

    void Control(const QJsonObject& request) {
        QJsonObject answer = sim.Control(request);
        ASSERT_TRUE(answer["ok"].toBool()) << QJsonDocument(answer).toJson().toStdString();
    }
    int RecordIndex(int slaveId) {
        auto found = window->Table().FindBySlaveId(slaveId);
        return found ? static_cast<int>(found->index) : -1;
    }

    CPrivateEnvironment env;
    QString dataPath;
    QHostAddress ircHost = QHostAddress(QHostAddress::LocalHost);
    quint16 ircPort = 0;
    int servicePort = 0;
    std::unique_ptr<CChildProcess> irc;
    std::unique_ptr<CChildProcess> ledger;
    CSimProcess sim;
    std::unique_ptr<CModalCloser> closer;
    std::unique_ptr<CMainDlg> window;
    std::vector<std::unique_ptr<CIrcTalker>> talkers;
    QStringList statuses;

private:
    std::mutex traceMutex_;
    std::string trace_;
};

TEST_F(FullStackTest, StartUpLogsInMirrorsTheTagsAndJoinsTheChatServer) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    if (IsSkipped()) return;
    // The server lists the nick once it has sent the welcome; the program may not have read it.
    EXPECT_TRUE(WaitFor([&] { return window->Cloud().Channel().IsRegistered(); }));
    std::string page = AccountPage();
    EXPECT_NE(page.find("(2 tags, logged in as " + ProgramNick() + ")"), std::string::npos) << page;
    EXPECT_NE(page.find("Keys"), std::string::npos);
    EXPECT_NE(page.find("Bike"), std::string::npos);
    EXPECT_FALSE(TraceContains(kPassword)) << "the trace must not carry the password";
}

TEST_F(FullStackTest, TalkerBeepsATagAndIsAnsweredOnceTheReplyIsUploaded) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    if (IsSkipped()) return;
    CIrcTalker& alice = Alice();
    alice.Say(ProgramNick(), "12_68 110");
    ASSERT_TRUE(alice.WaitFor(" PRIVMSG alice :12_68 SyncUpdate\r\n")) << alice.received;
    EXPECT_EQ(alice.PrivateMessages(), QStringList{"12_68 SyncUpdate"});

    QJsonObject keys = sim.TagState("keys");
    EXPECT_EQ(keys["beepCount"].toInt(), 1);
    EXPECT_EQ(keys["beepSeconds"].toInt(), 10);
    EXPECT_EQ(sim.TagState("bike")["beepCount"].toInt(), 0);
    EXPECT_TRUE(SawStatus("Executed a command from Skyledger")) << Statuses();
    EXPECT_EQ(window->Table()[size_t(RecordIndex(kKeysId))].BDD, 110);
}

TEST_F(FullStackTest, CommandForAnUnknownTagIsAnsweredErr) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    if (IsSkipped()) return;
    CIrcTalker& alice = Alice();
    alice.Say(ProgramNick(), "99_68 110");
    ASSERT_TRUE(alice.WaitFor(" PRIVMSG alice :99_68 Err\r\n")) << alice.received;
    EXPECT_EQ(sim.TagState("keys")["beepCount"].toInt(), 0);
    // The talker was answered and forgotten: a later command is answered on its own.
    alice.Say(ProgramNick(), "12_68 105");
    ASSERT_TRUE(alice.WaitFor(" PRIVMSG alice :12_68 SyncUpdate\r\n")) << alice.received;
    EXPECT_EQ(alice.PrivateMessages(), (QStringList{"99_68 Err", "12_68 SyncUpdate"}));
}

TEST_F(FullStackTest, CommandWhileTheStickIsUnpluggedIsAnsweredNotAttached) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    if (IsSkipped()) return;
    CIrcTalker& alice = Alice();
    ASSERT_NO_FATAL_FAILURE(Control({{"cmd", "unplug"}}));
    ASSERT_TRUE(WaitFor([&] { return !window->Stick().IsOpen(); }));
    alice.Say(ProgramNick(), "12_68 110");
    ASSERT_TRUE(alice.WaitFor(" PRIVMSG alice :12_68 Not Attached\r\n")) << alice.received;
    alice.Say(ProgramNick(), "255_170 0");
    ASSERT_TRUE(alice.WaitFor(" PRIVMSG alice :255_170 Not Attached\r\n")) << alice.received;
    // The chat connection outlives the stick.
    EXPECT_TRUE(window->Cloud().Channel().IsRegistered());
}

TEST_F(FullStackTest, ArmAllArmsTheMotionSensorsAndAnswersSyncUpdateAll) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    if (IsSkipped()) return;
    ASSERT_TRUE(sim.TagState("bike")["armed"].isNull());
    CIrcTalker& alice = Alice();
    alice.Say(ProgramNick(), "255_170 0");
    ASSERT_TRUE(alice.WaitFor(" PRIVMSG alice :255_170 SyncUpdateAll\r\n")) << alice.received;
    EXPECT_EQ(alice.PrivateMessages(), QStringList{"255_170 SyncUpdateAll"});

    EXPECT_FALSE(sim.TagState("bike")["armed"].isNull());
    EXPECT_TRUE(sim.TagState("keys")["armed"].isNull());  // a beeper only acknowledges
    EXPECT_EQ(window->Table()[size_t(RecordIndex(kBikeId))].tagType, kTagTypeMotionArmed);
    EXPECT_TRUE(SawStatus("Executed a command from Skyledger")) << Statuses();
}

// Beep until stop and until moved come back from the tag as other commands than the 68 that asked
// for them; every choice is still answered, to the one who sent it.
TEST_F(FullStackTest, EveryBeepChoiceIsAnsweredToItsSenderOnly) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    if (IsSkipped()) return;
    CIrcTalker& alice = Alice();
    CIrcTalker& bob = Talker("bob");
    QStringList aliceExpects, bobExpects;
    for (int choice : {12, 17, 105, 110, 115, 120, 130}) {
        const std::string tag = std::to_string(kBikeId);
        alice.Say(ProgramNick(), tag + "_68 " + std::to_string(choice));
        aliceExpects << QString::fromStdString(tag + "_68 SyncUpdate");
        ASSERT_TRUE(WaitFor([&] { return alice.PrivateMessages() == aliceExpects; }))
            << choice << "\n"
            << alice.received;
        bob.Say(ProgramNick(), tag + "_73 0");
        bobExpects << QString::fromStdString(tag + "_73 SyncUpdate");
        ASSERT_TRUE(WaitFor([&] { return bob.PrivateMessages() == bobExpects; })) << choice << "\n"
                                                                                  << bob.received;
    }
    EXPECT_EQ(alice.PrivateMessages(), aliceExpects);
    EXPECT_EQ(window->Cloud().Channel().Protocol().Talkers().size(), 0u);
}

// Both commands reach the program in one receipt, so the second is under way before the first
// has its answers: one upload follows both, and both senders hear of it.
TEST_F(FullStackTest, TwoWholeTableCommandsBackToBackAreBothAnswered) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    if (IsSkipped()) return;
    CIrcTalker& alice = Alice();
    CIrcTalker& bob = Talker("bob");
    {
        CHeldChatReceipts held(window->Cloud().Channel());
        alice.Say(ProgramNick(), "255_170 0");
        bob.Say(ProgramNick(), "255_202 0");
        ASSERT_TRUE(held.WaitUntilHolding({":255_170 0\r\n", ":255_202 0\r\n"}));
    }
    ASSERT_TRUE(alice.WaitFor(" PRIVMSG alice :255_170 SyncUpdateAll\r\n")) << alice.received;
    ASSERT_TRUE(bob.WaitFor(" PRIVMSG bob :255_202 SyncUpdateAll\r\n")) << bob.received;
    EXPECT_EQ(alice.PrivateMessages(), QStringList{"255_170 SyncUpdateAll"});
    EXPECT_EQ(bob.PrivateMessages(), QStringList{"255_202 SyncUpdateAll"});
    EXPECT_FALSE(sim.TagState("bike")["armed"].isNull());
}

// Switched off by the user, the online features command no tag, whether or not the chat
// connection outlived the switch: a logout that could not reach the service leaves it open, and
// so does Cancel in the account dialog with "Don't connect" ticked, which sends no logout at all.
TEST_F(FullStackTest, NoRemoteCommandIsCarriedOutOnceTheOnlineFeaturesAreSwitchedOff) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    if (IsSkipped()) return;
    CIrcTalker& alice = Alice();
    CCloudService& cloud = window->Cloud();
    const QUrl service = cloud.ServiceUrl();
    QStringList expects;
    auto commandRefused = [&](const char* path) {
        ASSERT_TRUE(cloud.Channel().IsRegistered()) << path;
        alice.Say(ProgramNick(), "12_68 110");
        expects << "12_68 Err";
        ASSERT_TRUE(WaitFor([&] { return alice.PrivateMessages() == expects; })) << path << "\n"
                                                                                 << alice.received;
        EXPECT_EQ(sim.TagState("keys")["beepCount"].toInt(), 0) << path;
    };

    // Switched off from the dialog while the service is out of reach.
    cloud.SetServiceUrl(QUrl(QString("http://127.0.0.1:%1").arg(HeldClosedPort())));
    ApplyAccountChange(cloud, {kEmail, kPassword, true}, AccountChange::LogOut, window->Table());
    ASSERT_TRUE(WaitFor([&] { return CCloudClient::LiveCount() == 0; }));
    ASSERT_NO_FATAL_FAILURE(commandRefused("logout failed"));

    // Switched on again without a new login (Cancel, box cleared): obeyed as before.
    cloud.SetServiceUrl(service);
    ApplyAccountChange(cloud, {kEmail, kPassword, false}, AccountChange::None, window->Table());
    alice.Say(ProgramNick(), "12_68 110");
    expects << "12_68 SyncUpdate";
    ASSERT_TRUE(WaitFor([&] { return alice.PrivateMessages() == expects; })) << alice.received;

    // Cancel with the box ticked: the switch is on, no logout is sent.
    ApplyAccountChange(cloud, {kEmail, kPassword, true}, AccountChange::None, window->Table());
    const int beeps = sim.TagState("keys")["beepCount"].toInt();
    alice.Say(ProgramNick(), "12_68 110");
    expects << "12_68 Err";
    ASSERT_TRUE(WaitFor([&] { return alice.PrivateMessages() == expects; })) << alice.received;
    EXPECT_EQ(sim.TagState("keys")["beepCount"].toInt(), beeps);
    EXPECT_TRUE(window->Cloud().Channel().Protocol().Talkers().empty());
}

// The chat server is on loopback here, so its own users are those on 127.0.0.1; a user on
// 127.0.0.2 is somewhere else as far as the program can tell.
TEST_F(FullStackTest, SenderFromAnotherHostIsIgnored) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    if (IsSkipped()) return;
    CIrcTalker& mallory = Talker("mallory", "127.0.0.2");
    mallory.Say(ProgramNick(), "12_68 110");
    ASSERT_TRUE(WaitTrace("Ignored remote command from mallory!"));

    // Had mallory been taken as the talker, mallory would get alice's answer.
    CIrcTalker& alice = Alice();
    alice.Say(ProgramNick(), "12_68 110");
    ASSERT_TRUE(alice.WaitFor(" PRIVMSG alice :12_68 SyncUpdate\r\n")) << alice.received;
    EXPECT_EQ(sim.TagState("keys")["beepCount"].toInt(), 1);
    EXPECT_TRUE(mallory.PrivateMessages().isEmpty()) << mallory.received;
}

TEST_F(FullStackTest, RelayPageCommandsATagAndShowsTheAnswer) {
    ASSERT_NO_FATAL_FAILURE(StartAll({}, QHostAddress::LocalHost, true));
    if (IsSkipped()) return;
    ASSERT_TRUE(WaitFor([&] {
        return HttpGet(servicePort, "/relay/answers").find("(connected to the chat server") !=
               std::string::npos;
    })) << HttpGet(servicePort, "/relay/answers");

    EXPECT_EQ(HttpPostForm(servicePort, "/relay", "email=me%40example.com&tag=12&code=68&arg=110"),
              303);
    const std::string answer = ProgramNick() + ": 12_68 SyncUpdate";
    ASSERT_TRUE(WaitFor([&] {
        return HttpGet(servicePort, "/relay/answers").find(answer) != std::string::npos;
    })) << HttpGet(servicePort, "/relay/answers");
    EXPECT_EQ(sim.TagState("keys")["beepCount"].toInt(), 1);
}

TEST_F(FullStackTest, MotionAlertSendsTheEmailThroughTheService) {
    ASSERT_NO_FATAL_FAILURE(StartAll({.bikeArmed = true, .bikeSendsEmail = true}));
    if (IsSkipped()) return;
    // The program re-arms the sensor and starts listening a moment after the stick opens.
    ASSERT_TRUE(WaitFor([&] {
        return sim.TagState("bike")["armed"].toObject()["mode"].toString() == "motion" &&
               sim.State()["stick"].toObject()["listening"].toBool();
    }));
    EXPECT_EQ(HttpGet(servicePort, "/dev/mails"), "");
    ASSERT_NO_FATAL_FAILURE(Control({{"cmd", "move"}, {"tag", "bike"}}));
    ASSERT_TRUE(WaitStatus("Email sent")) << Statuses();
    EXPECT_EQ(HttpGet(servicePort, "/dev/mails"), std::string(kAlertAddress) + "\t2\tBike\n");
    EXPECT_TRUE(window->Table()[size_t(RecordIndex(kBikeId))].fired);
}

TEST_F(FullStackTest, ServiceDownGivesTheConnectErrorAndTheProgramKeepsWorking) {
    qputenv("KESTROVA_SERVICE_URL",
            QByteArray("http://127.0.0.1:") + QByteArray::number(HeldClosedPort()));
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    ASSERT_TRUE(WaitFor([&] {
        return std::any_of(statuses.begin(), statuses.end(),
                           [](const QString& s) { return s.startsWith(kConnectErrorPrefix); });
    })) << Statuses();
    ASSERT_TRUE(WaitStickOpen());
    EXPECT_FALSE(window->Cloud().Channel().IsOpen());

    // Update still reaches the tags; its upload fails the same way, and nothing else happens.
    ASSERT_NO_FATAL_FAILURE(Control({{"cmd", "set"}, {"tag", "keys"}, {"battery", 190}}));
    // The bar shows a text once; an equal text later would not be seen as news.
    window->StatusBar().clearMessage();
    statuses.clear();
    window->UpdateButton().click();
    const size_t keys = size_t(RecordIndex(kKeysId));
    ASSERT_TRUE(WaitFor([&] {
        return window->Table()[keys].batADCout == 190 && window->Table().PendingCount() == 0;
    }));
    ASSERT_TRUE(WaitFor([&] {
        return !statuses.isEmpty() && statuses.last().startsWith(kConnectErrorPrefix);
    })) << Statuses();
    EXPECT_TRUE(window->Table()[keys].Alive);
    QRegularExpression text(QString("^%1\\d+: .+\\(\\d+\\)$").arg(kConnectErrorPrefix));
    EXPECT_TRUE(text.match(statuses.last()).hasMatch()) << statuses.last().toStdString();
}

TEST_F(FullStackTest, ExitLogsOutAndLeavesTheChatServer) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    if (IsSkipped()) return;
    const std::string nick = ProgramNick();
    CIrcTalker& watcher = Alice();
    window.reset();
    // The window waits a moment for the log-out's answer; a loaded service may answer later.
    EXPECT_TRUE(WaitFor([&] {
        return AccountsPage().find("(2 tags, logged out)") != std::string::npos;
    })) << AccountsPage();
    EXPECT_TRUE(watcher.WaitOnline(nick, false)) << watcher.received;
    // The data file was written back with the account as it was.
    CIniFile saved = LoadIni(dataPath);
    EXPECT_EQ(saved.GetString("Account", "Email", "", 256), kEmail);
    EXPECT_EQ(saved.GetInt("Account", "DontConn", -1), 0);
}

}  // namespace
}  // namespace kestrova::test
