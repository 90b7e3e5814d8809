// The MQTT bridge's payloads: settings, state, discovery and commands.

#include "bridge/mqtt/MqttMessages.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/DebugLog.h"
#include "platform/Secret.h"
#include "store/UserStore.h"

namespace kestrova {

namespace {

// Turns stored settings, tag snapshots and the master id into MQTT topics and JSON payloads, and
// turns incoming topics and payloads back into targets and action names. Nothing here talks to a
// broker or keeps state between calls. Discovery configs name the topics and JSON fields that
// TagStateJson fills, and their buttons and switches send payloads that ParseTagCommand and
// ParseBridgeCommand accept, so a renamed field or key has to change on both sides. Topics are
// built as base, id and leaf, and TopicTarget takes the same form apart again.
constexpr size_t kMaxTopicRootBytes = 128;
// Measured on the value as stored, so a protected password counts with its protected length.
// Exactly 4096 bytes still pass.
constexpr size_t kMaxSettingBytes = 4096;

// A value that cannot be read and one that is too long both come back empty, which callers treat
// as not set.
std::string ReadString(const CUserStore& store, std::string_view name) {
    std::string value;
    if (store.GetString(name, &value) != CUserReadResult::Ok) return {};
    if (value.size() > kMaxSettingBytes) {
        // A string_view need not end in a NUL, so its length goes along as the precision.
        DebugLog("MQTT: %.*s is too long, ignored\n", static_cast<int>(name.size()), name.data());
        return {};
    }
    return value;
}

std::string Compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Shared front door of both command parsers. `why` is written on each refusal, so it must point to
// a string.
std::optional<QJsonObject> ParseObject(std::string_view payload, std::string* why) {
    // Checked before the payload is copied and parsed, so an oversized message costs neither.
    // Exactly 1024 bytes pass.
    if (payload.size() > kMqttMaxCommandBytes) {
        *why = "payload over " + std::to_string(kMqttMaxCommandBytes) + " bytes";
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray(payload.data(), static_cast<qsizetype>(payload.size())), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        *why = "not a JSON object";
        return std::nullopt;
    }
    QJsonObject object = doc.object();
    // The command parsers read begin() without a check of their own, which is valid only because
    // an empty object stops here. Two keys, as in {"beep":5,"reset":true}, are refused too, since
    // one payload yields one action name.
    if (object.size() != 1) {
        *why = "not exactly one key";
        return std::nullopt;
    }
    return object;
}

// One entity's config under the device `node`, at <prefix>/<component>/<node>/<object>/config.
void AddConfig(std::vector<RetainedMessage>& configs, const std::string& prefix,
               const std::string& node, const QJsonObject& device, const char* component,
               const char* object, const char* name, QJsonObject config) {
    config["name"] = name;
    // The component is not part of the id, so `object` must be unique within a device: a sensor
    // and a switch both called "armed" would share one unique_id. Tag 7's battery becomes
    // kestrova_123456_7_battery.
    config["unique_id"] = Q(node + "_" + object);
    config["object_id"] = Q(node + "_" + object);
    config["device"] = device;
    configs.push_back(
        {prefix + "/" + component + "/" + node + "/" + object + "/config", Compact(config)});
}

// Any type other than door and motion, an empty one included, counts as a beeper.
const char* TypeModel(const std::string& type) {
    if (type == "door") return "Door sensor";
    if (type == "motion") return "Motion sensor";
    return "Beeper tag";
}

}  // namespace

// Empty values leave the defaults of MqttSettings in place for the two topic roots. The roots and
// the URL are returned as read; checking them is the work of IsUsableTopicRoot and ParseMqttUrl.
MqttSettings ReadMqttSettings(CUserStore& store) {
    MqttSettings s;
    s.url = ReadString(store, "MqttUrl");
    // A variable that is set but empty does not count, so it cannot switch off a bridge whose URL
    // is in the store.
    if (const char* env = std::getenv("KESTROVA_MQTT_URL"); env && *env) s.url = env;
    s.user = ReadString(store, "MqttUser");
    s.caFile = ReadString(store, "MqttCaFile");
    if (std::string base = ReadString(store, "MqttBaseTopic"); !base.empty()) s.baseTopic = base;
    if (std::string prefix = ReadString(store, "MqttDiscoveryPrefix"); !prefix.empty())
        s.discoveryPrefix = prefix;
    const std::string stored = ReadString(store, "MqttPassword");
    if (!stored.empty()) {
        std::optional<std::string> plain = UnprotectSecret(stored);
        // The rest of the settings stay usable and the stored value is left as it is; only
        // s.password remains empty.
        if (!plain) {
            DebugLog("MQTT: the stored password is not readable; connecting without it\n");
        } else {
            // Set before the rewrite below, so the caller gets the password even when storing the
            // protected form fails. The rewrite tests `stored`, not the plain text, and so skips a
            // value that is already protected.
            s.password = std::move(*plain);
            // Typed into the store by hand: kept from now on only in its protected form.
            if (!IsProtectedSecret(stored) && StoreMqttPassword(store, s.password) == 0)
                DebugLog("MQTT: the stored password is now protected\n");
        }
    }
    return s;
}

int StoreMqttPassword(CUserStore& store, std::string_view plain) {
    // An empty string stands for no password; ReadMqttSettings skips it without trying to
    // unprotect it.
    if (plain.empty()) return store.SetString("MqttPassword", "");
    std::optional<std::string> protectedValue = ProtectSecret(plain);
    // Nothing is written on this path, so an earlier stored password survives.
    if (!protectedValue) {
        DebugLog("MQTT: password not stored: it cannot be protected\n");
        return EACCES;
    }
    return store.SetString("MqttPassword", *protectedValue);
}

std::optional<MqttEndpoint> ParseMqttUrl(std::string_view url, std::string* error) {
    MqttEndpoint endpoint;
    std::string_view rest;
    if (url.starts_with("mqtt://")) {
        rest = url.substr(7);
    } else if (url.starts_with("mqtts://")) {
        endpoint.tls = true;
        rest = url.substr(8);
    } else {
        *error = "the URL must start with mqtt:// or mqtts://";
        return std::nullopt;
    }
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // Tested before the host and port are split: "me:pw@host" would otherwise split at its colon
    // and be reported as a bad port, which hides the real mistake.
    if (rest.find('@') != std::string_view::npos) {
        *error = "put the user and password in MqttUser and MqttPassword, not in the URL";
        return std::nullopt;
    }
    if (rest.find_first_of("/?#") != std::string_view::npos) {
        *error = "the URL may name only a host and a port";
        return std::nullopt;
    }
    std::string_view host = rest, port;
    // The colons of an IPv6 address would confuse the search for the port, so a bracketed host is
    // cut at its closing bracket and only the text after that may hold a port.
    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            *error = "unclosed [ in the host";
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                *error = "unexpected text after the host";
                return std::nullopt;
            }
            port = after.substr(1);
            // An empty `port` means that none was given and selects the default. The "x" is no
            // digit, so the number check below refuses "host:" instead of quietly using 1883 or
            // 8883.
            if (port.empty()) port = "x";  // "host:" names no port
        }
    } else if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (port.empty()) port = "x";
    }
    if (host.empty() || host.size() > 253) {
        *error = "no host";
        return std::nullopt;
    }
    for (char c : host) {
        // Without the cast, the bytes of a non-ASCII UTF-8 name would be negative where char is
        // signed and would count as control characters.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
            *error = "the host contains a space or control character";
            return std::nullopt;
        }
    }
    endpoint.host = host;
    endpoint.port = endpoint.tls ? 8883 : 1883;
    if (!port.empty()) {
        int value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // Each part catches a different input: `ec` covers "x" and numbers too large for an int,
        // the end test covers "1883x", where parsing stops at the x, and the range covers "0" and
        // "65536".
        if (ec != std::errc{} || end != port.data() + port.size() || value < 1 || value > 65535) {
            *error = "the port must be a number from 1 to 65535";
            return std::nullopt;
        }
        endpoint.port = value;
    }
    return endpoint;
}

