/*
 * Pins down how the program's arguments become a run mode, a data path and program options.
 * TakeProgramOptions takes the leading options off argv and leaves the rest as one text, which
 * ParseCommandLine then reads for the mode and the path. The restart tests send that text round
 * again as a single argument, as an update does, and expect the same meaning. Most rules are rows
 * of tables, so a new rule usually needs just a new row.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/CommandLine.h"

namespace kestrova {
namespace {

struct ParseCase {
    const char* text;
    RunMode mode;
    const char* dataPath;
};

// Each failure prints the text of its row, since the line reported is the same for the whole
// table.
void ExpectParses(const std::vector<ParseCase>& cases) {
    for (const ParseCase& c : cases) {
        CommandLine parsed = ParseCommandLine(c.text);
        EXPECT_EQ(parsed.mode, c.mode) << c.text;
        EXPECT_EQ(parsed.dataPath, c.dataPath) << c.text;
    }
}

// The rows fix these rules: case does not matter, one or two dashes or a slash start a switch, and
// its name must end at a blank, a tab or the end of the text, so "/Datafile" and "/Updater" are
// none. The first switch found decides, as "/Launcher /Data x" shows with its empty path. After
// "/Data" one separator is dropped and the rest is the path as it stands, with further blanks,
// quotes and switches.
TEST(CommandLine, ParsesSwitches) {
    ExpectParses({
        {"", RunMode::Normal, ""},
        {"no switches here", RunMode::Normal, ""},
        {"/Data /media/k/Kestrova.exe.data", RunMode::Normal, "/media/k/Kestrova.exe.data"},
        {"-data x", RunMode::Normal, "x"},
        {"/DATA\tx y", RunMode::Normal, "x y"},
        {"/Data", RunMode::Normal, ""},
        {"/Data ", RunMode::Normal, ""},
        {"/Datafile x", RunMode::Normal, ""},
        {"/Data  two blanks", RunMode::Normal, " two blanks"},
        {"/Data \"quoted path\" /Launcher", RunMode::Normal, "\"quoted path\" /Launcher"},
        {"/Launcher", RunMode::Launcher, ""},
        {"x-y /Launcher", RunMode::Launcher, ""},
        {"/Launcher /Data x", RunMode::Launcher, ""},
        {"-update", RunMode::Update, ""},
        {"/Updater", RunMode::Normal, ""},
        {"--Launcher", RunMode::Launcher, ""},
        {"--data x", RunMode::Normal, "x"},
        {"/ Launcher", RunMode::Normal, ""},
        {"\t/Update", RunMode::Update, ""},
    });
}

// A switch counts at the start of the text or after a blank, never inside a word. So
// "/home/u/Update /Launcher" skips the path and finds the launcher, while in "/Data
// /home/u/Update" the path is already the value of the first switch.
TEST(CommandLine, APathNeverSelectsAMode) {
    ExpectParses({
        {"/x/Update", RunMode::Normal, ""},
        {"~/some-folder/Update", RunMode::Normal, ""},
        {"/home/u/Launcher", RunMode::Normal, ""},
        {"/media/k/-Data y", RunMode::Normal, ""},
        {"./Data x", RunMode::Normal, ""},
        {"a--Launcher", RunMode::Normal, ""},
        {"---Launcher", RunMode::Normal, ""},
        {"/home/u/Update /Launcher", RunMode::Launcher, ""},
        {"/Data /home/u/Update", RunMode::Normal, "/home/u/Update"},
        {"-data /srv/my-files/-Launcher", RunMode::Normal, "/srv/my-files/-Launcher"},
    });
}

// Options are taken while they lead the arguments. The first other argument ends that, and so does
// "--", which is itself dropped: "--trace -- /Launcher" sets trace and leaves "/Launcher". Unlike
// the switches, these names depend on case, so "--Help" stays in the text.
TEST(CommandLine, ProgramOptionsComeOnlyFromTheFront) {
    struct Case {
        std::vector<const char*> arguments;
        bool help, version, trace;
        const char* argumentText;
        // Last and with a default, so rows that are not about it can leave it out.
        bool headless = false;
    };
    for (const Case& c : std::vector<Case>{
             {{}, false, false, false, ""},
             {{"--help"}, true, false, false, ""},
             {{"-h"}, true, false, false, ""},
             {{"--version"}, false, true, false, ""},
             {{"--trace", "/Data", "/d/k.data"}, false, false, true, "/Data /d/k.data"},
             {{"/Data", "/d/--help"}, false, false, false, "/Data /d/--help"},
             {{"/Data", "--trace"}, false, false, false, "/Data --trace"},
             {{"--", "--help"}, false, false, false, "--help"},
             {{"--trace", "--", "/Launcher"}, false, false, true, "/Launcher"},
             {{"--Help"}, false, false, false, "--Help"},
             {{"--headless"}, false, false, false, "", true},
             {{"--trace", "--headless", "/Data", "/d/k.data"},
              false,
              false,
              true,
              "/Data /d/k.data",
              true},
             {{"/Data", "--headless"}, false, false, false, "/Data --headless"},
             {{"--", "--headless"}, false, false, false, "--headless"},
             {{"--Headless"}, false, false, false, "--Headless"},
             // An update's restart of a headless copy: the whole text as one argument.
             {{"--headless /Data /d/my k.data"}, false, false, false, "/Data /d/my k.data", true},
             {{"--headlessly"}, false, false, false, "--headlessly"},
         }) {
        // The program's name comes first as in a real argv, and must not turn up in the argument
        // text.
        std::vector<const char*> argv{"kestrova"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        ProgramOptions options = TakeProgramOptions(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(options.help, c.help) << c.argumentText;
        EXPECT_EQ(options.version, c.version) << c.argumentText;
        EXPECT_EQ(options.trace, c.trace) << c.argumentText;
        EXPECT_EQ(options.headless, c.headless) << c.argumentText;
        EXPECT_EQ(options.argumentText, c.argumentText);
    }
}

// A path with a blank arrives as one argument but is joined without quotes. That loses nothing,
// because "/Data" takes all that follows it, and joining the single argument of the restarted
// program gives the same text again.
TEST(CommandLine, JoinedArgumentsSurviveARestart) {
    const char* first[] = {"kestrova", "/Data", "/media/my stick/Kestrova.exe.data"};
    std::string text = JoinArguments(3, first);
    EXPECT_EQ(text, "/Data /media/my stick/Kestrova.exe.data");
    // The update restarts an instance with its recorded text as one argument.
    const char* restarted[] = {"kestrova", text.c_str()};
    EXPECT_EQ(JoinArguments(2, restarted), text);
    EXPECT_EQ(ParseCommandLine(text).dataPath, "/media/my stick/Kestrova.exe.data");
}

// The first start has its options as separate arguments, the restarted one has all of it in one.
// Both the flag and the remaining text must come through, also when that text is empty, as in the
// first case.
TEST(CommandLine, AHeadlessCopyIsRestartedHeadless) {
    for (std::vector<const char*> argv :
         {std::vector<const char*>{"kestrova", "--headless"},
          std::vector<const char*>{"kestrova", "--headless", "/Data", "/media/my stick/k.data"}}) {
        const ProgramOptions first = TakeProgramOptions(static_cast<int>(argv.size()), argv.data());
        const std::string text = RestartText(first);
        const char* restarted[] = {"kestrova", text.c_str()};
        const ProgramOptions again = TakeProgramOptions(2, restarted);
        EXPECT_TRUE(again.headless) << text;
        EXPECT_EQ(again.argumentText, first.argumentText) << text;
    }
    // Without headless, the restart text is the argument text and nothing more.
    const char* window[] = {"kestrova", "/Data", "/d/k.data"};
    EXPECT_EQ(RestartText(TakeProgramOptions(3, window)), "/Data /d/k.data");
}

}  // namespace
}  // namespace kestrova
