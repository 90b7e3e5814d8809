/*
 * Checks and joins the requests, sends them in one write, and then matches answers to requests by
 * count alone. The answers come back in order, so the loop cuts received at line feeds until it
 * has as many lines as there were non-blank requests. Nothing is sent unless the whole list passes
 * the checks.
 */
#include "sim/SimCtl.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <cstdio>

#include "sim/SimControl.h"

namespace kestrova {

int RunControlRequests(const QString& path, const QByteArrayList& requests, QString* error,
                       int timeoutMs) {
    QByteArray sent;
    int expected = 0;
    for (QByteArray line : requests) {
        if (line.endsWith('\r')) line.chop(1);
        if (line.contains('\n')) {
            *error = QStringLiteral("a request must be one line");
            return 2;
        }
        if (line.size() > kMaxControlLine) {
            *error = QStringLiteral("a request is longer than %1 bytes").arg(kMaxControlLine);
            return 2;
        }
        if (line.trimmed().isEmpty()) continue;  // the simulator does not answer blank lines
        sent += line + '\n';
        ++expected;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) {
        *error = QStringLiteral("cannot connect to %1: %2").arg(path, socket.errorString());
        return 2;
    }
    socket.write(sent);
    // One deadline covers the answers together, not each wait separately.
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray received;
    int answered = 0;
    bool allOk = true;
    while (answered < expected) {
        qsizetype newline = received.indexOf('\n');
        if (newline < 0) {
            if (socket.state() != QLocalSocket::ConnectedState || deadline.hasExpired() ||
                !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
                // The last answers may arrive together with the disconnect, so what is buffered is
                // taken before giving up; a complete line in it sends the loop back to print it.
                received += socket.readAll();
                if (received.contains('\n')) continue;
                *error = QStringLiteral("%1 of %2 requests answered").arg(answered).arg(expected);
                return 2;
            }
            received += socket.readAll();
            continue;
        }
        QByteArray answer = received.left(newline + 1);
        received.remove(0, newline + 1);
        std::fwrite(answer.constData(), 1, static_cast<size_t>(answer.size()), stdout);
        // An answer that is not a JSON object, or has no boolean "ok", counts as not ok.
        allOk = allOk && QJsonDocument::fromJson(answer).object().value("ok").toBool();
        ++answered;
    }
    std::fflush(stdout);
    socket.disconnectFromServer();
    return allOk ? 0 : 1;
}

}  // namespace kestrova
