// The add-tag wizard on the offscreen platform over a stand-in stick the test answers for.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "res/wizard/WizardArt.h"
#include "stick/hid/HidErrors.h"
#include "tests/support/EngineFakes.h"
#include "tests/support/LargerFont.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/WidgetFit.h"
#include "ui/grid/TagGridIcons.h"
#include "ui/wizard/AddTagWizard.h"

// Readable failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace kestrova::test {
namespace {

using Strings = std::vector<std::string>;
constexpr int kWaitMs = 10000;  // only failures take this long

// The tests compare this text and the next one for equality, so the wording, punctuation and the
// trailing space of the second have to match what the wizard shows, character for character.
const char* const kFoundText =
    "Found below new tag. Click Next to program association information onto this tag. The tag "
    "should beep upon successful programming.";
const char* const kNoResponseText =
    "Could not receive response from the tag; Press 'Yes' if the tag has beeped and the light is "
    "no longer flashing, Press 'No' if light is still flashing. ";

// The pointer is never read. It exists so that its initialiser runs before main and registers the
// environment before GoogleTest starts the tests.
[[maybe_unused]] const auto* const kQtEnvironment =
    AddQtApplicationEnvironment("test_add_tag_wizard");

// The stick as the wizard sees it; presence is the test's to choose.
class CFakeWizardStick final : public IWizardStick {
public:
    // Each packet is written to the log at the moment it is sent, so packets and registrations
    // share one ordered list. The hook holds this pointer, so a copied or moved stick would still
    // log into the original object.
    CFakeWizardStick() {
        radio.onSend = [this](const CommandPacket& packet) {
            log.push_back(Describe(packet, radio));
        };
    }
    CStickRadio& Radio() override { return radio; }
    // The attempt is counted even when it fails. Absence does not close a radio that is already
    // open: with present false and radio.open true, this still returns true. Only after a Close
    // does a missing stick make it fail.
    bool Open() override {
        ++opens;
        if (present) radio.open = true;
        return radio.open;
    }
    void Close() override {
        ++closes;
        radio.open = false;
    }
    // The sink is kept as a plain pointer and not owned. It becomes null again on unregistering,
    // which is how Post and the cancel test can tell whether anybody is listening.
    void RegisterNotifications(IStickMessageSink* s) override {
        log.push_back("register");
        sink = s;
    }
    void UnregisterNotifications() override {
        log.push_back("unregister");
        sink = nullptr;
    }
    // The code is put into the text so that a test can recognise it inside a longer message: code
    // 5 gives "text of 5", which ReadAndWriteFailures expects at the end of the box text.
    std::string ErrorText(uint32_t code) override { return "text of " + std::to_string(code); }

    // What happened since the last call: packets in the order they went out, with the
    // registrations in between.
    Strings Sent() {
        // The radio's own packet list is emptied together with the log. A test that wants to look
        // into a packet must copy radio.sent before calling this. The exchange hands out the log
        // and leaves an empty one, so a second call in a row returns nothing.
        radio.sent.clear();
        return std::exchange(log, {});
    }

