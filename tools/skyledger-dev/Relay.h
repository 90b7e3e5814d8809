#pragma once

// The service's side of the remote command channel: a chat client that forwards commands from
// the page to the program's nick and keeps the answers it receives. Lives on the Qt thread; the
// HTTP threads reach it only through Send (queued) and the answer list (locked).

#include <QObject>
#include <QTimer>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class QTcpSocket;

namespace kestrova::skyledger {

class CRelay final : public QObject {
public:
    CRelay(std::string host, int port, std::string nick, QObject* parent = nullptr);

    void Start();
    // Thread-safe: "PRIVMSG target :text" once connected (dropped with a note otherwise).
    void Send(const std::string& target, const std::string& text);
    bool Connected() const { return registered_; }
    std::string Nick() const;
    // Newest last: "nick: text" for answers, "(...)" for the relay's own notes.
    std::vector<std::string> Answers() const;

private:
    void Connect();
    void OnReadyRead();
    void HandleLine(const std::string& line);
    void Note(std::string text);
    void Write(const std::string& line);

    std::string host_;
    int port_;
    std::string baseNick_;
    std::string nick_;
    QTcpSocket* socket_ = nullptr;
    QTimer retry_;
    std::string pending_;
    std::atomic<bool> registered_{false};
    mutable std::mutex mutex_;  // answers_ and nick_
    std::deque<std::string> answers_;
};

}  // namespace kestrova::skyledger
