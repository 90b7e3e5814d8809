// Volume arrivals: the mount table and its escapes, which mounts count as a volume arriving,
// and the arrival folder that stands in for real drives in tests.

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/Volumes.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Arrivals = std::vector<std::vector<CVolume>>;

// The third field is the device as major:minor, the fourth the root inside the file system, the
// fifth the mount point. The source follows the type after the lone "-". Between the options and
// that "-" stand zero, one or two extra fields here, so the separator has to be searched for.
// Lines with no fields, a device that is not a number or no separator are left out without
// disturbing the others.
TEST(MountTable, ParsesFieldsAndSkipsBrokenLines) {
    const std::string text =
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
        "97 22 8:17 / /media/ann/Kestrova rw,nosuid shared:50 master:2 - vfat /dev/sdb1 rw\n"
        "98 22 8:33 / /media/ann/My\\040Stick rw - exfat /dev/sdc1 rw\n"
        "99 22 8:17 /sub /mnt/bound rw - vfat /dev/sdb1 rw\n"
        "garbage line\n"
        "100 22 x:1 / /bad rw - vfat /dev/sdd1 rw\n"
        "101 22 8:49 / /no/separator rw vfat /dev/sde1 rw\n"
        "102 22 0:41 / /tmp/mnt rw,relatime - tmpfs none rw";  // no final line break
    const std::vector<CMountEntry> expected = {
        {8, 2, "/", "/", "/dev/sda2"},
        {8, 17, "/", "/media/ann/Kestrova", "/dev/sdb1"},
        {8, 33, "/", "/media/ann/My Stick", "/dev/sdc1"},
        {8, 17, "/sub", "/mnt/bound", "/dev/sdb1"},
        {0, 41, "/", "/tmp/mnt", "none"},
    };
    EXPECT_EQ(ParseMountInfo(text), expected);
    EXPECT_TRUE(ParseMountInfo("").empty());
}

// An escape is a backslash and three octal digits: 040 is 32, a blank, and 134 is 92, a backslash.
// Text that does not fit stays as it is: too few digits, a digit above 7, or 777, which is 511 and
// too large for a byte.
TEST(MountTable, DecodesEscapes) {
    struct Case {
        std::string in, out;
    };
    for (const Case& c : std::vector<Case>{{"/a\\040b", "/a b"},
                                           {"/tab\\011x", "/tab\tx"},
                                           {"/nl\\012", "/nl\n"},
                                           {"/back\\134slash", "/back\\slash"},
                                           {"/short\\04", "/short\\04"},
                                           {"/notoctal\\089", "/notoctal\\089"},
                                           {"/big\\777", "/big\\777"},
                                           {"\\", "\\"}}) {
        EXPECT_EQ(DecodeMountField(c.in), c.out) << c.in;
    }
}

// An escape is \x and two hex digits in either case: 4B is 75, the letter K. An incomplete or
// invalid escape is kept unchanged.
TEST(UdevStrings, DecodesHexEscapes) {
    struct Case {
        std::string in, out;
    };
    for (const Case& c : std::vector<Case>{{"Kestrova", "Kestrova"},
                                           {"My\\x20Stick", "My Stick"},
                                           {"a\\x2fb", "a/b"},
                                           {"\\x4B\\x65strova", "Kestrova"},
                                           {"cut\\x2", "cut\\x2"},
                                           {"bad\\xzz", "bad\\xzz"},
                                           {"\\", "\\"}}) {
        EXPECT_EQ(DecodeUdevString(c.in), c.out) << c.in;
    }
}

