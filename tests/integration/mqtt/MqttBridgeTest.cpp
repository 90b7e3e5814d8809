// The MQTT bridge against a real Mosquitto broker on loopback, with the engine on a fake stick
// (commands) or on the simulator (a door opening).

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>
#include <string>
#include <vector>

#include "bridge/mqtt/MqttBridge.h"
#include "platform/DebugLog.h"
#include "sim/SimProcess.h"
#include "tests/support/EngineFakes.h"
#include "tests/support/EngineSimFixture.h"
#include "tests/support/MqttBroker.h"

namespace kestrova::test {
namespace {

// Text that does not parse, or is not an object, gives an empty object. A topic with no payload
// yet therefore reads as missing keys, and a comparison on it fails instead of crashing.
QJsonObject Json(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// The window's part: a redrawn row is told to the fleet's observers.
void TellRedraws(CFakeHost& host, CTagEngine& engine) {
    // Both callbacks hold the engine by reference, so it must outlive their use. A full redraw
    // passes the table's size at that moment, an index no row has: with three tags that is 3,
    // while the rows are 0 to 2.
    host.onRedrawRow = [&engine](size_t index) { engine.events.TagChanged(index); };
    host.onRedrawAll = [&engine] { engine.events.TagChanged(engine.table().size()); };
}

// Each test gets its own broker, engine and bridge, so nothing retained leaks from one test to the
// next. The tests start the bridge themselves, because some need topics on the broker or a log
// sink in place first.
class MqttBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQtApplication();
        // Skipping or failing here also keeps the test body from running, so the tests can rely on
        // a running broker.
        if (MosquittoProgram().empty())
            GTEST_SKIP() << "mosquitto is not installed (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(broker.Start()) << broker.Output();
        // The expectations below count on these three: tag 1 a plain beeper, tag 2 a disarmed
        // motion sensor, tag 3 an armed one in door mode.
        rig.AddTag(1);
        rig.AddTag(2, kTagTypeMotionDisarmed);
        rig.AddTag(3, kTagTypeMotionArmed);
        rig.Tag(3).motion.hmc_doormode = true;
        // Without this, a redraw asked of the fake host would not reach the engine's events, and
        // the rename and removal tests would wait in vain.
        TellRedraws(rig.host, rig.engine);
    }

    // A true Start only means the settings were accepted; it is true even with no broker
    // listening. A test must still wait for the connection or for a topic before it relies on the
    // bridge.
    void StartBridge(MqttSettings settings = {}) {
        if (settings.url.empty()) settings.url = broker.Url();
        bridge = std::make_unique<CMqttBridge>(
            rig.engine, settings, [this](const std::string& s) { statuses.push_back(s); });
        ASSERT_TRUE(bridge->Start());
    }
    // A peer that sees what the broker retains and everything after.
    std::unique_ptr<CMqttPeer> Watch() {
        auto peer = std::make_unique<CMqttPeer>();
        // EXPECT, because ASSERT cannot be used in a function that returns a value. A failed
        // connection is recorded and the peer is handed back all the same.
        EXPECT_TRUE(peer->Connect(broker.Port()));
        return peer;
    }
    // A second engine with the same tags: what the remote commands send there is what the
    // bridge must send here. Both run on the rig's clock.
    std::unique_ptr<CEngineRig> Twin() {
        auto twin = std::make_unique<CEngineRig>();
        // The records are copied as they stand now, in the same order, so the rows match. Later
        // changes to the rig's tags do not reach the twin, which is why tests run the same actions
        // on both.
        for (const CTagInfo& record : rig.table.records()) twin->table.Append(record);
        SetClock(&rig.clock);
        return twin;
    }
    // Searches everything said so far, not just the latest status, so a message that has since
    // been superseded still counts.
    bool StatusSaid(const std::string& part) {
        for (const std::string& s : statuses) {
            if (s.find(part) != std::string::npos) return true;
        }
        return false;
    }
    // Runs the event loop until the fake stick sent something (the command went through).
    std::vector<CommandPacket> WaitForSent() {
        // Leftover packets would end the wait at once and be taken for the command's, so drain the
        // stick before publishing. After 20 seconds of silence the expectation fails and the
        // result is empty.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !rig.stick.sent.empty(); }, 20000));
        return rig.stick.Take();
    }