    CFakeStick radio;
    Strings log;
    IStickMessageSink* sink = nullptr;
    // Consulted only by Open. Setting it to false does not close the radio or tell the wizard
    // anything; a test has to post the failure or the device change itself.
    bool present = true;
    int opens = 0;
    int closes = 0;
};

// One message box as the wizard asked for it. The defaulted comparison lets tests compare whole
// vectors, so number, order, text, caption, icon and buttons are all checked at once.
struct BoxCall {
    std::string text;
    std::string caption;
    BoxIcon icon;
    BoxButtons buttons;
    bool operator==(const BoxCall&) const = default;
};

// Signal and battery are raw readings, not the displayed units. In the report the battery comes
// before the signal, the reverse of the parameter order here. With the defaults a test only has to
// choose the signal.
InReport TagInfo(uint8_t signal, uint8_t battery = 175, const std::string& name = "New Tag",
                 uint8_t type = kTagTypeBeeper) {
    return BuildTagInfoAnswer({kNoSlaveId, 0, battery, signal}, type, name);
}

// Without an answer the status byte is forced to 0, so whatever status the caller passes has no
// effect in that case.
InReport Programmed(bool answered, uint8_t status = kStatusDone) {
    return BuildSingleAnswer(CMD_WRITE_ASSOCIATION, answered,
                             {kNoSlaveId, answered ? status : uint8_t{0}, 175, 150});
}

class AddTagWizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This has to be set before Create, which copies the master id into the association block
        // that the programming test compares later.
        stick.radio.masterId = {18, 52, 86};
        Create();
    }
    void TearDown() override {
        // The wizard goes first, while the stick and the box recorder it refers to are still
        // there. Override cursors belong to the application and are stacked, so any left over by a
        // failed test are popped here, or the next test would start with a wait cursor.
        wizard.reset();
        while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    }

    // Tests that need a second wizard reset the first one before calling this. The assignment
    // below would otherwise construct the new wizard while the old one still exists, with both
    // using the same stick.
    void Create(int slaveId = 3) {
        AddTagWizardOptions options;
        // The recorder replaces real message boxes, which would block the test until someone
        // closed them. It captures the fixture, so the wizard must not outlive it.
        options.messageBox = [this](QWidget*, const std::string& text, const std::string& caption,
                                    BoxIcon icon, BoxButtons buttons) {
            boxes.push_back({text, caption, icon, buttons});
            // Without a prepared answer a Yes/No box gets No and the others get Ok. A test that
            // wants the Yes path must therefore queue it in answers before the box comes up.
            if (answers.empty())
                return buttons == BoxButtons::YesNo ? BoxAnswer::No : BoxAnswer::Ok;
            BoxAnswer answer = answers.front();
            answers.pop_front();
            return answer;
        };
        // The same block is kept in the fixture and given to the wizard, so a test can compare it
        // with the block in the packet that goes out.
        block = BuildAssociationBlock(static_cast<uint8_t>(slaveId), stick.radio.masterId,
                                      stick.radio.newConfig, 1234);
        wizard =
            std::make_unique<CAddTagWizard>(stick, slaveId, block, nullptr, std::move(options));
        // Button checks use isVisible, which is false for children of a window that is not shown,
        // so the wizard has to be shown even on the offscreen platform.
        wizard->show();
    }

    QAbstractButton* Button(QWizard::WizardButton which) { return wizard->button(which); }
    // The finding page shows its Next as the commit button.
    QAbstractButton* NextButton() {
        QAbstractButton* commit = Button(QWizard::CommitButton);
        return commit->isVisible() ? commit : Button(QWizard::NextButton);
    }
    bool BackEnabled() { return Button(QWizard::BackButton)->isEnabled(); }
    bool NextEnabled() { return NextButton()->isVisible() && NextButton()->isEnabled(); }
    bool FinishEnabled() {
        return Button(QWizard::FinishButton)->isVisible() &&
               Button(QWizard::FinishButton)->isEnabled();
    }
    // A failed assertion only leaves this helper: the click is skipped but the calling test goes
    // on. The same holds for the other helpers with ASSERT in them, so the first failure reported
    // is the one to look at.
    void ClickNext() {
        ASSERT_TRUE(NextEnabled()) << "Next is off on page " << wizard->currentId();
        NextButton()->click();
    }

    // Hands a report to the page the way the I/O thread does and lets the page handle it.
    void Deliver(const InReport& report) { Post({WM_PACKET_IN, 0, report}); }
    // The null check must come before the call through the sink. A message can be posted only
    // after the finding page has registered, so tests go to that page first.
    void Post(const StickMessage& message) {
        ASSERT_NE(stick.sink, nullptr) << "nobody registered for the stick's messages";
        stick.sink->PostStickMessage(message);
        Settle();
    }
    void DeviceChange(uint32_t event) {
        wizard->DeviceChange(event);
        Settle();
    }
    // Events the page posts itself while handling one are delivered on a later pass.
    static void Settle() {
        // Only posted events are sent here. Timers need the running event loop, so the animation
        // does not advance and tests can still expect frame 0 after a delivery.
        for (int pass = 0; pass < 4; ++pass) QCoreApplication::sendPostedEvents();
    }

    void ToFindingPage() {
        ClickNext();
        ASSERT_EQ(wizard->currentId(), kFindingPageId);
    }
    void FindTag(uint8_t signal = 150) {
        ToFindingPage();
        Deliver(TagInfo(signal));
        ASSERT_EQ(wizard->Finding().Finder().foundTags().size(), 1u);
    }
    // Takes the whole path: search, one found tag, Next to send the association, then a positive
    // answer. The answer itself turns the page; there is no second click.
    void ToNamingPage() {
        FindTag();
        ClickNext();
        Deliver(Programmed(true));
        ASSERT_EQ(wizard->currentId(), kNamingPageId);
    }

    QString Status() { return wizard->Finding().StatusLabel().text(); }
    QTreeWidget& List() { return wizard->Finding().FoundList(); }
    // The cursor pointer is null when no override is set, so it is tested before its shape is
    // read.
    bool WaitCursorShown() {
        return QApplication::overrideCursor() &&
               QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    }

    // Members are destroyed in reverse order, so the stick, declared before the wizard, outlives
    // it even when TearDown has not reset the wizard.
    CFakeWizardStick stick;
    AssociationBlock block{};
    std::vector<BoxCall> boxes;
    std::deque<BoxAnswer> answers;
    std::unique_ptr<CAddTagWizard> wizard;
};

// ---- Pages, texts and buttons ------------------------------------------------------------------