// A mount table in a plain file the test rewrites, and labels from a table of its own.
class MountWatcher : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrova-mounts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        table_ = (root_ / "mountinfo").string();
        // Labels by device number: 8:17 and 8:49 match exactly, 8:33 differs in case. The system
        // disk 8:2 is not listed and so gets an empty label.
        labels_ = {{{8, 17}, "Kestrova"}, {{8, 33}, "kestrova"}, {{8, 49}, "Kestrova"}};
    }
    void TearDown() override { fs::remove_all(root_); }

    void WriteTable(const std::string& text) {
        // Replaces the table as a whole, so the watcher sees either the old text or the new one.
        // Surviving a crash does not matter here, so the write need not be durable.
        ASSERT_EQ(ReplaceFileAtomically(table_, text, {.durable = false}), 0);
    }
    std::unique_ptr<IVolumeWatcher> Make() {
        // The lookup uses the fixture's map through this, so the watcher must not outlive the
        // fixture. The tests keep it in a local variable.
        return CreateMountVolumeWatcher(table_, [this](unsigned major, unsigned minor) {
            auto it = labels_.find({major, minor});
            return it == labels_.end() ? std::string() : it->second;
        });
    }

    static constexpr const char* kSystem = "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n";
    fs::path root_;
    std::string table_;
    std::map<std::pair<unsigned, unsigned>, std::string> labels_;
};

TEST_F(MountWatcher, OnlyNewMountsOfTheirRootArriveTogether) {
    // The table has to exist before the watcher is made, because the watcher takes what it finds
    // then as already mounted.
    WriteTable(std::string(kSystem) + "90 22 8:49 / /media/old rw - vfat /dev/sdd1 rw\n");
    auto watcher = Make();
    ASSERT_NE(watcher, nullptr);
    EXPECT_TRUE(watcher->Drain().empty()) << "what was mounted before is no arrival";

    WriteTable(std::string(kSystem) +
               "90 22 8:49 / /media/old rw - vfat /dev/sdd1 rw\n"
               "91 22 8:33 / /media/lower rw - vfat /dev/sdc1 rw\n"
               "92 22 8:17 /sub /mnt/sub rw - vfat /dev/sdb1 rw\n"
               "93 22 8:17 / /media/Kestrova rw - vfat /dev/sdb1 rw\n"
               "94 22 8:17 / /mnt/again rw - vfat /dev/sdb1 rw\n"
               "95 22 0:50 / /run/user/1000/x rw - tmpfs none rw\n");
    // Of the six mounts besides the system disk, two arrive. 90 was there before, 92 shows just a
    // subfolder of its device, 94 mounts 8:17 a second time, and 95 is a tmpfs. The two come as
    // one arrival in table order, and the label in the wrong case is still reported, since
    // choosing by label is left to the launcher.
    EXPECT_EQ(watcher->Drain(),
              (Arrivals{{{"kestrova", "/media/lower"}, {"Kestrova", "/media/Kestrova"}}}));
    EXPECT_TRUE(watcher->Drain().empty()) << "nothing changed";
}

// The watcher has to forget a mount once it leaves the table. If it remembered the device for
// good, plugging the same stick in again would go unnoticed.
TEST_F(MountWatcher, RemountAfterUnmountArrivesAgain) {
    const std::string mounted =
        std::string(kSystem) + "93 22 8:17 / /media/Kestrova rw - vfat /dev/sdb1 rw\n";
    WriteTable(kSystem);
    auto watcher = Make();
    ASSERT_NE(watcher, nullptr);
    WriteTable(mounted);
    EXPECT_EQ(watcher->Drain().size(), 1u);
    WriteTable(kSystem);
    EXPECT_TRUE(watcher->Drain().empty()) << "a removal is no arrival";
    WriteTable(mounted);
    EXPECT_EQ(watcher->Drain(), (Arrivals{{{"Kestrova", "/media/Kestrova"}}}));
}

TEST_F(MountWatcher, UnreadableTableChangesNothing) {
    WriteTable(kSystem);
    auto watcher = Make();
    ASSERT_NE(watcher, nullptr);
    // A failed read must not pass for an empty table, or the mounts already known would count as
    // new at the next successful read.
    fs::remove(table_);
    EXPECT_TRUE(watcher->Drain().empty());
    // Still knows what was mounted: the system disk does not arrive once the table is back.
    WriteTable(std::string(kSystem) + "93 22 8:17 / /media/K rw - vfat /dev/sdb1 rw\n");
    EXPECT_EQ(watcher->Drain(), (Arrivals{{{"Kestrova", "/media/K"}}}));
}

