#pragma once

// Holds back what the chat server sends the program until the held bytes contain every piece
// asked for, then lets the program read it all at once: several messages then reach it as they
// would in one packet, whatever the timing of the servers.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <string>
#include <vector>

#include "online/IrcChannel.h"

namespace kestrova::test {

class CHeldChatReceipts {
public:
    explicit CHeldChatReceipts(CIrcChannel& channel) : socket_(channel.findChild<QTcpSocket*>()) {
        if (socket_) socket_->blockSignals(true);
    }
    ~CHeldChatReceipts() { Release(); }
    CHeldChatReceipts(const CHeldChatReceipts&) = delete;
    CHeldChatReceipts& operator=(const CHeldChatReceipts&) = delete;

    // Runs the event loop (the program's socket signals nothing meanwhile) until the held bytes
    // contain every piece; false after timeoutMs.
    bool WaitUntilHolding(const std::vector<std::string>& pieces, int timeoutMs = 15000) {
        QDeadlineTimer deadline(timeoutMs);
        while (socket_ && !deadline.hasExpired()) {
            const QByteArray held = socket_->peek(socket_->bytesAvailable());
            bool all = true;
            for (const std::string& piece : pieces) {
                all = all && held.contains(QByteArray::fromStdString(piece));
            }
            if (all) return true;
            QCoreApplication::processEvents();
            socket_->waitForReadyRead(10);
        }
        return false;
    }
    // The program reads everything held, as one arrival.
    void Release() {
        if (!socket_ || !socket_->signalsBlocked()) return;
        socket_->blockSignals(false);
        QMetaObject::invokeMethod(socket_, "readyRead");
    }

private:
    QTcpSocket* socket_;
};

}  // namespace kestrova::test
