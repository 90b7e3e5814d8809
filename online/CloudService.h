#pragma once

// The program's side of the online service in one place: the account, the don't-connect switch,
// the service address, the chat channel and every call site's operation. The main window owns one
// and forwards the engine's upload, sync and alert points to it.

#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "online/CloudClient.h"
#include "online/IrcChannel.h"

class QNetworkAccessManager;

namespace kestrova {

class IOnlineHost;

// Used when neither the setting nor KESTROVA_SERVICE_URL names the service: the stand-in
// service's default address.
inline constexpr const char* kDefaultServiceUrl = "http://127.0.0.1:18080";
inline constexpr int kLogoutWaitMs = 1000;

// KESTROVA_SERVICE_URL when set, else the stored setting, else the default.
QUrl ServiceUrlFromSetting(const std::string& setting);

// Process-wide e-mail switch: off at start, turned on when the main window has started.
void SetEnableEmails(bool on);
bool EnableEmails();

class CCloudService final {
public:
    explicit CCloudService(IOnlineHost* host);
    ~CCloudService();
    CCloudService(const CCloudService&) = delete;
    CCloudService& operator=(const CCloudService&) = delete;

    void SetServiceUrl(const QUrl& url) { serviceUrl_ = url; }
    const QUrl& ServiceUrl() const { return serviceUrl_; }
    void SetAccount(std::string email, std::string password);
    const std::string& Email() const { return email_; }
    void SetDontConnect(bool on) { dontConnect_ = on; }
    bool DontConnect() const { return dontConnect_; }
    // False when the user chose not to connect in this run.
    bool InUse() const { return !dontConnect_; }

    CIrcChannel& Channel() { return *channel_; }
    QNetworkAccessManager& Network() { return *network_; }

    // Logins and uploads are skipped while the don't-connect switch is on.
    void Login(const CTagTable& table, int commandCode = 0);
    void SyncAll(const CTagTable& table, int commandCode);
    void UploadTag(const CTagInfo& record, int commandCode);
    // Sent whatever the switch says (switching it on ends the session), but never without an
    // e-mail and a password: no session can be ended with them. With wait, returns once the request
    // has ended (answered or failed) or after timeoutMs; true when it ended in time.
    bool Logout(bool wait, int timeoutMs = kLogoutWaitMs);
    // At program exit: nothing while the switch is on (this run did not log in, or its logout
    // went out when the switch was turned on), otherwise Logout waiting up to timeoutMs.
    bool LogoutAtExit(int timeoutMs = kLogoutWaitMs);
    // Nothing at all while EnableEmails is off.
    void SendAlertEmail(const std::string& to, const std::string& tagName, int flag);
    void CheckVersion(bool userAsked);
    bool ReplyToTalker(int slaveId, int commandCode, const std::string& text);

private:
    CCloudClient* NewClient();

    IOnlineHost* host_;
    std::unique_ptr<QNetworkAccessManager> network_;
    std::unique_ptr<CIrcChannel> channel_;
    QUrl serviceUrl_;
    std::string email_;
    std::string password_;
    bool dontConnect_ = false;
};

}  // namespace kestrova
