// The MQTT bridge's payloads without a broker: settings, URLs, state, discovery, commands.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "bridge/mqtt/MqttMessages.h"
#include "platform/DebugLog.h"
#include "platform/Secret.h"
#include "store/UserStore.h"
#include "tests/support/TempFolder.h"

namespace kestrova::test {
namespace {

QJsonObject Json(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

TEST(MqttUrl, HostsPortsAndSchemes) {
    struct Case {
        const char* url;
        std::optional<MqttEndpoint> want;
    };
    const std::vector<Case> cases = {
        {"mqtt://broker.lan", MqttEndpoint{false, "broker.lan", 1883}},
        {"mqtts://broker.lan", MqttEndpoint{true, "broker.lan", 8883}},
        {"mqtt://10.0.0.2:1884", MqttEndpoint{false, "10.0.0.2", 1884}},
        {"mqtt://broker.lan/", MqttEndpoint{false, "broker.lan", 1883}},
        {"mqtts://[::1]:8884", MqttEndpoint{true, "::1", 8884}},
        {"mqtt://[fe80::1]", MqttEndpoint{false, "fe80::1", 1883}},
        {"", std::nullopt},
        {"http://broker.lan", std::nullopt},
        {"MQTT://broker.lan", std::nullopt},
        {"mqtt://", std::nullopt},
        {"mqtt://:1883", std::nullopt},
        {"mqtt://broker.lan:", std::nullopt},
        {"mqtt://broker.lan:0", std::nullopt},
        {"mqtt://broker.lan:65536", std::nullopt},
        {"mqtt://broker.lan:18x3", std::nullopt},
        {"mqtt://broker.lan:-1", std::nullopt},
        {"mqtt://user:secret@broker.lan", std::nullopt},
        {"mqtt://broker.lan/topic", std::nullopt},
        {"mqtt://broker lan", std::nullopt},
        {"mqtt://[::1", std::nullopt},
        {"mqtt://[::1]x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string error;
        const std::optional<MqttEndpoint> got = ParseMqttUrl(c.url, &error);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << error;
        if (!got) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(got->tls, c.want->tls);
        EXPECT_EQ(got->host, c.want->host);
        EXPECT_EQ(got->port, c.want->port);
    }
}

TEST(MqttTopicRoot, WildcardsEmptyLevelsAndSystemTopicsAreRefused) {
    for (const char* good : {"kestrova", "home/kestrova", "homeassistant", "a-b_c.d"})
        EXPECT_TRUE(IsUsableTopicRoot(good)) << good;
    for (const char* bad :
         {"", "/kestrova", "kestrova/", "a//b", "kes+trova", "kestrova/#", "$SYS", "a\nb"})
        EXPECT_FALSE(IsUsableTopicRoot(bad)) << bad;
    EXPECT_FALSE(IsUsableTopicRoot(std::string(200, 'a')));
}

TagSnapshot Tag(int id, const std::string& type) {
    TagSnapshot t;
    t.id = id;
    t.name = "Front \"door\"";
    t.comment = "hall";
    t.type = type;
    t.battery = 55;
    t.signalDbm = -71;
    t.lastSeenUnix = 1797861725;  // 2026-12-21T14:02:05Z
    t.alive = true;
    return t;
}

TEST(MqttState, FieldsOfEachType) {
    TagSnapshot door = Tag(3, "door");
    door.fired = true;
    door.armed = true;
    const QJsonObject state = Json(TagStateJson(door));
    EXPECT_EQ(state, (QJsonObject{{"name", "Front \"door\""},
                                  {"comment", "hall"},
                                  {"type", "door"},
                                  {"battery", 55},
                                  {"battery_low", false},
                                  {"signal_dbm", -71},
                                  {"last_seen", "2026-12-21T14:02:05Z"},
                                  {"alive", true},
                                  {"beeping", false},
                                  {"armed", true},
                                  {"fired", true},
                                  {"door", "open"}}));
    door.fired = false;
    EXPECT_EQ(Json(TagStateJson(door))["door"], "closed");
    // Only a door has a door field.
    for (const char* type : {"beeper", "motion"})
        EXPECT_FALSE(Json(TagStateJson(Tag(1, type))).contains("door")) << type;
}

TEST(MqttState, BatteryLowBelowTheThresholdAndNeverHeardIsNull) {
    TagSnapshot tag = Tag(1, "beeper");
    for (const auto& [battery, low] : {std::pair{0, true}, {19, true}, {20, false}, {120, false}}) {
        tag.battery = battery;
        EXPECT_EQ(Json(TagStateJson(tag))["battery_low"].toBool(), low) << battery;
    }
    tag.lastSeenUnix = 0;
    EXPECT_TRUE(Json(TagStateJson(tag))["last_seen"].isNull());
}

struct ConfigSet {
    std::map<std::string, QJsonObject> byTopic;
};

ConfigSet Configs(const std::vector<RetainedMessage>& messages) {
    ConfigSet set;
    for (const RetainedMessage& m : messages) set.byTopic[m.topic] = Json(m.payload);
    return set;
}

TEST(MqttDiscovery, EntitiesByTypeWithDeviceAndAvailability) {
    DiscoveryContext context;
    context.masterId = {0x12, 0x34, 0xab};
    struct Case {
        const char* type;
        std::vector<std::string> objects;  // component/object
        const char* model;
    };
    const std::vector<Case> cases = {
        {"beeper",
         {"sensor/battery", "sensor/signal", "sensor/last_seen", "button/beep", "button/stop_beep"},
         "Beeper tag"},
        {"motion",
         {"sensor/battery", "sensor/signal", "sensor/last_seen", "binary_sensor/motion",
          "button/beep", "button/stop_beep", "switch/armed"},
         "Motion sensor"},
        {"door",
         {"sensor/battery", "sensor/signal", "sensor/last_seen", "binary_sensor/door",
          "button/beep", "button/stop_beep"},
         "Door sensor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const ConfigSet set = Configs(TagDiscoveryConfigs(context, Tag(7, c.type)));
        std::vector<std::string> want;
        for (const std::string& object : c.objects) {
            const size_t slash = object.find('/');
            want.push_back("homeassistant/" + object.substr(0, slash) + "/kestrova_1234ab_7/" +
                           object.substr(slash + 1) + "/config");
        }
        std::vector<std::string> got;
        for (const auto& [topic, config] : set.byTopic) got.push_back(topic);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        for (const auto& [topic, config] : set.byTopic) {
            SCOPED_TRACE(topic);
            const QJsonObject device = config["device"].toObject();
            EXPECT_EQ(device["identifiers"].toArray(), QJsonArray{"kestrova_1234ab_7"});
            EXPECT_EQ(device["name"], "Front \"door\"");
            EXPECT_EQ(device["manufacturer"], "Kestrova");
            EXPECT_EQ(device["model"], c.model);
            EXPECT_EQ(device["via_device"], "kestrova_1234ab_bridge");
            EXPECT_EQ(config["availability"].toArray(),
                      (QJsonArray{QJsonObject{{"topic", "kestrova/bridge/state"}},
                                  QJsonObject{{"topic", "kestrova/7/availability"}}}));
            EXPECT_TRUE(config["unique_id"].toString().startsWith("kestrova_1234ab_7_"));
        }
    }
}

TEST(MqttDiscovery, EntityDetails) {
    DiscoveryContext context;
    context.baseTopic = "home/tags";
    context.prefix = "ha";
    context.masterId = {1, 2, 3};
    const ConfigSet set = Configs(TagDiscoveryConfigs(context, Tag(4, "motion")));
    const auto at = [&](const std::string& component, const std::string& object) {
        return set.byTopic.at("ha/" + component + "/kestrova_010203_4/" + object + "/config");
    };
    EXPECT_EQ(at("sensor", "battery")["device_class"], "battery");
    EXPECT_EQ(at("sensor", "battery")["unit_of_measurement"], "%");
    EXPECT_EQ(at("sensor", "battery")["state_topic"], "home/tags/4/state");
    EXPECT_EQ(at("sensor", "signal")["device_class"], "signal_strength");
    EXPECT_EQ(at("sensor", "signal")["unit_of_measurement"], "dBm");
    EXPECT_EQ(at("sensor", "last_seen")["device_class"], "timestamp");
    EXPECT_EQ(at("binary_sensor", "motion")["device_class"], "motion");
    // The buttons and the switch send exactly the commands the set topic accepts.
    for (const auto& [object, payload, action] :
         {std::tuple{"beep", "{\"beep\":10}", "beep10"},
          std::tuple{"stop_beep", "{\"beep\":\"stop\"}", "stop"}}) {
        SCOPED_TRACE(object);
        EXPECT_EQ(at("button", object)["command_topic"], "home/tags/4/set");
        EXPECT_EQ(at("button", object)["payload_press"], payload);
        std::string why;
        EXPECT_EQ(
            ParseTagCommand(at("button", object)["payload_press"].toString().toStdString(), &why),
            action);
    }
    std::string why;
    EXPECT_EQ(ParseTagCommand(at("switch", "armed")["payload_on"].toString().toStdString(), &why),
              "arm");
    EXPECT_EQ(ParseTagCommand(at("switch", "armed")["payload_off"].toString().toStdString(), &why),
              "disarm");
    EXPECT_EQ(at("sensor", "battery")["device"].toObject()["via_device"], "kestrova_010203_bridge");

    const ConfigSet bridge = Configs(BridgeDiscoveryConfigs(context));
    ASSERT_TRUE(
        bridge.byTopic.contains("ha/binary_sensor/kestrova_010203_bridge/connection/config"));
    const QJsonObject connection =
        bridge.byTopic.at("ha/binary_sensor/kestrova_010203_bridge/connection/config");
    EXPECT_EQ(connection["state_topic"], "home/tags/bridge/state");
    EXPECT_EQ(connection["device"].toObject()["identifiers"].toArray(),
              QJsonArray{"kestrova_010203_bridge"});
    for (const auto& [topic, config] : bridge.byTopic) {
        if (!config.contains("payload_press")) continue;
        EXPECT_EQ(config["command_topic"], "home/tags/bridge/set") << topic;
        EXPECT_TRUE(ParseBridgeCommand(config["payload_press"].toString().toStdString(), &why))
            << topic;
    }
}

TEST(MqttDiscovery, AllTopicsOfATagCoverEveryType) {
    DiscoveryContext context;
    context.masterId = {0x12, 0x34, 0xab};
    const std::vector<std::string> all = AllTagTopics(context, 5);
    for (const char* type : {"beeper", "motion", "door"}) {
        TagSnapshot tag = Tag(5, type);
        for (const RetainedMessage& m : TagDiscoveryConfigs(context, tag))
            EXPECT_NE(std::find(all.begin(), all.end(), m.topic), all.end()) << m.topic;
    }
    EXPECT_NE(std::find(all.begin(), all.end(), "kestrova/5/state"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "kestrova/5/availability"), all.end());
    EXPECT_EQ(all.size(), 10u);  // state, availability, 3 sensors, motion, door, 2 buttons, switch
}

TEST(MqttDiscovery, AnUnnamedTagStillNamesItsDevice) {
    TagSnapshot tag = Tag(9, "beeper");
    tag.name.clear();
    for (const RetainedMessage& m : TagDiscoveryConfigs({}, tag))
        EXPECT_EQ(Json(m.payload)["device"].toObject()["name"], "Tag 9") << m.topic;
}

TEST(MqttCommands, TopicTargets) {
    const std::vector<std::pair<const char*, std::optional<int>>> cases = {
        {"kestrova/3/set", 3},
        {"kestrova/0/set", 0},
        {"kestrova/254/set", 254},
        {"kestrova/bridge/set", kBridgeTarget},
        {"kestrova/255/set", std::nullopt},
        {"kestrova/03/set", std::nullopt},
        {"kestrova/+3/set", std::nullopt},
        {"kestrova/-1/set", std::nullopt},
        {"kestrova/3/state", std::nullopt},
        {"kestrova/3/set/x", std::nullopt},
        {"kestrova//set", std::nullopt},
        {"kestrovax/3/set", std::nullopt},
        {"other/3/set", std::nullopt},
        {"kestrova/1000/set", std::nullopt},
    };
    for (const auto& [topic, want] : cases)
        EXPECT_EQ(CommandTarget(topic, "kestrova"), want) << topic;
}

TEST(MqttCommands, TagPayloads) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"beep":5})", "beep5"},
        {R"({"beep":10})", "beep10"},
        {R"({"beep":15})", "beep15"},
        {R"({"beep":20})", "beep20"},
        {R"({"beep":30})", "beep30"},
        {R"( { "beep" : 10.0 } )", "beep10"},
        {R"({"beep":"until_stop"})", "beep_until_stop"},
        {R"({"beep":"until_moved"})", "beep_until_moved"},
        {R"({"beep":"stop"})", "stop"},
        {R"({"armed":true})", "arm"},
        {R"({"armed":false})", "disarm"},
        {R"({"reset":true})", "reset"},
        // Anything else is refused.
        {R"({"beep":7})", std::nullopt},
        {R"({"beep":10.5})", std::nullopt},
        {R"({"beep":"10"})", std::nullopt},
        {R"({"beep":"STOP"})", std::nullopt},
        {R"({"beep":true})", std::nullopt},
        {R"({"beep":null})", std::nullopt},
        {R"({"armed":"true"})", std::nullopt},
        {R"({"armed":1})", std::nullopt},
        {R"({"reset":false})", std::nullopt},
        {R"({"Beep":10})", std::nullopt},
        {R"({"update":true})", std::nullopt},
        {R"({"beep":10,"reset":true})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([{"beep":10}])", std::nullopt},
        {R"("beep")", std::nullopt},
        {R"({"beep":10)", std::nullopt},
        {"", std::nullopt},
        {"beep", std::nullopt},
        {std::string("{\"beep\":10}\0", 12), std::nullopt},
        {R"({"beep":10,"pad":")" + std::string(1100, 'x') + "\"}", std::nullopt},
    };
    for (const auto& [payload, want] : cases) {
        SCOPED_TRACE(payload.substr(0, 60));
        std::string why;
        EXPECT_EQ(ParseTagCommand(payload, &why), want);
        if (!want) {
            EXPECT_FALSE(why.empty());
        }
    }
    std::string why;
    EXPECT_FALSE(ParseTagCommand(R"({"reset":true})" + std::string(1100, ' '), &why));
    EXPECT_NE(why.find("1024"), std::string::npos);
}

