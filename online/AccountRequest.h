#pragma once

// CreateAccount and UpdateAccount, the two requests the account dialog makes. Unlike the
// synchronisation requests they answer the dialog itself: the outcome goes to one callback on the
// GUI thread, and the dialog decides what the user sees.

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class QNetworkAccessManager;
class QNetworkReply;

namespace kestrova {

// Only the first 1023 bytes of an account reply are read, and as text: a NUL ends it.
inline constexpr size_t kAccountReplyTextMax = 1023;

struct CAccountReply {
    bool answered = false;  // the service sent an HTTP status
    int httpStatus = 0;
    std::string text;  // the reply body, see kAccountReplyTextMax
    // When not answered: the transport's error number and message.
    int errorCode = 0;
    std::string errorMessage;

    bool Accepted() const { return answered && (httpStatus == 200 || httpStatus == 304); }
};

class CAccountRequest final : public QObject {
public:
    using Done = std::function<void(const CAccountReply&)>;

    CAccountRequest(QNetworkAccessManager& network, QUrl serviceUrl, QObject* parent = nullptr);
    // A request still under way is abandoned without calling its callback.
    ~CAccountRequest() override;

    // Each starts one POST and returns at once; `done` runs exactly once, later, from the event
    // loop. False (and no callback) while an earlier request is still under way.
    bool CreateAccount(std::string_view email, std::string_view password, Done done);
    bool UpdateAccount(std::string_view email, std::string_view password, std::string_view newEmail,
                       std::string_view newPassword, Done done);

    bool InFlight() const { return static_cast<bool>(done_); }
    // The body of the latest request, as sent.
    const std::string& Body() const { return body_; }

private:
    bool Start(const char* path, std::string body, Done done);
    void OnReadyRead();
    void OnFinished();
    void ReadSome();
    void Finish(CAccountReply reply);
    void DropReply();

    QNetworkAccessManager& network_;
    QUrl serviceUrl_;
    QPointer<QNetworkReply> reply_;
    std::string body_;
    std::string received_;
    Done done_;
};

}  // namespace kestrova
