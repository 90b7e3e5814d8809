// The kestrova program itself on the simulator: it comes up on its data file, a termination
// signal or an update's close request ends it the normal way with every tag saved (also while
// the first-start account dialog is open), and a second copy finds the stick taken.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "kestrova/Version.h"
#include "platform/InstanceChannel.h"
#include "stick/StickLinkController.h"
#include "stick/hid/HidDevice.h"
#include "store/UserStore.h"
#include "tests/support/MainTestSupport.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/SimStick.h"
#include "ui/main/MainDlg.h"

namespace kestrova::test {
namespace {

// In-process windows need a QApplication; the program under test runs on its own.
[[maybe_unused]] const auto* const kQtEnvironment = AddQtApplicationEnvironment("test_app_e2e");

QString ProgramPath() {
    return BuildPath("app/kestrova");
}

// Keys of a tag section that running the program must not change.
const char* const kStableTagKeys[] = {"ID",    "Name",       "Comment", "tagType",    "Migrating",
                                      "email", "send_email", "beep_pc", "beep_pc_vol"};

class CProgram {
public:
    bool Start(const CPrivateEnvironment& env, const QString& dataPath, const QString& logPath,
               const QString& loggingRules = {}) {
        QProcessEnvironment environment = env.ChildEnvironment();
        if (!loggingRules.isEmpty()) environment.insert("QT_LOGGING_RULES", loggingRules);
        process_.setProcessEnvironment(environment);
        process_.setStandardOutputFile(logPath);
        process_.setStandardErrorFile(logPath, QIODevice::Append);
        process_.start(ProgramPath(), {"/Data", dataPath});
        return process_.waitForStarted(kWaitMs);
    }
    qint64 Pid() const { return process_.processId(); }
    bool Running() const { return process_.state() == QProcess::Running; }
    void Signal(int signal) { ::kill(static_cast<pid_t>(Pid()), signal); }
    // Ended by itself, normally; its exit code, or -1.
    int WaitForExit() {
        if (!process_.waitForFinished(kWaitMs)) return -1;
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    ~CProgram() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kWaitMs);
        }
    }

private:
    QProcess process_;
};

class AppEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(env.IsValid());
        env.Apply();
        ASSERT_TRUE(QFile::exists(ProgramPath())) << ProgramPath().toStdString();
        ASSERT_TRUE(StartSim(sim, DemoScenario(), 0.01, env.SimDir()));
    }

    QString WorkingCopyOf(const CProgram& program) const {
        return env.RuntimeDir() +
               QStringLiteral("/KestrovaDataCache_PID%1.data").arg(program.Pid(), 0, 16);
    }
    bool SimHasClient() { return sim.State()["client"].toBool(); }
    bool SimListening() { return sim.State()["stick"].toObject()["listening"].toBool(); }
    QString Log(const QString& name) const {
        return QString::fromLocal8Bit(ReadFile(env.FilePath(name)));
    }
    // A first start on `data`, up to the account dialog.
    void StartAtAccountDialog(CProgram& program, const QString& data) {
        // Only the window's trace: it says when the dialog is up, and nothing of the rest shows.
        ASSERT_TRUE(
            program.Start(env, data, env.FilePath("program.log"), "kestrova.ui.debug=true"));
        ASSERT_TRUE(WaitFor([&] {
            return Log("program.log").contains("No account stored: asking for one at start-up");
        })) << Log("program.log").toStdString();
    }

    CPrivateEnvironment env;
    CSimProcess sim;
};

class AppSignalTest : public AppEndToEndTest, public ::testing::WithParamInterface<int> {};

