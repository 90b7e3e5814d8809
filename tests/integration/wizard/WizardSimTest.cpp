// The add-tag wizard over the real stick link against kestrova-sim and its factory-fresh tag.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <deque>

#include "stick/hid/DeviceMonitor.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/SimStick.h"
#include "tests/support/TestFiles.h"
#include "ui/wizard/AddTagWizard.h"

// gtest looks for PrintTo in the namespace of the printed type, so it has to stand where QString
// does; the Qt macros open that namespace if Qt was built with one. Without it a failed comparison
// would not show the text readably.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace kestrova::test {
namespace {

constexpr int kWaitMs = 20000;   // only failures take this long
constexpr double kSpeed = 0.05;  // reply time-outs of a few hundred milliseconds
// The first test looks for 18 and 52 in the tag's flash, so those numbers change together with
// these.
const MasterId kMaster = {18, 52, 86};
constexpr int kNewSlaveId = 7;  // the demo has tags 0-6

// Initialised before main runs, so the environment is set up before gtest starts a test. Nothing
// reads the pointer itself.
[[maybe_unused]] const auto* const kQtEnvironment = AddQtApplicationEnvironment("test_wizard_sim");

struct Box {
    std::string text;
    std::string caption;
};

// gtest builds a new fixture for each test, so every test has its own simulator, stick and link.
// The tests act on two sides: they click through the wizard, and they change or inspect the
// simulated tag through sim.
class WizardSimTest : public ::testing::Test {
protected:
    // The order matters: the stick is made from the running simulator, the link wraps the opened
    // stick, and the block takes its configuration from the stick.
    void SetUp() override {
        const QByteArray scenario = DemoScenario();
        ASSERT_FALSE(scenario.isEmpty());
        ASSERT_TRUE(StartSim(sim, scenario, kSpeed));
        stick = MakeSimStick(sim, kMaster, mainWindow);
        ASSERT_EQ(stick->Open(), 0u);
        link = std::make_unique<CUsbStickWizardLink>(*stick);
        block = BuildAssociationBlock(kNewSlaveId, kMaster, stick->newConfig, 1234);
    }

    // The wizard works through the link and the stick, so it goes before the stick is closed.
    void TearDown() override {
        wizard.reset();
        CloseSimStick(stick);
    }

    AddTagWizardOptions Options() {
        AddTagWizardOptions options;
        options.deviceMonitor = std::make_unique<CDeviceMonitor>(sim.Dir().toStdString(), false);
        // The callback records into this fixture, so the options must not outlive it.
        options.messageBox = [this](QWidget*, const std::string& text, const std::string& caption,
                                    BoxIcon, BoxButtons buttons) {
            boxes.push_back({text, caption});
            // A box the test did not prepare for gets No or Ok instead of blocking the run, and
            // still shows up in boxes.
            if (answers.empty())
                return buttons == BoxButtons::YesNo ? BoxAnswer::No : BoxAnswer::Ok;
            BoxAnswer answer = answers.front();
            answers.pop_front();
            return answer;
        };
        return options;
    }

    // show() returns at once, so the test drives the pages itself. The assignment builds the new
    // wizard before it destroys an old one; a test that shows a second wizard resets the first
    // beforehand.
    void ShowWizard() {
        wizard = std::make_unique<CAddTagWizard>(*link, kNewSlaveId, block, nullptr, Options());
        wizard->show();
    }

    // The expectation reports the simulator's error text, and the returned value lets the caller
    // stop with ASSERT_TRUE. An answer without "ok" counts as a failure.
    bool Control(const QJsonObject& request) {
        const QJsonObject answer = sim.Control(request);
        EXPECT_TRUE(answer["ok"].toBool()) << answer["error"].toString().toStdString();
        return answer["ok"].toBool();
    }

    // The finding page goes forward with QWizard's commit button, not with its next button.
    QAbstractButton* FindingNext() { return wizard->button(QWizard::CommitButton); }
    QString Status() { return wizard->Finding().StatusLabel().text(); }
    int FoundRows() { return wizard->Finding().FoundList().topLevelItemCount(); }
    // qWaitFor handles events while it waits, so the wizard's timers and the stick's messages get
    // through.
    bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, kWaitMs); }

    void SearchAndFind() {
        ASSERT_EQ(wizard->currentId(), kWelcomePageId);
        wizard->button(QWizard::NextButton)->click();
        ASSERT_EQ(wizard->currentId(), kFindingPageId);
        ASSERT_TRUE(WaitFor([&] { return FoundRows() == 1 && FindingNext()->isEnabled(); }))
            << Status().toStdString();
    }

    // The stick reaches the main window again: a status request's answer arrives there.
    bool MainWindowGetsReports() {
        // Drops what arrived earlier, so an old status answer cannot pass for the new one.
        mainWindow.Clear();
        stick->ConfigureRadio(true);
        stick->Send(BuildSingle(CMD_READ_STATUS, 0));
        for (;;) {
            // The time limit holds for each message, not for the whole loop; other messages are
            // skipped until the status answer comes.
            auto message = mainWindow.Next(std::chrono::milliseconds(kWaitMs));
            if (!message) return false;
            if (message->message == WM_PACKET_IN && message->report[1] == CMD_READ_STATUS)
                return true;
        }
    }

    // Members are destroyed in reverse order, so the simulator and the queue outlast the stick,
    // the link and the wizard.
    CSimProcess sim;
    CStickMessageQueue
        mainWindow;  // stands in for the main window when the wizard is not registered
    std::unique_ptr<CUsbStick> stick;
    std::unique_ptr<CUsbStickWizardLink> link;
    AssociationBlock block{};
    std::vector<Box> boxes;
    std::deque<BoxAnswer> answers;
    std::unique_ptr<CAddTagWizard> wizard;
};

