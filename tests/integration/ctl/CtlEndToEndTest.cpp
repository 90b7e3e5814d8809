// kestrova-ctl talks to the kestrova program on the simulator over a private session bus started
// by the test: every command once, with what it prints and its exit code.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/MainTestSupport.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/SessionBus.h"
#include "tests/support/SimStick.h"

namespace kestrova::test {
namespace {

// Initialised before main runs, so the environment is registered by the time the tests start. The
// pointer itself is not read again.
[[maybe_unused]] const auto* const kQtEnvironment = AddQtApplicationEnvironment("test_ctl_e2e");

// Each test gets its own simulator and bus, but the program starts only where StartProgram is
// called, because one test needs a bus with no program on it.
class CtlEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(env.IsValid());
        // A skip in SetUp also keeps the test body from running, so nothing below has to cope with
        // a missing bus.
        if (!HaveDbusDaemon())
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(StartSim(sim, DemoScenario(), 0.01, env.SimDir()));
        // Fills childEnv, which both the program and kestrova-ctl are started with; that is how
        // the two meet on the same private bus.
        ASSERT_TRUE(StartSessionBus(env, bus, childEnv));
    }

    void StartProgram() {
        // The program writes to its data file, so it works on a copy in the test's own folder.
        ASSERT_TRUE(CopyDemoData(env.FilePath("Kestrova.data")));
        program = std::make_unique<CChildProcess>(childEnv);
        ASSERT_TRUE(program->Start(BuildPath("app/kestrova"),
                                   {"/Data", env.FilePath("Kestrova.data")}, ""));
        // Up once it answers on the bus with the stick open.
        ASSERT_TRUE(WaitFor([&] { return Ctl({"status"}).out.contains("stick: connected"); }))
            << program->output;
    }

    CtlRun Ctl(const QStringList& arguments) { return RunCtl(childEnv, arguments); }

    CPrivateEnvironment env;
    CSimProcess sim;
    CPrivateBus bus;
    // Created late because it needs the finished childEnv. Declared after the simulator and the
    // bus, it is destroyed before them.
    std::unique_ptr<CChildProcess> program;
    QProcessEnvironment childEnv;
};

TEST_F(CtlEndToEndTest, EveryCommandWithItsOutputAndExitCode) {
    StartProgram();

    CtlRun list = Ctl({"list"});
    EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
    const QStringList lines = list.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 8) << list.out.toStdString();  // the header and the demo's 7 tags
    EXPECT_TRUE(lines[0].startsWith("ID  NAME"));
    EXPECT_TRUE(list.out.contains("Garage Door")) << list.out.toStdString();

    CtlRun json = Ctl({"list", "--json"});
    EXPECT_EQ(json.exitCode, 0);
    const QJsonArray tags = QJsonDocument::fromJson(json.out.toUtf8()).array();
    ASSERT_EQ(tags.size(), 7) << json.out.toStdString();
    // The entry at index 3 is also the tag with ID 3, which the show command below asks for by
    // number.
    EXPECT_EQ(tags[3]["name"].toString(), "Garage Door");
    EXPECT_EQ(tags[3]["type"].toString(), "door");
    // Armed without any arm command from this test: the program re-arms the door at start-up.
    EXPECT_TRUE(tags[3]["armed"].toBool());
    // A member that is absent reads as Undefined, so this demands that the listing has no "keys"
    // entry.
    EXPECT_EQ(tags[0]["keys"].type(), QJsonValue::Undefined);
    for (const char* key : {"id", "name", "comment", "type", "battery", "signal_dbm", "last_seen",
                            "alive", "beeping", "armed", "fired"})
        EXPECT_TRUE(tags[0].toObject().contains(key)) << key;

    // Part of a name is enough and case does not matter: "garage" finds "Garage Door".
    CtlRun show = Ctl({"show", "garage"});
    EXPECT_EQ(show.exitCode, 0);
    EXPECT_TRUE(show.out.contains("type: door")) << show.out.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(Ctl({"show", "3", "--json"}).out.toUtf8())["id"].toInt(), 3);

    struct Case {
        QStringList args;
        int exitCode;
        QString err;  // part of standard error
    };
    // The rows run in order against one program, so "stop bike" ends the beep started just before
    // it. Exit code 0 means done, 1 that the tag was not found, not unique or not suitable, and 2
    // that the command line was wrong.
    const std::vector<Case> cases = {
        {{"beep", "keys", "--seconds", "5"}, 0, ""},
        {{"beep", "0", "--until-stop"}, 0, ""},
        {{"stop", "Keys"}, 0, ""},
        {{"beep", "bike", "--until-moved"}, 0, ""},
        {{"stop", "bike"}, 0, ""},
        {{"arm", "bike"}, 0, ""},
        {{"disarm", "bike"}, 0, ""},
        {{"arm", "all"}, 0, ""},
        {{"disarm", "all"}, 0, ""},
        {{"reset", "garage"}, 0, ""},
        {{"update"}, 0, ""},
        {{"arm", "keys"}, 1, "not a motion sensor"},
        {{"beep", "b"}, 1, "several"},  // Backpack and Bike
        {{"stop", "99"}, 1, "no tag"},
        {{"show", "nothing"}, 1, "no tag"},
        {{"beep"}, 2, "needs a TAG"},
        {{"frobnicate"}, 2, "unknown command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CtlRun run = Ctl(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        // An empty expected text is contained in any string, so the rows that succeed are checked
        // by exit code alone.
        EXPECT_TRUE(run.err.contains(c.err)) << run.err.toStdString();
    }

    // Asked after the whole series, so it also shows that the refused commands cost neither the
    // link nor a tag.
    const CtlRun status = Ctl({"status", "--json"});
    EXPECT_EQ(status.exitCode, 0);
    const QJsonObject s = QJsonDocument::fromJson(status.out.toUtf8()).object();
    EXPECT_TRUE(s["connected"].toBool());
    EXPECT_EQ(s["tags"].toInt(), 7);
    EXPECT_EQ(Ctl({"--version"}).exitCode, 0);
    EXPECT_TRUE(Ctl({"--help"}).out.contains("Usage: kestrova-ctl"));
}

