// The title tip on a real X server without a window manager: starts Xvfb on a display number
// it picks itself and runs the probe there, once with a tip the pointer passes through and once
// with a tip that takes the pointer.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>

#include "tests/support/PrivateEnvironment.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestFiles.h"

namespace kestrova::test {
namespace {

constexpr int kWaitMs = 20000;  // only failures take this long

[[maybe_unused]] const auto* const kQtEnvironment =
    AddQtApplicationEnvironment("test_title_tip_x11");

// Xvfb on the first free display, stopped with the object.
class CXvfb {
public:
    bool Start() {
        // -displayfd: the server picks a free display and writes its number once it listens.
        server_.start(program_,
                      {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
        if (!server_.waitForStarted(kWaitMs)) return false;
        QByteArray out;
        QDeadlineTimer deadline(kWaitMs);
        while (!out.contains('\n') && !deadline.hasExpired()) {
            if (!server_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) break;
            out += server_.readAllStandardOutput();
        }
        bool ok = false;
        display_ = out.trimmed().toInt(&ok);
        return ok;
    }
    ~CXvfb() {
        if (server_.state() == QProcess::NotRunning) return;
        server_.terminate();
        if (!server_.waitForFinished(5000)) {
            server_.kill();
            server_.waitForFinished(5000);
        }
    }
    static QString Program() { return QStandardPaths::findExecutable("Xvfb"); }
    QString Display() const { return QStringLiteral(":%1").arg(display_); }
    QString Errors() { return QString::fromLocal8Bit(server_.readAllStandardError()); }

private:
    QString program_ = Program();
    QProcess server_;
    int display_ = -1;
};

class TitleTipX11Test : public ::testing::TestWithParam<const char*> {};

TEST_P(TitleTipX11Test, TipStaysWhileThePointerRestsOnTheCell) {
    if (CXvfb::Program().isEmpty()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    CPrivateEnvironment env;
    ASSERT_TRUE(env.IsValid());
    CXvfb xvfb;
    ASSERT_TRUE(xvfb.Start()) << xvfb.Errors().toStdString();

    QProcessEnvironment environment = env.ChildEnvironment();
    environment.insert("DISPLAY", xvfb.Display());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("LSAN_OPTIONS",
                       "suppressions=" + SourcePath("tests/gui/gridx11/lsan-x11.supp"));
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments;
    if (*GetParam()) arguments << GetParam();
    probe.start(BuildPath("tests/gui/gridx11/title_tip_x11_probe"), arguments);
    ASSERT_TRUE(probe.waitForStarted(kWaitMs));
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAll().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Tips, TitleTipX11Test, ::testing::Values("", "--opaque-tip"),
                         [](const auto& info) {
                             return std::string(*info.param ? "TakesThePointer" : "PassesThrough");
                         });

}  // namespace
}  // namespace kestrova::test
