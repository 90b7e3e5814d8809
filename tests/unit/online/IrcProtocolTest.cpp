#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "online/IrcProtocol.h"
#include "platform/DebugLog.h"

namespace kestrova {
namespace {

struct Posted {
    uint32_t key;
    int argument;
    bool operator==(const Posted&) const = default;
};

class CFakeHost final : public IIrcProtocolHost {
public:
    void SendToServer(std::string_view bytes) override { sent.emplace_back(bytes); }
    void ShowStatus(const char* text) override { status.emplace_back(text); }
    void PostRemoteCommand(uint32_t key, int argument) override {
        posted.push_back({key, argument});
    }

    std::vector<std::string> sent;
    std::vector<std::string> status;
    std::vector<Posted> posted;
};

// A protocol whose chat server is the loopback one, with the trace captured.
class IrcProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetDebugLogSink([this](std::string_view text) { trace += text; });
        protocol.Senders().SetChatServer("127.0.0.1", {"127.0.0.1"}, true);
    }
    void TearDown() override { SetDebugLogSink({}); }

    CFakeHost host;
    CIrcProtocol protocol{host};
    std::string trace;
};

TEST(TalkerKey, CodeAboveTagAndTheEventKey) {
    EXPECT_EQ(TalkerKey(68, 12), (68u << 16) | 12u);
    EXPECT_EQ(TalkerKey(170, 255), (170u << 16) | 255u);
    EXPECT_EQ(TalkerKey(9, 12), 590080u);
    EXPECT_EQ(TalkerKey(9, 0), 590080u);
    EXPECT_EQ(TalkerKey(0x12345, 0x10007), (0x2345u << 16) | 7u);
}

