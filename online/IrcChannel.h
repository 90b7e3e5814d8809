#pragma once

// The remote command channel: one chat connection (QTcpSocket on the GUI thread) over which the
// service's users command the tags. Commands leave as the RemoteCommand signal (WM_REMOTE_COMMAND);
// the answers go back through ReplyToTalker.

#include <QObject>
#include <string>
#include <string_view>
#include <vector>

#include "online/IrcProtocol.h"

class QTcpSocket;

namespace kestrova {

class IOnlineHost;

// Qt buffers at most this much from the chat server; a flood waits in the kernel.
inline constexpr qint64 kChatReadBufferBytes = 64 * 1024;
// Output the server does not take is dropped beyond this, so a server that never reads cannot
// make us buffer without end.
inline constexpr qint64 kChatWriteBacklogMax = 64 * 1024;

class CIrcChannel final : public QObject, private IIrcProtocolHost {
    Q_OBJECT

public:
    explicit CIrcChannel(QObject* parent = nullptr);
    ~CIrcChannel() override;

    // Where status texts go (the main window sets this up at start).
    void SetHost(IOnlineHost* host) { host_ = host; }
    // Sender masks ("nick!user@host", '*' and '?') trusted besides the chat server's own users.
    void SetAllowedSenderMasks(std::vector<std::string> masks);

    // Starts connecting and registers under nick once connected. False when the values cannot be
    // used; a connection that cannot be made later shows "Failed to connect with Skyledger".
    bool Connect(const std::string& server, int port, const std::string& nick);
    void Close();
    bool IsOpen() const { return socket_ != nullptr; }
    // The chat server has welcomed our nick.
    bool IsRegistered() const { return socket_ != nullptr && connected_ && protocol_.Registered(); }

    // The immediate answers to a command ("Err", "Not Attached").
    bool ReplyToTalker(int tagNumber, int commandCode, const std::string& text);
    // The answers after an upload (see CIrcProtocol): only commands handed to the program up to
    // `dispatchedUpTo` (a DispatchedSequence taken when the upload began) count as carried out.
    bool AnswerUpload(int tagNumber, int commandCode, const std::string& text,
                      uint64_t dispatchedUpTo);
    int AnswerWholeTable(int commandCode, const std::string& text, uint64_t dispatchedUpTo);
    // The sequence number of the last talker command emitted as RemoteCommand.
    uint64_t DispatchedSequence() const { return dispatched_; }

    const CIrcProtocol& Protocol() const { return protocol_; }
    qint64 PendingOutputBytes() const;
    // Bytes taken from the chat server on this connection so far.
    qint64 ReceivedBytes() const { return received_; }

signals:
    // From a talker the service vouches for; "slaveId" is the tag number (255: all tags).
    void RemoteCommand(int commandCode, int slaveId, int argument);

private:
    void SendToServer(std::string_view bytes) override;
    void ShowStatus(const char* text) override;
    void PostRemoteCommand(uint32_t key, int argument) override;
    void RegistrationRefused(const std::string& statusText) override;

    void OnConnected();
    void OnReadyRead();
    void OnSocketGone();
    void DropSocket();

    IOnlineHost* host_ = nullptr;
    QTcpSocket* socket_ = nullptr;
    bool connected_ = false;
    uint64_t dispatched_ = 0;
    // The command whose RemoteCommand is being handled: its immediate answer is for its sender.
    uint64_t handling_ = 0;
    qint64 received_ = 0;
    std::string server_;
    CIrcProtocol protocol_{*this};
};

}  // namespace kestrova