TEST(MountWatcherSystem, TheRealTableWatchedForChangesWhereUdevRuns) {
    auto watcher = CreateMountVolumeWatcher();
    // No watcher is an accepted result on a system without udev, so the test is skipped there and
    // does not fail.
    if (!watcher) GTEST_SKIP() << "no udev here; the launcher then only waits";
    bool priorityHandle = false;
    // One handle with the priority flag is enough; the watcher may have others without it.
    for (const CWatchHandle& handle : watcher->Handles()) priorityHandle |= handle.priority;
    EXPECT_TRUE(priorityHandle) << "the mount table is watched with POLLPRI";
    EXPECT_TRUE(watcher->Drain().empty());
}

class SimVolumes : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrova-simvol-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The folder must exist before this call, as the last test of this file shows.
        watcher_ = CreateSimVolumeWatcher(root_.string());
        ASSERT_NE(watcher_, nullptr);
    }
    void TearDown() override {
        // Lets go of the watcher before the folder it watches is deleted.
        watcher_.reset();
        fs::remove_all(root_);
    }
    // Waits for the watcher's handle, then drains until `count` arrivals have come.
    Arrivals WaitFor(size_t count) {
        // Polls in rounds of at most a second and drains after each one, whether or not a handle
        // was ready. After 30 seconds it returns what has come so far, so a missing arrival fails
        // the caller's comparison and does not hang. It can also return more than asked for,
        // because a drain is added whole.
        Arrivals all;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (all.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::vector<pollfd> fds;
            for (const CWatchHandle& handle : watcher_->Handles())
                fds.push_back({handle.fd, POLLIN, 0});
            poll(fds.data(), fds.size(), 1000);
            for (auto& arrival : watcher_->Drain()) all.push_back(std::move(arrival));
        }
        return all;
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(root_ / name, std::ios::binary) << text;
    }
    fs::path root_;
    std::unique_ptr<IVolumeWatcher> watcher_;
};

// A line is a label, a tab and the root, so blanks in the root need no escaping; the line without
// a tab is skipped and the rest of its file still counts. One file is written under its final name
// and the other renamed to it, and both must be noticed. The file with another ending stays where
// it is.
TEST_F(SimVolumes, EachArrivalFileIsOneArrivalAndIsTaken) {
    Write("one.arrival", "kestrova\t/media/a\nno tab here\nKestrova\t/media/with space\n");
    Write("ignored.txt", "Kestrova\t/media/x\n");
    Write("two.tmp", "Kestrova\t/media/b");
    fs::rename(root_ / "two.tmp", root_ / "two.arrival");
    Arrivals arrivals = WaitFor(2);
    EXPECT_EQ(arrivals, (Arrivals{{{"kestrova", "/media/a"}, {"Kestrova", "/media/with space"}},
                                  {{"Kestrova", "/media/b"}}}));
    EXPECT_FALSE(fs::exists(root_ / "one.arrival"));
    EXPECT_FALSE(fs::exists(root_ / "two.arrival"));
    EXPECT_TRUE(fs::exists(root_ / "ignored.txt"));
}

TEST_F(SimVolumes, OversizedFileIsDroppedNotRead) {
    // At 131072 bytes this file is over the limit. It has to be deleted without producing even an
    // empty arrival, which would show up in the comparison below.
    Write("big.arrival", std::string(128 * 1024, 'x'));
    Write("next.arrival", "Kestrova\t/media/k\n");
    Arrivals arrivals = WaitFor(1);
    EXPECT_EQ(arrivals, (Arrivals{{{"Kestrova", "/media/k"}}}));
    EXPECT_FALSE(fs::exists(root_ / "big.arrival"));
}

// A folder that cannot be watched gives a null pointer and not a watcher that stays silent.
TEST(SimVolumesSetup, MissingFolderGivesNoWatcher) {
    EXPECT_EQ(CreateSimVolumeWatcher("/nonexistent/kestrova-volumes"), nullptr);
}

}  // namespace
}  // namespace kestrova