TEST(MqttCommands, BridgePayloads) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"update":true})", "update"},
        {R"({"stop_all_beeps":true})", "stop_all_beeps"},
        {R"({"armed":true})", "arm_all"},
        {R"({"armed":false})", "disarm_all"},
        {R"({"update":false})", std::nullopt},
        {R"({"stop_all_beeps":1})", std::nullopt},
        {R"({"beep":10})", std::nullopt},
        {R"({"reset":true})", std::nullopt},
        {R"({"update":true,"armed":true})", std::nullopt},
        {"update", std::nullopt},
    };
    for (const auto& [payload, want] : cases) {
        std::string why;
        EXPECT_EQ(ParseBridgeCommand(payload, &why), want) << payload;
    }
}

class MqttSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder.Isolate();
        unsetenv("KESTROVA_MQTT_URL");
    }
    void TearDown() override { unsetenv("KESTROVA_MQTT_URL"); }
    TempFolder folder;
    CUserStore store{"", folder.Path("config")};
};

TEST_F(MqttSettingsTest, DefaultsAndTheEnvironmentOverride) {
    MqttSettings s = ReadMqttSettings(store);
    EXPECT_EQ(s.url, "");
    EXPECT_EQ(s.baseTopic, "kestrova");
    EXPECT_EQ(s.discoveryPrefix, "homeassistant");

    ASSERT_EQ(store.SetString("MqttUrl", "mqtt://stored:1883"), 0);
    ASSERT_EQ(store.SetString("MqttBaseTopic", "home/tags"), 0);
    ASSERT_EQ(store.SetString("MqttDiscoveryPrefix", "ha"), 0);
    ASSERT_EQ(store.SetString("MqttUser", "kes"), 0);
    ASSERT_EQ(store.SetString("MqttCaFile", "/etc/ca.pem"), 0);
    s = ReadMqttSettings(store);
    EXPECT_EQ(s.url, "mqtt://stored:1883");
    EXPECT_EQ(s.baseTopic, "home/tags");
    EXPECT_EQ(s.discoveryPrefix, "ha");
    EXPECT_EQ(s.user, "kes");
    EXPECT_EQ(s.caFile, "/etc/ca.pem");

    setenv("KESTROVA_MQTT_URL", "mqtt://from-env:1884", 1);
    EXPECT_EQ(ReadMqttSettings(store).url, "mqtt://from-env:1884");
}

