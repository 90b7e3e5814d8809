#pragma once

// Small stand-ins the online tests share: the Qt application, an event-driven wait, a fake main
// window, trace capture, an in-process HTTP service, a fake chat server and an IRC talker.

#include <httplib.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "online/CloudClient.h"
#include "online/OnlineHost.h"
#include "platform/DebugLog.h"
#include "tests/support/ClosedPort.h"

namespace kestrova::test {

inline QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "online-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until done() holds; false after timeoutMs (failures only).
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 15000) {
    App();
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;  // wakes the loop so a condition set by another thread is seen
    tick.start(10);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Every client released: its request ended and its object is gone.
inline bool AllClientsReleased() {
    return WaitUntil(
        [] { return CCloudClient::LiveCount() == 0 && CCloudHandleMap::Instance().Size() == 0; });
}

class CFakeHost final : public IOnlineHost {
public:
    void SetStatusText(const std::string& text) override { status.push_back(text); }
    bool StatusBarEnabled() override { return enabled; }
    void ShowWarningBox(const std::string& text, const std::string& caption) override {
        boxes.push_back({text, caption});
    }
    void OfferUpdate(const VersionOffer& offer, bool userAsked) override {
        offers.push_back({offer, userAsked});
    }

    bool HasStatus(const std::string& text) const {
        for (const std::string& s : status) {
            if (s == text) return true;
        }
        return false;
    }

    bool enabled = true;
    std::vector<std::string> status;
    std::vector<std::pair<std::string, std::string>> boxes;
    std::vector<std::pair<VersionOffer, bool>> offers;
};

// Collects the trace for the life of the object.
class CTraceCapture {
public:
    CTraceCapture() {
        SetDebugLogSink([this](std::string_view text) {
            std::lock_guard lock(mutex_);
            if (text_.size() < (8u << 20)) text_ += text;
            ++lines_;
        });
    }
    ~CTraceCapture() { SetDebugLogSink({}); }
    bool Contains(const std::string& piece) const {
        std::lock_guard lock(mutex_);
        return text_.find(piece) != std::string::npos;
    }
    size_t Count(const std::string& piece) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (size_t at = text_.find(piece); at != std::string::npos; at = text_.find(piece, at + 1))
            ++n;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
    size_t lines_ = 0;
};

// An HTTP service on a free loopback port, answered by the test's handler on httplib's threads.
class CFakeService {
public:
    struct Seen {
        std::string method, target, body, contentType, userAgent, pragma;
    };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit CFakeService(Handler handler) : handler_(std::move(handler)) {
        auto serve = [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(
                    {req.method, req.target, req.body, req.get_header_value("Content-Type"),
                     req.get_header_value("User-Agent"), req.get_header_value("Pragma")});
            }
            handler_(req, res);
        };
        server_.set_keep_alive_max_count(1);  // no idle connection holds up stop()
        server_.Get(".*", serve);
        server_.Post(".*", serve);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~CFakeService() {
        server_.stop();
        thread_.join();
    }
    QUrl Url() const { return QUrl(QString("http://127.0.0.1:%1").arg(port_)); }
    std::vector<Seen> SeenRequests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    Handler handler_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

// A loopback port nobody listened on a moment ago. A parallel test may take it before it is
// used, so whoever listens on it tries another one when that fails.
inline quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// A loopback port that refuses every connection while the test program runs.
inline quint16 ClosedPort() {
    return HeldClosedPort();
}

// A chat server played by the test: accepts one connection and keeps what it receives.
class CFakeChatServer {
public:
    CFakeChatServer() {
        App();
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            peer_ = server_.nextPendingConnection();
            QObject::connect(peer_, &QTcpSocket::readyRead, [this] {
                if (reading) received += peer_->readAll().toStdString();
            });
        });
    }
    quint16 Port() const { return server_.serverPort(); }
    bool WaitForPeer() {
        return WaitUntil([this] { return peer_ != nullptr; });
    }
    bool WaitForReceived(const std::string& piece) {
        return WaitUntil([&] { return received.find(piece) != std::string::npos; });
    }
    void Send(const std::string& bytes) { peer_->write(bytes.data(), qint64(bytes.size())); }
    QTcpSocket* Peer() { return peer_; }

    bool reading = true;
    std::string received;

private:
    QTcpServer server_;
    QTcpSocket* peer_ = nullptr;
};

// A user of the chat server (the service's relay, or someone else).
class CTestTalker {
public:
    CTestTalker(const std::string& nick, quint16 port, const char* fromAddress = "127.0.0.1")
        : nick_(nick) {
        App();
        socket_.bind(QHostAddress(QString::fromLatin1(fromAddress)), 0);
        QObject::connect(&socket_, &QTcpSocket::readyRead, [this] {
            received += socket_.readAll().toStdString();
            size_t ping;
            while ((ping = received.find("PING ", answeredPings_)) != std::string::npos) {
                size_t end = received.find('\n', ping);
                if (end == std::string::npos) break;
                std::string token = received.substr(ping + 5, end - ping - 5);
                socket_.write(("PONG " + token + "\n").c_str());
                answeredPings_ = end;
            }
        });
        socket_.connectToHost(QHostAddress::LocalHost, port);
        socket_.write(("USER " + nick + " * * :" + nick + "\r\nNICK " + nick + "\r\n").c_str());
    }
    bool WaitRegistered() { return WaitFor(" 001 " + nick_); }
    bool WaitFor(const std::string& piece) {
        return WaitUntil([&] { return received.find(piece) != std::string::npos; });
    }
    void Say(const std::string& target, const std::string& text) {
        socket_.write(("PRIVMSG " + target + " :" + text + "\r\n").c_str());
    }

    std::string received;

private:
    std::string nick_;
    QTcpSocket socket_;
    size_t answeredPings_ = 0;
};

}  // namespace kestrova::test
