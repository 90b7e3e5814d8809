/*
 * Checks what RunMode does around the hook of each mode: which hook runs, which code comes back,
 * and what is recorded for an update to restart. The hooks are lambdas that note their call and
 * return a chosen end code. Records are read back through CUserStore, with the program under
 * Instances and its arguments under CmdLines, both named after the process id. The environment set
 * up for each test keeps the lock and the records away from a real installation.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/Modes.h"
#include "platform/Files.h"
#include "store/UserStore.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Every case gets its own runtime and config folders.
class ModesTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrova-modes-XXXXXX";
        // Writes the final name into pattern, which therefore has to be a local array and not a
        // literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Gives "<missing>" when the value cannot be read, so that a recorded empty command line can
    // be told from none at all.
    std::string Recorded(const char* subkey, const std::string& name) {
        CUserStore store(subkey);
        std::string value;
        return store.GetString(name, &value) == CUserReadResult::Ok ? value : "<missing>";
    }

    fs::path root_;
};

TEST_F(ModesTest, NormalModeRecordsOnlyWhenClosedForUpdate) {
    struct Case {
        int endCode;
        bool recorded;
    };
    for (Case c : {Case{0, false}, Case{kEndCodeCloseForUpdate, true}, Case{-1, false}}) {
        // The cases share one process id, so the record of the second would otherwise still be
        // there when the third expects none.
        fs::remove_all(root_ / "config");
        ModeHooks hooks;
        std::string seenPath;
        hooks.runNormal = [&](const std::string& path) {
            seenPath = path;
            return c.endCode;
        };
        std::string text = "/Data /media/k/Kestrova.exe.data";
        EXPECT_EQ(RunMode(ParseCommandLine(text), text, hooks), c.endCode);
        EXPECT_EQ(seenPath, "/media/k/Kestrova.exe.data");

        char name[32];
        // The id is in lower-case hexadecimal without padding: process 500 is recorded as PID1f4.
        snprintf(name, sizeof name, "PID%x", ProcessId());
        if (c.recorded) {
            EXPECT_EQ(Recorded("Instances", name), ProgramPath());
            EXPECT_EQ(Recorded("CmdLines", name), text);
        } else {
            // Both stores must be empty altogether, which also catches a record under some other
            // name.
            EXPECT_EQ(CUserStore("Instances").ListValues().size(), 0u);
            EXPECT_EQ(CUserStore("CmdLines").ListValues().size(), 0u);
        }
    }
}

TEST_F(ModesTest, RecordsOfSeveralInstancesAreKept) {
    std::string store = CUserStore::DefaultRoot();
    RecordInstanceForUpdate(store, 0x1f4, "/opt/kestrova/kestrova", "");
    RecordInstanceForUpdate(store, 0x1f5, "/opt/kestrova/kestrova", "/Launcher");
    EXPECT_EQ(Recorded("Instances", "PID1f4"), "/opt/kestrova/kestrova");
    EXPECT_EQ(Recorded("CmdLines", "PID1f4"), "");
    EXPECT_EQ(Recorded("CmdLines", "PID1f5"), "/Launcher");
}

// The second launcher is started from inside the first one's hook, so the first is sure to be
// running still. The inner call must return 0 without reaching its hook, which leaves the count at
// 1.
TEST_F(ModesTest, SecondLauncherEndsAtOnce) {
    int launched = 0;
    ModeHooks hooks;
    hooks.runLauncher = [&] {
        ++launched;
        // While this launcher runs, another one must not.
        ModeHooks inner;
        inner.runLauncher = [&] {
            ++launched;
            return 0;
        };
        EXPECT_EQ(RunMode(ParseCommandLine("/Launcher"), "/Launcher", inner), 0);
        return kEndCodeCloseForUpdate;
    };
    // The launcher's own end code does not come through: RunMode returns 0, yet the code still
    // leads to the record checked below.
    EXPECT_EQ(RunMode(ParseCommandLine("/Launcher"), "/Launcher", hooks), 0);
    EXPECT_EQ(launched, 1);
    char name[32];
    snprintf(name, sizeof name, "PID%x", ProcessId());
    EXPECT_EQ(Recorded("CmdLines", name), "/Launcher");

    // Once it has ended, the lock is free again.
    hooks.runLauncher = [&] {
        ++launched;
        return 0;
    };
    RunMode(ParseCommandLine("/Launcher"), "/Launcher", hooks);
    EXPECT_EQ(launched, 2);
}

TEST_F(ModesTest, UpdateModeEndsWithZero) {
    bool ran = false;
    ModeHooks hooks;
    // This hook returns nothing, so the 0 is RunMode's own.
    hooks.runUpdate = [&] { ran = true; };
    EXPECT_EQ(RunMode(ParseCommandLine("-update"), "-update", hooks), 0);
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kestrova
