/*
 * Pins down how CIniFile parses, looks up, changes and writes back INI text, and how the profile
 * number helpers convert between text and values. Most tests parse a literal, read or change it
 * through the public calls, and compare Serialize with the exact text expected, often parsing that
 * output once more to show it is stable. The rules that recur are that names match without regard
 * to ASCII case, the first duplicate wins, lines not written to stay as they were, and line ends
 * come out as CRLF.
 */
#include "store/IniFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace kestrova {
namespace {

CIniFile Parsed(const std::string& text) {
    CIniFile ini;
    ini.Parse(text);
    return ini;
}

// Blanks and one sign may lead, then decimal digits are read up to the first other character;
// without digits the result is 0. So "0x1F" stops at the x and gives 0, and "007" is decimal 7.
// Large values wrap rather than saturate: 99999999999999999999 is too big even for 64 bits, yet
// its low 32 bits, 1661992959, must come out.
TEST(ProfileIntTest, ParsesLikeTheProfileFunctions) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"-12abc", -12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"+7", 7},
        {"  \t15", 15},
        {"1 2", 1},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"2147483648", std::numeric_limits<int32_t>::min()},  // wraps at 32 bits
        {"4294967295", -1},
        {"4294967296", 0},
        {"99999999999999999999", static_cast<int32_t>(1661992959u)},
        {"0x1F", 0},
        {"007", 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseProfileInt(c.text), c.expected) << '"' << c.text << '"';
    }
}

// The list includes the smallest 32-bit value, whose magnitude 2147483648 has no positive 32-bit
// counterpart and so is the likeliest to break when sign and digits are handled apart.
TEST(ProfileIntTest, EveryWrittenValueReadsBackToTheSamePattern) {
    for (int64_t v : {0LL, 1LL, -1LL, 2147483647LL, -2147483648LL, -123456789LL}) {
        int32_t value = static_cast<int32_t>(v);
        EXPECT_EQ(ParseProfileInt(FormatProfileInt(value)), value);
    }
}

