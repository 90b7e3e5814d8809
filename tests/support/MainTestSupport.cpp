/*
 * Rejects modal dialogs from a polling timer, so that a test need not answer them, and builds main
 * window options with simulated sticks and a sound player that only counts.
 */
#include "tests/support/MainTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QtTest/QTest>

namespace kestrova::test {

CModalCloser::CModalCloser(std::function<bool(const QWidget*)> keep) {
    QObject::connect(&timer_, &QTimer::timeout, [this, keep = std::move(keep)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // `keep` must hold a callable; it is reached only once a modal dialog is up.
        if (!dialog || keep(dialog)) return;
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            messageBoxes << box->text();
            box->reject();
        } else {
            cancelled << dialog->windowTitle();
            dialog->reject();
        }
    });
    // A dialog's exec() runs a nested event loop, where this timer still fires; each tick rejects
    // at most one, the innermost first.
    timer_.start(20);
}

CModalCloser::~CModalCloser() = default;

MainDlgOptions QuietWindowOptions(const QString& dataPath, const CPrivateEnvironment& env) {
    MainDlgOptions options;
    options.dataPath = dataPath.toStdString();
    options.devices = std::make_unique<CSystemHidSource>(env.SimDir().toStdString(), false);
    options.sound = std::make_unique<CCountingSound>();
    options.watchDevices = false;
    UseTestSeams(options);
    return options;
}

}  // namespace kestrova::test