TEST_F(AddTagWizardTest, WelcomePageTextsArtAndButtons) {
    EXPECT_EQ(wizard->windowTitle(), "Test Wizard");
    EXPECT_EQ(wizard->currentId(), kWelcomePageId);
    EXPECT_FALSE(BackEnabled());
    EXPECT_TRUE(NextEnabled());
    EXPECT_TRUE(Button(QWizard::CancelButton)->isEnabled());

    QStringList texts;
    // The labels are collected first because contains on a string list matches whole entries. A
    // label with extra text, or without the trailing blank of the battery line, would not be
    // accepted.
    for (QLabel* label : wizard->Welcome().findChildren<QLabel*>()) texts << label->text();
    for (const char* text :
         {"Asscociate a new Tag with this Kestrova",
          "Please power-on one new Tag by pulling out the insulating film, or inserting a new "
          "CR2032 battery if missing. ",
          "Please be sure to power-on ONLY ONE new tag at a time.",
          "The new tag, if not already associated with an inventory manager, should flash its red "
          "light",
          "Once done, click Next."}) {
        EXPECT_TRUE(texts.contains(QString::fromLatin1(text))) << text;
    }
    // The bullets are labels of their own, one for each of the two bulleted lines.
    EXPECT_EQ(texts.count(QString(QChar(0x2022))), 2);
    auto* title = wizard->Welcome().findChild<QLabel*>("title");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(title->font().pointSize(), 12);

    // Watermark on the exterior pages, a header with its image on the interior ones.
    EXPECT_FALSE(wizard->Welcome().pixmap(QWizard::WatermarkPixmap).isNull());
    EXPECT_FALSE(wizard->Finish().pixmap(QWizard::WatermarkPixmap).isNull());
    for (QWizardPage* page : {static_cast<QWizardPage*>(&wizard->Finding()),
                              static_cast<QWizardPage*>(&wizard->Naming())}) {
        EXPECT_TRUE(page->pixmap(QWizard::WatermarkPixmap).isNull());
        EXPECT_FALSE(page->pixmap(QWizard::LogoPixmap).isNull());
        EXPECT_FALSE(page->subTitle().isEmpty());  // else no header is drawn
        EXPECT_TRUE(page->subTitle().trimmed().isEmpty());
    }
    EXPECT_EQ(wizard->Finding().title(), "Finding New Tags...");
    EXPECT_EQ(wizard->Naming().title(), "Please name this tag");

    // Nothing touches the stick before the finding page is shown.
    EXPECT_TRUE(stick.Sent().empty());
}

TEST_F(AddTagWizardTest, FindingPageStartsASearch) {
    // Read before the page is entered: the label starts with a text of its own, which the search
    // then replaces.
    EXPECT_EQ(Status(), "Finding a new tag ....");
    ToFindingPage();
    // The comparison covers the order too. The page registers before the first packet goes out, so
    // an answer to the search always finds a sink.
    EXPECT_EQ(stick.Sent(),
              (Strings{"register", "timeout(4500)", "cfg4", "radio(factory)", "0x29@255"}));
    EXPECT_EQ(Status(), "Finding new tags ..");
    EXPECT_TRUE(BackEnabled());
    EXPECT_FALSE(NextEnabled());
    // The commit button carries the same text as the ordinary Next button, so the swap described
    // at NextButton does not show to the user.
    EXPECT_TRUE(Button(QWizard::NextButton)->text() == NextButton()->text());
    EXPECT_EQ(wizard->Finding().Picture().Frame(), 0);
    EXPECT_TRUE(wizard->Finding().TimerActive());

    QTreeWidget& list = List();
    ASSERT_EQ(list.columnCount(), 3);
    const QStringList headers = {"Name                                                 ",
                                 "Signal Strength", "Battery             "};
    // A column is as wide as its header text in the header's own font plus 15 pixels. The blanks
    // at the end of the header texts are therefore what makes the name and battery columns wide;
    // trimming them would narrow the columns.
    const QFontMetrics metrics(list.header()->font());
    for (int column = 0; column < 3; ++column) {
        EXPECT_EQ(list.headerItem()->text(column), headers[column]);
        EXPECT_EQ(list.columnWidth(column), metrics.horizontalAdvance(headers[column]) + 15);
    }
    EXPECT_EQ(list.topLevelItemCount(), 0);
    EXPECT_EQ(list.iconSize(), QSize(16, 16));
}

TEST_F(AddTagWizardTest, NoAnswerRepeatsTheSearchAndOtherReportsAreIgnored) {
    ToFindingPage();
    stick.Sent();
    // Each missing answer leads to exactly one new search, so three of them give three packets.
    // The timeout and the radio setting are not sent again.
    for (int i = 0; i < 3; ++i) Deliver(BuildNoAnswer(CMD_READ_SLAVE_TAG_INFO));
    EXPECT_EQ(stick.Sent(), (Strings{"0x29@255", "0x29@255", "0x29@255"}));
    // An event and an answer to another command reach the same sink as the search answers. Neither
    // may add a row, enable Next or trigger another search.
    Deliver(BuildEvent({4, kEventMotion, 175, 150}, std::nullopt));
    Deliver(BuildSingleAnswer(CMD_BEEP_STOP, true, {4, kStatusDone, 175, 150}));
    EXPECT_TRUE(stick.Sent().empty());
    EXPECT_EQ(List().topLevelItemCount(), 0);
    EXPECT_FALSE(NextEnabled());
}

