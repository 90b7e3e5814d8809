// Where the data file lives by default, and that no save fails unseen or loses data: a failed
// flush is told and its data kept for the next start, which also clears what killed runs left.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/Files.h"
#include "store/KeptData.h"
#include "store/TagStore.h"
#include "tests/support/ProcessFixtures.h"
#include "tests/support/TempFolder.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// gtest builds a fresh fixture for each test, so each gets its own TempFolder. Inside one test,
// several stores play several runs of the program, told apart only by the pid passed to
// LocationFor.
class KeptDataTest : public ::testing::Test {
protected:
    void SetUp() override { tmp.Isolate(); }
    // The program path is left empty because a given data path is used as it stands. keptFolder is
    // set afterwards so that kept copies land below the temp folder, where the tests look for
    // them.
    CTagStore::Location LocationFor(const std::string& dataPath, uint32_t pid) const {
        CTagStore::Location location = CTagStore::Locate(dataPath, "", tmp.Path("runtime"), pid);
        location.keptFolder = tmp.Path("data/Kestrova");
        return location;
    }
    // The pid is written in unpadded lower-case hex: 500 gives KestrovaDataCache_PID1f4.data. It
    // must match the name the store builds, since tests plant and look for files by it.
    static std::string WorkingName(uint32_t pid) {
        char name[64];
        snprintf(name, sizeof name, "KestrovaDataCache_PID%x.data", pid);
        return name;
    }
    TempFolder tmp;
};