    CMosquittoBroker broker;
    CEngineRig rig;
    // Declared after the broker and the rig, so it is destroyed before them: the bridge holds on
    // to the rig's engine.
    std::unique_ptr<CMqttBridge> bridge;
    std::vector<std::string> statuses;
};

TEST_F(MqttBridgeTest, RetainsBridgeStateDiscoveryAndEveryTagsState) {
    StartBridge();
    auto first = Watch();
    ASSERT_TRUE(first->WaitForLast("kestrova/bridge/state", "online"));
    ASSERT_TRUE(first->WaitFor([&] { return !bridge->Published("kestrova/3/state").empty(); }));
    EXPECT_TRUE(StatusSaid("MQTT: connected to 127.0.0.1:"));

    // A sample rather than the full set: each kind of entity is looked for on one tag. Battery is
    // listed for tag 1 only, though tag 2 has such a topic too.
    const char* const configs[] = {"sensor/kestrova_102030_1/battery",
                                   "sensor/kestrova_102030_1/signal",
                                   "sensor/kestrova_102030_1/last_seen",
                                   "button/kestrova_102030_1/beep",
                                   "button/kestrova_102030_1/stop_beep",
                                   "binary_sensor/kestrova_102030_2/motion",
                                   "switch/kestrova_102030_2/armed",
                                   "binary_sensor/kestrova_102030_3/door",
                                   "binary_sensor/kestrova_102030_bridge/connection"};
    // Every topic, in whatever order the broker hands them over.
    auto allSeen = [&](CMqttPeer& p) {
        for (const char* topic : configs)
            if (!p.Seen(std::string("homeassistant/") + topic + "/config")) return false;
        for (int id = 1; id <= 3; ++id) {
            const std::string base = "kestrova/" + std::to_string(id);
            if (!p.Seen(base + "/state") || !p.Seen(base + "/availability")) return false;
        }
        return p.Seen("kestrova/bridge/state");
    };
    // Once the first watcher has had them all, the broker holds them all.
    ASSERT_TRUE(first->WaitFor([&] { return allSeen(*first); }));

    // A peer coming later finds all of it retained.
    auto peer = Watch();
    ASSERT_TRUE(peer->WaitFor([&] { return allSeen(*peer); }));
    std::map<std::string, std::string> retained;
    // The broker marks a message as retained only when it delivers it because of a new
    // subscription. Updates that arrive live are left out, so the map holds just what was stored
    // before this peer came.
    for (const auto& m : peer->Log()) {
        if (m.retained) retained[m.topic] = m.payload;
    }
    EXPECT_EQ(retained["kestrova/bridge/state"], "online");
    for (const char* topic : configs)
        EXPECT_TRUE(retained.contains(std::string("homeassistant/") + topic + "/config")) << topic;
    // Tag 1 is a beeper, which cannot be armed, so it must not be offered an armed switch.
    EXPECT_FALSE(retained.contains("homeassistant/switch/kestrova_102030_1/armed/config"));

    const std::vector<std::pair<int, const char*>> types = {
        {1, "beeper"}, {2, "motion"}, {3, "door"}};
    for (const auto& [id, type] : types) {
        SCOPED_TRACE(id);
        const std::string base = "kestrova/" + std::to_string(id);
        const QJsonObject state = Json(retained[base + "/state"]);
        EXPECT_EQ(state["type"], type);
        EXPECT_EQ(state["name"], QString("Tag%1").arg(id));
        EXPECT_EQ(state["alive"], true);
        EXPECT_EQ(state["armed"], id == 3);
        // The clock counts 100 ns file-time ticks. Taking off the Unix epoch and dividing gives
        // whole Unix seconds: 15,000,000 ticks past the epoch become 1. The test never moves the
        // clock, so the time the tag was added is still the present.
        EXPECT_EQ(state["last_seen"].toString(),
                  QString::fromStdString(
                      IsoUtc((rig.clock.now - kFileTimeUnixEpoch) / kFileTimeTicksPerSecond)));
        // For the other two tags the key must be absent altogether, not merely empty.
        EXPECT_EQ(state.contains("door"), id == 3);
        EXPECT_EQ(retained[base + "/availability"], "online");
    }
    EXPECT_EQ(Json(retained["kestrova/3/state"])["door"], "closed");
}

TEST_F(MqttBridgeTest, CommandsRunTheSameEngineActionsAsTheRemoteCommands) {
    StartBridge();
    auto peer = Watch();
    // The commands below are not retained, so one published before the bridge listens would be
    // lost and its wait would time out.
    ASSERT_TRUE(peer->WaitFor([&] { return bridge->IsConnected(); }));
    ASSERT_TRUE(peer->WaitForLast("kestrova/3/availability", "online"));

    struct Case {
        std::string topic, payload;
        int id;  // -1: the fleet
        const char* action;
    };
    // The order matters. Rig and twin go through the same sequence, so what an earlier case
    // changed, such as tag 2 armed and tag 3 disarmed before the fleet is armed, is the same on
    // both sides when the next one runs.
    const std::vector<Case> cases = {
        {"kestrova/3/set", R"({"beep":10})", 3, "beep10"},
        {"kestrova/1/set", R"({"beep":"until_stop"})", 1, "beep_until_stop"},
        {"kestrova/2/set", R"({"beep":"until_moved"})", 2, "beep_until_moved"},
        {"kestrova/1/set", R"({"beep":"stop"})", 1, "stop"},
        {"kestrova/2/set", R"({"armed":true})", 2, "arm"},
        {"kestrova/3/set", R"({"armed":false})", 3, "disarm"},
        {"kestrova/bridge/set", R"({"stop_all_beeps":true})", -1, "stop_all_beeps"},
        {"kestrova/bridge/set", R"({"armed":true})", -1, "arm_all"},
        {"kestrova/bridge/set", R"({"update":true})", -1, "update"},
    };
    const std::unique_ptr<CEngineRig> twin = Twin();
    // Drops whatever was sent before the first command, which WaitForSent would otherwise return
    // as its answer.
    rig.stick.Take();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload + " on " + c.topic);
        // The twin runs first to produce the expected packets, and its outcome must be Done, so
        // that an action refused on both sides cannot pass as a match.
        ASSERT_EQ(c.id < 0 ? RunFleetAction(twin->engine, c.action)
                           : RunTagAction(twin->engine, c.id, c.action),
                  FleetOutcome::Done);
        const std::vector<CommandPacket> want = twin->stick.Take();
        ASSERT_TRUE(peer->Publish(c.topic, c.payload));
        // Compares whole packets in order. This works only for actions that send something, which
        // is why the reset is tested apart, by its effect on the tag.
        EXPECT_EQ(WaitForSent(), want);
    }
    // A reset sends nothing (no tag beep is set up): it clears the alarm.
    rig.Tag(2).fired = true;
    ASSERT_TRUE(peer->Publish("kestrova/2/set", R"({"reset":true})"));
    ASSERT_TRUE(peer->WaitFor([&] { return !rig.Tag(2).fired; }));
}

