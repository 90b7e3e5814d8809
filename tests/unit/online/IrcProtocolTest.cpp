/*
 * Checks how IRC text becomes remote commands and how answers find their way back to whoever
 * asked. The plain tests pin the parsing, formatting, mask and escaping helpers; the fixture tests
 * feed receipts or single lines to a protocol whose output lands in a recording host. A command
 * from a vouched sender is stored as a talker under a key of code and tag and posted to the host.
 * ReplyToTalker, AnswerUpload or AnswerWholeTable later send the answer and remove the talker. The
 * trace sink is shared by all tests, so those that set it must clear it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <string>
#include <utility>
#include <vector>

#include "online/IrcProtocol.h"
#include "platform/DebugLog.h"

namespace kestrova {
namespace {

// One posted command as the host saw it. The defaulted comparison lets whole vectors be compared,
// so order and count are checked along with the values.
struct Posted {
    uint32_t key;
    int argument;
    bool operator==(const Posted&) const = default;
};

// Records what the protocol asks of its host, one list for each kind of call. Order is kept within
// a kind but not between kinds, so a test cannot tell whether a status came before a reply.
class CFakeHost final : public IIrcProtocolHost {
public:
    // A string_view owns nothing; the copy keeps the record valid after the caller's buffer is
    // gone.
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
        // The sink holds this, so it must not outlive the fixture; TearDown replaces it before
        // trace is destroyed.
        SetDebugLogSink([this](std::string_view text) { trace += text; });
        protocol.Senders().SetChatServer("127.0.0.1", {"127.0.0.1"}, true);
    }
    void TearDown() override { SetDebugLogSink({}); }

    // Declared before protocol, which is built on it and calls it: members are destroyed in
    // reverse order, so the host outlives its user.
    CFakeHost host;
    CIrcProtocol protocol{host};
    std::string trace;
};

// The code goes in the upper 16 bits and the tag in the lower 16. Code 9 ignores the tag and puts
// 256 there, 9 * 65536 + 256 = 590080, so whoever waits for it is found whichever tag answers.
// Wider numbers are cut, 0x12345 to 0x2345 and 0x10007 to 7, which is why the protocol has to
// refuse them instead of relying on the key.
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
    // The fields are tag, code and argument in the order of the text, and all three must be read
    // for a match. Text after the argument is ignored, so a trailing carriage return does no harm,
    // and a number too large for an int is no match rather than a clipped value.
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

// An empty message and nullopt differ: xPRIVMSG holds the word with nothing after it and yields an
// empty message, while a NOTICE yields nullopt. The nick is what stands between the leading colon
// and '!', so a server prefix without '!' has none, and a line without the leading colon has no
// prefix.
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

// The usual form repeats tag and code so that the asker can match the answer to the command. Code
// 9 is turned round: 256 stands where the tag was, and the tag that answered, here 12, takes the
// place of the text, which is dropped.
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

// The nick goes unquoted into USER, NICK and PRIVMSG lines, so a blank would end the parameter and
// a CR or LF could start a command of its own. '!' and '@' are refused because they mark the
// borders inside a prefix. The last check shows that 65 characters are too many.
TEST(IsUsableIrcNick, RejectsWhatWouldBreakACommandLine) {
    for (const char* nick : {"ks1", "a-b_c[]{}|^`\\", "N"})
        EXPECT_TRUE(IsUsableIrcNick(nick)) << nick;
    for (const char* nick :
         {"", "a b", "a\rb", "a\nPRIVMSG x", ":a", "a!b", "a@b", "#chan", "a,b"}) {
        EXPECT_FALSE(IsUsableIrcNick(nick)) << nick;
    }
    EXPECT_FALSE(IsUsableIrcNick(std::string(65, 'n')));
}

// A mask must cover the whole text, which is why the trailing .evil defeats the relay mask. '*'
// takes any run, even an empty one, '?' takes exactly one character, so b?b fails on bb, and case
// is ignored.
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

// The part after '@' is compared with the server's name, ignoring case, and with its listed
// addresses. Allow masks are matched against the whole prefix, so friend!*@198.51.100.* admits
// friend but not mallory from the same address.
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
        {"PING srv\n", "PONG  srv\r\n"},
        {"PING\n", "PONG \r\n"},
    };
    // The protocol is shared by the cases, so both records are cleared first. From "PING :srv\r"
    // the part " :srv\r" is kept, "PONG " goes before it and CR LF after it, which gives the
    // doubled blank and the doubled carriage return. Each PING here also shows the connected
    // status again.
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
    // 68 * 65536 + 12 = 4456460, the number printed in the trace lines below.
    uint32_t key = (68u << 16) | 12u;
    EXPECT_EQ(host.posted, (std::vector<Posted>{{key, 110}}));
    ASSERT_EQ(protocol.Talkers().count(key), 1u);
    EXPECT_EQ(protocol.Talkers().at(key).nick, "alice");
    EXPECT_NE(trace.find("Added talker alice for 4456460 (id=12, cmd=68) \n"), std::string::npos);

    // The first answer uses up the talker, so the same call made again finds nobody and returns
    // false. One recorded command thus gets one answer.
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
    // The key holds no sender, so bob's command finds alice already waiting under 12_68 and does
    // not replace her; the answer goes to her.
    EXPECT_TRUE(protocol.ReplyToTalker(12, 68, "SyncUpdate"));
    EXPECT_EQ(host.sent, std::vector<std::string>{"PRIVMSG alice :12_68 SyncUpdate\r\n"});
}

TEST_F(IrcProtocolTest, EventKeyRegistrationAndAnswer) {
    // 256_9 registers carol for the event rather than for one tag. The answer comes from tag 12,
    // but code 9 maps every tag to 590080, so she is found and told 12 as the tag.
    protocol.HandleReceipt(":carol!c@127.0.0.1 PRIVMSG ks1 :256_9 0\r\n");
    EXPECT_EQ(host.posted, (std::vector<Posted>{{590080u, 0}}));
    EXPECT_TRUE(protocol.ReplyToTalker(12, 9, "SyncUpdate"));
    EXPECT_EQ(host.sent, std::vector<std::string>{"PRIVMSG carol :256_9 12\r\n"});
}

// The text 9_0 means tag 9 with code 0, so its key is the bare number 9 and not the event key
// 590080. The talker is stored although the host hears nothing, so recording must not be taken as
// proof of posting.
TEST_F(IrcProtocolTest, KeyNineIsRecordedButNotPosted) {
    protocol.HandleReceipt(":carol!c@127.0.0.1 PRIVMSG ks1 :9_0 1\r\n");
    EXPECT_TRUE(host.posted.empty());
    EXPECT_EQ(protocol.Talkers().count(9u), 1u);
}

// The key holds 16 bits of each number: a larger or negative one would stand for another
// command, tag or talker there. Such a command is answered "Err" as sent and goes no further.
TEST_F(IrcProtocolTest, NumbersBeyondTheKeysFieldsAreNotTakenForOthers) {
    // carol waits for the next event; an alias of her key must not answer or remove her.
    protocol.HandleReceipt(":carol!c@127.0.0.1 PRIVMSG ks1 :256_9 0\r\n");
    // Carol's own command was posted; clearing it lets the loop demand that no case below posts
    // anything.
    host.posted.clear();
    struct Case {
        const char* message;
        const char* answer;
    };
    // The low 16 bits of these numbers mostly name something real: 65541 - 65536 = 5, -65281 +
    // 65536 = 255 and 65792 - 65536 = 256. The refusal quotes the number as sent, not the cut one,
    // so that the sender can match it to the command.
    const std::vector<Case> cases = {
        {"5_65604 110", "5_65604 Err"},  // 65536 + 68: beep tag 5
        {"5_65545 0", "5_65545 Err"},    // 65536 + 9: the event key's code
        {"65541_68 110", "65541_68 Err"},
        {"-65281_170 0", "-65281_170 Err"},  // tag 255 in 16 bits: every tag
        {"5_-65468 110", "5_-65468 Err"},    // 68 in 16 bits
        {"65792_9 0", "256_9 65792"},        // code 9 is answered in its own form
        {"2147483647_73 0", "2147483647_73 Err"},
    };
    for (const Case& c : cases) {
        host.sent.clear();
        protocol.HandleReceipt(std::string(":mallet!m@127.0.0.1 PRIVMSG ks1 :") + c.message +
                               "\r\n");
        EXPECT_EQ(host.sent,
                  std::vector<std::string>{std::string("PRIVMSG mallet :") + c.answer + "\r\n"})
            << c.message;
        EXPECT_TRUE(host.posted.empty()) << c.message;
        // One talker, still carol, shows that the case neither added an entry nor took hers.
        // 65792_9 is the sharpest of them, since code 9 gives exactly her key.
        ASSERT_EQ(protocol.Talkers().size(), 1u) << c.message;
        EXPECT_EQ(protocol.Talkers().at(kEventTalkerKey).nick, "carol") << c.message;
    }
    // The widest numbers that fit are commands like any other.
    protocol.HandleReceipt(":mallet!m@127.0.0.1 PRIVMSG ks1 :65535_65535 0\r\n");
    // 65535 fills 16 bits, so both halves of the key are all ones.
    EXPECT_EQ(host.posted, (std::vector<Posted>{{0xFFFFFFFFu, 0}}));
    // An unvouched sender is answered nothing, in range or not.
    host.sent.clear();
    protocol.HandleReceipt(":mallory!m@127.0.0.2 PRIVMSG ks1 :5_65604 110\r\n");
    EXPECT_TRUE(host.sent.empty());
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
    // HandleLine takes one line already cut at its line feed, with the carriage return still on
    // it. The last entry passes its length of 10 because it starts with a NUL, which would
    // otherwise leave an empty string; it holds the word PRIVMSG but no prefix.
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
    // The mask counts from the next line on, without a new connection. A total of one posted
    // command also shows that the earlier attempt was dropped and not merely held back.
    protocol.Senders().SetAllowMasks({"mallory!*@127.0.0.2"});
    protocol.HandleReceipt(":mallory!m@127.0.0.2 PRIVMSG ks1 :255_201 0\r\n");
    EXPECT_EQ(host.posted.size(), 1u);
}

// What one byte stream must make the protocol do, however it is cut into receipts.
struct FramingCase {
    const char* name;
    std::string stream;
    std::vector<std::string> sent;
    std::vector<Posted> posted;
    size_t drops = 0;  // over-long lines traced
};

std::vector<FramingCase> FramingCases() {
    const std::string alice = ":alice!a@127.0.0.1 PRIVMSG ks1 :";
    const std::string mallory = ":mallory!m@127.0.0.2 PRIVMSG ks1 :";  // not vouched for
    const std::string vouched = ":eve!e@127.0.0.1 PRIVMSG ks1 :";
    // One more x makes 513 bytes, so the two cases built on this pin the limit to the byte and
    // show that CR LF counts toward it.
    const std::string pad = "PING :" + std::string(kIrcLineMax - 8, 'p');  // 510 + CR LF = 512
    // In the forged cases a complete command sits inside somebody's message. Only the prefix at
    // the start of the line counts, so the embedded alice lends no rights, and the words before
    // her colon keep the text from being a command. In the case past the limit, the tail of a
    // dropped line must not be taken up as a new line, or 1_73 would be posted beside 3_73.
    return {
        {"ping", "PING :srv\r\n", {"PONG  :srv\r\r\n"}, {}},
        {"ping with line feed only", "PING :srv\n", {"PONG  :srv\r\n"}, {}},
        {"a line still waiting for its line feed does nothing", "PING :srv\r", {}, {}},
        {"command after a ping",
         "PING :a\n" + alice + "1_68 120\r\n",
         {"PONG  :a\r\n"},
         {{TalkerKey(68, 1), 120}}},
        {"two users' messages in one stream",
         alice + "hello there\r\n:bob!b@127.0.0.1 PRIVMSG ks1 :1_68 120\r\n" + alice + "2_73 0\n",
         {},
         {{TalkerKey(68, 1), 120}, {TalkerKey(73, 2), 0}}},
        {"forged prefix inside an untrusted sender's message",
         mallory + std::string(300, 'x') + ":alice!x@127.0.0.1 PRIVMSG ks1 :1_68 110\r\n",
         {},
         {}},
        {"forged prefix inside a trusted sender's message that is not a command",
         vouched + "see " + alice + "1_68 110\r\n",
         {},
         {}},
        {"over-long line dropped whole, the next line handled",
         alice + "1_68 110 " + std::string(600, 'x') + "\r\nPING :b\n",
         {"PONG  :b\r\n"},
         {},
         1},
        {"a command hidden past the limit of a long line",
         vouched + std::string(600, 'x') + alice + "1_73 0\r\n" + alice + "3_73 0\r\n",
         {},
         {{TalkerKey(73, 3), 0}},
         1},
        {"a line of exactly the limit", pad + "\r\n", {"PONG " + pad.substr(4) + "\r\r\n"}, {}},
        {"one byte over the limit", pad + "x\r\nPING :c\n", {"PONG  :c\r\n"}, {}, 1},
        {"empty lines", "\n\r\n\n" + alice + "4_7 0\r\n", {}, {{TalkerKey(7, 4), 0}}},
    };
}

// Feeds the stream in the given receipts to a fresh protocol and checks what it did.
void ExpectFraming(const FramingCase& c, const std::vector<size_t>& cuts) {
    // Host and protocol are new for each call, since a partial line left over from one cutting
    // would spill into the next.
    CFakeHost host;
    CIrcProtocol protocol(host);
    protocol.Senders().SetChatServer("127.0.0.1", {"127.0.0.1"}, true);
    size_t drops = 0;
    // The sink refers to the local counter, so it has to be removed before this function returns.
    SetDebugLogSink([&](std::string_view text) {
        if (text.find("IRC line longer than 512 bytes dropped") != std::string_view::npos) ++drops;
    });
    size_t at = 0;
    std::string where;
    // Cuts are offsets from the start of the stream: {5, 9} delivers bytes 0 to 4, then 5 to 8,
    // then the rest. They must not descend or pass the end, because cut - at is unsigned and would
    // wrap, and substr throws beyond the size. Equal cuts are fine and deliver an empty receipt.
    for (size_t cut : cuts) {
        protocol.HandleReceipt(std::string_view(c.stream).substr(at, cut - at));
        where += std::to_string(cut) + " ";
        at = cut;
    }
    protocol.HandleReceipt(std::string_view(c.stream).substr(at));
    SetDebugLogSink({});
    EXPECT_EQ(host.sent, c.sent) << c.name << ", cut at " << where;
    EXPECT_EQ(host.posted, c.posted) << c.name << ", cut at " << where;
    EXPECT_EQ(drops, c.drops) << c.name << ", cut at " << where;
}

TEST(IrcFraming, EveryCutIntoTwoOrThreeReceiptsGivesTheSameActions) {
    for (const FramingCase& c : FramingCases()) {
        const size_t n = c.stream.size();
        ExpectFraming(c, {});
        // Both ends are included, so the cuts at 0 and n also try an empty receipt before and
        // after the stream.
        for (size_t i = 0; i <= n; ++i) {
            ExpectFraming(c, {i});
            // Stops at the first failing cut, whose position is in the message, instead of
            // repeating the failure for the cuts that follow.
            if (::testing::Test::HasFailure()) return;
        }
        // Three receipts: every first cut with a spread of second cuts after it.
        const size_t step = std::max<size_t>(1, n / 25);
        // The first cut walks 0, 1, 3, 4, 6, 7 and so on; the second starts at the first and moves
        // on by step. A stream of 100 bytes has a step of 4, and the lower bound of 1 keeps the
        // inner loop moving for streams shorter than 25.
        for (size_t i = 0; i <= n; i += 1 + i % 3) {
            for (size_t j = i; j <= n; j += step) ExpectFraming(c, {i, j});
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Without Reset the two pieces would join to 12_68 110 and be posted. With it the second receipt
// stands alone as a line with no prefix and no PRIVMSG.
TEST_F(IrcProtocolTest, ANewConnectionForgetsThePartialLine) {
    protocol.HandleReceipt(":alice!a@127.0.0.1 PRIVMSG ks1 :12_6");
    protocol.Reset();
    protocol.HandleReceipt("8 110\r\n");
    EXPECT_TRUE(host.posted.empty());
}

// Text from the network must not reach the trace raw, where an escape sequence could act on a
// terminal or a line break could fake an entry. The backslash is doubled too, so a literal \n in a
// message can be told from an escaped line feed. The second line checks that the prefix is escaped
// in the refusal as well.
TEST_F(IrcProtocolTest, TraceEscapesControlCharacters) {
    protocol.HandleLine(":x!y@127.0.0.2 PRIVMSG ks1 :\x1b[2J\\n\x01\x7f\tend\r");
    protocol.HandleLine(":evil\x1b]0;x\x07!m@127.0.0.2 PRIVMSG ks1 :1_73 0\r");
    EXPECT_NE(trace.find("IRC< :x!y@127.0.0.2 PRIVMSG ks1 :\\x1b[2J\\\\n\\x01\\x7f\\tend\\r\n"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("Ignored remote command from evil\\x1b]0;x\\x07!m@127.0.0.2"),
              std::string::npos)
        << trace;
    for (char c : trace) {
        // Plain char may be signed, and a byte above 0x7F would then be negative and fail the
        // range test below.
        auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte != 0x7F)) << int(byte);
    }
}

TEST(EscapeForTrace, BoundedAndReadable) {
    EXPECT_EQ(EscapeForTrace("plain text"), "plain text");
    EXPECT_EQ(EscapeForTrace(std::string("a\0b", 3)), "a\\x00b");
    EXPECT_EQ(EscapeForTrace("\r\n\t\\"), "\\r\\n\\t\\\\");
    // The limit cuts the text after three characters, and the dots mark that something was left
    // out, so the result may be longer than the limit.
    EXPECT_EQ(EscapeForTrace("abcdef", 3), "abc...");
}

TEST_F(IrcProtocolTest, RegistrationRefusalsNameTheProblemOnce) {
    struct Case {
        std::string line;
        std::string status;
    };
    // Reply 433 names the refused nick, with or without the '*' before it. The others show the
    // text after the colon, with a control character turned into '?', or the last parameter when
    // there is no such text, as with 451.
    const std::vector<Case> cases = {
        {":irc.test 433 * ks1 :Nickname already in use\r",
         "Skyledger chat refused the name ks1: it is already in use."},
        {":irc.test 433 ks1 :Nickname already in use\r",
         "Skyledger chat refused the name ks1: it is already in use."},
        {":irc.test 465 * :You are banned from this server\r",
         "Skyledger chat refused the connection: You are banned from this server"},
        {"ERROR :Closing connection: ks1[127.0.0.1] (Access denied)\r",
         "Skyledger chat refused the connection: Closing connection: ks1[127.0.0.1] (Access "
         "denied)"},
        {":irc.test 432 * ks1 :Erroneous\x1b nickname\r",
         "Skyledger chat refused the connection: Erroneous? nickname"},
        {":irc.test 451 *\r", "Skyledger chat refused the connection: *"},
    };
    // Each line is handled twice and must give one status, so the refusal is remembered by the
    // protocol; a fresh one per case keeps that memory from silencing the next.
    for (const Case& c : cases) {
        CFakeHost fresh;
        CIrcProtocol chat(fresh);
        chat.HandleLine(c.line);
        chat.HandleLine(c.line);
        EXPECT_EQ(fresh.status, std::vector<std::string>{c.status}) << c.line;
        EXPECT_FALSE(chat.Registered());
    }
    // Once welcomed, error replies (to a message for a nick that left, say) are no refusal.
    protocol.HandleLine(":irc.test 001 ks1 :Welcome to the network\r");
    EXPECT_TRUE(protocol.Registered());
    protocol.HandleLine(":irc.test 433 * ks1 :Nickname already in use\r");
    protocol.HandleLine(":irc.test 401 ks1 alice :No such nick\r");
    EXPECT_TRUE(host.status.empty());
}

// The tag's answer to each beep choice of 68 and the upload it leads to.
TEST_F(IrcProtocolTest, EveryBeepChoiceOf68IsAnsweredToItsSenderOnly) {
    struct Case {
        int choice;
        int uploadCode;  // the stick's answer to the command the choice sends
    };
    // The choice decides which code the upload will carry: 12 leads to 70, 17 to 69 and the rest
    // to 68. The answer still has to quote 12_68, the command alice sent.
    const std::vector<Case> cases = {{12, 70},  {17, 69},  {105, 68}, {110, 68},
                                     {115, 68}, {120, 68}, {130, 68}};
    for (const Case& c : cases) {
        host.sent.clear();
        const std::string choice = std::to_string(c.choice);
        // bob waits for a command of his own on the same tag.
        protocol.HandleReceipt(":bob!b@127.0.0.1 PRIVMSG ks1 :12_73 0\r\n");
        protocol.HandleReceipt(":alice!a@127.0.0.1 PRIVMSG ks1 :12_68 " + choice + "\r\n");
        // The two codes that do not belong to this choice must leave alice waiting, even 68 itself
        // when the choice is 12 or 17.
        for (int other : {68, 69, 70}) {
            if (other != c.uploadCode) {
                EXPECT_FALSE(protocol.AnswerUpload(12, other, "SyncUpdate")) << choice;
            }
        }
        EXPECT_FALSE(protocol.AnswerUpload(13, c.uploadCode, "SyncUpdate")) << choice;
        EXPECT_TRUE(protocol.AnswerUpload(12, c.uploadCode, "SyncUpdate")) << choice;
        EXPECT_EQ(host.sent, std::vector<std::string>{"PRIVMSG alice :12_68 SyncUpdate\r\n"})
            << choice;
        // Bob's 12_73 outlived all the attempts above and is answered by its own code. This also
        // empties the table, which the next case needs because the protocol is shared.
        EXPECT_TRUE(protocol.AnswerUpload(12, 73, "SyncUpdate"));
        EXPECT_EQ(host.sent.back(), "PRIVMSG bob :12_73 SyncUpdate\r\n");
        EXPECT_TRUE(protocol.Talkers().empty()) << choice;
    }
}

TEST_F(IrcProtocolTest, TalkersSharingAnAnswerAreAnsweredInTheirOrder) {
    // Beep until stop asked for two ways: both commands go out, both answers are 70.
    protocol.HandleReceipt(
        ":alice!a@127.0.0.1 PRIVMSG ks1 :12_68 12\r\n"
        ":bob!b@127.0.0.1 PRIVMSG ks1 :12_70 0\r\n");
    // Each upload answers one talker, so two calls with the same arguments serve alice and then
    // bob, each in the form he or she sent.
    EXPECT_TRUE(protocol.AnswerUpload(12, 70, "SyncUpdate"));
    EXPECT_TRUE(protocol.AnswerUpload(12, 70, "SyncUpdate"));
    EXPECT_EQ(host.sent, (std::vector<std::string>{"PRIVMSG alice :12_68 SyncUpdate\r\n",
                                                   "PRIVMSG bob :12_70 SyncUpdate\r\n"}));
}

TEST_F(IrcProtocolTest, ImmediateAnswersFindTheCommandAsSent) {
    protocol.HandleReceipt(":alice!a@127.0.0.1 PRIVMSG ks1 :12_68 17\r\n");
    // ReplyToTalker looks for the code in the command, 68, while AnswerUpload looks for the code
    // the upload will carry, here 69 for choice 17.
    EXPECT_FALSE(protocol.ReplyToTalker(12, 69, "Err"));
    EXPECT_TRUE(protocol.ReplyToTalker(12, 68, "Err"));
    EXPECT_EQ(host.sent, std::vector<std::string>{"PRIVMSG alice :12_68 Err\r\n"});
}

TEST_F(IrcProtocolTest, AnUploadAnswersOnlyCommandsRecordedBeforeItBegan) {
    protocol.HandleReceipt(":alice!a@127.0.0.1 PRIVMSG ks1 :12_68 110\r\n");
    // Alice's command has the latest sequence number, so one less stands for an upload that began
    // before it. The bound is inclusive: passing LastSequence() itself lets her be answered.
    const uint64_t before = protocol.LastSequence() - 1;
    EXPECT_FALSE(protocol.AnswerUpload(12, 68, "SyncUpdate", before));
    EXPECT_FALSE(protocol.AnswerWholeTable(202, "SyncUpdateAll", before));
    EXPECT_TRUE(protocol.AnswerUpload(12, 68, "SyncUpdate", protocol.LastSequence()));
}

TEST_F(IrcProtocolTest, WholeTableCommandsBackToBackAreEachAnswered) {
    protocol.HandleReceipt(
        ":alice!a@127.0.0.1 PRIVMSG ks1 :255_170 0\r\n"
        ":bob!b@127.0.0.1 PRIVMSG ks1 :255_202 0\r\n"
        ":carol!c@127.0.0.1 PRIVMSG ks1 :12_68 110\r\n");
    // Carol's command came last so far, so one less is bob's number. The bound takes in alice and
    // bob and shuts out dave, while carol is passed over because her command is for tag 12 and not
    // 255. Alice is answered although her code 170 differs from the upload's 202.
    const uint64_t afterBob = protocol.LastSequence() - 1;
    protocol.HandleReceipt(":dave!d@127.0.0.1 PRIVMSG ks1 :255_201 0\r\n");
    // The upload after the last answer of both: one upload, with the last command's code.
    EXPECT_EQ(protocol.AnswerWholeTable(202, "SyncUpdateAll", afterBob), 2);
    EXPECT_EQ(host.sent, (std::vector<std::string>{"PRIVMSG alice :255_170 SyncUpdateAll\r\n",
                                                   "PRIVMSG bob :255_202 SyncUpdateAll\r\n"}));
    EXPECT_EQ(protocol.Talkers().size(), 2u);  // carol's tag and dave's later command wait
    EXPECT_EQ(protocol.AnswerWholeTable(201, "SyncUpdateAll"), 1);
    EXPECT_EQ(host.sent.back(), "PRIVMSG dave :255_201 SyncUpdateAll\r\n");
    EXPECT_EQ(protocol.AnswerWholeTable(201, "SyncUpdateAll"), 0);
}

TEST_F(IrcProtocolTest, TalkersNeverAnsweredExpire) {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // The clock reads now by reference, so moving the variable ages the talkers without waiting.
    // It is a local, so the protocol must not ask the time after the test body ends.
    protocol.SetClock([&] { return now; });
    protocol.HandleReceipt(":alice!a@127.0.0.1 PRIVMSG ks1 :12_68 110\r\n");
    now += kTalkerLifetime - std::chrono::minutes(1);
    protocol.HandleReceipt(":bob!b@127.0.0.1 PRIVMSG ks1 :3_73 0\r\n");
    // Alice's entry is now exactly kTalkerLifetime old, which already counts as expired, while
    // bob's is one minute old and stays.
    now += std::chrono::minutes(1);
    // alice's command never led to an upload: a later one of the same kind is not hers.
    EXPECT_FALSE(protocol.AnswerUpload(12, 68, "SyncUpdate"));
    EXPECT_NE(trace.find("Talker alice for 4456460 expired unanswered"), std::string::npos);
    EXPECT_EQ(protocol.Talkers().size(), 1u);
    EXPECT_TRUE(protocol.AnswerUpload(3, 73, "SyncUpdate"));
    EXPECT_EQ(host.sent, std::vector<std::string>{"PRIVMSG bob :3_73 SyncUpdate\r\n"});
}

TEST_F(IrcProtocolTest, TalkerTableIsBoundedUntilItsTalkersExpire) {
    // Replaces the fixture's sink so that thousands of lines do not pile up in trace.
    SetDebugLogSink([](std::string_view) {});
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    protocol.SetClock([&] { return now; });
    // Gives each index its own pair of numbers, both within 16 bits: 5 becomes 5_1 and 60005
    // becomes 5_2. Codes start at 1 because 9_0 would be recorded without being posted and upset
    // the count.
    auto command = [](int i) {
        return ":a!a@127.0.0.1 PRIVMSG ks1 :" + std::to_string(i % 60000) + "_" +
               std::to_string(1 + i / 60000) + " 0";
    };
    // The ten commands beyond the limit are neither stored nor posted, as both sizes stay at
    // kMaxTalkers.
    for (int i = 0; i < static_cast<int>(kMaxTalkers) + 10; ++i) protocol.HandleLine(command(i));
    EXPECT_EQ(protocol.Talkers().size(), kMaxTalkers);
    EXPECT_EQ(host.posted.size(), kMaxTalkers);
    // All entries reach their lifetime together, so the next command clears the full table and is
    // left as the only one.
    now += kTalkerLifetime;
    protocol.HandleLine(command(int(kMaxTalkers) + 20));
    EXPECT_EQ(protocol.Talkers().size(), 1u);
}

}  // namespace
}  // namespace kestrova