TEST_F(AddTagWizardTest, AFoundTagIsListedAndNextTurnsOn) {
    ToFindingPage();
    stick.Sent();
    Deliver(TagInfo(150, 175, "Fresh one", kTagTypeMotionDisarmed));
    ASSERT_EQ(List().topLevelItemCount(), 1);
    QTreeWidgetItem* row = List().topLevelItem(0);
    EXPECT_EQ(row->text(0), "Fresh one");
    // The raw signal 150 is shown as -62dBm. The expected values here and in the next test fit
    // signal * 0.4 - 122, rounded: 150 gives 60 - 122 = -62, and 63 gives 25.2 - 122 = -96.8,
    // shown as -97.
    EXPECT_EQ(row->text(1), "-62dBm");
    EXPECT_EQ(row->text(2), "96% remaining");
    EXPECT_EQ(Status(), kFoundText);
    EXPECT_EQ(stick.Sent(), (Strings{"cfg5", "cfg3"}));  // radio released
    EXPECT_FALSE(wizard->Finding().TimerActive());
    EXPECT_TRUE(BackEnabled());
    EXPECT_TRUE(NextEnabled());
}

TEST_F(AddTagWizardTest, SignalTextAndImageOfTheFoundRow) {
    struct Case {
        uint8_t signal;
        const char* text;
        int image;  // -1: none
    };
    CTagGridIcons icons;
    // 57 and 56 sit on either side of the limit: 57 still reads -99dBm with the lowest image,
    // while 56 becomes "No signal" with no image at all. The other values each pick the next
    // higher image, from 7 for 80 up to 10 for 200.
    for (const Case& c : {Case{63, "-97dBm", 6}, Case{57, "-99dBm", 6}, Case{56, "No signal", -1},
                          Case{80, "-90dBm", 7}, Case{110, "-78dBm", 8}, Case{130, "-70dBm", 9},
                          Case{200, "-42dBm", 10}}) {
        SCOPED_TRACE(c.text);
        wizard.reset();
        Create();
        ToFindingPage();
        Deliver(TagInfo(c.signal));
        ASSERT_EQ(List().topLevelItemCount(), 1);
        QTreeWidgetItem* row = List().topLevelItem(0);
        EXPECT_EQ(row->text(1), c.text);
        if (c.image < 0) {
            EXPECT_TRUE(row->icon(1).isNull());
        } else {
            ASSERT_FALSE(row->icon(1).isNull());
            // QImage counts different formats as different images, so both are converted to one
            // format and only the pixels decide.
            EXPECT_EQ(row->icon(1).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32),
                      icons.Image(c.image, 16).toImage().convertToFormat(QImage::Format_ARGB32));
        }
        // The signal image belongs to the signal column; the name column stays without one.
        EXPECT_TRUE(row->icon(0).isNull());
    }
}

// ---- Programming -------------------------------------------------------------------------------

TEST_F(AddTagWizardTest, NextProgramsTheTagAndStaysUntilTheAnswer) {
    FindTag();
    stick.Sent();
    ClickNext();
    EXPECT_EQ(wizard->currentId(), kFindingPageId);
    // Copied before Sent is called, because Sent empties the radio's list. The fourth packet,
    // sent[3], is the 0x25 one that carries the association block.
    auto sent = stick.radio.sent;
    // Programming sets its own timeout, 5000 instead of the 4500 of the search, and sets up the
    // radio again, since finding the tag had released it.
    EXPECT_EQ(stick.Sent(), (Strings{"timeout(5000)", "cfg4", "radio(factory)", "0x25@255"}));
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(GetAssociationBlock(sent[3]), block);
    EXPECT_TRUE(WaitCursorShown());
    EXPECT_FALSE(NextEnabled());
    EXPECT_FALSE(BackEnabled());  // leaving now would lose the answer

    Deliver(Programmed(true));
    EXPECT_EQ(wizard->currentId(), kNamingPageId);
    EXPECT_FALSE(WaitCursorShown());
    EXPECT_EQ(stick.Sent(), (Strings{"cfg5", "cfg3"}));
    EXPECT_TRUE(boxes.empty());
}