TEST_F(MqttBridgeTest, AnythingElseOnTheSetTopicsIsTracedAndIgnored) {
    std::string trace;
    // The sink writes into a local string, so it has to be taken out again before the test
    // returns.
    SetDebugLogSink([&](std::string_view text) { trace += text; });
    auto early = std::make_unique<CMqttPeer>();
    ASSERT_TRUE(early->Connect(broker.Port()));
    // A command left retained on the broker must not run when the bridge connects.
    ASSERT_TRUE(early->Publish("kestrova/1/set", R"({"beep":10})", true));
    // Seeing its own message come back proves that the broker has it before the bridge connects.
    ASSERT_TRUE(early->WaitFor([&] { return early->Seen("kestrova/1/set"); }));
    StartBridge();
    auto peer = Watch();
    ASSERT_TRUE(peer->WaitFor([&] { return bridge->IsConnected(); }));

    // Among these are a value outside the accepted ones, a number given as a string, two keys at
    // once, false for a trigger, text that is not JSON, an id with a leading zero and a topic that
    // is not a command topic. The padded one is 18 + 1100 + 2 = 1120 bytes, over the limit of
    // 1024.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"kestrova/3/set", R"({"beep":7})"},
        {"kestrova/3/set", R"({"beep":"10"})"},
        {"kestrova/3/set", R"({"beep":10,"reset":true})"},
        {"kestrova/3/set", R"({"volume":3})"},
        {"kestrova/3/set", R"({"reset":false})"},
        {"kestrova/3/set", "beep"},
        {"kestrova/3/set", ""},
        {"kestrova/3/set", R"({"beep":10,"pad":")" + std::string(1100, 'x') + "\"}"},
        {"kestrova/1/set", R"({"armed":true})"},  // a beeper is not armed
        {"kestrova/9/set", R"({"beep":10})"},     // no such tag
        {"kestrova/03/set", R"({"beep":10})"},
        {"kestrova/bridge/set", R"({"beep":10})"},
        {"kestrova/bridge/set", R"({"update":false})"},
        {"kestrova/3/state", R"({"beep":10})"},
    };
    for (const auto& [topic, payload] : bad) ASSERT_TRUE(peer->Publish(topic, payload));
    // The broker keeps the order of one client's messages: once this one ran, all above were
    // handled.
    ASSERT_TRUE(peer->Publish("kestrova/2/set", R"({"beep":"stop"})"));
    // Had any of the bad commands run, its packets would have come before the stop or in place of
    // it, and the comparison with the twin's stop alone would fail.
    const std::vector<CommandPacket> sent = WaitForSent();
    SetDebugLogSink({});
    const std::unique_ptr<CEngineRig> twin = Twin();
    ASSERT_EQ(RunTagAction(twin->engine, 2, "stop"), FleetOutcome::Done);
    EXPECT_EQ(sent, twin->stick.Take());
    // Silence on the stick does not tell why a command was dropped. These look for the reason in
    // the trace, so a command refused on the wrong ground is noticed too.
    EXPECT_NE(trace.find("ignored a retained command on kestrova/1/set"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("over 1024 bytes"), std::string::npos) << trace;
    EXPECT_NE(trace.find("no tag has the id 9"), std::string::npos) << trace;
    EXPECT_NE(trace.find("tag 1 is not a motion sensor"), std::string::npos) << trace;
    EXPECT_NE(trace.find("unknown beep value"), std::string::npos) << trace;
}

