#include "ui/options/BasicTagOptionsDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "platform/Sound.h"

namespace kestrova {

namespace {

QString ControlName(int id) {
    return QStringLiteral("c%1").arg(id);
}

}  // namespace

CBasicTagOptionsDlg::CBasicTagOptionsDlg(CTagInfo& record,
                                         std::set<std::string>& knownEmailAddresses,
                                         TestAudioCallback testAudio, QWidget* parent,
                                         const QUrl& privacyPolicyUrl)
    : QDialog(parent),
      record_(&record),
      knownEmailAddresses_(knownEmailAddresses),
      testAudio_(std::move(testAudio)) {
    setWindowTitle(QStringLiteral("Basic Tag Options"));
    BuildControls(privacyPolicyUrl);

    const CBasicTagOptions& basic = record.basic;
    SetUpTrackbar(volume_, 255, basic.beep_pc_vol);
    email_->Fill(knownEmailAddresses_, basic.email, record.motion.hmc_email);
    sendEmail_->setChecked(basic.send_email);
    beepPc_->setChecked(basic.beep_pc);
}

void CBasicTagOptionsDlg::BuildControls(const QUrl& privacyPolicyUrl) {
    group_ = new QGroupBox(QStringLiteral("Notification When Tag is Missing"), this);
    group_->setObjectName(ControlName(kIdGroup));

    sendEmail_ = new QCheckBox(QStringLiteral("Send &email to:"), group_);
    sendEmail_->setObjectName(ControlName(kIdSendEmail));
    email_ = new CEmailCombo(group_);
    email_->setObjectName(ControlName(kIdEmail));
    privacyPolicy_ = new CHyperlinkLabel(QStringLiteral("Privacy Policy"), group_);
    privacyPolicy_->setObjectName(ControlName(kIdPrivacyPolicy));
    privacyPolicy_->SetUrl(privacyPolicyUrl);

    beepPc_ = new QCheckBox(QStringLiteral("&Beep at Kestrova (PC) side"), group_);
    beepPc_->setObjectName(ControlName(kIdBeepPc));
    auto* volumeLabel = new QLabel(QStringLiteral("&Volume:"), group_);
    volume_ = new QSlider(Qt::Horizontal, group_);
    volume_->setObjectName(ControlName(kIdVolume));
    volumeLabel->setBuddy(volume_);
    testAudioButton_ = new QPushButton(QStringLiteral("&Test Audio"), group_);
    testAudioButton_->setObjectName(ControlName(kIdTestAudio));
    testAudioButton_->setAutoDefault(false);

    auto* grid = new QGridLayout(group_);
    grid->addWidget(sendEmail_, 0, 0, 1, 2);
    grid->addWidget(email_, 0, 2, 1, 2);
    grid->addWidget(privacyPolicy_, 1, 2, 1, 2, Qt::AlignLeft);
    grid->addWidget(beepPc_, 2, 0, 1, 4);
    grid->addItem(new QSpacerItem(16, 0, QSizePolicy::Fixed), 3, 0);
    grid->addWidget(volumeLabel, 3, 1);
    grid->addWidget(volume_, 3, 2);
    grid->addWidget(testAudioButton_, 3, 3);
    grid->setColumnStretch(2, 1);

    applyToAllCheck_ = new QCheckBox(QStringLiteral("&Apply to All Tags"), this);
    applyToAllCheck_->setObjectName(ControlName(kIdApplyToAll));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(ControlName(kIdOk));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(ControlName(kIdCancel));
    cancel->setAutoDefault(false);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(applyToAllCheck_);
    bottom->addStretch(1);
    bottom->addWidget(ok);
    bottom->addWidget(cancel);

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
    setTabOrder(applyToAllCheck_, ok);
    setTabOrder(ok, cancel);

    connect(beepPc_, &QCheckBox::clicked, this, &CBasicTagOptionsDlg::OnBeepPcClicked);
    connect(testAudioButton_, &QPushButton::clicked, this, &CBasicTagOptionsDlg::OnTestAudio);
    connect(ok, &QPushButton::clicked, this, &CBasicTagOptionsDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CBasicTagOptionsDlg::reject);
}

void CBasicTagOptionsDlg::SetUrlOpener(UrlOpener opener) {
    privacyPolicy_->SetOpener(std::move(opener));
}

void CBasicTagOptionsDlg::OnBeepPcClicked() {
    const bool on = beepPc_->isChecked();
    volume_->setEnabled(on);
    testAudioButton_->setEnabled(on);
}

void CBasicTagOptionsDlg::OnTestAudio() {
    if (testAudio_) testAudio_(kSoundHand, volume_->value());
}

void CBasicTagOptionsDlg::accept() {
    CTagInfo* record = locate_ ? locate_() : record_;
    if (record == nullptr) {
        reject();
        return;
    }
    const std::string address = email_->StoredText();
    knownEmailAddresses_.insert(address);
    CBasicTagOptions& basic = record->basic;
    basic.email = address;
    basic.send_email = sendEmail_->isChecked();
    basic.beep_pc = beepPc_->isChecked();
    applyToAll_ = applyToAllCheck_->isChecked();
    basic.beep_pc_vol = volume_->value();
    QDialog::accept();
}

BasicOptionsResult CBasicTagOptionsDlg::Run(CTagTable& table, size_t index,
                                            TestAudioCallback testAudio, QWidget* parent,
                                            const QUrl& privacyPolicyUrl) {
    if (index >= table.size()) return {};
    const int slaveId = table[index].ID;
    CBasicTagOptionsDlg dialog(table[index], table.knownEmailAddresses(), std::move(testAudio),
                               parent, privacyPolicyUrl);
    dialog.SetRecordLocator([&table, slaveId]() -> CTagInfo* {
        const auto found = table.FindBySlaveId(slaveId);
        return found ? found->record : nullptr;
    });
    BasicOptionsResult result;
    result.accepted = dialog.exec() == QDialog::Accepted;
    result.applyToAll = result.accepted && dialog.applyToAll();
    return result;
}

}  // namespace kestrova
