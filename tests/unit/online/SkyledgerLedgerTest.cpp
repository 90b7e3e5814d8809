/*
 * Tests the local Skyledger service from its parts up to whole requests. The parser, password
 * hash, escaping, form token, request guard and page are checked alone, with no ledger. LedgerTest
 * then opens a ledger with one seeded account and sends it bodies, some from the client's own
 * builders and some malformed by hand, and reads replies with the client's scanners, so both ends
 * of the format must agree. Calls within a ledger test share stored state, so their order matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "online/CloudBodies.h"
#include "online/ReplyScan.h"
#include "tests/support/TempFolder.h"
#include "tools/skyledger-dev/Guard.h"
#include "tools/skyledger-dev/Ledger.h"
#include "tools/skyledger-dev/Page.h"
#include "tools/skyledger-dev/PasswordHash.h"
#include "tools/skyledger-dev/RelaxedObject.h"

namespace kestrova::skyledger {
namespace {

TEST(RelaxedObject, ReadsWhatTheProgramSends) {
    CTagInfo tag;
    // The name ends in a backslash. Left unescaped in the body, it would escape the closing quote
    // and the string would run on into the next field.
    tag.Name = "Bob's \"Keys\"\\";
    tag.Comment = "a\tb\r\n";
    tag.ID = 12;
    tag.batADCout = 180;
    // This is 2^64 - 1. A double can't hold it exactly (the nearest is 2^64), so the number must
    // reach AsUInt64 without passing through one.
    tag.lastComm = 18446744073709551615ULL;
    std::optional<CValue> body = ParseRelaxedObject(SyncAllBody("o'neil@b.c", "p\"w", {tag, tag}));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->Find("email")->text, "o'neil@b.c");
    EXPECT_EQ(body->Find("password")->text, "p\"w");
    const CValue* list = body->Find("quillon");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->items.size(), 2u);
    const CValue& first = list->items[0];
    EXPECT_EQ(first.Find("name")->text, tag.Name);
    EXPECT_EQ(first.Find("comment")->text, tag.Comment);
    EXPECT_EQ(first.Find("battery")->AsDouble(), 2.986667);
    EXPECT_EQ(first.Find("lastComm")->AsUInt64(), tag.lastComm);
    EXPECT_EQ(first.Find("id")->AsInt64(), 12);
    EXPECT_TRUE(first.Find("doormode")->IsBool());
}

// Strict JSON and looser forms share one body: a bare key with $ and _, a key in single quotes,
// blanks around the object. The surrogate pair d83d de00 must join into one four-byte UTF-8
// character.
TEST(RelaxedObject, AcceptsJsonForms) {
    std::optional<CValue> value = ParseRelaxedObject(
        " {\"a\" : [1, -2.5e3, null, true], $b_1:{}, 'c':\"\\u00e9\\ud83d\\ude00\"} ");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->Find("a")->items.size(), 4u);
    EXPECT_EQ(value->Find("a")->items[1].AsDouble(), -2500.0);
    EXPECT_EQ(value->Find("a")->items[1].AsInt64(), std::nullopt);
    EXPECT_EQ(value->Find("c")->text, "\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(RelaxedObject, RejectsMalformedBodies) {
    // The entry with 40 nested brackets is balanced and otherwise well formed, so it is a limit on
    // depth that must refuse it. A repeated key is an error rather than one value winning, and []
    // fails because the top level has to be an object. The last entry passes its length, since a
    // plain literal would end at the zero byte.
    const std::vector<std::string> bodies = {
        "",
        "[]",
        "{",
        "{a:1",
        "{a:1,}",
        "{a 1}",
        "{a:'x}",
        "{a:'\\q'}",
        "{a:01x}",
        "{a:1}{}",
        "{a:1} x",
        "{a:1,a:2}",
        "{a:tru}",
        "{a:.5}",
        "{a:-}",
        "{a:1e}",
        "{a:'\\ud800'}",
        "{a:'\\u12'}",
        "{1:2}",
        std::string(100, '{'),
        "{a:" + std::string(40, '[') + std::string(40, ']') + "}",
        "{a:'" + std::string("x\0y", 3),
    };
    for (const std::string& body : bodies) {
        // A fresh string for each body, so a reason left by an earlier one can't satisfy the check
        // below.
        std::string why;
        EXPECT_FALSE(ParseRelaxedObject(body, &why)) << body;
        EXPECT_FALSE(why.empty());
    }
}

TEST(PasswordHash, SaltedAndVerified) {
    CPasswordHash a = HashPassword("secret", 1000);
    CPasswordHash b = HashPassword("secret", 1000);
    EXPECT_NE(a.salt, b.salt);
    EXPECT_NE(a.hash, b.hash);
    EXPECT_TRUE(VerifyPassword("secret", a));
    EXPECT_FALSE(VerifyPassword("Secret", a));
    EXPECT_FALSE(VerifyPassword("", a));
    CPasswordHash broken = a;
    // A hash cut to 5 bytes must fail even with the right password; comparing just the bytes
    // present would accept it.
    broken.hash.resize(5);
    EXPECT_FALSE(VerifyPassword("secret", broken));
}

// The ampersands that the entities bring in must not be escaped again, as would happen if & were
// replaced in a pass after the other characters.
TEST(HtmlEscape, MarkupCharacters) {
    EXPECT_EQ(HtmlEscape("<b a=\"1\">&'"), "&lt;b a=&quot;1&quot;&gt;&amp;&#39;");
}

TEST(FormToken, FreshPerStartAndComparedWhole) {
    const std::string token = NewFormToken();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(NewFormToken(), token);
    EXPECT_TRUE(TokenMatches(token, token));
    EXPECT_FALSE(TokenMatches("", token));
    EXPECT_FALSE(TokenMatches(token.substr(0, 31), token));
    EXPECT_FALSE(TokenMatches(token + "0", token));
    EXPECT_FALSE(TokenMatches(std::string(32, '0'), token));
    EXPECT_FALSE(TokenMatches("", ""));  // no token handed out: nothing matches
}

TEST(CRequestGuard, OwnNamesOnly) {
    const CRequestGuard guard(18080, {"192.0.2.7", "demo.lan:8443", "fe80::1"});
    struct Case {
        const char* host;
        bool allowed;
    };
    const std::vector<Case> hosts = {
        {"127.0.0.1:18080", true},
        {"LOCALHOST:18080", true},
        {"[::1]:18080", true},
        {"127.0.0.1", true},
        {"192.0.2.7:18080", true},
        {"demo.lan:8443", true},
        {"[fe80::1]:18080", true},
        {"127.0.0.1:18081", false},
        {"evil.example:18080", false},
        {"demo.lan:18080", false},
        {"", false},
        {"127.0.0.1:18080 ", false},
        {"localhost.evil:18080", false},
    };
    for (const Case& c : hosts) EXPECT_EQ(guard.HostAllowed(c.host), c.allowed) << c.host;
    // The host field carries a whole Origin value here. It needs an http or https scheme, an
    // allowed host and port, and nothing after them, so a path fails, as does the word null that
    // browsers send for an opaque origin.
    const std::vector<Case> origins = {
        {"http://127.0.0.1:18080", true},
        {"https://demo.lan:8443", true},
        {"HTTP://localhost:18080", true},
        {"http://evil.example", false},
        {"http://127.0.0.1:18080.evil", false},
        {"http://127.0.0.1:18080/x", false},
        {"null", false},
        {"", false},
        {"file://", false},
    };
    for (const Case& c : origins) EXPECT_EQ(guard.OriginAllowed(c.host), c.allowed) << c.host;
}

TEST(RenderPage, EveryFormCarriesTheToken) {
    CPageData data;
    data.token = "0123abcd";
    data.selectedEmail = "me@example.com";
    CMirroredTag tag;
    tag.id = 12;
    data.tags.push_back(tag);
    const std::string html = RenderPage(data);
    size_t forms = 0, tokens = 0;
    for (size_t at = html.find("<form"); at != std::string::npos; at = html.find("<form", at + 1))
        ++forms;
    const std::string field = "<input type=\"hidden\" name=\"token\" value=\"0123abcd\">";
    for (size_t at = html.find(field); at != std::string::npos; at = html.find(field, at + 1))
        ++tokens;
    // Needed besides the equality below, which a page with no forms would pass as 0 == 0.
    EXPECT_GT(forms, 4u);
    EXPECT_EQ(tokens, forms);
}

// A ledger in its own temporary folder with one account.
class LedgerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh folder each time: a fixed name would be shared with the same test run from
        // another build on this machine.
        folder = temp.Path();
        CLedgerOptions options;
        options.ircHost = "irc.test";
        options.ircPort = 6697;
        options.pbkdf2Iterations = 1000;
        std::string error;
        // Open reports failure with an empty pointer and a text in error. A failed ASSERT in SetUp
        // makes GoogleTest skip the test body, so the tests use ledger unchecked; TearDown still
        // runs, where reset on an empty pointer does nothing.
        ledger = CLedger::Open((folder / "ledger.sqlite").string(), options, &error);
        ASSERT_TRUE(ledger) << error;
        ASSERT_TRUE(ledger->SeedAccount("me@example.com", "secret", &error)) << error;
    }
    void TearDown() override { ledger.reset(); }

    static CTagInfo Tag(int id, std::string name) {
        CTagInfo tag;
        tag.ID = id;
        tag.Name = std::move(name);
        tag.batADCout = 170;
        tag.Alive = true;
        tag.arssiADCout = 200;
        tag.tagType = 13;
        return tag;
    }

    // Members are destroyed in reverse order, so temp, declared first, outlives the ledger whose
    // file lies in its folder.
    test::TempFolder temp;
    std::filesystem::path folder;
    std::unique_ptr<CLedger> ledger;
};

TEST_F(LedgerTest, LoginMirrorsTheTagsAndHandsOutTheChatServer) {
    CHttpAnswer answer = ledger->WebMethod(
        "ManagerLogin", SyncAllBody("me@example.com", "secret", {Tag(3, "Keys"), Tag(7, "<Bag>")}));
    ASSERT_EQ(answer.status, 200) << answer.body;
    std::optional<IrcConnectInfo> info = ScanLoginReply(ReplyText(answer.body));
    ASSERT_TRUE(info) << answer.body;
    EXPECT_EQ(info->server, "irc.test");
    EXPECT_EQ(info->port, 6697);
    EXPECT_EQ(info->nick, ledger->NickOf("me@example.com"));
    std::vector<CMirroredTag> tags = ledger->Tags("me@example.com");
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[1].name, "<Bag>");
    EXPECT_EQ(tags[1].signaldBm, -42);
    EXPECT_TRUE(ledger->Accounts().at(0).loggedIn);

    // UpdateAll makes the mirror exactly the table sent; Update changes one tag.
    EXPECT_EQ(ledger
                  ->WebMethod("ManagerUpdateAll",
                              SyncAllBody("me@example.com", "secret", {Tag(7, "Bag")}))
                  .status,
              200);
    // Same id 7 with a new name and the fired flag: Update matches by id, so the row changes and
    // the count stays 1.
    CTagInfo renamed = Tag(7, "Blue bag");
    renamed.fired = true;
    EXPECT_EQ(ledger->WebMethod("ManagerUpdate", UploadTagBody("me@example.com", "secret", renamed))
                  .status,
              200);
    tags = ledger->Tags("me@example.com");
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].name, "Blue bag");
    EXPECT_TRUE(tags[0].fired);

    EXPECT_EQ(ledger->WebMethod("ManagerLogout", AccountBody("me@example.com", "secret")).status,
              200);
    EXPECT_FALSE(ledger->Accounts().at(0).loggedIn);
}

TEST_F(LedgerTest, WrongAccountMalformedBodyAndUnknownMethod) {
    struct Case {
        const char* method;
        std::string body;
        int status;
    };
    // Wrong password and unknown account give the same 401. The 400 cases with the right password
    // fail on their content: a tag with nothing but an id, no tag list, an update without a tag, a
    // tag id of 255, a body cut off inside the list.
    const std::vector<Case> cases = {
        {"ManagerLogin", SyncAllBody("me@example.com", "wrong", {}), 401},
        {"ManagerLogin", SyncAllBody("nobody@example.com", "secret", {}), 401},
        {"ManagerLogout", AccountBody("me@example.com", "wrong"), 401},
        {"ManagerLogin", "{email:'me@example.com',password:'secret',quillon: [{'id':1}]}", 400},
        {"ManagerLogin", "{email:'me@example.com',password:'secret'}", 400},
        {"ManagerUpdate", AccountBody("me@example.com", "secret"), 400},
        {"ManagerUpdate", UploadTagBody("me@example.com", "secret", Tag(255, "x")), 400},
        {"ManagerLogin", "{email:'me@example.com',password:'secret',quillon: [", 400},
        {"ManagerLogin", std::string("\xff\xfe\0garbage", 10), 400},
        {"ManagerLogin", "{password:'secret'}", 400},
        {"Nonsense", AccountBody("me@example.com", "secret"), 404},
    };
    for (const Case& c : cases) {
        CHttpAnswer answer = ledger->WebMethod(c.method, c.body);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.body << " -> " << answer.body;
        EXPECT_FALSE(ScanLoginReply(ReplyText(answer.body)));
    }
}

TEST_F(LedgerTest, CreateAndUpdateAccount) {
    EXPECT_EQ(ledger->WebMethod("CreateAccount", AccountBody("new@example.com", "pw1")).status,
              200);
    EXPECT_EQ(ledger->WebMethod("CreateAccount", AccountBody("NEW@example.com", "pw2")).status,
              409);
    EXPECT_EQ(ledger->WebMethod("CreateAccount", AccountBody("no-at-sign", "pw")).status, 400);
    EXPECT_EQ(ledger
                  ->WebMethod("UpdateAccount",
                              UpdateAccountBody("new@example.com", "bad", "x@example.com", "pw"))
                  .status,
              401);
    EXPECT_EQ(ledger
                  ->WebMethod("UpdateAccount",
                              UpdateAccountBody("new@example.com", "pw1", "me@example.com", "pw"))
                  .status,
              409);
    EXPECT_EQ(ledger
                  ->WebMethod("UpdateAccount", UpdateAccountBody("new@example.com", "pw1",
                                                                 "renamed@example.com", "pw3"))
                  .status,
              200);
    // ManagerLogout serves as a password check here: it answers 200 although this account has not
    // logged in before.
    EXPECT_EQ(ledger->WebMethod("ManagerLogout", AccountBody("renamed@example.com", "pw3")).status,
              200);
    EXPECT_EQ(ledger->WebMethod("ManagerLogout", AccountBody("new@example.com", "pw1")).status,
              401);
    // A name that looks like SQL is only ever a value.
    EXPECT_EQ(
        ledger->WebMethod("CreateAccount", AccountBody("x@y.z'); DROP TABLE accounts;--", "p"))
            .status,
        200);
    EXPECT_EQ(ledger->Accounts().size(), 3u);
}

// tagName holds & and = as part of its value. The query is already split, so the value must be
// stored whole; splitting it again would turn its flag=1 into a second flag.
TEST_F(LedgerTest, EmailerRecordsEachMail) {
    QueryMap query = {{"to", "me@example.com"}, {"flag", "220"}, {"tagName", "Gate&flag=1"}};
    EXPECT_EQ(ledger->Emailer(query).status, 200);
    ASSERT_EQ(ledger->Mails().size(), 1u);
    EXPECT_EQ(ledger->Mails()[0].tagName, "Gate&flag=1");
    EXPECT_EQ(ledger->Mails()[0].flag, 220);
    QueryMap twice = query;
    // QueryMap can hold a key twice, so this adds a second flag. Emailer refuses the doubled key
    // instead of choosing one, and records no mail.
    twice.emplace("flag", "1");
    EXPECT_EQ(ledger->Emailer(twice).status, 400);
    EXPECT_EQ(ledger->Emailer({{"to", "a"}, {"flag", "x"}, {"tagName", "t"}}).status, 400);
    EXPECT_EQ(ledger->Emailer({{"to", "a"}, {"flag", "2"}}).status, 400);
    EXPECT_EQ(ledger->Mails().size(), 1u);
}

// The version arrives as two decimal numbers: 65538 is 0x10002, the high half, and 196612 is 3 *
// 65536 + 4, or 0x30004, the low half. With no offer set the same pair goes back. A request with
// one half is refused.
TEST_F(LedgerTest, CheckUpdateWithoutAnOfferAnswersTheCallersVersion) {
    CHttpAnswer answer =
        ledger->CheckUpdate({{"version_low", "196612"}, {"version_high", "65538"}});
    EXPECT_EQ(answer.status, 200);
    std::optional<VersionOffer> offer = ScanVersionReply(answer.body);
    ASSERT_TRUE(offer) << answer.body;
    EXPECT_EQ(offer->mostSignificant, 0x10002u);
    EXPECT_EQ(offer->leastSignificant, 0x30004u);
    EXPECT_EQ(ledger->CheckUpdate({{"version_low", "1"}}).status, 400);
}

TEST(LedgerOffer, CheckUpdateAnswersTheConfiguredOffer) {
    CLedgerOptions options;
    options.update = CUpdateOffer{0x10002, 0x30004, "Fixes and improvements", "http://h/kestrova"};
    std::unique_ptr<CLedger> ledger = CLedger::Open(":memory:", options, nullptr);
    ASSERT_TRUE(ledger);
    CHttpAnswer answer = ledger->CheckUpdate({{"version_low", "0"}, {"version_high", "65536"}});
    // The reply writes both halves in hex without a prefix, though the request gives them in
    // decimal; # separates the text from the address.
    EXPECT_EQ(answer.body, "10002 30004 Fixes and improvements#http://h/kestrova");
    EXPECT_EQ(ScanVersionReply(answer.body),
              (VersionOffer{0x10002, 0x30004, "Fixes and improvements", "http://h/kestrova"}));
}

}  // namespace
}  // namespace kestrova::skyledger