TEST_F(MqttBridgeTest, MissingRenamedAndUnassociatedTagsChangeTheirTopics) {
    StartBridge();
    auto peer = Watch();
    ASSERT_TRUE(peer->WaitForLast("kestrova/2/availability", "online"));

    // Not heard for longer than the interval allows: missing, so offline.
    rig.host.intervalSelection = 0;  // 1 minute
    rig.engine.ApplyUpdateInterval();
    // Tag 2 stays unheard for 10 + 245 = 255 seconds, while tags 1 and 3 are heard at 10 and again
    // at 255. Only tag 2 can therefore be found missing.
    rig.clock.AdvanceSeconds(10);
    rig.Tag(1).lastComm = rig.clock.now;
    rig.Tag(3).lastComm = rig.clock.now;
    rig.clock.AdvanceSeconds(245);
    rig.Tag(1).lastComm = rig.clock.now;
    rig.Tag(3).lastComm = rig.clock.now;
    rig.engine.CheckMissingTags();
    ASSERT_TRUE(peer->WaitForLast("kestrova/2/availability", "offline"));
    EXPECT_EQ(Json(peer->Last("kestrova/2/state"))["alive"], false);
    EXPECT_EQ(peer->Last("kestrova/1/availability"), "online");

    // Renamed: the device follows.
    rig.Tag(2).Name = "Garage";
    // Changing the name tells nobody; it is the redraw that makes the bridge look at the tag
    // again. The lookup is needed because redraws go by row, not by tag id.
    rig.host.RedrawRow(rig.table.FindBySlaveId(2)->index);
    const std::string motionConfig = "homeassistant/binary_sensor/kestrova_102030_2/motion/config";
    ASSERT_TRUE(peer->WaitFor(
        [&] { return Json(peer->Last(motionConfig))["device"].toObject()["name"] == "Garage"; }));

    // Unassociated: every retained topic of the tag is emptied.
    const std::vector<std::string> tagTwoTopics = {
        "kestrova/2/state", "kestrova/2/availability", motionConfig,
        "homeassistant/switch/kestrova_102030_2/armed/config",
        "homeassistant/sensor/kestrova_102030_2/battery/config"};
    // The row goes first, so that the bridge finds the tag gone from the table when the redraw
    // reaches it.
    rig.table.RemoveAt(rig.table.FindBySlaveId(2)->index);
    rig.host.RedrawAll();
    ASSERT_TRUE(peer->WaitFor([&] {
        for (const std::string& topic : tagTwoTopics) {
            bool cleared = false;
            // The last message on the topic decides, and a topic never seen stays false. Last
            // alone would not do here, as it gives an empty string for a topic without messages
            // too.
            for (const auto& m : peer->Log())
                if (m.topic == topic) cleared = m.payload.empty();
            if (!cleared) return false;
        }
        return true;
    }));
    // A later peer finds nothing of it.
    auto later = Watch();
    ASSERT_TRUE(later->WaitFor([&] { return !later->Log().empty(); }));
    ASSERT_TRUE(later->WaitForLast("kestrova/bridge/state", "online"));
    // "_2/" occurs in tag 2's discovery topics, as in kestrova_102030_2/, but not in
    // kestrova/2/state, which is why that one is checked separately below.
    for (const auto& m : later->Log()) EXPECT_EQ(m.topic.find("_2/"), std::string::npos) << m.topic;
    EXPECT_EQ(later->Last("kestrova/2/state"), "");
    EXPECT_NE(later->Last("kestrova/1/state"), "");
}

