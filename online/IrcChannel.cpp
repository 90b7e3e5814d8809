/*
 * Runs the chat connection on one socket and passes its bytes to the protocol object, which calls
 * back to send text, show a status or post a command. Connect replaces the previous socket, and a
 * non-null socket_ means open, even while still connecting. Commands are emitted later from the
 * event loop, with sequence numbers that tie answers to the commands already handed over.
 */
#include "online/IrcChannel.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <algorithm>

#include "online/OnlineHost.h"
#include "online/OnlineTexts.h"
#include "platform/DebugLog.h"

namespace kestrova {

CIrcChannel::CIrcChannel(QObject* parent) : QObject(parent) {}

CIrcChannel::~CIrcChannel() {
    DropSocket();
}

void CIrcChannel::SetAllowedSenderMasks(std::vector<std::string> masks) {
    protocol_.Senders().SetAllowMasks(std::move(masks));
}

// The values are checked before the old socket is dropped, so unusable ones leave a working
// connection alone. The range check also matters for the cast below, where 65537 would wrap to
// port 1.
bool CIrcChannel::Connect(const std::string& server, int port, const std::string& nick) {
    if (server.empty() || port <= 0 || port > 65535 || !IsUsableIrcNick(nick)) {
        DebugLog("Chat connection not made: unusable server, port or nick from the login\n");
        return false;
    }
    DropSocket();
    protocol_.Reset();
    received_ = 0;
    server_ = server;
    connected_ = false;
    socket_ = new QTcpSocket(this);
    socket_->setReadBufferSize(kChatReadBufferBytes);
    QTcpSocket* socket = socket_;
    std::string registration = IrcRegistration(nick);
    // The text is captured by value because nick may be gone by then. OnConnected must run first:
    // SendToServer drops everything while connected_ is false.
    connect(socket, &QTcpSocket::connected, this, [this, registration] {
        OnConnected();
        SendToServer(registration);
    });
    connect(socket, &QTcpSocket::readyRead, this, &CIrcChannel::OnReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &CIrcChannel::OnSocketGone);
    connect(socket, &QTcpSocket::errorOccurred, this, &CIrcChannel::OnSocketGone);
    socket->connectToHost(QString::fromStdString(server), quint16(port));
    return true;
}

void CIrcChannel::OnConnected() {
    DebugLog("FD_CONNECT\n");
    connected_ = true;
    QHostAddress peer = socket_->peerAddress();
    // An IPv4-mapped IPv6 peer is recorded in both spellings, and either form can mark it as
    // loopback.
    std::vector<std::string> addresses = {peer.toString().toStdString()};
    bool isV4 = false;
    QHostAddress v4(peer.toIPv4Address(&isV4));
    if (isV4) addresses.push_back(v4.toString().toStdString());
    protocol_.Senders().SetChatServer(server_, std::move(addresses),
                                      peer.isLoopback() || (isV4 && v4.isLoopback()));
}

void CIrcChannel::OnReadyRead() {
    char buffer[kIrcReceiveMax];
    // socket_ is tested on every pass because handling a receipt can lead to RegistrationRefused,
    // whose Close clears it.
    while (socket_ && socket_->bytesAvailable() > 0) {
        qint64 n = socket_->read(buffer, qint64(sizeof buffer));
        if (n < 0) {
            OnSocketGone();
            return;
        }
        if (n == 0) break;
        received_ += n;
        protocol_.HandleReceipt(std::string_view(buffer, size_t(n)));
    }
}

// A lost connection can raise both errorOccurred and disconnected. Close unhooks the socket after
// the first, so only one text is shown.
void CIrcChannel::OnSocketGone() {
    if (!socket_) return;
    if (connected_) {
        ShowStatus(kTextChatLost);
    } else {
        DebugLog("Chat connection failed: %s\n", socket_->errorString().toUtf8().constData());
        ShowStatus(kTextFailedToConnect);
    }
    Close();
}

// The members are cleared first, so the channel counts as closed at once while the old socket
// finishes on its own, still a child of this object.
void CIrcChannel::Close() {
    if (!socket_) return;
    QTcpSocket* socket = socket_;
    socket_ = nullptr;
    connected_ = false;
    socket->disconnect(this);
    // Let what is already written (a last answer to a talker) leave before the socket closes.
    if (socket->state() == QAbstractSocket::ConnectedState) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        // With nothing left to write, the socket may already be unconnected here. Calling
        // deleteLater twice is harmless.
        if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
    } else {
        socket->abort();
        socket->deleteLater();
    }
}

