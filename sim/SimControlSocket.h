#pragma once

// The control socket's server side on the raw stream. QLocalSocket closes a connection as soon as
// the peer shuts down its sending side, so a client that sends its requests and then half-closes
// (as socat does at the end of its input) would never read the answers. Here the answers are
// written out first and the connection is closed after them.

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <functional>

class QSocketNotifier;

namespace kestrova {

class CControlConnection;

class CControlListener final : public QLocalServer {
    Q_OBJECT
public:
    // One request line (without its line feed) to its answer (ending with one).
    using LineHandler = std::function<QByteArray(const QByteArray& line)>;

    explicit CControlListener(LineHandler handler, QObject* parent = nullptr);
    ~CControlListener() override;

    // Drops every connection at once, answered or not.
    void CloseConnections();

protected:
    void incomingConnection(quintptr descriptor) override;

private:
    LineHandler handler_;
};

// One client: lines in, answers out, in order; at most kMaxControlLine bytes a line, and reading
// pauses while the client does not take its answers.
class CControlConnection final : public QObject {
    Q_OBJECT
public:
    CControlConnection(int fd, const CControlListener::LineHandler& handler, QObject* parent);
    ~CControlConnection() override;
    void Close();

private:
    void OnReadable();
    void OnWritable();
    void HandleLines(bool inputEnded);
    void Flush();

    int fd_;
    const CControlListener::LineHandler& handler_;
    QSocketNotifier* readable_ = nullptr;
    QSocketNotifier* writable_ = nullptr;
    QByteArray input_;
    QByteArray output_;
    bool discarding_ = false;  // inside a line that was too long
    bool inputEnded_ = false;
    bool closed_ = false;
};

}  // namespace kestrova
