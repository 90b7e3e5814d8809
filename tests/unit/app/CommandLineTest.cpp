#include <gtest/gtest.h>

#include <vector>

#include "app/CommandLine.h"

namespace kestrova {
namespace {

TEST(CommandLine, ParsesSwitches) {
    struct Case {
        const char* text;
        RunMode mode;
        const char* dataPath;
    };
    for (const Case& c : std::vector<Case>{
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
             {"/ Launcher", RunMode::Normal, ""},
             {"/x/Update", RunMode::Update, ""},
         }) {
        CommandLine parsed = ParseCommandLine(c.text);
        EXPECT_EQ(parsed.mode, c.mode) << c.text;
        EXPECT_EQ(parsed.dataPath, c.dataPath) << c.text;
    }
}

TEST(CommandLine, JoinedArgumentsSurviveARestart) {
    const char* first[] = {"kestrova", "/Data", "/media/my stick/Kestrova.exe.data"};
    std::string text = JoinArguments(3, first);
    EXPECT_EQ(text, "/Data /media/my stick/Kestrova.exe.data");
    // The update restarts an instance with its recorded text as one argument.
    const char* restarted[] = {"kestrova", text.c_str()};
    EXPECT_EQ(JoinArguments(2, restarted), text);
    EXPECT_EQ(ParseCommandLine(text).dataPath, "/media/my stick/Kestrova.exe.data");
}

}  // namespace
}  // namespace kestrova
