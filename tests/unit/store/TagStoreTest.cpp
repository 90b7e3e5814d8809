/*
 * Runs CTagStore against files in a temporary folder and checks where they lie, how settings, tag
 * records and the account are written and read back, and what a flush leaves on disk. A store
 * takes the data file in when it is built, changes are made in memory, and they reach the working
 * copy and the data file at Flush(). Building another store on the same data file plays the next
 * start. The clock and the log sink are global, so the fixture sets them before each test and
 * takes them out afterwards; tests steer backup names and default times through the one and read
 * trace lines from the other.
 */
#include "store/TagStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "platform/Secret.h"
#include "tests/support/StoreFixtures.h"
#include "tests/support/TempFolder.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

class TagStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        tmp.Isolate();
        SetClock(&clock);
        // The sink appends to one string, so tests that compare or search it see what was logged
        // since the start of the test or the last clear().
        SetDebugLogSink([this](std::string_view line) { trace += line; });
    }
    void TearDown() override {
        // The sink holds a pointer to this fixture and the clock is one of its members. Both are
        // taken out here, before the members are destroyed.
        SetDebugLogSink({});
        SetClock(nullptr);
    }
    std::string DataPath() const { return tmp.Path("Kestrova.data"); }
    // The fixed pid 500 makes the working copy's name predictable: 500 is 0x1f4, so it ends in
    // PID1f4.data.
    CTagStore::Location Location() const {
        return CTagStore::Locate(DataPath(), "", tmp.Path("runtime"), 500);
    }
    void WriteData(const std::string& text) { TempFolder::Write(DataPath(), text); }
    std::string ReadData() const { return TempFolder::Read(DataPath()); }

    TempFolder tmp;
    test::FixedClock clock;
    std::string trace;
};