// Each row gives the tag's reply, the answers queued for the boxes, and the page and boxes
// expected afterwards. The status matters only in rows where the tag answered.
TEST_F(AddTagWizardTest, ProgrammingOutcomes) {
    struct Case {
        const char* name;
        bool answered;
        uint8_t status;
        std::deque<BoxAnswer> answers;
        int page;
        std::vector<BoxCall> boxes;
    };
    // Both silent cases start with this same question. Yes goes on to the naming page as if the
    // tag had answered; No stays on the finding page and adds a second box with advice.
    const BoxCall oops{kNoResponseText, "Oops...", BoxIcon::Warning, BoxButtons::YesNo};
    const std::vector<Case> cases = {
        {"done", true, kStatusDone, {}, kNamingPageId, {}},
        {"refused",
         true,
         kStatusTagInfo,
         {},
         kFindingPageId,
         {{"Tag is not programmable.", "Error", BoxIcon::Error, BoxButtons::Ok}}},
        {"silent, beeped", false, 0, {BoxAnswer::Yes}, kNamingPageId, {oops}},
        {"silent, still flashing",
         false,
         0,
         {BoxAnswer::No},
         kFindingPageId,
         {oops,
          {"Recommend changing to a new battery and try again. ", "Information",
           BoxIcon::Information, BoxButtons::Ok}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wizard.reset();
        boxes.clear();
        // Replaces the whole queue, so an answer left unused by the previous case cannot leak into
        // this one. It has to be in place before the reply is delivered, because the box is asked
        // for while the reply is handled.
        answers = c.answers;
        Create();
        FindTag();
        ClickNext();
        Deliver(Programmed(c.answered, c.status));
        EXPECT_EQ(wizard->currentId(), c.page);
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_FALSE(WaitCursorShown());
        if (c.page == kFindingPageId) {
            // Back only; Next again would program a tag that may have taken the block.
            EXPECT_TRUE(BackEnabled());
            EXPECT_FALSE(NextEnabled());
        } else {
            EXPECT_FALSE(BackEnabled());
            EXPECT_TRUE(NextEnabled());
        }
    }
}

TEST_F(AddTagWizardTest, ALostStickDuringProgrammingGivesBackTheCursorAndBack) {
    FindTag();
    ClickNext();
    ASSERT_TRUE(WaitCursorShown());
    // Cleared before the failure is posted, so that an attempt to reopen the stick while the
    // failure is handled cannot succeed.
    stick.present = false;
    Post({WM_READ_FAILED, kErrorDeviceNotConnected, {}});
    EXPECT_FALSE(WaitCursorShown());
    EXPECT_TRUE(BackEnabled());
    EXPECT_EQ(wizard->Finding().Picture().Frame(), kFrameStickMissing);
    EXPECT_EQ(Status(), "USB has been disconnected");
}

// While the answer is outstanding the refusal is silent: no box appears. On the naming page the
// same three ways of leaving are refused with a warning instead.
TEST_F(AddTagWizardTest, CancelIsRefusedWhileTheAssociationIsOnItsWay) {
    FindTag();
    ClickNext();
    EXPECT_FALSE(Button(QWizard::CancelButton)->isEnabled());
    // Escape and the window's close end up here as well.
    wizard->reject();
    QTest::keyClick(wizard.get(), Qt::Key_Escape);
    wizard->close();
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(wizard->currentId(), kFindingPageId);
    EXPECT_TRUE(boxes.empty());

    // The late answer is still the wizard's: the tag goes on to be named and added.
    Deliver(Programmed(true));
    EXPECT_EQ(wizard->currentId(), kNamingPageId);
}

TEST_F(AddTagWizardTest, CancelComesBackWhenNoAnswerCanCome) {
    // The lost stick has to come last. It leaves present false and the radio closed, and nothing
    // in the loop restores them for another round.
    for (bool lostStick : {false, true}) {
        SCOPED_TRACE(lostStick ? "stick lost" : "tag refused");
        wizard.reset();
        Create();
        FindTag();
        ClickNext();
        if (lostStick) {
            stick.present = false;
            Post({WM_READ_FAILED, kErrorDeviceNotConnected, {}});
        } else {
            Deliver(Programmed(true, kStatusTagInfo));
        }
        EXPECT_TRUE(Button(QWizard::CancelButton)->isEnabled());
        Button(QWizard::CancelButton)->click();
        EXPECT_FALSE(wizard->isVisible());
        // The tag may hold the slave id now: the next Add New must not hand it out.
        EXPECT_TRUE(wizard->Result().associationSent);
    }
}

// ---- Naming and finish -------------------------------------------------------------------------

TEST_F(AddTagWizardTest, NamingPageProposesTheSlaveIdAndCannotBeLeft) {
    // The proposed name is "Tag" followed by the slave id given to Create, here its default 3.
    ToNamingPage();
    EXPECT_EQ(wizard->Naming().NameEdit().text(), "Tag3");
    EXPECT_EQ(wizard->Naming().CommentEdit().text(), "");
    EXPECT_FALSE(BackEnabled());
    EXPECT_TRUE(NextEnabled());
    QStringList labels;
    for (QLabel* label : wizard->Naming().findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains("Please assign a name to this tag"));
    EXPECT_TRUE(labels.contains("N&ame:"));
    EXPECT_TRUE(labels.contains("C&omment:"));

    const BoxCall warning{kAlreadyAssociatedWarning, "Warning", BoxIcon::Warning, BoxButtons::Ok};
    EXPECT_EQ(std::string(kAlreadyAssociatedWarning),
              "Tag has already been associated with your Kestrova. If you want to undo the "
              "association, please finish this wizard, then right click on the new tag, and "
              "choose \"Unassociate\"");
    // Cancel, Escape and closing the window are each refused with one box, which is why exactly
    // three equal warnings are expected below.
    Button(QWizard::CancelButton)->click();
    QTest::keyClick(wizard.get(), Qt::Key_Escape);
    wizard->close();
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(wizard->currentId(), kNamingPageId);
    EXPECT_EQ(boxes, (std::vector<BoxCall>{warning, warning, warning}));
}

TEST_F(AddTagWizardTest, FinishReturnsTheFoundTagWithNameAndComment) {
    ToNamingPage();
    wizard->Naming().NameEdit().setText("Front door");
    wizard->Naming().CommentEdit().setText("hall");
    ClickNext();
    ASSERT_EQ(wizard->currentId(), kFinishPageId);
    EXPECT_TRUE(BackEnabled());
    EXPECT_TRUE(FinishEnabled());
    QStringList texts;
    for (QLabel* label : wizard->Finish().findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Congratulations"));
    EXPECT_TRUE(
        texts.contains("You have successfully associated a new tag with your inventory manager"));

    // Back to the naming page and on again keeps what was typed; Cancel here is refused too.
    Button(QWizard::BackButton)->click();
    ASSERT_EQ(wizard->currentId(), kNamingPageId);
    EXPECT_FALSE(BackEnabled());
    EXPECT_EQ(wizard->Naming().NameEdit().text(), "Front door");
    ClickNext();
    Button(QWizard::CancelButton)->click();
    // Going back and forward raised no box, so the single one recorded comes from the Cancel just
    // clicked on the finish page.
    EXPECT_EQ(boxes.size(), 1u);
    ASSERT_TRUE(wizard->isVisible());

    // Drops the packets of the earlier pages, so the check further down sees only what Finish
    // itself causes.
    stick.Sent();
    Button(QWizard::FinishButton)->click();
    EXPECT_FALSE(wizard->isVisible());
    const AddTagWizardResult result = wizard->Result();
    EXPECT_TRUE(result.finished);
    ASSERT_EQ(result.foundTags.size(), 1u);
    // Two names are returned side by side: the one the tag reported about itself in foundTags, and
    // the one the user typed in name.
    EXPECT_EQ(result.foundTags[0].Name, "New Tag");
    EXPECT_EQ(result.foundTags[0].arssiADCout, 150);
    EXPECT_EQ(result.foundTags[0].batADCout, 175);
    EXPECT_EQ(result.foundTags[0].tagType, kTagTypeBeeper);
    EXPECT_EQ(result.name, "Front door");
    EXPECT_EQ(result.comment, "hall");
    // The page unregisters before it releases the radio. The release goes out even though the
    // radio was already released after programming.
    EXPECT_EQ(stick.Sent(), (Strings{"unregister", "cfg5", "cfg3"}));
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
}

TEST_F(AddTagWizardTest, EveryPageShowsItsTextsWholeAtTheSmallestSize) {
    for (int points : {9, 11, 12, 14, 16}) {
        SCOPED_TRACE(testing::Message() << points << " pt");
        wizard.reset();
        // The old wizard is gone and the new one not yet built when the font changes, so the whole
        // wizard is laid out at this size. The object lives for one round of the loop.
        CLargerFont font(points);
        Create();
        EXPECT_EQ(CutTextsAtSmallestSize(*wizard), CutList{}) << "welcome page";
        ToFindingPage();
        EXPECT_EQ(CutTextsAtSmallestSize(*wizard), CutList{}) << "finding page";
        Deliver(TagInfo(150));
        // Checked again on the same page because the text for a found tag is much longer than the
        // search text and has to fit in the same place.
        EXPECT_EQ(CutTextsAtSmallestSize(*wizard), CutList{}) << "a tag found";
        ClickNext();
        Deliver(Programmed(true));
        ASSERT_EQ(wizard->currentId(), kNamingPageId);
        EXPECT_EQ(CutTextsAtSmallestSize(*wizard), CutList{}) << "naming page";
        ClickNext();
        ASSERT_EQ(wizard->currentId(), kFinishPageId);
        EXPECT_EQ(CutTextsAtSmallestSize(*wizard), CutList{}) << "finish page";
        Button(QWizard::FinishButton)->click();
    }
}

TEST_F(AddTagWizardTest, CancelBeforeProgrammingEndsWithNothing) {
    for (bool onFindingPage : {false, true}) {
        SCOPED_TRACE(onFindingPage);
        wizard.reset();
        // Throws away whatever destroying the previous wizard logged, so it is not counted for
        // this round.
        stick.Sent();
        Create();
        if (onFindingPage) FindTag();
        stick.Sent();
        Button(QWizard::CancelButton)->click();
        EXPECT_FALSE(wizard->isVisible());
        EXPECT_FALSE(wizard->Result().finished);
        EXPECT_TRUE(boxes.empty());
        // From the welcome page nothing was registered or sent, so there is nothing to undo. From
        // the finding page the sink is removed first and then the radio released.
        EXPECT_EQ(stick.Sent(),
                  (onFindingPage ? Strings{"unregister", "cfg5", "cfg3"} : Strings{}));
        EXPECT_EQ(stick.sink, nullptr);
    }
}

TEST_F(AddTagWizardTest, BackFromFindingStopsTheSearchAndNextStartsAFreshOne) {
    ToFindingPage();
    Deliver(TagInfo(150));
    ASSERT_EQ(List().topLevelItemCount(), 1);
    Button(QWizard::BackButton)->click();
    EXPECT_EQ(wizard->currentId(), kWelcomePageId);
    stick.Sent();
    ClickNext();
    // No "register" this time: going back to the welcome page keeps the registration, and only the
    // search is set up anew. That is also why a late answer can still be delivered after the page
    // was left.
    EXPECT_EQ(stick.Sent(), (Strings{"timeout(4500)", "cfg4", "radio(factory)", "0x29@255"}));
    EXPECT_EQ(List().topLevelItemCount(), 0);
    EXPECT_TRUE(wizard->Finding().Finder().foundTags().empty());
    EXPECT_FALSE(NextEnabled());

    // Without a found tag, leaving releases the radio and stops the animation.
    Button(QWizard::BackButton)->click();
    EXPECT_EQ(stick.Sent(), (Strings{"cfg5", "cfg3"}));
    EXPECT_FALSE(wizard->Finding().TimerActive());
    // The search still out is answered after the page was left: it is not repeated.
    Deliver(BuildNoAnswer(CMD_READ_SLAVE_TAG_INFO));
    EXPECT_TRUE(stick.Sent().empty());
}

TEST_F(AddTagWizardTest, ListeningStoppedForThePageResumesAfterItUnregistered) {
    wizard.reset();
    // Listening has to be running before the wizard opens, so that the finding page has something
    // to stop and later resume.
    stick.radio.StartListening();
    stick.Sent();
    Create();
    ToFindingPage();
    Strings sent = stick.Sent();
    // Guards the iterator arithmetic below; begin() + 4 on a shorter list would be undefined. Only
    // the first four entries are compared: listening stops completely before the page registers.
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ((Strings{sent.begin(), sent.begin() + 4}),
              (Strings{"cfg7", "cfg5", "cfg3", "register"}));
    EXPECT_FALSE(stick.radio.listening);
    Button(QWizard::CancelButton)->click();
    sent = stick.Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "unregister");  // the listening's answers go to the main window
    EXPECT_TRUE(stick.radio.listening);
}

// ---- The stick coming and going ----------------------------------------------------------------

TEST_F(AddTagWizardTest, UnplugShowsTheMissingStickAndPlugResumesTheSearch) {
    ToFindingPage();
    stick.Sent();
    stick.present = false;
    // The removal announced before the read fails (or after: the same outcome).
    DeviceChange(kDeviceRemoveComplete);
    Post({WM_READ_FAILED, kErrorDeviceNotConnected, {}});
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(stick.radio.open);
    EXPECT_EQ(wizard->Finding().Picture().Frame(), kFrameStickMissing);
    EXPECT_EQ(Status(), "USB has been disconnected");

    stick.Sent();
    // Must be true before the arrival is announced, because the page reopens the stick while
    // handling it, and Open looks at this flag.
    stick.present = true;
    DeviceChange(kDeviceArrival);
    EXPECT_EQ(wizard->Finding().Picture().Frame(), 0);
    EXPECT_EQ(Status(), "Finding new tags ..");
    // The resumed search registers nothing and sets no timeout; it only prepares the radio and
    // asks again.
    EXPECT_EQ(stick.Sent(), (Strings{"cfg4", "radio(factory)", "0x29@255"}));
    Deliver(TagInfo(150));
    EXPECT_EQ(List().topLevelItemCount(), 1);
}

TEST_F(AddTagWizardTest, ReadAndWriteFailures) {
    struct Case {
        const char* name;
        uint32_t message;
        uint32_t error;
        const char* box;  // nullptr: none
        bool closes;
    };
    for (const Case& c : {
             Case{"read, gone", WM_READ_FAILED, kErrorDeviceNotConnected, nullptr, true},
             Case{"read, other", WM_READ_FAILED, 5, "USB read failed with error 5: text of 5",
                  true},
             Case{"write, gone", WM_WRITE_FAILED, kErrorDeviceNotConnected, nullptr, true},
             Case{"write, other", WM_WRITE_FAILED, 13, "USB write failed with error 13: text of 13",
                  false},
         }) {
        SCOPED_TRACE(c.name);
        wizard.reset();
        boxes.clear();
        // The radio is open but could not be reopened. After the failure radio.open is therefore
        // false exactly when the page closed the stick, which is what the closes column states.
        // The previous case may have left it closed, so it is opened again for each case.
        stick.present = false;
        stick.radio.open = true;
        Create();
        ToFindingPage();
        Post({c.message, c.error, {}});
        if (c.box) {
            EXPECT_EQ(boxes, (std::vector<BoxCall>{{c.box, "", BoxIcon::Error, BoxButtons::Ok}}));
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_EQ(stick.radio.open, !c.closes);
        // Frame 0 is still the first picture of the search, because no timer runs between entering
        // the page and this check.
        EXPECT_EQ(wizard->Finding().Picture().Frame(), c.closes ? kFrameStickMissing : 0);
        if (c.closes) {
            EXPECT_EQ(Status(), "USB has been disconnected");
        }
    }
}

TEST_F(AddTagWizardTest, DeviceChangesBeforeTheFindingPageAreIgnored) {
    DeviceChange(kDeviceArrival);
    EXPECT_EQ(stick.opens, 0);
    EXPECT_TRUE(stick.Sent().empty());
    ToFindingPage();
    // This comes after the finding page is shown, so it is the unknown event code that is ignored
    // here and not the page. The count stays 0 because the radio needed no reopening.
    DeviceChange(0x1234);  // not a device change the page acts on
    EXPECT_EQ(stick.opens, 0);
}

TEST_F(AddTagWizardTest, AStickMissingFromTheStartShowsItsFrame) {
    wizard.reset();
    stick.radio.open = false;
    stick.present = false;
    Create();
    ToFindingPage();
    EXPECT_EQ(wizard->Finding().Picture().Frame(), kFrameStickMissing);
    // The page registers even without a stick, but sends no packet while the radio is closed.
    EXPECT_EQ(stick.Sent(), (Strings{"register"}));  // nothing can go out
}

TEST_F(AddTagWizardTest, ReportsFromTheIoThreadAreHandledOnTheWindowsThread) {
    ToFindingPage();
    IStickMessageSink* sink = stick.sink;
    // Only the post happens on the other thread. Deliver would not do here: it also sends posted
    // events and uses assertions, and the list may be touched only on the thread that owns the
    // widgets. The wait below runs that thread's event loop.
    std::thread io([sink] { sink->PostStickMessage({WM_PACKET_IN, 0, TagInfo(150)}); });
    io.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return List().topLevelItemCount() == 1; }, kWaitMs));
}

