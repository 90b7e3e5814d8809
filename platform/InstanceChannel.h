#pragma once

// The channel between running copies of the program: each copy listens on a local socket in the
// private runtime folder, and the copy that installs an update tells every listener to close
// (command 1108) and waits for each to answer. Only this user can reach the folder (0700) and the
// sockets (owner-only), so every peer is one of our own copies.

#include <QObject>
#include <functional>
#include <string>

class QLocalServer;
class QLocalSocket;

namespace kestrova {

inline constexpr int kCloseForUpdateCommand = 1108;  // ID_CLOSE_FOR_UPDATE
inline constexpr int kCloseForUpdateWaitMs = 15000;

// Runs in every listener of this process before its first answer to 1108, so that the copy has
// recorded itself for the update before the installer is told it is closing. Set once at start.
void SetCloseForUpdateRecorder(std::function<void()> recorder);

// Created by each main window and launcher window. On 1108 it runs the recorder, emits
// CloseForUpdate (the window then ends with 1108) and answers.
class CInstanceListener final : public QObject {
    Q_OBJECT
public:
    // `folder` empty: InstanceChannelFolder(). A folder that cannot be had leaves it not
    // listening; the copy then simply is not closed by an update.
    explicit CInstanceListener(QObject* parent = nullptr, const std::string& folder = {});
    ~CInstanceListener() override;

    bool IsListening() const;
    std::string SocketPath() const { return path_; }

signals:
    void CloseForUpdate();

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);

    QLocalServer* server_ = nullptr;
    std::string path_;
};

struct CloseInstancesResult {
    int sent = 0;      // listeners told to close
    int answered = 0;  // of those, the ones that answered in time
};

// Tells every listener in `folder` (this process's own included) to close and waits for the
// answers, running the event loop meanwhile; a listener that appears while the others close is
// told as well. A socket nobody listens on any more is removed. Needs a QCoreApplication.
CloseInstancesResult CloseAllInstances(int timeoutMs = kCloseForUpdateWaitMs,
                                       const std::string& folder = {});

}  // namespace kestrova
