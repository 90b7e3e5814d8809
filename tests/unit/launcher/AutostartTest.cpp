// The autostart entry: its text, the Exec quoting a desktop reads back unchanged, and writing it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Autostart.h"
#include "platform/Files.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// What a desktop does with an Exec value: string escapes first, then the double-quote rules,
// then field codes (only %% is expected here). Returns the arguments, or false when malformed.
bool ReadExec(const std::string& value, std::vector<std::string>* arguments) {
    // First pass, undoing the string escapes. It has to finish before the quote rules run, because
    // a backslash meant for those rules is itself stored doubled: the text \\$ becomes \$ here,
    // and the second pass then reads that as a plain $.
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            unescaped += value[i];
            continue;
        }
        // A backslash as the last character has nothing to escape, so the value is malformed. The
        // caller's vector is still untouched at this point.
        if (++i == value.size()) return false;
        switch (value[i]) {
            case 's':
                unescaped += ' ';
                break;
            case 'n':
                unescaped += '\n';
                break;
            case 't':
                unescaped += '\t';
                break;
            case 'r':
                unescaped += '\r';
                break;
            case '\\':
                unescaped += '\\';
                break;
            default:
                // An unknown escape keeps its backslash, so the quote rules below still see it and
                // decide whether it is allowed.
                unescaped += '\\', unescaped += value[i];
        }
    }
    // From here on the vector holds this call's result. When a later check returns false, it keeps
    // the arguments read up to then.
    arguments->clear();
    size_t i = 0;
    while (i < unescaped.size()) {
        if (unescaped[i] == ' ') {
            ++i;
            continue;
        }
        std::string argument;
        if (unescaped[i] == '"') {
            // Starts behind the opening quote and ends on the closing one. Blanks inside belong to
            // the argument, and running off the end means the quote was not closed.
            for (++i;; ++i) {
                if (i >= unescaped.size()) return false;
                char c = unescaped[i];
                if (c == '"') break;
                if (c == '\\') {
                    // Inside quotes a backslash may stand before ", `, $ or another backslash and
                    // is dropped there. Before anything else the value counts as malformed, which
                    // catches a quoting function that escapes too much.
                    if (++i >= unescaped.size()) return false;
                    c = unescaped[i];
                    if (c != '"' && c != '`' && c != '$' && c != '\\') return false;
                } else if (c == '`' || c == '$') {
                    return false;  // must have been escaped
                }
                argument += c;
            }
            ++i;
        } else {
            while (i < unescaped.size() && unescaped[i] != ' ') argument += unescaped[i++];
        }
        // Field codes come last, on the finished argument: 100%% becomes 100%, while a single % or
        // a code such as %f is refused. An empty quoted argument passes through and is still added
        // as an empty string.
        std::string expanded;
        for (size_t k = 0; k < argument.size(); ++k) {
            if (argument[k] == '%') {
                if (k + 1 >= argument.size() || argument[k + 1] != '%') return false;
                ++k;
            }
            expanded += argument[k];
        }
        arguments->push_back(expanded);
    }
    return true;
}