// Turns the bytes into JSON numbers, 0x12 into 18 for example, to compare with the simulator's
// "storedBlock" array.
QJsonArray BlockJson(const AssociationBlock& block) {
    QJsonArray array;
    for (uint8_t b : block) array.append(b);
    return array;
}

// The main window's call: modal, driven here through the pages as a user would.
TEST_F(WizardSimTest, FindsProgramsAndNamesTheFreshTag) {
    bool programmed = false;
    QString proposedName;
    QTimer driver;
    // RunAddTagWizard returns only when the wizard has ended, so the clicks must come from a timer
    // that fires inside its event loop. Each tick acts on the page shown at that moment.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* running = qobject_cast<CAddTagWizard*>(QApplication::activeModalWidget());
        if (!running) return;
        switch (running->currentId()) {
            case kWelcomePageId:
                running->button(QWizard::NextButton)->click();
                break;
            case kFindingPageId:
                // Ticks keep coming while the tag is being programmed; the flag makes sure the
                // button is clicked once.
                if (!programmed && running->button(QWizard::CommitButton)->isEnabled()) {
                    programmed = true;
                    running->button(QWizard::CommitButton)->click();
                }
                break;
            case kNamingPageId:
                proposedName = running->Naming().NameEdit().text();
                running->Naming().CommentEdit().setText(QStringLiteral("by the door"));
                running->button(QWizard::NextButton)->click();
                break;
            case kFinishPageId:
                running->button(QWizard::FinishButton)->click();
                break;
            default:
                break;
        }
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    // Rejecting the dialog ends the modal loop, so a stuck wizard fails the checks below instead
    // of hanging the test.
    QObject::connect(&deadline, &QTimer::timeout, [] {
        if (auto* running = qobject_cast<CAddTagWizard*>(QApplication::activeModalWidget()))
            running->done(QDialog::Rejected);
    });
    driver.start(20);
    deadline.start(kWaitMs);
    const AddTagWizardResult result =
        RunAddTagWizard(*stick, kNewSlaveId, block, nullptr, Options());
    driver.stop();

    EXPECT_TRUE(result.finished);
    ASSERT_EQ(result.foundTags.size(), 1u);
    EXPECT_EQ(result.foundTags[0].Name, "New Tag");
    EXPECT_EQ(result.foundTags[0].batADCout, 174);
    EXPECT_EQ(result.foundTags[0].arssiADCout, 155);
    EXPECT_EQ(result.foundTags[0].tagType, kTagTypeBeeper);
    EXPECT_EQ(proposedName, "Tag7");
    EXPECT_EQ(result.name, "Tag7");
    EXPECT_EQ(result.comment, "by the door");
    EXPECT_TRUE(boxes.empty());

    const QJsonObject fresh = sim.TagState(QStringLiteral("fresh"));
    EXPECT_EQ(fresh["storedBlock"].toArray(), BlockJson(block));
    const QJsonObject flash = fresh["flash"].toObject();
    EXPECT_EQ(flash["slaveId"].toInt(), kNewSlaveId);
    EXPECT_EQ(flash["masterId"].toArray()[0].toInt(), 18);
    EXPECT_EQ(flash["masterId"].toArray()[1].toInt(), 52);
    EXPECT_TRUE(MainWindowGetsReports());
}

TEST_F(WizardSimTest, WithoutAnAnswerTheSearchRepeats) {
    // The tag ignores three commands, so the search finds it only by asking again. The count of 0
    // at the end shows that all three were used up.
    ASSERT_TRUE(Control({{"cmd", "silence"}, {"tag", "fresh"}, {"count", 3}}));
    ShowWizard();
    SearchAndFind();
    EXPECT_EQ(sim.TagState(QStringLiteral("fresh"))["silentFor"].toInt(), 0);
    EXPECT_EQ(wizard->Finding().FoundList().topLevelItem(0)->text(0), "New Tag");
}

