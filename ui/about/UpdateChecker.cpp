/*
 * Offers a newer version and, on Yes, downloads the program file and then its signature, one after
 * the other on the event loop. StartDownload creates the target file and sends the first request,
 * ReadChunks copies arriving data into it, and OnFileFinished closes the file and hands over to
 * StartSignature. A non-null fileReply_ or signatureReply_ means that a request is still running,
 * and done() relies on that. The signature is only fetched here, not checked: a result of 1 tells
 * the caller that there is a file to verify.
 */
#include "ui/about/UpdateChecker.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "platform/UpdateSupport.h"
#include "store/UserStore.h"

namespace kestrova {

QString FormatWriteFailedText(const QString& path) {
    return QString("Failed to write to %1. Please manually remove this file.").arg(path);
}

QString FormatDownloadedText(int kilobytes) {
    return QString::asprintf("Downloaded %dkB", kilobytes);
}

namespace {

std::string StoreRoot(const UpdateEnvironment& environment) {
    return environment.storeRoot ? *environment.storeRoot : CUserStore::DefaultRoot();
}

QNetworkRequest MakeRequest(const QUrl& url) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, "Kestrova");
    // The timeout counts time without any transferred bytes, not the whole transfer, so a slow
    // download that keeps moving may take longer than 60 seconds.
    request.setTransferTimeout(kDownloadTimeoutMs);
    return request;
}

// Only plain web addresses are fetched: no file:// or other scheme from the service's answer.
std::optional<QUrl> DownloadUrl(const std::string& address) {
    QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != "http" && url.scheme() != "https"))
        return std::nullopt;
    return url;
}

}  // namespace