TEST_F(TagStoreTest, LocatesDataFileAndWorkingCopy) {
    struct Case {
        const char* name;
        std::string dataPath, program, folder;
        uint32_t pid;
        std::string data, working;
    };
    // ".data" is added only when the path comes from the program; a given path is used unchanged,
    // blanks included. Slashes at the end of the folder are dropped, and without a folder the
    // working path is empty instead of a file in the root.
    const Case cases[] = {
        {"program file + .data", "", "/opt/k/Kestrova", "/run/user/1", 500, "/opt/k/Kestrova.data",
         "/run/user/1/KestrovaDataCache_PID1f4.data"},
        {"given path unchanged", "/media/Kestrova/Kestrova.exe.data", "/opt/k/Kestrova",
         "/run/user/1", 0xABCDEF, "/media/Kestrova/Kestrova.exe.data",
         "/run/user/1/KestrovaDataCache_PIDabcdef.data"},
        {"inner blanks kept", "/a b/my data", "/p", "/t", 1, "/a b/my data",
         "/t/KestrovaDataCache_PID1.data"},
        {"trailing slashes", "", "/p", "/tmp/kestrova-0//", 500, "/p.data",
         "/tmp/kestrova-0/KestrovaDataCache_PID1f4.data"},
        {"no private folder", "", "/p", "", 500, "/p.data", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto location = CTagStore::Locate(c.dataPath, c.program, c.folder, c.pid);
        EXPECT_EQ(location.dataFilePath, c.data);
        EXPECT_EQ(location.workingPath, c.working);
    }
}

TEST_F(TagStoreTest, DefaultLocationUsesProgramAndPrivateFolder) {
    // An empty path takes the defaults throughout, so the expected names are built from this
    // process's own program path and pid.
    CTagStore store("");
    EXPECT_EQ(store.DataFilePath(), ProgramPath() + ".data");
    char name[64];
    snprintf(name, sizeof name, "/KestrovaDataCache_PID%x.data", ProcessId());
    EXPECT_EQ(store.WorkingPath(), tmp.Path("runtime") + name);
}

TEST_F(TagStoreTest, WorkingCopyLivesFromConstructionToDestruction) {
    WriteData("[Setting]\r\nIntervalSel=2\r\n");
    std::string working;
    {
        CTagStore store(Location());
        working = store.WorkingPath();
        EXPECT_EQ(TempFolder::Read(working), "[Setting]\r\nIntervalSel=2\r\n");
        store.Ini().SetInt("Setting", "IntervalSel", 3);
        EXPECT_EQ(store.Flush(), 0);
        EXPECT_EQ(ReadData(), TempFolder::Read(working));  // byte for byte
        // The comparison covers the whole trace: the start logged nothing, and one flush logs one
        // line.
        EXPECT_EQ(trace, "Flush Ini SUCCESS.\n");
        // The destructor removes the working copy without flushing, so the 4 is dropped and the
        // data file keeps the 3 of the last flush.
        store.Ini().SetInt("Setting", "IntervalSel", 4);  // never flushed
    }
    EXPECT_FALSE(fs::exists(working));
    EXPECT_EQ(ReadData(), "[Setting]\r\nIntervalSel=3\r\n");
}

TEST_F(TagStoreTest, MissingDataFileReadsDefaultsAndFirstFlushCreatesIt) {
    CTagStore store(Location());
    // With no data file there is nothing to copy, so the working copy first appears with the flush
    // below.
    EXPECT_FALSE(fs::exists(store.WorkingPath()));
    // The default master id comes from the caller, while the defaults of the other settings come
    // from the store.
    CStoreSettings s = store.LoadSettings({1, 2, 3});
    EXPECT_EQ(s.masterId, (MasterId{1, 2, 3}));
    EXPECT_EQ(s.newConfig, (CRadioConfig{16, 96, 2401}));
    EXPECT_EQ(s.oldConfig, (CRadioConfig{16, 96, 2401}));
    EXPECT_EQ(s.IntervalSel, 6);
    EXPECT_EQ(s.BeepDuration, 115);
    EXPECT_EQ(s.account.Email, "");
    EXPECT_FALSE(s.account.DontConn);
    store.SaveSettings(s);
    EXPECT_EQ(store.Flush(), 0);
    EXPECT_TRUE(fs::exists(store.WorkingPath()));
    // Other defaults are passed this time, so getting {1, 2, 3} back shows that the id was read
    // from the file.
    EXPECT_EQ(CTagStore(Location()).LoadSettings({9, 9, 9}).masterId, (MasterId{1, 2, 3}));
}

TEST_F(TagStoreTest, FailedFlushKeepsWorkingCopyAndRetries) {
    auto location = CTagStore::Locate(tmp.Path("gone/Kestrova.data"), "", tmp.Path("runtime"), 7);
    CTagStore store(location);
    store.Ini().SetString("Account", "Email", "a@b.c");
    EXPECT_EQ(store.Flush(), ENOENT);
    // ENOENT is 2 on Linux, hence err=2 in the line.
    EXPECT_EQ(trace, "Flush Ini FAILED err=2.\n");
    // The new data is in the working copy even though the data file could not be written.
    EXPECT_NE(TempFolder::Read(store.WorkingPath()).find("Email=a@b.c"), std::string::npos);
    fs::create_directory(tmp.Path("gone"));
    // The value is not set again: the store still holds it after the failure, and the same call
    // succeeds once the folder exists.
    EXPECT_EQ(store.Flush(), 0);
    EXPECT_NE(TempFolder::Read(location.dataFilePath).find("Email=a@b.c"), std::string::npos);
}

TEST_F(TagStoreTest, NeverReplacesADataFileItCouldNotRead) {
    // Something at the data path that is not a readable file must survive a flush.
    fs::create_directory(DataPath());
    TempFolder::Write(DataPath() + "/inside", "keep");
    CTagStore store(Location());
    EXPECT_NE(trace.find("Data file not readable"), std::string::npos);
    // Gives the store something to write, so the flush below is refused because of the data path
    // and not for lack of changes.
    store.SaveSettings(store.LoadSettings({0, 0, 0}));
    trace.clear();
    EXPECT_NE(store.Flush(), 0);
    // rfind with position 0 matches at the start only, so this asks whether the trace begins with
    // the text. The error number is left open.
    EXPECT_EQ(trace.rfind("Flush Ini FAILED err=", 0), 0u);
    EXPECT_EQ(TempFolder::Read(DataPath() + "/inside"), "keep");
}

TEST_F(TagStoreTest, ADataFileReachedThroughALinkIsReplacedWhereTheLinkPoints) {
    fs::create_directory(tmp.Path("synced"));
    const std::string target = tmp.Path("synced/Kestrova.data");
    TempFolder::Write(target, "[Setting]\r\nIntervalSel=2\r\n");
    fs::create_symlink(target, DataPath());
    CTagStore store(Location());
    EXPECT_EQ(store.LoadSettings({0, 0, 0}).IntervalSel, 2);
    store.Ini().SetInt("Setting", "IntervalSel", 3);
    EXPECT_EQ(store.Flush(), 0);
    // The link itself must survive; only the file behind it gets the new content.
    EXPECT_TRUE(fs::is_symlink(DataPath()));
    EXPECT_EQ(TempFolder::Read(target), "[Setting]\r\nIntervalSel=3\r\n");
}

TEST_F(TagStoreTest, NoPrivateFolderStillFlushesTheDataFile) {
    // An empty folder gives an empty working path, so this flush has to write the data file
    // without a working copy beside it.
    CTagStore store(CTagStore::Locate(DataPath(), "", "", 1));
    store.Ini().SetInt("Setting", "IntervalSel", 1);
    EXPECT_EQ(store.Flush(), 0);
    EXPECT_EQ(ReadData(), "[Setting]\r\nIntervalSel=1\r\n");
}

TEST_F(TagStoreTest, SaveSettingsWritesKeysInOrderAndEnableEmailsAlwaysOne) {
    // Starts from 0 to show that a save sets EnableEmails to 1 whatever the file held.
    WriteData("[Setting]\r\nEnableEmails=0\r\n");
    CTagStore store(Location());
    CStoreSettings s;
    s.masterId = {10, 200, 255};
    s.IntervalSel = 3;
    s.BeepDuration = 110;
    // The fields are in the order DR, AI, Freq, as the expected text below shows: DR=8, AI=255,
    // Freq=105.
    s.newConfig = {8, 255, 105};
    s.oldConfig = {16, 96, 2401};
    store.SaveSettings(s);
    // Compares the whole text, so the order of sections and keys and the "\r\n" line ends are
    // checked along with the values.
    EXPECT_EQ(store.Ini().Serialize(),
              "[Setting]\r\nEnableEmails=1\r\nIntervalSel=3\r\nBeepDuration=110\r\n"
              "[MasterID]\r\nID0=10\r\nID1=200\r\nID2=255\r\n"
              "[NewConfig]\r\nDR=8\r\nAI=255\r\nFreq=105\r\n"
              "[OldConfig]\r\nDR=16\r\nAI=96\r\nFreq=2401\r\n");
    CStoreSettings back = store.LoadSettings({0, 0, 0});
    EXPECT_EQ(back.masterId, s.masterId);
    EXPECT_EQ(back.newConfig, s.newConfig);
    EXPECT_EQ(back.IntervalSel, 3);
    EXPECT_EQ(back.BeepDuration, 110);
}

TEST_F(TagStoreTest, RadioConfigIsStoredIntoFieldWidth) {
    WriteData("[NewConfig]\r\nFreq=70000\r\nAI=-1\r\nDR=300\r\n[X]\r\nDR=abc\r\n");
    CTagStore store(Location());
    // Values are cut to the width of their field and not refused: 300 - 256 = 44 and -1 gives 255
    // in eight bits, 70000 - 65536 = 4464 in sixteen.
    EXPECT_EQ(store.LoadRadioConfig("NewConfig"), (CRadioConfig{44, 255, 4464}));
    // A key that is there but holds no number reads as 0. Only missing keys take the defaults,
    // here AI 96 and Freq 2401.
    EXPECT_EQ(store.LoadRadioConfig("X"), (CRadioConfig{0, 96, 2401}));
    store.SaveRadioConfig("Y", {35, 57, 2401});
    // Saved as "Y" and read as "y": section names match without regard to case.
    EXPECT_EQ(store.LoadRadioConfig("y"), (CRadioConfig{35, 57, 2401}));
}

TEST_F(TagStoreTest, TagRecordsRoundTrip) {
    // Between them these cover a plain tag, a motion tag outside door mode and two door tags, so
    // both sides of the InDoorMode() branch below are taken.
    const CTagInfo records[] = {test::PlainTag(0, "Keys"), test::MotionTag(1, "Drawer", false),
                                test::MotionTag(2, "Front door", true), test::ArmedDoorTag(3)};
    CTagTable table;
    for (const CTagInfo& r : records) table.Append(r);
    {
        CTagStore store(Location());
        store.SaveAllTags(table);
        ASSERT_EQ(store.Flush(), 0);
    }
    // The first store is gone by now, so whatever this one loads has come from the data file.
    CTagStore store(Location());
    CTagTable loaded;
    store.LoadTags(loaded);
    ASSERT_EQ(loaded.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        // Works on a copy, so that only what the file cannot carry is reset before the records are
        // compared.
        CTagInfo expected = table[i];
        if (!expected.InDoorMode()) {
            // Door values are not stored outside door mode.
            CMotionSensorOptions defaults;
            expected.motion.hmc_doordelay = defaults.hmc_doordelay;
            expected.motion.hmc_doorangle = defaults.hmc_doorangle;
            expected.motion.hmc_az_x = expected.motion.hmc_az_y = expected.motion.hmc_az_z = 0;
        }
        EXPECT_EQ(loaded[i], expected);
    }
}

TEST_F(TagStoreTest, NegativeLastCommLowRoundTrips) {
    CTagInfo tag = test::PlainTag(4, "t");
    tag.lastComm = 0x01DA'0000'8000'0001ULL;  // bit 31 of the low half set
    CTagStore store(Location());
    store.SaveTag(0, tag, false);
    // The halves are stored as signed 32-bit numbers: 0x80000001 is written as -2147483647 and
    // 0x01DA0000 as 31064064.
    EXPECT_EQ(store.Ini().GetString("Tag0", "lastCommLow", ""), "-2147483647");
    EXPECT_EQ(store.Ini().GetString("Tag0", "lastCommHigh", ""), "31064064");
    // When the low half is read back, its sign must not spread upwards: extended to 64 bits, the
    // negative number would fill the high half with ones.
    EXPECT_EQ(CTagStore::ReadTag(store.Ini(), "Tag0").lastComm, tag.lastComm);
}

TEST_F(TagStoreTest, SectionKeysAndFormsAsWritten) {
    CTagStore store(Location());
    CTagInfo door = test::MotionTag(5, "Gate", true);
    door.motion.hmc_az_x = -123.0;
    door.motion.hmc_az_y = 0.5;
    // Below the six decimals that are stored, so it is written as 0.000000 and would be read back
    // as zero.
    door.motion.hmc_az_z = 1e-7;
    store.SaveTag(0, door, false);
    store.SaveTag(1, test::MotionTag(6, "Box", false), false);
    store.SaveTag(2, test::PlainTag(7, "Bag"), false);
    // Fixes the order and form of each key for the three kinds of record. Box, outside door mode,
    // has hmc_doormode=0 and none of the five door keys after it; Bag, of type 2, has no hmc_ keys
    // at all. The common mail and beep keys close each section.
    EXPECT_EQ(store.Ini().Serialize(),
              "[Tag0]\r\nID=5\r\nName=Gate\r\nComment=c\r\nAlive=1\r\nBeeping=0\r\nBDD=110\r\n"
              "Migrating=0\r\nbatADCout=175\r\narssiADCout=120\r\nlastCommHigh=30000000\r\n"
              "lastCommLow=123456\r\ntagType=12\r\nhmc_email=alerts@example.org\r\n"
              "hmc_send_email=1\r\nhmc_beep_pc=1\r\nhmc_beep_pc_loop=0\r\nhmc_beep_pc_vol=200\r\n"
              "hmc_beep_tag=0\r\nhmc_beep_tag_autostop=1\r\nhmc_sensitivity=70\r\n"
              "hmc_interval=3\r\nhmc_doormode=1\r\nhmc_doordelay=4\r\nhmc_doorangle=5\r\n"
              "hmc_az_x=-123.000000\r\nhmc_az_y=0.500000\r\nhmc_az_z=0.000000\r\n"
              "email=\r\nsend_email=0\r\nbeep_pc=1\r\nbeep_pc_vol=255\r\n"
              "[Tag1]\r\nID=6\r\nName=Box\r\nComment=c\r\nAlive=1\r\nBeeping=0\r\nBDD=110\r\n"
              "Migrating=0\r\nbatADCout=175\r\narssiADCout=120\r\nlastCommHigh=30000000\r\n"
              "lastCommLow=123456\r\ntagType=12\r\nhmc_email=alerts@example.org\r\n"
              "hmc_send_email=1\r\nhmc_beep_pc=1\r\nhmc_beep_pc_loop=0\r\nhmc_beep_pc_vol=200\r\n"
              "hmc_beep_tag=0\r\nhmc_beep_tag_autostop=1\r\nhmc_sensitivity=70\r\n"
              "hmc_interval=3\r\nhmc_doormode=0\r\n"
              "email=\r\nsend_email=0\r\nbeep_pc=1\r\nbeep_pc_vol=255\r\n"
              "[Tag2]\r\nID=7\r\nName=Bag\r\nComment=c\r\nAlive=1\r\nBeeping=0\r\nBDD=110\r\n"
              "Migrating=0\r\nbatADCout=175\r\narssiADCout=120\r\nlastCommHigh=30000000\r\n"
              "lastCommLow=123456\r\ntagType=2\r\n"
              "email=owner@example.org\r\nsend_email=1\r\nbeep_pc=0\r\nbeep_pc_vol=100\r\n");
}

TEST_F(TagStoreTest, MissingKeysReadTheirDefaults) {
    // Three sparse sections: one with an ID alone, one with a motion type but no motion keys, and
    // a plain one carrying motion keys that must not count.
    WriteData(
        "[Tag0]\r\nID=3\r\n"
        "[Tag1]\r\nID=4\r\ntagType=12\r\n"
        "[Tag2]\r\nID=5\r\ntagType=2\r\nhmc_email=x@y.z\r\nhmc_doormode=1\r\nhmc_doorangle=7\r\n");
    CTagStore store(Location());
    CTagTable table;
    store.LoadTags(table);
    ASSERT_EQ(table.size(), 3u);

    const CTagInfo& plain = table[0];
    EXPECT_EQ(plain.Name, "Unknown");
    EXPECT_EQ(plain.Comment, "Unknown");
    EXPECT_EQ(plain.tagType, 2);
    // A record without a stored time takes the present time of the clock, which the fixture holds
    // fixed.
    EXPECT_EQ(plain.lastComm, clock.now);
    EXPECT_FALSE(plain.Alive);
    EXPECT_EQ(plain.pendingMarker, -1);
    EXPECT_EQ(plain.basic, CBasicTagOptions());

    // hmc_doormode missing reads as 1, and the door keys are then read with their defaults.
    const CTagInfo& motion = table[1];
    EXPECT_TRUE(motion.motion.hmc_doormode);
    EXPECT_EQ(motion.motion.hmc_doorangle, 3);
    EXPECT_EQ(motion.motion.hmc_doordelay, 0);
    EXPECT_EQ(motion.motion.hmc_sensitivity, 50);
    EXPECT_EQ(motion.motion.hmc_interval, 2);
    EXPECT_TRUE(motion.motion.hmc_beep_pc);
    EXPECT_TRUE(motion.motion.hmc_beep_tag_autostop);
    EXPECT_EQ(motion.motion.hmc_beep_pc_vol, 255);

    // A plain tag ignores hmc_ keys in its section.
    EXPECT_EQ(table[2].motion, CMotionSensorOptions());
    // The address in Tag2 is not collected either, as it sits in an hmc_ key of a plain tag.
    EXPECT_TRUE(table.knownEmailAddresses().empty());
}

TEST_F(TagStoreTest, LoaderTakesRecordsBehindGapsAndStopsAfter256Sections) {
    std::string text;
    // ID 255 marks an empty slot, so the remainder keeps the IDs below it: section 255 gets ID 0.
    // Tag0 has that ID too, and both are loaded, so a repeated ID does not drop a record.
    for (int i : {0, 1, 3, 255}) {
        text += "[Tag" + std::to_string(i) + "]\r\nID=" + std::to_string(i % 255) + "\r\nName=n" +
                std::to_string(i) + "\r\n";
    }
    // Three sections that must give no record: Tag2 has the ID of an empty slot, Tag256 lies
    // beyond the last section read, and the backup's name only begins like that of a tag.
    text +=
        "[Tag2]\r\nID=255\r\nName=empty "
        "slot\r\n[Tag256]\r\nID=9\r\n[Tag4_backup_1_2_3_4]\r\nID=4\r\n";
    WriteData(text);
    CTagStore store(Location());
    CTagTable table;
    store.LoadTags(table);
    std::vector<std::string> names;
    for (const auto& r : table.records()) names.push_back(r.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"n0", "n1", "n3", "n255"}));
}

