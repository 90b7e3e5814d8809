/*
 * Turns the process arguments into options and a run mode in two steps. TakeProgramOptions reads
 * the options at the front and joins what follows into one text; ParseCommandLine then searches
 * that text for the first mode switch and, for "Data", takes the remainder as the path.
 * RestartText goes the other way: it puts the headless option back in front of the text, in the
 * form that TakeProgramOptions recognises when the whole text comes back as a single argument.
 */
#include "app/CommandLine.h"

#include <array>
#include <cctype>
#include <vector>

namespace kestrova {
namespace {

constexpr std::string_view kHeadlessOption = "--headless";
constexpr std::string_view kHeadlessRestartPrefix = "--headless ";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// `at` must not exceed the text's size; the length check in MatchesName ensures this.
bool EndsSwitch(std::string_view text, size_t at) {
    return at == text.size() || IsBlank(text[at]);
}

// `at` may equal the text's size but not exceed it, or the unsigned subtraction would wrap. The
// end check keeps "/Database" from matching "Data", because a 'b' follows the name there.
bool MatchesName(std::string_view text, size_t at, std::string_view name) {
    if (text.size() - at < name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        // std::tolower is undefined for negative values, which a plain char above 127 can have, as
        // in a UTF-8 path.
        unsigned char c = static_cast<unsigned char>(text[at + i]);
        if (std::tolower(c) != std::tolower(static_cast<unsigned char>(name[i]))) return false;
    }
    return EndsSwitch(text, at + name.size());
}

}  // namespace

CommandLine ParseCommandLine(std::string_view text) {
    struct Switch {
        std::string_view name;
        RunMode mode;
    };
    static constexpr std::array<Switch, 3> kSwitches = {
        {{"Data", RunMode::Normal}, {"Launcher", RunMode::Launcher}, {"Update", RunMode::Update}}};
    CommandLine result;
    size_t from = 0;
    while (true) {
        size_t mark = text.find_first_of("-/", from);
        if (mark == std::string_view::npos) return result;
        size_t name = mark + 1;
        // Only a word can be a switch: a '/' or '-' inside a path or a word never selects a mode.
        if (mark > 0 && !IsBlank(text[mark - 1])) {
            from = name;
            continue;
        }
        // A second '-' is skipped but a second '/' is not, so "--Data" is a switch and "//Data" is
        // none.
        if (text[mark] == '-' && name < text.size() && text[name] == '-') ++name;  // --Data
        for (const Switch& s : kSwitches) {
            if (!MatchesName(text, name, s.name)) continue;
            result.mode = s.mode;
            size_t end = name + s.name.size();
            // Exactly one separator is dropped, and further blanks belong to the path. In "/Data
            // /mnt/a b" the name starts at 1 and ends at 5, so the path is the text from 6,
            // "/mnt/a b". A bare "/Data" leaves the path empty, which selects the default data
            // file.
            if (s.name == "Data" && end < text.size()) result.dataPath = text.substr(end + 1);
            return result;
        }
        // An unknown switch is passed over, so "/x /Launcher" still selects the launcher.
        from = name;
    }
}

// Argument boundaries are lost on purpose: "/Data", "/mnt/a", "b" and the single argument "/Data
// /mnt/a b" give the same text, so an unquoted path with single blanks still works.
std::string JoinArguments(int argc, const char* const* argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text += ' ';
        text += argv[i];
    }
    return text;
}

ProgramOptions TakeProgramOptions(int argc, const char* const* argv) {
    ProgramOptions options;
    int first = 1;
    // Stops at the first argument that is no option, so in "--trace /Data --help" the last word
    // stays part of the data path.
    for (; first < argc; ++first) {
        std::string_view argument = argv[first];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--trace") {
            options.trace = true;
        } else if (argument == kHeadlessOption) {
            options.headless = true;
        } else {
            if (argument == "--") ++first;
            break;
        }
    }
    // The program name keeps its place at index 0 because JoinArguments skips that entry; with no
    // arguments at all an empty string stands in for it.
    std::vector<const char*> rest{argc > 0 ? argv[0] : ""};
    for (int i = first; i < argc; ++i) rest.push_back(argv[i]);
    // The restart of a headless copy: "--headless /Data PATH" as one argument.
    if (rest.size() > 1 && std::string_view(rest[1]).starts_with(kHeadlessRestartPrefix)) {
        options.headless = true;
        // Moves the pointer within the same argument, which is long enough because the prefix
        // matched: "--headless /Data /d" becomes "/Data /d".
        rest[1] += kHeadlessRestartPrefix.size();
        // An empty entry left in the list would put a stray blank before the arguments that follow
        // it.
        if (*rest[1] == '\0') rest.erase(rest.begin() + 1);
    }
    options.argumentText = JoinArguments(static_cast<int>(rest.size()), rest.data());
    return options;
}

// With "/Data /d" a headless copy gets "--headless /Data /d"; without other text it gets the bare
// option, which the option loop recognises by itself. Other options, such as --trace, are not
// carried over.
std::string RestartText(const ProgramOptions& options) {
    if (!options.headless) return options.argumentText;
    if (options.argumentText.empty()) return std::string(kHeadlessOption);
    return std::string(kHeadlessRestartPrefix) + options.argumentText;
}

std::string HelpText() {
    return "Usage: kestrova [--trace] [/Data PATH | /Launcher | /Update]\n"
           "       kestrova [--trace] --headless [/Data PATH]\n"
           "       kestrova --help | --version\n"
           "\n"
           "Kestrova manages battery radio tags through a USB radio stick.\n"
           "\n"
           "  /Data PATH   use the data file PATH: the rest of the line, spaces included\n"
           "  /Launcher    wait in the background and start Kestrova whenever a drive\n"
           "               labelled \"Kestrova\" is mounted\n"
           "  /Update      install a downloaded update (the program starts this itself)\n"
           "  --headless   run without a window or display (a home server): the stick, the\n"
           "               tags, the online service and kestrova-ctl; what the window would\n"
           "               ask is written to standard error with the safest answer\n"
           "  --trace      write the developer trace to standard error\n"
           "  -h, --help   show this help and exit\n"
           "  --version    show the version and exit\n"
           "\n"
           "Switches start with /, - or -- and may be written in any case. The trace is off\n"
           "by default; --trace turns on every category, QT_LOGGING_RULES chooses some, e.g.\n"
           "QT_LOGGING_RULES=\"kestrova.stick.debug=true;kestrova.irc.debug=true\". Categories:\n"
           "kestrova.app, kestrova.launcher, kestrova.update, kestrova.platform, kestrova.stick,\n"
           "kestrova.tags, kestrova.host, kestrova.store, kestrova.online, kestrova.irc,\n"
           "kestrova.ui, kestrova.notify, kestrova.tray.\n";
}

}  // namespace kestrova
