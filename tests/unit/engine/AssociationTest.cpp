#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/DebugLog.h"
#include "stick/hid/HidErrors.h"
#include "tags/AssociationFinder.h"
#include "tests/support/EngineFakes.h"

namespace kestrova::test {
namespace {

using Strings = std::vector<std::string>;

// ---- AddNewTag ---------------------------------------------------------------------------------

AddTagWizardResult FoundOne(int tagType = kTagTypeMotionDisarmed) {
    AddTagWizardResult result;
    result.finished = true;
    CTagInfo found;
    found.tagType = tagType;
    found.batADCout = 180;
    found.arssiADCout = 160;
    found.ID = 255;
    found.Name = "factory name";
    result.foundTags.push_back(found);
    result.name = "Front door";
    result.comment = "hall";
    return result;
}

TEST(AddNewTag, ANewTagGetsTheNextSlaveIdAndIsSavedAndUploaded) {
    CEngineRig r;
    for (int id : {0, 1, 2}) r.AddTag(id);
    r.host.wizardResult = FoundOne();
    r.engine.AddNewTag();

    EXPECT_EQ(r.host.wizardSlaveId, 3);
    EXPECT_EQ(r.host.wizardBlock,
              BuildAssociationBlock(3, r.stick.masterId, r.stick.newConfig, r.clock.now));
    ASSERT_EQ(r.table.size(), 4u);
    const CTagInfo& tag = r.table[3];
    EXPECT_EQ(tag.ID, 3);
    EXPECT_EQ(tag.Name, "Front door");
    EXPECT_EQ(tag.Comment, "hall");
    EXPECT_EQ(tag.tagType, kTagTypeMotionDisarmed);
    EXPECT_EQ(tag.batADCout, 180);
    EXPECT_EQ(tag.arssiADCout, 160);
    EXPECT_TRUE(tag.Alive);
    EXPECT_EQ(tag.lastComm, r.clock.now);
    EXPECT_EQ(tag.motion, CMotionSensorOptions{});
    EXPECT_EQ(r.host.selectedRows, (std::vector<size_t>{3}));
    EXPECT_EQ(r.host.autoSized, 1);
    EXPECT_EQ(r.host.redrawAllCount, 1);
    EXPECT_EQ(r.store.ops, (Strings{"settings", "all", "flush"}));
    EXPECT_EQ(r.store.allSize, 4u);
    EXPECT_EQ(r.online.uploads, (std::vector<std::pair<int, int>>{{3, 9}}));
    EXPECT_TRUE(r.stick.sent.empty());  // Manual: no interval is sent
}

TEST(AddNewTag, TheIntervalIsSentToTheNewTagWithoutPending) {
    struct Case {
        int seconds;
        uint8_t minutes;
    };
    for (const Case& c : {Case{300, 5}, Case{3600, 60}}) {
        CEngineRig r;
        r.engine.updateIntervalSeconds = c.seconds;
        r.host.wizardResult = FoundOne(kTagTypeBeeper);
        r.engine.AddNewTag();
        auto sent = r.stick.Take();
        EXPECT_EQ(DescribeAll(sent, r.stick),
                  (Strings{"timeout(4032)", "cfg4", "radio(new)", "0x42@0", "cfg5", "cfg3"}));
        EXPECT_EQ(sent[3][8], c.minutes);
        EXPECT_EQ(sent[3][9], 18);
        EXPECT_EQ(r.table.PendingCount(), 0);
    }
}

TEST(AddNewTag, ListeningAndAutoOpenArePausedForTheWizard) {
    CEngineRig r;
    r.host.autoOpen = true;
    r.stick.StartListening();
    r.stick.Take();
    bool listeningDuringWizard = true;
    bool autoOpenDuringWizard = true;
    r.host.runWizard = [&](int, const AssociationBlock&) {
        listeningDuringWizard = r.stick.listening;
        autoOpenDuringWizard = r.host.autoOpen;
        return AddTagWizardResult{};  // cancelled
    };
    r.engine.AddNewTag();
    EXPECT_FALSE(listeningDuringWizard);
    EXPECT_FALSE(autoOpenDuringWizard);
    EXPECT_EQ(r.host.autoOpenChanges, (std::vector<bool>{false, true}));
    EXPECT_TRUE(r.stick.listening);
    EXPECT_EQ(r.Sent(), (Strings{"cfg7", "cfg5", "cfg3", "timeout(1000)", "cfg4", "radio(new)",
                                 "0x09@0", "cfg6"}));
    EXPECT_TRUE(r.table.empty());
    EXPECT_TRUE(r.store.ops.empty());
}

TEST(AddNewTag, FinishedWithoutAFoundTagAddsNothing) {
    CEngineRig r;
    r.host.wizardResult.finished = true;
    r.engine.AddNewTag();
    EXPECT_TRUE(r.table.empty());
    EXPECT_TRUE(r.store.ops.empty());
}

TEST(AddNewTag, AFullStickRefuses) {
    CEngineRig r;
    for (int id = 0; id < 255; ++id) r.AddTag(id);
    r.engine.AddNewTag();
    ASSERT_EQ(r.host.boxes.size(), 1u);
    EXPECT_EQ(r.host.boxes[0].text, "One Kestrova USB Stick can only handle up to 255 tags.");
    EXPECT_EQ(r.host.boxes[0].caption, "Error");
    EXPECT_EQ(r.host.boxes[0].icon, BoxIcon::Warning);
    EXPECT_EQ(r.host.wizardSlaveId, -1);
}

// ---- The finding page --------------------------------------------------------------------------

class CFakeFindingView final : public IFindingPageView {
public:
    void SetStatusText(const std::string& text) override { status = text; }
    void SetButtons(bool back, bool next) override { buttons.push_back({back, next}); }
    void ShowFrame(int f) override { frames.push_back(f); }
    void StartTimer(int id, int ms) override { timers[id] = ms; }
    void KillTimer(int id) override { timers.erase(id); }
    void ClearFoundList() override { rows.clear(); }
    void AddFoundRow(const FoundTagRow& row) override { rows.push_back(row); }
    void SetWaitCursor(bool on) override { waitCursor.push_back(on); }
    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon,
                         BoxButtons buttons) override {
        boxes.push_back(caption + ": " + text);
        if (buttons == BoxButtons::YesNo) return answer;
        return BoxAnswer::Ok;
    }
    void GoToPage(int id) override { pages.push_back(id); }
    bool OpenStick() override {
        stick->open = stickArrives;
        return stick->open;
    }
    void CloseStick() override {
        stick->open = false;
        ++closes;
    }
    std::string ErrorText(uint32_t code) override { return "text " + std::to_string(code); }

