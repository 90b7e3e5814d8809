#pragma once

// The fleet on an MQTT broker: every tag's retained state and availability, Home Assistant
// discovery, and the commands of the set topics run through the fleet's actions. A host (the
// window or a headless one) creates it next to its engine:
//
//     auto mqtt = kestrova::StartMqttBridge(engine, [](const std::string& status) { ... });
//
// and destroys it before the engine, which publishes "offline" and disconnects.

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge/mqtt/MqttClient.h"
#include "bridge/mqtt/MqttMessages.h"
#include "tags/Fleet.h"

namespace kestrova {

class CTagEngine;
class CUserStore;

using MqttStatusCallback = std::function<void(const std::string& status)>;

class CMqttBridge final : public QObject, private IFleetObserver {
    Q_OBJECT

public:
    CMqttBridge(CTagEngine& engine, MqttSettings settings, MqttStatusCallback onStatus,
                QObject* parent = nullptr);
    ~CMqttBridge() override;

    // Starts connecting; false (the reason told as the status) when the settings cannot work.
    bool Start();
    bool IsConnected() const { return client_.IsConnected(); }
    // Brings every retained topic up to date with the table (publishes only what changed).
    void PublishAll();

    // For tests and the benchmark: the payload last published on a topic ("" when none).
    const std::string& Published(const std::string& topic) const;

private:
    // IFleetObserver
    void OnTagChanged(size_t index) override;
    void OnAlertRaised(size_t, AlertKind) override {}
    void OnLinkChanged(bool) override {}

    void OnConnected();
    void OnMessage(const QString& topic, const QByteArray& payload, bool retained, bool oversized);
    void Tell(const std::string& status);
    void PublishTag(size_t index);
    // Retained messages are sent only when they differ from what the broker holds from us.
    void Put(const std::string& topic, const std::string& payload);
    // The tag's topics become exactly `messages`; any it had before and not now are cleared.
    void PutTagTopics(int id, std::vector<RetainedMessage> messages);
    void ClearTag(int id);
    void ClearStale(int id);

    CTagEngine& engine_;
    MqttSettings settings_;
    MqttStatusCallback onStatus_;
    DiscoveryContext discovery_;
    CMqttClient client_;
    bool started_ = false;
    std::unordered_map<std::string, std::string> published_;
    std::map<int, std::vector<std::string>> tagTopics_;
    // What the discovery configs last published of each tag were built from.
    std::map<int, std::string> discoveryKeys_;
};

// The bridge of the user's settings (store/UserStore.h's application key), started; nothing
// when MqttUrl (or KESTROVA_MQTT_URL) is empty. Settings that cannot work are a status, and
// the bridge stays off.
std::unique_ptr<CMqttBridge> StartMqttBridge(CTagEngine& engine, MqttStatusCallback onStatus);
std::unique_ptr<CMqttBridge> StartMqttBridge(CTagEngine& engine, CUserStore& store,
                                             MqttStatusCallback onStatus);

}  // namespace kestrova
