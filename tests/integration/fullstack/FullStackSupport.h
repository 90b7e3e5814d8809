#pragma once

// Helpers for running the whole program in-process against outside processes: an IRC user on a
// chosen source address, and the stand-in service's plain-text pages. Waits run the event loop;
// nothing sleeps.

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <string>

#include "tests/support/ChildProcess.h"

namespace kestrova::test {

// A TCP port of `address` that nobody listened on a moment ago.
quint16 FreePort(const QHostAddress& address = QHostAddress::LocalHost);

// A user of the chat server, connecting from `fromAddress` (empty: the system's choice).
class CIrcTalker {
public:
    CIrcTalker(std::string nick, const QHostAddress& server, quint16 port,
               const QString& fromAddress = QStringLiteral("127.0.0.1"));

    bool WaitRegistered();
    // Waits until everything received so far contains `piece`.
    bool WaitFor(const std::string& piece);
    void Say(const std::string& target, const std::string& text);
    // Asks the server (ISON) until `nick` is online (present) or gone (!present).
    bool WaitOnline(const std::string& nick, bool present);
    // The private messages received so far, "text" after the colon, one per entry.
    QStringList PrivateMessages() const;

    std::string received;

private:
    void OnReadyRead();
    void Send(const std::string& line);

    std::string nick_;
    QTcpSocket socket_;
    size_t scanned_ = 0;  // lines before this offset have been looked at for PING
};

// A GET on the stand-in service; the body, or an empty string when the request failed.
std::string HttpGet(int port, const std::string& path);
// A form POST with the page's form token added; the HTTP status, 0 when the request failed.
int HttpPostForm(int port, const std::string& path, const std::string& form);

}  // namespace kestrova::test
