/*
 * Runs the per-user settings store against a real folder tree and checks what callers can rely on.
 * A key is a folder below a root in the config home, and its values are lines in one ".values"
 * file there, so the tests go through the store's own calls and also read or write that file
 * directly. The fixture points the config home at a temporary folder before a store is made. The
 * last two tests let threads and then processes write to one key at once, and count the values
 * afterwards.
 */
#include "store/UserStore.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/DebugLog.h"
#include "tests/support/TempFolder.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

class UserStoreTest : public ::testing::Test {
protected:
    // Isolate has to run before a test builds a store, because the expected paths are all taken
    // from this temporary folder. The do-nothing sink keeps the failures provoked here out of the
    // test output.
    void SetUp() override {
        tmp.Isolate();
        SetDebugLogSink([](std::string_view) {});
    }
    void TearDown() override { SetDebugLogSink({}); }
    // Spelled out by hand instead of asking DefaultRoot, so that the first test compares two
    // independent values.
    std::string Root() const { return tmp.Path("config") + "/Dunmarrow/Kestrova"; }
    TempFolder tmp;
};

TEST_F(UserStoreTest, KeysAreFoldersUnderTheConfigHome) {
    EXPECT_EQ(CUserStore::DefaultRoot(), Root());
    EXPECT_EQ(CUserStore().Folder(), Root());
    EXPECT_EQ(CUserStore("Instances").Folder(), Root() + "/Instances");
    EXPECT_EQ(CUserStore("A\\B/C").Folder(), Root() + "/A/B/C");
    // Refused are parent steps, a part with a leading dot, and the empty parts that a doubled,
    // trailing or leading slash leaves. "a/../../x" shows why checking only the start is not
    // enough: it goes down one folder and up two, and ends beside the root.
    for (const char* bad : {"..", "../x", "a/../../x", ".lock", "a//b", "a/", "/a"}) {
        SCOPED_TRACE(bad);
        CUserStore store(bad);
        EXPECT_FALSE(store.IsValid());
        // On an invalid key a write reports the bad argument, while a read just finds nothing, so
        // a caller that only reads can fall back to its default.
        EXPECT_EQ(store.SetDword("x", 1), EINVAL);
        EXPECT_EQ(store.GetDword("x", nullptr), CUserReadResult::Missing);
    }
    // Looks one level above the root, so a folder made by an escaping name such as "../x" would
    // show up as well.
    EXPECT_FALSE(fs::exists(tmp.Path("config") + "/Dunmarrow"));
    // With both variables gone there is no place to derive a root from, and even the unnamed key
    // is invalid. This stays at the end because the checks above need the config home.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    EXPECT_FALSE(CUserStore().IsValid());
}

TEST_F(UserStoreTest, ReadsReportMissingAndWrongTypes) {
    CUserStore key;
    uint32_t number = 7;
    std::string text = "x";
    EXPECT_FALSE(key.Exists());
    EXPECT_EQ(key.GetDword("autoOpen", &number), CUserReadResult::Missing);
    EXPECT_FALSE(key.Exists());  // reading never creates the key

    ASSERT_EQ(key.SetDword("autoOpen", 1), 0);
    EXPECT_TRUE(key.Exists());
    EXPECT_EQ(key.GetDword("autoOpen", &number), CUserReadResult::Ok);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(key.GetDword("AUTOOPEN", &number), CUserReadResult::Ok);  // names ignore case
    EXPECT_EQ(key.GetString("autoOpen", &text), CUserReadResult::WrongType);

    // "autoOpen" stored as the string "1" is not a number: it counts as missing.
    ASSERT_EQ(key.SetString("autoOpen", "1"), 0);
    // The string took the place of the number: a name holds one value whatever its type, so
    // writing with another type replaces it.
    EXPECT_EQ(key.GetDword("autoOpen", &number), CUserReadResult::WrongType);
    EXPECT_EQ(key.GetString("autoopen", &text), CUserReadResult::Ok);
    EXPECT_EQ(text, "1");

    // The largest 32-bit value, which a signed conversion on the way to the file or back would
    // spoil.
    ASSERT_EQ(key.SetDword("autoCheckUpdate", 0xFFFFFFFFu), 0);
    EXPECT_EQ(key.GetDword("autoCheckUpdate", &number), CUserReadResult::Ok);
    EXPECT_EQ(number, 0xFFFFFFFFu);
    // Three writes but two values, since "autoOpen" was written twice.
    EXPECT_EQ(key.ListValues().size(), 2u);
    EXPECT_EQ(key.ListValues()[0].name, "autoOpen");  // first written name kept
}

