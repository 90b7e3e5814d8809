#pragma once

// A private session bus for one test (dbus-daemon --session in the test's own folder), and
// kestrova-ctl run on it.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/MainTestSupport.h"
#include "tests/support/PrivateEnvironment.h"
#include "tests/support/TestFiles.h"

namespace kestrova::test {

inline bool HaveDbusDaemon() {
    return !QStandardPaths::findExecutable("dbus-daemon").isEmpty();
}

// Starts the bus; `childEnv` becomes `env`'s child environment with the bus as session bus.
inline ::testing::AssertionResult StartSessionBus(const CPrivateEnvironment& env,
                                                  std::unique_ptr<CChildProcess>& bus,
                                                  QProcessEnvironment& childEnv) {
    bus = std::make_unique<CChildProcess>(env.ChildEnvironment());
    if (!bus->Start("dbus-daemon",
                    {"--session", "--nofork", "--print-address",
                     "--address=unix:path=" + env.FilePath("bus")},
                    "unix:path="))
        return ::testing::AssertionFailure() << "dbus-daemon did not start: " << bus->output;
    if (!WaitFor([&] { return bus->output.find('\n') != std::string::npos; }))
        return ::testing::AssertionFailure() << "dbus-daemon printed no address: " << bus->output;
    const std::string address = bus->output.substr(bus->output.find("unix:path="));
    childEnv = env.ChildEnvironment();
    childEnv.insert("DBUS_SESSION_BUS_ADDRESS",
                    QString::fromStdString(address.substr(0, address.find('\n'))));
    return ::testing::AssertionSuccess();
}

struct CtlRun {
    int exitCode = -1;  // -1: it did not end normally in time
    QString out, err;
};

inline CtlRun RunCtl(const QProcessEnvironment& environment, const QStringList& arguments) {
    QProcess ctl;
    ctl.setProcessEnvironment(environment);
    ctl.start(BuildPath("tools/kestrova-ctl/kestrova-ctl"), arguments);
    CtlRun run;
    if (!ctl.waitForFinished(kWaitMs)) return run;
    run.exitCode = ctl.exitStatus() == QProcess::NormalExit ? ctl.exitCode() : -1;
    run.out = QString::fromLocal8Bit(ctl.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(ctl.readAllStandardError());
    return run;
}

}  // namespace kestrova::test