// Writing must match printf's "%f", so small values lose their digits but keep their sign: -2.5e-7
// becomes "-0.000000". Reading also takes exponents, ignores trailing text and gives infinity on
// overflow, as 1e999 shows.
TEST(ProfileDoubleTest, WritesFixedSixDecimalsAndReadsStandardForms) {
    for (double v : {0.0, -123.0, 1.5, -0.000001, 0.1234565, 98765.4321, 1e20, -2.5e-7}) {
        // Large enough for "%f" of any double: up to 309 digits before the point, six after it, a
        // sign, the point and the terminator.
        char expected[400];
        snprintf(expected, sizeof expected, "%f", v);
        EXPECT_EQ(FormatProfileDouble(v), expected);
    }
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {{"-123.000000", -123.0}, {"0.0", 0.0}, {" 1.5", 1.5}, {"+2.25", 2.25},
                          {"3.5abc", 3.5},         {"abc", 0.0}, {"", 0.0},     {"1e3", 1000.0},
                          {"1e999", HUGE_VAL}};
    for (const Case& c : cases) {
        EXPECT_EQ(ParseProfileDouble(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(IniFileTest, ReadsWithDefaultsAndWithoutRegardToCase) {
    CIniFile ini = Parsed("[Setting]\r\nIntervalSel=3\r\nName=Front door\r\n[Tag0]\nID=7\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;  // nullptr: missing
    };
    // The missing entries cover a key that exists only in another section, a section that does not
    // exist, and a name that is merely the beginning of a real one.
    const Case cases[] = {
        {"Setting", "IntervalSel", "3"},
        {"SETTING", "intervalsel", "3"},
        {"setting", "Name", "Front door"},
        {"Tag0", "ID", "7"},
        {"tag0", "id", "7"},
        {"Setting", "ID", nullptr},
        {"Tag1", "ID", nullptr},
        {"Settin", "IntervalSel", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        auto value = ini.Find(c.section, c.key);
        if (c.expected) {
            ASSERT_TRUE(value);
            EXPECT_EQ(*value, c.expected);
        } else {
            EXPECT_FALSE(value);
            // A missing entry must yield the caller's default, and 255 and "Unknown" occur nowhere
            // in the text.
            EXPECT_EQ(ini.GetInt(c.section, c.key, 255), 255);
            EXPECT_EQ(ini.GetString(c.section, c.key, "Unknown"), "Unknown");
        }
    }
    EXPECT_EQ(ini.GetInt("setting", "intervalsel", 6), 3);
    // The last argument caps the length, so "Front door" is cut to its first five characters.
    EXPECT_EQ(ini.GetString("Setting", "Name", "", 5), "Front");
}

TEST(IniFileTest, FirstOfDuplicateSectionsAndKeysWins) {
    CIniFile ini = Parsed("[A]\nk=1\nK=2\nx=a\n[a]\nk=3\ny=b\n");
    EXPECT_EQ(ini.GetInt("A", "k", 0), 1);
    EXPECT_EQ(ini.GetString("A", "x", ""), "a");
    EXPECT_FALSE(ini.Find("A", "y"));  // only in the shadowed second section
    // Reading in any order keeps finding the first.
    EXPECT_EQ(ini.GetString("A", "x", ""), "a");
    EXPECT_EQ(ini.GetInt("A", "K", 0), 1);
    // A write goes to the same line a read would find: the first k of the first section. That line
    // keeps its own spelling, and both K=2 and the second section stay untouched.
    ini.SetInt("a", "K", 9);
    EXPECT_EQ(ini.GetInt("A", "k", 0), 9);
    EXPECT_EQ(ini.Serialize(), "[A]\r\nk=9\r\nK=2\r\nx=a\r\n[a]\r\nk=3\r\ny=b\r\n");
}

// Case folding covers the ASCII letters only: bytes that differ by the letter case bit elsewhere
// are different names. Long names and reads against file order reach every key too.
TEST(IniFileTest, FoldsTheCaseOfAsciiLettersOnly) {
    const std::string letters = "AbCdEfGhIjKlMnOpQrStUvWxYz";
    std::string text = "[S]\n";
    // Each key is a prefix of the next, "A", "Ab", "AbC" and so on, so a lookup that compared only
    // the shorter length would return the wrong number.
    for (size_t n = 1; n <= letters.size(); ++n) {
        text += letters.substr(0, n) + "=" + std::to_string(n) + "\n";
    }
    text += "a@=at\nx[=bracket\n\xC4=upper\n";
    CIniFile ini = Parsed(text);
    for (size_t n = letters.size(); n >= 1; --n) {
        std::string swapped = letters.substr(0, n);
        // Flipping bit 0x20 swaps the case of an ASCII letter, so "AbC" is looked up as "aBc".
        for (char& c : swapped) c = static_cast<char>(c ^ 0x20);
        EXPECT_EQ(ini.GetInt("s", swapped, 0), static_cast<int32_t>(n)) << swapped;
    }
    struct Case {
        const char* key;
        const char* expected;  // nullptr: missing
    };
    // These pairs also differ only in bit 0x20: @ is 0x40 and ` is 0x60, [ is 0x5B and { is 0x7B,
    // and 0xC4 pairs with 0xE4. Folding by that bit alone would wrongly join them.
    const Case cases[] = {
        {"A@", "at"},    {"a`", nullptr},   {"X[", "bracket"},
        {"x{", nullptr}, {"\xC4", "upper"}, {"\xE4", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto value = ini.Find("S", c.key);
        EXPECT_EQ(value.has_value(), c.expected != nullptr);
        if (value && c.expected) {
            EXPECT_EQ(*value, c.expected);
        }
    }
}

// The first of duplicate keys wins in sections of every size, whichever case the duplicate has,
// and a key of one section never shadows the same key in the next.
TEST(IniFileTest, DuplicateKeysAreFoundInSectionsOfAnySize) {
    // The sizes run from a single key to a thousand and include both sides of 64, so the result
    // must not depend on how many keys a section has.
    for (int size : {1, 2, 63, 64, 65, 200, 1000}) {
        SCOPED_TRACE(size);
        std::string text = "[S]\n";
        for (int i = 0; i < size; ++i)
            text += "key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
        // Every third key gets an upper-case duplicate after all the originals. KEY0 is among them
        // at every size, which the write at the end of the loop relies on.
        for (int i = 0; i < size; i += 3) text += "KEY" + std::to_string(i) + "=dup\n";
        text += "[T]\n";
        for (int i = 0; i < size; ++i) text += "Key" + std::to_string(i) + "=t\n";
        CIniFile ini = Parsed(text);
        // Reads run backwards through the file, and switch between the two sections for each key.
        for (int i = size - 1; i >= 0; --i) {
            const std::string key = "key" + std::to_string(i);
            ASSERT_EQ(ini.GetString("S", key, "missing"), std::to_string(i)) << key;
            ASSERT_EQ(ini.GetString("T", key, "missing"), "t") << key;
        }
        EXPECT_FALSE(ini.Find("S", "key" + std::to_string(size)));
        // Shadowed lines stay in the file, and writing to a key changes the first one.
        ini.SetString("s", "KEY0", "new");
        CIniFile again = Parsed(ini.Serialize());
        EXPECT_EQ(again.GetString("S", "key0", ""), "new");
        EXPECT_EQ(again.Serialize(), ini.Serialize());
        // The duplicate must survive as its own line, since only the first key0 was rewritten.
        EXPECT_NE(ini.Serialize().find("\r\nKEY0=dup\r\n"), std::string::npos);
    }
}

// Reads in and against file order, and after writes and deletes, find the right line.
TEST(IniFileTest, ReadsInAnyOrderSeeEveryChange) {
    CIniFile ini = Parsed("[S]\nab=1\n\nAB2=2\nba=3\nab=dup\n[T]\nab=t\n");
    struct Step {
        char op;  // 'r' read, 'w' write, 'd' delete the key
        const char* section;
        const char* key;
        const char* value;  // read: nullptr when missing
    };
    // The empty key must find nothing although the section has a blank line, and "b" must not
    // match "ba". Deleting "aB" takes out both ab lines, otherwise ab=dup would come to light on
    // the next read. Writing ab again therefore adds a new line after new=4, still ahead of [T].
    const Step steps[] = {
        {'r', "S", "ab", "1"},     {'r', "S", "", nullptr},   {'r', "S", "ab2", "2"},
        {'r', "S", "BA", "3"},     {'r', "S", "ab", "1"},     {'r', "S", "ba", "3"},
        {'r', "T", "ab", "t"},     {'r', "S", "b", nullptr},  {'r', "S", "ab", "1"},
        {'w', "S", "new", "4"},    {'r', "S", "NEW", "4"},    {'r', "S", "ab", "1"},
        {'w', "s", "AB", "5"},     {'r', "S", "ab", "5"},     {'r', "S", "ab2", "2"},
        {'d', "S", "aB", nullptr}, {'r', "S", "ab", nullptr}, {'r', "S", "ba", "3"},
        {'w', "S", "ab", "6"},     {'r', "S", "new", "4"},    {'r', "S", "ab", "6"},
        {'r', "T", "AB", "t"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(1, s.op) + " " + s.section + "/" + s.key);
        if (s.op == 'w') {
            ASSERT_TRUE(ini.SetString(s.section, s.key, s.value));
        } else if (s.op == 'd') {
            ini.DeleteKey(s.section, s.key);
        } else {
            auto value = ini.Find(s.section, s.key);
            // A mismatch stops the test at once, because later steps build on the state left by
            // earlier ones.
            ASSERT_EQ(value.has_value(), s.value != nullptr);
            if (value) {
                EXPECT_EQ(*value, s.value);
            }
        }
    }
    EXPECT_EQ(ini.Serialize(), "[S]\r\n\r\nAB2=2\r\nba=3\r\nnew=4\r\nab=6\r\n[T]\r\nab=t\r\n");
}

TEST(IniFileTest, WritesReplaceOrAddAndKeepEverythingElse) {
    // Blanks around a key do not count for its name, but those in the value belong to it.
    CIniFile ini = Parsed("; comment\n[Tag0]\nID=1\n  junk line\nName = Old \n\n[Other]\nx=1\n");
    EXPECT_FALSE(ini.IsDirty());
    EXPECT_EQ(ini.GetString("Tag0", "Name", ""), " Old ");  // the value byte for byte
    ini.SetString("TAG0", "name", "New");
    ini.SetInt("Tag0", "Alive", 1);
    ini.SetString("Fresh", "k", "v");
    EXPECT_TRUE(ini.IsDirty());
    // Replacing a value keeps the text left of the equals sign, hence "Name =New" with its blank.
    // A new key goes to the end of its section, here after the blank line, and a new section goes
    // to the end of the file.
    EXPECT_EQ(ini.Serialize(),
              "; comment\r\n[Tag0]\r\nID=1\r\n  junk line\r\nName =New\r\n\r\nAlive=1\r\n"
              "[Other]\r\nx=1\r\n[Fresh]\r\nk=v\r\n");
    // Reads see the writes at once.
    EXPECT_EQ(ini.GetString("tag0", "NAME", ""), "New");
    EXPECT_EQ(ini.GetInt("Tag0", "Alive", 0), 1);
}

TEST(IniFileTest, DeletingASectionRemovesItAndItsDuplicates) {
    CIniFile ini = Parsed("[Tag0]\nID=1\n[Tag1]\nID=2\n[tag0]\nID=3\n");
    // Removing only the first [Tag0] would expose the later [tag0], so the deletion has to cover
    // both.
    ini.DeleteSection("TAG0");
    EXPECT_FALSE(ini.HasSection("Tag0"));
    EXPECT_EQ(ini.Serialize(), "[Tag1]\r\nID=2\r\n");
    ini.SetInt("Tag0", "ID", 5);
    EXPECT_EQ(ini.Serialize(), "[Tag1]\r\nID=2\r\n[Tag0]\r\nID=5\r\n");
    // Deleting a section that does not exist changes nothing. Deleting the last key of Tag1 leaves
    // its header in place.
    ini.DeleteSection("missing");
    ini.DeleteKey("Tag1", "id");
    EXPECT_EQ(ini.Serialize(), "[Tag1]\r\n[Tag0]\r\nID=5\r\n");
}

TEST(IniFileTest, ManyDeletesAndRewritesStayConsistent) {
    CIniFile ini;
    for (int round = 0; round < 5; ++round) {
        // In round 0 there is nothing to delete; in later rounds 200 of these names exist and 56
        // do not.
        for (int i = 0; i < 256; ++i) ini.DeleteSection("Tag" + std::to_string(i));
        for (int i = 0; i < 200; ++i) {
            ini.SetInt("Tag" + std::to_string(i), "ID", i + round);
        }
    }
    EXPECT_EQ(ini.SectionNames().size(), 200u);
    // The last round is 4, so Tag199 holds 199 + 4 = 203.
    EXPECT_EQ(ini.GetInt("Tag199", "ID", 0), 203);
    CIniFile again = Parsed(ini.Serialize());
    EXPECT_EQ(again.Serialize(), ini.Serialize());
}

TEST(IniFileTest, RefusesNamesThatWouldBreakTheFileAndFlattensLineBreaks) {
    CIniFile ini;
    // Each refused name would read back differently: an equals sign ends the key early, a leading
    // bracket makes the line a header, a closing bracket ends the section name, and a line break
    // starts a new line.
    EXPECT_FALSE(ini.SetString("", "k", "v"));
    EXPECT_FALSE(ini.SetString("S", "", "v"));
    EXPECT_FALSE(ini.SetString("S]x", "k", "v"));
    EXPECT_FALSE(ini.SetString("S", "k=x", "v"));
    EXPECT_FALSE(ini.SetString("S\n[T]", "k", "v"));
    EXPECT_FALSE(ini.SetString("S", "k\r\nID", "v"));
    EXPECT_FALSE(ini.SetString("S", "[k", "v"));
    // A refused write must not leave an empty section behind.
    EXPECT_FALSE(ini.HasSection("S"));
    // A name typed with a line break must not smuggle keys or sections into the file.
    EXPECT_TRUE(ini.SetString("Tag0", "Name", "a\r\nID=9\n[Tag1]"));
    CIniFile again = Parsed(ini.Serialize());
    // CR and LF each turn into one space, so the CRLF after "a" becomes two spaces and the lone LF
    // becomes one.
    EXPECT_EQ(again.GetString("Tag0", "Name", ""), "a  ID=9 [Tag1]");
    EXPECT_FALSE(again.Find("Tag0", "ID"));
    EXPECT_FALSE(again.HasSection("Tag1"));
}

TEST(IniFileTest, ValuesRoundTripByteForByte) {
    // The length of 16 covers the NUL in the middle and the literal's own terminator, so the value
    // also ends in a NUL. Its leading equals sign checks that only the first one in the line
    // separates key from value.
    const std::string value = std::string("=; [x] \t\x01\xff\0end ", 16);
    CIniFile ini;
    ini.SetString("S", "k", value);
    CIniFile again = Parsed(ini.Serialize());
    EXPECT_EQ(again.GetString("S", "k", ""), value);
}

TEST(IniFileTest, OddLinesParseWithoutLoss) {
    struct Case {
        const char* name;
        std::string text;
        const char* section;
        const char* key;
        const char* expected;
    };
    // An unclosed header still opens its section, and a key ahead of the first header does not
    // belong to the section that follows. The explicit length of the NUL case is needed because a
    // plain literal would end at the first NUL.
    const Case cases[] = {
        {"unclosed header", "[Tag0\nID=3\n", "Tag0", "ID", "3"},
        {"blanks around header", "  [ Tag0 ]  \nID=3\n", "Tag0", "ID", "3"},
        {"blanks around key", "[S]\n\t k \t=v\n", "S", "k", "v"},
        {"no final newline", "[S]\nk=v", "S", "k", "v"},
        {"key before any section", "k=v\n[S]\nk=w\n", "S", "k", "w"},
        {"empty value", "[S]\nk=\n", "S", "k", ""},
        {"value with equals", "[S]\nk=a=b\n", "S", "k", "a=b"},
        {"bare CR kept in value", "[S]\nk=a\rb\n", "S", "k", "a\rb"},
        {"NUL bytes", std::string("[S]\nk=a\0b\n\0\n", 12), "S", "k", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CIniFile ini = Parsed(c.text);
        auto value = ini.Find(c.section, c.key);
        ASSERT_TRUE(value);
        // Going through c_str() cuts the text at its first NUL, so the value "a\0b" is compared as
        // "a".
        EXPECT_EQ(std::string(*value).c_str(), std::string(c.expected));
        // Writing back and reading again gives the same answer.
        CIniFile again = Parsed(ini.Serialize());
        EXPECT_EQ(again.Find(c.section, c.key), value);
    }
}

// Writing back what was read gives the lines as they were, and a second round changes nothing.
TEST(IniFileTest, WritingBackKeepsLinesAndIsStable) {
    const std::string cases[] = {
        "\xEF\xBB\xBF\xEF\xBB\xBF",
        " \xEF\xBB\xBF \xEF\xBB\xBF=\xd4",
        "\xEF\xBB\xBF[S]\r\n  key  =  value  \r\n",
        "[S]\nk=a\r\r\n",
        std::string("\0[S]\0\n=\n[", 10),
    };
    for (const std::string& text : cases) {
        CIniFile ini = Parsed(text);
        const std::string once = ini.Serialize();
        // The first pass may change line ends, as from LF to CRLF, so the second output is
        // compared with the first output and not with the input.
        EXPECT_EQ(Parsed(once).Serialize(), once);
    }
    // Input that already uses CRLF comes back byte for byte, with its byte-order mark and the
    // blanks around key and value.
    EXPECT_EQ(Parsed("\xEF\xBB\xBF[S]\r\n  key  =  value  \r\n").Serialize(),
              "\xEF\xBB\xBF[S]\r\n  key  =  value  \r\n");
}

TEST(IniFileTest, MovedFileKeepsItsValues) {
    CIniFile small = Parsed("[S]\nk=v\n");  // short enough to live inside a string object
    // Moving a string that stores its characters inside the object puts them at a new address, so
    // anything that still pointed into the old object would read the wrong memory.
    CIniFile moved = std::move(small);
    EXPECT_EQ(moved.GetString("S", "k", ""), "v");
    EXPECT_EQ(moved.Serialize(), "[S]\r\nk=v\r\n");
}

}  // namespace
}  // namespace kestrova
