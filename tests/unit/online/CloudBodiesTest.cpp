#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/CloudBodies.h"

namespace kestrova {
namespace {

CTagInfo SampleTag() {
    CTagInfo tag;
    tag.Name = "Bob's \"Keys\"";
    tag.Comment = "left\tdrawer";
    tag.batADCout = 180;
    tag.arssiADCout = 200;
    tag.Alive = true;
    tag.fired = false;
    tag.motion.hmc_doormode = true;
    tag.Beeping = true;
    tag.ID = 7;
    tag.lastComm = 133485408000000000ULL;
    tag.tagType = 13;
    tag.BDD = 110;
    return tag;
}

const char* const kSampleMembers =
    "'battery':2.986667,'signaldBm':-42,'comment':'left\\tdrawer','fired':false,"
    "'doormode':true,'beeping':true,'id':7,'lastComm':133485408000000000,"
    "'name':'Bob\\'s \\\"Keys\\\"','typeid':13,'beepOptionDefault':110";

TEST(TagJson, SampleTagByteForByte) {
    EXPECT_EQ(TagJson(SampleTag()), std::string("{") + kSampleMembers + "}");
}

TEST(TagJson, DerivedMembers) {
    struct Case {
        const char* what;
        void (*change)(CTagInfo&);
        const char* expected;  // a piece the object must contain
    };
    const std::vector<Case> cases = {
        {"dead tag ignores its signal", [](CTagInfo& t) { t.Alive = false; }, "'signaldBm':-110,"},
        {"raw signal 0", [](CTagInfo& t) { t.arssiADCout = 0; }, "'signaldBm':-122,"},
        {"raw signal 255", [](CTagInfo& t) { t.arssiADCout = 255; }, "'signaldBm':-20,"},
        {"battery 255", [](CTagInfo& t) { t.batADCout = 255; }, "'battery':2.108235,"},
        {"battery never read", [](CTagInfo& t) { t.batADCout = 0; }, "'battery':0.000000,"},
        {"fired", [](CTagInfo& t) { t.fired = true; }, "'fired':true,"},
        {"not beeping", [](CTagInfo& t) { t.Beeping = false; }, "'beeping':false,"},
        {"largest file time", [](CTagInfo& t) { t.lastComm = UINT64_MAX; },
         "'lastComm':18446744073709551615,"},
        {"backslash doubled only", [](CTagInfo& t) { t.Name = "C:\\tags"; },
         "'name':'C:\\\\tags',"},
        {"line breaks", [](CTagInfo& t) { t.Comment = "a\r\nb"; }, "'comment':'a\\r\\nb',"},
        {"global beep choice", [](CTagInfo& t) { t.BDD = 0; }, "'beepOptionDefault':0}"},
        {"negative id kept signed", [](CTagInfo& t) { t.ID = -1; }, "'id':-1,"},
    };
    for (const Case& c : cases) {
        CTagInfo tag = SampleTag();
        c.change(tag);
        EXPECT_NE(TagJson(tag).find(c.expected), std::string::npos)
            << c.what << ": " << TagJson(tag);
    }
}

TEST(TagJson, BatteryIgnoresTheProcessLocale) {
    // Qt applies the user's locale to the C library; a decimal comma would break the body.
    const char* previous = setlocale(LC_NUMERIC, nullptr);
    std::string saved = previous ? previous : "C";
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale here";
    std::string text = TagJson(SampleTag());
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_NE(text.find("'battery':2.986667,"), std::string::npos) << text;
}

TEST(EscapeJsonText, EachCharacterAndPassOrder) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"plain name 1", "plain name 1"},
        {"\\", "\\\\"},
        {"\"", "\\\""},
        {"'", "\\'"},
        {"\n", "\\n"},
        {"\r", "\\r"},
        {"\t", "\\t"},
        // The backslash pass runs first, so the backslashes added for the quote and the tab are
        // not doubled again.
        {"\\\"", "\\\\\\\""},
        {"\t\\", "\\t\\\\"},
        {"it's a \"door\"\t\\", "it\\'s a \\\"door\\\"\\t\\\\"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeJsonText(c.in), c.out) << c.in;
}

TEST(RequestBodies, SyncAllListsEveryTagInTableOrder) {
    CTagInfo first = SampleTag();
    CTagInfo second = SampleTag();
    second.ID = 3;
    second.Name = "Bag";
    std::string body = SyncAllBody("me@example.com", "secret", {first, second});
    std::string expected = "{email:'me@example.com',password:'secret',quillon: [" + TagJson(first) +
                           "," + TagJson(second) + "]}";
    EXPECT_EQ(body, expected);
}

TEST(RequestBodies, EmptyTableClosesTheListAtOnce) {
    EXPECT_EQ(SyncAllBody("a@b.c", "pw", {}), "{email:'a@b.c',password:'pw',quillon: []}");
}

TEST(RequestBodies, UploadTagCarriesTheMembersUnderTag) {
    EXPECT_EQ(UploadTagBody("a@b.c", "pw", SampleTag()),
              std::string("{email:'a@b.c',password:'pw',tag:{") + kSampleMembers + "}}");
}

TEST(RequestBodies, AccountBodies) {
    EXPECT_EQ(AccountBody("a@b.c", "pw"), "{email:'a@b.c',password:'pw'}");
    EXPECT_EQ(UpdateAccountBody("a@b.c", "pw", "n@b.c", "npw"),
              "{email:'a@b.c',password:'pw',newEmail:'n@b.c',newPassword:'npw'}");
}

TEST(RequestBodies, AccountValuesAreEscapedLikeNames) {
    // A quote in the password must not end the string and let the rest become keys.
    EXPECT_EQ(AccountBody("o'neil@b.c", "p',admin:true,x:'"),
              "{email:'o\\'neil@b.c',password:'p\\',admin:true,x:\\''}");
    EXPECT_EQ(UpdateAccountBody("a@b.c", "p\\w", "n@b.c", "new\"pw"),
              "{email:'a@b.c',password:'p\\\\w',newEmail:'n@b.c',newPassword:'new\\\"pw'}");
}

}  // namespace
}  // namespace kestrova
