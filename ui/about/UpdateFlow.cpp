/*
 * Takes an update offer from the dialog to the running installer, and ends open dialogs and menus
 * when a window has to close. RunUpdateOffer goes strictly in order: download, signature check,
 * execute right, start, and only then the closing of all copies. Each step that fails returns its
 * own outcome and skips the later ones. RejectOtherDialogs and CloseOpenMenus work on the
 * application's current windows and share no state with the offer.
 */
#include "ui/about/UpdateFlow.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <cstring>
#include <filesystem>

#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "platform/InstanceChannel.h"
#include "platform/Processes.h"

namespace kestrova {

QString RefusedUpdateText(SignatureCheck check) {
    switch (check) {
        case SignatureCheck::Missing:
            return "The downloaded update has no signature from the publisher of Kestrova. It "
                   "was not installed.";
        case SignatureCheck::NoPublisherKey:
            return "This copy of Kestrova has no publisher key to check updates with. The "
                   "update was not installed.";
        case SignatureCheck::Unreadable:
            return "The downloaded update could not be read. It was not installed.";
        // Invalid takes the general text below; Valid is listed only to complete the switch, as
        // the caller asks for a text after a failed check.
        case SignatureCheck::Invalid:
        case SignatureCheck::Valid:
            break;
    }
    return "The downloaded update is not signed by the publisher of Kestrova. It was not "
           "installed.";
}

QString StartFailedText(int error) {
    return QString("The downloaded update could not be started: %1")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

namespace {

void Warn(const UpdateEnvironment& environment, QWidget* owner, const QString& text) {
    if (environment.warn) {
        environment.warn(owner, text);
    } else {
        QMessageBox::warning(owner, kUpdateCaption, text);
    }
}

// The folder may have existed before and hold other files, so it goes only when empty. The
// error_code overloads turn a failure into a quiet no-op instead of an exception.
void RemoveDownload(const std::string& path) {
    RemoveFile(path);
    std::error_code error;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (std::filesystem::is_empty(folder, error) && !error) std::filesystem::remove(folder, error);
}

}  // namespace

UpdateOutcome RunUpdateOffer(QWidget* owner, const VersionOffer& offer, bool userAsked,
                             const UpdateEnvironment& environment) {
    QPointer<QWidget> guard(owner);
    std::string path;
    QByteArray signature;
    {
        CUpdateChecker checker(offer, environment, owner);
        // The dialog is built even when it stays hidden, because its constructor reads the stored
        // setting. A request by the user overrides that setting.
        if (!userAsked && !checker.AutoCheck()) return UpdateOutcome::NotShown;
        if (checker.exec() == 0) return UpdateOutcome::NotDownloaded;
        // Copied out because the dialog is destroyed at the end of this block, before the check
        // and its warnings.
        path = checker.DownloadPath().toStdString();
        signature = checker.Signature();
    }
    // Null if the owner was destroyed meanwhile, so no dangling pointer is passed on as parent of
    // the warnings.
    QWidget* parent = guard.data();

    std::string key = environment.publicKeyPem ? *environment.publicKeyPem : PublisherPublicKey();
    SignatureCheck check = VerifyFileSignature(
        path, std::string_view(signature.constData(), static_cast<size_t>(signature.size())), key);
    if (check != SignatureCheck::Valid) {
        DebugLog("Update refused: signature check %d\n", static_cast<int>(check));
        // Deleted before the warning, so the refused file does not lie there while the box waits
        // for the user.
        RemoveDownload(path);
        Warn(environment, parent, RefusedUpdateText(check));
        return UpdateOutcome::Refused;
    }

    // Both calls report 0 for success, and the program is started only if the first one succeeded.
    int error = MakePrivateExecutable(path);
    if (error == 0) {
        error = environment.start ? environment.start(path, {"/Update"})
                                  : StartDetachedProgram(path, {"/Update"});
    }
    if (error != 0) {
        // Nothing closes: without an installer the copies would only go away.
        DebugLog("Update: cannot start %s: %d\n", path.c_str(), error);
        Warn(environment, parent, StartFailedText(error));
        return UpdateOutcome::StartFailed;
    }
    CloseAllInstances(environment.closeTimeoutMs, environment.instanceFolder);
    return UpdateOutcome::Started;
}

void CloseOpenMenus() {
    // An open menu runs the innermost loop; closed, it chooses nothing.
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        if (QApplication::activePopupWidget() == popup) break;  // it would not close
    }
}

void RejectOtherDialogs(const QWidget* keep) {
    CloseOpenMenus();
    // The innermost modal dialog first, so each nested loop can unwind.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog || dialog == keep) break;
        // A dialog may refuse: CAccountDlg ignores reject() while its request runs. It then stays
        // the active modal widget, and the test below ends the loop instead of spinning.
        dialog->reject();
        if (QApplication::activeModalWidget() == modal) break;  // it would not close
    }
    // Catches what the modal loop left, such as a visible modeless dialog or one beneath `keep`.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog != keep && dialog->isVisible()) dialog->reject();
    }
}

}  // namespace kestrova