TEST_F(KeptDataTest, AnInstalledProgramKeepsItsDataInTheUsersDataFolder) {
    // Only the folder is made, not the program file, so the first case rests on the folder alone.
    fs::create_directories(tmp.Path("portable"));
    struct Case {
        const char* name;
        std::string program, dataHome, data;
        bool inDataHome;
    };
    // A folder that does not exist plays the one that cannot be written. With no data home to turn
    // to, the last case falls back to the path beside the program.
    const Case cases[] = {
        {"portable copy in a writable folder", tmp.Path("portable/kestrova"),
         "/home/u/.local/share", tmp.Path("portable/kestrova.data"), false},
        {"installed: its folder cannot be written", "/nonexistent/bin/kestrova",
         "/home/u/.local/share", "/home/u/.local/share/Kestrova/kestrova.data", true},
        {"program unknown", "", "/home/u/.local/share",
         "/home/u/.local/share/Kestrova/kestrova.data", true},
        {"no data folder either", "/nonexistent/bin/kestrova", "", "/nonexistent/bin/kestrova.data",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected answer, so a call that leaves the flag untouched
        // fails the check.
        bool inDataHome = !c.inDataHome;
        EXPECT_EQ(CTagStore::DefaultDataFile(c.program, c.dataHome, &inDataHome), c.data);
        EXPECT_EQ(inDataHome, c.inDataHome);
    }
}

TEST_F(KeptDataTest, TheFirstFlushMakesThePrivateDataFolder) {
    CTagStore::Location location = LocationFor(tmp.Path("data/Kestrova/kestrova.data"), 500);
    // Nothing has made data/Kestrova yet. Without this flag a missing folder makes the flush fail
    // with ENOENT, as AFailedFlushIsToldAndItsDataKeptUntilTakenBack relies on.
    location.createDataFolder = true;
    CTagStore store(location);
    store.Ini().SetInt("MasterID", "ID0", 7);
    ASSERT_EQ(store.Flush(), 0);
    EXPECT_NE(TempFolder::Read(location.dataFilePath).find("ID0=7"), std::string::npos);
    // The mode must be exactly 0700: one bit for group or others, for instance from the umask
    // default of 0755, fails the comparison.
    EXPECT_EQ(fs::status(tmp.Path("data/Kestrova")).permissions() & fs::perms::mask,
              fs::perms::owner_all);
}

TEST_F(KeptDataTest, ADanglingLinkGetsTheDataFileWhereItPoints) {
    fs::create_directories(tmp.Path("sync"));
    // The target is relative, so it is resolved from the folder holding the link. That folder
    // exists but the file does not, which makes the link dangle.
    fs::create_symlink("sync/k.data", tmp.Path("k.data"));
    CTagStore store(LocationFor(tmp.Path("k.data"), 500));
    EXPECT_EQ(store.DataFileReadError(), 0);  // not there yet: a first start
    store.Ini().SetInt("Setting", "IntervalSel", 2);
    ASSERT_EQ(store.Flush(), 0);
    // Renaming a new file onto the link's own path would turn the link into a plain file and leave
    // sync/ empty, so the flush has to follow the link first.
    EXPECT_TRUE(fs::is_symlink(tmp.Path("k.data")));
    EXPECT_EQ(TempFolder::Read(tmp.Path("sync/k.data")), "[Setting]\r\nIntervalSel=2\r\n");
}

TEST_F(KeptDataTest, AFailedFlushIsToldAndItsDataKeptUntilTakenBack) {
    // The folder "gone" is not made until near the end, so each flush before that fails with
    // ENOENT.
    const std::string data = tmp.Path("gone/Kestrova.data");
    std::string kept;
    {
        CTagStore store(LocationFor(data, 500));
        std::string told;
        store.SetFlushFailureHandler([&](int, const std::string& reason) { told = reason; });
        store.Ini().SetInt("Setting", "IntervalSel", 3);
        EXPECT_EQ(store.Flush(), ENOENT);
        EXPECT_EQ(told, "No such file or directory");
        // Killed now, the run would leave a working copy that says what it holds.
        const auto found =
            FindKeptCopies({tmp.Path("runtime")}, data, [](uint32_t) { return false; });
        // The callback answers false for each pid, so the copy of this still living store counts
        // as one left by an ended run.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].path, store.WorkingPath());
        // Failing again for the same reason (every tag's answer flushes) leaves the marker be:
        // no durable write per answer.
        const std::string marker = store.WorkingPath() + kKeptMarkerSuffix;
        // The marker is taken away by hand so that a rewrite would show: if the second failure
        // wrote it again, it would exist below.
        ASSERT_TRUE(fs::remove(marker));
        EXPECT_EQ(store.Flush(), ENOENT);
        EXPECT_FALSE(fs::exists(marker));

        // From here the data lives in keptFolder under the returned path. It has to outlast the
        // store, whose destructor removes the working copy in the runtime folder.
        std::optional<std::string> where = store.KeepUnsaved();
        ASSERT_TRUE(where.has_value());
        kept = *where;
        EXPECT_EQ(fs::path(kept).parent_path(), fs::path(tmp.Path("data/Kestrova")));
        EXPECT_NE(TempFolder::Read(kept).find("IntervalSel=3"), std::string::npos);
    }
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(tmp.Path("runtime/" + WorkingName(500))));

    // A new pid gives this run a working copy of its own, as the next start would have. It finds
    // the kept data through the data path recorded with it, not through the pid.
    CTagStore next(LocationFor(data, 501));
    const std::vector<CKeptCopy> copies = next.KeptCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].path, kept);
    EXPECT_EQ(copies[0].dataFilePath, data);
    EXPECT_EQ(copies[0].reason, "No such file or directory");
    // Another data file's kept data is not offered here.
    EXPECT_TRUE(CTagStore(LocationFor(tmp.Path("other.data"), 502)).KeptCopies().empty());

    // Still no folder: the data stays kept, and this run holds it too.
    EXPECT_EQ(next.TakeBack(copies[0]), ENOENT);
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_NE(TempFolder::Read(next.WorkingPath()).find("IntervalSel=3"), std::string::npos);
    // With the marker beside its own working copy, this run's data could be found again if it were
    // killed now.
    EXPECT_TRUE(fs::exists(next.WorkingPath() + kKeptMarkerSuffix));
    fs::create_directories(tmp.Path("gone"));
    // The same store flushes again without a second TakeBack. The kept copy and its marker go once
    // the data file holds the data, not before, so a failure in between leaves the data on disk.
    EXPECT_EQ(next.Flush(), 0);
    EXPECT_NE(TempFolder::Read(data).find("IntervalSel=3"), std::string::npos);
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(kept + kKeptMarkerSuffix));
    EXPECT_TRUE(next.KeptCopies().empty());
}

TEST_F(KeptDataTest, NothingIsKeptWhenTheDataFileHoldsEverything) {
    CTagStore store(LocationFor(tmp.Path("k.data"), 500));
    store.Ini().SetInt("Setting", "IntervalSel", 1);
    ASSERT_EQ(store.Flush(), 0);
    // The data file already holds what the store has, so there is no copy to make and no path to
    // return.
    EXPECT_FALSE(store.KeepUnsaved().has_value());
    // A flush failing after that still keeps what came since.
    fs::create_directories(tmp.Path("k2.data"));
    // The folder made at this data path is what blocks the flush; the store itself has set no
    // value.
    CTagStore blocked(LocationFor(tmp.Path("k2.data"), 501));
    EXPECT_NE(blocked.Flush(), 0);
    EXPECT_TRUE(blocked.KeepUnsaved().has_value());
}

