// The kestrova program on the simulator with its bridge on a Mosquitto broker of the test's own:
// online while it runs, offline when it ends on SIGTERM and, through the will, when it is killed;
// headless without any display, it takes commands from the broker.

#include <gtest/gtest.h>

#include <signal.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "tests/support/ChildProcess.h"
#include "tests/support/MqttBroker.h"
#include "tests/support/PrivateEnvironment.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/SimStick.h"
#include "tests/support/TestFiles.h"

namespace kestrova::test {
namespace {

[[maybe_unused]] const auto* const kQtEnvironment =
    AddQtApplicationEnvironment("test_mqtt_program");

class MqttProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(env.IsValid());
        if (MosquittoProgram().empty()) GTEST_SKIP() << "mosquitto is not installed";
        ASSERT_TRUE(broker.Start()) << broker.Output();
        ASSERT_TRUE(StartSim(sim, DemoScenario(), 0.01, env.SimDir()));
        ASSERT_TRUE(peer.Connect(broker.Port()));
    }

    void StartProgram(bool headless = false) {
        ASSERT_TRUE(CopyDemoData(env.FilePath("Kestrova.data")));
        QProcessEnvironment childEnv = env.ChildEnvironment();
        childEnv.insert("KESTROVA_MQTT_URL", QString::fromStdString(broker.Url()));
        QStringList arguments = {"/Data", env.FilePath("Kestrova.data")};
        if (headless) {
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                childEnv.remove(name);
            arguments.prepend("--headless");
        }
        program = std::make_unique<CChildProcess>(childEnv);
        ASSERT_TRUE(program->Start(BuildPath("app/kestrova"), arguments, ""));
        ASSERT_TRUE(peer.WaitForLast("kestrova/bridge/state", "online")) << program->output;
        // The demo's tags are there once the data file is read.
        ASSERT_TRUE(peer.WaitFor([&] {
            for (const auto& m : peer.Log()) {
                if (m.topic.ends_with("/state") && m.topic != "kestrova/bridge/state") return true;
            }
            return false;
        })) << program->output;
    }

    CPrivateEnvironment env;
    CMosquittoBroker broker;
    CSimProcess sim;
    CMqttPeer peer;
    std::unique_ptr<CChildProcess> program;
};

TEST_F(MqttProgramTest, OfflineWhenItEndsOnSigterm) {
    StartProgram();
    program->Stop();  // SIGTERM first
    EXPECT_EQ(program->ExitCode(), 0) << program->output;
    EXPECT_TRUE(peer.WaitForLast("kestrova/bridge/state", "offline")) << program->output;
}

TEST_F(MqttProgramTest, OfflineThroughTheWillWhenKilled) {
    StartProgram();
    ASSERT_EQ(::kill(static_cast<pid_t>(program->Pid()), SIGKILL), 0);
    ASSERT_TRUE(program->WaitForExit());
    EXPECT_TRUE(peer.WaitForLast("kestrova/bridge/state", "offline"));
}

TEST_F(MqttProgramTest, HeadlessTakesCommandsFromTheBrokerAndSavesOnSigterm) {
    StartProgram(true);
    ASSERT_TRUE(peer.WaitFor([&] { return sim.State()["stick"].toObject()["listening"].toBool(); }))
        << program->output;
    const int beeps = sim.TagState("keys")["beepCount"].toInt();
    ASSERT_TRUE(peer.Publish("kestrova/0/set", R"({"beep":10})"));
    EXPECT_TRUE(peer.WaitFor([&] { return sim.TagState("keys")["beepCount"].toInt() > beeps; }))
        << program->output;
    // A command nobody may give changes nothing and the bridge goes on.
    ASSERT_TRUE(peer.Publish("kestrova/0/set", R"({"unassociate":true})"));
    ASSERT_TRUE(peer.Publish("kestrova/bridge/set", R"({"stop_all_beeps":true})"));
    EXPECT_TRUE(peer.WaitFor([&] { return sim.TagState("keys")["beep"].toString() == "none"; }))
        << program->output;
    EXPECT_TRUE(sim.TagState("keys")["flash"].isObject());  // still paired

    program->Stop();
    EXPECT_EQ(program->ExitCode(), 0) << program->output;
    EXPECT_TRUE(peer.WaitForLast("kestrova/bridge/state", "offline")) << program->output;
    // The data file has the answers of this run: Keys was heard after the demo's time.
    const CIniFile demo = LoadIni(SourcePath("sim/scenarios/demo.data"));
    EXPECT_NE(LoadIni(env.FilePath("Kestrova.data")).Find("Tag0", "lastCommHigh"),
              demo.Find("Tag0", "lastCommHigh"));
}

}  // namespace
}  // namespace kestrova::test