TEST_F(CtlEndToEndTest, WatchSeesADoorOpeningAndTheProgramEnding) {
    StartProgram();
    // The start-up re-arms the door; its calibration must be in before the door moves.
    ASSERT_TRUE(WaitFor([&] { return sim.State()["stick"].toObject()["listening"].toBool(); }));
    // Watching has to begin before the door is tilted, or the event could pass unseen. The link
    // event in its output is the sign that it is listening.
    CChildProcess watch(childEnv);
    ASSERT_TRUE(watch.Start(BuildPath("tools/kestrova-ctl/kestrova-ctl"), {"watch", "--json"},
                            R"("event":"link")"));
    ASSERT_TRUE(SimControl(sim, QJsonObject{{"cmd", "tilt"},
                                            {"tag", "garage"},
                                            {"orientation", QJsonArray{0, 1000, 0}},
                                            {"code", 75}}));
    // The event travels from the simulator through the program and the bus to the watcher, so its
    // output is polled until it arrives.
    EXPECT_TRUE(WaitFor([&] {
        return watch.output.find(R"("kind":"door_open")") != std::string::npos;
    })) << watch.output
        << program->output;

    // Only the program is stopped; the watcher has to notice and end by itself, with the same code
    // 3 as when nothing was running from the start.
    program->Stop();
    EXPECT_TRUE(watch.WaitForExit());
    EXPECT_EQ(watch.ExitCode(), 3) << watch.output;
}

TEST_F(CtlEndToEndTest, NothingRunningIsExitCodeThree) {
    // The watch command is included because it must give up here too, not wait for a program to
    // appear.
    for (const QStringList& args : {QStringList{"list"}, QStringList{"status"},
                                    QStringList{"beep", "keys"}, QStringList{"watch"}}) {
        const CtlRun run = Ctl(args);
        EXPECT_EQ(run.exitCode, 3) << args.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains("not running")) << run.err.toStdString();
    }
    // No session bus at all: none is started for the question (with a display named, the bus
    // library would otherwise launch one that outlives the command).
    QProcessEnvironment noBus = env.ChildEnvironment();
    // Based on the plain child environment and not on childEnv, which is the one set up for the
    // private bus.
    noBus.insert("DISPLAY", ":99");
    const CtlRun run = RunCtl(noBus, {"status"});
    EXPECT_EQ(run.exitCode, 3);
    // The exit code is the same as for a bus without the program; only the message tells the two
    // cases apart.
    EXPECT_TRUE(run.err.contains("no session bus")) << run.err.toStdString();
}

}  // namespace
}  // namespace kestrova::test
