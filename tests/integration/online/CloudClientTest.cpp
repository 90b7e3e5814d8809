// The HTTP client and the chat channel against stand-ins played by the test: an in-process HTTP
// service and a chat server on loopback.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <array>
#include <cstdlib>
#include <random>

#include "online/CloudBodies.h"
#include "online/CloudService.h"
#include "online/IrcChannel.h"
#include "online/OnlineTexts.h"
#include "online/OwnVersion.h"
#include "online/ServiceQueries.h"
#include "tests/integration/online/OnlineTestSupport.h"

namespace kestrova {
namespace {

using test::CFakeChatServer;
using test::CFakeHost;
using test::CFakeService;
using test::CTraceCapture;
using test::WaitUntil;

// Checks the HTTP client and the chat channel by what goes over the wire and by what the host is
// told: status lines, message boxes and version offers. The first fixture goes through the cloud
// service, with Serve putting up an HTTP answer before the request starts. The second has a
// connected channel and builds clients directly, so that an upload's outcome can be matched with
// the chat users waiting for it. Requests run on the event loop, so a test first waits for a
// status line, received text or the release of the clients and then looks at the rest.
const std::string kLoginOk =
    R"({"d":{"__type":"Skyledger.IRCConnectInformation","nick":"ks1","port":PORT,"server":"127.0.0.1"}})";

// The port is known only once the chat server listens, so it is filled in here: 40123 gives
// "port":40123, a bare number. The search tells case apart and so passes over the key port in
// front of it.
std::string LoginReplyFor(quint16 port) {
    std::string reply = kLoginOk;
    reply.replace(reply.find("PORT"), 4, std::to_string(port));
    return reply;
}

// Returned by value. A call such as OneTag(1, "a")[0] hands out a tag of a table that is gone at
// the end of the statement, so the receiver has to take what it needs before it returns.
CTagTable OneTag(int id, const std::string& name) {
    CTagTable table;
    CTagInfo tag;
    tag.ID = id;
    tag.Name = name;
    tag.batADCout = 180;
    table.Append(tag);
    return table;
}

// A service whose every answer is the given status and body.
struct FixedAnswer {
    FixedAnswer(int s, std::string b, std::string l = {})
        : status(s), body(std::move(b)), location(std::move(l)) {}
    int status;
    std::string body;
    std::string location;
};

class CloudClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::App();
        service = std::make_unique<CCloudService>(&host);
        service->SetAccount("me@example.com", "secret");
    }
    // Fails a test that leaves a client behind. The service stays until the clients have been
    // asked for.
    void TearDown() override {
        EXPECT_TRUE(test::AllClientsReleased());
        service.reset();
    }

    std::unique_ptr<CFakeService> Serve(FixedAnswer answer) {
        auto fake = std::make_unique<CFakeService>(
            [answer](const httplib::Request&, httplib::Response& res) {
                res.status = answer.status;
                if (!answer.location.empty()) res.set_header("Location", answer.location);
                res.set_content(answer.body, "application/json; charset=utf-8");
            });
        service->SetServiceUrl(fake->Url());
        return fake;
    }

    // Counts from the last clear of host.status, so a test that waits again either clears it or
    // asks for a higher count.
    bool WaitForStatusCount(size_t count) {
        return WaitUntil([&] { return host.status.size() >= count; });
    }

    CFakeHost host;
    std::unique_ptr<CCloudService> service;
};

