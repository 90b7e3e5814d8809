/*
 * Keeps the account, the service address and the connection switch, and turns each request into a
 * fresh CCloudClient that deletes itself when done. The checks on the switch, the account and the
 * e-mail flag come before a client is created, so a skipped call leaves nothing behind. All
 * clients share one network manager and one chat channel, both owned here.
 */
#include "online/CloudService.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <atomic>
#include <cstdlib>

#include "platform/DebugLog.h"

namespace kestrova {
namespace {
std::atomic<bool> gEnableEmails{false};
}  // namespace

// An environment variable that is set but empty counts as unset. StrictMode gives an invalid URL
// for malformed text instead of repairing it.
QUrl ServiceUrlFromSetting(const std::string& setting) {
    const char* fromEnvironment = std::getenv("KESTROVA_SERVICE_URL");
    std::string text = fromEnvironment && *fromEnvironment ? fromEnvironment : setting;
    if (text.empty()) text = kDefaultServiceUrl;
    return QUrl(QString::fromStdString(text), QUrl::StrictMode);
}

void SetEnableEmails(bool on) {
    gEnableEmails = on;
}
bool EnableEmails() {
    return gEnableEmails.load();
}

CCloudService::CCloudService(IOnlineHost* host)
    : host_(host),
      network_(std::make_unique<QNetworkAccessManager>()),
      channel_(std::make_unique<CIrcChannel>()),
      serviceUrl_(ServiceUrlFromSetting({})) {
    // This applies to the whole application, so it also covers sockets that use the default proxy,
    // not just this manager.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    channel_->SetHost(host);
}

CCloudService::~CCloudService() {
    // Clients are children of the network manager; they go with it, before the channel they use.
    network_.reset();
    channel_.reset();
}

// Logout sends whatever is stored here, so the old account's session must be ended before the
// account is changed.
void CCloudService::SetAccount(std::string email, std::string password) {
    email_ = std::move(email);
    password_ = std::move(password);
}

// The caller must start one operation at once: a client that is never started does not delete
// itself and stays until the manager goes.
CCloudClient* CCloudService::NewClient() {
    CCloudSetup setup;
    setup.network = network_.get();
    setup.host = host_;
    setup.channel = channel_.get();
    setup.serviceUrl = serviceUrl_;
    return new CCloudClient(setup);
}

void CCloudService::Login(const CTagTable& table, int commandCode) {
    if (dontConnect_) return;
    NewClient()->SyncAll(true, email_, password_, table, commandCode);
}

void CCloudService::SyncAll(const CTagTable& table, int commandCode) {
    if (dontConnect_) return;
    NewClient()->SyncAll(false, email_, password_, table, commandCode);
}

void CCloudService::UploadTag(const CTagInfo& record, int commandCode) {
    if (dontConnect_) return;
    NewClient()->UploadTag(email_, password_, record, commandCode);
}

bool CCloudService::Logout(bool wait, int timeoutMs) {
    if (email_.empty() || password_.empty()) return false;
    return NewClient()->Logout(email_, password_, wait, timeoutMs);
}

// True also covers a logout that was sent and failed, so it does not prove that the service
// accepted it.
bool CCloudService::LogoutAtExit(int timeoutMs) {
    if (dontConnect_ || email_.empty() || password_.empty()) return false;
    if (Logout(true, timeoutMs)) return true;
    DebugLog("Logout not ended within %d ms; closing without it\n", timeoutMs);
    return false;
}

// The connection switch is not consulted here or in CheckVersion, so both still go out while
// uploads are held back.
void CCloudService::SendAlertEmail(const std::string& to, const std::string& tagName, int flag) {
    if (!EnableEmails()) return;
    NewClient()->SendAlertEmail(to, tagName, flag);
}

void CCloudService::CheckVersion(bool userAsked) {
    NewClient()->CheckVersion(userAsked);
}

bool CCloudService::ReplyToTalker(int slaveId, int commandCode, const std::string& text) {
    return channel_->ReplyToTalker(slaveId, commandCode, text);
}

}  // namespace kestrova
