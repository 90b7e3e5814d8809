/*
 * Puts the stick on two local sockets and a hardware id file. Bytes from the one connected program
 * are gathered into whole OUT reports and submitted to the stick, whose IN reports come back
 * through the report sink set in the constructor. Reading is tied to room in the stick's queue: it
 * stops when the queue is full and resumes on ReadyForPackets. Plug and Unplug bring the device
 * files up and down while the control socket stays, so a device can be unplugged and plugged again
 * in one run.
 */
#include "sim/SimServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <utility>

#include "sim/SimStick.h"

namespace kestrova {

namespace {
// Enough for a burst of reports; beyond it the kernel buffer holds the program back.
constexpr qint64 kClientReadBuffer = 256 * kOutReportSize;
}  // namespace

// Whether a socket file is stale is found out by connecting to it: an answer within a second means
// it is in use, otherwise the file is removed and its path taken over.
bool ListenOnPath(QLocalServer& server, const QString& path, QString* error) {
    QFileInfo info(path);
    if (info.exists() || info.isSymLink()) {
        // Symbolic links are refused even when they point at a socket or at nothing, so
        // removeServer below is not reached for them.
        if (info.isFile() || info.isDir() || info.isSymLink()) {
            *error = QStringLiteral("%1 exists and is not a socket").arg(path);
            return false;
        }
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(1000)) {
            *error = QStringLiteral("%1 is served by another program").arg(path);
            return false;
        }
        QLocalServer::removeServer(path);
    }
    // Must be set before listen, which creates the socket file with access for the current user
    // alone.
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(path)) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(path, server.errorString());
        return false;
    }
    return true;
}

CSimServer::CSimServer(CSimStick& stick, QString dir, QString name, QStringList hardwareIds,
                       QObject* parent)
    : QObject(parent),
      stick_(stick),
      base_(QDir(dir).absoluteFilePath(name)),
      hardwareIds_(std::move(hardwareIds)),
      control_(stick, this),
      ctl_([this](const QByteArray& line) { return control_.HandleLine(line); }) {
    connect(&hid_, &QLocalServer::newConnection, this, &CSimServer::OnHidConnection);
    connect(&stick_, &CSimStick::ReadyForPackets, this, &CSimServer::OnClientData);
    stick_.SetReportSink([this](const InReport& report) {
        if (client_ && client_->state() == QLocalSocket::ConnectedState) {
            client_->write(reinterpret_cast<const char*>(report.data()), kInReportSize);
        }
    });
}

CSimServer::~CSimServer() {
    // The sink captures this object while the stick is held by reference, so it is taken out
    // before Stop makes the stick work off its last command.
    stick_.SetReportSink({});
    Stop();
}

bool CSimServer::Start(QString* error) {
    if (!ListenOnPath(ctl_, ControlPath(), error)) return false;
    // The control socket comes first; when the device then cannot be plugged in, it is taken down
    // again so that a failed Start leaves no socket behind.
    if (!Plug(error)) {
        ctl_.close();
        QFile::remove(ControlPath());
        return false;
    }
    return true;
}

void CSimServer::Stop() {
    Unplug();
    ctl_.CloseConnections();
    if (ctl_.isListening()) {
        ctl_.close();
        QFile::remove(ControlPath());
    }
}

bool CSimServer::Plug(QString* error) {
    // Plugging in twice succeeds and changes nothing.
    if (hid_.isListening()) return true;
    // The hardware ids are in place before the device appears, so a program that notices the
    // socket can read them at once.
    QSaveFile hwid(HwidPath());
    if (!hwid.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(HwidPath(), hwid.errorString());
        return false;
    }
    hwid.write(hardwareIds_.join(QLatin1Char('\n')).toUtf8() + '\n');
    if (!hwid.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(HwidPath(), hwid.errorString());
        return false;
    }
    // Without its socket the device does not exist, so the id file just written goes too.
    if (!ListenOnPath(hid_, HidPath(), error)) {
        QFile::remove(HwidPath());
        return false;
    }
    Trace(QStringLiteral("   plugged in as %1").arg(HidPath()));
    return true;
}