TEST_P(AppSignalTest, ATerminationSignalClosesNormallyWithEveryTagSaved) {
    const QString data = env.FilePath("Kestrova.data");
    ASSERT_TRUE(CopyDemoData(data));
    CProgram program;
    ASSERT_TRUE(program.Start(env, data, env.FilePath("program.log")));
    const QString working = WorkingCopyOf(program);
    // Up: the working copy is there and the program talks to the stick; listening begins once
    // the start-up timer has re-armed the garage door.
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(working); })) << working.toStdString();
    ASSERT_TRUE(WaitFor([&] { return SimHasClient() && SimListening(); }))
        << Log("program.log").toStdString();
    // The stick listens once the re-arm went out, before its answer is in; a signal sent then
    // would race the answer. The program writes the answered tag to the data file at once.
    const CIniFile demo = LoadIni(SourcePath("sim/scenarios/demo.data"));
    ASSERT_TRUE(WaitFor([&] {
        return LoadIni(data).Find("Tag3", "lastCommHigh") != demo.Find("Tag3", "lastCommHigh");
    })) << Log("program.log").toStdString();

    program.Signal(GetParam());
    EXPECT_EQ(program.WaitForExit(), 0) << Log("program.log").toStdString();
    EXPECT_FALSE(QFile::exists(working));
    EXPECT_TRUE(WaitFor([&] { return !SimHasClient(); }));

    const CIniFile saved = LoadIni(data);
    std::vector<std::string> demoTags, savedTags;
    for (const std::string& name : saved.SectionNames())
        if (name.rfind("Tag", 0) == 0) savedTags.push_back(name);
    for (const std::string& section : demo.SectionNames()) {
        SCOPED_TRACE(section);
        ASSERT_TRUE(saved.HasSection(section));
        if (section.rfind("Tag", 0) == 0) {
            demoTags.push_back(section);
            for (const char* key : kStableTagKeys)
                EXPECT_EQ(saved.Find(section, key), demo.Find(section, key)) << key;
        } else if (section != "Account") {
            for (const char* key :
                 {"ID0", "ID1", "ID2", "DR", "AI", "Freq", "IntervalSel", "BeepDuration"})
                EXPECT_EQ(saved.Find(section, key), demo.Find(section, key)) << key;
        }
    }
    EXPECT_EQ(savedTags, demoTags);
    // What only the running program knew went in too: the re-armed garage door answered.
    EXPECT_NE(saved.Find("Tag3", "lastCommHigh"), demo.Find("Tag3", "lastCommHigh"));
    EXPECT_EQ(saved.Find("Tag3", "Name"), std::optional<std::string_view>("Garage Door"));
}

INSTANTIATE_TEST_SUITE_P(Signals, AppSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

TEST_F(AppEndToEndTest, AFreshDataFileGetsAMasterIdThatTheNextRunKeeps) {
    // Fresh but for the answer to the account question, which a child process cannot be
    // spared otherwise.
    const QString data = env.FilePath("Fresh.data");
    ASSERT_TRUE(WriteOfflineDataFile(data));
    std::vector<std::string> ids;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        CProgram program;
        ASSERT_TRUE(program.Start(env, data, env.FilePath("program.log")));
        ASSERT_TRUE(WaitFor([&] { return SimHasClient(); })) << Log("program.log").toStdString();
        program.Signal(SIGTERM);
        ASSERT_EQ(program.WaitForExit(), 0) << Log("program.log").toStdString();
        const CIniFile saved = LoadIni(data);
        std::string id;
        for (const char* key : {"ID0", "ID1", "ID2"}) {
            std::optional<std::string_view> value = saved.Find("MasterID", key);
            ASSERT_TRUE(value.has_value()) << key;
            const int byte = saved.GetInt("MasterID", key, -1);
            EXPECT_TRUE(byte >= 0 && byte <= 255) << key << "=" << *value;
            id += std::string(*value) + ".";
        }
        EXPECT_EQ(saved.GetInt("Setting", "IntervalSel", -1), 6);
        ids.push_back(id);
        ASSERT_TRUE(WaitFor([&] { return !SimHasClient(); }));
    }
    EXPECT_EQ(ids[0], ids[1]);
}

