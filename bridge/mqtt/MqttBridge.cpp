// The fleet's topics on the broker, kept equal to the table, and the set topics' commands.

#include "bridge/mqtt/MqttBridge.h"

#include <algorithm>
#include <unordered_set>

#include "kestrova/Version.h"
#include "platform/DebugLog.h"
#include "store/UserStore.h"
#include "tags/TagEngine.h"

namespace kestrova {

namespace {

// Mirrors the tag table into retained broker topics and runs the commands that come back. Table
// changes and new connections lead to PublishTag or PublishAll, whose messages pass through Put,
// which sends just what differs from published_. tagTopics_ remembers the topics each tag owns so
// they can be cleared later, and discoveryKeys_ spares rebuilding configs that would come out the
// same. Incoming messages reach OnMessage, which either clears leftovers of removed tags or runs
// an action on the engine.
constexpr int kBridgeTopics = -1;  // the key of the bridge's own configs in tagTopics_

// Outside text in the trace: bounded, one line, printable.
std::string Printable(const QByteArray& bytes) {
    std::string text;
    // The cast matters where char is signed: without it, bytes from 0x80 up would be negative,
    // compare below the space and turn UTF-8 text into question marks.
    for (char c : bytes.left(80))
        text += (static_cast<unsigned char>(c) < ' ' || c == 0x7f) ? '?' : c;
    if (bytes.size() > 80) text += "...";
    return text;
}

}  // namespace

CMqttBridge::CMqttBridge(CTagEngine& engine, MqttSettings settings, MqttStatusCallback onStatus,
                         QObject* parent)
    : QObject(parent),
      engine_(engine),
      settings_(std::move(settings)),
      onStatus_(std::move(onStatus)) {
    discovery_.baseTopic = settings_.baseTopic;
    discovery_.prefix = settings_.discoveryPrefix;
    discovery_.version = kVersionText;
    connect(&client_, &CMqttClient::Connected, this, &CMqttBridge::OnConnected);
    connect(&client_, &CMqttClient::MessageArrived, this, &CMqttBridge::OnMessage);
    connect(&client_, &CMqttClient::StatusChanged, this,
            [this](const QString& text) { Tell("MQTT: " + text.toStdString()); });
    engine_.events.Add(this);
}

CMqttBridge::~CMqttBridge() {
    // Unregistering comes first, so that no table change reaches the bridge while Stop waits for
    // the client's thread to end.
    engine_.events.Remove(this);
    client_.Stop();
}

void CMqttBridge::Tell(const std::string& status) {
    if (onStatus_) onStatus_(status);
}

bool CMqttBridge::Start() {
    if (started_) return true;
    std::string error;
    const std::optional<MqttEndpoint> endpoint = ParseMqttUrl(settings_.url, &error);
    if (!endpoint) {
        DebugLog("MQTT: off: %s\n", error.c_str());
        Tell("MQTT off: " + error);
        return false;
    }
    for (const auto& [name, root] : {std::pair{"MqttBaseTopic", settings_.baseTopic},
                                     std::pair{"MqttDiscoveryPrefix", settings_.discoveryPrefix}}) {
        if (!IsUsableTopicRoot(root)) {
            DebugLog("MQTT: off: %s is not a usable topic\n", name);
            Tell(std::string("MQTT off: ") + name + " is not a usable topic");
            return false;
        }
    }
    CMqttClient::Options options;
    options.endpoint = *endpoint;
    options.user = settings_.user;
    options.password = settings_.password;
    options.caFile = settings_.caFile;
    // The same topic that OnConnected sets to "online", so a connection that breaks off leaves
    // "offline" in its place.
    options.will = {settings_.baseTopic + "/bridge/state", "offline"};
    // The retained states tell of tags removed while this program did not run.
    options.subscriptions = {settings_.baseTopic + "/+/set", settings_.baseTopic + "/+/state"};
    if (!client_.Start(std::move(options), &error)) {
        DebugLog("MQTT: off: %s\n", error.c_str());
        Tell("MQTT off: " + error);
        return false;
    }
    started_ = true;
    return true;
}

const std::string& CMqttBridge::Published(const std::string& topic) const {
    static const std::string none;
    const auto found = published_.find(topic);
    return found == published_.end() ? none : found->second;
}

void CMqttBridge::OnConnected() {
    // The broker may have lost everything (a restart without persistence): say it all again.
    published_.clear();
    // Without this, PublishTag would find its key unchanged and return before sending the configs
    // again. tagTopics_ is kept on purpose: it still names the topics of tags that left the table
    // during the outage, for PublishAll to clear.
    discoveryKeys_.clear();
    Put(settings_.baseTopic + "/bridge/state", "online");
    PublishAll();
}

void CMqttBridge::Put(const std::string& topic, const std::string& payload) {
    const auto found = published_.find(topic);
    if (found != published_.end() && found->second == payload) return;
    // published_ changes only after the client has taken the message, so a payload that failed to
    // go out still counts as different at the next Put.
    if (!client_.Publish(topic, payload, true)) return;
    // An empty retained message makes the broker forget the topic, so the record of it goes too.
    if (payload.empty())
        published_.erase(topic);
    else
        published_[topic] = payload;
}

void CMqttBridge::PutTagTopics(int id, std::vector<RetainedMessage> messages) {
    std::vector<std::string> topics;
    topics.reserve(messages.size());
    for (RetainedMessage& m : messages) {
        Put(m.topic, m.payload);
        topics.push_back(std::move(m.topic));
    }
    // What remains from the previous set is cleared after the new messages went out. With a and b
    // before and b and c now, b is sent if it changed, c is sent, and a gets the empty payload.
    std::vector<std::string>& before = tagTopics_[id];
    for (const std::string& topic : before) {
        if (std::find(topics.begin(), topics.end(), topic) == topics.end()) Put(topic, "");
    }
    before = std::move(topics);
}

void CMqttBridge::ClearTag(int id) {
    const auto found = tagTopics_.find(id);
    if (found == tagTopics_.end()) return;
    for (const std::string& topic : found->second) Put(topic, "");
    tagTopics_.erase(found);
    // Dropping the key lets a tag that returns under the same id have its configs published
    // afresh.
    discoveryKeys_.erase(id);
}

void CMqttBridge::ClearStale(int id) {
    // Only a tag this copy neither has nor published: its retained topics outlived its removal.
    if (!client_.IsConnected() || tagTopics_.contains(id) || engine_.table().FindBySlaveId(id))
        return;
    DebugLog("MQTT: removing the topics of tag %d, no longer in the list\n", id);
    // The broker echoes these empty messages to the state subscription, where OnMessage drops them
    // for their empty payload, so one clearing does not set off another.
    for (const std::string& topic : AllTagTopics(discovery_, id)) client_.Publish(topic, "", true);
}

void CMqttBridge::PublishTag(size_t index) {
    const TagSnapshot tag = SnapshotOf(engine_.table()[index]);
    // Ids outside this range get no topics. A tag with id -1 would also share the bridge's own
    // entry in tagTopics_.
    if (tag.id < 0 || tag.id >= kNoSlaveId) return;
    const std::string base = settings_.baseTopic + "/" + std::to_string(tag.id);
    Put(base + "/state", TagStateJson(tag));
    Put(base + "/availability", tag.alive ? "online" : "offline");
    // The configs change only with the name, the type or the master id: an Update leaves them.
    std::string key =
        DeviceIdentifier(discovery_.masterId, tag.id) + '\n' + tag.type + '\n' + tag.name;
    // A tag seen for the first time gets an empty entry here, which cannot equal a key, since a
    // key holds at least its two newlines.
    std::string& published = discoveryKeys_[tag.id];
    if (published == key) return;
    published = std::move(key);
    std::vector<RetainedMessage> messages = TagDiscoveryConfigs(discovery_, tag);
    // State and availability join the list so that PutTagTopics counts them as the tag's own: left
    // out, they would be cleared as leftovers, and ClearTag would not know them. Put skips them if
    // they were just sent.
    messages.push_back({base + "/state", TagStateJson(tag)});
    messages.push_back({base + "/availability", tag.alive ? "online" : "offline"});
    PutTagTopics(tag.id, std::move(messages));
}

void CMqttBridge::PublishAll() {
    if (!client_.IsConnected()) return;
    // The master id names every device; it is known only once the data file is read.
    discovery_.masterId = engine_.stick().masterId;
    PutTagTopics(kBridgeTopics, BridgeDiscoveryConfigs(discovery_));
    std::unordered_set<int> present;
    for (size_t i = 0; i < engine_.table().size(); ++i) {
        present.insert(engine_.table()[i].ID);
        PublishTag(i);
    }
    // Collected first because ClearTag erases from tagTopics_, which would invalidate the iterator
    // of the loop above.
    std::vector<int> gone;
    for (const auto& [id, topics] : tagTopics_) {
        if (id != kBridgeTopics && !present.contains(id)) gone.push_back(id);
    }
    for (int id : gone) ClearTag(id);
}

void CMqttBridge::OnTagChanged(size_t index) {
    if (!client_.IsConnected()) return;
    // A changed master id alters the device identifier in every tag's configs, so one tag is not
    // enough then. An index past the table's end also takes the full pass, which clears tags that
    // are gone.
    if (index < engine_.table().size() && discovery_.masterId == engine_.stick().masterId) {
        PublishTag(index);
        return;
    }
    PublishAll();
}

void CMqttBridge::OnMessage(const QString& topic, const QByteArray& payload, bool retained,
                            bool oversized) {
    const std::string where = topic.left(160).toStdString();
    if (const std::optional<int> stale =
            TopicTarget(topic.toStdString(), settings_.baseTopic, "state");
        stale && *stale != kBridgeTarget) {
        // A live message, such as the echo of this bridge's own state, is no leftover, and an
        // empty one has nothing to clear. An oversized message arrives with its payload removed,
        // so the flag has to stand for "not empty".
        if (retained && (oversized || !payload.isEmpty())) ClearStale(*stale);
        return;
    }
    const std::optional<int> target = CommandTarget(topic.toStdString(), settings_.baseTopic);
    if (!target) return;
    // A retained command would run again on every connect.
    if (retained) {
        DebugLog("MQTT: ignored a retained command on %s\n", where.c_str());
        return;
    }
    // This has to come before parsing: the payload is empty here and would be read as an empty
    // command.
    if (oversized) {
        DebugLog("MQTT: ignored a command over %zu bytes on %s\n", kMqttMaxCommandBytes,
                 where.c_str());
        return;
    }
    const std::string text = payload.toStdString();
    std::string why;
    const std::optional<std::string> action =
        *target == kBridgeTarget ? ParseBridgeCommand(text, &why) : ParseTagCommand(text, &why);
    if (!action) {
        DebugLog("MQTT: ignored %s on %s: %s\n", Printable(payload).c_str(), where.c_str(),
                 why.c_str());
        return;
    }
    const FleetOutcome outcome = *target == kBridgeTarget ? RunFleetAction(engine_, *action)
                                                          : RunTagAction(engine_, *target, *action);
    DebugLog("MQTT: %s on %s: %s\n", action->c_str(), where.c_str(),
             outcome == FleetOutcome::Done ? "done"
                                           : OutcomeText(outcome, std::max(*target, 0)).c_str());
}

std::unique_ptr<CMqttBridge> StartMqttBridge(CTagEngine& engine, CUserStore& store,
                                             MqttStatusCallback onStatus) {
    MqttSettings settings = ReadMqttSettings(store);
    if (settings.url.empty()) return nullptr;
    auto bridge = std::make_unique<CMqttBridge>(engine, std::move(settings), std::move(onStatus));
    // A bridge that could not start is destroyed on return, which also unregisters it from the
    // engine. The caller gets nullptr here as for an empty URL; the status callback has already
    // told the reason.
    if (!bridge->Start()) return nullptr;
    return bridge;
}

std::unique_ptr<CMqttBridge> StartMqttBridge(CTagEngine& engine, MqttStatusCallback onStatus) {
    CUserStore store;
    return StartMqttBridge(engine, store, std::move(onStatus));
}

}  // namespace kestrova