// ---- The picture -------------------------------------------------------------------------------

TEST_F(AddTagWizardTest, TheTimerAnimatesThePictureAndGrowsTheStatus) {
    ToFindingPage();
    CFindingPicture& picture = wizard->Finding().Picture();
    const QString before = Status();
    // Reaching frame 2 from frame 0 takes two timer steps, and each adds a dot, so the status must
    // by then have grown by at least two.
    ASSERT_TRUE(QTest::qWaitFor([&] { return picture.Frame() == 2; }, kWaitMs));
    EXPECT_TRUE(Status().startsWith(before + ".."));

    // The missing-stick frame stays while the dots go on.
    stick.present = false;
    Post({WM_READ_FAILED, kErrorDeviceNotConnected, {}});
    const QString missing = Status();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status().size() > missing.size(); }, kWaitMs));
    EXPECT_EQ(picture.Frame(), kFrameStickMissing);
}

TEST_F(AddTagWizardTest, ThePictureIsTheFrameOverAButtonFaceSquare) {
    ToFindingPage();
    CFindingPicture& picture = wizard->Finding().Picture();
    EXPECT_EQ(picture.size(), QSize(48, 48));
    std::vector<QImage> shots;
    for (int frame = 0; frame < kFindingFrameCount; ++frame) {
        // No event loop runs inside this loop, so the animation timer cannot change the frame
        // between setting it and taking the shot.
        picture.SetFrame(frame);
        shots.push_back(picture.grab().toImage().convertToFormat(QImage::Format_RGB32));
        // The corner pixel is outside the drawn frame and shows the button colour behind it. Were
        // the background left out, this would be the first check to fail.
        EXPECT_EQ(shots.back().pixelColor(0, 0), picture.palette().color(QPalette::Button));
        EXPECT_FALSE(FindingFrame(frame).isNull());
    }
    for (int a = 0; a < kFindingFrameCount; ++a)
        for (int b = a + 1; b < kFindingFrameCount; ++b) EXPECT_NE(shots[a], shots[b]) << a << b;
    // One past the last valid index gives a null picture.
    EXPECT_TRUE(FindingFrame(kFindingFrameCount).isNull());
}

