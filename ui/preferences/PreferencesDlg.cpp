// The Preferences dialog; the caller stores what it returns.

#include "ui/preferences/PreferencesDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// Splits a minute of the day into hours and minutes: 1350 becomes 1350 / 60 = 22 and 1350 % 60 =
// 30, so 22:30. QTime is valid only for minutes 0 to 1439.
QTime TimeOf(int minute) {
    return QTime(minute / 60, minute % 60);
}

// The way back from TimeOf: 22:30 gives 22 * 60 + 30 = 1350. Seconds are dropped.
int MinuteOf(const QTime& time) {
    return time.hour() * 60 + time.minute();
}

}  // namespace

CPreferencesDlg::CPreferencesDlg(const Preferences& p, bool trayAvailable, QWidget* parent)
    : QDialog(parent), initial_(p) {
    setWindowTitle("Preferences");

    keepWatching_ = new QCheckBox("&Keep watching when the window is closed", this);
    keepWatching_->setChecked(p.keepWatchingInTray);
    // The disabled state does more than grey the box out: Result reads it to decide whether the
    // stored choice stays untouched.
    keepWatching_->setEnabled(trayAvailable);
    if (!trayAvailable) keepWatching_->setToolTip("The desktop has no tray.");

    auto* notifications = new QGroupBox("Desktop notifications", this);
    // The boxes become children of the group as they are made, and the order of the calls below is
    // also their tab order.
    auto box = [&](const char* text, bool on) {
        auto* check = new QCheckBox(text, notifications);
        check->setChecked(on);
        return check;
    };
    door_ = box("&Doors opened and closed", p.notifyDoor);
    motion_ = box("&Motion", p.notifyMotion);
    missing_ = box("Tags missing and &back in range", p.notifyMissing);
    battery_ = box("Low &batteries", p.notifyBattery);
    stick_ = box("&Stick unplugged and plugged back", p.notifyStick);
    auto* kinds = new QVBoxLayout(notifications);
    for (QCheckBox* check : {door_, motion_, missing_, battery_, stick_}) kinds->addWidget(check);

    auto* quietGroup = new QGroupBox("Quiet hours", this);
    quiet_ = new QCheckBox("&Hold back missing-tag and battery notices and sounds", quietGroup);
    quiet_->setChecked(p.quiet.enabled);
    quietFrom_ = new QTimeEdit(TimeOf(p.quiet.fromMinute), quietGroup);
    quietTo_ = new QTimeEdit(TimeOf(p.quiet.toMinute), quietGroup);
    // Both edits follow the check box. Their first state is set by hand because setChecked above
    // ran before the connection existed, so its signal did not reach them. Switched off, they keep
    // their times, and Result still returns them.
    for (QTimeEdit* edit : {quietFrom_, quietTo_}) {
        edit->setDisplayFormat("HH:mm");
        edit->setEnabled(p.quiet.enabled);
        connect(quiet_, &QCheckBox::toggled, edit, &QWidget::setEnabled);
    }
    auto* fromLabel = new QLabel("&From", quietGroup);
    fromLabel->setBuddy(quietFrom_);
    auto* toLabel = new QLabel("&to", quietGroup);
    toLabel->setBuddy(quietTo_);
    auto* span = new QHBoxLayout;
    span->addWidget(fromLabel);
    span->addWidget(quietFrom_);
    span->addWidget(toLabel);
    span->addWidget(quietTo_);
    span->addStretch(1);
    auto* quietLayout = new QVBoxLayout(quietGroup);
    quietLayout->addWidget(quiet_);
    quietLayout->addLayout(span);
    quietLayout->addWidget(new QLabel("Doors and motion always come through.", quietGroup));

    auto* batteryGroup = new QGroupBox("Battery warning", this);
    threshold_ = new QSpinBox(batteryGroup);
    // The range comes before the value because QSpinBox clamps setValue to the range in force,
    // which is 0 to 99 at first. The special text stands for the minimum, so 0 reads "Off".
    threshold_->setRange(0, kMaxBatteryThreshold);
    threshold_->setSuffix(" %");
    threshold_->setSpecialValueText("Off");
    threshold_->setValue(p.batteryThreshold);
    batteryEmail_ = new QCheckBox("Also send an &e-mail to the tag's alert address", batteryGroup);
    batteryEmail_->setChecked(p.batteryEmail);
    auto* batteryLayout = new QFormLayout(batteryGroup);
    batteryLayout->addRow("Warn &below:", threshold_);
    batteryLayout->addRow(batteryEmail_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(keepWatching_);
    layout->addWidget(notifications);
    layout->addWidget(quietGroup);
    layout->addWidget(batteryGroup);
    layout->addWidget(buttons);
}

// Starts from the copy taken on opening and puts the state of the controls over it. It does not
// look at how the dialog ended, so the caller has to check for OK first.
Preferences CPreferencesDlg::Result() const {
    Preferences p = initial_;
    if (keepWatching_->isEnabled()) p.keepWatchingInTray = keepWatching_->isChecked();
    p.notifyDoor = door_->isChecked();
    p.notifyMotion = motion_->isChecked();
    p.notifyMissing = missing_->isChecked();
    p.notifyBattery = battery_->isChecked();
    p.notifyStick = stick_->isChecked();
    p.quiet.enabled = quiet_->isChecked();
    // The two times are not compared, so a span across midnight is returned as entered: 22:00 to
    // 07:00 gives 1320 and 420.
    p.quiet.fromMinute = MinuteOf(quietFrom_->time());
    p.quiet.toMinute = MinuteOf(quietTo_->time());
    p.batteryThreshold = threshold_->value();
    p.batteryEmail = batteryEmail_->isChecked();
    return p;
}

}  // namespace kestrova
