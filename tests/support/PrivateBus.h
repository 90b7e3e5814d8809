#pragma once

// A session bus of the test's own: dbus-daemon on a socket in the test's folder, stopped with
// the object.

#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"

namespace kestrova::test {

class CPrivateBus {
public:
    static bool Installed() { return !QStandardPaths::findExecutable("dbus-daemon").isEmpty(); }

    // False when it did not come up (failures only).
    bool Start(const QProcessEnvironment& environment, const QString& socketPath) {
        daemon_ = std::make_unique<CChildProcess>(environment);
        // The address line ends with the guid; its newline shows it is whole.
        if (!daemon_->Start(
                "dbus-daemon",
                {"--session", "--nofork", "--print-address", "--address=unix:path=" + socketPath},
                "unix:path="))
            return false;
        const size_t begin = daemon_->output.find("unix:path=");
        while (daemon_->output.find('\n', begin) == std::string::npos) {
            if (!daemon_->Running() || !daemon_->WaitForOutput()) return false;
        }
        const size_t end = daemon_->output.find('\n', begin);
        address_ = QString::fromStdString(daemon_->output.substr(begin, end - begin));
        return true;
    }
    const QString& Address() const { return address_; }

private:
    std::unique_ptr<CChildProcess> daemon_;
    QString address_;
};

}  // namespace kestrova::test
