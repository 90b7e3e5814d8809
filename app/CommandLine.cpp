#include "app/CommandLine.h"

#include <array>
#include <cctype>

namespace kestrova {
namespace {

bool EndsSwitch(std::string_view text, size_t at) {
    return at == text.size() || text[at] == ' ' || text[at] == '\t';
}

bool MatchesName(std::string_view text, size_t at, std::string_view name) {
    if (text.size() - at < name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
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
    static constexpr std::array<Switch, 3> kSwitches = {{{"Data", RunMode::Normal},
                                                         {"Launcher", RunMode::Launcher},
                                                         {"Update", RunMode::Update}}};
    CommandLine result;
    size_t from = 0;
    while (true) {
        size_t mark = text.find_first_of("-/", from);
        if (mark == std::string_view::npos) return result;
        size_t name = mark + 1;
        for (const Switch& s : kSwitches) {
            if (!MatchesName(text, name, s.name)) continue;
            result.mode = s.mode;
            size_t end = name + s.name.size();
            if (s.name == "Data" && end < text.size()) result.dataPath = text.substr(end + 1);
            return result;
        }
        from = name;
    }
}

std::string JoinArguments(int argc, const char* const* argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text += ' ';
        text += argv[i];
    }
    return text;
}

}  // namespace kestrova