TEST(ScanRemoteCommand, Table) {
    struct Case {
        const char* message;
        std::optional<RemoteCommandText> expected;
    };
    const std::vector<Case> cases = {
        {"12_68 110", RemoteCommandText{12, 68, 110}},
        {"12_68 110\r", RemoteCommandText{12, 68, 110}},
        {"255_170 0", RemoteCommandText{255, 170, 0}},
        {"256_9 0 trailing words", RemoteCommandText{256, 9, 0}},
        {" 5_68\t  -3", RemoteCommandText{5, 68, -3}},
        {"5_ 68 1", RemoteCommandText{5, 68, 1}},  // scanf's %d skips blanks
        {"5_68", std::nullopt},                    // no argument
        {"5_68 ", std::nullopt},
        {"5 _68 1", std::nullopt},  // '_' must follow the number
        {"5-68 1", std::nullopt},
        {"x_68 1", std::nullopt},
        {"99999999999_68 1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ScanRemoteCommand(c.message), c.expected) << c.message;
}

TEST(PrivmsgParts, MessageNickAndPrefix) {
    const std::string line = ":alice!~a@127.0.0.1 PRIVMSG ks1 :12_68 110\r";
    EXPECT_EQ(PrivmsgMessage(line), "12_68 110\r");
    EXPECT_EQ(TalkerNickOf(line), "alice");
    EXPECT_EQ(PrefixOf(line), "alice!~a@127.0.0.1");
    EXPECT_EQ(PrivmsgMessage("PRIVMSG ks1 12_68 1"), "ks1 12_68 1");  // no colon: all of it
    EXPECT_EQ(PrivmsgMessage("xPRIVMSG"), "");
    EXPECT_EQ(PrivmsgMessage(":a!b@c NOTICE x :1_2 3"), std::nullopt);
    EXPECT_EQ(TalkerNickOf(":server.name PRIVMSG x :1_2 3"), "");
    EXPECT_EQ(TalkerNickOf("!x"), "");
    EXPECT_EQ(PrefixOf("PING :x"), "");
}

TEST(FormatTalkerReply, CommandAndEventForms) {
    EXPECT_EQ(FormatTalkerReply("alice", 12, 68, "SyncUpdate"),
              "PRIVMSG alice :12_68 SyncUpdate\r\n");
    EXPECT_EQ(FormatTalkerReply("bob", 255, 170, "SyncUpdateAll"),
              "PRIVMSG bob :255_170 SyncUpdateAll\r\n");
    EXPECT_EQ(FormatTalkerReply("carol", 12, 9, "ignored"), "PRIVMSG carol :256_9 12\r\n");
}

TEST(IrcRegistration, NickInAllThreePlaces) {
    EXPECT_EQ(IrcRegistration("ks1"), "USER ks1 * * :ks1\r\nNICK ks1\r\n");
}

TEST(IsUsableIrcNick, RejectsWhatWouldBreakACommandLine) {
    for (const char* nick : {"ks1", "a-b_c[]{}|^`\\", "N"})
        EXPECT_TRUE(IsUsableIrcNick(nick)) << nick;
    for (const char* nick :
         {"", "a b", "a\rb", "a\nPRIVMSG x", ":a", "a!b", "a@b", "#chan", "a,b"}) {
        EXPECT_FALSE(IsUsableIrcNick(nick)) << nick;
    }
    EXPECT_FALSE(IsUsableIrcNick(std::string(65, 'n')));
}

TEST(IrcMaskMatch, Wildcards) {
    EXPECT_TRUE(IrcMaskMatch("*!*@relay.example.net", "bob!~b@relay.example.net"));
    EXPECT_TRUE(IrcMaskMatch("BOB!*@*", "bob!x@y"));
    EXPECT_TRUE(IrcMaskMatch("b?b!*", "bab!x@y"));
    EXPECT_TRUE(IrcMaskMatch("*", ""));
    EXPECT_FALSE(IrcMaskMatch("*!*@relay.example.net", "bob!~b@relay.example.net.evil"));
    EXPECT_FALSE(IrcMaskMatch("b?b!*", "bb!x"));
    EXPECT_FALSE(IrcMaskMatch("", "x"));
    // Many stars against a long text stays fast (no exponential backtracking).
    EXPECT_FALSE(IrcMaskMatch(std::string(50, '*') + "x", std::string(5000, 'a')));
}

TEST(CSenderPolicy, HostOfTheChatServerOrAnAllowedMask) {
    CSenderPolicy remote;
    remote.SetChatServer("irc.skyledger.example", {"203.0.113.5"}, false);
    EXPECT_TRUE(remote.Vouches("relay!r@irc.skyledger.example"));
    EXPECT_TRUE(remote.Vouches("relay!r@IRC.Skyledger.Example"));
    EXPECT_TRUE(remote.Vouches("relay!r@203.0.113.5"));
    EXPECT_FALSE(remote.Vouches("mallory!m@198.51.100.7"));
    EXPECT_FALSE(remote.Vouches("relay!r@127.0.0.1"));      // not a loopback server
    EXPECT_FALSE(remote.Vouches("irc.skyledger.example"));  // no user part
    EXPECT_FALSE(remote.Vouches("relay!r@"));
    EXPECT_FALSE(remote.Vouches(""));
    remote.SetAllowMasks({"friend!*@198.51.100.*"});
    EXPECT_TRUE(remote.Vouches("friend!f@198.51.100.7"));
    EXPECT_FALSE(remote.Vouches("mallory!m@198.51.100.7"));

    CSenderPolicy local;
    local.SetChatServer("localhost", {"127.0.0.1"}, true);
    for (const char* prefix : {"a!b@localhost", "a!b@127.0.0.1", "a!b@::1"}) {
        EXPECT_TRUE(local.Vouches(prefix)) << prefix;
    }
    EXPECT_FALSE(local.Vouches("a!b@127.0.0.2"));
}

TEST_F(IrcProtocolTest, PingIsAnsweredWithTheTextExactlyAsReceived) {
    struct Case {
        const char* receipt;
        const char* pong;
    };
    // "PONG " and everything after "PING", its leading blank and carriage return included.
    const std::vector<Case> cases = {
        {"PING :srv\r\n", "PONG  :srv\r\r\n"},
        {"PING :srv\n", "PONG  :srv\r\n"},
        {"PING srv", "PONG  srv\r\n"},
        {"PING", "PONG \r\n"},
    };
    for (const Case& c : cases) {
        host.sent.clear();
        host.status.clear();
        protocol.HandleReceipt(c.receipt);
        EXPECT_EQ(host.sent, std::vector<std::string>{c.pong}) << c.receipt;
        EXPECT_EQ(host.status, std::vector<std::string>{"Connected to Skyledger"}) << c.receipt;
    }
}

TEST_F(IrcProtocolTest, RemoteCommandRecordsTheTalkerAndPostsIt) {
    protocol.HandleReceipt(":alice!~a@127.0.0.1 PRIVMSG ks1 :12_68 110\r\n");
    uint32_t key = (68u << 16) | 12u;
    EXPECT_EQ(host.posted, (std::vector<Posted>{{key, 110}}));
    ASSERT_EQ(protocol.Talkers().count(key), 1u);
    EXPECT_EQ(protocol.Talkers().at(key), "alice");
    EXPECT_NE(trace.find("Added talker alice for 4456460 (id=12, cmd=68) \n"), std::string::npos);

    EXPECT_TRUE(protocol.ReplyToTalker(12, 68, "SyncUpdate"));
    EXPECT_EQ(host.sent, std::vector<std::string>{"PRIVMSG alice :12_68 SyncUpdate\r\n"});
    EXPECT_TRUE(protocol.Talkers().empty());
    EXPECT_FALSE(protocol.ReplyToTalker(12, 68, "SyncUpdate"));
    EXPECT_NE(trace.find("Finding talker for 4456460 (id=12, cmd=68)... Not Found\n"),
              std::string::npos);
}

TEST_F(IrcProtocolTest, FirstTalkerStays) {
    protocol.HandleReceipt(
        ":alice!a@localhost PRIVMSG ks1 :12_68 110\r\n"
        ":bob!b@localhost PRIVMSG ks1 :12_68 105\r\n");
    EXPECT_EQ(host.posted.size(), 2u);  // both are carried out
    EXPECT_TRUE(protocol.ReplyToTalker(12, 68, "SyncUpdate"));
    EXPECT_EQ(host.sent, std::vector<std::string>{"PRIVMSG alice :12_68 SyncUpdate\r\n"});
}

TEST_F(IrcProtocolTest, EventKeyRegistrationAndAnswer) {
    protocol.HandleReceipt(":carol!c@127.0.0.1 PRIVMSG ks1 :256_9 0\r\n");
    EXPECT_EQ(host.posted, (std::vector<Posted>{{590080u, 0}}));
    EXPECT_TRUE(protocol.ReplyToTalker(12, 9, "SyncUpdate"));
    EXPECT_EQ(host.sent, std::vector<std::string>{"PRIVMSG carol :256_9 12\r\n"});
}

TEST_F(IrcProtocolTest, KeyNineIsRecordedButNotPosted) {
    protocol.HandleReceipt(":carol!c@127.0.0.1 PRIVMSG ks1 :9_0 1\r\n");
    EXPECT_TRUE(host.posted.empty());
    EXPECT_EQ(protocol.Talkers().count(9u), 1u);
}

TEST_F(IrcProtocolTest, LinesThatAreOnlyTraced) {
    const std::vector<std::string> lines = {
        ":alice!a@127.0.0.1 PRIVMSG ks1 :5_68\r",  // no argument
        ":alice!a@127.0.0.1 PRIVMSG ks1 :hello there\r",
        ":alice!a@127.0.0.1 NOTICE ks1 :12_68 110\r",
        ":irc.kestrova.test 001 ks1 :Welcome\r",
        ":irc.kestrova.test PRIVMSG ks1 :12_68 110\r",  // no user part to answer
        std::string("\0\xff\x01PRIVMSG", 10),
    };
    for (const std::string& line : lines) protocol.HandleLine(line);
    EXPECT_TRUE(host.posted.empty());
    EXPECT_TRUE(host.sent.empty());
    EXPECT_TRUE(protocol.Talkers().empty());
}

TEST_F(IrcProtocolTest, SenderFromAnotherHostIsTracedAndIgnored) {
    protocol.HandleReceipt(":mallory!m@127.0.0.2 PRIVMSG ks1 :255_201 0\r\n");
    EXPECT_TRUE(host.posted.empty());
    EXPECT_TRUE(protocol.Talkers().empty());
    EXPECT_NE(trace.find("Ignored remote command from mallory!m@127.0.0.2"), std::string::npos);
    protocol.Senders().SetAllowMasks({"mallory!*@127.0.0.2"});
    protocol.HandleReceipt(":mallory!m@127.0.0.2 PRIVMSG ks1 :255_201 0\r\n");
    EXPECT_EQ(host.posted.size(), 1u);
}

TEST_F(IrcProtocolTest, ReceiptsSplitAtLineFeedsWithoutCarryOver) {
    // The two halves of one command arrive in two receipts: neither is a command.
    protocol.HandleReceipt(":alice!a@127.0.0.1 PRIVMSG ks1 :12_6");
    protocol.HandleReceipt("8 110\r\n");
    EXPECT_TRUE(host.posted.empty());
    // Several lines in one receipt, the last without a line feed, an empty piece between.
    protocol.HandleReceipt("PING :a\n\n:alice!a@127.0.0.1 PRIVMSG ks1 :1_73 0");
    EXPECT_EQ(host.sent, std::vector<std::string>{"PONG  :a\r\n"});
    EXPECT_EQ(host.posted, (std::vector<Posted>{{(73u << 16) | 1u, 0}}));
}

TEST_F(IrcProtocolTest, LongLinesAreDroppedAndTraced) {
    std::string line = "PING :" + std::string(kIrcLineMax - 6, 'x');
    protocol.HandleLine(line);
    EXPECT_EQ(host.sent.size(), 1u);
    protocol.HandleLine(line + "y");
    EXPECT_EQ(host.sent.size(), 1u);
    EXPECT_NE(trace.find("IRC line of 511 bytes dropped"), std::string::npos);
}

TEST_F(IrcProtocolTest, TalkerTableIsBounded) {
    SetDebugLogSink([](std::string_view) {});
    for (int i = 0; i < static_cast<int>(kMaxTalkers) + 10; ++i) {
        protocol.HandleLine(":a!a@127.0.0.1 PRIVMSG ks1 :" + std::to_string(i % 60000) + "_" +
                            std::to_string(1 + i / 60000) + " 0");
    }
    EXPECT_EQ(protocol.Talkers().size(), kMaxTalkers);
    EXPECT_EQ(host.posted.size(), kMaxTalkers);
}

}  // namespace
}  // namespace kestrova
