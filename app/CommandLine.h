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
// follows "/Data" is never cut): --help (-h), --version, --trace, --headless; "--" ends them.
// The rest is the argument text the modes see. An update restarts a copy with its argument text
// as one argument: a headless copy's text starts with "--headless ", which is taken as well.
struct ProgramOptions {
    bool help = false;
    bool version = false;
    bool trace = false;
    bool headless = false;  // the engine without a window
    std::string argumentText;
};
ProgramOptions TakeProgramOptions(int argc, const char* const* argv);

// The argument text an update restarts this copy with: a headless copy stays headless.
std::string RestartText(const ProgramOptions& options);

std::string HelpText();

}  // namespace kestrova