TEST_F(TagStoreTest, UnassociationKeepsEveryRecordUntilTheNextFullSave) {
    // Date and tick count go into the backup's name without padding, so fixing them gives
    // Tag1_backup_2024_5_17_123456.
    clock.today = {2024, 5, 17};
    clock.ticks = 123456;
    CTagTable table;
    for (int i = 0; i < 3; ++i) table.Append(test::PlainTag(10 + i, "tag" + std::to_string(i)));
    CTagStore store(Location());
    store.SaveAllTags(table);
    ASSERT_EQ(store.Flush(), 0);

    // With the last argument true, the record is written to a backup section and its own section
    // is taken out. It has to run before RemoveAt, while index 1 still means this record.
    store.SaveTag(1, table[1], true);
    table.RemoveAt(1);
    ASSERT_EQ(store.Flush(), 0);
    CIniFile onDisk;
    // Parsed from the data file, not taken from store.Ini(), so that what is checked is what
    // reached the disk.
    onDisk.Parse(ReadData());
    EXPECT_EQ(onDisk.SectionNames(),
              (std::vector<std::string>{"Tag0", "Tag2", "Tag1_backup_2024_5_17_123456"}));
    EXPECT_EQ(onDisk.GetString("Tag1_backup_2024_5_17_123456", "Name", ""), "tag1");
    EXPECT_EQ(CTagStore::ReadTag(onDisk, "Tag1_backup_2024_5_17_123456"),
              test::PlainTag(11, "tag1"));

    // The program ends here without a full save: the next start still has both records.
    {
        // The first store is still open with pid 500, so this one takes 501 to have a working copy
        // of its own.
        CTagStore next(CTagStore::Locate(DataPath(), "", tmp.Path("runtime"), 501));
        CTagTable reloaded;
        next.LoadTags(reloaded);
        ASSERT_EQ(reloaded.size(), 2u);
        EXPECT_EQ(reloaded[0].Name, "tag0");
        EXPECT_EQ(reloaded[1].Name, "tag2");
    }

    // The full save numbers the records by their place in the table again, so tag2 moves from Tag2
    // to Tag1. The tag sections are written anew and therefore follow the backup, which stays
    // where it was.
    store.SaveAllTags(table);
    ASSERT_EQ(store.Flush(), 0);
    onDisk.Parse(ReadData());
    EXPECT_EQ(onDisk.SectionNames(),
              (std::vector<std::string>{"Tag1_backup_2024_5_17_123456", "Tag0", "Tag1"}));
    EXPECT_EQ(onDisk.GetString("Tag1", "Name", ""), "tag2");
}