TEST_F(MqttBridgeTest, TopicsOfATagRemovedWhileNotRunningAreCleared) {
    // No tag in the rig has the id 7, so the bridge can learn of these topics only from what the
    // broker retained.
    const std::string staleConfig = "homeassistant/sensor/kestrova_102030_7/battery/config";
    {
        CMqttPeer earlier;
        ASSERT_TRUE(earlier.Connect(broker.Port()));
        ASSERT_TRUE(earlier.Publish("kestrova/7/state", R"({"name":"gone"})", true));
        ASSERT_TRUE(earlier.Publish(staleConfig, "{}", true));
        // Waits until the broker has passed the second message on, so both are stored before this
        // peer goes away.
        ASSERT_TRUE(earlier.WaitFor([&] { return earlier.Seen(staleConfig); }));
    }
    StartBridge();
    auto peer = Watch();
    ASSERT_TRUE(peer->WaitForLast("kestrova/7/state", ""));
    ASSERT_TRUE(peer->WaitForLast(staleConfig, ""));
    // The tags it has keep theirs.
    EXPECT_NE(peer->Last("kestrova/1/state"), "");
    auto later = Watch();
    ASSERT_TRUE(later->WaitForLast("kestrova/bridge/state", "online"));
    // An empty retained message deletes the stored one, so a new subscriber is sent nothing at all
    // for these topics, not even an empty payload.
    EXPECT_FALSE(later->Seen("kestrova/7/state"));
    EXPECT_FALSE(later->Seen(staleConfig));
}

