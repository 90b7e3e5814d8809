/*
 * Tests the update mode, in which a downloaded program replaces the installed copies recorded in
 * the user store, starts them again with their recorded arguments and then removes itself. The
 * first tests cover the parts that need no system: instance names, the plan, the argument text and
 * the path rules. The others call RunUpdateMode with a fake system, where files, processes and
 * time are plain maps and a counter, but with a real store in a temporary folder. Such a test sets
 * up files and records first, runs, and then reads the report and what the fake system noted.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "app/CommandLine.h"
#include "app/Update.h"
#include "store/UserStore.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

const std::string kRun = "/run/user/1000";
// Lies in its own folder below the runtime folder. That location makes it a download to be cleaned
// up, unlike a program in /usr/bin.
const std::string kDownload = kRun + "/KestrovaUpdate_ver.65538.196612/kestrova";

TEST(UpdateRecords, InstanceNames) {
    // The digits after "PID" are the process id in hexadecimal, so "PID1a2b" is process 6699.
    // Digits may be in either case.
    EXPECT_EQ(ParseInstanceName("PID1a2b"), 0x1a2bu);
    EXPECT_EQ(ParseInstanceName("PIDffffffff"), 0xffffffffu);
    EXPECT_EQ(ParseInstanceName("PIDABC"), 0xabcu);
    // The prefix must be in capitals here, and one to eight hex digits have to follow: nine would
    // not fit into 32 bits.
    for (const char* bad : {"PID", "pid12", "PID12g", "PID123456789", "X12", "", "PID-1"}) {
        EXPECT_FALSE(ParseInstanceName(bad)) << bad;
    }
}

// Leaves the type at its default; the test below sets Dword itself for the value that the plan has
// to skip.
CUserValue Text(const std::string& name, const std::string& text) {
    CUserValue value;
    value.name = name;
    value.text = text;
    return value;
}

TEST(UpdateRecords, PlanJoinsInstancesWithTheirArguments) {
    CUserValue number;
    number.name = "PID9";
    number.type = CUserValueType::Dword;
    number.dword = 7;
    // Records and arguments are joined by name without regard to case, so "PID20" finds "pid20".
    // The number "PID9" is dropped although both lists have it, and "PID4" has no arguments
    // recorded but is still kept.
    UpdatePlan plan = PlanUpdate(
        {Text("PID20", "/opt/k/kestrova"), Text("PID1f", "/home/u/.local/share/Dunmarrow/kestrova"),
         Text("PID3", "/opt/k/kestrova"), number, Text("PID4", "/opt/k/kestrova")},
        {Text("pid20", "/Data /media/x/Kestrova.exe.data"), Text("PID1F", "/Launcher"),
         Text("PID3", ""), number});
    // Two copies of one file: one target. Instances in name order, their own arguments each.
    EXPECT_EQ(plan.targets, (std::vector<std::string>{"/opt/k/kestrova",
                                                      "/home/u/.local/share/Dunmarrow/kestrova"}));
    // Name order is text order: "PID20" (process 32) comes before "PID3" (process 3). The targets
    // above keep the order in which the records first mention them.
    EXPECT_EQ(plan.instances,
              (std::vector<InstanceRecord>{
                  {"PID1f", "/home/u/.local/share/Dunmarrow/kestrova", "/Launcher", 0x1f},
                  {"PID20", "/opt/k/kestrova", "/Data /media/x/Kestrova.exe.data", 0x20},
                  {"PID3", "/opt/k/kestrova", "", 3},
                  {"PID4", "/opt/k/kestrova", "", 4},
              }));
}

TEST(UpdateRecords, RestartGivesBackTheSameArgumentText) {
    // Follows the text the whole way round: split for the start, joined again as the restarted
    // program does with its argv, and parsed. The doubled spaces would shrink if the text were
    // split at spaces and joined with single ones.
    for (std::string text :
         {std::string("/Data /media/my stick/Kestrova.exe.data"), std::string("/Launcher"),
          std::string("-data  two  spaces"), std::string("")}) {
        std::vector<std::string> arguments = RestartArguments(text);
        // The first entry is the program itself, which JoinArguments leaves out. The others point
        // into the strings of "arguments", so that list must stay unchanged while argv is in use.
        std::vector<const char*> argv{"/opt/k/kestrova"};
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        EXPECT_EQ(JoinArguments(static_cast<int>(argv.size()), argv.data()), text);
        CommandLine again =
            ParseCommandLine(JoinArguments(static_cast<int>(argv.size()), argv.data()));
        EXPECT_EQ(again.mode, ParseCommandLine(text).mode);
        EXPECT_EQ(again.dataPath, ParseCommandLine(text).dataPath);
    }
    // The loop cannot tell an empty list from a list with one empty argument, as both may join to
    // an empty text, so it is checked here.
    EXPECT_TRUE(RestartArguments("").empty());
}

TEST(UpdateRecords, UsableProgramPaths) {
    struct Case {
        const char* path;
        bool usable;
    };
    // A usable path is absolute, names something below "/", and has no dot, dot-dot or empty part;
    // a trailing slash counts as an empty part.
    for (Case c :
         {Case{"/opt/k/kestrova", true}, Case{"/a", true}, Case{"kestrova", false},
          Case{"./kestrova", false}, Case{"/opt/../etc/passwd", false}, Case{"/opt/./k", false},
          Case{"/opt//k", false}, Case{"/opt/k/", false}, Case{"/", false}, Case{"", false}}) {
        EXPECT_EQ(IsUsableProgramPath(c.path), c.usable) << c.path;
    }
}

// The system as the update mode sees it, with a clock that only Sleep moves.
class CFakeSystem final : public IUpdateSystem {
public:
    void Sleep(int ms) override { now += ms; }
    // A process without an end time counts as already gone. With an end time of 3000 it still runs
    // at 2999 and is gone at 3000. An id that now belongs to another program is no running copy
    // either.
    bool RunningCopy(uint32_t pid, const std::string& program) override {
        auto found = endsAt.find(pid);
        if (found == endsAt.end() || now >= found->second) return false;
        auto runs = programOf.find(pid);
        return runs == programOf.end() || runs->second == program;
    }
    size_t ListeningInstances() override { return now < listenersGoneAt ? 1 : 0; }
    bool IsRegularFile(const std::string& path) override { return files.count(path) > 0; }
    // Paths are compared as text, so two spellings of one file count as different here.
    bool SameFile(const std::string& a, const std::string& b) override { return a == b; }
    // Fails the first calls as often as the test asks: with 2, calls one and two return ETXTBSY
    // and the third copies. Every call is counted, even a failed one, so an empty replaceCalls
    // means that no replacement was tried.
    int ReplaceWithCopy(const std::string& target, const std::string& source) override {
        ++replaceCalls[target];
        if (replaceCalls[target] <= failingReplaces[target]) return ETXTBSY;
        files[target] = files[source];
        copiedAt[target] = now;
        return 0;
    }
    // Only successful starts are noted; a missing program returns ENOENT and leaves no trace in
    // the list.
    int Start(const std::string& program, const std::vector<std::string>& arguments) override {
        if (!files.count(program)) return ENOENT;
        started.push_back({program, arguments});
        startedAt.push_back(now);
        return 0;
    }
    // The attempt is noted even when there is no such file, so the result has to be checked
    // separately.
    int Remove(const std::string& path) override {
        removed.push_back(path);
        return files.erase(path) ? 0 : ENOENT;
    }
    void RemoveFolderIfEmpty(const std::string& path) override { removedFolders.push_back(path); }

    int now = 0;
    int listenersGoneAt = 0;
    std::map<uint32_t, int> endsAt;
    std::map<uint32_t, std::string> programOf;  // unset: the program it was recorded with
    std::map<std::string, std::string> files;
    std::map<std::string, int> failingReplaces;
    std::map<std::string, int> replaceCalls;
    std::map<std::string, int> copiedAt;
    std::vector<std::pair<std::string, std::vector<std::string>>> started;
    std::vector<int> startedAt;
    std::vector<std::string> removed;
    std::vector<std::string> removedFolders;
};

class UpdateModeTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrova-updmode-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        settings_.storeRoot = (root_ / "config").string();
        settings_.programPath = kDownload;
        settings_.runtimeFolder = kRun;
        // Files hold just a word here. The download is "new" and the tests set up installed copies
        // as "old", so the content shows whether a copy was replaced.
        system_.files[kDownload] = "new";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Writes what a closing instance leaves behind: its program path under one key and its
    // arguments under another, joined by the same name. Null leaves the argument record out, which
    // is not the same as recording an empty text.
    void Record(const std::string& name, const std::string& path, const char* arguments) {
        CUserStore("Instances", settings_.storeRoot).SetString(name, path);
        if (arguments) CUserStore("CmdLines", settings_.storeRoot).SetString(name, arguments);
    }
    UpdateModeReport Run() { return RunUpdateMode(system_, settings_); }

    using Started = std::vector<std::pair<std::string, std::vector<std::string>>>;

    fs::path root_;
    UpdateModeSettings settings_;
    CFakeSystem system_;
};

TEST_F(UpdateModeTest, OneFileTwoCopiesReplacedOnceBothRestarted) {
    system_.files["/opt/k/kestrova"] = "old";
    Record("PID10", "/opt/k/kestrova", "/Launcher");
    Record("PID20", "/opt/k/kestrova", "/Data /media/my stick/Kestrova.exe.data");

    UpdateModeReport report = Run();
    EXPECT_EQ(report.replaced, std::vector<std::string>{"/opt/k/kestrova"});
    // Two records name the same file, and replacing it once serves both, while each instance gets
    // its own start.
    EXPECT_EQ(system_.replaceCalls["/opt/k/kestrova"], 1);
    EXPECT_EQ(system_.files["/opt/k/kestrova"], "new");
    EXPECT_EQ(system_.started,
              (Started{{"/opt/k/kestrova", {"/Launcher"}},
                       {"/opt/k/kestrova", {"/Data /media/my stick/Kestrova.exe.data"}}}));
    // Read and deleted: the next update finds nothing.
    EXPECT_TRUE(CUserStore("Instances", settings_.storeRoot).ListValues().empty());
    EXPECT_TRUE(CUserStore("CmdLines", settings_.storeRoot).ListValues().empty());
    EXPECT_TRUE(report.removedDownload);
    EXPECT_EQ(system_.removed, std::vector<std::string>{kDownload});
    // The folder that held the download goes too, provided that nothing else is in it.
    EXPECT_EQ(system_.removedFolders,
              std::vector<std::string>{kRun + "/KestrovaUpdate_ver.65538.196612"});
}

TEST_F(UpdateModeTest, InstanceWithoutCommandLineStartsWithoutArguments) {
    system_.files["/opt/k/kestrova"] = "old";
    Record("PID10", "/opt/k/kestrova", nullptr);
    Run();
    EXPECT_EQ(system_.started, (Started{{"/opt/k/kestrova", {}}}));
}

TEST_F(UpdateModeTest, NoRecordsOnlyRemovesTheDownload) {
    UpdateModeReport report = Run();
    EXPECT_TRUE(system_.started.empty());
    EXPECT_TRUE(system_.replaceCalls.empty());
    EXPECT_TRUE(report.removedDownload);
}

TEST_F(UpdateModeTest, ProgramStartedByHandOutsideTheDownloadFolderIsKept) {
    settings_.programPath = "/usr/bin/kestrova";
    system_.files["/usr/bin/kestrova"] = "new";
    Run();
    EXPECT_TRUE(system_.removed.empty());
    EXPECT_EQ(system_.files.count("/usr/bin/kestrova"), 1u);
}

TEST_F(UpdateModeTest, WaitsForClosingCopiesBeforeReadingRecords) {
    system_.files["/opt/k/kestrova"] = "old";
    // The fake clock reports a listening instance until 1500 ms, so copying any earlier would mean
    // that the run had not waited.
    system_.listenersGoneAt = 1500;
    // Written while the copies close: a record made before the last listener went is seen.
    Record("PID10", "/opt/k/kestrova", "/Launcher");
    Run();
    // If nothing had been copied, this lookup would give 0 and the check would fail.
    EXPECT_GE(system_.copiedAt["/opt/k/kestrova"], 1500);
    EXPECT_EQ(system_.started.size(), 1u);
}

TEST_F(UpdateModeTest, ReplacesOnlyOnceTheRecordedProcessHasEnded) {
    struct Case {
        const char* what;
        int endsAt;
        int failingReplaces;
        bool replaced;
        const char* nowRuns = nullptr;  // the recorded id now belongs to this program
    };
    // An end time of 1 << 30 ms is about twelve days on the fake clock, so the run has to give up
    // waiting by itself. The same end time with another program's name must not hold it up at all.
    const Case cases[] = {
        {"ended at once", 0, 0, true},
        {"ends after 3 s", 3000, 0, true},
        {"two failed attempts, the third works", 0, 2, true},
        {"locked through all three attempts", 0, 3, false},
        {"never ends", 1 << 30, 0, false},
        {"id reused by another program", 1 << 30, 0, true, "/usr/bin/sleep"},
    };
    for (const Case& c : cases) {
        // The fake system starts afresh for each case. The store does not need to, because each
        // run takes its records out.
        system_ = CFakeSystem();
        system_.files[kDownload] = "new";
        system_.files["/opt/k/kestrova"] = "old";
        // The record's name is hexadecimal, so "PID10" stands for process 0x10, not 10.
        system_.endsAt[0x10] = c.endsAt;
        if (c.nowRuns) system_.programOf[0x10] = c.nowRuns;
        system_.failingReplaces["/opt/k/kestrova"] = c.failingReplaces;
        Record("PID10", "/opt/k/kestrova", "/Data /d");

        UpdateModeReport report = Run();
        EXPECT_EQ(system_.files["/opt/k/kestrova"], c.replaced ? "new" : "old") << c.what;
        EXPECT_EQ(report.replaced.size(), c.replaced ? 1u : 0u) << c.what;
        EXPECT_LE(system_.replaceCalls["/opt/k/kestrova"], kReplaceAttempts) << c.what;
        // With a reused id the end time belongs to the other program, so it sets no lower bound
        // for the copy.
        if (c.replaced && !c.nowRuns) {
            EXPECT_GE(system_.copiedAt["/opt/k/kestrova"], c.endsAt) << c.what;
        }
        // A process that is no copy of ours is not waited for.
        if (c.nowRuns) {
            // Far below that end time, which leaves room for short waits but not for waiting on
            // the foreign process.
            EXPECT_LT(system_.copiedAt["/opt/k/kestrova"], 2000) << c.what;
        }
        // Replaced or not, the copy is started again.
        EXPECT_EQ(system_.started, (Started{{"/opt/k/kestrova", {"/Data /d"}}})) << c.what;
    }
}

TEST_F(UpdateModeTest, UnusableOrOwnPathsAreNotReplaced) {
    system_.files["/opt/k/kestrova"] = "old";
    system_.files["relative/kestrova"] = "old";
    // The relative path does exist in the fake system, so only its form can rule it out. The path
    // recorded as PID3 is well formed, but there is no such file.
    Record("PID1", "relative/kestrova", "");
    Record("PID2", "/opt/../opt/k/kestrova", "");
    Record("PID3", "/opt/k/missing", "");
    Record("PID4", kDownload, "/Data /d");

    UpdateModeReport report = Run();
    EXPECT_TRUE(report.replaced.empty());
    EXPECT_EQ(system_.files["relative/kestrova"], "old");
    // Not even a failed attempt is allowed, since the fake system would have added an entry for
    // it.
    EXPECT_EQ(system_.replaceCalls.size(), 0u);
    // The download is never copied over itself; a copy that ran from it starts again from it, so
    // it stays.
    EXPECT_EQ(system_.started, (Started{{kDownload, {"/Data /d"}}}));
    EXPECT_FALSE(report.removedDownload);
    EXPECT_EQ(system_.files.count(kDownload), 1u);
}

TEST_F(UpdateModeTest, RecordWrittenAfterTheRunIsLeftForTheNext) {
    system_.files["/opt/k/kestrova"] = "old";
    Record("PID10", "/opt/k/kestrova", "");
    Run();
    Record("PID11", "/opt/k/kestrova", "/Launcher");
    EXPECT_EQ(CUserStore("Instances", settings_.storeRoot).ListValues().size(), 1u);
    system_.started.clear();
    // The first run removed the download, so it has to be put back before a second update can run.
    system_.files[kDownload] = "new";
    Run();
    // Only the later record is started. PID10 was taken from the store by the first run and does
    // not come back.
    EXPECT_EQ(system_.started, (Started{{"/opt/k/kestrova", {"/Launcher"}}}));
}

}  // namespace
}  // namespace kestrova