TEST_F(KeptDataTest, OtherLineEndsAloneAreNothingToKeep) {
    fs::create_directories(tmp.Path("stick"));
    const std::string data = tmp.Path("stick/k.data");
    // Written with bare line feeds, while the store writes "\r\n". The bytes therefore differ from
    // what the store would write, though the values are the same.
    TempFolder::Write(data, "[Setting]\nIntervalSel=1\n");
    CTagStore store(LocationFor(data, 500));
    fs::remove_all(tmp.Path("stick"));  // pulled out: every flush fails
    EXPECT_NE(store.Flush(), 0);
    EXPECT_FALSE(store.KeepUnsaved().has_value());
    // A changed value, 1 to 2, is what turns the same failing flush into something worth keeping.
    store.Ini().SetInt("Setting", "IntervalSel", 2);
    EXPECT_NE(store.Flush(), 0);
    EXPECT_TRUE(store.KeepUnsaved().has_value());
}

TEST_F(KeptDataTest, LeftoversOfEndedRunsGoAndEverythingElseStays) {
    test::CTestChild copy(false);
    test::CTestChild other(true);
    // Until the child has become sleep it still looks like a copy of this test, and its working
    // copy would be left in place.
    ASSERT_TRUE(other.WaitForExe("sleep"));
    const uint32_t ended = test::EndedProcessId();
    const uint32_t own = ProcessId();
    // Builds the name of a temporary file as a leading dot, the target's name, the writer's pid in
    // hex and a fixed tail, such as ".Kestrova.data.1f4-0123abcd.tmp" for pid 500.
    auto temp = [](const std::string& target, uint32_t pid) {
        char name[128];
        snprintf(name, sizeof name, ".%s.%x-0123abcd.tmp", target.c_str(), pid);
        return std::string(name);
    };
    const std::string data = tmp.Path("Kestrova.data");
    TempFolder::Write(data, "[Setting]\r\nIntervalSel=1\r\n");
    struct Case {
        std::string path;
        bool stays;
    };
    const std::string run = tmp.Path("runtime") + "/";
    // What goes must belong to this program or this data file and have no running copy behind it.
    // So the temp file of Other.data stays though its writer has ended, and 0x7fffffff is a pid
    // above what Linux hands out.
    const Case cases[] = {
        {run + WorkingName(ended), false},
        {run + WorkingName(other.Pid()), false},  // its id now belongs to another program
        {run + WorkingName(copy.Pid()), true},
        {run + WorkingName(own), true},
        {run + WorkingName(0x7fffffff) + kKeptMarkerSuffix, false},  // its copy is gone
        {run + temp(WorkingName(ended), ended), false},
        {run + temp(WorkingName(copy.Pid()), copy.Pid()), true},
        {run + "KestrovaInstances", true},
        {run + "notes.txt", true},
        {tmp.Path(temp("Kestrova.data", ended)), false},
        {tmp.Path(".Kestrova.data.0badf00d.tmp"), false},
        {tmp.Path(temp("Kestrova.data", own)), true},
        {tmp.Path(temp("Other.data", ended)), true},
    };
    for (const Case& c : cases) TempFolder::Write(c.path, "x");
    // Data an ended run could not save stays to be offered.
    // An id of its own that has ended: the next ids may be copies of this test starting now.
    const std::string unsaved = run + WorkingName(test::EndedProcessId());
    TempFolder::Write(unsaved, "[Setting]\r\nIntervalSel=4\r\n");
    // The marker is the whole difference from the first case: both are working copies of ended
    // runs, but this one is recorded as holding unsaved data.
    ASSERT_EQ(WriteKeptMarker(unsaved, data, "No space left on device"), 0);

    CTagStore store(LocationFor(data, own));
    // Six is the number of cases above with stays set to false; the marked copy is not counted.
    EXPECT_EQ(store.RemoveLeftovers(), 6u);
    // Checked while the store is alive, because its destructor would remove the working copy of
    // this process, which is listed as staying.
    for (const Case& c : cases) EXPECT_EQ(fs::exists(c.path), c.stays) << c.path;
    EXPECT_TRUE(fs::exists(unsaved));
    ASSERT_EQ(store.KeptCopies().size(), 1u);
    EXPECT_EQ(store.KeptCopies()[0].path, unsaved);
}

}  // namespace
}  // namespace kestrova