    CFakeStick* stick = nullptr;
    bool stickArrives = true;
    std::string status;
    std::vector<std::pair<bool, bool>> buttons;
    std::vector<int> frames;
    std::map<int, int> timers;
    std::vector<FoundTagRow> rows;
    std::vector<bool> waitCursor;
    std::vector<std::string> boxes;
    BoxAnswer answer = BoxAnswer::Yes;
    std::vector<int> pages;
    int closes = 0;
};

class FinderTest : public ::testing::Test {
protected:
    FinderTest() { view.stick = &rig.stick; }
    void Feed(const InReport& report) { finder.HandleInReport(report); }

    CEngineRig rig;
    CFakeFindingView view;
    AssociationBlock block = BuildAssociationBlock(3, {1, 2, 3}, {16, 96, 2401}, 77);
    CAssociationFinder finder{rig.stick, view, block};
};

TEST_F(FinderTest, SearchRepeatsUntilATagAnswersThenProgramsIt) {
    rig.stick.StartListening();
    rig.stick.Take();
    finder.OnCreate();
    EXPECT_EQ(rig.Sent(), (Strings{"cfg7", "cfg5", "cfg3"}));
    EXPECT_TRUE(finder.stoppedListening());

    finder.OnActivate();
    EXPECT_EQ(rig.Sent(), (Strings{"timeout(4500)", "cfg4", "radio(factory)", "0x29@255"}));
    EXPECT_EQ(view.status, "Finding new tags ..");
    EXPECT_EQ(view.buttons.back(), (std::pair{true, false}));
    EXPECT_EQ(view.frames.back(), 0);
    EXPECT_EQ(view.timers, (std::map<int, int>{{1, 300}}));

    // No tag within the timeout: ask again, and again.
    Feed(BuildNoAnswer(CMD_READ_SLAVE_TAG_INFO));
    Feed(BuildNoAnswer(CMD_READ_SLAVE_TAG_INFO));
    EXPECT_EQ(rig.Sent(), (Strings{"0x29@255", "0x29@255"}));
    // Events and other answers are not the page's business.
    Feed(Event(4, kEventMotion));
    Feed(SingleAnswer(CMD_BEEP_STOP, 4, true));
    EXPECT_TRUE(rig.stick.sent.empty());

    Feed(BuildTagInfoAnswer({255, 0, 175, 200}, kTagTypeMotionDisarmed, std::string(40, 'N')));
    ASSERT_EQ(finder.foundTags().size(), 1u);
    const CTagInfo& found = finder.foundTags()[0];
    EXPECT_EQ(found.Name, std::string(28, 'N'));
    EXPECT_EQ(found.tagType, kTagTypeMotionDisarmed);
    EXPECT_EQ(found.ID, 255);
    EXPECT_TRUE(found.Alive);
    EXPECT_EQ(found.Comment, "");
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0], (FoundTagRow{std::string(28, 'N'), "-42dBm", 10, "96% remaining"}));
    EXPECT_EQ(rig.Sent(), (Strings{"cfg5", "cfg3"}));
    EXPECT_TRUE(view.timers.empty());
    EXPECT_EQ(view.status,
              "Found below new tag. Click Next to program association information onto this tag. "
              "The tag should beep upon successful programming.");
    EXPECT_EQ(view.buttons.back(), (std::pair{true, true}));

    finder.OnNext();
    auto sent = rig.stick.Take();
    EXPECT_EQ(DescribeAll(sent, rig.stick),
              (Strings{"timeout(5000)", "cfg4", "radio(factory)", "0x25@255"}));
    EXPECT_EQ(GetAssociationBlock(sent[3]), block);
    EXPECT_EQ(view.waitCursor, (std::vector<bool>{true}));
    EXPECT_EQ(view.buttons.back(), (std::pair{true, false}));

    Feed(SingleAnswer(CMD_WRITE_ASSOCIATION, 255, true));
    EXPECT_EQ(view.pages, (std::vector<int>{118}));
    EXPECT_EQ(view.waitCursor, (std::vector<bool>{true, false}));
    EXPECT_EQ(rig.Sent(), (Strings{"cfg5", "cfg3"}));

    finder.OnDeactivate();  // a tag was found: nothing to undo
    EXPECT_TRUE(rig.stick.sent.empty());
    finder.OnDestroy();
    EXPECT_TRUE(rig.stick.listening);
    EXPECT_EQ(DescribeAll(TagPackets(rig.stick.Take()), rig.stick), (Strings{"0x09@0"}));
}

