/*
 * Feeds damaged, oversized and interrupted data files to CTagStore and checks what it loads and
 * what it leaves on disk. The fixture supplies a temporary folder, a fixed clock and a debug log
 * that discards its messages. Tests put raw bytes in the data file and open a store on it, then
 * compare the loaded records, the result of Flush or the bytes left in the file. The last test
 * forks a child that flushes in a loop and kills it, so it needs POSIX processes and signals.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "store/TagStore.h"
#include "tests/support/StoreFixtures.h"
#include "tests/support/TempFolder.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// The extra text follows ID and Name, so a key repeated in it comes second and loses to the first.
// It must bring its own line end when another section follows, or the next header would be glued
// to its last line.
std::string ValidTag(int index, const std::string& extra = {}) {
    return "[Tag" + std::to_string(index) + "]\r\nID=" + std::to_string(index) + "\r\nName=n" +
           std::to_string(index) + "\r\n" + extra;
}

// The standard fixes the sequence of this generator, so a given seed yields the same bytes in each
// run and a failure can be repeated.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
}

class DataFileRobustnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        tmp.Isolate();
        SetClock(&clock);
        SetDebugLogSink([](std::string_view) {});
    }
    void TearDown() override {
        SetDebugLogSink({});
        // The clock is a member of the fixture, so its pointer is withdrawn before the fixture is
        // destroyed.
        SetClock(nullptr);
    }
    // Gives the same paths on each call within a test, so a second store reads the file that the
    // first one flushed.
    CTagStore::Location Location() const {
        return CTagStore::Locate(tmp.Path("Kestrova.data"), "", tmp.Path("runtime"), 500);
    }
    TempFolder tmp;
    test::FixedClock clock;
};

// Whatever surrounds them, the three readable records load, and the store can save and flush.
TEST_F(DataFileRobustnessTest, BadFilesLoadTheRecordsTheyHold) {
    const std::string longLine(100 * 1024, 'x');
    std::string tenMegabytes;
    for (int i = 0; tenMegabytes.size() < 10u * 1024 * 1024; ++i) {
        tenMegabytes += "junk line " + std::to_string(i) + "\r\n";
    }
    struct Case {
        const char* name;
        std::string text;
        // Extra expectations for one case; nullptr leaves just the checks that the loop makes for
        // each case.
        std::function<void(const CTagTable&)> check;
    };
    const Case cases[] = {
        {"binary bytes between sections",
         RandomBytes(4096, 1) + "\n" + ValidTag(0, RandomBytes(65536, 2) + "\n") + ValidTag(1) +
             ValidTag(2, RandomBytes(65536, 3)),
         nullptr},
        {"100 kB lines",
         longLine + "\r\n" + ValidTag(0, "Comment=" + longLine + "\r\n" + longLine + "=v\r\n") +
             ValidTag(1) + ValidTag(2),
         [](const CTagTable& t) { EXPECT_EQ(t[0].Comment, std::string(1022, 'x')); }},
        {"10 MB", ValidTag(0, tenMegabytes) + ValidTag(1) + ValidTag(2, "big=" + tenMegabytes),
         nullptr},
        {"duplicate sections and keys",
         ValidTag(0, "Name=second\r\nID=7\r\n") + ValidTag(1) + "[TAG0]\r\nID=9\r\nName=third\r\n" +
             ValidTag(2),
         [](const CTagTable& t) {
             // The later ID=7 in the same section and ID=9 under [TAG0], the same name in other
             // case, both lose to the first line.
             EXPECT_EQ(t[0].ID, 0);
             EXPECT_EQ(t[0].Name, "n0");
         }},
        {"numbers out of range",
         ValidTag(0,
                  "batADCout=99999999999\r\ntagType=4294967308\r\nlastCommHigh=-4294967297\r\n") +
             ValidTag(1, "BDD=--5\r\nAlive=banana\r\n") + ValidTag(2),
         [](const CTagTable& t) {
             // Only the low 32 bits are kept: 99999999999 is 23 * 4294967296 + 1215752191, so
             // 1215752191 is read.
             EXPECT_EQ(t[0].batADCout, static_cast<int32_t>(99999999999LL & 0xFFFFFFFF));
             EXPECT_EQ(t[0].tagType, 12);  // wrapped into a motion sensor, read as one
             // -4294967297 is -(2^32) - 1, whose low 32 bits are all ones; they form the upper
             // half of lastComm.
             EXPECT_EQ(t[0].lastComm >> 32, 0xFFFFFFFFu);
             // The second minus in "--5" ends the number before any digit, which gives 0, and
             // "banana" likewise gives a false flag.
             EXPECT_EQ(t[1].BDD, 0);
             EXPECT_FALSE(t[1].Alive);
         }},
        {"NUL and high bytes in texts",
         ValidTag(0, std::string("Comment=a\0b\xff\r\n", 14)) + ValidTag(1) + ValidTag(2),
         [](const CTagTable& t) { EXPECT_EQ(t[0].Comment, std::string("a\0b\xff", 4)); }},
        {"byte-order mark and bare LF line ends",
         "\xEF\xBB\xBF[Tag0]\nID=0\nName=n0\n" + ValidTag(1) + ValidTag(2), nullptr},
        {"no final line end", ValidTag(0) + ValidTag(1) + "[Tag2]\r\nID=2\r\nName=n2", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder::Write(tmp.Path("Kestrova.data"), c.text);
        CTagStore store(Location());
        CTagTable table;
        store.LoadTags(table);
        ASSERT_EQ(table.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(table[i].Name, "n" + std::to_string(i));
        if (c.check) c.check(table);
        store.SaveSettings(store.LoadSettings({1, 2, 3}));
        store.SaveAllTags(table);
        ASSERT_EQ(store.Flush(), 0);
        // A fresh store has only the file to go by, so equal records show that the flush wrote the
        // table completely.
        CTagStore again(Location());
        CTagTable reloaded;
        again.LoadTags(reloaded);
        EXPECT_EQ(reloaded.records(), table.records());
    }
}

TEST_F(DataFileRobustnessTest, OversizedFileReadsAsDefaultsAndIsNeverReplaced) {
    std::string path = tmp.Path("Kestrova.data");
    TempFolder::Write(path, ValidTag(0));
    // The file still begins with a readable record, so the empty table below shows that its size
    // alone, one byte past the limit, rules it out.
    fs::resize_file(path, kMaxDataFileBytes + 1);  // sparse: costs no disk
    CTagStore store(Location());
    CTagTable table;
    store.LoadTags(table);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(store.LoadSettings({4, 5, 6}).masterId, (MasterId{4, 5, 6}));
    EXPECT_EQ(store.Flush(), EFBIG);
    EXPECT_EQ(fs::file_size(path), kMaxDataFileBytes + 1);
}

// A flush killed at any moment leaves the old or the new data file, never a mix or nothing.
TEST_F(DataFileRobustnessTest, FlushKilledAtRandomMomentsLeavesOldOrNewFile) {
    CTagTable first, second;
    for (int i = 0; i < 255; ++i) {
        first.Append(test::MotionTag(i, "first" + std::to_string(i), true));
        second.Append(test::PlainTag(i, "second" + std::to_string(i)));
    }
    const std::string path = tmp.Path("Kestrova.data");
    std::string contents[2];
    {
        // The expected bytes come from the store itself, written to another file. The comparison
        // further down relies on equal tables giving equal bytes, whatever the file held before.
        CTagStore store(CTagStore::Locate(tmp.Path("b.data"), "", tmp.Path("runtime"), 1));
        store.SaveAllTags(second);
        ASSERT_EQ(store.Flush(), 0);
        contents[1] = TempFolder::Read(tmp.Path("b.data"));
        store.SaveAllTags(first);
        ASSERT_EQ(store.Flush(), 0);
        contents[0] = TempFolder::Read(tmp.Path("b.data"));
    }
    TempFolder::Write(path, contents[0]);
    std::mt19937 random(12345);
    int sawFirst = 0, sawSecond = 0;
    for (int round = 0; round < 40; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child never leaves its loop, so it cannot run on into the rest of the test; only the
        // signal ends it.
        if (child == 0) {
            close(ready[0]);
            CTagStore store(CTagStore::Locate(path, "", tmp.Path("runtime"), 1000 + round));
            for (int n = 0;; ++n) {
                // The first pass saves the second table, which differs from the contents the file
                // had before round 0.
                store.SaveAllTags(n % 2 ? first : second);
                store.Flush();
                if (n == 0) (void)!write(ready[1], "x", 1);
            }
        }
        // With the parent's write end closed, the read below returns 0 instead of blocking if the
        // child dies before its first flush is done.
        close(ready[1]);
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);  // the child is flushing in its loop now
        close(ready[0]);
        // A random moment inside the next few flushes.
        usleep(static_cast<useconds_t>(random() % 3000));
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is gone, so nothing can change the file while it is read, and no
        // zombie is left behind.
        waitpid(child, &status, 0);
        std::string now = TempFolder::Read(path);
        ASSERT_TRUE(now == contents[0] || now == contents[1])
            << "round " << round << ": " << now.size() << " bytes";
        (now == contents[0] ? sawFirst : sawSecond)++;
    }
    // Timing decides how often each version is seen, so the counts are reported and not asserted.
    RecordProperty("first", sawFirst);
    RecordProperty("second", sawSecond);
}

}  // namespace
}  // namespace kestrova
