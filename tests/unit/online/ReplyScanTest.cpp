/*
 * Pins how replies from the web service are read and how online failures are worded. The login and
 * version scanners either return a complete record or nothing, with no partly filled result, and
 * follow scanf's habits with blanks, signs and field widths. ReplyText limits how much of a reply
 * is used, and the format functions build the sentences shown to the user.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/OnlineTexts.h"
#include "online/ReplyScan.h"

namespace kestrova {
namespace {

const std::string kLoginHead = R"({"d":{"__type":"Skyledger.IRCConnectInformation","nick":")";

// Builds a reply around the fixed head, which ends inside the opening quote of the nick. The port
// goes in unquoted, so a test can put any text there, and the quote that closes the server comes
// before tail.
std::string LoginReply(const std::string& nick, const std::string& port, const std::string& server,
                       const std::string& tail = "}}") {
    return kLoginHead + nick + R"(","port":)" + port + R"(,"server":")" + server + "\"" + tail;
}

TEST(ScanLoginReply, GoodReplies) {
    EXPECT_EQ(ScanLoginReply(LoginReply("ks12", "6667", "irc.example.net")),
              (IrcConnectInfo{"ks12", 6667, "irc.example.net"}));
    // scanf's %d skips blanks and takes a sign; what follows the server's quote is ignored.
    EXPECT_EQ(ScanLoginReply(LoginReply("n", " +7000", "127.0.0.1", ",\"extra\":1}}garbage")),
              (IrcConnectInfo{"n", 7000, "127.0.0.1"}));
    // The widest fields that still match are 20 characters of nick and 255 of server. The tail is
    // empty, so the server's closing quote is all that is needed at the end.
    EXPECT_EQ(ScanLoginReply(LoginReply(std::string(20, 'N'), "1", std::string(255, 's'), "")),
              (IrcConnectInfo{std::string(20, 'N'), 1, std::string(255, 's')}));
}

TEST(ScanLoginReply, AnythingElseIsNoMatch) {
    // The long fields are one past their limits and must fail rather than be cut. The entry before
    // the HTML page lacks only the quote after the server, so a reply broken off there is not
    // taken for a short name.
    const std::vector<std::string> replies = {
        "",
        R"({"d":null})",
        R"({"d":""})",
        R"({"d":{"__type":"Skyledger.ErrorInformation","message":"bad password"}})",
        " " + LoginReply("n", "1", "s"),              // must match from the first character
        LoginReply("", "1", "s"),                     // empty nick
        LoginReply(std::string(21, 'N'), "1", "s"),   // nick over 20
        LoginReply("n", "", "s"),                     // no port
        LoginReply("n", "x1", "s"),                   // port not a number
        LoginReply("n", "99999999999", "s"),          // port beyond int
        LoginReply("n", "1", ""),                     // empty server
        LoginReply("n", "1", std::string(256, 's')),  // server over 255
        kLoginHead + "nick",                          // cut short
        R"({"d":{"__type":"Skyledger.IRCConnectInformation","nick":"n","port":1,"server":"s)",
        "<html><body>Service Unavailable</body></html>",
    };
    for (const std::string& reply : replies) EXPECT_FALSE(ScanLoginReply(reply)) << reply;
}

// At 512 characters the last is lost, and a NUL ends the text earlier still, so ab\0cd gives ab.
TEST(ReplyText, FirstReadOfAtMost511CharactersUpToANul) {
    EXPECT_EQ(ReplyText(""), "");
    EXPECT_EQ(ReplyText(std::string(511, 'a')), std::string(511, 'a'));
    EXPECT_EQ(ReplyText(std::string(512, 'a')), std::string(511, 'a'));
    EXPECT_EQ(ReplyText(std::string(1 << 20, 'a')).size(), 511u);
    EXPECT_EQ(ReplyText(std::string("ab\0cd", 5)), "ab");
}

TEST(ScanVersionReply, FourFields) {
    // Both numbers are hexadecimal: 10002 is read as 0x10002, and a 0x prefix is allowed.
    EXPECT_EQ(ScanVersionReply("10002 30004 Fixes and improvements#http://h/k"),
              (VersionOffer{0x10002, 0x30004, "Fixes and improvements", "http://h/k"}));
    EXPECT_EQ(ScanVersionReply("1 0 x#y"), (VersionOffer{1, 0, "x", "y"}));
    // Blanks before '#' belong to the description; the address stops at a blank.
    EXPECT_EQ(ScanVersionReply("  0xA\tb   two words  #addr tail"),
              (VersionOffer{10, 11, "two words  ", "addr"}));
    // A description of 255 characters with no '#': the address token is what follows.
    EXPECT_EQ(ScanVersionReply("1 2 " + std::string(255, 'd') + "Xurl"),
              (VersionOffer{1, 2, std::string(255, 'd'), "url"}));
    // Larger than 32 bits wraps like strtoul.
    EXPECT_EQ(ScanVersionReply("100000001 ffffffff d#u")->mostSignificant, 1u);
}

TEST(ScanVersionReply, FewerFieldsIsNothing) {
    // A reply needs both numbers, a description that is not empty and an address. "1 2 #" fails on
    // the empty description, and "1 2 desc" because nothing is left for the address.
    for (const char* reply : {"", "1", "1 2", "1 2 ", "1 2 #", "g 2 d#u", "1 z d#u", "1 2 desc"}) {
        EXPECT_FALSE(ScanVersionReply(reply)) << reply;
    }
}

TEST(OnlineTexts, Formats) {
    EXPECT_EQ(FormatInternetError(1, "Connection refused"),
              "Internet connection failed with error 1: Connection refused");
    // The connect messages wrap the general sentence and repeat the error number in brackets at
    // the end; the email message wraps it without the number.
    EXPECT_EQ(
        FormatConnectError(3, "Host not found"),
        "Skyledger connect error: Internet connection failed with error 3: Host not found(3)");
    EXPECT_EQ(FormatVersionConnectError(4, "x"),
              "Could not open Internet to check version update: Internet connection failed with "
              "error 4: x(4)");
    EXPECT_EQ(FormatHttpErrorBox("Bad password", 401), "Bad password\n(Http Status 401)");
    EXPECT_EQ(FormatHttpErrorBox("", 200), "\n(Http Status 200)");
    EXPECT_EQ(FormatEmailHttpStatus("500"), "Email not sent: HTTP status 500");
    EXPECT_EQ(FormatEmailNotSent(1, "Connection refused"),
              "Email not sent: Internet connection failed with error 1: Connection refused");
}

}  // namespace
}  // namespace kestrova