TEST_F(FinderTest, ProgrammingOutcomes) {
    struct Case {
        bool answered;
        uint8_t status;
        BoxAnswer answer;
        std::vector<int> pages;
        Strings boxes;
    };
    const std::string oops =
        "Oops...: Could not receive response from the tag; Press 'Yes' if the tag has beeped and "
        "the light is no longer flashing, Press 'No' if light is still flashing. ";
    const std::vector<Case> cases = {
        {true, 0x13, BoxAnswer::Yes, {}, {"Error: Tag is not programmable."}},
        {false, 0, BoxAnswer::Yes, {118}, {oops}},
        {false,
         0,
         BoxAnswer::No,
         {},
         {oops, "Information: Recommend changing to a new battery and try again. "}},
    };
    for (const auto& c : cases) {
        CEngineRig r;
        CFakeFindingView v;
        v.stick = &r.stick;
        v.answer = c.answer;
        CAssociationFinder f(r.stick, v, block);
        f.OnActivate();
        f.HandleInReport(BuildTagInfoAnswer({255, 0, 175, 200}, 2, "t"));
        f.OnNext();
        f.HandleInReport(SingleAnswer(CMD_WRITE_ASSOCIATION, 255, c.answered, c.status));
        EXPECT_EQ(v.pages, c.pages);
        EXPECT_EQ(v.boxes, c.boxes);
        EXPECT_FALSE(r.stick.radioConfigured);
    }
}

TEST_F(FinderTest, TimerAnimatesAndGrowsTheStatusToItsLimit) {
    finder.OnActivate();
    for (int i = 0; i < 200; ++i) finder.OnTimer();
    EXPECT_EQ(view.status.size(), kMaxStatusLength);
    EXPECT_EQ(view.status.substr(0, 19), "Finding new tags ..");
    EXPECT_EQ(std::vector<int>(view.frames.begin(), view.frames.begin() + 6),
              (std::vector<int>{0, 1, 2, 3, 0, 1}));
}

