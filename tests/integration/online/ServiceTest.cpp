// The program's online side against the real chat server (ngircd) and the stand-in service, both
// started on loopback in a private folder; a small fake engine plays the tag side.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>

#include "online/CloudService.h"
#include "online/IrcChannel.h"
#include "online/OnlineTexts.h"
#include "tests/integration/online/OnlineTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HeldChatReceipts.h"

namespace kestrova {
namespace {

using test::CChildProcess;
using test::CFakeHost;
using test::CTestTalker;
using test::CTraceCapture;
using test::WaitUntil;

// Carries out remote commands the way the engine will: a known tag is "commanded" and uploaded
// with the command's code, an unknown one is answered "Err", 255 uploads the whole table.
class CFakeEngine {
public:
    // Subscribes to the channel's signal, the way a chat line reaches this engine. The command is
    // recorded before it is answered, so a test that has seen the answer on the chat can read
    // commands without another wait.
    CFakeEngine(CCloudService& service, CTagTable& table) : service_(service), table_(table) {
        QObject::connect(&service.Channel(), &CIrcChannel::RemoteCommand,
                         [this](int code, int slaveId, int argument) {
                             commands.push_back({code, slaveId, argument});
                             // 255 is tested before the lookup because it addresses the whole
                             // table and not a tag. "255_170 0" arrives as slaveId 255 and code
                             // 170, and ends in SyncAll(table, 170).
                             if (slaveId == 255) {
                                 service_.SyncAll(table_, code);
                                 return;
                             }
                             auto found = table_.FindBySlaveId(slaveId);
                             // An id that is not in the table still gets an answer, so the sender
                             // is not left waiting: "99_68 110" comes back as "99_68 Err".
                             if (!found) {
                                 service_.ReplyToTalker(slaveId, code, "Err");
                                 return;
                             }
                             // The record is changed before the upload, so UploadTag is handed the
                             // tag with its new state.
                             if (code == 68) found->record->Beeping = true;
                             service_.UploadTag(*found->record, code);
                         });
    }

    // Stored in the order code, slave id, argument, while the chat text puts the id first: "12_68
    // 110" becomes {68, 12, 110}.
    std::vector<std::array<int, 3>> commands;

private:
    // Both are references, so the service and the table must outlive the engine; the fixture
    // declares them before it and resets the engine first.
    CCloudService& service_;
    CTagTable& table_;
};

// Builds the whole chain for each test. The start order matters: the chat server comes first
// because the service is given its port, and the service comes before the client because the
// client needs the service's URL.
class OnlineServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::App();
        // A skip or a failed ASSERT here leaves SetUp early. The test body is then not run, but
        // TearDown still is, with service and engine null.
        if (!std::filesystem::exists("/usr/sbin/ngircd")) GTEST_SKIP() << "ngircd is not installed";
        ASSERT_TRUE(folder.isValid());
        // A port found free can be taken by a parallel test before ngircd binds it: try again.
        bool listening = false;
        // Each attempt picks a new port, so one that was taken is not simply tried again. After
        // five failures the assertion below prints the output of the last attempt.
        for (int attempt = 0; attempt < 5 && !listening; ++attempt) {
            ircPort = test::FreePort();
            listening =
                irc.Start(QString(KESTROVA_NGIRCD_SCRIPT),
                          {folder.filePath("irc"), QString::number(ircPort)}, "Now listening on");
        }
        ASSERT_TRUE(listening) << irc.output;
        // Port 0 lets the system choose a free port, so no retry loop is needed here. The seeded
        // account must match the one given to SetAccount below, or the logins in these tests would
        // be refused.
        ASSERT_TRUE(
            ledger.Start(QString(KESTROVA_SKYLEDGER_DEV),
                         {"--port", "0", "--db", folder.filePath("ledger.sqlite"), "--irc-host",
                          "127.0.0.1", "--irc-port", QString::number(ircPort), "--seed-account",
                          "me@example.com", "secret", "--pbkdf2-iterations", "1000"},
                         "listening on http://127.0.0.1:"))
            << ledger.output;
        // The chosen port is known only from the line the service prints, so it is read from the
        // captured output; 0 counts as not found.
        servicePort = test::ListeningPort(ledger.output);
        ASSERT_NE(servicePort, 0) << ledger.output;