// Several values in one change: each written, the others kept, or with one bad name none.
TEST_F(UserStoreTest, SeveralDwordsAreWrittenTogetherOrNotAtAll) {
    CUserStore key;
    ASSERT_EQ(key.SetString("name", "kept"), 0);
    ASSERT_EQ(key.SetDword("B", 1), 0);
    // "b" matches the stored "B" and changes it in place, keeping the old spelling, while "a" is
    // new and goes to the end. The list becomes name, B=20, a=10.
    const CUserDword values[] = {{"a", 10}, {"b", 20}};
    ASSERT_EQ(key.SetDwords(values), 0);
    const std::vector<CUserValue> listed = key.ListValues();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].text, "kept");
    EXPECT_EQ(listed[1].name, "B");  // changed where it was
    EXPECT_EQ(listed[1].dword, 20u);
    EXPECT_EQ(listed[2].name, "a");
    uint32_t number = 0;
    // FindDword searches a list already fetched, so several lookups can share one reading of the
    // file. It follows the same rules as GetDword: case is ignored, and a string is reported as
    // the wrong type.
    EXPECT_EQ(CUserStore::FindDword(listed, "A", &number), CUserReadResult::Ok);
    EXPECT_EQ(number, 10u);
    EXPECT_EQ(CUserStore::FindDword(listed, "NAME", &number), CUserReadResult::WrongType);
    EXPECT_EQ(CUserStore::FindDword(listed, "c", &number), CUserReadResult::Missing);

    const std::string tooLong(CUserStore::kMaxNameBytes + 1, 'n');
    // The good entry comes first on purpose. Writing one by one would already have turned "a" from
    // 10 into 11 before the name that is one byte too long is refused.
    const CUserDword withABadName[] = {{"a", 11}, {tooLong, 1}};
    EXPECT_EQ(key.SetDwords(withABadName), EINVAL);
    EXPECT_EQ(key.ListValues(), listed);
}

TEST_F(UserStoreTest, NamesAndTextsRoundTripWhateverTheyHold) {
    CUserStore key("CmdLines");
    // Most entries hold characters with a meaning in the file: the equals sign, the backslash,
    // line breaks, the comment sign and the type prefix. The pair with NUL bytes passes explicit
    // lengths, 8 and 6, because a plain literal would end at the first NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"PID1f4", "/Data /media/my stick/Kestrova.exe.data"},
        {"PIDa", ""},
        {"", "default value"},
        {"a=b", "x=y=z"},
        {"back\\slash", "C:\\path\\"},
        {"lines\r\n", "one\ntwo\rthree\tfour"},
        {std::string("nul\0name", 8), std::string("\0\x01\x1f\x7f\x80\xff", 6)},
        {"# not a comment", "dword:x=1"},
    };
    for (const auto& [name, value] : cases) ASSERT_EQ(key.SetString(name, value), 0);
    std::vector<CUserValue> values = key.ListValues();
    ASSERT_EQ(values.size(), std::size(cases));
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(values[i].name, cases[i].first);
        EXPECT_EQ(values[i].type, CUserValueType::String);
        EXPECT_EQ(values[i].text, cases[i].second);
    }
    // One line per value: no text can start a line of its own.
    std::string file = TempFolder::Read(key.Folder() + "/.values");
    // Eight values and one further line give nine line breaks. The name and the text of the
    // "lines" entry each contain a line feed, so unescaped they would raise the count to eleven.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1 + static_cast<long>(std::size(cases)));
}

