/*
 * Carries out one HTTP exchange per CCloudClient object. A public call records what is asked and
 * hands a path to Start, which posts or gets it; the reply's signals then lead to Complete or
 * Fail, and both finish in Close, which schedules the object's own deletion. Signals reach the
 * client through the process-wide handle map, so a request that is no longer registered is
 * ignored. The completion event is shared separately from the client, which lets a blocking logout
 * outlive the object it waits for.
 */
#include "online/CloudClient.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <atomic>

#include "online/CloudBodies.h"
#include "online/IrcChannel.h"
#include "online/OnlineHost.h"
#include "online/OnlineTexts.h"
#include "online/OwnVersion.h"
#include "online/ReplyScan.h"
#include "online/ServiceAddress.h"
#include "online/ServiceQueries.h"
#include "platform/DebugLog.h"

namespace kestrova {
namespace {

// Falls only in the destructor. Since Close uses deleteLater, a finished client still counts until
// the event loop has deleted it.
std::atomic<int> gLiveClients{0};

const char* KindName(CloudRequestKind kind) {
    switch (kind) {
        case CloudRequestKind::Login:
            return "Login";
        case CloudRequestKind::Logout:
            return "Logout";
        case CloudRequestKind::UploadTag:
            return "UploadTag";
        case CloudRequestKind::UploadAll:
            return "UploadAll";
        case CloudRequestKind::None:
            break;
    }
    return "request";
}

}  // namespace

// The flag is set before the loop quits, so a Wait in progress reads true, and a Wait that starts
// later returns at once.
void CCompletionEvent::Signal() {
    signalled_ = true;
    if (loop_) loop_->quit();
}

// The result comes from the flag, not from what ended the loop. With 1000 ms, a request that ends
// after 300 ms gives true, while the timer running out gives false. Zero or a negative time-out
// only asks for the present state.
bool CCompletionEvent::Wait(int timeoutMs) {
    if (signalled_) return true;
    if (timeoutMs <= 0) return false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    loop_ = &loop;
    timer.start(timeoutMs);
    // Network and timer events still run here, but user input is held back until later, so no
    // click can start other work in the middle of the wait.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop is a local object: a Signal after the time-out must not find a pointer to it.
    loop_ = nullptr;
    return signalled_;
}

CCloudHandleMap& CCloudHandleMap::Instance() {
    static CCloudHandleMap map;
    return map;
}

// The reply pointer serves only as a key and is never dereferenced. Overwriting matters because a
// new reply may be allocated at the address of a deleted one.
void CCloudHandleMap::Register(const QNetworkReply* reply, CCloudClient* client) {
    std::lock_guard lock(mutex_);
    clients_[reply] = client;
}

// The lock covers the lookup, not the use of the result, so the returned client must be used on
// the thread where clients are deleted.
CCloudClient* CCloudHandleMap::Find(const QNetworkReply* reply) const {
    std::lock_guard lock(mutex_);
    auto it = clients_.find(reply);
    return it == clients_.end() ? nullptr : it->second;
}

void CCloudHandleMap::Remove(const QNetworkReply* reply) {
    std::lock_guard lock(mutex_);
    clients_.erase(reply);
}

size_t CCloudHandleMap::Size() const {
    std::lock_guard lock(mutex_);
    return clients_.size();
}

// The setup is copied, so a service address changed later does not affect this request. As a child
// of the network manager, an unfinished client is destroyed along with it.
CCloudClient::CCloudClient(const CCloudSetup& setup) : QObject(setup.network), setup_(setup) {
    ++gLiveClients;
}

// Here reply_ is still set only if the client is destroyed before Close ran, for example together
// with the network manager.
CCloudClient::~CCloudClient() {
    if (reply_) {
        CCloudHandleMap::Instance().Remove(reply_);
        reply_->disconnect(this);
    }
    --gLiveClients;
}

int CCloudClient::LiveCount() {
    return gLiveClients.load();
}

// A login sends the same body as a full upload, so it also carries the whole table; only the path
// and the handling of the reply differ.
void CCloudClient::SyncAll(bool login, std::string_view email, std::string_view password,
                           const CTagTable& table, int commandCode) {
    kind_ = login ? CloudRequestKind::Login : CloudRequestKind::UploadAll;
    tagNumber_ = kWholeTableTagNumber;
    commandCode_ = commandCode;
    // Taken before the body is built. If this is 7 and command 8 is dispatched while the upload is
    // under way, command 8 is not answered as carried out by it.
    if (setup_.channel) dispatchedUpTo_ = setup_.channel->DispatchedSequence();
    body_ = SyncAllBody(email, password, table.records());
    Start(Operation::Sync, true, login ? kPathManagerLogin : kPathManagerUpdateAll);
}

void CCloudClient::UploadTag(std::string_view email, std::string_view password,
                             const CTagInfo& record, int commandCode) {
    kind_ = CloudRequestKind::UploadTag;
    tagNumber_ = record.ID;
    commandCode_ = commandCode;
    if (setup_.channel) dispatchedUpTo_ = setup_.channel->DispatchedSequence();
    body_ = UploadTagBody(email, password, record);
    Start(Operation::Sync, true, kPathManagerUpdate);
}

// Without wait the result is false even if the request went out. With wait, true means that it
// ended, which includes a failure.
bool CCloudClient::Logout(std::string_view email, std::string_view password, bool wait,
                          int timeoutMs) {
    kind_ = CloudRequestKind::Logout;
    body_ = AccountBody(email, password);
    // The client may be deleted while Wait runs its event loop, so the event needs this own
    // reference and no member may be touched afterwards.
    std::shared_ptr<CCompletionEvent> completion = completion_;
    // Fail has already signalled the event by now, so going on to Wait would return true for a
    // request that was never sent.
    if (!Start(Operation::Sync, true, kPathManagerLogout)) return false;
    return wait ? completion->Wait(timeoutMs) : false;
}

void CCloudClient::SendAlertEmail(std::string_view to, std::string_view tagName, int flag) {
    Start(Operation::Email, false, EmailAlertPath(to, flag, tagName));
}

void CCloudClient::CheckVersion(bool userAsked) {
    userAsked_ = userAsked;
    Start(Operation::Version, false,
          VersionCheckPath(kOwnVersionMostSignificant, kOwnVersionLeastSignificant));
}

// False means that no request was made: Fail has then already reported it and scheduled the
// deletion. True means only that the reply is registered and its signals are connected.
bool CCloudClient::Start(Operation operation, bool post, const std::string& pathAndQuery) {
    operation_ = operation;
    if (!setup_.network || !UsableServiceUrl(setup_.serviceUrl)) {
        Fail(kUnusableServiceAddressError, "the service address is not an http or https address");
        return false;
    }
    QNetworkRequest request(ServiceRequestUrl(setup_.serviceUrl, pathAndQuery));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Kestrova"));
    // Qt aborts a transfer that makes no progress for this long and still emits finished, so a
    // silent server cannot keep the client alive for ever.
    request.setTransferTimeout(kTransferTimeoutMs);
    if (post) {
        request.setRawHeader("Content-Type", kJsonContentType);
        // The QByteArray copies the body, so Close may clear body_ whatever Qt still holds.
        reply_ = setup_.network->post(request, QByteArray(body_.data(), qsizetype(body_.size())));
    } else {
        // Always from the service itself, never a cache or a redirect target, and no cookies.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        // A redirect therefore arrives as the final status, which is how HandleEmail comes to see
        // a 302.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setRawHeader("Pragma", "no-cache");
        request.setRawHeader("Cache-Control", "no-cache");
        reply_ = setup_.network->get(request);
    }
    // Qt would otherwise buffer a reply of any size; only its first 511 bytes matter.
    reply_->setReadBufferSize(64 * 1024);
    // The handlers look the client up by this address, so it is registered before they are
    // connected; an unregistered reply would have its signals ignored.
    QNetworkReply* reply = reply_;
    CCloudHandleMap::Instance().Register(reply, this);
    connect(reply, &QNetworkReply::readyRead, this, [reply] {
        if (CCloudClient* client = CCloudHandleMap::Instance().Find(reply)) client->OnReadyRead();
    });
    connect(reply, &QNetworkReply::finished, this, [reply] {
        if (CCloudClient* client = CCloudHandleMap::Instance().Find(reply)) client->OnFinished();
    });
    return true;
}

// Needs a live reply_, which callers ensure by checking done_ first. Each read asks only for the
// space left: with 500 of 511 bytes held, it asks for 11.
void CCloudClient::ReadSome() {
    while (received_.size() < kReplyTextMax && reply_->bytesAvailable() > 0) {
        char buffer[kReplyTextMax];
        qint64 n = reply_->read(buffer, qint64(kReplyTextMax - received_.size()));
        // Zero would make the loop spin, and a negative count cast to size_t would become a huge
        // length.
        if (n <= 0) break;
        received_.append(buffer, size_t(n));
    }
}

// A short reply is only collected here and is completed by OnFinished; a full prefix completes the
// request early.
void CCloudClient::OnReadyRead() {
    if (done_) return;
    ReadSome();
    if (received_.size() >= kReplyTextMax) {
        // The rest of the reply is never used: stop receiving it.
        QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        Complete(status.isValid() ? status.toInt() : 0);
    }
}

// The presence of an HTTP status decides, not the reply's error, because Qt also sets an error for
// answers such as 404. Those go on to Complete.
void CCloudClient::OnFinished() {
    if (done_) return;
    QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        // No HTTP answer at all: refused, unreachable, timed out, TLS failure.
        Fail(int(reply_->error()), reply_->errorString().toStdString());
        return;
    }
    // Bytes that came in since the last readyRead must be collected before the text is judged.
    ReadSome();
    Complete(status.toInt());
}

