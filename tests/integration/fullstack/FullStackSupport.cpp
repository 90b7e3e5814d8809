/*
 * Gives tests a chat user and two HTTP calls to drive outside servers with. The chat user's socket
 * is event driven: what arrives is appended to one string that is never trimmed, so offsets into
 * it stay valid, and waits and message lists are searches of that string. It grows only while the
 * event loop runs, which the waits see to. The HTTP calls instead block until they have a result.
 */
#include "tests/integration/fullstack/FullStackSupport.h"

#include <httplib.h>

#include <QRegularExpression>

#include "tests/support/ChildProcess.h"
#include "tests/support/MainTestSupport.h"

namespace kestrova::test {

// Port 0 lets the system choose. The probe closes on return, so another process can take the port
// before the caller binds it; 0 means listening failed.
quint16 FreePort(const QHostAddress& address) {
    QTcpServer probe;
    if (!probe.listen(address, 0)) return 0;
    return probe.serverPort();
}

CIrcTalker::CIrcTalker(std::string nick, const QHostAddress& server, quint16 port,
                       const QString& fromAddress)
    : nick_(std::move(nick)) {
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { OnReadyRead(); });
    // The source address has to be fixed before connecting.
    if (!fromAddress.isEmpty()) socket_.bind(QHostAddress(fromAddress), 0);
    socket_.connectToHost(server, port);
    // The connection is still being made here; Qt buffers these lines until it is up.
    Send("USER " + nick_ + " * * :" + nick_);
    Send("NICK " + nick_);
}

void CIrcTalker::OnReadyRead() {
    received += socket_.readAll().toStdString();
    // The server drops a user who does not answer its PING.
    size_t end;
    // An unfinished line stays unscanned, so a PING split over two reads is answered once it is
    // whole.
    while ((end = received.find('\n', scanned_)) != std::string::npos) {
        std::string line = received.substr(scanned_, end - scanned_);
        scanned_ = end + 1;
        if (line.rfind("PING ", 0) == 0) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            Send("PONG " + line.substr(5));
        }
    }
}

void CIrcTalker::Send(const std::string& line) {
    std::string bytes = line + "\r\n";
    socket_.write(bytes.data(), qint64(bytes.size()));
}

bool CIrcTalker::WaitRegistered() {
    return WaitFor(" 001 " + nick_ + " ");
}

bool CIrcTalker::WaitFor(const std::string& piece) {
    // Text from before the call counts too, so waiting for a repeat of an earlier line returns at
    // once.
    return test::WaitFor([&] { return received.find(piece) != std::string::npos; });
}

void CIrcTalker::Say(const std::string& target, const std::string& text) {
    Send("PRIVMSG " + target + " :" + text);
}

bool CIrcTalker::WaitOnline(const std::string& nick, bool present) {
    const std::string answer = " 303 " + nick_ + " :";
    size_t asked = std::string::npos;  // offset of `received` when the pending ISON was sent
    // Each answer either settles the wait or prompts the next question.
    return test::WaitFor([&] {
        if (asked == std::string::npos) {
            asked = received.size();
            Send("ISON " + nick);
            return false;
        }
        // Searching from `asked` keeps an older answer from settling this question.
        size_t at = received.find(answer, asked);
        if (at == std::string::npos) return false;
        size_t end = received.find('\n', at);
        if (end == std::string::npos) return false;
        std::string names = received.substr(at + answer.size(), end - at - answer.size());
        if (!names.empty() && names.back() == '\r') names.pop_back();
        // Whole names are compared, so ks1 is not found in "ks12 "; an empty list means offline.
        bool online = QString::fromStdString(names)
                          .split(' ', Qt::SkipEmptyParts)
                          .contains(QString::fromStdString(nick), Qt::CaseInsensitive);
        if (online == present) return true;
        asked = std::string::npos;
        return false;
    });
}

QStringList CIrcTalker::PrivateMessages() const {
    QStringList messages;
    // The lazy group leaves the carriage return out: ":bob!b@h PRIVMSG alice :12_68 Err\r" gives
    // "12_68 Err".
    static const QRegularExpression privmsg(QStringLiteral("^:\\S+ PRIVMSG \\S+ :(.*?)\\r?$"),
                                            QRegularExpression::MultilineOption);
    auto it = privmsg.globalMatch(QString::fromStdString(received));
    while (it.hasNext()) messages << it.next().captured(1);
    return messages;
}

std::string HttpGet(int port, const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10);
    client.set_read_timeout(10);
    auto result = client.Get(path.c_str());
    // An error page's body is returned as well, since the status is not looked at.
    return result ? result->body : std::string();
}

int HttpPostForm(int port, const std::string& path, const std::string& form) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10);
    client.set_read_timeout(10);
    // The page's own form token, as a browser showing the page would send it.
    auto page = client.Get("/?email=x%40y");
    std::string token = page ? PageToken(page->body) : std::string();
    // `form` must already be URL-encoded and not empty, as the token is joined on with "&".
    // Redirects are not followed by default, so a 303 reaches the caller.
    auto result =
        client.Post(path.c_str(), form + "&token=" + token, "application/x-www-form-urlencoded");
    return result ? result->status : 0;
}

}  // namespace kestrova::test