TEST_F(UserStoreTest, DeleteAndTakeAll) {
    CUserStore instances("Instances");
    CUserStore cmdLines("CmdLines");
    EXPECT_EQ(instances.DeleteValue("PID1"), ENOENT);
    EXPECT_TRUE(instances.TakeAllValues().empty());
    EXPECT_FALSE(instances.Exists());  // the update mode never creates the keys

    ASSERT_EQ(instances.SetString("PID1", "/a"), 0);
    ASSERT_EQ(instances.SetString("PID2", "/b"), 0);
    ASSERT_EQ(instances.SetDword("odd", 5), 0);
    ASSERT_EQ(cmdLines.SetString("PID1", "/Launcher"), 0);
    // Deletes under another spelling than the one written. The second attempt gets ENOENT, which
    // shows that the first really removed the value.
    EXPECT_EQ(instances.DeleteValue("pid2"), 0);
    EXPECT_EQ(instances.DeleteValue("PID2"), ENOENT);

    // Taking returns both types in written order and empties the key in the same call. The key
    // next to it keeps its own "PID1".
    std::vector<CUserValue> taken = instances.TakeAllValues();
    ASSERT_EQ(taken.size(), 2u);
    // The comparison covers the field that the type does not use, so that one has to be 0 or
    // empty.
    EXPECT_EQ(taken[0], (CUserValue{"PID1", CUserValueType::String, 0, "/a"}));
    EXPECT_EQ(taken[1], (CUserValue{"odd", CUserValueType::Dword, 5, ""}));
    EXPECT_TRUE(instances.ListValues().empty());
    EXPECT_TRUE(instances.TakeAllValues().empty());
    EXPECT_EQ(cmdLines.ListValues().size(), 1u);
}

TEST_F(UserStoreTest, HandEditedFileParsesDefensivelyAndKeepsWhatItDoesNotKnow) {
    CUserStore key;
    // Makes the folder without any value, so that the file below can be put into it by hand.
    ASSERT_EQ(key.Create(), 0);
    // Mixes both line endings and leaves the last line without one. The garbage line needs its
    // length of 12 because it starts with a NUL byte.
    std::string text =
        "# Kestrova per-user values\n"
        "dword:autoOpen=1\r\n"
        "DWORD:Other=2\n"
        "dword:autoopen=0\n"      // duplicate: the first wins
        "dword:big=4294967296\n"  // out of range: not a number
        "dword:neg=-1\n"
        "sz:bad=\\q\n"  // unknown escape
        "sz:cut=\\x4\n"
        "binary:blob=00ff\n"
        "no colon here\n" +
        std::string("\0\xff\xfe garbage\n", 12) + "sz:" + std::string(70000, 'n') + "=long name\n" +
        "sz:ok=fine";
    TempFolder::Write(key.Folder() + "/.values", text);

    uint32_t number = 0;
    EXPECT_EQ(key.GetDword("autoOpen", &number), CUserReadResult::Ok);
    // The carriage return at the end of that line is not taken as part of the number.
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(key.GetDword("big", &number), CUserReadResult::Missing);
    EXPECT_EQ(key.GetDword("neg", &number), CUserReadResult::Missing);
    EXPECT_EQ(key.GetString("bad", nullptr), CUserReadResult::Missing);
    // Type words are matched exactly, unlike names. A line with an unknown type still occupies its
    // name, hence the wrong type here, whereas a known type with an unusable value, as in "big",
    // counts as missing.
    EXPECT_EQ(key.GetDword("Other", nullptr), CUserReadResult::WrongType);
    EXPECT_EQ(key.GetString("blob", nullptr), CUserReadResult::WrongType);
    std::string ok;
    EXPECT_EQ(key.GetString("ok", &ok), CUserReadResult::Ok);
    EXPECT_EQ(ok, "fine");

    // A write keeps every line it does not understand.
    ASSERT_EQ(key.SetDword("autoOpen", 0), 0);
    std::string after = TempFolder::Read(key.Folder() + "/.values");
    for (const char* kept : {"DWORD:Other=2", "dword:big=4294967296", "sz:bad=\\q",
                             "binary:blob=00ff", "no colon here", "sz:ok=fine"}) {
        EXPECT_NE(after.find(kept), std::string::npos) << kept;
    }
    // Reading takes the first match, so the write has to act on that one. An "autoOpen=1" left
    // ahead of the new line would still win.
    EXPECT_EQ(key.GetDword("autoOpen", &number), CUserReadResult::Ok);
    EXPECT_EQ(number, 0u);
}

