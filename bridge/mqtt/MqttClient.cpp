// The broker connection's thread: connect, run libmosquitto's loop, back off, say goodbye.

#include "bridge/mqtt/MqttClient.h"

#include <mosquitto.h>

#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/DebugLog.h"

namespace kestrova {

namespace {

constexpr int kLoopTimeoutMs = 200;
constexpr auto kGoodbyeWait = std::chrono::seconds(2);

void InitLibraryOnce() {
    static const int once = [] { return mosquitto_lib_init(); }();
    (void)once;
}

std::string RefusalText(int code) {
    switch (code) {
        case 1:
            return "the broker does not speak this MQTT version";
        case 2:
            return "the broker rejected the client id";
        case 3:
            return "the broker is unavailable";
        case 4:
        case 5:
            return "the broker refused the login";
        default:
            return "the broker refused the connection (code " + std::to_string(code) + ")";
    }
}

std::string ErrorText(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return mosquitto_strerror(rc);
}

}  // namespace

CMqttClient::CMqttClient(QObject* parent) : QObject(parent) {}

CMqttClient::~CMqttClient() {
    Stop();
    if (mosq_) mosquitto_destroy(mosq_);
}

bool CMqttClient::Start(Options options, std::string* error) {
    if (mosq_) {
        *error = "already started";
        return false;
    }
    InitLibraryOnce();
    options_ = std::move(options);
    mosq_ =
        mosquitto_new(options_.clientId.empty() ? nullptr : options_.clientId.c_str(), true, this);
    if (!mosq_) {
        *error = "cannot create the MQTT client";
        return false;
    }
    // Published from the GUI thread while this client's thread runs the loop.
    mosquitto_threaded_set(mosq_, true);
    mosquitto_connect_callback_set(mosq_, &CMqttClient::OnConnect);
    mosquitto_message_callback_set(mosq_, &CMqttClient::OnMessage);
    mosquitto_publish_callback_set(mosq_, &CMqttClient::OnPublish);
    int rc = MOSQ_ERR_SUCCESS;
    if (!options_.user.empty())
        rc = mosquitto_username_pw_set(
            mosq_, options_.user.c_str(),
            options_.password.empty() ? nullptr : options_.password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && !options_.will.topic.empty())
        rc = mosquitto_will_set(mosq_, options_.will.topic.c_str(),
                                static_cast<int>(options_.will.payload.size()),
                                options_.will.payload.data(), 1, true);
    if (rc == MOSQ_ERR_SUCCESS && options_.endpoint.tls) {
        // The broker's certificate and name are always checked: the given CA file, else the
        // system's trusted ones.
        if (!options_.caFile.empty())
            rc = mosquitto_tls_set(mosq_, options_.caFile.c_str(), nullptr, nullptr, nullptr,
                                   nullptr);
        else
            rc = mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = ErrorText(rc);
        return false;
    }
    if (!options_.endpoint.tls && !options_.password.empty())
        DebugLog("MQTT: the password goes to the broker unencrypted (mqtt://, not mqtts://)\n");
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void CMqttClient::Stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool CMqttClient::Publish(const std::string& topic, const std::string& payload, bool retain) {
    if (!mosq_ || !connected_) return false;
    const int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        DebugLog("MQTT: publishing on %s failed: %s\n", topic.c_str(), mosquitto_strerror(rc));
        return false;
    }
    return true;
}

void CMqttClient::OnConnect(mosquitto* mosq, void* self, int rc) {
    auto* client = static_cast<CMqttClient*>(self);
    client->refusal_ = rc;
    if (rc != 0) return;  // the loop ends with an error and the thread backs off
    for (const std::string& topic : client->options_.subscriptions)
        mosquitto_subscribe(mosq, nullptr, topic.c_str(), 1);
    client->connected_ = true;
    QMetaObject::invokeMethod(
        client, [client] { emit client->Connected(); }, Qt::QueuedConnection);
}

void CMqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* client = static_cast<CMqttClient*>(self);
    if (!message || !message->topic) return;
    const bool oversized = message->payloadlen > static_cast<int>(kMqttMaxCommandBytes);
    QByteArray payload;
    if (!oversized && message->payload)
        payload = QByteArray(static_cast<const char*>(message->payload), message->payloadlen);
    QMetaObject::invokeMethod(
        client,
        [client, topic = QString::fromUtf8(message->topic), payload, retained = message->retain,
         oversized] { emit client->MessageArrived(topic, payload, retained, oversized); },
        Qt::QueuedConnection);
}