TEST_F(CloudClientTest, LoginPostsTheBodyAndConnectsToTheChatServerItNames) {
    CFakeChatServer chat;
    auto fake = Serve({200, LoginReplyFor(chat.Port())});
    CTagTable table = OneTag(12, "Keys");
    service->Login(table);
    ASSERT_TRUE(chat.WaitForReceived("USER ks1 * * :ks1\r\nNICK ks1\r\n"));
    // The wait ends when the text has come; the comparison then shows that nothing was sent before
    // or beside it.
    EXPECT_EQ(chat.received, "USER ks1 * * :ks1\r\nNICK ks1\r\n");
    ASSERT_EQ(fake->SeenRequests().size(), 1u);
    const CFakeService::Seen seen = fake->SeenRequests()[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/quillonManager.asmx/ManagerLogin");
    EXPECT_EQ(seen.body, SyncAllBody("me@example.com", "secret", table.records()));
    EXPECT_EQ(seen.contentType, "application/json; charset=utf-8");
    EXPECT_EQ(seen.userAgent, "Kestrova");
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_TRUE(service->Channel().IsOpen());
}

TEST_F(CloudClientTest, LoginRepliesThatAreNoChatServer) {
    // 600 bytes from 1 to 255 with a single NUL put in at index 40, so the cut at 40 can come from
    // nothing but that byte. The fixed seed gives the same bytes in each run.
    std::string garbage(600, '\0');
    std::mt19937 random(7);
    for (char& c : garbage) c = char(random() % 255 + 1);
    garbage[40] = '\0';  // the text ends at the first NUL
    struct Case {
        const char* what;
        FixedAnswer answer;
        std::string boxText;
    };
    // The box shows at most 511 characters of the body, then the status: 511 stay whole and 512
    // lose one. Status 200 is no success by itself, as the empty body and the other __type show.
    const std::vector<Case> cases = {
        {"empty", {200, ""}, "\n(Http Status 200)"},
        {"another type",
         {200, R"({"d":{"__type":"Skyledger.Other"}})"},
         R"({"d":{"__type":"Skyledger.Other"}})"
         "\n(Http Status 200)"},
        {"error status",
         {401, R"({"Message":"Invalid"})"},
         R"({"Message":"Invalid"})"
         "\n(Http Status 401)"},
        {"511 bytes", {500, std::string(511, 'x')}, std::string(511, 'x') + "\n(Http Status 500)"},
        {"512 bytes", {500, std::string(512, 'x')}, std::string(511, 'x') + "\n(Http Status 500)"},
        {"1 MB", {200, std::string(1 << 20, 'y')}, std::string(511, 'y') + "\n(Http Status 200)"},
        {"binary", {200, garbage}, garbage.substr(0, 40) + "\n(Http Status 200)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The host is shared by the cases; leftovers of one would end the next one's wait at once.
        host.status.clear();
        host.boxes.clear();
        auto fake = Serve(c.answer);
        service->Login(OneTag(1, "a"));
        ASSERT_TRUE(WaitForStatusCount(1));
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].first, c.boxText);
        EXPECT_EQ(host.boxes[0].second, "Skyledger returned error");
        EXPECT_EQ(host.status, std::vector<std::string>{"Failed to connect with Skyledger"});
        EXPECT_FALSE(service->Channel().IsOpen());
        EXPECT_TRUE(test::AllClientsReleased());
    }
}