        // The tests address these two tags by number, 12 and 3. Bag is a copy of Keys, so it is
        // alive with the same readings, and 99 stays free for the unknown tag case.
        CTagInfo keys;
        keys.ID = 12;
        keys.Name = "Keys";
        keys.Alive = true;
        keys.batADCout = 180;
        keys.arssiADCout = 200;
        table.Append(keys);
        CTagInfo bag = keys;
        bag.ID = 3;
        bag.Name = "Bag";
        table.Append(bag);

        service = std::make_unique<CCloudService>(&host);
        service->SetServiceUrl(QUrl(QString("http://127.0.0.1:%1").arg(servicePort)));
        service->SetAccount("me@example.com", "secret");
        engine = std::make_unique<CFakeEngine>(*service, table);
    }

    void TearDown() override {
        // The engine goes first because it refers to the service.
        engine.reset();
        // service is null when SetUp stopped early. Otherwise running requests are given time to
        // end before the service they belong to is destroyed.
        if (service) {
            EXPECT_TRUE(test::AllClientsReleased());
            service.reset();
        }
    }

    // Logs in and waits until the chat server has welcomed the program's nick.
    void LogIn() {
        // 001 is the chat server's welcome reply. The trace is kept for the whole test, so a
        // second LogIn in one test would find the old welcome and return at once. A failed ASSERT
        // leaves this helper but does not end the calling test.
        service->Login(table);
        ASSERT_TRUE(WaitUntil([&] { return trace.Contains(" 001 ks1 "); })) << ledger.output;
    }

    // Returns the body whatever the HTTP status, and an empty string when no response came. A
    // search in the result then simply fails, which lets WaitUntil conditions poll with it.
    std::string Get(const std::string& path) {
        httplib::Client client("127.0.0.1", servicePort);
        auto result = client.Get(path.c_str());
        return result ? result->body : std::string();
    }

    // Members are destroyed in reverse order, so this order is part of the design: the trace
    // outlasts everything that may write to it, the folder outlasts the two processes with files
    // in it, and host and table outlast the service and engine that use them.
    CTraceCapture trace;
    QTemporaryDir folder;
    quint16 ircPort = 0;
    int servicePort = 0;
    CChildProcess irc;
    CChildProcess ledger;
    CFakeHost host;
    CTagTable table;
    std::unique_ptr<CCloudService> service;
    std::unique_ptr<CFakeEngine> engine;
};

// Follows commands from a chat user through the server and the channel to the engine and back. The
// three messages take the engine's three branches: known tag, unknown tag and whole table.
TEST_F(OnlineServiceTest, TalkerCommandsReachTheEngineAndAreAnswered) {
    LogIn();
    CTestTalker alice("alice", ircPort);
    ASSERT_TRUE(alice.WaitRegistered());

    alice.Say("ks1", "12_68 110");
    ASSERT_TRUE(alice.WaitFor("PRIVMSG alice :12_68 SyncUpdate")) << alice.received;
    // The answer has already arrived, so the command is in the list; at(0) throws instead of
    // reading past the end if it is not.
    EXPECT_EQ(engine->commands.at(0), (std::array<int, 3>{68, 12, 110}));
    EXPECT_TRUE(host.HasStatus("Executed a command from Skyledger"));

    alice.Say("ks1", "99_68 110");
    EXPECT_TRUE(alice.WaitFor("PRIVMSG alice :99_68 Err")) << alice.received;

    alice.Say("ks1", "255_170 0");
    EXPECT_TRUE(alice.WaitFor("PRIVMSG alice :255_170 SyncUpdateAll")) << alice.received;

    // The stand-in mirrors what the program uploaded.
    std::string page = Get("/?email=me%40example.com");
    EXPECT_NE(page.find("Keys"), std::string::npos);
    EXPECT_NE(page.find("logged in as ks1"), std::string::npos);
}

// The "nick!user@host" the chat server puts before `from`'s messages, seen by `to`.
std::string PrefixSeen(CTestTalker& from, CTestTalker& to, const std::string& toNick) {
    // The number tells probes apart. alice is sent one by bob and one by mallory, and with a fixed
    // text the second search would find bob's line again.
    const std::string probe = "probe-" + std::to_string(std::rand());
    from.Say(toNick, probe);
    const std::string tail = " PRIVMSG " + toNick + " :" + probe;
    if (!to.WaitFor(tail)) return {};
    // end is where the prefix stops and the tail begins; start is just after the previous line
    // break, or 0 for the first line. From ":al!u@h PRIVMSG bob :probe-7" the result is ":al!u@h",
    // leading colon included.
    size_t end = to.received.find(tail);
    size_t start = to.received.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return to.received.substr(start, end - start);
}

