#pragma once

#include <string>
#include <string_view>

namespace kestrova {

enum class RunMode { Normal, Launcher, Update };

struct CommandLine {
    RunMode mode = RunMode::Normal;
    std::string dataPath;  // empty: the default data file beside the program
};

// Switches are words that start with '-', '--' or '/' (a mark inside a word or a path is no
// switch); names compare without regard to case and end at a blank, a tab
// or the end; the first recognised switch wins. The data path is the rest of the text after the
// blank or tab that ends "Data", unchanged.
CommandLine ParseCommandLine(std::string_view argumentText);

// The argument text of a process: argv[1..] joined by single blanks. A restart hands the text
// back as one argument, so joining it again gives the same text.
std::string JoinArguments(int argc, const char* const* argv);

// The program's own options, taken only from the front of the arguments (so a data path that
// follows "/Data" is never cut): --help (-h), --version, --trace; "--" ends them. The rest is
// the argument text the modes see.
struct ProgramOptions {
    bool help = false;
    bool version = false;
    bool trace = false;
    std::string argumentText;
};
ProgramOptions TakeProgramOptions(int argc, const char* const* argv);

std::string HelpText();

}  // namespace kestrova