bool IsUsableTopicRoot(std::string_view root) {
    // The empty case must leave first, because front() and back() below are not defined on an
    // empty view. The limit counts bytes, not characters.
    if (root.empty() || root.size() > kMaxTopicRootBytes) return false;
    // Each of these would give an empty topic level once more levels are appended.
    if (root.front() == '/' || root.back() == '/' || root.find("//") != std::string_view::npos)
        return false;
    for (char c : root) {
        // '+' and '#' are MQTT wildcards and may not occur in a topic that is published to. A
        // space is allowed.
        if (c == '+' || c == '#' || static_cast<unsigned char>(c) < ' ' || c == 0x7f) return false;
    }
    // Topics starting with '$' are the broker's own.
    return root.front() != '$';
}

std::string TagStateJson(const TagSnapshot& tag, int batteryLowPercent) {
    // The field names are read by the value templates in TagDiscoveryConfigs. battery_low is
    // strict: with the limit at 20, a battery at 20 is not low and one at 19 is.
    QJsonObject state{
        {"name", Q(tag.name)},
        {"comment", Q(tag.comment)},
        {"type", Q(tag.type)},
        {"battery", tag.battery},
        {"battery_low", tag.battery < batteryLowPercent},
        {"signal_dbm", tag.signalDbm},
        // Never heard: null, which Home Assistant shows as unknown.
        {"last_seen",
         tag.lastSeenUnix ? QJsonValue(Q(IsoUtc(tag.lastSeenUnix))) : QJsonValue(QJsonValue::Null)},
        {"alive", tag.alive},
        {"beeping", tag.beeping},
        {"armed", tag.armed},
        {"fired", tag.fired},
    };
    // A door sensor is "fired" exactly while it stands open.
    if (tag.type == "door") state["door"] = tag.fired ? "open" : "closed";
    // "door" exists only for door sensors, the one type that gets a template reading it.
    return Compact(state);
}

