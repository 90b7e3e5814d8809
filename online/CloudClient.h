#pragma once

// One exchange with the online service: a CCloudClient is created for one request, sends it, and
// deletes itself once the request has ended. Completions run on the GUI thread (Qt Network).

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "model/TagInfo.h"
#include "model/TagTable.h"

#include <QNetworkReply>

class QEventLoop;
class QNetworkAccessManager;

namespace kestrova {

class CIrcChannel;
class IOnlineHost;

enum class CloudRequestKind : int { None = 0, Login = 1, Logout = 2, UploadTag = 3, UploadAll = 4 };

inline constexpr int kWholeTableTagNumber = 255;
inline constexpr int kTransferTimeoutMs = 60000;
// Error number used when the service address cannot be used at all (Qt's ProtocolUnknownError).
inline constexpr int kUnusableServiceAddressError = 301;

// What every request of one program run shares.
struct CCloudSetup {
    QNetworkAccessManager* network = nullptr;  // also the parent of every client
    IOnlineHost* host = nullptr;
    CIrcChannel* channel = nullptr;
    QUrl serviceUrl;
};

// Signalled when a synchronisation request has been handled. A waiter holds its own reference,
// because the client is gone right after signalling.
class CCompletionEvent {
public:
    void Signal();
    bool IsSignalled() const { return signalled_; }
    // Runs a local event loop (the completion arrives on this thread) for at most timeoutMs.
    bool Wait(int timeoutMs);

private:
    bool signalled_ = false;
    QEventLoop* loop_ = nullptr;
};

class CCloudClient;

// Process-wide map from an in-flight request to the client that owns it: a completion for a
// request whose client has closed finds nothing and is ignored.
class CCloudHandleMap {
public:
    static CCloudHandleMap& Instance();

    void Register(const QNetworkReply* reply, CCloudClient* client);  // replaces an owner
    CCloudClient* Find(const QNetworkReply* reply) const;
    void Remove(const QNetworkReply* reply);
    size_t Size() const;

private:
    mutable std::mutex mutex_;
    std::map<const QNetworkReply*, CCloudClient*> clients_;
};

class CCloudClient final : public QObject {
public:
    explicit CCloudClient(const CCloudSetup& setup);
    ~CCloudClient() override;

    // ManagerLogin (login) or ManagerUpdateAll with every record of the table; tag number 255.
    void SyncAll(bool login, std::string_view email, std::string_view password,
                 const CTagTable& table, int commandCode);
    // ManagerUpdate with one record; tag number = its ID.
    void UploadTag(std::string_view email, std::string_view password, const CTagInfo& record,
                   int commandCode);
    // ManagerLogout. With wait, returns once the request has ended (answered or failed) or after
    // timeoutMs; true when it ended in time.
    bool Logout(std::string_view email, std::string_view password, bool wait, int timeoutMs);
    // The mailer page for one alert.
    void SendAlertEmail(std::string_view to, std::string_view tagName, int flag);
    // The version check; a different version goes to the host's OfferUpdate.
    void CheckVersion(bool userAsked);

    CloudRequestKind Kind() const { return kind_; }
    int CommandCode() const { return commandCode_; }
    int TagNumber() const { return tagNumber_; }
    const std::string& Body() const { return body_; }

    // Clients not yet destroyed in this process (tests check that every one is released).
    static int LiveCount();

private:
    enum class Operation { Sync, Email, Version };

    bool Start(Operation operation, bool post, const std::string& pathAndQuery);
    void OnReadyRead();
    void OnFinished();
    void ReadSome();
    void Complete(int httpStatus);
    void Fail(int code, const std::string& message);
    void HandleSync(std::string_view text, int httpStatus);
    void HandleEmail(int httpStatus);
    void HandleVersion(std::string_view text);
    void Close();

    CCloudSetup setup_;
    QPointer<QNetworkReply> reply_;
    Operation operation_ = Operation::Sync;
    CloudRequestKind kind_ = CloudRequestKind::None;
    bool userAsked_ = false;
    bool done_ = false;
    std::string body_;
    std::string received_;  // at most the first 511 bytes of the reply
    int commandCode_ = 0;
    int tagNumber_ = kWholeTableTagNumber;
    // The remote commands carried out when this upload began: only their talkers are answered.
    uint64_t dispatchedUpTo_ = 0;
    std::shared_ptr<CCompletionEvent> completion_ = std::make_shared<CCompletionEvent>();
};

}  // namespace kestrova
