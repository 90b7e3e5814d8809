// Pairing never leaves a tag in limbo: the programming answer is the wizard's only while it
// waits for one, and a slave id that went out to a tag is not handed out again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tags/AssociationFinder.h"
#include "tests/support/EngineFakes.h"

namespace kestrova::test {
namespace {

// Stands in for the wizard's finding page. Wait cursor changes, message boxes and page moves are
// kept in call order, so a test can compare the whole sequence and notice one step too many. Every
// box is answered Yes and opening the stick succeeds; the other calls do nothing.
class CRecordingFindingView final : public IFindingPageView {
public:
    void SetStatusText(const std::string&) override {}
    void SetButtons(bool, bool) override {}
    void ShowFrame(int) override {}
    void StartTimer(int, int) override {}
    void KillTimer(int) override {}
    void ClearFoundList() override {}
    void AddFoundRow(const FoundTagRow&) override {}
    void SetWaitCursor(bool on) override { waitCursor.push_back(on); }
    BoxAnswer MessageBox(const std::string& text, const std::string&, BoxIcon,
                         BoxButtons) override {
        boxes.push_back(text);
        return BoxAnswer::Yes;
    }
    void GoToPage(int id) override { pages.push_back(id); }
    bool OpenStick() override { return true; }
    void CloseStick() override {}
    std::string ErrorText(uint32_t) override { return {}; }

    std::vector<bool> waitCursor;
    std::vector<std::string> boxes;
    std::vector<int> pages;
};

TEST(Pairing, OnlyTheAwaitedProgrammingAnswerMovesTheWizardOn) {
    CEngineRig r;
    CRecordingFindingView view;
    CAssociationFinder finder(r.stick, view, AssociationBlock{});
    finder.OnActivate();
    finder.HandleInReport(BuildTagInfoAnswer({255, 0, 175, 200}, 2, "new"));
    ASSERT_EQ(finder.foundTags().size(), 1u);

    // Before Next: of every kind, nothing the page asked for.
    for (bool answered : {true, false})
        finder.HandleInReport(SingleAnswer(CMD_WRITE_ASSOCIATION, 255, answered));
    EXPECT_TRUE(view.pages.empty());
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_FALSE(finder.associationSent());

    // Next sets both flags, but they end differently: the awaited flag falls with the first
    // programming answer, while the sent flag records that the packet went out.
    finder.OnNext();
    EXPECT_TRUE(finder.programmingAwaited());
    EXPECT_TRUE(finder.associationSent());
    finder.HandleInReport(SingleAnswer(CMD_WRITE_ASSOCIATION, 255, true));
    EXPECT_FALSE(finder.programmingAwaited());
    // A repeat of the answer is stray.
    finder.HandleInReport(SingleAnswer(CMD_WRITE_ASSOCIATION, 255, false));
    // One page move in total: the positive answer caused it, and the negative repeat added neither
    // a page nor a box.
    EXPECT_EQ(view.pages, (std::vector<int>{kNamingPageId}));
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(view.waitCursor, (std::vector<bool>{true, false}));
}

TEST(Pairing, ALostStickEndsTheWait) {
    CEngineRig r;
    CRecordingFindingView view;
    CAssociationFinder finder(r.stick, view, AssociationBlock{});
    finder.OnActivate();
    finder.HandleInReport(BuildTagInfoAnswer({255, 0, 175, 200}, 2, "new"));
    finder.OnNext();
    finder.OnReadFailed(1167);
    EXPECT_FALSE(finder.programmingAwaited());
    // Losing the stick ends the wait but does not undo the sending. The tag may already have taken
    // its new id, so the sent flag has to outlive the failure.
    EXPECT_TRUE(finder.associationSent());
}

TEST(Pairing, ASlaveIdSentToATagThatWasNotAddedIsNotHandedOutAgain) {
    struct Case {
        const char* name;
        AddTagWizardResult first;
        int next;  // the id the next Add New hands out
    };
    // The last field of the result says whether the id went out to a tag. With tags 0 and 1 in the
    // table the first Add New offers 2; if that id was sent the second offers 3, otherwise 2
    // again, whether or not the wizard was finished.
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
        // No row was added in either run, so the skipped id cannot come from the table: the engine
        // has to remember it.
        EXPECT_EQ(r.table.size(), 2u);
    }
}

}  // namespace
}  // namespace kestrova::test
