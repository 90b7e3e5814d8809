// Keeps the include arrows between the source folders running down the levels of docs/layers.txt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Levels = std::map<std::string, int>;  // folder → level

// Reads lines of a level followed by any number of folders, as in "3 stick tags", which puts both
// folders on level 3. Empty lines, comments and lines that do not begin with a number are skipped.
// A folder listed twice keeps the later level.
Levels ParseLevels(std::istream& in) {
    Levels levels;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        int level = 0;
        if (!(words >> level)) continue;
        for (std::string folder; words >> folder;) levels[folder] = level;
    }
    return levels;
}

// The level of the longest listed folder that holds `folder`.
std::optional<int> LevelOf(const Levels& levels, const std::string& folder) {
    // Tries the folder itself and then cuts off one last part at a time: stick/packet/x,
    // stick/packet, stick. The first hit is therefore the longest listed folder.
    for (std::string f = folder;; f = f.substr(0, f.rfind('/'))) {
        if (auto it = levels.find(f); it != levels.end()) return it->second;
        // Without a slash there is nothing left to cut. The step above would return the same
        // string again, so this check is what ends the search for an unlisted folder.
        if (f.find('/') == std::string::npos) return std::nullopt;
    }
}

// Gives "stick/packet" for "stick/packet/Packet.h" and an empty string for a name without a slash.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// One problem per line: an include of a higher level, or a folder with no level.
std::vector<std::string> Violations(const Levels& levels, const std::string& file,
                                    const std::vector<std::string>& includes) {
    std::vector<std::string> problems;
    // A file without a level has nothing to compare with, so it gives this one problem and its
    // includes are not looked at. A file directly in the root has an empty folder and ends up here
    // too.
    const auto own = LevelOf(levels, FolderOf(file));
    if (!own) {
        problems.push_back(file + ": its folder has no level in docs/layers.txt");
        return problems;
    }
    for (const auto& include : includes) {
        const std::string folder = FolderOf(include);
        if (folder.empty()) continue;  // a header beside the file
        // Only a higher level is a problem; includes within the same level are allowed.
        const auto theirs = LevelOf(levels, folder);
        if (!theirs)
            problems.push_back(file + " includes " + include + ", whose folder has no level");
        else if (*theirs > *own)
            problems.push_back(file + " (level " + std::to_string(*own) + ") includes " + include +
                               " (level " + std::to_string(*theirs) + ")");
    }
    return problems;
}

std::vector<std::string> QuotedIncludes(const fs::path& file) {
    // Matches line by line and takes quoted includes alone, so system headers in angle brackets do
    // not count. Conditions are not evaluated: an include inside an inactive #if is checked as
    // well.
    static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> found;
    std::ifstream in(file);
    std::smatch m;
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, m, include)) found.push_back(m[1]);
    return found;
}

TEST(Layers, AnUpArrowAndAnUnlistedFolderAreBothReported) {
    std::istringstream text("# comment\n0 platform\n1 model\n2 stick/packet\n3 stick tags\n");
    const Levels levels = ParseLevels(text);
    struct Case {
        std::string file;
        std::vector<std::string> includes;
        size_t problems;
    } cases[] = {
        {"stick/packet/Packet.h", {"model/TagInfo.h", "platform/Files.h", "Local.h"}, 0},
        {"stick/packet/Packet.h", {"tags/TagEngine.h"}, 1},
        {"stick/Stick.cpp", {"stick/packet/Packet.h", "tags/TagEngine.h"}, 0},  // same level
        {"model/TagInfo.h", {"nowhere/X.h"}, 1},
        {"unlisted/X.cpp", {"platform/Files.h"}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Violations(levels, c.file, c.includes).size(), c.problems) << c.file;
}

TEST(Layers, EveryIncludeOfTheTreeRunsDown) {
    const fs::path root = KESTROVA_TEST_SOURCE_DIR;
    std::ifstream layers(root / "docs/layers.txt");
    ASSERT_TRUE(layers) << "docs/layers.txt is missing";
    const Levels levels = ParseLevels(layers);

    std::vector<std::string> problems;
    size_t checked = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // Relative to the root and with forward slashes, the form in which the table and the
        // includes name folders.
        const std::string rel = fs::relative(it->path(), root).generic_string();
        if (it->is_directory()) {
            // Looks at the first part of the path only, so a folder named "tests" deeper inside a
            // source folder is still searched. The skipped folders are not entered at all.
            const std::string top = rel.substr(0, rel.find('/'));
            if (top.starts_with('.') || top == "build" || top == "tests" || top == "bench" ||
                top == "fuzz" || top == "docs" || top == "scripts" || top == "cmake")
                it.disable_recursion_pending();
            continue;
        }
        const auto ext = it->path().extension();
        if (ext != ".h" && ext != ".cpp") continue;
        ++checked;
        for (auto& p : Violations(levels, rel, QuotedIncludes(it->path())))
            problems.push_back(std::move(p));
    }
    // With a wrong root the walk would find no files and so no problems, and the test would pass
    // without having checked anything.
    EXPECT_GT(checked, 50u) << "the source tree was not found at " << root;
    std::string all;
    // Joins all problems into one message, so a single run shows the full list.
    for (const auto& p : problems) all += p + "\n";
    EXPECT_TRUE(problems.empty()) << all;
}

}  // namespace