// The suffix is either a number or the word "bridge", so a tag can never share the bridge's
// identifier. Topics and unique ids are built from this text; a new format would leave retained
// configs behind under the old topics.
std::string DeviceIdentifier(const MasterId& masterId, int slaveId) {
    std::array<char, 48> text{};
    if (slaveId < 0) {
        std::snprintf(text.data(), text.size(), "kestrova_%02x%02x%02x_bridge", masterId[0],
                      masterId[1], masterId[2]);
    } else {
        std::snprintf(text.data(), text.size(), "kestrova_%02x%02x%02x_%d", masterId[0],
                      masterId[1], masterId[2], slaveId);
    }
    return text.data();
}

// Beepers get five configs: battery, signal, last seen and two beep buttons. A door sensor adds
// one for six, a motion sensor adds motion and the armed switch for seven. An entity added here
// for a new type also needs that type in the list in AllTagTopics.
std::vector<RetainedMessage> TagDiscoveryConfigs(const DiscoveryContext& context,
                                                 const TagSnapshot& tag) {
    const std::string node = DeviceIdentifier(context.masterId, tag.id);
    const std::string tagTopic = context.baseTopic + "/" + std::to_string(tag.id);
    const QString stateTopic = Q(tagTopic + "/state");
    const QString commandTopic = Q(tagTopic + "/set");
    // via_device has to equal the identifier in BridgeDiscoveryConfigs, or Home Assistant cannot
    // hang the tag under the bridge. Both come from DeviceIdentifier with -1.
    const QJsonObject device{
        {"identifiers", QJsonArray{Q(node)}},
        {"name", Q(tag.name.empty() ? "Tag " + std::to_string(tag.id) : tag.name)},
        {"manufacturer", "Kestrova"},
        {"model", TypeModel(tag.type)},
        {"via_device", Q(DeviceIdentifier(context.masterId, -1))},
    };
    const QJsonArray availability{
        QJsonObject{{"topic", Q(context.baseTopic + "/bridge/state")}},
        QJsonObject{{"topic", Q(tagTopic + "/availability")}},
    };
    std::vector<RetainedMessage> configs;
    auto add = [&](const char* component, const char* object, const char* name,
                   QJsonObject config) {
        // With mode "all", both topics must report online, so an entity turns unavailable when
        // either the bridge or the tag is gone.
        config["availability"] = availability;
        config["availability_mode"] = "all";
        AddConfig(configs, context.prefix, node, device, component, object, name, config);
    };
    // `object` names the entity and `field` the JSON member, which can differ: "signal" reads
    // signal_dbm. For the battery the template becomes {{ value_json.battery }}.
    auto measurement = [&](const char* object, const char* name, const char* deviceClass,
                           const char* unit, const char* field) {
        add("sensor", object, name,
            {{"state_topic", stateTopic},
             {"device_class", deviceClass},
             {"unit_of_measurement", unit},
             {"state_class", "measurement"},
             {"entity_category", "diagnostic"},
             {"value_template", QString("{{ value_json.%1 }}").arg(field)}});
    };
    measurement("battery", "Battery", "battery", "%", "battery");
    measurement("signal", "Signal", "signal_strength", "dBm", "signal_dbm");
    // Not built by `measurement`, because a timestamp has neither a unit nor a state class.
    add("sensor", "last_seen", "Last seen",
        {{"state_topic", stateTopic},
         {"device_class", "timestamp"},
         {"entity_category", "diagnostic"},
         {"value_template", "{{ value_json.last_seen }}"}});
    if (tag.type == "door") {
        // ON and OFF are the payloads a Home Assistant binary sensor expects by default, so none
        // are named here.
        add("binary_sensor", "door", "Door",
            {{"state_topic", stateTopic},
             {"device_class", "door"},
             {"value_template", "{{ 'ON' if value_json.door == 'open' else 'OFF' }}"}});
    } else if (tag.type == "motion") {
        add("binary_sensor", "motion", "Motion",
            {{"state_topic", stateTopic},
             {"device_class", "motion"},
             {"value_template", "{{ 'ON' if value_json.fired else 'OFF' }}"}});
    }
    // The number must be one that ParseTagCommand allows; 10 becomes the action "beep10".
    add("button", "beep", "Beep",
        {{"command_topic", commandTopic}, {"payload_press", R"({"beep":10})"}});
    add("button", "stop_beep", "Stop beep",
        {{"command_topic", commandTopic}, {"payload_press", R"({"beep":"stop"})"}});
    if (tag.type == "motion") {
        // payload_on and payload_off are what Home Assistant sends, state_on and state_off are
        // what the template yields. Without the latter, it would compare the template's ON with
        // the JSON command and never match.
        add("switch", "armed", "Armed",
            {{"state_topic", stateTopic},
             {"command_topic", commandTopic},
             {"payload_on", R"({"armed":true})"},
             {"payload_off", R"({"armed":false})"},
             {"state_on", "ON"},
             {"state_off", "OFF"},
             {"value_template", "{{ 'ON' if value_json.armed else 'OFF' }}"}});
    }
    return configs;
}

