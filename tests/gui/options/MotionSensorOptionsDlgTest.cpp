/*
 * Drives the motion sensor options dialog through its real widgets and checks what it shows, what
 * OK stores and what it reports afterwards. The fixture tests construct the dialog on one record
 * and a set of known addresses, so after OK the results are read straight from those two objects.
 * The tests further down go through Dlg::Run with a tag table, where a queued step works the modal
 * dialog while Run is blocking. Record changes that a test wants displayed are made before the
 * dialog is constructed, and values are compared after it has been accepted or rejected.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <functional>
#include <limits>

#include "platform/Sound.h"
#include "tests/gui/options/OptionsTestSupport.h"
#include "ui/options/MotionSensorOptionsDlg.h"

namespace kestrova::test {
namespace {

using Dlg = CMotionSensorOptionsDlg;

// Reads the entries in list order. Order matters as much as wording, because the record stores
// positions: swapping two entries would give stored numbers a different meaning.
QStringList Items(QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

// Chooses an entry with the keyboard, as a user would: the list reports each step.
void Choose(QComboBox* list, int index) {
    // Home goes to entry 0 whatever was selected before, so the number of Down presses equals the
    // target index: for index 2 the list passes 0 and 1 and ends on 2.
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(list, Qt::Key_Down);
    // A fatal assertion in a helper leaves the helper alone; the calling test goes on, with the
    // failure recorded.
    ASSERT_EQ(list->currentIndex(), index);
}

// Holds the objects a dialog works on. They are fixture members, so they outlive a dialog held in
// a local variable of the test body and can be inspected once it is closed.
class MotionDlgTest : public ::testing::Test {
protected:
    CTagInfo tag = MakeMotionTag();
    // Being a std::set, this iterates in sorted order, which fixes both the order of the address
    // list and which address counts as its first.
    std::set<std::string> known = {"motion@example.org", "other@example.org"};
    CAudioLog audio;

    // Shows the dialog without a modal loop, so the test keeps control and can work the widgets
    // directly. Showing is needed because isVisible() is false for a child of a hidden window.
    // Record fields have to be set before this call for the controls to reflect them.
    std::unique_ptr<Dlg> Open() {
        auto dialog = std::make_unique<Dlg>(tag, known, audio.Callback());
        dialog->show();
        return dialog;
    }
    // The type is part of the search: findChild matches class as well as object name, so an id
    // found with the wrong widget class counts as missing. A base class such as QAbstractButton or
    // QWidget matches its subclasses.
    template <class T>
    static T* C(const std::unique_ptr<Dlg>& d, int id) {
        return Control<T>(d.get(), id);
    }
    // The click is handled synchronously and the dialog object stays with its unique_ptr, so
    // result(), applyToAll() and sensorConfigChanged() can be read right after it.
    static void Ok(const std::unique_ptr<Dlg>& d) { C<QPushButton>(d, Dlg::kIdOk)->click(); }
};

// Checks the fixed texts first, then that each control displays the value set in MakeMotionTag.
TEST_F(MotionDlgTest, ShowsTheRecordAndItsTexts) {
    auto d = Open();
    EXPECT_EQ(d->windowTitle(), "Motion Sensor Tag Options");

    // An ampersand marks the keyboard mnemonic in Qt and is part of text(), so moving a shortcut
    // to another letter fails here too.
    const std::pair<int, const char*> texts[] = {
        {Dlg::kIdApplyToAll, "&Apply to All Tags"},
        {Dlg::kIdSendEmail, "Send &email to:"},
        {Dlg::kIdBeepPc, "Play Audio Kestrova (&PC) side"},
        {Dlg::kIdBeepPcLoop, "&Keep playing audio until reset or door/gate is closed"},
        {Dlg::kIdBeepTag, "&Beep the Tag"},
        {Dlg::kIdBeepTagAutostop, "Stop Tag beep when door/gate/window is &closed"},
        {Dlg::kIdMotionMode, "&Motion Detection Mode"},
        {Dlg::kIdDoorMode, "&Door/Gate/Window Open/Closed State Monitoring Mode"},
        {Dlg::kIdTestAudio, "&Test Audio"},
        {Dlg::kIdOk, "OK"},
        {Dlg::kIdCancel, "Cancel"},
    };
    // QAbstractButton is the common base of check boxes, radio buttons and push buttons, so one
    // loop covers the three kinds. The id is printed because the text alone would not tell which
    // control failed.
    for (const auto& [id, text] : texts) {
        EXPECT_EQ(C<QAbstractButton>(d, id)->text(), text) << id;
    }
    EXPECT_EQ(C<QLabel>(d, Dlg::kIdAngleLabel)->text(), "Threshold An&gle:");
    EXPECT_EQ(C<QLabel>(d, Dlg::kIdPrivacyPolicy)->text(), "Privacy Policy");
    EXPECT_TRUE(C<QPushButton>(d, Dlg::kIdOk)->isDefault());
    EXPECT_FALSE(C<QCheckBox>(d, Dlg::kIdApplyToAll)->isChecked());

    // The position in this list is one less than the stored hmc_interval: interval 1 is the first
    // entry and 5 the last.
    EXPECT_EQ(Items(C<QComboBox>(d, Dlg::kIdResponsiveness)),
              QStringList({"Fast (worst battery life)", "Medium fast", "Medium", "Medium slow",
                           "Slow (best battery life)"}));
    EXPECT_EQ(Items(C<QComboBox>(d, Dlg::kIdAngle)),
              QStringList({"5 degrees", "10 degrees", "15 degrees", "22.5 degrees", "30 degrees",
                           "45 degrees", "60 degrees", "75 degrees", "90 degrees"}));
    EXPECT_EQ(
        Items(C<QComboBox>(d, Dlg::kIdDoorDelay)),
        QStringList(
            {"When door is opened, immediately", "When door has been open for 30 seconds",
             "When door has been open for 1 minute", "When door has been open for 2 minutes",
             "When door has been open for 5 minutes", "When door has been open for 10 minutes",
             "When door has been open for 15 minutes", "When door has been open for 30 minutes",
             "When door has been open for One Hour", "When door has been open for Two Hours"}));
    EXPECT_FALSE(C<QComboBox>(d, Dlg::kIdResponsiveness)->isEditable());

    EXPECT_EQ(C<QComboBox>(d, Dlg::kIdResponsiveness)->currentIndex(), 3);  // hmc_interval 4
    // Angle and delay are stored as plain zero-based positions, unlike the interval: 6 selects "60
    // degrees" and, on the next line, 5 selects the ten minute entry.
    EXPECT_EQ(C<QComboBox>(d, Dlg::kIdAngle)->currentIndex(), 6);
    EXPECT_EQ(C<QComboBox>(d, Dlg::kIdDoorDelay)->currentIndex(), 5);

    auto* sensitivity = C<QSlider>(d, Dlg::kIdSensitivity);
    EXPECT_EQ(sensitivity->minimum(), 0);
    EXPECT_EQ(sensitivity->maximum(), 100);
    EXPECT_EQ(sensitivity->value(), 70);
    // 90 is the volume of the motion options. The basic options of the same record hold 40, so
    // reading the wrong part would show up here.
    auto* volume = C<QSlider>(d, Dlg::kIdVolume);
    EXPECT_EQ(volume->minimum(), 0);
    EXPECT_EQ(volume->maximum(), 255);
    EXPECT_EQ(volume->value(), 90);

    EXPECT_TRUE(C<QCheckBox>(d, Dlg::kIdSendEmail)->isChecked());
    EXPECT_FALSE(C<QCheckBox>(d, Dlg::kIdBeepPc)->isChecked());
    EXPECT_TRUE(C<QCheckBox>(d, Dlg::kIdBeepPcLoop)->isChecked());
    EXPECT_TRUE(C<QCheckBox>(d, Dlg::kIdBeepTag)->isChecked());
    EXPECT_FALSE(C<QCheckBox>(d, Dlg::kIdBeepTagAutostop)->isChecked());
    EXPECT_TRUE(C<QRadioButton>(d, Dlg::kIdMotionMode)->isChecked());
    EXPECT_FALSE(C<QRadioButton>(d, Dlg::kIdDoorMode)->isChecked());

    // The box is editable, so it offers the known addresses and still accepts a new one; its
    // entries and its current text are therefore checked separately.
    auto* email = C<QComboBox>(d, Dlg::kIdEmail);
    EXPECT_TRUE(email->isEditable());
    EXPECT_EQ(Items(email), QStringList({"motion@example.org", "other@example.org"}));
    EXPECT_EQ(email->currentText(), "motion@example.org");
}

// Checks the order in which the shown address is picked: motion address, then basic address, then
// the first known one.
TEST_F(MotionDlgTest, EmailTextPrefersTheMotionAddressThenTheBasicOne) {
    struct Case {
        const char* hmcEmail;
        const char* email;
        const char* shown;
    };
    const Case cases[] = {
        {"m@x", "b@x", "m@x"},
        {"", "b@x", "b@x"},
        {"", "", "motion@example.org"},  // first of the list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        tag.motion.hmc_email = c.hmcEmail;
        tag.basic.email = c.email;
        auto d = Open();
        EXPECT_EQ(C<QComboBox>(d, Dlg::kIdEmail)->currentText(), c.shown);
    }
}

// Covers the state on opening, before any click. Autostop starts enabled just when door mode is
// on, the tag is to beep and the delay is entry 0; each other row breaks one of these conditions.
TEST_F(MotionDlgTest, LayoutFollowsTheStoredMode) {
    struct Case {
        bool doorMode;
        bool beepTag;
        int delay;
        bool autostopEnabled;
    };
    const Case cases[] = {
        {false, true, 0, false},  // motion mode: never
        {true, true, 0, true},
        {true, true, 1, false},
        {true, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.doorMode << c.beepTag << c.delay);
        tag.motion.hmc_doormode = c.doorMode;
        tag.motion.hmc_beep_tag = c.beepTag;
        tag.motion.hmc_doordelay = c.delay;
        auto d = Open();
        EXPECT_EQ(C<QRadioButton>(d, Dlg::kIdDoorMode)->isChecked(), c.doorMode);
        EXPECT_EQ(C<QRadioButton>(d, Dlg::kIdMotionMode)->isChecked(), !c.doorMode);
        EXPECT_EQ(C<QComboBox>(d, Dlg::kIdDoorDelay)->isVisible(), c.doorMode);
        // The angle list and its label are disabled in motion mode but stay in place, whereas the
        // delay list is hidden altogether.
        EXPECT_EQ(C<QComboBox>(d, Dlg::kIdAngle)->isEnabled(), c.doorMode);
        EXPECT_EQ(C<QLabel>(d, Dlg::kIdAngleLabel)->isEnabled(), c.doorMode);
        EXPECT_EQ(C<QGroupBox>(d, Dlg::kIdAlertGroup)->title(),
                  c.doorMode ? "" : "When Tag Movement is Detected");
        EXPECT_EQ(C<QCheckBox>(d, Dlg::kIdBeepTagAutostop)->isEnabled(), c.autostopEnabled);
    }
}

TEST_F(MotionDlgTest, ModeRadiosSwitchTheLayout) {
    // The record already has the tag beeping, so a delay of 0 completes the conditions for
    // autostop once door mode is chosen. The stored default of 5 would not meet them on opening.
    tag.motion.hmc_doordelay = 0;
    auto d = Open();
    auto* autostop = C<QCheckBox>(d, Dlg::kIdBeepTagAutostop);
    C<QRadioButton>(d, Dlg::kIdDoorMode)->click();
    EXPECT_TRUE(C<QComboBox>(d, Dlg::kIdDoorDelay)->isVisible());
    EXPECT_TRUE(C<QComboBox>(d, Dlg::kIdAngle)->isEnabled());
    EXPECT_EQ(C<QGroupBox>(d, Dlg::kIdAlertGroup)->title(), "");
    EXPECT_TRUE(autostop->isEnabled());  // beep the tag, delay immediately

    // Going back has to undo every effect checked above, including autostop, although its beep and
    // delay conditions still hold.
    C<QRadioButton>(d, Dlg::kIdMotionMode)->click();
    EXPECT_FALSE(C<QComboBox>(d, Dlg::kIdDoorDelay)->isVisible());
    EXPECT_FALSE(C<QComboBox>(d, Dlg::kIdAngle)->isEnabled());
    EXPECT_FALSE(C<QLabel>(d, Dlg::kIdAngleLabel)->isEnabled());
    EXPECT_EQ(C<QGroupBox>(d, Dlg::kIdAlertGroup)->title(), "When Tag Movement is Detected");
    EXPECT_FALSE(autostop->isEnabled());
}

// Switching the mode changes what the alert group shows, never the dialog's size or where its
// buttons and the controls below the group stand.
TEST_F(MotionDlgTest, SwitchingTheModeMovesNothing) {
    // Runs from both starting modes, because a layout that reserves room for the delay list just
    // when it is first visible would pass one direction and shift in the other.
    for (bool startInDoorMode : {false, true}) {
        SCOPED_TRACE(startInDoorMode);
        tag.motion.hmc_doormode = startInDoorMode;
        auto d = Open();
        // Geometry is settled once the window is exposed; measuring earlier could record sizes
        // from before the first layout pass.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
        // Maps to dialog coordinates, so a control's rectangle does not depend on which group or
        // container it is nested in, nor on where the window stands on the screen.
        auto place = [&](int id) {
            QWidget* w = C<QWidget>(d, id);
            return QRect(w->mapTo(d.get(), QPoint(0, 0)), w->size());
        };
        // Pending layout work must run before measuring. Without processEvents the old rectangles
        // could still be in place and compare equal, hiding a move.
        auto snapshot = [&] {
            QApplication::processEvents();
            return std::vector<QRect>{d->rect(),
                                      place(Dlg::kIdOk),
                                      place(Dlg::kIdCancel),
                                      place(Dlg::kIdApplyToAll),
                                      place(Dlg::kIdSendEmail),
                                      place(Dlg::kIdBeepTag)};
        };
        const std::vector<QRect> opened = snapshot();
        // The first click leaves the starting mode and the second returns to it, so both
        // directions are compared with the same opening snapshot.
        C<QRadioButton>(d, startInDoorMode ? Dlg::kIdMotionMode : Dlg::kIdDoorMode)->click();
        EXPECT_EQ(snapshot(), opened);
        C<QRadioButton>(d, startInDoorMode ? Dlg::kIdDoorMode : Dlg::kIdMotionMode)->click();
        EXPECT_EQ(snapshot(), opened);
        // The delay list, when shown, lies inside the group above its first control.
        C<QRadioButton>(d, Dlg::kIdDoorMode)->click();
        // The delay list may just have been shown, so its layout has to be carried out before its
        // rectangle means anything.
        QApplication::processEvents();
        const QRect delay = place(Dlg::kIdDoorDelay);
        EXPECT_TRUE(place(Dlg::kIdAlertGroup).contains(delay));
        EXPECT_LE(delay.bottom(), place(Dlg::kIdSendEmail).top());
    }
}

// Two rules set autostop after opening. Clicking the beep box makes autostop follow that box
// alone; choosing a delay requires both the beep and entry 0. The steps walk through the
// combinations starting from beep off and delay 3.
TEST_F(MotionDlgTest, AutostopFollowsBeepTheTagAndTheDelay) {
    tag.motion.hmc_doormode = true;
    tag.motion.hmc_beep_tag = false;
    tag.motion.hmc_doordelay = 3;
    auto d = Open();
    auto* beepTag = C<QCheckBox>(d, Dlg::kIdBeepTag);
    auto* delay = C<QComboBox>(d, Dlg::kIdDoorDelay);
    auto* autostop = C<QCheckBox>(d, Dlg::kIdBeepTagAutostop);
    EXPECT_FALSE(autostop->isEnabled());

    beepTag->click();  // the delay does not enter into this rule
    EXPECT_TRUE(autostop->isEnabled());
    // The keys pass entry 0 on the way to 2, so autostop has to end up following the last entry
    // reached and not an earlier one.
    Choose(delay, 2);
    EXPECT_FALSE(autostop->isEnabled());
    Choose(delay, 0);
    EXPECT_TRUE(autostop->isEnabled());
    beepTag->click();
    EXPECT_FALSE(autostop->isEnabled());
    Choose(delay, 0);  // immediately, but the tag is not to beep
    EXPECT_FALSE(autostop->isEnabled());
}

// The record is in motion mode with delay 5, yet the click on the beep box enables autostop, since
// that rule looks at neither. Opening in motion mode with the beep already on leaves it disabled.
TEST_F(MotionDlgTest, BeepTheTagEnablesAutostopInMotionModeToo) {
    tag.motion.hmc_beep_tag = false;
    auto d = Open();
    C<QCheckBox>(d, Dlg::kIdBeepTag)->click();
    EXPECT_TRUE(C<QCheckBox>(d, Dlg::kIdBeepTagAutostop)->isEnabled());
}

TEST_F(MotionDlgTest, PcSoundCheckBoxEnablesLoopVolumeAndTestAudio) {
    // The click sequence below depends on starting from off: the first click turns the sound on,
    // the second turns it off again.
    ASSERT_FALSE(tag.motion.hmc_beep_pc);
    auto d = Open();
    // Held as plain widgets so that one loop can check the enabled state of three different
    // classes.
    QWidget* dependants[] = {C<QCheckBox>(d, Dlg::kIdBeepPcLoop), C<QSlider>(d, Dlg::kIdVolume),
                             C<QPushButton>(d, Dlg::kIdTestAudio)};
    auto* beepPc = C<QCheckBox>(d, Dlg::kIdBeepPc);
    // Enabled at first although the sound is off, until the box is clicked twice.
    for (QWidget* w : dependants) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    beepPc->click();
    for (QWidget* w : dependants) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    beepPc->click();
    for (QWidget* w : dependants) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // The tag's own beep does not belong to the PC sound group and must stay usable when that is
    // off.
    EXPECT_TRUE(C<QCheckBox>(d, Dlg::kIdBeepTag)->isEnabled());
}

// Each press has to take the slider's value at that moment and not the stored 90 or the value of
// an earlier press; the two entries in the log show both.
TEST_F(MotionDlgTest, TestAudioPlaysTheMotionSoundAtTheSliderVolume) {
    auto d = Open();
    C<QSlider>(d, Dlg::kIdVolume)->setValue(128);
    C<QPushButton>(d, Dlg::kIdTestAudio)->click();
    C<QSlider>(d, Dlg::kIdVolume)->setValue(255);
    C<QPushButton>(d, Dlg::kIdTestAudio)->click();
    EXPECT_EQ(audio.calls, (std::vector<std::pair<std::string, int>>{{kSoundAsterisk, 128},
                                                                     {kSoundAsterisk, 255}}));
    C<QPushButton>(d, Dlg::kIdCancel)->click();
    // Trying out volumes is not a change: the slider stood at 255 when Cancel was clicked, and the
    // record keeps 90.
    EXPECT_EQ(tag.motion.hmc_beep_pc_vol, 90);
}

// Changes the controls away from their stored values, so a field that is not written back keeps
// its old value and fails its check.
TEST_F(MotionDlgTest, OkWritesEveryControlIntoTheRecord) {
    // A full copy, taken before the dialog exists, serves as the reference for the parts that must
    // not change.
    const CTagInfo before = tag;
    auto d = Open();
    // A click flips the stored state, so this block turns e-mail, loop and tag beep off and the PC
    // sound on.
    C<QCheckBox>(d, Dlg::kIdSendEmail)->click();
    C<QCheckBox>(d, Dlg::kIdBeepPc)->click();
    C<QCheckBox>(d, Dlg::kIdBeepPcLoop)->click();
    C<QCheckBox>(d, Dlg::kIdBeepTag)->click();
    // Door mode has to come before the lists are used: in motion mode the delay list is hidden and
    // the angle list disabled, and a disabled widget takes no key presses.
    C<QRadioButton>(d, Dlg::kIdDoorMode)->click();
    C<QCheckBox>(d, Dlg::kIdApplyToAll)->click();
    C<QSlider>(d, Dlg::kIdVolume)->setValue(17);
    C<QSlider>(d, Dlg::kIdSensitivity)->setValue(33);
    Choose(C<QComboBox>(d, Dlg::kIdResponsiveness), 0);
    Choose(C<QComboBox>(d, Dlg::kIdDoorDelay), 9);
    Choose(C<QComboBox>(d, Dlg::kIdAngle), 8);
    // Replaces the text of the edit field without adding an entry to the list, as typing would.
    C<QComboBox>(d, Dlg::kIdEmail)->setEditText("new@example.org");
    Ok(d);

    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_TRUE(d->applyToAll());
    EXPECT_TRUE(d->sensorConfigChanged());
    const CMotionSensorOptions& m = tag.motion;
    EXPECT_EQ(m.hmc_email, "new@example.org");
    EXPECT_FALSE(m.hmc_send_email);
    EXPECT_TRUE(m.hmc_beep_pc);
    EXPECT_FALSE(m.hmc_beep_pc_loop);
    EXPECT_EQ(m.hmc_beep_pc_vol, 17);
    EXPECT_FALSE(m.hmc_beep_tag);
    EXPECT_FALSE(m.hmc_beep_tag_autostop);
    EXPECT_TRUE(m.hmc_doormode);
    EXPECT_EQ(m.hmc_sensitivity, 33);
    // Entry 0 of the responsiveness list is stored as 1, while the delay and angle below are
    // stored as the entry number itself.
    EXPECT_EQ(m.hmc_interval, 1);
    EXPECT_EQ(m.hmc_doordelay, 9);
    EXPECT_EQ(m.hmc_doorangle, 8);
    // An address confirmed with OK joins the known ones and so can be offered the next time.
    EXPECT_TRUE(known.count("new@example.org"));
    // The reference orientation and everything outside the motion options stay.
    EXPECT_EQ(m.hmc_az_x, before.motion.hmc_az_x);
    EXPECT_EQ(m.hmc_az_y, before.motion.hmc_az_y);
    EXPECT_EQ(m.hmc_az_z, before.motion.hmc_az_z);
    // Putting the old motion part into a copy of the new record leaves just the other fields to
    // differ, so a single comparison covers them without naming them.
    CTagInfo rest = tag;
    rest.motion = before.motion;
    EXPECT_EQ(rest, before);
}

// OK stores the tick whether or not the box can be used. Otherwise confirming the dialog in motion
// mode would silently drop a setting that matters in door mode.
TEST_F(MotionDlgTest, AutostopIsStoredEvenWhenDisabled) {
    tag.motion.hmc_beep_tag_autostop = true;
    auto d = Open();  // motion mode: the box is disabled but ticked
    ASSERT_FALSE(C<QCheckBox>(d, Dlg::kIdBeepTagAutostop)->isEnabled());
    Ok(d);
    EXPECT_TRUE(tag.motion.hmc_beep_tag_autostop);
}

// The flag compares the values at OK with the stored ones; it does not record that a control was
// touched. That is why the rows that move a control and bring it back expect false.
TEST_F(MotionDlgTest, SensorConfigChangedOnlyForModeSensitivityAndResponsiveness) {
    using Step = std::function<void(const std::unique_ptr<Dlg>&)>;
    struct Case {
        const char* name;
        Step step;
        bool changed;
    };
    // Each step is a generic lambda converted to Step, so a row can hold any sequence of actions
    // on the open dialog.
    const Case cases[] = {
        {"nothing", [](auto&) {}, false},
        {"door mode", [](auto& d) { C<QRadioButton>(d, Dlg::kIdDoorMode)->click(); }, true},
        {"door mode and back",
         [](auto& d) {
             C<QRadioButton>(d, Dlg::kIdDoorMode)->click();
             C<QRadioButton>(d, Dlg::kIdMotionMode)->click();
         },
         false},
        {"sensitivity", [](auto& d) { C<QSlider>(d, Dlg::kIdSensitivity)->setValue(71); }, true},
        {"sensitivity and back",
         [](auto& d) {
             C<QSlider>(d, Dlg::kIdSensitivity)->setValue(10);
             // 70 is the stored sensitivity, so the detour through 10 leaves nothing to report.
             C<QSlider>(d, Dlg::kIdSensitivity)->setValue(70);
         },
         false},
        {"responsiveness", [](auto& d) { Choose(C<QComboBox>(d, Dlg::kIdResponsiveness), 4); },
         true},
        {"responsiveness same", [](auto& d) { Choose(C<QComboBox>(d, Dlg::kIdResponsiveness), 3); },
         false},
        {"door delay",
         [](auto& d) {
             // Door mode makes the delay list available. The step returns to motion mode
             // afterwards, because the mode itself counts as a change and would hide the result
             // for the delay.
             C<QRadioButton>(d, Dlg::kIdDoorMode)->click();
             Choose(C<QComboBox>(d, Dlg::kIdDoorDelay), 1);
             C<QRadioButton>(d, Dlg::kIdMotionMode)->click();
         },
         false},
        {"angle",
         [](auto& d) {
             // Same detour as for the delay: the angle list takes keys just in door mode, and the
             // mode must be back at its start before OK.
             C<QRadioButton>(d, Dlg::kIdDoorMode)->click();
             Choose(C<QComboBox>(d, Dlg::kIdAngle), 0);
             C<QRadioButton>(d, Dlg::kIdMotionMode)->click();
         },
         false},
        {"volume", [](auto& d) { C<QSlider>(d, Dlg::kIdVolume)->setValue(1); }, false},
        {"check boxes",
         [](auto& d) {
             for (int id : {Dlg::kIdSendEmail, Dlg::kIdBeepPc, Dlg::kIdBeepPcLoop, Dlg::kIdBeepTag,
                            Dlg::kIdApplyToAll}) {
                 C<QCheckBox>(d, id)->click();
             }
         },
         false},
        {"address", [](auto& d) { C<QComboBox>(d, Dlg::kIdEmail)->setEditText("q@x"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // OK stored the previous row's values in the record, so each row needs a fresh one to
        // compare against.
        tag = MakeMotionTag();
        auto d = Open();
        c.step(d);
        Ok(d);
        EXPECT_EQ(d->sensorConfigChanged(), c.changed);
    }
}

// The table above starts in motion mode and so tests just one direction; this one starts from a
// record stored in door mode.
TEST_F(MotionDlgTest, LeavingDoorModeIsAChangeToo) {
    tag.motion.hmc_doormode = true;
    auto d = Open();
    C<QRadioButton>(d, Dlg::kIdMotionMode)->click();
    Ok(d);
    EXPECT_TRUE(d->sensorConfigChanged());
    EXPECT_FALSE(tag.motion.hmc_doormode);
}

TEST_F(MotionDlgTest, CancelAndCloseChangeNothing) {
    // Both ways of rejecting the dialog go through the same edits and have to end in the same
    // state.
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        tag = MakeMotionTag();
        const CTagInfo before = tag;
        // The known addresses are compared as well, because an address typed into a rejected
        // dialog must not be remembered.
        const std::set<std::string> knownBefore = known;
        auto d = Open();
        C<QRadioButton>(d, Dlg::kIdDoorMode)->click();
        C<QSlider>(d, Dlg::kIdSensitivity)->setValue(1);
        C<QCheckBox>(d, Dlg::kIdApplyToAll)->click();
        C<QComboBox>(d, Dlg::kIdEmail)->setEditText("typed@x");
        if (escape) {
            // The key goes to the dialog itself, where QDialog turns Escape into a rejection.
            QTest::keyClick(d.get(), Qt::Key_Escape);
        } else {
            C<QPushButton>(d, Dlg::kIdCancel)->click();
        }
        EXPECT_EQ(d->result(), QDialog::Rejected);
        // The box was ticked and the mode and sensitivity were changed, yet a rejected dialog
        // reports neither, so a caller reading just these flags does nothing.
        EXPECT_FALSE(d->applyToAll());
        EXPECT_FALSE(d->sensorConfigChanged());
        EXPECT_EQ(tag, before);
        EXPECT_EQ(known, knownBefore);
    }
}

TEST_F(MotionDlgTest, NoAddressAnywhereStoresAndRemembersAnEmptyOne) {
    // Empties the three sources the shown address can come from, so nothing is left to fall back
    // on.
    tag.motion.hmc_email.clear();
    tag.basic.email.clear();
    known.clear();
    auto d = Open();
    EXPECT_EQ(C<QComboBox>(d, Dlg::kIdEmail)->currentText(), "");
    Ok(d);
    EXPECT_EQ(tag.motion.hmc_email, "");
    EXPECT_EQ(known, std::set<std::string>{""});
}

// Each stored value lies outside its list: interval 0 would be position -1, delay 12 is past the
// last position 9, and angle -1 is below the first.
TEST_F(MotionDlgTest, DamagedStoredValuesShowNoChoiceAndSurviveOk) {
    tag.motion.hmc_interval = 0;
    tag.motion.hmc_doordelay = 12;
    tag.motion.hmc_doorangle = -1;
    tag.motion.hmc_doormode = true;
    tag.motion.hmc_beep_tag = true;
    auto d = Open();
    EXPECT_EQ(C<QComboBox>(d, Dlg::kIdResponsiveness)->currentIndex(), -1);
    EXPECT_EQ(C<QComboBox>(d, Dlg::kIdDoorDelay)->currentIndex(), -1);
    EXPECT_EQ(C<QComboBox>(d, Dlg::kIdAngle)->currentIndex(), -1);
    // Door mode and the beep are both on, but having no delay selected does not count as
    // "immediately", so autostop stays off.
    EXPECT_FALSE(C<QCheckBox>(d, Dlg::kIdBeepTagAutostop)->isEnabled());
    Ok(d);
    EXPECT_FALSE(d->sensorConfigChanged());
    EXPECT_EQ(tag.motion.hmc_interval, 0);
    // With no entry selected the stored number is left alone. Writing the list position back would
    // turn this 12 into -1.
    EXPECT_EQ(tag.motion.hmc_doordelay, 12);
    EXPECT_EQ(tag.motion.hmc_doorangle, -1);
}

// The data file can hold any 32-bit number: the lowest one must not overflow on the way to the
// list's index.
TEST_F(MotionDlgTest, LowestStoredResponsivenessShowsNoChoiceAndSurvivesOk) {
    tag.motion.hmc_interval = std::numeric_limits<int32_t>::min();
    auto d = Open();
    EXPECT_EQ(C<QComboBox>(d, Dlg::kIdResponsiveness)->currentIndex(), -1);
    Ok(d);
    EXPECT_FALSE(d->sensorConfigChanged());
    // Adding one to the empty selection of -1 would store 0, so the unchanged minimum shows that
    // the field was not written from the list.
    EXPECT_EQ(tag.motion.hmc_interval, std::numeric_limits<int32_t>::min());
}

// The slider ends at 100 and cannot hold 150, so OK stores 100. The change flag compares that with
// the stored 150 and is set although nobody moved the slider.
TEST_F(MotionDlgTest, SensitivityOutOfRangeIsClampedAndCountsAsAChange) {
    tag.motion.hmc_sensitivity = 150;
    auto d = Open();
    EXPECT_EQ(C<QSlider>(d, Dlg::kIdSensitivity)->value(), 100);
    Ok(d);
    EXPECT_EQ(tag.motion.hmc_sensitivity, 100);
    EXPECT_TRUE(d->sensorConfigChanged());
}

TEST_F(MotionDlgTest, PrivacyPolicyOpensTheGivenAddress) {
    const QUrl url("https://privacy.test/motion");
    Dlg dialog(tag, known, {}, nullptr, url);
    std::vector<QUrl> opened;
    // Replaces the action behind the link, so the test records the address and no browser is
    // started.
    dialog.SetUrlOpener([&](const QUrl& u) { opened.push_back(u); });
    dialog.show();
    // A QLabel has no click() to call, so a real mouse press and release is sent to it.
    QTest::mouseClick(Control<QLabel>(&dialog, Dlg::kIdPrivacyPolicy), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<QUrl>{url});
}

// Runs the dialog and performs the act on it. Run blocks until the dialog closes, so the act is
// queued first and fires inside the dialog's own event loop. The act therefore has to close the
// dialog, or Run would not return. Capturing by reference works because the timer fires while this
// call is still on the stack.
template <class Act>
MotionOptionsResult RunWith(CTagTable& table, size_t index, Act act,
                            TestAudioCallback testAudio = {}) {
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<Dlg*>(QApplication::activeModalWidget());
        // Leaves just the queued function, which keeps the act from being called with a null
        // dialog.
        ASSERT_NE(dialog, nullptr);
        act(dialog);
    });
    return Dlg::Run(table, index, std::move(testAudio), nullptr, QUrl("https://privacy.test/"));
}

TEST(MotionSensorOptionsDlgRun, ReportsTheOutcome) {
    struct Case {
        const char* name;
        bool ok;
        bool applyToAll;
        bool changeMode;
        MotionOptionsResult expected;
    };
    // The expected values are accepted, applyToAll and sensorConfigChanged, in that order. The
    // cancel row makes both edits and still expects three times false.
    const Case cases[] = {
        {"ok", true, false, false, {true, false, false}},
        {"ok, all, mode", true, true, true, {true, true, true}},
        {"cancel", false, true, true, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTagTable table;
        table.Append(MakeMotionTag());
        const MotionOptionsResult result = RunWith(table, 0, [&](Dlg* d) {
            if (c.applyToAll) Control<QCheckBox>(d, Dlg::kIdApplyToAll)->click();
            if (c.changeMode) Control<QRadioButton>(d, Dlg::kIdDoorMode)->click();
            Control<QPushButton>(d, c.ok ? Dlg::kIdOk : Dlg::kIdCancel)->click();
        });
        EXPECT_EQ(result.accepted, c.expected.accepted);
        EXPECT_EQ(result.applyToAll, c.expected.applyToAll);
        EXPECT_EQ(result.sensorConfigChanged, c.expected.sensorConfigChanged);
        // The mode reaches the table when it was changed and confirmed; either one alone leaves
        // the record in motion mode.
        EXPECT_EQ(table[0].motion.hmc_doormode, c.ok && c.changeMode);
    }
}

TEST(MotionSensorOptionsDlgRun, PassesTestAudioAndThePrivacyAddress) {
    CTagTable table;
    table.Append(MakeMotionTag());
    CAudioLog audio;
    QUrl link;
    RunWith(
        table, 0,
        [&](Dlg* d) {
            Control<QSlider>(d, Dlg::kIdVolume)->setValue(64);
            Control<QPushButton>(d, Dlg::kIdTestAudio)->click();
            // Read inside the act, while the dialog is certain to exist. The lookup goes by
            // QLabel, and the cast then gives access to the address of the hyperlink class.
            link = static_cast<CHyperlinkLabel*>(Control<QLabel>(d, Dlg::kIdPrivacyPolicy))->Url();
            Control<QPushButton>(d, Dlg::kIdCancel)->click();
        },
        audio.Callback());
    EXPECT_EQ(audio.calls, (std::vector<std::pair<std::string, int>>{{kSoundAsterisk, 64}}));
    EXPECT_EQ(link, QUrl("https://privacy.test/"));
}

// The table's record can be updated while the dialog is open, so OK must write the fields it has
// controls for and not put back a whole copy taken at the start.
TEST(MotionSensorOptionsDlgRun, KeepsAnOrientationReportedWhileOpen) {
    CTagTable table;
    table.Append(MakeMotionTag());
    const MotionOptionsResult result = RunWith(table, 0, [&](Dlg* d) {
        table[0].motion.hmc_az_x = 0.125;  // a calibration answer arrives meanwhile
        Control<QSlider>(d, Dlg::kIdSensitivity)->setValue(5);
        Control<QPushButton>(d, Dlg::kIdOk)->click();
    });
    EXPECT_TRUE(result.sensorConfigChanged);
    EXPECT_EQ(table[0].motion.hmc_sensitivity, 5);
    // 0.125 is exact in binary and differs from the initial 0.25, so a plain comparison is enough
    // to tell the new value from the old one.
    EXPECT_EQ(table[0].motion.hmc_az_x, 0.125);
}

// The record disappears before OK is clicked. Run has to notice this and report a rejected dialog,
// even though the user accepted it with a changed mode and a ticked box.
TEST(MotionSensorOptionsDlgRun, RecordRemovedMeanwhileStoresNothing) {
    CTagTable table;
    table.Append(MakeMotionTag());
    const MotionOptionsResult result = RunWith(table, 0, [&](Dlg* d) {
        table.RemoveAt(0);
        Control<QRadioButton>(d, Dlg::kIdDoorMode)->click();
        Control<QCheckBox>(d, Dlg::kIdApplyToAll)->click();
        Control<QPushButton>(d, Dlg::kIdOk)->click();
    });
    EXPECT_FALSE(result.accepted);
    EXPECT_FALSE(result.applyToAll);
    EXPECT_FALSE(result.sensorConfigChanged);
    // The address shown in the dialog is not remembered either, so nothing at all is left in the
    // table.
    EXPECT_TRUE(table.knownEmailAddresses().empty());
}

}  // namespace
}  // namespace kestrova::test