TEST_F(TagStoreTest, BackupNameUsesSignedTickCount) {
    clock.today = {2025, 12, 1};
    // 0x80000000 is 2^31, the first count that turns negative as a signed 32-bit number:
    // -2147483648.
    clock.ticks = 0x80000000u;
    CTagStore store(Location());
    // No tags were loaded or saved in this store, so index 7 is also the section number.
    store.SaveTag(7, test::PlainTag(1, "x"), true);
    EXPECT_TRUE(store.Ini().HasSection("Tag7_backup_2025_12_1_-2147483648"));
}

TEST_F(TagStoreTest, SaveAllTagsRemovesStaleSectionsAndKeepsBackups) {
    // Tag200 and TAG255 are far beyond a table of one record, and the second is in capitals. Both
    // must go, or the next load would bring them back as tags.
    WriteData(
        "[Tag0]\r\nID=1\r\n[Tag200]\r\nID=2\r\n[Tag0_backup_1_1_1_1]\r\nID=1\r\n[TAG255]\r\nID="
        "3\r\n");
    CTagStore store(Location());
    CTagTable table;
    table.Append(test::PlainTag(9, "only"));
    store.SaveAllTags(table);
    EXPECT_EQ(store.Ini().SectionNames(),
              (std::vector<std::string>{"Tag0_backup_1_1_1_1", "Tag0"}));
}