TEST_F(OnlineServiceTest, MessagesOfTwoUsersInOnePacketKeepTheirBoundariesAndSenders) {
    LogIn();
    CTestTalker alice("alice", ircPort);
    CTestTalker bob("bob", ircPort);
    CTestTalker mallory("mallory", ircPort, "127.0.0.2");
    ASSERT_TRUE(alice.WaitRegistered() && bob.WaitRegistered() && mallory.WaitRegistered());
    const std::string alicePrefix = PrefixSeen(alice, bob, "bob");
    const std::string bobPrefix = PrefixSeen(bob, alice, "alice");
    const std::string malloryPrefix = PrefixSeen(mallory, alice, "alice");
    // PrefixSeen gives an empty string when the probe did not arrive, and the lengths computed
    // below would then be wrong.
    ASSERT_FALSE(alicePrefix.empty() || bobPrefix.empty() || malloryPrefix.empty());
    // Rebuilds the exact bytes the chat server sends to the program, CR LF included. The length
    // sums and the expected receipts both depend on it.
    auto lineOf = [](const std::string& prefix, const std::string& text) {
        return prefix + " PRIVMSG ks1 :" + text + "\r\n";
    };
    ASSERT_NE(service->Channel().findChild<QTcpSocket*>(), nullptr);

    // alice's chatter is as long as puts the program's first read of 511 bytes to its end in
    // the middle of bob's command, after "12_68 12".
    const std::string command = "12_68 120";
    // With a 20 character prefix bob's line has 20 + 14 + 9 + 2 = 45 bytes, so bobHead is 42. If
    // alice's prefix has 22, her empty line takes 38 and the filler is 511 - 42 - 38 = 431. Her
    // line of 469 bytes plus 42 then ends exactly at 511.
    const size_t bobHead = lineOf(bobPrefix, command).size() - 3;  // up to the "0" and CR LF
    const size_t fillerLength = kIrcReceiveMax - bobHead - lineOf(alicePrefix, "").size();
    const std::string filler(fillerLength, 'a');
    {
        // The two lines must reach the program as one piece, or the read would not end inside
        // bob's command. The block ends the hold before the wait for his answer.
        test::CHeldChatReceipts held(service->Channel());
        alice.Say("ks1", filler);
        bob.Say("ks1", command);
        ASSERT_TRUE(
            held.WaitUntilHolding({lineOf(alicePrefix, filler) + lineOf(bobPrefix, command)}));
    }
    ASSERT_TRUE(bob.WaitFor("PRIVMSG bob :12_68 SyncUpdate")) << bob.received;
    // A command taken from the cut piece would have the argument 12 instead of 120, and one run
    // twice would add an entry. Comparing the whole list rules out both.
    EXPECT_EQ(engine->commands, (std::vector<std::array<int, 3>>{{68, 12, 120}}));

    // mallory, whom the program does not obey, puts alice's prefix where that read ends.
    const std::string forged = alicePrefix + " PRIVMSG ks1 :3_73 0";
    const std::string first(300, 'm');
    // The 2 is added back because the empty line's size counts a CR LF that comes after the forged
    // text, not before it. With a 24 character prefix the first line has 340 bytes and the padding
    // is 511 - 340 - 40 + 2 = 133; 340 + 38 + 133 = 511, so the next read begins with alice's
    // prefix.
    const size_t padLength =
        kIrcReceiveMax - lineOf(malloryPrefix, first).size() - lineOf(malloryPrefix, "").size() + 2;
    const std::string second = std::string(padLength, 'p') + forged;
    // A chat line may have at most 512 bytes with its CR LF. A longer one could be cut by the
    // server and lose the forged end, and the test would pass without testing anything. That limit
    // is also why the bytes are spread over two lines.
    ASSERT_LT(lineOf(malloryPrefix, second).size(), 512u);
    {
        test::CHeldChatReceipts held(service->Channel());
        mallory.Say("ks1", first);
        mallory.Say("ks1", second);
        ASSERT_TRUE(
            held.WaitUntilHolding({lineOf(malloryPrefix, first) + lineOf(malloryPrefix, second)}));
    }
    // What bob says next is answered; nothing came of mallory's lines before it.
    bob.Say("ks1", "12_73 0");
    ASSERT_TRUE(bob.WaitFor("PRIVMSG bob :12_73 SyncUpdate")) << bob.received;
    EXPECT_EQ(engine->commands, (std::vector<std::array<int, 3>>{{68, 12, 120}, {73, 12, 0}}));
    // An answer to the forged command would have gone to alice, whose prefix it carried.
    EXPECT_EQ(alice.received.find("3_73"), std::string::npos);
}