void CCloudClient::Fail(int code, const std::string& message) {
    done_ = true;
    IOnlineHost* host = setup_.host;
    // Must be read before Close clears reply_. A request that never started is always reported,
    // while a sync or version request that failed later is shown only when the status bar is
    // enabled.
    bool started = reply_ != nullptr;
    switch (operation_) {
        case Operation::Sync:
            DebugLog("%s to the service failed with error %d\n", KindName(kind_), code);
            if (host) {
                if (!started) {
                    host->SetStatusText(FormatInternetError(code, message));
                } else if (host->StatusBarEnabled()) {
                    host->SetStatusText(FormatConnectError(code, message));
                }
            }
            // Ended all the same: a waiting logout need not sit out its time-out.
            completion_->Signal();
            break;
        case Operation::Email:
            if (host) host->SetStatusText(FormatEmailNotSent(code, message));
            break;
        case Operation::Version:
            if (!host) break;
            if (!started) {
                host->SetStatusText(FormatInternetError(code, message));
            } else if (host->StatusBarEnabled()) {
                host->SetStatusText(FormatVersionConnectError(code, message));
            }
            break;
    }
    Close();
}

// Only uploads are judged by status here. An upload answered with 500 becomes Fail(500), but a
// login answered with 500 still reaches HandleSync, where its text decides.
void CCloudClient::Complete(int httpStatus) {
    const bool upload =
        kind_ == CloudRequestKind::UploadTag || kind_ == CloudRequestKind::UploadAll;
    if (operation_ == Operation::Sync && upload && (httpStatus < 200 || httpStatus > 299)) {
        // The service stored nothing: a failed upload, as if it had not reached the service, and
        // no talker is told it was carried out.
        Fail(
            httpStatus,
            reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString());
        // Fail has already signalled and closed; going on would do both a second time.
        return;
    }
    // Set before the host or channel is called: should such a call run an event loop, further
    // signals of this reply are ignored.
    done_ = true;
    std::string_view text = ReplyText(received_);
    switch (operation_) {
        case Operation::Sync:
            HandleSync(text, httpStatus);
            // Signalled after handling, so a waiting logout returns with the chat channel already
            // closed.
            completion_->Signal();
            break;
        case Operation::Email:
            HandleEmail(httpStatus);
            break;
        case Operation::Version:
            HandleVersion(text);
            break;
    }
    Close();
}

