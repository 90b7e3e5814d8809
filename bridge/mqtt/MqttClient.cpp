// The broker connection's thread: connect, run libmosquitto's loop, back off, say goodbye.

#include "bridge/mqtt/MqttClient.h"

#include <mosquitto.h>

#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/DebugLog.h"
#include "platform/SharedLibrary.h"

namespace kestrova {

// Keeps one broker connection going on a thread of its own. Start fills this table of library
// functions once per process, creates the handle, applies the options and launches Run, which
// connects, drives the library's loop and pauses longer after each failure. The callbacks run
// inside that loop and hand their news to the GUI thread as queued calls, while atomics such as
// connected_ and refusal_ carry the state between them. Stop raises stopping_ and joins the
// thread, which says goodbye first if it is connected.
struct MosquittoLibrary {
    // decltype takes only the type from mosquitto.h and does not evaluate its operand, so the
    // program needs no link to the library.
    decltype(&mosquitto_lib_init) lib_init = nullptr;
    decltype(&mosquitto_new) create = nullptr;
    decltype(&mosquitto_destroy) destroy = nullptr;
    decltype(&mosquitto_threaded_set) threaded_set = nullptr;
    decltype(&mosquitto_connect_callback_set) connect_callback_set = nullptr;
    decltype(&mosquitto_message_callback_set) message_callback_set = nullptr;
    decltype(&mosquitto_publish_callback_set) publish_callback_set = nullptr;
    decltype(&mosquitto_username_pw_set) username_pw_set = nullptr;
    decltype(&mosquitto_will_set) will_set = nullptr;
    decltype(&mosquitto_tls_set) tls_set = nullptr;
    decltype(&mosquitto_int_option) int_option = nullptr;
    decltype(&mosquitto_connect_async) connect_async = nullptr;
    decltype(&mosquitto_loop) loop = nullptr;
    decltype(&mosquitto_disconnect) disconnect = nullptr;
    decltype(&mosquitto_publish) publish = nullptr;
    decltype(&mosquitto_subscribe) subscribe = nullptr;
    decltype(&mosquitto_strerror) strerror = nullptr;
};

namespace {

// Also how soon Run notices stopping_ or a passed connect deadline when no traffic arrives.
constexpr int kLoopTimeoutMs = 200;
// Spent at most twice in SayGoodbye, once for the acknowledgement and once for the disconnect, so
// Stop can hold its caller for about four seconds there.
constexpr auto kGoodbyeWait = std::chrono::seconds(2);

// Opened and initialised once for the process; nullptr with the reason when it cannot be.
const MosquittoLibrary* LoadMosquitto(std::string* error) {
    static MosquittoLibrary api;
    static std::string failure;
    // The static initialiser runs once even with several threads calling. A failure is kept as
    // well: later calls return the same reason without trying to open the library again.
    static const bool loaded = [] {
        MosquittoLibrary& m = api;
        if (!LoadSharedLibrary(
                "libmosquitto.so.1",
                {Resolve("mosquitto_lib_init", m.lib_init), Resolve("mosquitto_new", m.create),
                 Resolve("mosquitto_destroy", m.destroy),
                 Resolve("mosquitto_threaded_set", m.threaded_set),
                 Resolve("mosquitto_connect_callback_set", m.connect_callback_set),
                 Resolve("mosquitto_message_callback_set", m.message_callback_set),
                 Resolve("mosquitto_publish_callback_set", m.publish_callback_set),
                 Resolve("mosquitto_username_pw_set", m.username_pw_set),
                 Resolve("mosquitto_will_set", m.will_set), Resolve("mosquitto_tls_set", m.tls_set),
                 Resolve("mosquitto_int_option", m.int_option),
                 Resolve("mosquitto_connect_async", m.connect_async),
                 Resolve("mosquitto_loop", m.loop), Resolve("mosquitto_disconnect", m.disconnect),
                 Resolve("mosquitto_publish", m.publish),
                 Resolve("mosquitto_subscribe", m.subscribe),
                 Resolve("mosquitto_strerror", m.strerror)},
                &failure))
            return false;
        // The library requires this call before its other functions.
        m.lib_init();
        return true;
    }();
    if (!loaded) *error = failure;
    return loaded ? &api : nullptr;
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

std::string ErrorText(const MosquittoLibrary& mq, int rc) {
    // The real cause is then in errno, so this must run before another call overwrites it.
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return mq.strerror(rc);
}

}  // namespace

CMqttClient::CMqttClient(QObject* parent) : QObject(parent) {}

CMqttClient::~CMqttClient() {
    // The thread must have ended before the handle is destroyed, since Run and the callbacks use
    // it.
    Stop();
    if (mosq_) mq_->destroy(mosq_);
}

bool CMqttClient::Start(Options options, std::string* error) {
    // The handle outlives Stop and also a Start that failed on an option, so each client object
    // can be started only once.
    if (mosq_) {
        *error = "already started";
        return false;
    }
    mq_ = LoadMosquitto(error);
    if (!mq_) return false;
    options_ = std::move(options);
    // Without a client id the library makes up a random one, which it allows only with a clean
    // session (true). The last argument comes back as `self` in the callbacks.
    mosq_ =
        mq_->create(options_.clientId.empty() ? nullptr : options_.clientId.c_str(), true, this);
    if (!mosq_) {
        *error = "cannot create the MQTT client";
        return false;
    }
    // Published from the GUI thread while this client's thread runs the loop.
    mq_->threaded_set(mosq_, true);
    mq_->connect_callback_set(mosq_, &CMqttClient::OnConnect);
    mq_->message_callback_set(mosq_, &CMqttClient::OnMessage);
    mq_->publish_callback_set(mosq_, &CMqttClient::OnPublish);
    // Each later option is applied only while rc is still success, so the first failure is the one
    // reported.
    int rc = MOSQ_ERR_SUCCESS;
    if (!options_.user.empty())
        rc = mq_->username_pw_set(mosq_, options_.user.c_str(),
                                  options_.password.empty() ? nullptr : options_.password.c_str());
    // The will travels in the CONNECT packet and so has to be set before the thread connects.
    if (rc == MOSQ_ERR_SUCCESS && !options_.will.topic.empty())
        rc = mq_->will_set(mosq_, options_.will.topic.c_str(),
                           static_cast<int>(options_.will.payload.size()),
                           options_.will.payload.data(), 1, true);
    if (rc == MOSQ_ERR_SUCCESS && options_.endpoint.tls) {
        // The broker's certificate and name are always checked: the given CA file, else the
        // system's trusted ones.
        if (!options_.caFile.empty())
            rc = mq_->tls_set(mosq_, options_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        else
            rc = mq_->int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = ErrorText(*mq_, rc);
        return false;
    }
    if (!options_.endpoint.tls && !options_.password.empty())
        DebugLog("MQTT: the password goes to the broker unencrypted (mqtt://, not mqtts://)\n");
    // Reset before the thread exists, because Run tests it first. options_ and mq_ are complete by
    // now and only read from here on, so they need no lock.
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void CMqttClient::Stop() {
    // True for a client that was never started or is already stopped, which lets the destructor
    // call Stop again after the owner did.
    if (!thread_.joinable()) return;
    {
        // The flag is atomic, yet the lock is needed: otherwise it could change between Pause's
        // test and its sleep, the wake-up would be lost, and Stop would wait out the whole
        // back-off.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool CMqttClient::Publish(const std::string& topic, const std::string& payload, bool retain) {
    if (!mosq_ || !connected_) return false;
    // Success means the library took the message; the broker's acknowledgement comes later,
    // through OnPublish.
    const int rc = mq_->publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                payload.data(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        DebugLog("MQTT: publishing on %s failed: %s\n", topic.c_str(), mq_->strerror(rc));
        return false;
    }
    return true;
}

void CMqttClient::OnConnect(mosquitto* mosq, void* self, int rc) {
    auto* client = static_cast<CMqttClient*>(self);
    client->refusal_ = rc;
    if (rc != 0) return;  // the loop ends with an error and the thread backs off
    // Repeated on every connect, because a clean session leaves the broker with no memory of
    // earlier subscriptions.
    for (const std::string& topic : client->options_.subscriptions)
        client->mq_->subscribe(mosq, nullptr, topic.c_str(), 1);
    // Set before Connected is queued, so that publishing from the connected slot is not refused.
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
    // The library frees the message after this callback returns, so the queued call carries its
    // own copies of topic and payload.
    QMetaObject::invokeMethod(
        client,
        [client, topic = QString::fromUtf8(message->topic), payload, retained = message->retain,
         oversized] { emit client->MessageArrived(topic, payload, retained, oversized); },
        Qt::QueuedConnection);
}

void CMqttClient::OnPublish(mosquitto*, void* self, int mid) {
    // For QoS 1 this callback means the broker has acknowledged the message, which is what
    // SayGoodbye waits for.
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
    // The wait returns the predicate's value: Pause(8) gives true after eight seconds, or false as
    // soon as Stop raises the flag.
    return !wake_.wait_for(lock, std::chrono::seconds(seconds),
                           [this] { return stopping_.load(); });
}

void CMqttClient::Run() {
    const std::string where = options_.endpoint.host + ":" + std::to_string(options_.endpoint.port);
    int backoff = 1;
    while (!stopping_) {
        SayStatus("connecting to " + where);
        // Cleared so that a refusal from an earlier attempt does not explain this one's failure.
        refusal_ = 0;
        int rc = mq_->connect_async(mosq_, options_.endpoint.host.c_str(), options_.endpoint.port,
                                    options_.keepAliveSeconds);
        std::string why;
        if (rc == MOSQ_ERR_SUCCESS) {
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(options_.connectTimeoutMs);
            bool told = false;
            while (!stopping_) {
                rc = mq_->loop(mosq_, kLoopTimeoutMs, 1);
                if (rc != MOSQ_ERR_SUCCESS) break;
                // OnConnect runs inside the loop call above, so this is where the thread first
                // sees the connection. The back-off returns to 1 only now, after the broker
                // accepted, not merely after the socket opened.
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
            // A stop that comes before the connection is accepted skips the goodbye and leaves
            // through the test after the disconnect below.
            if (stopping_ && connected_) {
                SayGoodbye();
                break;
            }
            // The most specific reason wins: the missed deadline, then the broker's refusal code,
            // then the library's error, worded by whether this attempt had been connected.
            if (why.empty())
                why = refusal_ ? RefusalText(refusal_)
                               : (told ? "lost the connection to " : "cannot reach ") + where +
                                     " (" + ErrorText(*mq_, rc) + ")";
        } else {
            why = "cannot reach " + where + " (" + ErrorText(*mq_, rc) + ")";
        }
        // exchange returns the old value, so Disconnected is sent only for a connection that
        // existed, and Publish refuses messages during the pause.
        if (connected_.exchange(false))
            QMetaObject::invokeMethod(
                this, [this] { emit Disconnected(); }, Qt::QueuedConnection);
        mq_->disconnect(mosq_);  // closes a half-open socket before the pause
        if (stopping_) break;
        SayStatus(why + "; retrying in " + std::to_string(backoff) + " s");
        if (!Pause(backoff)) break;
        // With the default limit the pauses run 1, 2, 4, 8, 16, 32, then 60, as 64 is cut to the
        // limit.
        backoff = std::min(backoff * 2, options_.maxBackoffSeconds);
    }
    connected_ = false;
}

void CMqttClient::SayGoodbye() {
    int mid = 0;
    const RetainedMessage& last = options_.will;
    if (!last.topic.empty() &&
        mq_->publish(mosq_, &mid, last.topic.c_str(), static_cast<int>(last.payload.size()),
                     last.payload.data(), 1, true) == MOSQ_ERR_SUCCESS) {
        const auto deadline = std::chrono::steady_clock::now() + kGoodbyeWait;
        // Nothing else drives the loop now, so it is run here until the acknowledgement for this
        // message id arrives, an error occurs or the time is up.
        while (lastPublished_ != mid && std::chrono::steady_clock::now() < deadline) {
            if (mq_->loop(mosq_, kLoopTimeoutMs, 1) != MOSQ_ERR_SUCCESS) break;
        }
    }
    // A clean DISCONNECT: the broker drops the will, the last word above stands.
    mq_->disconnect(mosq_);
    const auto deadline = std::chrono::steady_clock::now() + kGoodbyeWait;
    // The loop call fails once the connection is closed, which is the usual way out before the
    // deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        if (mq_->loop(mosq_, kLoopTimeoutMs, 1) != MOSQ_ERR_SUCCESS) break;
    }
    connected_ = false;
    DebugLog("MQTT: disconnected\n");
}

}  // namespace kestrova
