/*
 * Shows and stores what the PC does when a tag goes missing: whether to send an email, to which
 * address, and whether to play a sound and how loudly. Run builds the dialog on one record, the
 * constructor copies that record into the controls, and accept copies the controls back to the
 * record that the locator finds. The shared controls are created through the base class, so
 * BuildControls has to run before anything is filled in. Cancel leaves the record as it was.
 */
#include "ui/options/BasicTagOptionsDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "platform/Sound.h"

namespace kestrova {

CBasicTagOptionsDlg::CBasicTagOptionsDlg(CTagInfo& record,
                                         std::set<std::string>& knownEmailAddresses,
                                         TestAudioCallback testAudio, QWidget* parent,
                                         const QUrl& privacyPolicyUrl)
    : CTagOptionsDialog(record, knownEmailAddresses, std::move(testAudio), parent) {
    setWindowTitle(QStringLiteral("Basic Tag Options"));
    BuildControls(privacyPolicyUrl);

    const CBasicTagOptions& basic = record.basic;
    SetUpTrackbar(volume_, 255, basic.beep_pc_vol);
    // With no basic address stored, the box opens on the one from the motion options.
    email_->Fill(knownEmailAddresses_, basic.email, record.motion.hmc_email);
    sendEmail_->setChecked(basic.send_email);
    beepPc_->setChecked(basic.beep_pc);
}

void CBasicTagOptionsDlg::BuildControls(const QUrl& privacyPolicyUrl) {
    group_ = new QGroupBox(QStringLiteral("Notification When Tag is Missing"), this);
    group_->setObjectName(ControlName(kIdGroup));
    BuildAlertControls(group_, QStringLiteral("&Beep at Kestrova (PC) side"), privacyPolicyUrl);

    auto* grid = new QGridLayout(group_);
    AddAlertControls(grid, 0);
    grid->setColumnStretch(2, 1);

    QHBoxLayout* bottom = BuildButtonRow();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group_);
    layout->addLayout(bottom);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    setTabOrder(sendEmail_, email_);
    setTabOrder(email_, privacyPolicy_);
    setTabOrder(privacyPolicy_, beepPc_);
    setTabOrder(beepPc_, volume_);
    setTabOrder(volume_, testAudioButton_);
    setTabOrder(testAudioButton_, applyToAllCheck_);
    setTabOrder(applyToAllCheck_, ok_);
    setTabOrder(ok_, cancel_);

    connect(beepPc_, &QCheckBox::clicked, this, &CBasicTagOptionsDlg::OnBeepPcClicked);
    connect(testAudioButton_, &QPushButton::clicked, this, [this] { PlayTestAudio(kSoundHand); });
}

void CBasicTagOptionsDlg::OnBeepPcClicked() {
    const bool on = beepPc_->isChecked();
    volume_->setEnabled(on);
    testAudioButton_->setEnabled(on);
}

void CBasicTagOptionsDlg::accept() {
    std::string address;
    CTagInfo* record = RecordForOk(&address);
    // The locator gives null when the tag left the table while the dialog was open; ending as
    // Cancel makes Run report accepted as false.
    if (record == nullptr) {
        reject();
        return;
    }
    CBasicTagOptions& basic = record->basic;
    basic.email = address;
    basic.send_email = sendEmail_->isChecked();
    basic.beep_pc = beepPc_->isChecked();
    applyToAll_ = applyToAllCheck_->isChecked();
    basic.beep_pc_vol = volume_->value();
    // The base version is named explicitly, since a plain accept() would call this override again.
    QDialog::accept();
}

BasicOptionsResult CBasicTagOptionsDlg::Run(CTagTable& table, size_t index,
                                            TestAudioCallback testAudio, QWidget* parent,
                                            const QUrl& privacyPolicyUrl) {
    if (index >= table.size()) return {};
    CBasicTagOptionsDlg dialog(table[index], table.knownEmailAddresses(), std::move(testAudio),
                               parent, privacyPolicyUrl);
    // exec runs an event loop during which the table could change, so OK looks the record up by
    // slave id instead of relying on the reference taken above.
    dialog.SetRecordLocator(LocatorBySlaveId(table, index));
    BasicOptionsResult result;
    result.accepted = dialog.exec() == QDialog::Accepted;
    result.applyToAll = result.accepted && dialog.applyToAll();
    return result;
}

}  // namespace kestrova