void CCloudClient::HandleSync(std::string_view text, int httpStatus) {
    IOnlineHost* host = setup_.host;
    CIrcChannel* channel = setup_.channel;
    switch (kind_) {
        case CloudRequestKind::Login: {
            if (std::optional<IrcConnectInfo> info = ScanLoginReply(text)) {
                // Close lets answers already written leave first; Connect alone would abort the
                // old socket and lose them.
                if (channel && channel->IsOpen()) channel->Close();
                // True from Connect means only that the attempt has begun; the channel itself
                // reports a connection that fails later.
                if ((!channel || !channel->Connect(info->server, info->port, info->nick)) && host) {
                    host->SetStatusText(kTextFailedToConnect);
                }
            } else if (host) {
                host->ShowWarningBox(FormatHttpErrorBox(text, httpStatus), kCaptionServiceError);
                host->SetStatusText(kTextFailedToConnect);
            }
            break;
        }
        case CloudRequestKind::Logout:
            // Any HTTP status closes the chat, but a logout without an HTTP answer goes to Fail
            // and leaves it open.
            if (channel && channel->IsOpen()) channel->Close();
            break;
        case CloudRequestKind::UploadTag: {
            // Answered before the host is checked, so talkers get their reply even without a host.
            // With code 9, an answered upload leaves the status text unchanged.
            bool answered = channel && channel->AnswerUpload(tagNumber_, commandCode_, "SyncUpdate",
                                                             dispatchedUpTo_);
            if (!host) break;
            if (!answered) {
                host->SetStatusText(kTextUploadedTag);
            } else if (commandCode_ != 9) {
                host->SetStatusText(kTextExecutedRemote);
            }
            break;
        }
        case CloudRequestKind::UploadAll: {
            // Whole-table commands overlapping this one completed with it: each talker is answered.
            bool answered = channel && channel->AnswerWholeTable(commandCode_, "SyncUpdateAll",
                                                                 dispatchedUpTo_) > 0;
            if (host) host->SetStatusText(answered ? kTextExecutedRemote : kTextUploadedAll);
            break;
        }
        case CloudRequestKind::None:
            break;
    }
}

