// kestrova --headless on the simulator with no display variables at all: it finds the stick,
// answers kestrova-ctl on a private session bus, logs what would be boxes, and ends on a
// termination signal or an update's close request the normal way, with the data file written.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "platform/InstanceChannel.h"
#include "store/UserStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MainTestSupport.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/SessionBus.h"
#include "tests/support/SimStick.h"

namespace kestrova::test {
namespace {

// The test itself waits on an event loop; the program under test runs without any display.
[[maybe_unused]] const auto* const kQtEnvironment =
    AddQtApplicationEnvironment("test_headless_e2e");

class HeadlessEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(env.IsValid());
        env.Apply();  // the update's close request and the records live in these folders
        if (!HaveDbusDaemon())
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(StartSim(sim, DemoScenario(), 0.01, env.SimDir()));
        ASSERT_TRUE(StartSessionBus(env, bus, childEnv));
        // Nothing a window could be shown on.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            childEnv.remove(name);
    }

    void StartHeadless(const QString& data) {
        program = std::make_unique<CChildProcess>(childEnv);
        ASSERT_TRUE(program->Start(BuildPath("app/kestrova"), {"--headless", "/Data", data},
                                   "kestrova: status: "));
    }

    CtlRun Ctl(const QStringList& arguments) { return RunCtl(childEnv, arguments); }

    QString WorkingCopy() const {
        return env.RuntimeDir() +
               QStringLiteral("/KestrovaDataCache_PID%1.data").arg(program->Pid(), 0, 16);
    }
    bool SimHasClient() { return sim.State()["client"].toBool(); }
    bool SimListening() { return sim.State()["stick"].toObject()["listening"].toBool(); }
    int ExitCodeAfter(int signal) {
        ::kill(static_cast<pid_t>(program->Pid()), signal);
        if (!program->WaitForExit()) return -1;
        return program->ExitCode();
    }

    CPrivateEnvironment env;
    CSimProcess sim;
    CPrivateBus bus;
    std::unique_ptr<CChildProcess> program;
    QProcessEnvironment childEnv;
};

TEST_F(HeadlessEndToEndTest, RunsWithoutADisplayAnswersTheCommandLineAndSavesOnSigterm) {
    const QString data = env.FilePath("Kestrova.data");
    ASSERT_TRUE(CopyDemoData(data));
    ASSERT_NO_FATAL_FAILURE(StartHeadless(data));
    const QString working = WorkingCopy();
    ASSERT_TRUE(WaitFor([&] { return Ctl({"status"}).out.contains("stick: connected"); }))
        << program->output;
    EXPECT_TRUE(QFile::exists(working));
    // The start-up timer re-arms the garage door and starts listening, as in the window.
    ASSERT_TRUE(WaitFor([&] { return SimHasClient() && SimListening(); })) << program->output;
    EXPECT_NE(program->output.find("kestrova: status: Ready"), std::string::npos)
        << program->output;

    const QJsonArray tags = QJsonDocument::fromJson(Ctl({"list", "--json"}).out.toUtf8()).array();
    ASSERT_EQ(tags.size(), 7);
    EXPECT_EQ(tags[3]["name"].toString(), "Garage Door");

    const int beeps = sim.TagState("keys")["beepCount"].toInt();
    const CtlRun beep = Ctl({"beep", "keys", "--seconds", "5"});
    EXPECT_EQ(beep.exitCode, 0) << beep.err.toStdString();
    EXPECT_TRUE(WaitFor([&] { return sim.TagState("keys")["beepCount"].toInt() > beeps; }))
        << program->output;
    EXPECT_EQ(Ctl({"stop", "99"}).exitCode, 1);

    // The re-armed door's answer is in the data file before the signal, so the close cannot
    // race it.
    const CIniFile demo = LoadIni(SourcePath("sim/scenarios/demo.data"));
    ASSERT_TRUE(WaitFor([&] {
        return LoadIni(data).Find("Tag3", "lastCommHigh") != demo.Find("Tag3", "lastCommHigh");
    })) << program->output;

    EXPECT_EQ(ExitCodeAfter(SIGTERM), 0) << program->output;
    EXPECT_FALSE(QFile::exists(working));
    EXPECT_TRUE(WaitFor([&] { return !SimHasClient(); }));
    const CIniFile saved = LoadIni(data);
    EXPECT_NE(saved.Find("Tag3", "lastCommHigh"), demo.Find("Tag3", "lastCommHigh"));
    EXPECT_EQ(saved.Find("Tag3", "Name"), std::optional<std::string_view>("Garage Door"));
    // With nobody running, the command line says so.
    EXPECT_EQ(Ctl({"status"}).exitCode, 3);
}

TEST_F(HeadlessEndToEndTest, SigintAndSighupEndItTheNormalWayToo) {
    const QString data = env.FilePath("Kestrova.data");
    ASSERT_TRUE(CopyDemoData(data));
    for (int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        ASSERT_NO_FATAL_FAILURE(StartHeadless(data));
        const QString working = WorkingCopy();
        ASSERT_TRUE(WaitFor([&] { return SimHasClient(); })) << program->output;
        EXPECT_EQ(ExitCodeAfter(signal), 0) << program->output;
        EXPECT_FALSE(QFile::exists(working));
        ASSERT_TRUE(WaitFor([&] { return !SimHasClient(); }));
    }
}

TEST_F(HeadlessEndToEndTest, AFirstStartLogsItsAnswerAndAnUpdateRestartsItHeadless) {
    const QString data = env.FilePath("First.data");
    ASSERT_NO_FATAL_FAILURE(StartHeadless(data));
    ASSERT_TRUE(WaitFor([&] {
        return program->output.find("No account stored") != std::string::npos;
    })) << program->output;
    EXPECT_NE(program->output.find("-> don't connect in this run"), std::string::npos)
        << program->output;
    ASSERT_TRUE(WaitFor([&] { return SimHasClient(); })) << program->output;

    const CloseInstancesResult result = CloseAllInstances(kWaitMs);
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(result.answered, 1);
    ASSERT_TRUE(program->WaitForExit());
    // 1108 as the system passes it on: the low eight bits.
    EXPECT_EQ(program->ExitCode(), kCloseForUpdateCommand & 0xFF) << program->output;
    const CIniFile saved = LoadIni(data);
    EXPECT_TRUE(saved.Find("MasterID", "ID0").has_value());
    EXPECT_FALSE(saved.Find("Account", "DontConn").has_value());
    const std::vector<CUserValue> commandLines = CUserStore("CmdLines").ListValues();
    ASSERT_EQ(commandLines.size(), 1u);
    EXPECT_EQ(commandLines[0].text, "--headless /Data " + data.toStdString());
}

TEST_F(HeadlessEndToEndTest, HeadlessRunsOnlyTheNormalMode) {
    for (const char* mode : {"/Launcher", "/Update"}) {
        QProcess run;
        run.setProcessEnvironment(childEnv);
        run.start(BuildPath("app/kestrova"), {"--headless", mode});
        ASSERT_TRUE(run.waitForFinished(kWaitMs)) << mode;
        EXPECT_EQ(run.exitCode(), 2) << mode;
        EXPECT_TRUE(run.readAllStandardError().contains("--headless runs only the normal mode"));
    }
}

}  // namespace
}  // namespace kestrova::test
