#pragma once

// What the MQTT bridge says and understands, without a broker: the settings, the state and
// discovery payloads, and the command payloads it accepts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/RadioConfig.h"
#include "tags/Fleet.h"

namespace kestrova {

class CUserStore;

inline constexpr std::string_view kMqttDefaultBaseTopic = "kestrova";
inline constexpr std::string_view kMqttDefaultDiscoveryPrefix = "homeassistant";
inline constexpr size_t kMqttMaxCommandBytes = 1024;
inline constexpr int kMqttBatteryLowPercent = 20;

// The bridge's settings in the per-user store (MqttUrl, MqttUser, MqttPassword, MqttCaFile,
// MqttBaseTopic, MqttDiscoveryPrefix); KESTROVA_MQTT_URL overrides MqttUrl.
struct MqttSettings {
    std::string url;  // empty: the bridge is off
    std::string user;
    std::string password;
    std::string caFile;
    std::string baseTopic{kMqttDefaultBaseTopic};
    std::string discoveryPrefix{kMqttDefaultDiscoveryPrefix};
};

// A password found stored in plain text is replaced by its protected form.
MqttSettings ReadMqttSettings(CUserStore& store);
// 0 or errno; the password is stored only protected.
int StoreMqttPassword(CUserStore& store, std::string_view plain);

struct MqttEndpoint {
    bool tls = false;
    std::string host;
    int port = 0;
};
// "mqtt://host[:port]" or "mqtts://host[:port]" (1883 / 8883 by default, IPv6 as [addr]).
// Nothing, with the reason in `error`, for anything else.
std::optional<MqttEndpoint> ParseMqttUrl(std::string_view url, std::string* error);

// A topic root (base topic or discovery prefix) the bridge can build topics under: levels
// without wildcards, no empty level, bounded.
bool IsUsableTopicRoot(std::string_view root);

struct RetainedMessage {
    std::string topic;
    std::string payload;  // empty removes a retained message
    bool operator==(const RetainedMessage&) const = default;
};

// The retained state of a tag.
std::string TagStateJson(const TagSnapshot& tag, int batteryLowPercent = kMqttBatteryLowPercent);

// Where the discovery configs go and which bridge they hang under.
struct DiscoveryContext {
    std::string baseTopic{kMqttDefaultBaseTopic};
    std::string prefix{kMqttDefaultDiscoveryPrefix};
    MasterId masterId{};
    std::string version;
};
// "kestrova_123456_7" (the bridge itself: id < 0, "kestrova_123456_bridge").
std::string DeviceIdentifier(const MasterId& masterId, int slaveId);
// The Home Assistant configs of one tag, or of the bridge's own device.
std::vector<RetainedMessage> TagDiscoveryConfigs(const DiscoveryContext& context,
                                                 const TagSnapshot& tag);
std::vector<RetainedMessage> BridgeDiscoveryConfigs(const DiscoveryContext& context);

// The target of a message on "<base>/<id>/set": a slave id, or kBridgeTarget for
// "<base>/bridge/set"; nothing for any other topic.
inline constexpr int kBridgeTarget = -1;
std::optional<int> CommandTarget(std::string_view topic, std::string_view baseTopic);
// The same for "<base>/<id>/<leaf>".
std::optional<int> TopicTarget(std::string_view topic, std::string_view baseTopic,
                               std::string_view leaf);
// Every retained topic the bridge may have published for a tag, whatever its type was.
std::vector<std::string> AllTagTopics(const DiscoveryContext& context, int slaveId);
// The RunTagAction / RunFleetAction name a command payload asks for; nothing, with the reason
// in `why`, for anything else.
std::optional<std::string> ParseTagCommand(std::string_view payload, std::string* why);
std::optional<std::string> ParseBridgeCommand(std::string_view payload, std::string* why);

}  // namespace kestrova