TEST_F(FinderTest, StickMissingAndBack) {
    rig.stick.open = false;
    finder.OnActivate();
    EXPECT_EQ(view.frames.back(), kFrameStickMissing);
    finder.OnTimer();
    EXPECT_EQ(view.frames.back(), kFrameStickMissing);  // no animation without a stick

    finder.OnDeviceChange();
    EXPECT_EQ(view.frames.back(), 0);
    EXPECT_EQ(view.status, "Finding new tags ..");
    EXPECT_EQ(rig.Sent(), (Strings{"cfg4", "radio(factory)", "0x29@255"}));

    finder.OnWriteFailed(5);
    EXPECT_EQ(view.boxes, (Strings{": USB write failed with error 5: text 5"}));
    EXPECT_EQ(view.closes, 0);
    finder.OnWriteFailed(1167);
    EXPECT_EQ(view.closes, 1);
    EXPECT_EQ(view.frames.back(), kFrameStickMissing);

    view.stickArrives = false;
    finder.OnDeviceChange();
    EXPECT_EQ(view.status, "USB has been disconnected");

    view.stickArrives = true;
    finder.OnDeviceChange();
    finder.OnReadFailed(1167);
    EXPECT_EQ(view.boxes.size(), 1u);  // removal is not an error box
    finder.OnReadFailed(13);
    EXPECT_EQ(view.boxes.back(), ": USB read failed with error 13: text 13");
    EXPECT_EQ(view.closes, 3);
}

TEST_F(FinderTest, LeavingWithoutAFoundTagReleasesTheRadio) {
    finder.OnActivate();
    rig.stick.Take();
    finder.OnDeactivate();
    EXPECT_EQ(rig.Sent(), (Strings{"cfg5", "cfg3"}));
    EXPECT_TRUE(view.timers.empty());
    finder.OnDestroy();  // listening was not stopped by the page
    EXPECT_FALSE(rig.stick.listening);
}