// Unlike Close, this discards unsent output and deletes at once, so it must not be called from one
// of the socket's own signals.
void CIrcChannel::DropSocket() {
    if (!socket_) return;
    socket_->disconnect(this);
    socket_->abort();
    delete socket_;
    socket_ = nullptr;
    connected_ = false;
}

bool CIrcChannel::ReplyToTalker(int tagNumber, int commandCode, const std::string& text) {
    return protocol_.ReplyToTalker(tagNumber, commandCode, text, handling_);
}

bool CIrcChannel::AnswerUpload(int tagNumber, int commandCode, const std::string& text,
                               uint64_t dispatchedUpTo) {
    return protocol_.AnswerUpload(tagNumber, commandCode, text, dispatchedUpTo);
}

int CIrcChannel::AnswerWholeTable(int commandCode, const std::string& text,
                                  uint64_t dispatchedUpTo) {
    return protocol_.AnswerWholeTable(commandCode, text, dispatchedUpTo);
}

qint64 CIrcChannel::PendingOutputBytes() const {
    return socket_ ? socket_->bytesToWrite() : 0;
}

void CIrcChannel::SendToServer(std::string_view bytes) {
    if (!socket_ || !connected_) {
        DebugLog("Chat connection closed: %zu bytes not sent\n", bytes.size());
        return;
    }
    // A message is dropped whole, never cut: with 65,000 bytes pending, 500 more fit under 65,536
    // but 600 do not.
    if (socket_->bytesToWrite() + qint64(bytes.size()) > kChatWriteBacklogMax) {
        DebugLog("Chat server does not read: %zu bytes dropped\n", bytes.size());
        return;
    }
    socket_->write(bytes.data(), qint64(bytes.size()));
}

void CIrcChannel::ShowStatus(const char* text) {
    if (host_) host_->SetStatusText(text);
}

void CIrcChannel::PostRemoteCommand(uint32_t key, int argument) {
    // Posted, as the window message was: the command runs after this receipt is handled. Posts
    // run in order, so once this one runs every talker recorded before it has been handed over.
    const uint64_t sequence = protocol_.LastSequence();
    QMetaObject::invokeMethod(
        this,
        [this, key, argument, sequence] {
            // Raised before the signal, so an upload started by the handler already counts this
            // command as handed over.
            dispatched_ = std::max(dispatched_, sequence);
            // A handler that runs an event loop can let the next command run inside it. If 6 runs
            // within 5, handling_ must return to 5 for the rest of the outer handler.
            const uint64_t outer = handling_;
            handling_ = sequence;
            // The upper 16 bits are the command code and the lower 16 the tag number: 0x000300FF
            // gives 3 and 255.
            emit RemoteCommand(int(key >> 16), int(key & 0xFFFF), argument);
            handling_ = outer;
        },
        Qt::QueuedConnection);
}

void CIrcChannel::RegistrationRefused(const std::string& statusText) {
    // An unregistered connection carries nothing; closing it ourselves keeps the reason in the
    // status bar instead of a later "Connection to Skyledger Lost.".
    ShowStatus(statusText.c_str());
    // This can run inside the socket's readyRead, so it uses Close with its deferred deletion and
    // not DropSocket.
    Close();
}

}  // namespace kestrova
