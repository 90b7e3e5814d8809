#pragma once

// The account dialog: create an account on the online service, change the current one's e-mail
// or password, take over an existing account without asking the service, or switch the online
// features off. It edits the caller's account strings and don't-connect flag in place.

#include <QDialog>
#include <QUrl>
#include <memory>
#include <set>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QPushButton;

namespace kestrova {

class CAccountRequest;
struct CAccountReply;

inline constexpr const char* kAccountDlgCaption = "Create a Skyledger Account";
inline constexpr const char* kTextCreateAccount = "Create Account";
inline constexpr const char* kTextUpdateAccount = "Update Account";
inline constexpr const char* kTextCancel = "Cancel";
inline constexpr const char* kTextEmailLabel = "Email: ";
inline constexpr const char* kTextPasswordLabel = "&Password: ";
inline constexpr const char* kTextConfirmLabel = "&Confirm Password:";
inline constexpr const char* kTextCreateInvitation =
    "Create a Skyledger account to see your tags and control them from anywhere through the "
    "Skyledger web site.";
inline constexpr const char* kTextUpdateInvitation =
    "Update your Skyledger account email or password here.";
inline constexpr const char* kTextPasswordUnreadable =
    "The saved Skyledger password could not be read on this computer. Enter it again to log in.";
inline constexpr const char* kTextDontConnect = "&Don't connect to Skyledger.";
inline constexpr const char* kTextExistingAccount = "Login Using Existing Account";
inline constexpr const char* kTextPrivacyPolicy = "Privacy Policy";
// The service's privacy-policy page, on the service host.
inline constexpr const char* kPrivacyPolicyPath = "/privacy.aspx";

// Object names of the controls, for tests and accessibility tools.
inline constexpr const char* kAccountButtonName = "accountButton";
inline constexpr const char* kCancelButtonName = "cancelButton";
inline constexpr const char* kEmailBoxName = "emailBox";
inline constexpr const char* kPasswordEditName = "passwordEdit";
inline constexpr const char* kConfirmEditName = "confirmEdit";
inline constexpr const char* kInvitationTextName = "invitationText";
inline constexpr const char* kReasonTextName = "reasonText";
inline constexpr const char* kDontConnectCheckName = "dontConnectCheck";
inline constexpr const char* kExistingAccountButtonName = "existingAccountButton";
inline constexpr const char* kPrivacyPolicyLinkName = "privacyPolicyLink";

QUrl PrivacyPolicyUrl(const QUrl& serviceUrl);

class CAccountDlg final : public QDialog {
public:
    // The mode follows `email` now: empty = create an account, otherwise update that one (with
    // `password` as its current password). On acceptance (result 1) `email` and `password` hold
    // the new values; `dontConnect` becomes the check box's state whenever the dialog closes.
    // Every reference must outlive the dialog.
    CAccountDlg(std::string& email, std::string& password,
                const std::set<std::string>& knownAddresses, bool& dontConnect,
                QNetworkAccessManager& network, const QUrl& serviceUrl, QWidget* parent);
    ~CAccountDlg() override;

    // The stored password could not be read: a line says so, and "Update Account" names the
    // password typed now as the current one (the account's password is what is lost). Before
    // the dialog is shown.
    void SetPasswordUnreadable();

    bool UpdateMode() const { return updateMode_; }
    // A CreateAccount or UpdateAccount request is under way; the dialog takes no input.
    bool Busy() const { return busy_; }
    QUrl PrivacyUrl() const { return privacyUrl_; }

    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Validate();
    void OnAccountButton();
    void OnExistingAccount();
    void OnReply(const CAccountReply& reply, const std::string& newEmail,
                 const std::string& newPassword);
    void SetBusy(bool busy);
    void Warn(const QString& text, const char* caption);

    std::string& email_;
    std::string& password_;
    bool& dontConnect_;
    // The account as it was when the dialog opened: what UpdateAccount names first.
    const std::string openEmail_;
    const std::string openPassword_;
    const bool updateMode_;
    QUrl privacyUrl_;
    bool busy_ = false;
    bool minimumSet_ = false;
    bool passwordUnreadable_ = false;

    std::unique_ptr<CAccountRequest> request_;
    QComboBox* emailBox_ = nullptr;
    QLineEdit* passwordEdit_ = nullptr;
    QLineEdit* confirmEdit_ = nullptr;
    QLabel* invitation_ = nullptr;
    QLabel* reason_ = nullptr;
    QCheckBox* dontConnectCheck_ = nullptr;
    QPushButton* accountButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* existingButton_ = nullptr;
    QLabel* privacyLink_ = nullptr;
};

}  // namespace kestrova