void CCloudClient::HandleEmail(int httpStatus) {
    if (!setup_.host) return;
    if (httpStatus == 200 || httpStatus == 302) {
        setup_.host->SetStatusText(kTextEmailSent);
    } else {
        setup_.host->SetStatusText(FormatEmailHttpStatus(std::to_string(httpStatus)));
    }
}

// The versions are compared for equality only, so a lower offered version also goes to
// OfferUpdate. A reply without a readable offer is dropped silently.
void CCloudClient::HandleVersion(std::string_view text) {
    std::optional<VersionOffer> offer = ScanVersionReply(text);
    if (!offer || !setup_.host) return;
    if (offer->mostSignificant == kOwnVersionMostSignificant &&
        offer->leastSignificant == kOwnVersionLeastSignificant) {
        if (setup_.host->StatusBarEnabled()) setup_.host->SetStatusText(kTextUpToDate);
        return;
    }
    setup_.host->OfferUpdate(*offer, userAsked_);
}

// Unregistering and disconnecting come before abort, because abort emits finished and would call
// back into this client. Both objects use deleteLater since this usually runs inside a signal of
// the reply, with the client's methods still on the stack.
void CCloudClient::Close() {
    if (reply_) {
        CCloudHandleMap::Instance().Remove(reply_);
        reply_->disconnect(this);
        if (reply_->isRunning()) reply_->abort();
        reply_->deleteLater();
        reply_ = nullptr;
    }
    body_.clear();
    deleteLater();
}

}  // namespace kestrova