void CSimServer::Unplug() {
    if (client_) {
        QLocalSocket* client = client_;
        // Cleared before PowerCycle, which can emit ReadyForPackets: OnClientData then finds no
        // client and reads nothing more. Disconnecting the signals keeps abort from running
        // OnClientGone.
        client_ = nullptr;
        client->disconnect(this);
        client->abort();
        client->deleteLater();
    }
    partial_.clear();
    stick_.PowerCycle();
    if (hid_.isListening()) {
        hid_.close();
        QFile::remove(HidPath());
        QFile::remove(HwidPath());
        Trace(QStringLiteral("   unplugged"));
    }
}

void CSimServer::OnHidConnection() {
    while (QLocalSocket* socket = hid_.nextPendingConnection()) {
        // A program that closed and opened again at once: its old stream may have ended
        // without the event loop having noticed yet.
        if (client_ && client_->state() == QLocalSocket::ConnectedState) {
            // A zero wait handles an end of stream that is already there. OnClientGone may run
            // inside this call and clear client_, which is why client_ is tested again below.
            client_->waitForDisconnected(0);
        }
        if (client_) {
            // The stick is held by another program.
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->write("BUSY\n");
            socket->disconnectFromServer();
            Trace(QStringLiteral("   second program refused: BUSY"));
            continue;
        }
        client_ = socket;
        partial_.clear();
        socket->setReadBufferSize(kClientReadBuffer);
        connect(socket, &QLocalSocket::readyRead, this, &CSimServer::OnClientData);
        connect(socket, &QLocalSocket::disconnected, this, &CSimServer::OnClientGone);
        socket->write("OK\n");
        Trace(QStringLiteral("   program connected"));
    }
}

void CSimServer::OnClientData() {
    // Reads stop while the stick's queue is full; ReadyForPackets brings us back.
    while (client_ && stick_.CanAcceptPackets()) {
        // Asks for just the bytes missing from the current report, so a chunk cannot run into the
        // next one. With 10 bytes in hand, kOutReportSize - 10 are requested.
        QByteArray chunk = client_->read(kOutReportSize - partial_.size());
        if (chunk.isEmpty()) break;
        partial_ += chunk;
        if (partial_.size() < static_cast<qsizetype>(kOutReportSize)) continue;
        // partial_ is emptied before Submit, because Submit can emit ReadyForPackets and enter
        // this method again, and that inner call must start on a new report.
        QByteArray frame = std::exchange(partial_, QByteArray());
        std::span<const uint8_t, kOutReportSize> report(
            reinterpret_cast<const uint8_t*>(frame.constData()), kOutReportSize);
        if (report[0] != 0) {
            Trace(QStringLiteral("!! OUT report with report id %1 ignored").arg(report[0]));
            continue;
        }
        stick_.Submit(UnframeOutReport(report));
    }
}

void CSimServer::OnClientGone() {
    QLocalSocket* socket = qobject_cast<QLocalSocket*>(sender());
    // A socket that is no longer the current client must not end the session of the one that is.
    if (!socket || socket != client_) return;
    client_ = nullptr;
    socket->deleteLater();
    if (!partial_.isEmpty()) {
        Trace(QStringLiteral("!! program left in the middle of a report (%1 of %2 bytes)")
                  .arg(partial_.size())
                  .arg(kOutReportSize));
    }
    partial_.clear();
    // Runs after client_ is cleared, so answers to the old program's commands have no one to go to
    // and the next program starts with an empty queue.
    stick_.DropPending();
    Trace(QStringLiteral("   program disconnected"));
}

void CSimServer::Trace(const QString& line) const {
    stick_.TraceLine(line.toStdString());
}

}  // namespace kestrova