CUpdateChecker::CUpdateChecker(const VersionOffer& offer, UpdateEnvironment environment,
                               QWidget* parent)
    : QDialog(parent), offer_(offer), environment_(std::move(environment)) {
    setWindowTitle("Update Information");
    setObjectName("updateDialog");

    CUserStore key({}, StoreRoot(environment_));
    key.Create();
    uint32_t value = 1;
    // Only a successful read of 0 turns the check off. A stored 5 counts as on, leaves the box
    // unchecked, and is written back as 1 by done().
    autoCheck_ = key.GetDword(kAutoCheckUpdateValue, &value) != CUserReadResult::Ok || value != 0;

    label_ = new QLabel(kTextNewerVersion, this);  // label 1026, later the progress
    label_->setObjectName("messageLabel");
    label_->setWordWrap(true);
    description_ = new QPlainTextEdit(QString::fromStdString(offer_.description), this);
    description_->setObjectName("descriptionEdit");  // edit 1021
    description_->setReadOnly(true);
    doNotShow_ = new QCheckBox(kTextDoNotShow, this);  // check box 1020
    doNotShow_->setObjectName("doNotShowBox");
    doNotShow_->setChecked(!autoCheck_);

    auto* buttons = new QDialogButtonBox(this);
    yes_ = buttons->addButton("Yes", QDialogButtonBox::YesRole);
    yes_->setObjectName("yesButton");
    yes_->setDefault(true);
    no_ = buttons->addButton("No", QDialogButtonBox::NoRole);
    no_->setObjectName("noButton");
    connect(yes_, &QPushButton::clicked, this, &CUpdateChecker::StartDownload);
    connect(no_, &QPushButton::clicked, this, [this] { done(0); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    layout->addWidget(description_, 1);
    layout->addWidget(doNotShow_);
    layout->addWidget(buttons);
    resize(420, 260);
}

// A manager supplied by the environment can outlive the dialog, so replies still running are cut
// off here while the members their handlers use exist.
CUpdateChecker::~CUpdateChecker() {
    DropReplies();
}

void CUpdateChecker::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The wrapped question asks for no height of its own: made smaller than it opens, the
    // dialog would cut it.
    if (!minimumSet_) {
        minimumSet_ = true;
        setMinimumSize(size());
    }
    raise();
    activateWindow();
}

// Common way out for No, Escape, failures and a completed download, because QDialog::reject() also
// calls this virtual method. A result of 0 deletes the file, and flagWritten_ keeps the check box
// from being saved twice.
void CUpdateChecker::done(int result) {
    // A reply still set here means the dialog is closing early, and the result is forced to 0.
    // Handlers that finish normally must therefore clear their reply pointer before they call
    // done(1).
    if (fileReply_ || signatureReply_) {
        // Closed while downloading: what arrived is no update.
        DropReplies();
        result = 0;
    }
    if (file_.isOpen()) file_.close();
    // The path is empty until StartDownload sets it, so answering No removes nothing.
    if (result == 0 && !downloadPath_.isEmpty()) RemoveFile(downloadPath_.toStdString());
    if (!flagWritten_) {
        flagWritten_ = true;
        autoCheck_ = !doNotShow_->isChecked();
        CUserStore key({}, StoreRoot(environment_));
        key.SetDword(kAutoCheckUpdateValue, autoCheck_ ? 1 : 0);
    }
    QDialog::done(result);
}

void CUpdateChecker::Warn(const QString& text) {
    if (environment_.warn) {
        environment_.warn(this, text);
    } else {
        QMessageBox::warning(this, kUpdateCaption, text);
    }
}

void CUpdateChecker::DropReplies() {
    for (QNetworkReply* reply : {fileReply_.data(), signatureReply_.data()}) {
        if (!reply) continue;
        // Disconnecting must come before abort(), which emits finished() and would otherwise run
        // the completion handlers. Deletion is deferred because this can be reached from one of
        // the reply's own signals.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    fileReply_ = nullptr;
    signatureReply_ = nullptr;
}

// Replies are dropped before the warning, since the message box runs an event loop in which more
// data could arrive. An empty text closes the dialog silently; done(0) then deletes the partial
// file.
void CUpdateChecker::Fail(const QString& warning) {
    DropReplies();
    if (file_.isOpen()) file_.close();
    if (!warning.isEmpty()) Warn(warning);
    done(0);
}

void CUpdateChecker::StartDownload() {
    // The path stays set after a successful start, so one dialog downloads at most once.
    if (fileReply_ || signatureReply_ || !downloadPath_.isEmpty()) return;
    setEnabled(false);
    std::string runtime =
        environment_.runtimeFolder ? *environment_.runtimeFolder : PrivateRuntimeDir();
    std::string program = environment_.programPath ? *environment_.programPath : ProgramPath();
    // "/opt/bin/app" gives "app". Without a slash, npos + 1 wraps to 0 and the whole string is
    // used; a trailing slash leaves nothing, hence the fallback name.
    std::string name = program.substr(program.find_last_of('/') + 1);
    if (name.empty()) name = "kestrova";
    std::string folder =
        runtime.empty()
            ? std::string()
            : runtime + "/" + UpdateFolderName(offer_.mostSignificant, offer_.leastSignificant);
    downloadPath_ = QString::fromStdString(folder + "/" + name);
    if (!folder.empty()) MakeFolders(folder, 0700);  // an existing folder is reused

    // Made anew and never through a link left at the path.
    RemoveFile(downloadPath_.toStdString());
    file_.setFileName(downloadPath_);
    // NewOnly makes the open fail if something still occupies the path after the removal. The file
    // gets no execute right here; RunUpdateOffer calls MakePrivateExecutable only once the
    // signature has passed.
    if (folder.empty() || !file_.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        QString path = downloadPath_;
        downloadPath_.clear();  // not ours to remove
        Fail(FormatWriteFailedText(path));
        return;
    }

    // The file already exists at this point, so an unusable address goes through Fail(), whose
    // done(0) removes it again.
    std::optional<QUrl> url = DownloadUrl(offer_.downloadUrl);
    if (!url) {
        DebugLog("Update: download address not usable\n");
        Fail({});
        return;
    }
    if (!network_) {
        network_ = environment_.network ? environment_.network : new QNetworkAccessManager(this);
    }
    fileReply_ = network_->get(MakeRequest(*url));
    connect(fileReply_, &QNetworkReply::readyRead, this, [this] { ReadChunks(false); });
    connect(fileReply_, &QNetworkReply::finished, this, &CUpdateChecker::OnFileFinished);
}

// With 10000 bytes, two chunks of 4096 are written while the download runs and count 4 kB each;
// the last 1808 bytes wait for atEnd and add 1, so the label ends at 9 kB.
void CUpdateChecker::ReadChunks(bool atEnd) {
    if (!fileReply_) return;
    // Whole chunks while the download runs, the rest at its end: the network hands data over in
    // pieces of any size, and the kilobyte count is kept per chunk.
    while (fileReply_->bytesAvailable() >= kDownloadChunkBytes ||
           (atEnd && fileReply_->bytesAvailable() > 0)) {
        QByteArray chunk = fileReply_->read(kDownloadChunkBytes);
        if (chunk.isEmpty()) break;
        // Tested before writing, so the file never grows past the limit; a download of exactly
        // that size is accepted.
        if (fileBytes_ + chunk.size() > static_cast<qint64>(kMaxUpdateFileBytes)) {
            DebugLog("Update: download larger than %zu bytes\n", kMaxUpdateFileBytes);
            Fail({});
            return;
        }
        if (file_.write(chunk) != chunk.size()) {
            Fail(FormatWriteFailedText(downloadPath_));
            return;
        }
        fileBytes_ += chunk.size();
        written_ = true;
        counter_.Add(chunk.size());
        label_->setText(FormatDownloadedText(counter_.kilobytes));
    }
}

void CUpdateChecker::OnFileFinished() {
    ReadChunks(true);
    if (!fileReply_) return;  // failed while reading
    fileReply_->disconnect(this);
    fileReply_->deleteLater();
    fileReply_ = nullptr;
    // QFile buffers its writes, so an error such as a full disk may show only here, before the
    // signature is requested.
    if (!file_.flush()) {
        Fail(FormatWriteFailedText(downloadPath_));
        return;
    }
    file_.close();
    if (!written_) {
        done(0);
        return;
    }
    StartSignature();
}

// Every normal end of this step is done(1), even without a usable signature: signature_ then stays
// empty or too long, and the verdict is left to RunUpdateOffer.
void CUpdateChecker::StartSignature() {
    std::optional<QUrl> url = DownloadUrl(offer_.downloadUrl + ".sig");
    if (!url) {
        done(1);
        return;
    }
    signatureReply_ = network_->get(MakeRequest(*url));
    connect(signatureReply_, &QNetworkReply::readyRead, this, [this] {
        // Reading at most one byte beyond the limit is enough to recognise an oversized answer
        // without keeping the rest of it.
        signature_ += signatureReply_->read(static_cast<qint64>(kMaxSignatureDownloadBytes) + 1 -
                                            signature_.size());
        if (signature_.size() > static_cast<qsizetype>(kMaxSignatureDownloadBytes)) {
            // No signature is that long; the check refuses what is kept.
            signatureReply_->disconnect(this);
            signatureReply_->abort();
            signatureReply_->deleteLater();
            signatureReply_ = nullptr;
            done(1);
        }
    });
    connect(signatureReply_, &QNetworkReply::finished, this, [this] {
        signature_ += signatureReply_->read(static_cast<qint64>(kMaxSignatureDownloadBytes) + 1 -
                                            signature_.size());
        // The body of an error page, such as a 404, must not pass for a signature. A reply without
        // an HTTP status gives 0 and is discarded as well.
        int status = signatureReply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (signatureReply_->error() != QNetworkReply::NoError || status < 200 || status > 299)
            signature_.clear();
        signatureReply_->disconnect(this);
        signatureReply_->deleteLater();
        signatureReply_ = nullptr;
        done(1);
    });
}

}  // namespace kestrova
