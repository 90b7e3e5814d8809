#include "online/AccountRequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <utility>

#include "online/CloudBodies.h"
#include "online/CloudClient.h"
#include "online/ServiceAddress.h"
#include "platform/DebugLog.h"

namespace kestrova {

CAccountRequest::CAccountRequest(QNetworkAccessManager& network, QUrl serviceUrl, QObject* parent)
    : QObject(parent), network_(network), serviceUrl_(std::move(serviceUrl)) {}

CAccountRequest::~CAccountRequest() {
    done_ = nullptr;
    DropReply();
}

bool CAccountRequest::CreateAccount(std::string_view email, std::string_view password, Done done) {
    return Start(kPathCreateAccount, AccountBody(email, password), std::move(done));
}

bool CAccountRequest::UpdateAccount(std::string_view email, std::string_view password,
                                    std::string_view newEmail, std::string_view newPassword,
                                    Done done) {
    return Start(kPathUpdateAccount, UpdateAccountBody(email, password, newEmail, newPassword),
                 std::move(done));
}

bool CAccountRequest::Start(const char* path, std::string body, Done done) {
    if (InFlight() || !done) return false;
    done_ = std::move(done);
    body_ = std::move(body);
    received_.clear();
    DebugLog("Account request %s\n", path);
    if (!UsableServiceUrl(serviceUrl_)) {
        // Still reported from the event loop, so every caller sees one kind of completion.
        QTimer::singleShot(0, this, [this] {
            CAccountReply reply;
            reply.errorCode = kUnusableServiceAddressError;
            reply.errorMessage = "the service address is not an http or https address";
            Finish(std::move(reply));
        });
        return true;
    }
    QNetworkRequest request(ServiceRequestUrl(serviceUrl_, path));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Kestrova"));
    request.setRawHeader("Content-Type", kJsonContentType);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    reply_ = network_.post(request, QByteArray(body_.data(), qsizetype(body_.size())));
    // Qt would otherwise buffer a reply of any size; only its beginning is read.
    reply_->setReadBufferSize(64 * 1024);
    connect(reply_, &QNetworkReply::readyRead, this, &CAccountRequest::OnReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &CAccountRequest::OnFinished);
    return true;
}

void CAccountRequest::ReadSome() {
    while (received_.size() < kAccountReplyTextMax && reply_->bytesAvailable() > 0) {
        char buffer[kAccountReplyTextMax];
        qint64 n = reply_->read(buffer, qint64(kAccountReplyTextMax - received_.size()));
        if (n <= 0) break;
        received_.append(buffer, size_t(n));
    }
}

void CAccountRequest::OnReadyRead() {
    if (!reply_ || !InFlight()) return;
    ReadSome();
    if (received_.size() < kAccountReplyTextMax) return;
    // The rest of the reply is never used: stop receiving it.
    QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    CAccountReply reply;
    reply.answered = status.isValid();
    reply.httpStatus = status.isValid() ? status.toInt() : 0;
    Finish(std::move(reply));
}

void CAccountRequest::OnFinished() {
    if (!reply_ || !InFlight()) return;
    QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    CAccountReply reply;
    if (!status.isValid()) {
        // No HTTP answer at all: refused, unreachable, timed out, TLS failure.
        reply.errorCode = int(reply_->error());
        reply.errorMessage = reply_->errorString().toStdString();
    } else {
        ReadSome();
        reply.answered = true;
        reply.httpStatus = status.toInt();
    }
    Finish(std::move(reply));
}

void CAccountRequest::Finish(CAccountReply reply) {
    if (reply.answered) {
        size_t end = received_.find('\0');
        reply.text = received_.substr(0, end);
        DebugLog("Account request answered with HTTP status %d\n", reply.httpStatus);
    } else {
        DebugLog("Account request failed with error %d\n", reply.errorCode);
    }
    received_.clear();
    DropReply();
    // The callback may delete this object: nothing of it is touched afterwards.
    Done done = std::move(done_);
    done_ = nullptr;
    done(reply);
}

void CAccountRequest::DropReply() {
    if (!reply_) return;
    reply_->disconnect(this);
    // Once the status is in, deleting the reply ends it; aborting it as well would have Qt
    // report a second error for a 4xx or 5xx reply.
    if (reply_->isRunning() &&
        !reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        reply_->abort();
    }
    reply_->deleteLater();
    reply_ = nullptr;
}

}  // namespace kestrova