void CMqttClient::OnPublish(mosquitto*, void* self, int mid) {
    static_cast<CMqttClient*>(self)->lastPublished_ = mid;
}

void CMqttClient::SayStatus(const std::string& text) {
    DebugLog("MQTT: %s\n", text.c_str());
    QMetaObject::invokeMethod(
        this, [this, text = QString::fromStdString(text)] { emit StatusChanged(text); },
        Qt::QueuedConnection);
}

bool CMqttClient::Pause(int seconds) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::seconds(seconds),
                           [this] { return stopping_.load(); });
}

void CMqttClient::Run() {
    const std::string where = options_.endpoint.host + ":" + std::to_string(options_.endpoint.port);
    int backoff = 1;
    while (!stopping_) {
        SayStatus("connecting to " + where);
        refusal_ = 0;
        int rc = mosquitto_connect_async(mosq_, options_.endpoint.host.c_str(),
                                         options_.endpoint.port, options_.keepAliveSeconds);
        std::string why;
        if (rc == MOSQ_ERR_SUCCESS) {
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(options_.connectTimeoutMs);
            bool told = false;
            while (!stopping_) {
                rc = mosquitto_loop(mosq_, kLoopTimeoutMs, 1);
                if (rc != MOSQ_ERR_SUCCESS) break;
                if (connected_ && !told) {
                    told = true;
                    backoff = 1;
                    SayStatus("connected to " + where);
                }
                if (!connected_ && std::chrono::steady_clock::now() > deadline) {
                    why = "the broker at " + where + " does not answer";
                    break;
                }
            }
            if (stopping_ && connected_) {
                SayGoodbye();
                break;
            }
            if (why.empty())
                why = refusal_ ? RefusalText(refusal_)
                               : (told ? "lost the connection to " : "cannot reach ") + where +
                                     " (" + ErrorText(rc) + ")";
        } else {
            why = "cannot reach " + where + " (" + ErrorText(rc) + ")";
        }
        if (connected_.exchange(false))
            QMetaObject::invokeMethod(
                this, [this] { emit Disconnected(); }, Qt::QueuedConnection);
        mosquitto_disconnect(mosq_);  // closes a half-open socket before the pause
        if (stopping_) break;
        SayStatus(why + "; retrying in " + std::to_string(backoff) + " s");
        if (!Pause(backoff)) break;
        backoff = std::min(backoff * 2, options_.maxBackoffSeconds);
    }
    connected_ = false;
}

void CMqttClient::SayGoodbye() {
    int mid = 0;
    const RetainedMessage& last = options_.will;
    if (!last.topic.empty() &&
        mosquitto_publish(mosq_, &mid, last.topic.c_str(), static_cast<int>(last.payload.size()),
                          last.payload.data(), 1, true) == MOSQ_ERR_SUCCESS) {
        const auto deadline = std::chrono::steady_clock::now() + kGoodbyeWait;
        while (lastPublished_ != mid && std::chrono::steady_clock::now() < deadline) {
            if (mosquitto_loop(mosq_, kLoopTimeoutMs, 1) != MOSQ_ERR_SUCCESS) break;
        }
    }
    // A clean DISCONNECT: the broker drops the will, the last word above stands.
    mosquitto_disconnect(mosq_);
    const auto deadline = std::chrono::steady_clock::now() + kGoodbyeWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (mosquitto_loop(mosq_, kLoopTimeoutMs, 1) != MOSQ_ERR_SUCCESS) break;
    }
    connected_ = false;
    DebugLog("MQTT: disconnected\n");
}

}  // namespace kestrova
