/*
 * Asks for an e-mail address and password, then creates or updates the online account, or takes
 * the entries as an existing account without asking the service. OnAccountButton sends the
 * request, SetBusy locks the input while it runs, and OnReply either accepts the dialog or warns
 * and leaves it open for another try. email_ and password_ are assigned only right before
 * accept(), so cancelling leaves them alone, whereas dontConnect_ is written on every close.
 */
#include "ui/account/AccountDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "online/AccountRequest.h"
#include "online/OnlineTexts.h"
#include "online/ServiceAddress.h"

namespace kestrova {
namespace {

QString FromText(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

QUrl PrivacyPolicyUrl(const QUrl& serviceUrl) {
    return ServiceRequestUrl(serviceUrl, kPrivacyPolicyPath);
}

CAccountDlg::CAccountDlg(std::string& email, std::string& password,
                         const std::set<std::string>& knownAddresses, bool& dontConnect,
                         QNetworkAccessManager& network, const QUrl& serviceUrl, QWidget* parent)
    : QDialog(parent),
      email_(email),
      password_(password),
      dontConnect_(dontConnect),
      openEmail_(email),
      openPassword_(password),
      updateMode_(!email.empty()),
      privacyUrl_(PrivacyPolicyUrl(serviceUrl)),
      request_(std::make_unique<CAccountRequest>(network, serviceUrl)) {
    setWindowTitle(kAccountDlgCaption);

    // The mode is fixed at construction: an address passed in means update, an empty one means
    // create. It selects the texts here and the request in OnAccountButton.
    invitation_ = new QLabel(updateMode_ ? kTextUpdateInvitation : kTextCreateInvitation, this);
    invitation_->setObjectName(kInvitationTextName);
    invitation_->setWordWrap(true);
    reason_ = new QLabel(kTextPasswordUnreadable, this);
    reason_->setObjectName(kReasonTextName);
    reason_->setWordWrap(true);
    reason_->setVisible(false);

    emailBox_ = new QComboBox(this);
    emailBox_->setObjectName(kEmailBoxName);
    emailBox_->setEditable(true);
    // Keeps Enter in the edit field from adding the typed text to the list.
    emailBox_->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string& address : knownAddresses) emailBox_->addItem(FromText(address));
    // The address passed in wins; otherwise the first known one is shown. The set is sorted, so
    // "b@x" and "a@x" offer "a@x".
    if (!openEmail_.empty()) {
        emailBox_->setEditText(FromText(openEmail_));
    } else if (emailBox_->count() > 0) {
        emailBox_->setCurrentIndex(0);
    } else {
        emailBox_->setEditText(QString());
    }

    passwordEdit_ = new QLineEdit(this);
    passwordEdit_->setObjectName(kPasswordEditName);
    passwordEdit_->setEchoMode(QLineEdit::Password);
    confirmEdit_ = new QLineEdit(this);
    confirmEdit_->setObjectName(kConfirmEditName);
    confirmEdit_->setEchoMode(QLineEdit::Password);
    // Both fields get the same text, so an unchanged password passes the comparison in
    // OnAccountButton.
    passwordEdit_->setText(FromText(openPassword_));
    confirmEdit_->setText(FromText(openPassword_));

    auto* emailLabel = new QLabel(kTextEmailLabel, this);
    emailLabel->setBuddy(emailBox_);
    auto* passwordLabel = new QLabel(kTextPasswordLabel, this);
    passwordLabel->setBuddy(passwordEdit_);
    auto* confirmLabel = new QLabel(kTextConfirmLabel, this);
    confirmLabel->setBuddy(confirmEdit_);
    auto* form = new QFormLayout;
    form->addRow(emailLabel, emailBox_);
    form->addRow(passwordLabel, passwordEdit_);
    form->addRow(confirmLabel, confirmEdit_);

    dontConnectCheck_ = new QCheckBox(this);
    dontConnectCheck_->setObjectName(kDontConnectCheckName);
    dontConnectCheck_->setChecked(dontConnect_);
    dontConnectCheck_->setText(kTextDontConnect);

    existingButton_ = new QPushButton(kTextExistingAccount, this);
    existingButton_->setObjectName(kExistingAccountButtonName);
    // Push buttons in a dialog are auto-default and would take over Enter once focused. With this
    // off here and on Cancel, Enter stays with the account button.
    existingButton_->setAutoDefault(false);

    privacyLink_ = new QLabel(this);
    privacyLink_->setObjectName(kPrivacyPolicyLinkName);
    privacyLink_->setTextFormat(Qt::RichText);
    // Both values go into one arg() call: a URL can contain sequences such as "%20", which a
    // second, chained arg() would take for a placeholder. The HTML escaping is still needed after
    // URL encoding, which leaves "&" as it is.
    privacyLink_->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                              .arg(privacyUrl_.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                   QString(kTextPrivacyPolicy)));
    privacyLink_->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                          Qt::LinksAccessibleByKeyboard);
    // With this off, the label emits linkActivated instead of opening the link itself, which the
    // handler below depends on.
    privacyLink_->setOpenExternalLinks(false);
    privacyLink_->setToolTip(privacyUrl_.toString());
    // Always the address we built, whatever the label's text was made to hold.
    connect(privacyLink_, &QLabel::linkActivated, this,
            [this] { QDesktopServices::openUrl(privacyUrl_); });