std::vector<RetainedMessage> BridgeDiscoveryConfigs(const DiscoveryContext& context) {
    const std::string node = DeviceIdentifier(context.masterId, -1);
    const QJsonObject device{
        {"identifiers", QJsonArray{Q(node)}}, {"name", "Kestrova bridge"},
        {"manufacturer", "Kestrova"},         {"model", "Kestrova"},
        {"sw_version", Q(context.version)},
    };
    const QString bridgeState = Q(context.baseTopic + "/bridge/state");
    const QString bridgeSet = Q(context.baseTopic + "/bridge/set");
    std::vector<RetainedMessage> configs;
    auto add = [&](const char* component, const char* object, const char* name,
                   QJsonObject config) {
        AddConfig(configs, context.prefix, node, device, component, object, name, config);
    };
    // Has no availability of its own: its state is the bridge's online or offline, and with that
    // topic as availability it would turn unavailable instead of showing a lost connection.
    add("binary_sensor", "connection", "Connection",
        {{"state_topic", bridgeState},
         {"device_class", "connectivity"},
         {"payload_on", "online"},
         {"payload_off", "offline"},
         {"entity_category", "diagnostic"}});
    const QJsonArray availability{QJsonObject{{"topic", bridgeState}}};
    add("button", "update", "Update all tags",
        {{"command_topic", bridgeSet},
         {"payload_press", R"({"update":true})"},
         {"availability", availability}});
    add("button", "stop_all_beeps", "Stop all beeps",
        {{"command_topic", bridgeSet},
         {"payload_press", R"({"stop_all_beeps":true})"},
         {"availability", availability}});
    return configs;
}

// Runs the discovery builder once for each type and keeps only the topics, so an otherwise empty
// snapshot will do. The result is ten topics: state and availability, five from the beeper, two
// more from motion and one from door.
std::vector<std::string> AllTagTopics(const DiscoveryContext& context, int slaveId) {
    const std::string base = context.baseTopic + "/" + std::to_string(slaveId);
    std::vector<std::string> topics = {base + "/state", base + "/availability"};
    TagSnapshot tag;
    tag.id = slaveId;
    for (const char* type : {"beeper", "motion", "door"}) {
        tag.type = type;
        for (RetainedMessage& m : TagDiscoveryConfigs(context, tag)) {
            // The five common entities come back for every type, so they are added only the first
            // time. The topic is compared before it is moved from.
            if (std::find(topics.begin(), topics.end(), m.topic) == topics.end())
                topics.push_back(std::move(m.topic));
        }
    }
    return topics;
}