// Counterpart of the 1 MB error case: the login object is about a hundred characters, well inside
// the part that is scanned, so the length of the rest does not matter.
TEST_F(CloudClientTest, OnlyTheFirst511BytesAreScanned) {
    CFakeChatServer chat;
    // A good object padded to a megabyte connects; the padding is never read.
    auto fake = Serve({200, LoginReplyFor(chat.Port()) + std::string(1 << 20, ' ')});
    service->Login(CTagTable());
    EXPECT_TRUE(chat.WaitForReceived("NICK ks1\r\n"));
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(CloudClientTest, ServiceDownShowsTheConnectErrorOnlyWhileTheStatusBarIsEnabled) {
    service->SetServiceUrl(QUrl(QString("http://127.0.0.1:%1").arg(test::ClosedPort())));
    service->Login(OneTag(1, "a"));
    ASSERT_TRUE(WaitForStatusCount(1));
    EXPECT_EQ(host.status[0],
              FormatConnectError(QNetworkReply::ConnectionRefusedError, "Connection refused"));
    EXPECT_TRUE(test::AllClientsReleased());

    host.status.clear();
    host.enabled = false;
    service->UploadTag(OneTag(1, "a")[0], 9);
    service->SyncAll(OneTag(1, "a"), 202);
    // With the status bar off there is no text to wait for, so the release of the clients marks
    // the end of both uploads.
    EXPECT_TRUE(test::AllClientsReleased());
    EXPECT_TRUE(host.status.empty());
}

// A wrong scheme, no scheme at all and a missing host. There is no wait before the check, so the
// error has to be reported before UploadTag returns.
TEST_F(CloudClientTest, UnusableServiceAddressFailsAtOnce) {
    for (const char* address : {"ftp://127.0.0.1/", "not a url", "http://"}) {
        host.status.clear();
        service->SetServiceUrl(QUrl(QString::fromLatin1(address)));
        service->UploadTag(OneTag(1, "a")[0], 9);
        ASSERT_EQ(host.status.size(), 1u) << address;
        EXPECT_EQ(host.status[0].rfind("Internet connection failed with error 301: ", 0), 0u)
            << host.status[0];
    }
}

TEST_F(CloudClientTest, UploadTextsWithoutATalker) {
    auto fake = Serve({200, R"({"d":null})"});
    service->UploadTag(OneTag(4, "a")[0], 9);
    ASSERT_TRUE(WaitForStatusCount(1));
    EXPECT_EQ(host.status.back(), "Uploaded a tag information to Skyledger");
    service->SyncAll(OneTag(4, "a"), 202);
    ASSERT_TRUE(WaitForStatusCount(2));
    EXPECT_EQ(host.status.back(), "Uploaded all tag information to Skyledger");
    auto seen = fake->SeenRequests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/quillonManager.asmx/ManagerUpdate");
    EXPECT_EQ(seen[1].target, "/quillonManager.asmx/ManagerUpdateAll");
}

TEST_F(CloudClientTest, TwoUploadsBackToBackAreIndependent) {
    auto fake = Serve({200, R"({"d":null})"});
    service->UploadTag(OneTag(1, "a")[0], 9);
    service->UploadTag(OneTag(2, "b")[0], 9);
    // Taken before the test waits on the event loop, so both clients are still registered.
    EXPECT_EQ(CCloudHandleMap::Instance().Size(), 2u);
    ASSERT_TRUE(WaitForStatusCount(2));
    EXPECT_EQ(fake->SeenRequests().size(), 2u);
}

TEST_F(CloudClientTest, DontConnectSkipsLoginsAndUploadsButNotLogout) {
    auto fake = Serve({200, R"({"d":null})"});
    service->SetDontConnect(true);
    service->Login(OneTag(1, "a"));
    service->SyncAll(OneTag(1, "a"), 202);
    service->UploadTag(OneTag(1, "a")[0], 9);
    // Nothing at exit either: this run did not log in.
    EXPECT_FALSE(service->LogoutAtExit(10000));
    EXPECT_EQ(CCloudClient::LiveCount(), 0);
    // Switching the service off from the dialog ends the session that was logged in.
    EXPECT_TRUE(service->Logout(true, 10000));
    auto seen = fake->SeenRequests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/quillonManager.asmx/ManagerLogout");
    // Bare keys and single quotes: the service is sent this text exactly, which a strict JSON
    // writer would not produce.
    EXPECT_EQ(seen[0].body, "{email:'me@example.com',password:'secret'}");
}

TEST_F(CloudClientTest, NoLogoutWithoutAnAccount) {
    // The first element spells out its type so that the compiler can deduce the list's; the other
    // two then convert to it. They cover no account, no password and no address.
    for (auto [email, password] : {std::pair{"", ""}, {"me@example.com", ""}, {"", "secret"}}) {
        service->SetAccount(email, password);
        EXPECT_FALSE(service->Logout(true, 10000));
        EXPECT_FALSE(service->LogoutAtExit(10000));
        service->Logout(false);
        // No request was even made: every request is a client until it has ended.
        EXPECT_EQ(CCloudClient::LiveCount(), 0) << email << " / " << password;
    }
}

// A logout at exit that cannot be answered must not hold the exit for its whole wait.
TEST_F(CloudClientTest, FailedOrRefusedLogoutCompletesAtOnce) {
    struct Case {
        const char* name;
        int status;  // 0: nobody listens
    };
    for (const Case& c :
         {Case{"unreachable", 0}, Case{"refused 401", 401}, Case{"service error 500", 500}}) {
        std::unique_ptr<CFakeService> fake;
        if (c.status) {
            fake = Serve({c.status, R"({"Message":"no"})"});
        } else {
            service->SetServiceUrl(QUrl(QString("http://127.0.0.1:%1").arg(test::ClosedPort())));
        }
        QElapsedTimer clock;
        clock.start();
        // Completed, not timed out: the wait is far longer than any answer takes.
        EXPECT_TRUE(service->LogoutAtExit(60000)) << c.name;
        // Half the wait: enough room for a slow machine and still proof that the timeout did not
        // end it.
        EXPECT_LT(clock.elapsed(), 30000) << c.name;
        EXPECT_TRUE(test::AllClientsReleased()) << c.name;
    }
}

TEST_F(CloudClientTest, LogoutThatGetsNoReplyEndsByItsTimeout) {
    // Accepts the connection and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    service->SetServiceUrl(QUrl(QString("http://127.0.0.1:%1").arg(silent.serverPort())));
    // The connection is accepted by the system, so the request waits for a reply until the 300 ms
    // are over, and false says that it did not complete.
    EXPECT_FALSE(service->Logout(true, 300));
    // Its request is still under way; the client goes once the connection does.
    ASSERT_TRUE(WaitUntil([&] { return silent.hasPendingConnections(); }));
    // Ends the open request; otherwise the client would still be there when TearDown asks for its
    // release.
    silent.nextPendingConnection()->abort();
}

TEST_F(CloudClientTest, EmailAlertOutcomes) {
    SetEnableEmails(true);
    struct Case {
        FixedAnswer answer;
        std::string status;
    };
    // 200 and 302 count as sent, 404 and 500 do not. Following the redirect would lead to a port
    // other than the test service's, so the 302 case would not end as it does.
    const std::vector<Case> cases = {
        {{200, "OK"}, "Email sent"},
        {{302, "", "http://127.0.0.1:1/elsewhere"}, "Email sent"},  // not followed
        {{500, "oops"}, "Email not sent: HTTP status 500"},
        {{404, ""}, "Email not sent: HTTP status 404"},
    };
    for (const Case& c : cases) {
        host.status.clear();
        auto fake = Serve(c.answer);
        service->SendAlertEmail("me@example.com", "Front Door & Co=1%", 220);
        ASSERT_TRUE(WaitForStatusCount(1));
        EXPECT_EQ(host.status[0], c.status);
        auto seen = fake->SeenRequests();
        ASSERT_EQ(seen.size(), 1u);
        // Each character that has a meaning in a query is escaped: space, &, = and % become %20,
        // %26, %3D and %25. An unescaped & would end the tag name after Front Door.
        EXPECT_EQ(
            seen[0].target,
            "/emailer.aspx?to=me%40example.com&flag=220&tagName=Front%20Door%20%26%20Co%3D1%25");
        EXPECT_EQ(seen[0].pragma, "no-cache");
    }

    host.status.clear();
    service->SetServiceUrl(QUrl(QString("http://127.0.0.1:%1").arg(test::ClosedPort())));
    host.enabled = false;  // e-mail texts do not depend on the status bar
    service->SendAlertEmail("me@example.com", "x", 1);
    ASSERT_TRUE(WaitForStatusCount(1));
    EXPECT_EQ(host.status[0],
              FormatEmailNotSent(QNetworkReply::ConnectionRefusedError, "Connection refused"));

    SetEnableEmails(false);
    host.status.clear();
    service->SendAlertEmail("me@example.com", "x", 1);
    EXPECT_EQ(CCloudClient::LiveCount(), 0);
    EXPECT_TRUE(host.status.empty());
}

TEST_F(CloudClientTest, VersionCheck) {
    char own[64];
    // The answer is two hexadecimal numbers, a text and, after #, an address. With this program's
    // own numbers there is nothing to offer.
    std::snprintf(own, sizeof own, "%x %x Same#http://x/y", kOwnVersionMostSignificant,
                  kOwnVersionLeastSignificant);
    {
        auto fake = Serve({200, own});
        service->CheckVersion(false);
        ASSERT_TRUE(WaitForStatusCount(1));
        EXPECT_EQ(host.status[0], "This version is up to date.");
        EXPECT_EQ(fake->SeenRequests().at(0).target,
                  VersionCheckPath(kOwnVersionMostSignificant, kOwnVersionLeastSignificant));
    }
    {
        // ffff0001 does not fit a signed 32-bit number, so it must be parsed as unsigned.
        auto fake = Serve({200, "ffff0001 2 Older or newer#http://127.0.0.1/k"});
        service->CheckVersion(true);
        ASSERT_TRUE(WaitUntil([&] { return !host.offers.empty(); }));
        EXPECT_EQ(host.offers[0].first,
                  (VersionOffer{0xffff0001, 2, "Older or newer", "http://127.0.0.1/k"}));
        EXPECT_TRUE(host.offers[0].second);
    }
    {
        host.status.clear();
        // Without the # there is no address and so no offer. The count of 1 below is still the
        // offer of the block before, as the host is shared.
        auto fake = Serve({200, "1 2 no address"});
        service->CheckVersion(true);
        EXPECT_TRUE(test::AllClientsReleased());
        EXPECT_TRUE(host.status.empty());
        EXPECT_EQ(host.offers.size(), 1u);
    }
}

TEST(ServiceUrlFromSetting, EnvironmentOverridesTheSetting) {
    const char* saved = std::getenv("KESTROVA_SERVICE_URL");
    // Copied, because the pointer from getenv may be no good once the variable is changed.
    // Afterwards saved serves only to tell unset from empty.
    std::string keep = saved ? saved : "";
    unsetenv("KESTROVA_SERVICE_URL");
    EXPECT_EQ(ServiceUrlFromSetting("https://ledger.example:8443/base"),
              QUrl("https://ledger.example:8443/base"));
    EXPECT_EQ(ServiceUrlFromSetting(""), QUrl(kDefaultServiceUrl));
    setenv("KESTROVA_SERVICE_URL", "http://127.0.0.1:18081", 1);
    EXPECT_EQ(ServiceUrlFromSetting("https://ledger.example"), QUrl("http://127.0.0.1:18081"));
    if (saved) {
        setenv("KESTROVA_SERVICE_URL", keep.c_str(), 1);
    } else {
        unsetenv("KESTROVA_SERVICE_URL");
    }
}

// The channel against a chat server played by the test.
class ChatChannelTest : public ::testing::Test {
protected:
    // Leaves the channel connected with its registration sent, so the tests start from a known
    // point in chat.received.
    void SetUp() override {
        test::App();
        channel.SetHost(&host);
        ASSERT_TRUE(channel.Connect("127.0.0.1", chat.Port(), "ks1"));
        ASSERT_TRUE(chat.WaitForPeer());
        ASSERT_TRUE(chat.WaitForReceived("NICK ks1\r\n"));
    }

    bool WaitForStatus(size_t count) {
        return WaitUntil([&] { return host.status.size() >= count; });
    }

    // Declared in this order so that the channel goes first and the trace and the host it reports
    // to are still there.
    CTraceCapture trace;
    CFakeHost host;
    CFakeChatServer chat;
    CIrcChannel channel;
};

TEST_F(ChatChannelTest, PingPongAndRemoteCommandRoundTrip) {
    QSignalSpy commands(&channel, &CIrcChannel::RemoteCommand);
    chat.Send("PING :irc.kestrova.test\r\n");
    // Compared byte for byte: the channel's answer has two spaces and the carriage return twice.
    ASSERT_TRUE(chat.WaitForReceived("PONG  :irc.kestrova.test\r\r\n"));
    EXPECT_TRUE(host.HasStatus("Connected to Skyledger"));

    chat.Send(":alice!~a@127.0.0.1 PRIVMSG ks1 :12_68 110\r\n");
    ASSERT_TRUE(WaitUntil([&] { return commands.count() == 1; }));
    // The text has slave id, command and argument, 12_68 110, while the signal carries the command
    // first: 68, 12, 110.
    EXPECT_EQ(commands[0], (QList<QVariant>{68, 12, 110}));
    EXPECT_TRUE(channel.ReplyToTalker(12, 68, "SyncUpdate"));
    EXPECT_TRUE(chat.WaitForReceived("PRIVMSG alice :12_68 SyncUpdate\r\n"));
}

TEST_F(ChatChannelTest, UploadRepliesAnswerTheTalker) {
    CFakeService fake([](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"d\":null}", "application/json");
    });
    // Clients are made directly with this setup and with new; nobody here deletes them, and
    // AllClientsReleased checks that they go by themselves.
    CCloudSetup setup;
    QNetworkAccessManager network;
    setup.network = &network;
    setup.host = &host;
    setup.channel = &channel;
    setup.serviceUrl = fake.Url();

    // Three users wait under different keys: one tag's command, the whole list with 255 and events
    // with 256. An upload finds its user by this pair of id and command.
    chat.Send(
        ":alice!a@127.0.0.1 PRIVMSG ks1 :12_68 110\r\n"
        ":bob!b@127.0.0.1 PRIVMSG ks1 :255_170 0\r\n"
        ":carol!c@127.0.0.1 PRIVMSG ks1 :256_9 0\r\n");
    // Handed to the program: only then does an upload count as their outcome.
    QSignalSpy commands(&channel, &CIrcChannel::RemoteCommand);
    ASSERT_TRUE(WaitUntil([&] { return commands.count() == 3; }));
    EXPECT_EQ(channel.Protocol().Talkers().size(), 3u);
    host.status.clear();

    CTagInfo tag = OneTag(12, "Keys")[0];
    (new CCloudClient(setup))->UploadTag("me@example.com", "secret", tag, 68);
    ASSERT_TRUE(chat.WaitForReceived("PRIVMSG alice :12_68 SyncUpdate\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return host.status.size() == 1; }));
    EXPECT_EQ(host.status[0], "Executed a command from Skyledger");

    (new CCloudClient(setup))->SyncAll(false, "me@example.com", "secret", OneTag(12, "Keys"), 170);
    ASSERT_TRUE(chat.WaitForReceived("PRIVMSG bob :255_170 SyncUpdateAll\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return host.status.size() == 2; }));
    EXPECT_EQ(host.status[1], "Executed a command from Skyledger");

    // An event upload answers the event subscriber and shows nothing.
    (new CCloudClient(setup))->UploadTag("me@example.com", "secret", tag, 9);
    // The tag's slave id 12 is the answer here, in place of a SyncUpdate text.
    ASSERT_TRUE(chat.WaitForReceived("PRIVMSG carol :256_9 12\r\n"));
    EXPECT_TRUE(test::AllClientsReleased());
    EXPECT_EQ(host.status.size(), 2u);
}

// An upload the service answers with an error stored nothing: it fails like one that never
// reached the service, and the talker waiting for it hears nothing.
TEST_F(ChatChannelTest, UploadsTheServiceRefusesAreFailuresAndAnswerNobody) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"refused", 401, R"({"Message":"Invalid e-mail address or password."})", "Unauthorized"},
        {"forbidden", 403, "", "Forbidden"},
        {"service error", 500, "oops", "Internal Server Error"},
        {"long error page", 500, std::string(4096, 'x'), "Internal Server Error"},
    };
    QNetworkAccessManager network;
    QSignalSpy commands(&channel, &CIrcChannel::RemoteCommand);
    chat.Send(
        ":alice!a@127.0.0.1 PRIVMSG ks1 :12_68 110\r\n"
        ":bob!b@127.0.0.1 PRIVMSG ks1 :255_170 0\r\n");
    ASSERT_TRUE(WaitUntil([&] { return commands.count() == 2; }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFakeService fake([&c](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "application/json");
        });
        CCloudSetup setup;
        setup.network = &network;
        setup.host = &host;
        setup.channel = &channel;
        setup.serviceUrl = fake.Url();
        // Uses the format for a failed connection, with the HTTP status in the place of the
        // network error.
        const std::string failed = FormatConnectError(c.status, c.reason);

        host.status.clear();
        (new CCloudClient(setup))->UploadTag("me@example.com", "secret", OneTag(12, "K")[0], 68);
        ASSERT_TRUE(WaitForStatus(1));
        EXPECT_EQ(host.status, std::vector<std::string>{failed});
        (new CCloudClient(setup))->SyncAll(false, "me@example.com", "secret", OneTag(12, "K"), 170);
        ASSERT_TRUE(WaitForStatus(2));
        EXPECT_EQ(host.status, (std::vector<std::string>{failed, failed}));
        EXPECT_TRUE(test::AllClientsReleased());
        // Finds SyncUpdateAll as well, so neither user may have been answered.
        EXPECT_EQ(chat.received.find("SyncUpdate"), std::string::npos) << chat.received;
        EXPECT_EQ(channel.Protocol().Talkers().size(), 2u);

        // As for a service out of reach, the status bar shows nothing while it is disabled.
        host.status.clear();
        host.enabled = false;
        (new CCloudClient(setup))->UploadTag("me@example.com", "secret", OneTag(12, "K")[0], 68);
        EXPECT_TRUE(test::AllClientsReleased());
        EXPECT_TRUE(host.status.empty());
        host.enabled = true;
        // The two reported uploads and the silent one all reached the service.
        EXPECT_EQ(fake.SeenRequests().size(), 3u);
    }
    // The talkers are still waiting: the next upload that is stored answers them.
    CFakeService stored([](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    CCloudSetup setup;
    setup.network = &network;
    setup.host = &host;
    setup.channel = &channel;
    setup.serviceUrl = stored.Url();
    (new CCloudClient(setup))->UploadTag("me@example.com", "secret", OneTag(12, "K")[0], 68);
    EXPECT_TRUE(test::AllClientsReleased());
    EXPECT_TRUE(chat.WaitForReceived("PRIVMSG alice :12_68 SyncUpdate\r\n"));
}

// bob repeats alice's tag and command while she waits, so he is not recorded; his copy fails.
// That failure is his, not hers: she is not told "Err" and keeps waiting for her own answer.
TEST_F(ChatChannelTest, AFailedCopyOfAWaitingCommandDoesNotAnswerItsFirstSender) {
    std::vector<std::array<int, 3>> commands;
    // As the engine does: a beep choice it does not know is answered at once.
    QObject::connect(&channel, &CIrcChannel::RemoteCommand,
                     [&](int code, int slaveId, int argument) {
                         commands.push_back({code, slaveId, argument});
                         if (argument == 7) channel.ReplyToTalker(slaveId, code, "Err");
                     });
    chat.Send(
        ":alice!a@127.0.0.1 PRIVMSG ks1 :12_68 110\r\n"
        ":bob!b@127.0.0.1 PRIVMSG ks1 :12_68 7\r\n"
        ":carol!c@127.0.0.1 PRIVMSG ks1 :13_68 7\r\n");
    ASSERT_TRUE(WaitUntil([&] { return commands.size() == 3; }));
    // carol was recorded: her own failure is answered to her.
    ASSERT_TRUE(chat.WaitForReceived("PRIVMSG carol :13_68 Err\r\n"));
    EXPECT_EQ(chat.received.find("alice"), std::string::npos) << chat.received;
    EXPECT_EQ(chat.received.find("bob"), std::string::npos) << chat.received;
    ASSERT_EQ(channel.Protocol().Talkers().size(), 1u);
    EXPECT_EQ(channel.Protocol().Talkers().begin()->second.nick, "alice");

    // Her beep's upload answers her.
    EXPECT_TRUE(channel.AnswerUpload(12, 68, "SyncUpdate", channel.DispatchedSequence()));
    EXPECT_TRUE(chat.WaitForReceived("PRIVMSG alice :12_68 SyncUpdate\r\n"));
}

TEST_F(ChatChannelTest, ServerClosingShowsConnectionLost) {
    chat.Peer()->close();
    ASSERT_TRUE(WaitUntil([&] { return !channel.IsOpen(); }));
    // The whole list is compared, so the loss is told once and nothing else is.
    EXPECT_EQ(host.status, std::vector<std::string>{"Connection to Skyledger Lost."});
    // A reply on the closed connection is lost, but the talker is gone all the same.
    EXPECT_FALSE(channel.ReplyToTalker(1, 2, "x"));
}

TEST_F(ChatChannelTest, LinesWithoutLineFeedsAreDroppedAndTheChannelGoesOn) {
    const std::string flood(1 << 20, 'z');
    chat.Send(flood + ":alice!a@127.0.0.1 PRIVMSG ks1 :12_73 0\r\n");
    // More than the flood's size means that reading has got past it, at least in part; the PING
    // sent afterwards shows that the channel goes on from the next line.
    ASSERT_TRUE(WaitUntil([&] { return channel.ReceivedBytes() > qint64(flood.size()); }, 60000));
    chat.Send("PING :after\r\n");
    EXPECT_TRUE(chat.WaitForReceived("PONG  :after\r\r\n"));
    // One line, dropped whole (the command at its end too), and traced once.
    EXPECT_EQ(trace.Count("IRC line longer than 512 bytes dropped"), 1u);
    EXPECT_TRUE(channel.Protocol().Talkers().empty());
    EXPECT_TRUE(channel.IsOpen());
}

// The bytes of a stream reach the program in separate receipts, cut where the test chooses.
TEST_F(ChatChannelTest, CommandsAndForgedPrefixesAcrossReadBoundaries) {
    QSignalSpy commands(&channel, &CIrcChannel::RemoteCommand);
    const std::string first = ":alice!a@127.0.0.1 PRIVMSG ks1 :hello\r\n";
    const std::string command = ":bob!b@127.0.0.1 PRIVMSG ks1 :12_68 120\r\n";
    // The forged prefix sits in the middle of mallory's line, where it is plain text unless a cut
    // makes it look like the start of a line.
    const std::string forged = ":mallory!m@127.0.0.2 PRIVMSG ks1 :" + std::string(40, 'x') +
                               ":alice!x@127.0.0.1 PRIVMSG ks1 :3_68 110\r\n";
    const std::string stream = first + command + forged;
    const size_t inCommand = first.size() + command.size() - 4;  // between "12" and "0"
    const size_t atForgery = first.size() + command.size() + forged.find(":alice");
    qint64 sent = 0;
    int round = 0;
    // The cuts fall inside bob's argument, right before the forged prefix, between his carriage
    // return and line feed, and after the first byte.
    for (size_t cut : {inCommand, atForgery, first.size() + command.size() - 1, size_t(1)}) {
        for (const std::string& piece : {stream.substr(0, cut), stream.substr(cut)}) {
            chat.Send(piece);
            sent += qint64(piece.size());
            // The second piece is sent only after the first was read, otherwise both could arrive
            // in one read and the cut would be gone.
            ASSERT_TRUE(WaitUntil([&] { return channel.ReceivedBytes() == sent; })) << cut;
        }
        ++round;
        ASSERT_TRUE(WaitUntil([&] { return commands.count() == round; })) << cut;
        EXPECT_EQ(commands.back(), (QList<QVariant>{68, 12, 120})) << cut;
        // Answering removes bob from the waiting users; left there, the same command in the next
        // round would count as a copy and not be recorded.
        EXPECT_TRUE(channel.ReplyToTalker(12, 68, "Err"));
        EXPECT_EQ(channel.Protocol().Talkers().size(), 0u) << cut;
    }
    // The forged line never counted: mallory's host is not the chat server's.
    EXPECT_EQ(trace.Count("Ignored remote command"), 0u);
    chat.Send("PING :end\r\n");
    ASSERT_TRUE(chat.WaitForReceived("PONG  :end\r\r\n"));
    EXPECT_EQ(commands.count(), round);
}

TEST_F(ChatChannelTest, RefusedRegistrationNamesTheProblemAndCloses) {
    // 433 is the IRC reply for a nickname in use. It comes before any welcome, so the channel
    // gives up with the reason.
    chat.Send(":irc.kestrova.test 433 * ks1 :Nickname already in use\r\n");
    ASSERT_TRUE(WaitUntil([&] { return !channel.IsOpen(); }));
    EXPECT_EQ(host.status, std::vector<std::string>{
                               "Skyledger chat refused the name ks1: it is already in use."});
    // The server's side of the close is no loss of a working connection.
    ASSERT_TRUE(WaitUntil([&] { return chat.Peer()->state() != QAbstractSocket::ConnectedState; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(host.status.size(), 1u);
}

TEST_F(ChatChannelTest, ServerThatNeverReadsCannotGrowOurOutput) {
    chat.reading = false;
    // With one byte of read buffer the server's socket leaves the answers in the system's buffers;
    // when those are full, the channel's output piles up in the program.
    chat.Peer()->setReadBufferSize(1);
    const std::string ping = "PING :" + std::string(400, 'p') + "\r\n";
    std::string burst;
    // Each PING is 408 bytes, below the limit of 512 for a line, and asks for an answer of about
    // that size. A burst has 408,000 bytes, and 40 bursts make about 16 MB.
    for (int i = 0; i < 1000; ++i) burst += ping;
    for (int i = 0; i < 40 && !trace.Contains("Chat server does not read"); ++i) {
        chat.Send(burst);
        WaitUntil(
            [&] { return chat.Peer()->bytesToWrite() == 0 || trace.Contains("does not read"); },
            20000);
    }
    EXPECT_TRUE(trace.Contains("Chat server does not read"));
    EXPECT_LE(channel.PendingOutputBytes(), kChatWriteBacklogMax);
}

TEST(ChatChannel, ConnectFailures) {
    test::App();
    CFakeHost host;
    CIrcChannel channel;
    channel.SetHost(&host);
    // Refused before connecting: port 0, a space in the nickname, a line break that would start a
    // second command, and an empty server name. The return value is the whole report, with no
    // status text.
    EXPECT_FALSE(channel.Connect("127.0.0.1", 0, "ks1"));
    EXPECT_FALSE(channel.Connect("127.0.0.1", 6667, "bad nick"));
    EXPECT_FALSE(channel.Connect("127.0.0.1", 6667, "ks1\r\nQUIT"));
    EXPECT_FALSE(channel.Connect("", 6667, "ks1"));
    EXPECT_TRUE(host.status.empty());
    // Here Connect returns true as the attempt is under way; the refusal comes later through the
    // host.
    ASSERT_TRUE(channel.Connect("127.0.0.1", test::ClosedPort(), "ks1"));
    ASSERT_TRUE(WaitUntil([&] { return !host.status.empty(); }));
    EXPECT_EQ(host.status, std::vector<std::string>{"Failed to connect with Skyledger"});
    EXPECT_FALSE(channel.IsOpen());
}

}  // namespace
}  // namespace kestrova