TEST_F(WizardSimTest, UnplugShowsTheMissingStickAndPlugResumesTheSearch) {
    // Out of range, the tag cannot be found before the stick is unplugged.
    ASSERT_TRUE(Control({{"cmd", "set"}, {"tag", "fresh"}, {"inRange", false}}));
    ShowWizard();
    wizard->button(QWizard::NextButton)->click();
    ASSERT_EQ(wizard->currentId(), kFindingPageId);
    EXPECT_TRUE(Status().startsWith("Finding new tags .."));

    ASSERT_TRUE(Control({{"cmd", "unplug"}}));
    // The page's timer keeps adding dots, also before a slow machine gets to look.
    ASSERT_TRUE(WaitFor([&] { return Status().startsWith("USB has been disconnected"); }))
        << Status().toStdString();
    EXPECT_EQ(wizard->Finding().Picture().Frame(), kFrameStickMissing);
    EXPECT_FALSE(stick->IsOpen());
    EXPECT_TRUE(boxes.empty());  // a removed stick is no news

    // The tag comes back into range before the stick does, so the resumed search has something to
    // find.
    ASSERT_TRUE(Control({{"cmd", "set"}, {"tag", "fresh"}, {"inRange", true}}));
    ASSERT_TRUE(Control({{"cmd", "plug"}}));
    ASSERT_TRUE(WaitFor([&] { return FoundRows() == 1; })) << Status().toStdString();
    // The test does not open the stick again itself, so this shows that the wizard's side did.
    EXPECT_TRUE(stick->IsOpen());
    EXPECT_NE(wizard->Finding().Picture().Frame(), kFrameStickMissing);
    EXPECT_TRUE(Status().startsWith("Found below new tag."));
}

TEST_F(WizardSimTest, CancelWhileProgrammingIsRefusedAndTheAnswerStillMovesOn) {
    ShowWizard();
    SearchAndFind();
    FindingNext()->click();
    // Before the answer can have been handled: the user gives up, or closes the window.
    wizard->reject();
    // Closing the window takes another path into the dialog than reject(), so both are tried.
    wizard->close();
    EXPECT_TRUE(wizard->isVisible());
    ASSERT_TRUE(WaitFor([&] { return wizard->currentId() == kNamingPageId; }));
    EXPECT_EQ(sim.TagState(QStringLiteral("fresh"))["storedBlock"].toArray(), BlockJson(block));
    EXPECT_TRUE(boxes.empty());
}

// In the last case the tag ignores the programming command. The "Oops..." box takes the prepared
// No, the "Information" box finds no answer left and gets Ok, and the wizard stays on the finding
// page with nothing stored.
TEST_F(WizardSimTest, ProgrammingOutcomes) {
    struct Case {
        const char* name;
        int silence;  // commands the tag ignores after it was found
        std::deque<BoxAnswer> answers;
        int page;
        std::vector<std::string> captions;
        bool stored;
    };
    for (const Case& c : {
             Case{"answered", 0, {}, kNamingPageId, {}, true},
             Case{"silent, beeped", 1, {BoxAnswer::Yes}, kNamingPageId, {"Oops..."}, false},
             Case{"silent, still flashing",
                  1,
                  {BoxAnswer::No},
                  kFindingPageId,
                  {"Oops...", "Information"},
                  false},
         }) {
        SCOPED_TRACE(c.name);
        // The previous case's wizard goes first, so it cannot meet the tag that is removed and
        // added again below. The new tag carries no block from the case before.
        wizard.reset();
        boxes.clear();
        answers = c.answers;
        ASSERT_TRUE(Control({{"cmd", "remove"}, {"tag", "fresh"}}));
        ASSERT_TRUE(Control(
            {{"cmd", "add"},
             {"tag",
              QJsonObject{
                  {"key", "fresh"}, {"name", "New Tag"}, {"battery", 174}, {"signal", 155}}}}));
        ShowWizard();
        SearchAndFind();
        // Set only after the tag was found; earlier, the search would use up the silence and the
        // programming command would be answered.
        if (c.silence) {
            ASSERT_TRUE(Control({{"cmd", "silence"}, {"tag", "fresh"}, {"count", c.silence}}));
        }
        FindingNext()->click();
        // Programming can end on the same page, so waiting for a page change alone would time out
        // in the last case.
        ASSERT_TRUE(WaitFor([&] {
            return wizard->currentId() != kFindingPageId || !wizard->Finding().Programming();
        }));
        EXPECT_EQ(wizard->currentId(), c.page);
        std::vector<std::string> captions;
        for (const Box& box : boxes) captions.push_back(box.caption);
        EXPECT_EQ(captions, c.captions);
        const QJsonObject fresh = sim.TagState(QStringLiteral("fresh"));
        // In the "beeped" case the wizard moves on because of the user's Yes, although the tag
        // stored nothing.
        EXPECT_EQ(fresh["storedBlock"].toArray() == BlockJson(block), c.stored);
        if (c.page == kFindingPageId) {
            EXPECT_TRUE(wizard->button(QWizard::BackButton)->isEnabled());
            EXPECT_FALSE(FindingNext()->isEnabled());
        }
    }
}

}  // namespace
}  // namespace kestrova::test