std::optional<int> CommandTarget(std::string_view topic, std::string_view baseTopic) {
    return TopicTarget(topic, baseTopic, "set");
}

// For "kestrova/7/set" with base "kestrova" and leaf "set", the base and its slash are cut to
// leave "7/set", then the leaf and its slash to leave "7".
std::optional<int> TopicTarget(std::string_view topic, std::string_view baseTopic,
                               std::string_view leaf) {
    // The character after the base must be a slash, or "kestrova2/7/set" would pass for base
    // "kestrova". The length test comes first so that the index stays inside the topic.
    if (!topic.starts_with(baseTopic) || topic.size() <= baseTopic.size() ||
        topic[baseTopic.size()] != '/')
        return std::nullopt;
    std::string_view rest = topic.substr(baseTopic.size() + 1);
    // A rest no longer than the leaf has no room for a target, as with "kestrova/set"; that test
    // also keeps the index below from wrapping around.
    if (rest.size() <= leaf.size() || !rest.ends_with(leaf) ||
        rest[rest.size() - leaf.size() - 1] != '/')
        return std::nullopt;
    rest.remove_suffix(leaf.size() + 1);
    // Has to come before the digit rules, which would refuse the word for its length.
    if (rest == "bridge") return kBridgeTarget;
    // Only the plain decimal form, so "03" or "+3" cannot stand for tag 3.
    if (rest.empty() || rest.size() > 3 || (rest.size() > 1 && rest[0] == '0')) return std::nullopt;
    int id = 0;
    // At most three characters get here, so the value cannot overflow. The end test refuses "1a"
    // and "1/2", and kNoSlaveId itself is already out of range.
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
    if (ec != std::errc{} || end != rest.data() + rest.size() || id < 0 || id >= kNoSlaveId)
        return std::nullopt;
    return id;
}

std::optional<std::string> ParseTagCommand(std::string_view payload, std::string* why) {
    const std::optional<QJsonObject> object = ParseObject(payload, why);
    if (!object) return std::nullopt;
    const QString key = object->begin().key();
    const QJsonValue value = object->begin().value();
    if (key == "beep") {
        // A string or number that matches nothing falls out of these branches to the shared
        // refusal below, as does a value of another type.
        if (value.isString()) {
            const QString what = value.toString();
            if (what == "until_stop") return "beep_until_stop";
            if (what == "until_moved") return "beep_until_moved";
            if (what == "stop") return "stop";
        } else if (value.isDouble()) {
            const double seconds = value.toDouble();
            for (int allowed : {5, 10, 15, 20, 30}) {
                // Small whole numbers are exact in a double, so == is reliable: 10 and 10.0 both
                // give "beep10", while 10.5 and 7 are refused.
                if (seconds == allowed) return "beep" + std::to_string(allowed);
            }
        }
        *why = "unknown beep value";
        return std::nullopt;
    }
    if (key == "armed") {
        // Only a JSON boolean counts; 1 and "true" are refused.
        if (value.isBool()) return value.toBool() ? "arm" : "disarm";
        *why = "armed must be true or false";
        return std::nullopt;
    }
    if (key == "reset") {
        // False is refused and not ignored, since a reset has no opposite that it could ask for.
        if (value.isBool() && value.toBool()) return "reset";
        *why = "reset must be true";
        return std::nullopt;
    }
    *why = "unknown key";
    return std::nullopt;
}

std::optional<std::string> ParseBridgeCommand(std::string_view payload, std::string* why) {
    const std::optional<QJsonObject> object = ParseObject(payload, why);
    if (!object) return std::nullopt;
    const QString key = object->begin().key();
    const QJsonValue value = object->begin().value();
    if (key == "armed") {
        if (value.isBool()) return value.toBool() ? "arm_all" : "disarm_all";
        *why = "armed must be true or false";
        return std::nullopt;
    }
    if (key == "update" || key == "stop_all_beeps") {
        // The key is returned as the action name itself, so renaming either key in the payload
        // also changes the action that is asked for.
        if (value.isBool() && value.toBool()) return key.toStdString();
        *why = key.toStdString() + " must be true";
        return std::nullopt;
    }
    *why = "unknown key";
    return std::nullopt;
}

}  // namespace kestrova
