/*
 * Carries one command between running copies of the program over local sockets: close for an
 * update. The listener serves a socket file of its own and, on the right line, runs the
 * process-wide recorder, emits CloseForUpdate and echoes the line. CloseAllInstances is the other
 * end: it sends the line to the sockets found in the folder and counts the echoes. The listener
 * works from its thread's Qt event loop, while CloseAllInstances blocks its caller in a nested
 * loop until the sockets are done or the time is up.
 */
#include "platform/InstanceChannel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "platform/UpdateSupport.h"

namespace kestrova {

namespace {

// Both ends send this text, but the listener checks what it gets against kCloseForUpdateCommand,
// so the two must name the same number; change one alone and requests are dropped as unknown.
constexpr char kCommandLine[] = "1108\n";
constexpr qint64 kMaxCommandBytes = 16;
// Bounds the search when new sockets keep turning up; the timeout spans all the rounds together.
constexpr int kMaxRounds = 5;

std::mutex& RecorderMutex() {
    static std::mutex mutex;
    return mutex;
}
std::function<void()>& Recorder() {
    static std::function<void()> recorder;
    return recorder;
}

// The recorder is copied under the lock and called outside it, so it may itself call
// SetCloseForUpdateRecorder without a deadlock.
void RunRecorder() {
    std::function<void()> recorder;
    {
        std::lock_guard lock(RecorderMutex());
        recorder = Recorder();
    }
    if (recorder) recorder();
}

// Process 4242 gets kestrova-4242.sock for its first listener and kestrova-4242-1.sock for the
// next. The .sock ending matters: CloseAllInstances looks for it.
std::string NextSocketName() {
    static std::atomic<int> counter{0};
    int n = counter++;
    char name[64];
    if (n > 0)
        std::snprintf(name, sizeof name, "kestrova-%u-%d.sock", ProcessId(), n);
    else
        std::snprintf(name, sizeof name, "kestrova-%u.sock", ProcessId());
    return name;
}

}  // namespace

// An empty function clears the recorder. A call already under way in RunRecorder finishes with the
// old one.
void SetCloseForUpdateRecorder(std::function<void()> recorder) {
    std::lock_guard lock(RecorderMutex());
    Recorder() = std::move(recorder);
}

// Failure is only logged here, so a caller that depends on the channel must ask IsListening
// afterwards.
CInstanceListener::CInstanceListener(QObject* parent, const std::string& folder) : QObject(parent) {
    std::string where = folder.empty() ? InstanceChannelFolder(true) : folder;
    if (where.empty()) {
        DebugLog("No folder for the instance channel\n");
        return;
    }
    path_ = where + "/" + NextSocketName();
    server_ = new QLocalServer(this);
    // Our own folder is the user's alone (checked when it is had), which is what keeps others
    // out. Qt's access option would make and remove a folder of its own for every socket, and
    // removing one waits for the disk on file systems that discard freed blocks at once.
    if (!folder.empty()) server_->setSocketOptions(QLocalServer::UserAccessOption);
    QString path = QString::fromStdString(path_);
    // Our own name: a file left there can only be from a copy of ours that died.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) {
        DebugLog("Instance channel cannot listen at %s: %s\n", path_.c_str(),
                 server_->errorString().toLocal8Bit().constData());
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, &CInstanceListener::OnNewConnection);
}

CInstanceListener::~CInstanceListener() {
    if (server_) server_->close();  // removes the socket file
}

bool CInstanceListener::IsListening() const {
    return server_ && server_->isListening();
}

void CInstanceListener::OnNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Deletion is deferred because the disconnect can happen inside OnReadyRead, which is
        // still using the socket.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        // Bytes may have arrived before readyRead was connected, and no new signal is due for
        // them.
        if (socket->bytesAvailable() > 0) OnReadyRead(socket);
    }
}

// A command may come in pieces, kept in the socket's "pending" property until the newline. With
// "11" and then "08\n", the first call stores two bytes and the second finds the newline at 4 and
// takes "1108".
void CInstanceListener::OnReadyRead(QLocalSocket* socket) {
    QByteArray pending = socket->property("pending").toByteArray();
    // Reads just the room left. It is at least 1, since only text shorter than the limit is ever
    // stored.
    pending += socket->read(kMaxCommandBytes - pending.size());
    int end = pending.indexOf('\n');
    if (end < 0) {
        if (pending.size() >= kMaxCommandBytes) {
            socket->disconnectFromServer();
        } else {
            socket->setProperty("pending", pending);
        }
        return;
    }
    QByteArray line = pending.left(end);
    socket->setProperty("pending", QByteArray());
    if (line != QByteArray::number(kCloseForUpdateCommand)) {
        DebugLog("Instance channel: unknown command ignored\n");
        socket->disconnectFromServer();
        return;
    }
    DebugLog("Closing for the update\n");
    // Runs before the signal, because a slot may destroy this object.
    RunRecorder();
    QPointer<CInstanceListener> self(this);
    QPointer<QLocalSocket> peer(socket);
    emit CloseForUpdate();
    // Slots can delete the listener, and with it the server and its sockets. The echo is then left
    // out, and the sender counts this copy as told but not answered.
    if (!self || !peer) return;
    peer->write(kCommandLine);
    peer->flush();
    peer->disconnectFromServer();
}