TEST_F(MqttSettingsTest, ThePasswordIsKeptOnlyProtectedAndNeverTraced) {
    std::string trace;
    SetDebugLogSink([&](std::string_view text) { trace += text; });
    ASSERT_EQ(StoreMqttPassword(store, "hunter2-secret"), 0);
    std::string stored;
    ASSERT_EQ(store.GetString("MqttPassword", &stored), CUserReadResult::Ok);
    EXPECT_TRUE(IsProtectedSecret(stored));
    EXPECT_EQ(stored.find("hunter2"), std::string::npos);
    EXPECT_EQ(ReadMqttSettings(store).password, "hunter2-secret");

    // Typed into the store in plain text: read, then replaced by its protected form.
    ASSERT_EQ(store.SetString("MqttPassword", "plain-secret"), 0);
    EXPECT_EQ(ReadMqttSettings(store).password, "plain-secret");
    ASSERT_EQ(store.GetString("MqttPassword", &stored), CUserReadResult::Ok);
    EXPECT_TRUE(IsProtectedSecret(stored));
    EXPECT_EQ(ReadMqttSettings(store).password, "plain-secret");

    // Tampered with: no password rather than a wrong one.
    stored.back() = stored.back() == 'A' ? 'B' : 'A';
    ASSERT_EQ(store.SetString("MqttPassword", stored), 0);
    EXPECT_EQ(ReadMqttSettings(store).password, "");
    SetDebugLogSink({});
    EXPECT_EQ(trace.find("hunter2"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("plain-secret"), std::string::npos) << trace;
}

}  // namespace
}  // namespace kestrova::test