TEST_F(OnlineServiceTest, NickAlreadyInUseIsShown) {
    // The other user must be registered before the login, so that the program is the one refused.
    CTestTalker squatter("ks1", ircPort);
    ASSERT_TRUE(squatter.WaitRegistered());
    service->Login(table);
    ASSERT_TRUE(WaitUntil([&] {
        return host.HasStatus("Skyledger chat refused the name ks1: it is already in use.");
    })) << ledger.output;
    // The close is awaited first, so that the check below also covers what the program reports on
    // closing: a refused name must not be shown as a lost connection as well.
    ASSERT_TRUE(WaitUntil([&] { return !service->Channel().IsOpen(); }));
    EXPECT_FALSE(host.HasStatus("Connection to Skyledger Lost."));
}

TEST_F(OnlineServiceTest, SenderFromAnotherHostIsIgnored) {
    LogIn();
    CTestTalker mallory("mallory", ircPort, "127.0.0.2");
    ASSERT_TRUE(mallory.WaitRegistered());
    mallory.Say("ks1", "255_201 0");
    // Nothing is sent back to an ignored sender, so the trace line is the sign that the message
    // was handled.
    ASSERT_TRUE(WaitUntil([&] { return trace.Contains("Ignored remote command from mallory!"); }));
    // Delivers events still queued, so a command on its way to the engine would show up in the
    // checks below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(engine->commands.empty());
    EXPECT_TRUE(service->Channel().Protocol().Talkers().empty());
}

TEST_F(OnlineServiceTest, RelayPageForwardsCommandsAndShowsTheAnswers) {
    // The service's own chat connection comes up independently of the login. Posting before it is
    // there would leave the relay without a way to forward the command.
    ASSERT_TRUE(WaitUntil([&] {
        return Get("/relay/answers").find("(connected to the chat server") != std::string::npos;
    })) << Get("/relay/answers")
        << ledger.output;
    LogIn();
    const std::string token = test::PageToken(Get("/?email=me%40example.com"));
    ASSERT_FALSE(token.empty());
    httplib::Client client("127.0.0.1", servicePort);
    // The form fields tag=3, code=73 and arg=0 reach the engine as {73, 3, 0}; the token is the
    // one the service put into its page.
    auto posted = client.Post("/relay", "email=me%40example.com&tag=3&code=73&arg=0&token=" + token,
                              "application/x-www-form-urlencoded");
    ASSERT_TRUE(posted);
    // 303 sends the browser on to another page, so the answer has to be looked up separately.
    EXPECT_EQ(posted->status, 303);
    ASSERT_TRUE(WaitUntil([&] {
        return Get("/relay/answers").find("ks1: 3_73 SyncUpdate") != std::string::npos;
    })) << Get("/relay/answers")
        << ledger.output;
    EXPECT_EQ(engine->commands.at(0), (std::array<int, 3>{73, 3, 0}));
    EXPECT_NE(Get("/").find("ks1: 3_73 SyncUpdate"), std::string::npos);
}