TEST(AppCommandLine, HelpAndVersionPrintAndExitWithoutAWindow) {
    struct Case {
        const char* option;
        std::string printed;
    };
    const Case cases[] = {
        {"--help", "Usage: kestrova [--trace] [/Data PATH | /Launcher | /Update]\n"},
        {"-h", "Usage: kestrova"},
        {"--version", std::string("kestrova ") + kVersionText + "\n"},
    };
    for (const Case& c : cases) {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A window would need this platform; there is none, so opening one would fail.
        environment.insert("QT_QPA_PLATFORM", "no-such-platform");
        program.setProcessEnvironment(environment);
        program.start(ProgramPath(), {c.option});
        ASSERT_TRUE(program.waitForFinished(kWaitMs)) << c.option;
        const std::string out = program.readAllStandardOutput().toStdString();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << c.option;
        EXPECT_EQ(program.exitCode(), 0) << c.option;
        EXPECT_EQ(out.rfind(c.printed, 0), 0u) << c.option << ": " << out;
        EXPECT_EQ(program.readAllStandardError().toStdString(), "") << c.option;
    }
}

class AppStartUpDialogTest : public AppEndToEndTest, public ::testing::WithParamInterface<int> {};

TEST_P(AppStartUpDialogTest, ASignalDuringTheFirstStartAccountDialogClosesNormally) {
    const QString data = env.FilePath("First.data");
    CProgram program;
    ASSERT_NO_FATAL_FAILURE(StartAtAccountDialog(program, data));

    program.Signal(GetParam());
    ASSERT_EQ(program.WaitForExit(), 0) << Log("program.log").toStdString();
    EXPECT_FALSE(QFile::exists(WorkingCopyOf(program)));
    const CIniFile saved = LoadIni(data);
    for (const char* key : {"ID0", "ID1", "ID2"})
        EXPECT_TRUE(saved.Find("MasterID", key).has_value()) << key;
    const QString log = Log("program.log");
    EXPECT_TRUE(log.contains("Account dialog cancelled at start-up")) << log.toStdString();
    EXPECT_FALSE(log.contains("Closing on signal")) << "another category traced";
}

INSTANTIATE_TEST_SUITE_P(Signals, AppStartUpDialogTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM  ? "Sigterm"
                                                : info.param == SIGINT ? "Sigint"
                                                                       : "Sighup");
                         });

TEST_F(AppEndToEndTest, AnUpdateClosesTheCopyWhileTheFirstStartAccountDialogIsOpen) {
    const QString data = env.FilePath("First.data");
    CProgram program;
    ASSERT_NO_FATAL_FAILURE(StartAtAccountDialog(program, data));

    CloseInstancesResult result = CloseAllInstances(kWaitMs);
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(result.answered, 1);
    // The end code 1108 as the system passes it on: the low eight bits.
    EXPECT_EQ(program.WaitForExit(), kCloseForUpdateCommand & 0xFF)
        << Log("program.log").toStdString();
    EXPECT_TRUE(LoadIni(data).Find("MasterID", "ID0").has_value());
    std::vector<CUserValue> commandLines = CUserStore("CmdLines").ListValues();
    ASSERT_EQ(commandLines.size(), 1u);
    EXPECT_EQ(commandLines[0].text, "/Data " + data.toStdString());
}

TEST_F(AppEndToEndTest, ASecondCopyFindsTheStickInUse) {
    const QString data = env.FilePath("Kestrova.data");
    ASSERT_TRUE(CopyDemoData(data));
    CProgram first;
    ASSERT_TRUE(first.Start(env, data, env.FilePath("first.log")));
    ASSERT_TRUE(WaitFor([&] { return SimHasClient(); })) << Log("first.log").toStdString();

    // The second copy, in this process, on a data file of its own.
    ASSERT_TRUE(WriteOfflineDataFile(env.FilePath("Second.data")));
    auto second = std::make_unique<CMainDlg>(QuietWindowOptions(env.FilePath("Second.data"), env));
    second->show();
    EXPECT_TRUE(WaitFor([&] { return second->StatusText() == kStatusStickInUse; }))
        << second->StatusText().toStdString();
    EXPECT_EQ(second->windowTitle(), kTitleNotConnected);
    second.reset();

    // The first copy kept the stick throughout.
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(SimHasClient());
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitForExit(), 0) << Log("first.log").toStdString();
}

}  // namespace
}  // namespace kestrova::test
