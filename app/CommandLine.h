#pragma once

#include <string>
#include <string_view>

namespace kestrova {

enum class RunMode { Normal, Launcher, Update };

struct CommandLine {
    RunMode mode = RunMode::Normal;
    std::string dataPath;  // empty: the default data file beside the program
};

// Switches start with '-' or '/', names compare without regard to case and end at a blank, a tab
// or the end; the first recognised switch wins. The data path is the rest of the text after the
// blank or tab that ends "Data", unchanged.
CommandLine ParseCommandLine(std::string_view argumentText);

// The argument text of a process: argv[1..] joined by single blanks. A restart hands the text
// back as one argument, so joining it again gives the same text.
std::string JoinArguments(int argc, const char* const* argv);

}  // namespace kestrova