// Checks each path in two ways: against the exact text where one is given, and by reading that
// text back with ReadExec. The exact text pins down the form, and the reading back shows that both
// layers of escaping undo each other.
TEST(AutostartQuoting, DesktopReadsEveryPathBack) {
    struct Case {
        std::string path;
        std::string quoted;  // empty: only checked by reading it back
    };
    // The expected texts carry two layers besides the C++ one. For a path with one backslash the
    // quote rules make it two and the string escapes make it four. A $ gets one backslash from the
    // quote rules, doubled to two by the string escapes. Line breaks and tabs need the string
    // layer alone, and % is doubled without any backslash.
    const std::vector<Case> cases = {
        {"/home/ann/.local/share/Dunmarrow/kestrova",
         "\"/home/ann/.local/share/Dunmarrow/kestrova\""},
        {"/home/a b/kestrova", "\"/home/a b/kestrova\""},
        {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
        {"/x/$HOME", "\"/x/\\\\$HOME\""},
        {"/x/`id`", "\"/x/\\\\`id\\\\`\""},
        {"/x/say \"hi\"", "\"/x/say \\\\\"hi\\\\\"\""},
        {"/x/100%", "\"/x/100%%\""},
        {"/x/%f", "\"/x/%%f\""},
        {"/x/semi;colon&amp|pipe<>(x)*?#~'", ""},
        {"/x/line\nbreak\ttab\rreturn", "\"/x/line\\nbreak\\ttab\\rreturn\""},
        {"/x/Grüße", "\"/x/Grüße\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string quoted;
        ASSERT_TRUE(QuoteExecArgument(c.path, &quoted));
        if (!c.quoted.empty()) {
            EXPECT_EQ(quoted, c.quoted);
        }
        std::vector<std::string> arguments;
        // The appended switch proves that the quoted path ends where it should: a quote closed too
        // early or too late would change the number of arguments or their text.
        ASSERT_TRUE(ReadExec(quoted + " /Launcher", &arguments));
        EXPECT_EQ(arguments, (std::vector<std::string>{c.path, "/Launcher"}));
    }
}

TEST(AutostartQuoting, RefusesWhatAnEntryCannotHold) {
    // Covers a control character, an embedded NUL, DEL, and four kinds of broken UTF-8: bytes that
    // cannot occur, a cut two-byte sequence, an overlong slash and an encoded surrogate. The NUL
    // case gives its length, since a string built from the bare literal would stop before the NUL.
    for (std::string path :
         {std::string("/x/\x01"), std::string("/x/nul\0x", 7), std::string("/x/\x7f"),
          std::string("/x/\xff\xfe"), std::string("/x/\xc3"), std::string("/x/\xc0\xaf"),
          std::string("/x/\xed\xa0\x80")}) {
        // The preset text shows that a refusal leaves the output argument as it was.
        std::string quoted = "unchanged";
        EXPECT_FALSE(QuoteExecArgument(path, &quoted)) << testing::PrintToString(path);
        EXPECT_EQ(quoted, "unchanged");
        EXPECT_EQ(LauncherAutostartEntry(path), "");
    }
    EXPECT_EQ(LauncherAutostartEntry(""), "");
}

// Compares the whole text, so the order of the keys and the final line break count too. The path
// is quoted even though nothing in it needs escaping.
TEST(AutostartEntry, TextStartsTheCopyWithLauncherSwitch) {
    EXPECT_EQ(LauncherAutostartEntry("/home/ann/.local/share/Dunmarrow/kestrova"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Kestrova Launcher\n"
              "Exec=\"/home/ann/.local/share/Dunmarrow/kestrova\" /Launcher\n"
              "Terminal=false\n"
              "NoDisplay=true\n"
              "X-GNOME-Autostart-enabled=true\n");
}

// Slashes at the end of the configuration folder are dropped, two of them here. An empty folder
// gives an empty path, and the file tests below check what writing and removing do with that.
TEST(AutostartEntry, PathIsInTheAutostartFolder) {
    EXPECT_EQ(AutostartEntryPath("/home/ann/.config"),
              "/home/ann/.config/autostart/kestrova-launcher.desktop");
    EXPECT_EQ(AutostartEntryPath("/home/ann/.config//"),
              "/home/ann/.config/autostart/kestrova-launcher.desktop");
    EXPECT_EQ(AutostartEntryPath(""), "");
}

// Gives each test a new folder under /tmp, so the entry of the user running the tests is not
// touched.
class AutostartFiles : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array,
        // and root_ can be set only after the call.
        char pattern[] = "/tmp/kestrova-autostart-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }
    // A file that cannot be opened reads as an empty string, so a missing entry fails the
    // comparisons with a real entry text.
    static std::string Read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path root_;
};

TEST_F(AutostartFiles, WriteCreatesTheFolderAndReplacesRemoveIsQuiet) {
    // The folder "config" does not exist yet, so the first write has to create it together with
    // "autostart" inside it.
    std::string entry = AutostartEntryPath((root_ / "config").string());
    ASSERT_EQ(WriteAutostartEntry(entry, "/old/kestrova"), 0);
    EXPECT_EQ(Read(entry), LauncherAutostartEntry("/old/kestrova"));
    ASSERT_EQ(WriteAutostartEntry(entry, "/new/kestrova"), 0);
    EXPECT_EQ(Read(entry), LauncherAutostartEntry("/new/kestrova"));

    EXPECT_EQ(RemoveAutostartEntry(entry), 0);
    EXPECT_FALSE(fs::exists(entry));
    // Removing an entry that is already gone counts as success, and so does the empty path.
    EXPECT_EQ(RemoveAutostartEntry(entry), 0);
    EXPECT_EQ(RemoveAutostartEntry(""), 0);
}

TEST_F(AutostartFiles, FailuresLeaveTheOldEntry) {
    std::string entry = AutostartEntryPath((root_ / "config").string());
    ASSERT_EQ(WriteAutostartEntry(entry, "/old/kestrova"), 0);
    // The control character cannot be put into an entry, so the call returns EILSEQ, and the check
    // after it shows that the earlier text is still in place. Errors come back as return values,
    // with 0 for success.
    EXPECT_EQ(WriteAutostartEntry(entry, "/bad/\x01"), EILSEQ);
    EXPECT_EQ(Read(entry), LauncherAutostartEntry("/old/kestrova"));
    EXPECT_EQ(WriteAutostartEntry("", "/old/kestrova"), ENOENT);
}

}  // namespace
}  // namespace kestrova