// A page on another site, open in the same browser, must not command the tags.
TEST_F(OnlineServiceTest, RelayRefusesPostsWithoutThePageTokenOrFromAnotherSite) {
    ASSERT_TRUE(WaitUntil([&] {
        return Get("/relay/answers").find("(connected to the chat server") != std::string::npos;
    })) << Get("/relay/answers");
    LogIn();
    const std::string token = test::PageToken(Get("/?email=me%40example.com"));
    ASSERT_FALSE(token.empty());
    const std::string own = "http://127.0.0.1:" + std::to_string(servicePort);
    const std::string form = "email=me%40example.com&tag=3&code=73&arg=0";
    struct Case {
        const char* name;
        std::string body;
        httplib::Headers headers;
    };
    // Each case departs from the accepted post in one point. The first three have a missing, empty
    // or wrong token of the right length; the last three carry the valid token, so their refusal
    // must come from the header.
    const std::vector<Case> refused = {
        {"no token", form, {}},
        {"empty token", form + "&token=", {}},
        {"another start's token", form + "&token=" + std::string(token.size(), '0'), {}},
        {"foreign origin", form + "&token=" + token, {{"Origin", "http://evil.example"}}},
        {"opaque origin", form + "&token=" + token, {{"Origin", "null"}}},
        {"foreign host",
         form + "&token=" + token,
         {{"Host", "evil.example:" + std::to_string(servicePort)}}},
    };
    httplib::Client client("127.0.0.1", servicePort);
    for (const Case& c : refused) {
        auto posted = client.Post("/relay", c.headers, c.body, "application/x-www-form-urlencoded");
        // Tells a missing response from a refusal, so a dropped connection does not count as a
        // 403.
        ASSERT_TRUE(posted) << c.name;
        EXPECT_EQ(posted->status, 403) << c.name;
    }
    // A page re-pointed at this machine is refused its reads too.
    auto read = client.Get("/relay/answers", {{"Host", "evil.example"}});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 403);

    // The service's own page is obeyed; it is the only command the program receives.
    auto posted = client.Post("/relay", {{"Origin", own}}, form + "&token=" + token,
                              "application/x-www-form-urlencoded");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 303);
    ASSERT_TRUE(WaitUntil([&] {
        return Get("/relay/answers").find("ks1: 3_73 SyncUpdate") != std::string::npos;
    })) << Get("/relay/answers");
    // The accepted command was sent last and has been answered, so a refused one that had slipped
    // through would stand before it in the list.
    EXPECT_EQ(engine->commands, (std::vector<std::array<int, 3>>{{73, 3, 0}}));
}

TEST_F(OnlineServiceTest, AlertEmailIsRecordedByTheService) {
    // The switch lies outside the fixture and would carry over to later tests, so it is turned off
    // again below.
    SetEnableEmails(true);
    service->SendAlertEmail("me@example.com", "Front Door & Co", 2);
    ASSERT_TRUE(WaitUntil([&] { return host.HasStatus("Email sent"); }));
    SetEnableEmails(false);
    // The & in the tag name must arrive as part of the name and not split the request's fields.
    EXPECT_EQ(Get("/dev/mails"), "me@example.com\t2\tFront Door & Co\n");
}

TEST_F(OnlineServiceTest, LogoutClosesTheChatConnection) {
    LogIn();
    ASSERT_TRUE(service->Channel().IsOpen());
    // The window's own short wait is not what is tested here: a loaded service answers late.
    EXPECT_TRUE(service->Logout(true, 15000));
    // Checked without a wait: the channel must already be closed when Logout returns.
    EXPECT_FALSE(service->Channel().IsOpen());
    EXPECT_NE(Get("/").find("logged out"), std::string::npos);
}

TEST_F(OnlineServiceTest, WrongPasswordShowsTheServiceErrorAndUploadsGoOn) {
    // Replaces the account set in SetUp before the first request goes out.
    service->SetAccount("me@example.com", "wrong");
    service->Login(table);
    ASSERT_TRUE(WaitUntil([&] { return host.HasStatus("Failed to connect with Skyledger"); }));
    ASSERT_EQ(host.boxes.size(), 1u);
    // The box shows the service's response body as it came, followed by the HTTP status on its own
    // line.
    EXPECT_EQ(host.boxes[0].first,
              "{\"Message\":\"Invalid e-mail address or password.\"}\n(Http Status 401)");
    EXPECT_FALSE(service->Channel().IsOpen());
    // Still sent; refused like the login, it is a failed upload.
    service->UploadTag(table[0], 9);
    EXPECT_TRUE(WaitUntil([&] { return host.HasStatus(FormatConnectError(401, "Unauthorized")); }))
        << ledger.output;
    // Looked at after the error has been shown, when the upload's outcome is known.
    EXPECT_FALSE(host.HasStatus("Uploaded a tag information to Skyledger"));
}

TEST_F(OnlineServiceTest, ServiceDownGivesTheConnectErrorAndLaterRequestsStillWork) {
    service->SetServiceUrl(QUrl(QString("http://127.0.0.1:%1").arg(test::ClosedPort())));
    service->Login(table);
    ASSERT_TRUE(WaitUntil([&] { return !host.status.empty(); }));
    // rfind with position 0 tests for a prefix; the error details after it are left open.
    EXPECT_EQ(
        host.status[0].rfind("Skyledger connect error: Internet connection failed with error ", 0),
        0u)
        << host.status[0];
    // The same service object is pointed back at the running service, so the login also shows that
    // the failed request left nothing behind that blocks later ones.
    service->SetServiceUrl(QUrl(QString("http://127.0.0.1:%1").arg(servicePort)));
    LogIn();
}

}  // namespace
}  // namespace kestrova