    accountButton_ = new QPushButton(updateMode_ ? kTextUpdateAccount : kTextCreateAccount, this);
    accountButton_->setObjectName(kAccountButtonName);
    accountButton_->setDefault(true);
    cancelButton_ = new QPushButton(kTextCancel, this);
    cancelButton_->setObjectName(kCancelButtonName);
    cancelButton_->setAutoDefault(false);

    auto* existingRow = new QHBoxLayout;
    existingRow->addWidget(existingButton_);
    existingRow->addStretch(1);
    existingRow->addWidget(privacyLink_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(accountButton_);
    buttons->addWidget(cancelButton_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(invitation_);
    layout->addWidget(reason_);
    layout->addLayout(form);
    layout->addWidget(dontConnectCheck_);
    layout->addLayout(existingRow);
    layout->addLayout(buttons);
    setMinimumWidth(380);

    // Picking an address from the list and editing the confirmation leave the buttons as they
    // are; typing in the e-mail field and any change of the password re-check them.
    connect(emailBox_->lineEdit(), &QLineEdit::textEdited, this, [this] { Validate(); });
    connect(passwordEdit_, &QLineEdit::textChanged, this, [this] { Validate(); });
    connect(accountButton_, &QPushButton::clicked, this, [this] { OnAccountButton(); });
    connect(existingButton_, &QPushButton::clicked, this, [this] { OnExistingAccount(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { reject(); });

    // The fields were filled before the signals were connected, so the buttons need this first
    // check.
    Validate();
}

// Besides showing the reason, this changes what OnAccountButton sends as the current password.
void CAccountDlg::SetPasswordUnreadable() {
    passwordUnreadable_ = true;
    reason_->setVisible(true);
    passwordEdit_->setFocus();
}

// The request goes first because its callback captures this dialog. The override cursor belongs to
// the whole application and would stay a wait cursor if the dialog ended in the middle of a
// request.
CAccountDlg::~CAccountDlg() {
    request_.reset();
    if (busy_) QApplication::restoreOverrideCursor();
}

// A rough test only: "a@b" with "abc" enables both buttons, with "ab" neither. SetBusy(false) also
// uses it to bring the buttons back in the right state.
void CAccountDlg::Validate() {
    bool usable = emailBox_->currentText().contains('@') && passwordEdit_->text().size() > 2;
    accountButton_->setEnabled(usable);
    existingButton_->setEnabled(usable);
}

void CAccountDlg::OnExistingAccount() {
    if (busy_) return;
    // No request: the login that follows finds out whether the account is good.
    email_ = emailBox_->currentText().toStdString();
    password_ = passwordEdit_->text().toStdString();
    accept();
}

void CAccountDlg::OnAccountButton() {
    if (busy_) return;
    // Checked only on this path; OnExistingAccount does not look at the confirmation field.
    if (passwordEdit_->text() != confirmEdit_->text()) {
        Warn(kTextPasswordMismatch, kCaptionRegistration);
        return;
    }
    std::string newEmail = emailBox_->currentText().toStdString();
    std::string newPassword = passwordEdit_->text().toStdString();
    // An empty address closes the dialog with empty account data and sends no request.
    if (newEmail.empty()) {
        email_ = newEmail;
        password_ = newPassword;
        accept();
        return;
    }
    // The entries are captured by value, so OnReply stores exactly what was sent, whatever the
    // fields hold by then.
    auto done = [this, newEmail, newPassword](const CAccountReply& reply) {
        OnReply(reply, newEmail, newPassword);
    };
    // When the stored password could not be read, the typed one is sent as both current and new
    // password, so it has to be the one the account already has.
    const std::string& currentPassword = passwordUnreadable_ ? newPassword : openPassword_;
    bool started = updateMode_ ? request_->UpdateAccount(openEmail_, currentPassword, newEmail,
                                                         newPassword, std::move(done))
                               : request_->CreateAccount(newEmail, newPassword, std::move(done));
    // A request that did not start leaves the dialog usable. The reply is expected only after the
    // call above has returned: SetBusy(false) in OnReply has to follow this line, or the dialog
    // would stay locked.
    if (started) SetBusy(true);
}

void CAccountDlg::OnReply(const CAccountReply& reply, const std::string& newEmail,
                          const std::string& newPassword) {
    // Unlocked before the outcome is handled, so a warning appears with the normal cursor and the
    // user can correct the entries afterwards.
    SetBusy(false);
    if (!reply.answered) {
        Warn(FromText(FormatInternetError(reply.errorCode, reply.errorMessage)),
             kCaptionAccountConnectError);
        return;
    }
    if (reply.Accepted()) {
        email_ = newEmail;
        password_ = newPassword;
        accept();
        return;
    }
    Warn(FromText(FormatHttpErrorBox(reply.text, reply.httpStatus)), kCaptionAccountServerError);
}

void CAccountDlg::SetBusy(bool busy) {
    // Override cursors form a stack, so each set needs exactly one restore; ignoring a repeated
    // state keeps them paired.
    if (busy == busy_) return;
    busy_ = busy;
    // Like a dialog waiting for its answer: no input, but it still paints.
    for (QWidget* control :
         std::initializer_list<QWidget*>{emailBox_, passwordEdit_, confirmEdit_, dontConnectCheck_,
                                         cancelButton_, privacyLink_}) {
        control->setEnabled(!busy);
    }
    if (busy) {
        // The two action buttons are kept out of the loop above because on release Validate()
        // decides whether they may be enabled.
        accountButton_->setEnabled(false);
        existingButton_->setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
        Validate();
    }
}

void CAccountDlg::Warn(const QString& text, const char* caption) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, this);
    // The service's reply may be an HTML error page: show it as the text it is.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void CAccountDlg::reject() {
    // Escape and the close button wait for the answer like every other input.
    if (busy_) return;
    QDialog::reject();
}

void CAccountDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The wrapped invitation asks for no height of its own: made smaller than it opens, the
    // dialog would cut it and squeeze the fields under it.
    if (!minimumSet_) {
        // Done on the first show only; otherwise a size the user had enlarged would become the
        // minimum at a later one.
        minimumSet_ = true;
        setMinimumSize(size());
    }
}

// accept() and reject() both end here, so the check box counts even when the user cancels.
void CAccountDlg::done(int result) {
    dontConnect_ = dontConnectCheck_->isChecked();
    QDialog::done(result);
}

}  // namespace kestrova
