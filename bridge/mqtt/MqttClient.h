#pragma once

// One connection to an MQTT broker on libmosquitto, kept up with back-off, for code on the GUI
// thread. The library is opened by the first Start, so a program without a broker never loads it.
//
// The network runs on a thread of the client's own, not on the event loop: libmosquitto's
// connect resolves the host name and (for mqtts) shakes hands blocking, which a slow resolver
// or broker would turn into a frozen window. Its callbacks are handed to the GUI thread as
// queued calls; publishing from the GUI thread only queues the packet (libmosquitto wakes its
// loop through its own socket pair), so the window never waits for the network.

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/mqtt/MqttMessages.h"

struct mosquitto;
struct mosquitto_message;

namespace kestrova {

struct MosquittoLibrary;

class CMqttClient final : public QObject {
    Q_OBJECT

public:
    struct Options {
        MqttEndpoint endpoint;
        std::string user;
        std::string password;
        std::string caFile;
        std::string clientId;
        RetainedMessage will;  // also published as the last word on Stop()
        std::vector<std::string> subscriptions;
        int keepAliveSeconds = 30;
        int connectTimeoutMs = 15000;  // no CONNACK by then: the broker counts as not answering
        int maxBackoffSeconds = 60;
    };

    explicit CMqttClient(QObject* parent = nullptr);
    ~CMqttClient() override;  // Stop()

    // Starts connecting; false (with the reason) when libmosquitto is missing or refuses the
    // options.
    bool Start(Options options, std::string* error);
    // Publishes the will's topic and payload, waits up to a moment for the broker to take it,
    // disconnects and ends the thread.
    void Stop();
    // QoS 1; false when there is no connection (the message is dropped: the owner republishes
    // everything when Connected comes).
    bool Publish(const std::string& topic, const std::string& payload, bool retain);
    bool IsConnected() const { return connected_; }

Q_SIGNALS:
    void Connected();
    void Disconnected();
    // A message on a subscription, `oversized` when it was longer than kMqttMaxCommandBytes
    // (its payload is then not passed on).
    void MessageArrived(const QString& topic, const QByteArray& payload, bool retained,
                        bool oversized);
    void StatusChanged(const QString& text);

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnPublish(mosquitto*, void* self, int mid);
    void Run();
    void SayStatus(const std::string& text);
    // Waits `seconds` or until Stop(); false when stopping.
    bool Pause(int seconds);
    void SayGoodbye();

    Options options_;
    const MosquittoLibrary* mq_ = nullptr;
    mosquitto* mosq_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> connected_{false};
    std::atomic<int> refusal_{0};  // the last CONNACK's refusal code
    std::atomic<int> lastPublished_{-1};
    std::mutex mutex_;
    std::condition_variable wake_;
};

}  // namespace kestrova
