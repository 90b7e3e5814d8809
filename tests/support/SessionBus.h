#pragma once

// A private session bus for one test (dbus-daemon --session in the test's own folder), and
// kestrova-ctl run on it.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PrivateEnvironment.h"
#include "tests/support/TestFiles.h"

namespace kestrova::test {

inline bool HaveDbusDaemon() {
    return CPrivateBus::Installed();
}

// Starts the bus; `childEnv` becomes `env`'s child environment with the bus as session bus.
inline ::testing::AssertionResult StartSessionBus(const CPrivateEnvironment& env, CPrivateBus& bus,
                                                  QProcessEnvironment& childEnv) {
    if (!bus.Start(env.ChildEnvironment(), env.FilePath("bus")))
        return ::testing::AssertionFailure() << "dbus-daemon did not start";
    childEnv = env.ChildEnvironment();
    childEnv.insert("DBUS_SESSION_BUS_ADDRESS", bus.Address());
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