TEST_F(TagStoreTest, LoadTagsCollectsKnownAddressesAndRefreshesFromTheDataFile) {
    CTagTable table;
    table.Append(test::MotionTag(1, "a", false));
    table.Append(test::MotionTag(2, "b", true));
    CTagInfo other = test::MotionTag(3, "c", false);
    // The first two tags share one address, so this one shows that different addresses are
    // collected as well.
    other.motion.hmc_email = "second@example.org";
    table.Append(other);
    CTagInfo plain = test::PlainTag(4, "d");  // its address is not an hmc_email
    table.Append(plain);
    CTagStore store(Location());
    store.SaveAllTags(table);
    ASSERT_EQ(store.Flush(), 0);
    // Changes the store in memory only. LoadTags below goes back to the data file and drops it.
    store.Ini().SetString("Tag0", "Name", "not flushed");

    CTagTable loaded;
    // An address the table held before the load must not be in the result.
    loaded.knownEmailAddresses().insert("stale@example.org");
    store.LoadTags(loaded);
    EXPECT_EQ(loaded[0].Name, "a");  // the working copy was made fresh from the data file
    EXPECT_EQ(loaded.knownEmailAddresses(),
              (std::set<std::string>{"alerts@example.org", "second@example.org"}));
}

// Loading the tags after the start reuses the file read then only while it is the file on disk.
TEST_F(TagStoreTest, LoadTagsReadsTheDataFileAgainWhenItChangedOnDisk) {
    const std::string first = "[Tag0]\r\nID=1\r\nName=first\r\n";
    // With the size unchanged, comparing sizes alone would miss the rewrite; the time or the
    // identity of the file has to give it away.
    const std::string second = "[Tag0]\r\nID=1\r\nName=other\r\n";  // same size
    struct Case {
        const char* what;
        std::function<void(CTagStore&)> change;
        std::vector<std::string> names;
    };
    // Each change is made after the store has read the file and before the tags are loaded. The
    // last case expects no names: once the file is gone, the earlier read must not stand in for
    // it.
    const std::vector<Case> cases = {
        {"unchanged", [](CTagStore&) {}, {"first"}},
        // What was not saved is given up, as before the start-up read was kept.
        {"changed here",
         [](CTagStore& store) { store.Ini().SetString("Tag0", "Name", "edited"); },
         {"first"}},
        {"rewritten in place", [&](CTagStore&) { WriteData(second); }, {"other"}},
        {"replaced by another file",
         [&](CTagStore&) {
             // Written under another name and then renamed over the data file, so the path stays
             // the same while the file behind it is a new one.
             TempFolder::Write(tmp.Path("new.data"), second);
             ASSERT_EQ(std::rename(tmp.Path("new.data").c_str(), DataPath().c_str()), 0);
         },
         {"other"}},
        {"removed", [&](CTagStore&) { std::remove(DataPath().c_str()); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteData(first);
        // An hour old, as a data file at start-up is: a file changed just before it was read
        // could change again within the same clock tick and is read again anyway.
        std::filesystem::last_write_time(
            DataPath(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        // Built only after the file's time has been set back, since the store has to see the old
        // time when it reads the file.
        CTagStore store(Location());
        c.change(store);
        CTagTable loaded;
        store.LoadTags(loaded);
        std::vector<std::string> names;
        for (size_t i = 0; i < loaded.size(); ++i) names.push_back(loaded[i].Name);
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(TagStoreTest, AccountPasswordIsStoredProtected) {
    CTagStore store(Location());
    store.WriteAccount("me@example.org", "hunter22", false);
    std::string stored = store.Ini().GetString("Account", "Password", "");
    // Both checks are needed: the stored text has the protected form, and the password does not
    // appear inside it.
    EXPECT_TRUE(IsProtectedSecret(stored));
    EXPECT_EQ(stored.find("hunter22"), std::string::npos);
    EXPECT_EQ(store.Ini().GetString("Account", "DontConn", ""), "0");
    CStoreSettings s = store.LoadSettings({});
    EXPECT_EQ(s.account.Email, "me@example.org");
    EXPECT_EQ(s.account.Password, "hunter22");
    EXPECT_FALSE(s.account.passwordUnreadable);

    store.WriteAccount("me@example.org", "hunter22", true);
    EXPECT_EQ(store.Ini().GetString("Account", "DontConn", ""), "1");
    // Opted out: the account is not read at all.
    s = store.LoadSettings({});
    // Only DontConn is taken from the section, so the address saved just above reads as empty.
    EXPECT_TRUE(s.account.DontConn);
    EXPECT_EQ(s.account.Email, "");
    EXPECT_EQ(s.account.Password, "");
    // Checked last, so it covers the log lines of both writes and both loads.
    EXPECT_EQ(trace.find("hunter22"), std::string::npos);
}

TEST_F(TagStoreTest, PlainPasswordIsReadAndWrittenProtectedNextTime) {
    // The address is 300 characters long to show the limit applied on loading: 254 remain. The
    // password is stored as plain text, without the protected form.
    WriteData("[Account]\r\nEmail=" + std::string(300, 'e') +
              "\r\nPassword=oldplain\r\nDontConn=0\r\n");
    CTagStore store(Location());
    CStoreSettings s = store.LoadSettings({});
    EXPECT_EQ(s.account.Email, std::string(254, 'e'));
    EXPECT_EQ(s.account.Password, "oldplain");
    // Writing back what was loaded is enough to move a plain password to the protected form; no
    // separate step converts it.
    store.WriteAccount(s.account.Email, s.account.Password, false);
    EXPECT_TRUE(IsProtectedSecret(store.Ini().GetString("Account", "Password", "")));
}

TEST_F(TagStoreTest, UnreadablePasswordReadsEmptyAndIsTraced) {
    CTagStore store(Location());
    store.WriteAccount("me@example.org", "hunter22", false);
    // The password was protected with the key that is deleted here, so the stored text can no
    // longer be turned back.
    fs::remove(SecretKeyPath());  // another user's file, or the key was lost
    CStoreSettings s = store.LoadSettings({});
    EXPECT_EQ(s.account.Password, "");
    // Tells a password that could not be read from one that was never set, as both give an empty
    // string.
    EXPECT_TRUE(s.account.passwordUnreadable);
    EXPECT_NE(trace.find("Password not readable"), std::string::npos);
}

TEST_F(TagStoreTest, PasswordIsNeverStoredInClearWhenItCannotBeProtected) {
    // Without either variable there is no user folder in which the key file could be kept, so the
    // password cannot be protected.
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    CTagStore store(Location());
    store.WriteAccount("me@example.org", "hunter22", false);
    // The default "x" tells an empty value from a missing key: getting "" means the key was
    // written, with nothing in it.
    EXPECT_EQ(store.Ini().GetString("Account", "Password", "x"), "");
    // Only the password is held back; the rest of the account is still stored.
    EXPECT_EQ(store.Ini().GetString("Account", "Email", ""), "me@example.org");
}

}  // namespace
}  // namespace kestrova