TEST_F(MqttBridgeTest, OfflineOnACleanStop) {
    StartBridge();
    auto peer = Watch();
    ASSERT_TRUE(peer->WaitForLast("kestrova/bridge/state", "online"));
    // Destroying the bridge is the clean stop: there is no separate call for it.
    bridge.reset();
    ASSERT_TRUE(peer->WaitForLast("kestrova/bridge/state", "offline"));
    // Said on the way out, not the broker's will: the bridge disconnected, it was not lost.
    EXPECT_TRUE(CMqttPeer::WaitFor([&] {
        return broker.Output().find(" disconnected.") != std::string::npos;
    })) << broker.Output();
    // The retained "offline" looks the same whether the bridge or its will published it. The
    // broker's log tells them apart: a client that signs off is logged as disconnected, one that
    // just drops as having closed its connection.
    EXPECT_EQ(broker.Output().find("closed its connection"), std::string::npos) << broker.Output();
    auto later = Watch();
    EXPECT_TRUE(later->WaitForLast("kestrova/bridge/state", "offline"));
}

TEST_F(MqttBridgeTest, ABrokerRestartIsSurvivedWithEverythingRepublished) {
    StartBridge();
    {
        auto peer = Watch();
        ASSERT_TRUE(peer->WaitForLast("kestrova/3/availability", "online"));
    }
    // Without persistence the new broker knows nothing retained.
    ASSERT_TRUE(broker.Restart()) << broker.Output();
    // This peer joins only after the restart, so whatever it receives was published to the new
    // broker.
    auto peer = Watch();
    ASSERT_TRUE(peer->WaitForLast("kestrova/bridge/state", "online"));
    ASSERT_TRUE(peer->WaitFor([&] { return !peer->Last("kestrova/3/state").empty(); }));
    // Which of the two is said depends on whether the bridge notices the broken connection or a
    // failed attempt to reconnect, so either will do.
    EXPECT_TRUE(StatusSaid("lost the connection") || StatusSaid("cannot reach"));
    // And the commands work again.
    rig.stick.Take();
    ASSERT_TRUE(peer->Publish("kestrova/1/set", R"({"beep":"stop"})"));
    EXPECT_FALSE(WaitForSent().empty());
}