// Searches circulate one at a time and only while the page is shown.
TEST_F(FinderTest, OneSearchRepeatsAndOnlyWhileThePageIsShown) {
    const InReport none = BuildNoAnswer(CMD_READ_SLAVE_TAG_INFO);
    struct Case {
        const char* what;
        std::function<void()> before;  // after the first activation's search went out
        int held;                      // searches the stick then has to answer
        Strings resent;                // by those answers
    };
    const std::vector<Case> cases = {
        {"left", [&] { finder.OnDeactivate(); }, 1, {}},
        {"back and next again",
         [&] {
             finder.OnDeactivate();
             finder.OnActivate();
         },
         2,
         {"0x29@255"}},
        {"device change", [&] { finder.OnDeviceChange(); }, 2, {"0x29@255"}},
        {"stick lost and back",
         [&] {
             finder.OnReadFailed(kErrorDeviceNotConnected);
             finder.OnDeviceChange();
         },
         1,
         {"0x29@255"}},
        {"a write failed, then back and next again",
         [&] {
             finder.OnWriteFailed(5);
             finder.OnDeactivate();
             finder.OnActivate();
         },
         1,
         {"0x29@255"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        view.stick->open = true;
        finder.OnActivate();
        c.before();
        rig.stick.Take();
        for (int i = 0; i < c.held; ++i) Feed(none);
        EXPECT_EQ(DescribeAll(TagPackets(rig.stick.Take()), rig.stick), c.resent);
        // Whatever was resent is answered again: still one search going round, or none.
        Feed(none);
        EXPECT_EQ(DescribeAll(TagPackets(rig.stick.Take()), rig.stick), c.resent);
        finder.OnDeactivate();
        Feed(none);
    }
    // A tag answering after the page was left is not listed.
    finder.OnActivate();
    finder.OnDeactivate();
    Feed(BuildTagInfoAnswer({255, 0, 175, 200}, 2, "t"));
    EXPECT_TRUE(finder.foundTags().empty());
    EXPECT_TRUE(view.rows.empty());
}

// Two searches under way (Back and Next again, a device change): once one finds the tag, the
// other's answer neither starts the search again nor lists the tag twice.
TEST_F(FinderTest, TheSearchEndsWhenATagAnswersWhateverOtherSearchIsStillAnswered) {
    const InReport none = BuildNoAnswer(CMD_READ_SLAVE_TAG_INFO);
    const InReport tag = BuildTagInfoAnswer({255, 0, 175, 200}, 2, "t");
    struct Case {
        const char* what;
        std::function<void(CAssociationFinder&)> second;  // the second search goes out
        InReport otherAnswer;
    };
    const std::vector<Case> cases = {
        {"back and next again, the other finds nothing",
         [](CAssociationFinder& f) {
             f.OnDeactivate();
             f.OnActivate();
         },
         none},
        {"a device change, the other finds nothing",
         [](CAssociationFinder& f) { f.OnDeviceChange(); }, none},
        {"a device change, the other finds the tag again",
         [](CAssociationFinder& f) { f.OnDeviceChange(); }, tag},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CEngineRig r;
        CFakeFindingView v;
        v.stick = &r.stick;
        CAssociationFinder f(r.stick, v, block);
        f.OnActivate();
        c.second(f);
        f.HandleInReport(tag);
        ASSERT_EQ(f.foundTags().size(), 1u);
        const auto buttons = v.buttons.size();
        r.stick.Take();
        f.HandleInReport(c.otherAnswer);
        EXPECT_TRUE(r.stick.sent.empty());
        EXPECT_EQ(f.foundTags().size(), 1u);
        EXPECT_EQ(v.rows.size(), 1u);
        EXPECT_EQ(v.buttons.size(), buttons);

        // A device change afterwards searches afresh, and that search goes round again.
        f.OnDeviceChange();
        r.stick.Take();
        f.HandleInReport(none);
        EXPECT_EQ(DescribeAll(TagPackets(r.stick.Take()), r.stick), (Strings{"0x29@255"}));
    }
}

TEST_F(FinderTest, TruncatedReportsAreIgnored) {
    finder.OnActivate();
    rig.stick.Take();
    InReport info = BuildTagInfoAnswer({255, 0, 175, 200}, 2, "t");
    finder.HandleInReport(std::span<const uint8_t>(info.data(), 20));
    EXPECT_TRUE(finder.foundTags().empty());
    EXPECT_TRUE(rig.stick.sent.empty());
}

TEST(FoundTagRow, SignalTextsAndImages) {
    struct Case {
        int raw;  // arssiADCout
        std::string text;
        int image;
    };
    // dBm = trunc((raw * 0.008 - 0.45) * 50 - 100)
    const std::vector<Case> cases = {
        {250, "-22dBm", 10}, {150, "-62dBm", 10}, {140, "-66dBm", 9},    {110, "-78dBm", 8},
        {90, "-86dBm", 7},   {68, "-95dBm", 7},   {65, "-96dBm", 6},     {63, "-97dBm", 6},
        {57, "-99dBm", 6},   {143, "-65dBm", 10}, {56, "No signal", -1},
    };
    for (const auto& c : cases) {
        CTagInfo tag;
        tag.Alive = true;
        tag.arssiADCout = c.raw;
        tag.batADCout = 150;
        const FoundTagRow row = FoundTagRowFor(tag);
        EXPECT_EQ(row.signal, c.text) << c.raw << " " << SignalDbm(tag);
        EXPECT_EQ(row.signalImage, c.image) << c.raw << " " << SignalDbm(tag);
        EXPECT_EQ(row.battery, "169% remaining");
    }
}

// ---- Pairing never leaves a tag in limbo --------------------------------------------------------

TEST_F(FinderTest, OnlyTheAwaitedProgrammingAnswerMovesTheWizardOn) {
    finder.OnActivate();
    Feed(BuildTagInfoAnswer({255, 0, 175, 200}, 2, "new"));
    ASSERT_EQ(finder.foundTags().size(), 1u);

    // Before Next, of every kind: nothing the page asked for.
    for (bool answered : {true, false}) Feed(SingleAnswer(CMD_WRITE_ASSOCIATION, 255, answered));
    EXPECT_TRUE(view.pages.empty());
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_FALSE(finder.associationSent());

    finder.OnNext();
    EXPECT_TRUE(finder.programmingAwaited());
    EXPECT_TRUE(finder.associationSent());
    Feed(SingleAnswer(CMD_WRITE_ASSOCIATION, 255, true));
    EXPECT_FALSE(finder.programmingAwaited());
    // A repeat of the answer is stray.
    Feed(SingleAnswer(CMD_WRITE_ASSOCIATION, 255, false));
    EXPECT_EQ(view.pages, (std::vector<int>{kNamingPageId}));
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(view.waitCursor, (std::vector<bool>{true, false}));

    // A lost stick ends the wait as well.
    finder.OnNext();
    finder.OnReadFailed(kErrorDeviceNotConnected);
    EXPECT_FALSE(finder.programmingAwaited());
}

TEST(AddNewTag, ASlaveIdSentToATagThatWasNotAddedIsNotHandedOutAgain) {
    struct Case {
        const char* name;
        AddTagWizardResult first;
        int next;  // the id the next Add New hands out
    };
    const std::vector<Case> cases = {
        {"cancelled before programming", {false, {}, "", "", false}, 2},
        {"programmed, then cancelled", {false, {}, "", "", true}, 3},
        {"finished without a found tag", {true, {}, "", "", true}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEngineRig r;
        r.AddTag(0);
        r.AddTag(1);
        r.host.wizardResult = c.first;
        r.engine.AddNewTag();
        EXPECT_EQ(r.host.wizardSlaveId, 2);
        r.host.wizardResult = {};
        r.engine.AddNewTag();
        EXPECT_EQ(r.host.wizardSlaveId, c.next);
        EXPECT_EQ(r.table.size(), 2u);
    }
}

}  // namespace
}  // namespace kestrova::test