TEST_F(UserStoreTest, LimitsAndUnreadableFile) {
    CUserStore key;
    EXPECT_EQ(key.SetString("x", std::string(CUserStore::kMaxValueBytes + 1, 'v')), E2BIG);
    EXPECT_EQ(key.SetString(std::string(CUserStore::kMaxNameBytes + 1, 'n'), "v"), EINVAL);
    // Exactly at the limit is accepted. The single listed value then shows that the two refused
    // writes left nothing behind.
    ASSERT_EQ(key.SetString("x", std::string(CUserStore::kMaxValueBytes, 'v')), 0);
    EXPECT_EQ(key.ListValues().size(), 1u);

    CUserStore broken("Broken");
    ASSERT_EQ(broken.Create(), 0);
    // A folder in place of the file makes reading fail for a reason other than absence. The write
    // must then fail too, and not replace content it could not read.
    fs::create_directory(broken.Folder() + "/.values");  // not a file we can read
    EXPECT_NE(broken.SetDword("x", 1), 0);
    EXPECT_TRUE(fs::is_directory(broken.Folder() + "/.values"));
    EXPECT_EQ(broken.GetDword("x", nullptr), CUserReadResult::Missing);
}

TEST_F(UserStoreTest, ConcurrentThreadsLoseNoValue) {
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    // Each thread has its own store object on the same folder, so only the store's own locking can
    // keep one rewrite of the file from dropping another thread's value. Names run from T0_0 to
    // T7_24 without repeats, which makes the final count of 200 equal to the number of writes.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            CUserStore key("Instances");
            for (int i = 0; i < kEach; ++i) {
                EXPECT_EQ(key.SetString("T" + std::to_string(t) + "_" + std::to_string(i), "p"), 0);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(CUserStore("Instances").ListValues().size(), static_cast<size_t>(kThreads * kEach));
}

// Several processes record themselves while another takes the records: each record is taken
// exactly once or still waits in the store afterwards.
TEST_F(UserStoreTest, ConcurrentProcessesLoseNoValue) {
    constexpr int kProcesses = 4;
    constexpr int kEach = 30;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CUserStore instances("Instances");
            // Failures are counted and passed on through the exit status, because a check that
            // failed in the child would be noted only in the child's copy of the test state.
            int failures = 0;
            for (int i = 0; i < kEach; ++i) {
                std::string name = "PID" + std::to_string(p) + "_" + std::to_string(i);
                failures += instances.SetString(name, "/opt/kestrova") != 0;
            }
            // Leaves without running destructors or the rest of the test program, which belong to
            // the parent.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    // A multiset, so that a record handed out twice is counted twice.
    std::multiset<std::string> seen;
    CUserStore instances("Instances");
    // These rounds run while the children may still be writing, which is where a take could
    // collide with a write.
    for (int round = 0; round < 20; ++round) {
        for (const CUserValue& v : instances.TakeAllValues()) seen.insert(v.name);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Taken only after every child has ended, otherwise a late record would look lost.
    for (const CUserValue& v : instances.TakeAllValues()) seen.insert(v.name);
    // The total of 120 and the single count per name belong together: alone, the total would not
    // notice one record lost and another taken twice.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kEach));
    for (const std::string& name : seen) EXPECT_EQ(seen.count(name), 1u) << name;
}

}  // namespace
}  // namespace kestrova