TEST(MqttBridgeBroker, ABrokerThatIsDownOrRefusesTheLoginIsAStatusAndRetried) {
    EnsureQtApplication();
    if (MosquittoProgram().empty()) GTEST_SKIP() << "mosquitto is not installed";
    // Only this one login is accepted, so the first bridge below is refused and the second gets
    // in.
    CMosquittoBroker broker(std::map<std::string, std::string>{{"kes", "right-password"}});
    ASSERT_TRUE(broker.Start()) << broker.Output();
    CEngineRig rig;
    rig.AddTag(1);
    std::string trace;
    SetDebugLogSink([&](std::string_view text) { trace += text; });

    std::vector<std::string> statuses;
    const auto said = [&](const std::string& part) {
        for (const std::string& s : statuses)
            if (s.find(part) != std::string::npos) return true;
        return false;
    };
    MqttSettings settings;
    settings.url = broker.Url();
    settings.user = "kes";
    settings.password = "wrong-password";
    {
        CMqttBridge bridge(rig.engine, settings,
                           [&](const std::string& s) { statuses.push_back(s); });
        ASSERT_TRUE(bridge.Start());
        // The longer delay comes with the second failure, so this shows that the bridge did retry
        // and that the wait grows from 1 to 2 seconds. The first status can be checked afterwards
        // because the list keeps them all.
        ASSERT_TRUE(QTest::qWaitFor([&] { return said("retrying in 2 s"); }, 20000));
        EXPECT_TRUE(said("MQTT: the broker refused the login; retrying in 1 s"));
        EXPECT_FALSE(bridge.IsConnected());
    }
    statuses.clear();
    settings.password = "right-password";
    {
        CMqttBridge bridge(rig.engine, settings,
                           [&](const std::string& s) { statuses.push_back(s); });
        ASSERT_TRUE(bridge.Start());
        ASSERT_TRUE(QTest::qWaitFor([&] { return bridge.IsConnected(); }, 20000));
    }
    // Nothing listens any more: a status, not a failure.
    broker.Stop();
    // Emptied so that the wait below can be met only by what the third bridge says.
    statuses.clear();
    {
        CMqttBridge bridge(rig.engine, settings,
                           [&](const std::string& s) { statuses.push_back(s); });
        ASSERT_TRUE(bridge.Start());
        ASSERT_TRUE(QTest::qWaitFor([&] { return said("cannot reach 127.0.0.1:"); }, 20000));
    }
    SetDebugLogSink({});
    // Neither password may reach the log, be it at the end of a line or anywhere within one. All
    // three bridges ran while the sink was in place.
    EXPECT_EQ(trace.find("password\n"), std::string::npos);
    EXPECT_EQ(trace.find("right-password"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("wrong-password"), std::string::npos) << trace;
}

TEST(MqttBridgeBroker, OverTlsTheBrokersCertificateIsChecked) {
    EnsureQtApplication();
    if (MosquittoProgram().empty()) GTEST_SKIP() << "mosquitto is not installed";
    CMosquittoBroker broker;
    ASSERT_TRUE(broker.EnableTls());
    ASSERT_TRUE(broker.Start()) << broker.Output();
    CEngineRig rig;
    rig.AddTag(1);
    MqttSettings settings;
    settings.url = broker.Url();
    std::vector<std::string> statuses;
    const auto said = [&](const std::string& part) {
        for (const std::string& s : statuses)
            if (s.find(part) != std::string::npos) return true;
        return false;
    };
    {
        // Not signed by anyone the system trusts: refused, and retried.
        CMqttBridge bridge(rig.engine, settings,
                           [&](const std::string& s) { statuses.push_back(s); });
        ASSERT_TRUE(bridge.Start());
        // As with a refused login, the second delay proves that the failed handshake is tried
        // again and fails again.
        ASSERT_TRUE(QTest::qWaitFor([&] { return said("retrying in 2 s"); }, 20000));
        EXPECT_FALSE(bridge.IsConnected());
    }
    // The authority's file is the only setting that changes, so the connection that now succeeds
    // is owed to it. This bridge is also given an empty status callback.
    settings.caFile = broker.CaFile();
    CMqttBridge bridge(rig.engine, settings, {});
    ASSERT_TRUE(bridge.Start());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !bridge.Published("kestrova/1/state").empty(); }, 20000));
}

TEST(MqttBridgeSettings, SettingsThatCannotWorkLeaveTheBridgeOffWithAStatus) {
    EnsureQtApplication();
    CEngineRig rig;
    struct Case {
        MqttSettings settings;
        const char* status;
    };
    MqttSettings badUrl, badBase, badPrefix;
    badUrl.url = "tcp://broker:1883";
    // A well-formed URL, so that only the topic is at fault in these two. Nothing has to listen
    // there, as Start refuses before a connection matters.
    badBase.url = badPrefix.url = "mqtt://127.0.0.1:1";
    // '#' is an MQTT wildcard, allowed in subscriptions but not in a topic that is published to.
    badBase.baseTopic = "kestrova/#";
    badPrefix.discoveryPrefix = "/ha";
    for (const Case& c : {Case{badUrl, "MQTT off: the URL must start with mqtt:// or mqtts://"},
                          Case{badBase, "MQTT off: MqttBaseTopic is not a usable topic"},
                          Case{badPrefix, "MQTT off: MqttDiscoveryPrefix is not a usable topic"}}) {
        std::vector<std::string> statuses;
        CMqttBridge bridge(rig.engine, c.settings,
                           [&](const std::string& s) { statuses.push_back(s); });
        EXPECT_FALSE(bridge.Start());
        // The whole list is compared, so exactly one status must be given, with no retry announced
        // after it.
        EXPECT_EQ(statuses, std::vector<std::string>{c.status});
    }
}

