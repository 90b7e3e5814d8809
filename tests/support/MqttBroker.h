#pragma once

// A Mosquitto broker of the test's own on a free loopback port, in its own folder, and a
// libmosquitto peer that watches every topic and publishes. Targets using it link libmosquitto.

#include <mosquitto.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <QtTest/QTest>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/TempFolder.h"

namespace kestrova::test {

inline constexpr auto kMqttWait = std::chrono::seconds(20);  // only failures take this long

// A loopback port nobody listens on right now (the broker's start retries if it is taken).
inline int UnusedLoopbackPort() {
    uint16_t port = 0;
    const int fd = BindAnyLoopbackPort(&port);
    if (fd >= 0) ::close(fd);
    return port;
}

inline std::string MosquittoProgram() {
    for (const char* path : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"}) {
        if (::access(path, X_OK) == 0) return path;
    }
    return QStandardPaths::findExecutable("mosquitto").toStdString();
}

class CMosquittoBroker {
public:
    // `users`: user name to password; with any, anonymous logins are refused.
    explicit CMosquittoBroker(std::map<std::string, std::string> users = {})
        : users_(std::move(users)) {}

    // Before Start(): the listener speaks TLS only, with a certificate for "localhost" made for
    // the run (CaFile() checks it).
    bool EnableTls() {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start("openssl",
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                       "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout",
                       QString::fromStdString(folder_.Path("key.pem")), "-out",
                       QString::fromStdString(CaFile())});
        tls_ = openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
               openssl.exitCode() == 0;
        return tls_;
    }
    std::string CaFile() const { return folder_.Path("cert.pem"); }

    bool Start() {
        if (MosquittoProgram().empty()) return false;
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!port_ || attempt > 0) port_ = UnusedLoopbackPort();
            if (StartOnPort()) return true;
        }
        return false;
    }
    // The same port again (a broker restart); retried while the port is still being let go.
    bool Restart() {
        Stop();
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (StartOnPort()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return false;
    }
    void Stop() {
        if (process_) process_->Stop();
        process_.reset();
    }
    void Kill() {
        if (process_ && process_->Running()) ::kill(static_cast<pid_t>(process_->Pid()), SIGKILL);
        Stop();
    }
    int Port() const { return port_; }
    std::string Url() const {
        return (tls_ ? "mqtts://localhost:" : "mqtt://127.0.0.1:") + std::to_string(port_);
    }
    std::string Output() const { return process_ ? process_->output : std::string(); }

private:
    bool StartOnPort() {
        std::string conf = "listener " + std::to_string(port_) +
                           " 127.0.0.1\npersistence false\nlog_dest stderr\n";
        if (tls_) conf += "certfile " + CaFile() + "\nkeyfile " + folder_.Path("key.pem") + "\n";
        if (users_.empty()) {
            conf += "allow_anonymous true\n";
        } else {
            const std::string passwords = folder_.Path("passwords");
            TempFolder::Write(passwords, "");
            for (const auto& [user, password] : users_) {
                if (QProcess::execute("mosquitto_passwd", {"-b", QString::fromStdString(passwords),
                                                           QString::fromStdString(user),
                                                           QString::fromStdString(password)}) != 0)
                    return false;
            }
            conf += "allow_anonymous false\npassword_file " + passwords + "\n";
        }
        // Started as root, the broker would drop to its own user before reading the files in
        // this private folder.
        if (::geteuid() == 0) conf += "user root\n";
        TempFolder::Write(folder_.Path("mosquitto.conf"), conf);
        process_ = std::make_unique<CChildProcess>();
        if (process_->Start(QString::fromStdString(MosquittoProgram()),
                            {"-c", QString::fromStdString(folder_.Path("mosquitto.conf"))},
                            " running"))
            return true;
        process_.reset();
        return false;
    }

    TempFolder folder_;
    std::map<std::string, std::string> users_;
    int port_ = 0;
    bool tls_ = false;
    std::unique_ptr<CChildProcess> process_;
};

// A client that keeps the last payload of every topic it sees (retained ones included) and
// the order they came in.
class CMqttPeer {
public:
    struct Message {
        std::string topic, payload;
        bool retained;
    };

    CMqttPeer() {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(
            mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
                auto* peer = static_cast<CMqttPeer*>(self);
                std::lock_guard lock(peer->mutex_);
                peer->log_.push_back({m->topic,
                                      std::string(static_cast<const char*>(m->payload),
                                                  static_cast<size_t>(m->payloadlen)),
                                      m->retain});
            });
        mosquitto_connect_callback_set(mosq_, [](mosquitto* mosq, void* self, int rc) {
            auto* peer = static_cast<CMqttPeer*>(self);
            if (rc == 0) mosquitto_subscribe(mosq, nullptr, "#", 1);
            std::lock_guard lock(peer->mutex_);
            peer->connected_ = rc == 0;
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            auto* peer = static_cast<CMqttPeer*>(self);
            std::lock_guard lock(peer->mutex_);
            peer->subscribed_ = true;
        });
    }
    ~CMqttPeer() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, true);
        mosquitto_destroy(mosq_);
    }
    CMqttPeer(const CMqttPeer&) = delete;
    CMqttPeer& operator=(const CMqttPeer&) = delete;

    // Connects and subscribes to everything.
    bool Connect(int port) {
        if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return false;
        if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) return false;
        return WaitFor([&] { return subscribed_; });
    }
    bool Publish(const std::string& topic, const std::string& payload, bool retain = false) {
        return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                 payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
    }
    // The last payload seen on the topic, "" when none.
    std::string Last(const std::string& topic) {
        std::lock_guard lock(mutex_);
        for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
            if (it->topic == topic) return it->payload;
        }
        return {};
    }
    std::vector<Message> Log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    void ClearLog() {
        std::lock_guard lock(mutex_);
        log_.clear();
    }
    // Waits until the last payload on `topic` is `payload`.
    bool WaitForLast(const std::string& topic, const std::string& payload) {
        return WaitFor([&] { return Seen(topic) && Last(topic) == payload; });
    }
    bool Seen(const std::string& topic) {
        std::lock_guard lock(mutex_);
        for (const Message& m : log_) {
            if (m.topic == topic) return true;
        }
        return false;
    }
    // Runs the event loop (the bridge lives on it) until `done` holds.
    static bool WaitFor(const std::function<bool()>& done) {
        return QTest::qWaitFor(done,
                               static_cast<int>(std::chrono::milliseconds(kMqttWait).count()));
    }

private:
    mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    std::vector<Message> log_;
    bool connected_ = false;
    bool subscribed_ = false;
};

}  // namespace kestrova::test
