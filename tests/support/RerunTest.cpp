/*
 * Starts the test program a second time, filtered to the test that is running, and turns the
 * child's exit and merged output into a RerunResult. The variable put into the child's environment
 * is what InRerun looks for, so a test can tell the child's pass from the parent's and does not
 * start itself again.
 */
#include "tests/support/RerunTest.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QString>

namespace kestrova::test {

bool InRerun() {
    return qEnvironmentVariableIsSet(kRerunVariable);
}

RerunResult RerunThisTest(const RerunOptions& options) {
    RerunResult result;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter =
        QStringLiteral("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name());
    // Resolved here, since unshare would find itself behind /proc/self/exe.
    QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    QString program = self;
    QStringList arguments{filter};
    if (options.ownMountNamespace) {
        program = QStringLiteral("unshare");
        arguments = QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                QStringLiteral("private")};
        // Without root, a mount namespace needs a user namespace in which the caller is mapped to
        // root.
        if (geteuid() != 0)
            arguments << QStringLiteral("--user") << QStringLiteral("--map-root-user");
        arguments << self << filter;
    }
    QProcess process;
    QProcessEnvironment environment = options.environment;
    environment.insert(kRerunVariable, QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (options.asNobody && geteuid() == 0) {
        process.setChildProcessModifier([] {
            constexpr gid_t kNogroup = 65534;
            constexpr uid_t kNobody = 65534;
            // The order matters: once setuid has given up root, the groups could no longer be
            // changed.
            if (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(kNobody) != 0)
                _exit(125);
        });
    }
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        result.output = process.errorString().toStdString();
        return result;
    }
    if (!process.waitForFinished(options.timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    result.output = process.readAll().toStdString();
    // A refused unshare also exits normally, so the child's own RUN line has to prove that the
    // test began.
    result.ran = process.exitStatus() == QProcess::NormalExit &&
                 result.output.find("[ RUN      ]") != std::string::npos;
    result.skipped = result.output.find("[  SKIPPED ]") != std::string::npos;
    result.passed = result.ran && process.exitCode() == 0;
    return result;
}

}  // namespace kestrova::test
