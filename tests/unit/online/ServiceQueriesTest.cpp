/*
 * Checks the request paths sent to the web service, above all that values put into a query cannot
 * change its structure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/ServiceQueries.h"

namespace kestrova {
namespace {

TEST(PercentEncodeQueryValue, EverythingButUnreservedIsEscaped) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Escaping works on bytes, so the two bytes of é become %C3%A9, and a NUL is written out as
    // %00 instead of ending the value.
    const std::vector<Case> cases = {
        {"Front Door", "Front%20Door"},
        {"100%", "100%25"},
        {"A&B", "A%26B"},
        {"k=v", "k%3Dv"},
        {"x&flag=9", "x%26flag%3D9"},
        {"a+b#c?d/e", "a%2Bb%23c%3Fd%2Fe"},
        {"Az09-._~", "Az09-._~"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {std::string("a\0b", 3), "a%00b"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(PercentEncodeQueryValue(c.in), c.out) << c.in;
}

TEST(EmailAlertPath, Query) {
    EXPECT_EQ(EmailAlertPath("me@example.com", 2, "Front Door"),
              "/emailer.aspx?to=me%40example.com&flag=2&tagName=Front%20Door");
    // A tag name cannot add query keys, nor can the address.
    EXPECT_EQ(EmailAlertPath("a@b.c&to=x@y.z", EmailFlagDoorOpen(120), "Gate&flag=1"),
              "/emailer.aspx?to=a%40b.c%26to%3Dx%40y.z&flag=220&tagName=Gate%26flag%3D1");
    EXPECT_EQ(EmailAlertPath("", kEmailFlagMissing, "%"), "/emailer.aspx?to=&flag=1&tagName=%25");
}

TEST(VersionCheckPath, WordsAsSignedDecimals) {
    // The first argument becomes version_high but is printed last: 0x00010002 is 65538 and
    // 0x00030004 is 196612. Words with the top bit set come out negative, 0xFFFF0000 as -65536.
    EXPECT_EQ(VersionCheckPath(0x00010002, 0x00030004),
              "/checkupdate2.aspx?version_low=196612&version_high=65538");
    EXPECT_EQ(VersionCheckPath(0xFFFF0000u, 0x80000000u),
              "/checkupdate2.aspx?version_low=-2147483648&version_high=-65536");
}

}  // namespace
}  // namespace kestrova
