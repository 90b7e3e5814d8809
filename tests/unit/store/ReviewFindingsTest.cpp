// Records that leave the table or sit behind a gap in the file must not cost another record its
// section: a reply or a second removal writes where the record really is.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "store/TagStore.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Backup section names end in the tick count, so a count that rises with each call keeps the
// backups of one test apart. The first call gives 101.
class StepClock final : public IClock {
public:
    uint64_t FileTimeNow() override { return 0x01DB'0000'0000'0000ULL; }
    uint32_t TickCountMs() override { return ++ticks; }  // every backup name differs
    LocalDate Today() override { return {2024, 6, 1}; }
    uint32_t ticks = 100;
};

// Both tests check the same thing: a record's place in the table and the number of its section can
// differ, and a save has to go by the section.
class TagSectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kestrova-reviewa-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        SetClock(&clock_);
    }
    void TearDown() override {
        // The global clock points at a member of this fixture and has to be reset before the
        // fixture is destroyed.
        SetClock(nullptr);
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    CTagStore::Location Where(uint32_t pid) const {
        // All runs share the data file but have a working copy each, so a second store can be open
        // beside the first.
        return {folder_ + "/Kestrova.data", folder_ + "/work" + std::to_string(pid) + ".data"};
    }
    // What a fresh start reads from the data file.
    std::vector<std::string> NamesAfterRestart() const {
        // Number 2 keeps the reader away from the working copy of store 1, which is still open
        // when this is called.
        CTagStore next(Where(2));
        CTagTable table;
        next.LoadTags(table);
        std::vector<std::string> names;
        for (const CTagInfo& r : table.records()) names.push_back(r.Name);
        return names;
    }
    static CTagInfo Tag(int id, const std::string& name) {
        CTagInfo t;
        t.ID = id;
        t.Name = name;
        return t;
    }
    // The engine's unassociation: backup, leave the table, flush.
    static void Unassociate(CTagStore& store, CTagTable& table, size_t index) {
        // The backup comes first because it needs the record at this index. After RemoveAt the
        // later records move down one place in the table, while their sections keep their numbers.
        store.SaveTag(index, table[index], true);
        table.RemoveAt(index);
        ASSERT_EQ(store.Flush(), 0);
    }

    std::string folder_;
    StepClock clock_;
};

TEST_F(TagSectionsTest, RepliesAndRemovalsAfterAGapKeepEveryRecordOnce) {
    struct Step {
        enum Kind { kRemove, kReply } kind;
        size_t index;  // table index at that moment
        const char* rename = "";
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> expected;
    };
    // The records a to d start in Tag0 to Tag3. In the first case b goes, so c is at index 1 but
    // still in Tag2. A reply written to Tag1 would leave the old c behind, and a restart would
    // read a, c2, c, d.
    const std::vector<Case> cases = {
        {"reply after a removal", {{Step::kRemove, 1}, {Step::kReply, 1, "c2"}}, {"a", "c2", "d"}},
        {"two removals", {{Step::kRemove, 1}, {Step::kRemove, 2}}, {"a", "c"}},
        {"removal then reply to the last",
         {{Step::kRemove, 0}, {Step::kReply, 2, "d2"}, {Step::kReply, 0, "b2"}},
         {"b2", "c", "d2"}},
        {"three removals from the front",
         {{Step::kRemove, 0}, {Step::kRemove, 0}, {Step::kRemove, 0}},
         {"d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Sections left by the case before would otherwise be read into this one.
        fs::remove(folder_ + "/Kestrova.data", ec);
        CTagTable table;
        {
            CTagStore first(Where(1));
            for (int i = 0; i < 4; ++i) table.Append(Tag(10 + i, std::string(1, char('a' + i))));
            first.SaveAllTags(table);
            ASSERT_EQ(first.Flush(), 0);
        }
        CTagStore store(Where(1));
        store.LoadTags(table);
        for (const Step& step : c.steps) {
            if (step.kind == Step::kRemove) {
                Unassociate(store, table, step.index);
            } else {
                table[step.index].Name = step.rename;
                store.SaveTag(step.index, table[step.index], false);
                ASSERT_EQ(store.Flush(), 0);
            }
        }
        // The program is ended here, before the full save at close.
        EXPECT_EQ(NamesAfterRestart(), c.expected);
    }
}

TEST_F(TagSectionsTest, ARecordLoadedFromBehindAGapIsSavedInItsOwnSection) {
    {
        CTagStore writer(Where(1));
        CTagInfo a = Tag(1, "a"), c = Tag(3, "c");
        CTagStore::WriteTag(writer.Ini(), "Tag0", a);
        // Tag1 is left out on purpose, so c is loaded at index 1 while its section is Tag2.
        CTagStore::WriteTag(writer.Ini(), "Tag2", c);
        ASSERT_EQ(writer.Flush(), 0);
    }
    CTagStore store(Where(1));
    CTagTable table;
    store.LoadTags(table);
    ASSERT_EQ(table.size(), 2u);
    table[1].Name = "c2";
    store.SaveTag(1, table[1], false);
    ASSERT_EQ(store.Flush(), 0);
    // Had c2 been written to Tag1, the old record in Tag2 would come back as a third name.
    EXPECT_EQ(NamesAfterRestart(), (std::vector<std::string>{"a", "c2"}));
}

}  // namespace
}  // namespace kestrova