// One timeout covers all rounds, and a timeout of 0 contacts nobody. Sockets are not told apart by
// process, so a listener of the caller's own in that folder is contacted too.
CloseInstancesResult CloseAllInstances(int timeoutMs, const std::string& folder) {
    CloseInstancesResult result;
    std::string where = folder.empty() ? InstanceChannelFolder(false) : folder;
    if (where.empty()) return result;
    QDir dir(QString::fromStdString(where));
    // Copies told in an earlier round may still have their file in the folder. Remembering them
    // keeps them from being told twice and lets the search end once a round finds nothing new.
    std::set<QString> contacted;
    QDeadlineTimer deadline(timeoutMs);

    for (int round = 0; round < kMaxRounds && !deadline.hasExpired(); ++round) {
        // QDir::System is what makes Qt list sockets; QDir::Files alone would leave them out.
        QStringList names = dir.entryList({"*.sock"}, QDir::System | QDir::Files, QDir::Name);
        std::vector<QString> fresh;
        for (const QString& name : names) {
            QString path = dir.filePath(name);
            if (contacted.insert(path).second) fresh.push_back(path);
        }
        if (fresh.empty()) break;

        QEventLoop loop;
        int open = 0;
        std::vector<std::unique_ptr<QLocalSocket>> sockets;
        // Runs its count once per socket: an answer is usually followed by a disconnect, and
        // counting both would end the wait while other sockets are still open.
        auto finishOne = [&](QLocalSocket* socket) {
            if (socket->property("finished").toBool()) return;
            socket->setProperty("finished", true);
            if (--open == 0) loop.quit();
        };
        for (const QString& path : fresh) {
            auto socket = std::make_unique<QLocalSocket>();
            QLocalSocket* s = socket.get();
            // Counted before connecting, since connectToServer can report an error, and so reach
            // finishOne, before it returns.
            ++open;
            QObject::connect(s, &QLocalSocket::connected, s, [s, &result] {
                ++result.sent;
                s->setProperty("sent", true);
                s->write(kCommandLine);
            });
            QObject::connect(s, &QLocalSocket::readyRead, s, [s, &result, &finishOne] {
                QByteArray answer = s->property("answer").toByteArray();
                answer += s->read(kMaxCommandBytes);
                s->setProperty("answer", answer);
                if (answer.contains(kCommandLine)) {
                    ++result.answered;
                    finishOne(s);
                } else if (answer.size() >= kMaxCommandBytes) {
                    finishOne(s);
                }
            });
            QObject::connect(s, &QLocalSocket::disconnected, s, [s, &finishOne] { finishOne(s); });
            QObject::connect(s, &QLocalSocket::errorOccurred, s,
                             [s, path, &finishOne](QLocalSocket::LocalSocketError error) {
                                 // The file is removed only when nobody accepted the connection.
                                 // Other errors leave it, as a live copy may still own it.
                                 if (!s->property("sent").toBool() &&
                                     (error == QLocalSocket::ConnectionRefusedError ||
                                      error == QLocalSocket::ServerNotFoundError)) {
                                     // Left behind by a copy that died.
                                     QLocalServer::removeServer(path);
                                 }
                                 finishOne(s);
                             });
            s->connectToServer(path);
            sockets.push_back(std::move(socket));
        }
        // Every socket may already have finished while connecting. A quit before exec has no
        // effect, so waiting then would use up the whole timeout.
        if (open > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            timer.start(std::max<qint64>(1, deadline.remainingTime()));
            loop.exec();
        }
        for (auto& socket : sockets) {
            // The handlers refer to this round's locals, so they are cut off before abort and the
            // destructors can emit anything.
            socket->disconnect();
            socket->abort();
        }
    }
    DebugLog("Closed for the update: %d told, %d answered\n", result.sent, result.answered);
    return result;
}

}  // namespace kestrova