// The door on the simulator: tilted open, then back.
class MqttDoorSimTest : public CEngineSimFixture {};

TEST_F(MqttDoorSimTest, ADoorOpeningPublishesOpenThenClosed) {
    if (MosquittoProgram().empty()) GTEST_SKIP() << "mosquitto is not installed";
    CMosquittoBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Output();
    StartEngine({SimTagJson("door", 6, 12, 175, 150)});
    TellRedraws(host, *engine);
    CTagInfo tag;
    // Must be the id given to the simulated tag above, or the engine would not match its reports
    // to this row.
    tag.ID = 6;
    tag.tagType = kTagTypeMotionDisarmed;
    tag.Name = "Back door";
    tag.motion.hmc_doormode = true;
    tag.motion.hmc_doorangle = 3;
    tag.motion.hmc_beep_pc = false;
    const size_t i = table.Append(tag);

    MqttSettings settings;
    settings.url = broker.Url();
    CMqttBridge bridge(*engine, settings, {});
    ASSERT_TRUE(bridge.Start());
    CMqttPeer peer;
    ASSERT_TRUE(peer.Connect(broker.Port()));
    ASSERT_TRUE(peer.WaitFor([&] { return bridge.IsConnected(); }));

    // Pumping the stick's reports keeps the event loop (and so the bridge) running too.
    const auto pump = [&](const std::function<bool()>& done) {
        return PumpUntil([&] {
            QCoreApplication::processEvents();
            return done();
        });
    };
    // Arming comes before any tilt. It is done once the row holds 1000, the z value of the level
    // position used below, so the later tilts are measured against a closed door.
    engine->RunTagCommand(kTagCmdArm, i);
    ASSERT_TRUE(pump([&] { return table[i].motion.hmc_az_z == 1000; }));
    // Gives an empty string while no state has arrived or the state has no door, so waiting for a
    // value is safe from the start.
    const auto doorState = [&] {
        return Json(peer.Last("kestrova/6/state"))["door"].toString().toStdString();
    };
    ASSERT_TRUE(peer.WaitFor([&] { return doorState() == "closed"; }));

    const auto tilt = [&](int x, int y, int z) {
        Control({{"cmd", "tilt"}, {"tag", "door"}, {"orientation", QJsonArray{x, y, z}}});
    };
    // 1000 times the sine and cosine of 25 degrees: 0.423 and 0.906. The vector keeps a length of
    // about 1000, as gravity does when a tag is turned but not shaken.
    tilt(0, 423, 906);  // 25 degrees: open
    // The engine is waited for first, by pumping the stick, and then the broker. A timeout thus
    // shows whether detecting the door or publishing it went wrong.
    ASSERT_TRUE(pump([&] { return table[i].fired; }));
    ASSERT_TRUE(peer.WaitFor([&] { return doorState() == "open"; }));
    tilt(0, 0, 1000);
    ASSERT_TRUE(pump([&] { return !table[i].fired; }));
    ASSERT_TRUE(peer.WaitFor([&] { return doorState() == "closed"; }));

    // In that order, each once.
    std::vector<std::string> doors;
    for (const auto& m : peer.Log()) {
        if (m.topic != "kestrova/6/state") continue;
        const std::string door = Json(m.payload)["door"].toString().toStdString();
        // The state is published for other changes too, so repeats are folded: closed, closed,
        // open, closed becomes closed, open, closed. A door that flickered would leave extra
        // entries and fail the comparison.
        if (doors.empty() || doors.back() != door) doors.push_back(door);
    }
    EXPECT_EQ(doors, (std::vector<std::string>{"closed", "open", "closed"}));
}

}  // namespace
}  // namespace kestrova::test