// A real message box, as the program shows it, for the refused Cancel.
TEST(AddTagWizardBoxTest, RefusedCancelShowsAWarningBox) {
    CFakeWizardStick stick;
    // No options are passed, so the wizard uses its real message box in place of the fixture's
    // recorder.
    CAddTagWizard wizard(stick, 5, {}, nullptr);
    wizard.show();
    wizard.next();
    stick.sink->PostStickMessage({WM_PACKET_IN, 0, TagInfo(150)});
    QCoreApplication::sendPostedEvents();
    wizard.next();
    stick.sink->PostStickMessage({WM_PACKET_IN, 0, Programmed(true)});
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(wizard.currentId(), kNamingPageId);
    EXPECT_EQ(wizard.Naming().NameEdit().text(), "Tag5");

    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer closer;
    // reject() does not return while the box is open, so the box has to be closed from a timer
    // running in the box's own event loop. A tick that finds no message box does nothing and the
    // next one tries again. The values are copied before accept, because the box is gone once
    // reject returns.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            caption = box->windowTitle();
            text = box->text();
            icon = box->icon();
            box->accept();
        }
    });
    // Must be running before reject is called, otherwise nothing would close the box and the test
    // would hang.
    closer.start(10);
    wizard.reject();
    EXPECT_EQ(caption, "Warning");
    EXPECT_EQ(text.toStdString(), kAlreadyAssociatedWarning);
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_TRUE(wizard.isVisible());
}

}  // namespace
}  // namespace kestrova::test
