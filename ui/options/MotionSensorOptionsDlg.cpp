/*
 * Edits how a motion sensor tag senses and what its alerts do. The constructor builds the
 * controls, fills them from the record and then applies the layout for motion or door mode; from
 * then on, clicks on the two mode buttons switch the layout. Both layouts keep the alert rows at
 * the same height through PlaceDelayList, which positions the delay list by hand. accept writes
 * the controls back to the record found by the locator and notes whether the sensor settings it
 * compares have changed, which Run passes on with the other results.
 */
#include "ui/options/MotionSensorOptionsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "platform/Sound.h"

namespace kestrova {

// The stored interval counts from 1, so "Fast" at index 0 is stored as 1 and "Slow" at index 4 as
// 5.
const char* const kResponsivenessItems[5] = {"Fast (worst battery life)", "Medium fast", "Medium",
                                             "Medium slow", "Slow (best battery life)"};

const char* const kDoorAngleItems[9] = {"5 degrees",    "10 degrees", "15 degrees",
                                        "22.5 degrees", "30 degrees", "45 degrees",
                                        "60 degrees",   "75 degrees", "90 degrees"};

const char* const kDoorDelayItems[10] = {
    "When door is opened, immediately",       "When door has been open for 30 seconds",
    "When door has been open for 1 minute",   "When door has been open for 2 minutes",
    "When door has been open for 5 minutes",  "When door has been open for 10 minutes",
    "When door has been open for 15 minutes", "When door has been open for 30 minutes",
    "When door has been open for One Hour",   "When door has been open for Two Hours"};

// An entry added to the texts but not to the value table, or the reverse, stops the build here;
// otherwise a stored index could name a text that has no value.
static_assert(std::size(kDoorAngleItems) == kDoorAngleRadians.size());
static_assert(std::size(kDoorDelayItems) == kDoorDelaySeconds.size());

namespace {

// N is deduced from the array, so a list cannot be built with the wrong length. Qt selects the
// first item when it enters an empty box, so a new list stands at index 0 until SelectIndex sets
// it.
template <size_t N>
QComboBox* MakeList(const char* const (&items)[N], int id, QWidget* parent) {
    auto* list = new QComboBox(parent);
    list->setObjectName(ControlName(id));
    for (const char* item : items) list->addItem(QString::fromLatin1(item));
    return list;
}

// A value from the data file that names no entry shows no selection rather than a wrong one.
void SelectIndex(QComboBox* list, int64_t index) {
    // The index arrives as 64 bits so that the range check comes before the narrowing to int. In
    // the responsiveness list with its 5 entries, a stored interval of 3 gives index 2, while 0
    // gives -1 and 6 gives 5, and both of those clear the selection.
    list->setCurrentIndex(index >= 0 && index < list->count() ? static_cast<int>(index) : -1);
}

// OK keeps the stored value while a list still has no selection, so a damaged value is neither
// replaced by -1 nor turned into a change the tag would be sent.
int32_t SelectedOr(const QComboBox* list, int32_t stored, int offset = 0) {
    // The offset undoes the shift made when the list was filled: index 2 with offset 1 gives 3.
    // Without a selection the stored value comes back as it is, with no offset added.
    const int index = list->currentIndex();
    return index < 0 ? stored : index + offset;
}

}  // namespace

CMotionSensorOptionsDlg::CMotionSensorOptionsDlg(CTagInfo& record,
                                                 std::set<std::string>& knownEmailAddresses,
                                                 TestAudioCallback testAudio, QWidget* parent,
                                                 const QUrl& privacyPolicyUrl)
    : CTagOptionsDialog(record, knownEmailAddresses, std::move(testAudio), parent) {
    setWindowTitle(QStringLiteral("Motion Sensor Tag Options"));
    BuildControls(privacyPolicyUrl);

    const CMotionSensorOptions& motion = record.motion;
    email_->Fill(knownEmailAddresses_, motion.hmc_email, record.basic.email);

    SelectIndex(angle_, motion.hmc_doorangle);
    SelectIndex(doorDelay_, motion.hmc_doordelay);
    // Widening before the subtraction keeps even the smallest 32-bit interval from overflowing.
    SelectIndex(responsiveness_, int64_t{motion.hmc_interval} - 1);

    sendEmail_->setChecked(motion.hmc_send_email);
    beepPc_->setChecked(motion.hmc_beep_pc);
    beepPcLoop_->setChecked(motion.hmc_beep_pc_loop);
    beepTag_->setChecked(motion.hmc_beep_tag);
    beepTagAutostop_->setChecked(motion.hmc_beep_tag_autostop);
    // The two mode buttons share a parent and so exclude each other; setting them to opposite
    // states leaves exactly one checked from the start.
    doorMode_->setChecked(motion.hmc_doormode);
    motionMode_->setChecked(!motion.hmc_doormode);

    // setChecked does not emit clicked, so the layout has to be applied here by hand. It comes
    // after the lists and check boxes are filled because ApplyDoorLayout reads the delay and the
    // tag beep to decide on the autostop box.
    if (motion.hmc_doormode) {
        ApplyDoorLayout();
    } else {
        ApplyMotionLayout();
    }

    SetUpTrackbar(sensitivity_, 100, motion.hmc_sensitivity);
    SetUpTrackbar(volume_, 255, motion.hmc_beep_pc_vol);

    // Only user choices move the enabling; filling the list above must not.
    connect(doorDelay_, &QComboBox::activated, this, &CMotionSensorOptionsDlg::OnDelayChanged);
}

void CMotionSensorOptionsDlg::BuildControls(const QUrl& privacyPolicyUrl) {
    // Sensor behaviour.
    auto* sensitivityGroup = new QGroupBox(QStringLiteral("&Sensitivity"), this);
    sensitivity_ = new QSlider(Qt::Horizontal, sensitivityGroup);
    sensitivity_->setObjectName(ControlName(kIdSensitivity));
    auto* sensitivityRow = new QHBoxLayout(sensitivityGroup);
    sensitivityRow->addWidget(new QLabel(QStringLiteral("Low"), sensitivityGroup));
    sensitivityRow->addWidget(sensitivity_, 1);
    sensitivityRow->addWidget(new QLabel(QStringLiteral("High"), sensitivityGroup));

    auto* responsivenessGroup = new QGroupBox(QStringLiteral("&Responsiveness"), this);
    responsiveness_ = MakeList(kResponsivenessItems, kIdResponsiveness, responsivenessGroup);
    auto* responsivenessRow = new QHBoxLayout(responsivenessGroup);
    responsivenessRow->addWidget(responsiveness_, 1);

    auto* sensorRow = new QHBoxLayout;
    sensorRow->addWidget(sensitivityGroup, 3);
    sensorRow->addWidget(responsivenessGroup, 2);

    motionMode_ = new QRadioButton(QStringLiteral("&Motion Detection Mode"), this);
    motionMode_->setObjectName(ControlName(kIdMotionMode));
    doorMode_ = new QRadioButton(
        QStringLiteral("&Door/Gate/Window Open/Closed State Monitoring Mode"), this);
    doorMode_->setObjectName(ControlName(kIdDoorMode));
    angleLabel_ = new QLabel(QStringLiteral("Threshold An&gle:"), this);
    angleLabel_->setObjectName(ControlName(kIdAngleLabel));
    angle_ = MakeList(kDoorAngleItems, kIdAngle, this);
    angleLabel_->setBuddy(angle_);
    auto* angleRow = new QHBoxLayout;
    angleRow->addSpacing(24);
    angleRow->addWidget(angleLabel_);
    angleRow->addWidget(angle_);
    angleRow->addStretch(1);

    // What an alert does.
    alertGroup_ = new QGroupBox(QString::fromLatin1(kMotionAlertCaption), this);
    alertGroup_->setObjectName(ControlName(kIdAlertGroup));
    doorDelay_ = MakeList(kDoorDelayItems, kIdDoorDelay, alertGroup_);
    // In door mode the delay list stands where the caption was, outside the group's rows.
    doorDelay_->hide();

    BuildAlertControls(alertGroup_, QStringLiteral("Play Audio Kestrova (&PC) side"),
                       privacyPolicyUrl);
    beepPcLoop_ = new QCheckBox(
        QStringLiteral("&Keep playing audio until reset or door/gate is closed"), alertGroup_);
    beepPcLoop_->setObjectName(ControlName(kIdBeepPcLoop));

    beepTag_ = new QCheckBox(QStringLiteral("&Beep the Tag"), alertGroup_);
    beepTag_->setObjectName(ControlName(kIdBeepTag));
    beepTagAutostop_ = new QCheckBox(
        QStringLiteral("Stop Tag beep when door/gate/window is &closed"), alertGroup_);
    beepTagAutostop_->setObjectName(ControlName(kIdBeepTagAutostop));

    auto* alert = new QGridLayout(alertGroup_);
    AddAlertControls(alert, 0);
    alert->addWidget(beepPcLoop_, 4, 1, 1, 3);
    alert->addWidget(beepTag_, 5, 0, 1, 4);
    alert->addWidget(beepTagAutostop_, 6, 1, 1, 3);
    alert->setColumnStretch(2, 1);
    // Kept before PlaceDelayList overwrites the layout's top margin, so that each call starts from
    // the style's own values.
    alertMargins_ = alert->contentsMargins();
    // The rows start below the caption, or below the delay list standing in its place, in
    // both modes, whatever room the style gives a caption or none.
    const int titled = alertGroup_->contentsMargins().top();
    // The group's frame margin can depend on whether it has a title, so it is measured both ways
    // and the caption is then put back.
    alertGroup_->setTitle(QString());
    const int untitled = alertGroup_->contentsMargins().top();
    alertGroup_->setTitle(QString::fromLatin1(kMotionAlertCaption));
    // Say the list is 24 high with a spacing of 6, the frame's top is 20 with a title and 5
    // without, and the layout's top margin is 9. The candidates are then 30, 29 and 14, so the
    // band is 30 in both modes.
    delayBand_ = std::max({doorDelay_->sizeHint().height() + alert->verticalSpacing(),
                           titled + alertMargins_.top(), untitled + alertMargins_.top()});

    QHBoxLayout* bottom = BuildButtonRow();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(sensorRow);
    layout->addWidget(motionMode_);
    layout->addWidget(doorMode_);
    layout->addLayout(angleRow);
    layout->addWidget(alertGroup_);
    layout->addLayout(bottom);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    QWidget* order[] = {sensitivity_,
                        responsiveness_,
                        motionMode_,
                        doorMode_,
                        angle_,
                        doorDelay_,
                        sendEmail_,
                        email_,
                        privacyPolicy_,
                        beepPc_,
                        volume_,
                        testAudioButton_,
                        beepPcLoop_,
                        beepTag_,
                        beepTagAutostop_,
                        applyToAllCheck_,
                        ok_,
                        cancel_};
    // Chains each control to the one before it, 17 links for 18 controls. Qt skips hidden and
    // disabled controls when tabbing, so the delay list and the angle can stay in the chain in
    // motion mode.
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    // A click on the mode already chosen arrives here too, so the layout methods must bear being
    // run twice in a row.
    connect(motionMode_, &QRadioButton::clicked, this, &CMotionSensorOptionsDlg::ApplyMotionLayout);
    connect(doorMode_, &QRadioButton::clicked, this, &CMotionSensorOptionsDlg::ApplyDoorLayout);
    connect(beepTag_, &QCheckBox::clicked, this, &CMotionSensorOptionsDlg::OnBeepTagClicked);
    connect(beepPc_, &QCheckBox::clicked, this, &CMotionSensorOptionsDlg::OnBeepPcClicked);
    connect(testAudioButton_, &QPushButton::clicked, this,
            [this] { PlayTestAudio(kSoundAsterisk); });
}

bool CMotionSensorOptionsDlg::AutostopAllowedByDelay() const {
    // Index 0 is the "immediately" entry. A longer delay, or no selection at -1, makes this false
    // whatever the tag beep says.
    return doorDelay_->currentIndex() == 0 && beepTag_->isChecked();
}

void CMotionSensorOptionsDlg::PlaceDelayList() {
    // Switching the mode then moves no control and no button.
    const QSize list = doorDelay_->sizeHint();
    // Read after the caller has set or cleared the title, because the frame's margins follow it.
    const QMargins frame = alertGroup_->contentsMargins();
    QMargins margins = alertMargins_;
    // The top margin makes up what the frame leaves of the band. With a band of 30, a titled frame
    // of 20 gives 10 and an untitled one of 5 gives 25, so the rows begin at 30 either way. The
    // band is at least as high as either frame plus the style's margin, so the result does not
    // fall below that margin.
    margins.setTop(delayBand_ - frame.top());
    alertGroup_->layout()->setContentsMargins(margins);
    // The delay list is in no layout, so the group must be told to stay wide enough for it. The
    // width is reserved in motion mode as well, where the list is hidden.
    alertGroup_->setMinimumWidth(frame.left() + alertMargins_.left() + list.width() +
                                 alertMargins_.right() + frame.right());
    doorDelay_->setGeometry(frame.left() + alertMargins_.left(), 0, list.width(), list.height());
}

// The caption is restored before PlaceDelayList, which measures the frame around it. Disabled and
// hidden controls keep their values and accept still stores them, so a switch to motion mode does
// not lose the door settings.
void CMotionSensorOptionsDlg::ApplyMotionLayout() {
    doorDelay_->hide();
    angle_->setEnabled(false);
    angleLabel_->setEnabled(false);
    alertGroup_->setTitle(QString::fromLatin1(kMotionAlertCaption));
    PlaceDelayList();
    beepTagAutostop_->setEnabled(false);
}

void CMotionSensorOptionsDlg::ApplyDoorLayout() {
    angle_->setEnabled(true);
    angleLabel_->setEnabled(true);
    // Clearing the caption frees the strip at the top of the group for the list.
    alertGroup_->setTitle(QString());
    PlaceDelayList();
    doorDelay_->show();
    // The list was created before the other controls of the group, which puts it beneath them in
    // the stacking order until it is raised.
    doorDelay_->raise();
    beepTagAutostop_->setEnabled(AutostopAllowedByDelay());
}

void CMotionSensorOptionsDlg::OnDelayChanged() {
    beepTagAutostop_->setEnabled(AutostopAllowedByDelay());
}

void CMotionSensorOptionsDlg::OnBeepTagClicked() {
    beepTagAutostop_->setEnabled(beepTag_->isChecked());
}

void CMotionSensorOptionsDlg::OnBeepPcClicked() {
    const bool on = beepPc_->isChecked();
    beepPcLoop_->setEnabled(on);
    volume_->setEnabled(on);
    testAudioButton_->setEnabled(on);
}

void CMotionSensorOptionsDlg::accept() {
    std::string address;
    CTagInfo* record = RecordForOk(&address);
    // Nothing has been written at this point, so a tag that is gone leaves the stored options
    // untouched.
    if (record == nullptr) {
        reject();
        return;
    }
    CMotionSensorOptions& motion = record->motion;
    bool changed = false;
    motion.hmc_email = address;

    motion.hmc_send_email = sendEmail_->isChecked();
    motion.hmc_beep_pc = beepPc_->isChecked();
    motion.hmc_beep_pc_loop = beepPcLoop_->isChecked();
    motion.hmc_beep_pc_vol = volume_->value();
    motion.hmc_beep_tag_autostop = beepTagAutostop_->isChecked();

    // Each setting that feeds changed is compared before it is assigned, since afterwards the
    // difference could no longer be seen. A control that was moved and put back does not count as
    // a change.
    if (doorMode_->isChecked() != motion.hmc_doormode) {
        motion.hmc_doormode = doorMode_->isChecked();
        changed = true;
    }
    motion.hmc_beep_tag = beepTag_->isChecked();
    if (sensitivity_->value() != motion.hmc_sensitivity) {
        motion.hmc_sensitivity = sensitivity_->value();
        changed = true;
    }
    const int32_t interval = SelectedOr(responsiveness_, motion.hmc_interval, 1);
    if (interval != motion.hmc_interval) {
        motion.hmc_interval = interval;
        changed = true;
    }
    motion.hmc_doordelay = SelectedOr(doorDelay_, motion.hmc_doordelay);
    motion.hmc_doorangle = SelectedOr(angle_, motion.hmc_doorangle);

    // Both results are set before QDialog::accept, which emits the dialog's finishing signals.
    sensorConfigChanged_ = changed;
    applyToAll_ = applyToAllCheck_->isChecked();
    QDialog::accept();
}

MotionOptionsResult CMotionSensorOptionsDlg::Run(CTagTable& table, size_t index,
                                                 TestAudioCallback testAudio, QWidget* parent,
                                                 const QUrl& privacyPolicyUrl) {
    // Checked before table[index] is used; a bad index ends without a dialog and with a default
    // result.
    if (index >= table.size()) return {};
    CMotionSensorOptionsDlg dialog(table[index], table.knownEmailAddresses(), std::move(testAudio),
                                   parent, privacyPolicyUrl);
    dialog.SetRecordLocator(LocatorBySlaveId(table, index));
    MotionOptionsResult result;
    result.accepted = dialog.exec() == QDialog::Accepted;
    result.applyToAll = result.accepted && dialog.applyToAll();
    // A record that vanished ends in reject, so the flags are reported as false in that case just
    // as after Cancel.
    result.sensorConfigChanged = result.accepted && dialog.sensorConfigChanged();
    return result;
}

}  // namespace kestrova
