/*
 * Drives the basic tag options dialog through its child controls, looked up by id, and checks what
 * reaches the tag record and the set of known email addresses. Most tests build a dialog directly
 * on a local record and set, operate the controls, then press OK or Cancel and compare the record
 * with a copy taken beforehand. The later ones go through Run(), which works on a record inside a
 * CTagTable and blocks in a modal loop, so RunWith() queues the user's actions before calling it.
 * Sound playback and link opening are replaced by recorders.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include "platform/Sound.h"
#include "tests/gui/options/OptionsTestSupport.h"
#include "ui/options/BasicTagOptionsDlg.h"

namespace kestrova::test {
namespace {

using Dlg = CBasicTagOptionsDlg;

// Reads the entries in display order, so comparing the result checks the sorting as well as the
// contents.
QStringList Items(QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

TEST(BasicTagOptionsDlg, ShowsTheRecordAndItsTexts) {
    CTagInfo tag = MakeMotionTag();
    // A std::set iterates in byte order, where capitals come before small letters, so the set
    // itself already yields Amy, bob, zed.
    std::set<std::string> known = {"zed@example.org", "Amy@example.org", "bob@example.org"};
    Dlg dialog(tag, known, {});

    EXPECT_EQ(dialog.windowTitle(), "Basic Tag Options");
    EXPECT_EQ(Control<QGroupBox>(&dialog, Dlg::kIdGroup)->title(),
              "Notification When Tag is Missing");
    EXPECT_EQ(Control<QCheckBox>(&dialog, Dlg::kIdApplyToAll)->text(), "&Apply to All Tags");
    EXPECT_FALSE(Control<QCheckBox>(&dialog, Dlg::kIdApplyToAll)->isChecked());
    EXPECT_EQ(Control<QPushButton>(&dialog, Dlg::kIdOk)->text(), "OK");
    EXPECT_TRUE(Control<QPushButton>(&dialog, Dlg::kIdOk)->isDefault());
    EXPECT_EQ(Control<QPushButton>(&dialog, Dlg::kIdCancel)->text(), "Cancel");
    EXPECT_EQ(Control<QPushButton>(&dialog, Dlg::kIdTestAudio)->text(), "&Test Audio");
    EXPECT_EQ(Control<QLabel>(&dialog, Dlg::kIdPrivacyPolicy)->text(), "Privacy Policy");
    EXPECT_TRUE(Control<QLabel>(&dialog, Dlg::kIdPrivacyPolicy)->font().underline());

    auto* sendEmail = Control<QCheckBox>(&dialog, Dlg::kIdSendEmail);
    EXPECT_EQ(sendEmail->text(), "Send &email to:");
    EXPECT_TRUE(sendEmail->isChecked());
    auto* beepPc = Control<QCheckBox>(&dialog, Dlg::kIdBeepPc);
    EXPECT_EQ(beepPc->text(), "&Beep at Kestrova (PC) side");
    EXPECT_FALSE(beepPc->isChecked());

    auto* volume = Control<QSlider>(&dialog, Dlg::kIdVolume);
    EXPECT_EQ(volume->minimum(), 0);
    EXPECT_EQ(volume->maximum(), 255);
    EXPECT_EQ(volume->value(), 40);
    // The opening does not apply the sound check box's rule.
    EXPECT_TRUE(volume->isEnabled());
    EXPECT_TRUE(Control<QPushButton>(&dialog, Dlg::kIdTestAudio)->isEnabled());

    auto* email = Control<QComboBox>(&dialog, Dlg::kIdEmail);
    EXPECT_TRUE(email->isEditable());
    EXPECT_EQ(Items(email), QStringList({"Amy@example.org", "bob@example.org", "zed@example.org"}));
    // The record's own address is shown although it is not among the list entries, which works
    // because the box is editable.
    EXPECT_EQ(email->currentText(), "basic@example.org");
}

TEST(BasicTagOptionsDlg, EmailTextPrefersItsOwnAddressThenTheMotionOne) {
    struct Case {
        const char* email;
        const char* hmcEmail;
        std::set<std::string> known;
        const char* shown;
    };
    // The rows go down the fallback chain one step at a time: own address, then the motion
    // address, then the first known address, then an empty text. In the third row "A@x" wins over
    // "b@x" because of the set's order, not the order written here.
    const Case cases[] = {
        {"own@x", "motion@x", {"a@x"}, "own@x"},
        {"", "motion@x", {"a@x"}, "motion@x"},
        {"", "", {"b@x", "A@x"}, "A@x"},  // first entry of the sorted list
        {"", "", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        CTagInfo tag;
        tag.basic.email = c.email;
        tag.motion.hmc_email = c.hmcEmail;
        // The dialog needs a set it can modify, since OK inserts into it, and the case table is
        // const.
        std::set<std::string> known = c.known;
        Dlg dialog(tag, known, {});
        EXPECT_EQ(Control<QComboBox>(&dialog, Dlg::kIdEmail)->currentText(), c.shown);
    }
}

TEST(BasicTagOptionsDlg, OkWritesEveryControlIntoTheRecord) {
    CTagInfo tag = MakeMotionTag();
    const CTagInfo before = tag;
    std::set<std::string> known = {"old@example.org"};
    Dlg dialog(tag, known, {});

    // A click toggles, so the results depend on the starting state: email goes from on to off,
    // beep and apply-to-all from off to on.
    Control<QCheckBox>(&dialog, Dlg::kIdSendEmail)->click();
    Control<QCheckBox>(&dialog, Dlg::kIdBeepPc)->click();
    Control<QCheckBox>(&dialog, Dlg::kIdApplyToAll)->click();
    Control<QSlider>(&dialog, Dlg::kIdVolume)->setValue(200);
    auto* email = Control<QComboBox>(&dialog, Dlg::kIdEmail);
    // The field opens with the record's address, and keyClicks only inserts at the cursor, so
    // without clearing it the typed text would be mixed with the old one.
    email->lineEdit()->clear();
    QTest::keyClicks(email->lineEdit(), "new@example.org");
    Control<QPushButton>(&dialog, Dlg::kIdOk)->click();

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.applyToAll());
    EXPECT_EQ(tag.basic.email, "new@example.org");
    EXPECT_FALSE(tag.basic.send_email);
    EXPECT_TRUE(tag.basic.beep_pc);
    EXPECT_EQ(tag.basic.beep_pc_vol, 200);
    // The accepted address is added to the known ones and the earlier entry stays.
    EXPECT_EQ(known, (std::set<std::string>{"old@example.org", "new@example.org"}));
    // Nothing beside the basic options moves.
    CTagInfo rest = tag;
    // Putting the old basic options back leaves any other altered field as the only possible
    // difference in the comparison.
    rest.basic = before.basic;
    EXPECT_EQ(rest, before);
}

TEST(BasicTagOptionsDlg, OkWithoutChangesKeepsTheRecord) {
    CTagInfo tag = MakeMotionTag();
    const CTagInfo before = tag;
    std::set<std::string> known;
    Dlg dialog(tag, known, {});
    Control<QPushButton>(&dialog, Dlg::kIdOk)->click();
    EXPECT_EQ(tag, before);
    EXPECT_FALSE(dialog.applyToAll());
    // The address is remembered on OK even if the user never touched the field.
    EXPECT_EQ(known, std::set<std::string>{"basic@example.org"});
}

TEST(BasicTagOptionsDlg, OkTakesTheMotionAddressShownWhenItsOwnIsEmpty) {
    CTagInfo tag = MakeMotionTag();
    // With its own address empty the dialog shows the motion address, and OK stores whatever is
    // shown. The fallback thus becomes the record's own basic address.
    tag.basic.email.clear();
    std::set<std::string> known;
    Dlg dialog(tag, known, {});
    Control<QPushButton>(&dialog, Dlg::kIdOk)->click();
    EXPECT_EQ(tag.basic.email, "motion@example.org");
}

TEST(BasicTagOptionsDlg, NoAddressAnywhereStoresAndRemembersAnEmptyOne) {
    CTagInfo tag;
    std::set<std::string> known;
    Dlg dialog(tag, known, {});
    EXPECT_EQ(Control<QComboBox>(&dialog, Dlg::kIdEmail)->currentText(), "");
    Control<QPushButton>(&dialog, Dlg::kIdOk)->click();
    EXPECT_EQ(tag.basic.email, "");
    // The expected set holds one element, the empty string; it is not an empty set.
    EXPECT_EQ(known, std::set<std::string>{""});
}

TEST(BasicTagOptionsDlg, TypedAddressIsStoredAsTypedNotCompleted) {
    CTagInfo tag;
    std::set<std::string> known = {"alice@example.org"};
    Dlg dialog(tag, known, {});
    auto* email = Control<QComboBox>(&dialog, Dlg::kIdEmail);
    email->lineEdit()->clear();
    QTest::keyClicks(email->lineEdit(), "al");
    // Return is the key on which an editable QComboBox by default inserts its text as a new item,
    // hence the count check that follows.
    QTest::keyClick(email->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(email->count(), 1);  // typing adds nothing to the list
    Control<QPushButton>(&dialog, Dlg::kIdOk)->click();
    EXPECT_EQ(tag.basic.email, "al");
}

TEST(BasicTagOptionsDlg, AddressBytesSurviveWhenNotValidUtf8) {
    CTagInfo tag;
    // The byte 0xFC cannot occur in valid UTF-8. A plain decoding to QString and back would
    // replace it, so the comparison after OK shows that the original bytes are kept.
    tag.basic.email =
        "m\xFC"
        "ller@example.org";  // Latin-1 from an old data file
    std::set<std::string> known = {"z\xE9@example.org"};
    const CTagInfo before = tag;
    Dlg dialog(tag, known, {});
    Control<QPushButton>(&dialog, Dlg::kIdOk)->click();
    EXPECT_EQ(tag.basic.email, before.basic.email);

    // Picking a listed entry gives its bytes back as well.
    ASSERT_EQ(known.size(), 2u);
    // The first OK added the record's address to the set, so this second dialog lists both
    // non-UTF-8 addresses.
    Dlg again(tag, known, {});
    auto* email = Control<QComboBox>(&again, Dlg::kIdEmail);
    ASSERT_EQ(email->count(), 2);
    email->setCurrentIndex(1);  // "m..." sorts before "z..."
    Control<QPushButton>(&again, Dlg::kIdOk)->click();
    EXPECT_EQ(tag.basic.email, "z\xE9@example.org");
    // Accepting an address that is already known adds no duplicate. Had its bytes changed on the
    // way through the control, the set would now hold three entries.
    EXPECT_EQ(known.size(), 2u);
}

TEST(BasicTagOptionsDlg, CancelAndCloseChangeNothing) {
    // Both ways of leaving the dialog get the same edits and must give the same outcome.
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        CTagInfo tag = MakeMotionTag();
        const CTagInfo before = tag;
        std::set<std::string> known = {"k@x"};
        Dlg dialog(tag, known, {});
        dialog.show();
        Control<QCheckBox>(&dialog, Dlg::kIdSendEmail)->click();
        Control<QCheckBox>(&dialog, Dlg::kIdApplyToAll)->click();
        Control<QSlider>(&dialog, Dlg::kIdVolume)->setValue(3);
        Control<QComboBox>(&dialog, Dlg::kIdEmail)->setEditText("typed@x");
        if (escape) {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        } else {
            Control<QPushButton>(&dialog, Dlg::kIdCancel)->click();
        }
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        // The box was ticked, but the choice counts only after OK.
        EXPECT_FALSE(dialog.applyToAll());
        EXPECT_EQ(tag, before);
        EXPECT_EQ(known, std::set<std::string>{"k@x"});
    }
}

TEST(BasicTagOptionsDlg, SoundCheckBoxEnablesVolumeAndTestAudio) {
    CTagInfo tag;  // beep_pc on
    std::set<std::string> known;
    Dlg dialog(tag, known, {});
    auto* beepPc = Control<QCheckBox>(&dialog, Dlg::kIdBeepPc);
    auto* volume = Control<QSlider>(&dialog, Dlg::kIdVolume);
    auto* test = Control<QPushButton>(&dialog, Dlg::kIdTestAudio);
    // The dependency takes effect on a click, in contrast to the opening state, where a record
    // with the beep off still shows both controls enabled.
    beepPc->click();
    EXPECT_FALSE(volume->isEnabled());
    EXPECT_FALSE(test->isEnabled());
    EXPECT_TRUE(Control<QCheckBox>(&dialog, Dlg::kIdSendEmail)->isEnabled());
    beepPc->click();
    EXPECT_TRUE(volume->isEnabled());
    EXPECT_TRUE(test->isEnabled());
}

TEST(BasicTagOptionsDlg, TestAudioPlaysTheMissingSoundAtTheSliderVolume) {
    CTagInfo tag = MakeMotionTag();
    std::set<std::string> known;
    // Collects a sound name and volume for every playback request. It is declared before the
    // dialog that holds its callback, so it is destroyed after it.
    CAudioLog audio;
    Dlg dialog(tag, known, audio.Callback());
    auto* volume = Control<QSlider>(&dialog, Dlg::kIdVolume);
    auto* test = Control<QPushButton>(&dialog, Dlg::kIdTestAudio);
    volume->setValue(128);
    test->click();
    // Volume 0 is passed on like any other value; the request is not skipped.
    volume->setValue(0);
    test->click();
    EXPECT_EQ(audio.calls,
              (std::vector<std::pair<std::string, int>>{{kSoundHand, 128}, {kSoundHand, 0}}));
    EXPECT_EQ(tag.basic.beep_pc_vol, 40);  // testing stores nothing

    Dlg silent(tag, known, {});  // no callback: the button does nothing
    Control<QPushButton>(&silent, Dlg::kIdTestAudio)->click();
}

TEST(BasicTagOptionsDlg, VolumeOutOfRangeIsClamped) {
    struct Case {
        int stored;
        int shown;
    };
    // -5 is raised to 0 and 300 is lowered to 255, the two ends of the slider's range.
    for (const Case c : {Case{-5, 0}, Case{300, 255}}) {
        CTagInfo tag;
        tag.basic.beep_pc_vol = c.stored;
        std::set<std::string> known;
        Dlg dialog(tag, known, {});
        EXPECT_EQ(Control<QSlider>(&dialog, Dlg::kIdVolume)->value(), c.shown);
        // The slider was not moved, yet OK writes its value back, so the out-of-range number in
        // the record is replaced by the clamped one.
        Control<QPushButton>(&dialog, Dlg::kIdOk)->click();
        EXPECT_EQ(tag.basic.beep_pc_vol, c.shown);
    }
}

TEST(BasicTagOptionsDlg, PrivacyPolicyOpensTheGivenAddress) {
    CTagInfo tag;
    std::set<std::string> known;
    const QUrl url("https://privacy.test/page");
    Dlg dialog(tag, known, {}, nullptr, url);
    std::vector<QUrl> opened;
    // Replaces the opener so that the addresses are recorded here and no browser is started.
    dialog.SetUrlOpener([&](const QUrl& u) { opened.push_back(u); });
    dialog.show();
    auto* link = Control<QLabel>(&dialog, Dlg::kIdPrivacyPolicy);
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(link, Qt::LeftButton);
    // The link must also work from the keyboard, so it takes the focus before Return is sent; the
    // click and the key each add one entry.
    link->setFocus();
    QTest::keyClick(link, Qt::Key_Return);
    EXPECT_EQ(opened, (std::vector<QUrl>{url, url}));
    EXPECT_TRUE(dialog.isVisible());  // Enter on the link does not press OK

    Dlg inert(tag, known, {});  // no address given
    inert.SetUrlOpener([&](const QUrl& u) { opened.push_back(u); });
    inert.show();
    QTest::mouseClick(Control<QLabel>(&inert, Dlg::kIdPrivacyPolicy), Qt::LeftButton);
    // The count is still the two from the first dialog, so a click without an address never
    // reached the opener.
    EXPECT_EQ(opened.size(), 2u);
}

// Run() drives the modal dialog; `act` runs inside it and ends it.
template <class Act>
BasicOptionsResult RunWith(CTagTable& table, size_t index, Act act) {
    // Run() blocks until the dialog closes, so the action has to be queued first; the timer fires
    // once the modal event loop is running. Capturing by reference works because this frame stays
    // alive while Run() is blocked.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<Dlg*>(QApplication::activeModalWidget());
        // The assertion returns from this lambda only, not from RunWith() or the test, and keeps
        // `act` from receiving a null dialog.
        ASSERT_NE(dialog, nullptr);
        act(dialog);
    });
    return Dlg::Run(table, index, {}, nullptr, QUrl("https://privacy.test/"));
}

TEST(BasicTagOptionsDlg, RunReportsTheOutcome) {
    CTagTable table;
    table.Append(MakeMotionTag());
    BasicOptionsResult result = RunWith(table, 0, [](Dlg* d) {
        Control<QCheckBox>(d, Dlg::kIdApplyToAll)->click();
        Control<QCheckBox>(d, Dlg::kIdBeepPc)->click();
        Control<QPushButton>(d, Dlg::kIdOk)->click();
    });
    EXPECT_TRUE(result.accepted);
    EXPECT_TRUE(result.applyToAll);
    EXPECT_TRUE(table[0].basic.beep_pc);
    // Through Run() the remembered addresses end up in the table's own set.
    EXPECT_EQ(table.knownEmailAddresses(), std::set<std::string>{"basic@example.org"});

    result = RunWith(table, 0, [](Dlg* d) {
        Control<QCheckBox>(d, Dlg::kIdApplyToAll)->click();
        Control<QPushButton>(d, Dlg::kIdCancel)->click();
    });
    EXPECT_FALSE(result.accepted);
    // Apply-to-all was ticked before Cancel, yet the result reports it as false.
    EXPECT_FALSE(result.applyToAll);
}

TEST(BasicTagOptionsDlg, RunWritesToTheRecordWhereverItMovedMeanwhile) {
    CTagTable table;
    CTagInfo first;
    // A different ID from the second record's 7 lets the final check tell which of the two was
    // left and edited.
    first.ID = 1;
    table.Append(first);
    CTagInfo second = MakeMotionTag();
    table.Append(second);
    // The dialog opens on index 1. Removing index 0 moves its record to index 0 and leaves a table
    // of size 1, so writing through the original index would miss it.
    const BasicOptionsResult result = RunWith(table, 1, [&](Dlg* d) {
        table.RemoveAt(0);  // an unassociation answer arrives while the dialog is open
        Control<QSlider>(d, Dlg::kIdVolume)->setValue(11);
        Control<QPushButton>(d, Dlg::kIdOk)->click();
    });
    EXPECT_TRUE(result.accepted);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].ID, 7);
    EXPECT_EQ(table[0].basic.beep_pc_vol, 11);
}

TEST(BasicTagOptionsDlg, RunOnARecordRemovedMeanwhileStoresNothing) {
    CTagTable table;
    table.Append(MakeMotionTag());
    const BasicOptionsResult result = RunWith(table, 0, [&](Dlg* d) {
        table.RemoveAt(0);
        Control<QCheckBox>(d, Dlg::kIdApplyToAll)->click();
        Control<QPushButton>(d, Dlg::kIdOk)->click();
    });
    // OK was pressed, but with its record gone the run counts as not accepted, apply-to-all is
    // dropped and the address is not remembered either.
    EXPECT_FALSE(result.accepted);
    EXPECT_FALSE(result.applyToAll);
    EXPECT_TRUE(table.knownEmailAddresses().empty());
}

TEST(BasicTagOptionsDlg, RunOutsideTheTableDoesNothing) {
    CTagTable table;
    // Index 0 is already out of range in an empty table. No action is queued here, so Run() has to
    // return without opening the modal dialog, or the test would wait with nothing to close it.
    const BasicOptionsResult result = Dlg::Run(table, 0, {}, nullptr, QUrl());
    EXPECT_FALSE(result.accepted);
}

}  // namespace
}  // namespace kestrova::test
