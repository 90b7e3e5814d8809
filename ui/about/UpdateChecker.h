#pragma once

#include <QDialog>
#include <QFile>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "online/ReplyScan.h"
#include "platform/InstanceChannel.h"
#include "platform/Processes.h"

class QCheckBox;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QPlainTextEdit;
class QPushButton;

namespace kestrova {

inline constexpr const char* kUpdateCaption = "Kestrova";
inline constexpr const char* kTextNewerVersion =
    "A newer version of this software is available, do you want to upgrade?";
inline constexpr const char* kTextDoNotShow = "&Do not show this at start up";
inline constexpr const char* kAutoCheckUpdateValue = "autoCheckUpdate";
inline constexpr qint64 kDownloadChunkBytes = 4096;
inline constexpr int kDownloadTimeoutMs = 60000;

// "Failed to write to %s. Please manually remove this file."
QString FormatWriteFailedText(const QString& path);
// "Downloaded %dkB"
QString FormatDownloadedText(int kilobytes);

// Counts like the original progress display: each chunk adds its size in whole kilobytes, so a
// chunk shorter than 1024 bytes adds nothing.
struct CDownloadCounter {
    int kilobytes = 0;
    void Add(qint64 chunkBytes) { kilobytes += static_cast<int>(chunkBytes / 1024); }
};

// Where the update's pieces live and how it reaches the user; tests replace any of them.
struct UpdateEnvironment {
    QNetworkAccessManager* network = nullptr;  // null: one of the dialog's own
    std::optional<std::string> storeRoot;      // the per-user store; unset: the user's own
    std::optional<std::string> runtimeFolder;  // unset: the private runtime folder
    std::optional<std::string> programPath;    // unset: the running program file
    std::optional<std::string> publicKeyPem;   // unset: PublisherPublicKey()
    std::string instanceFolder;                // empty: InstanceChannelFolder()
    int closeTimeoutMs = kCloseForUpdateWaitMs;
    ProgramStarter start;  // empty: StartDetachedProgram
    // A warning box owned by `owner`; empty: QMessageBox.
    std::function<void(QWidget* owner, const QString& text)> warn;
};

// The "Update Information" dialog: offers the version, and on "Yes" downloads it into
// <runtime>/KestrovaUpdate_ver.MS.LS/<program file name> and fetches its signature from the
// address + ".sig". Ends with 1 when at least one chunk of the file was written, else 0. The
// "Do not show this at start up" box is written back as autoCheckUpdate when it closes.
class CUpdateChecker final : public QDialog {
    Q_OBJECT
public:
    CUpdateChecker(const VersionOffer& offer, UpdateEnvironment environment,
                   QWidget* parent = nullptr);
    ~CUpdateChecker() override;

    // autoCheckUpdate as it was read: missing, of another type or unreadable counts as set.
    bool AutoCheck() const { return autoCheck_; }
    const QString& DownloadPath() const { return downloadPath_; }
    // The signature as fetched: empty when there was none.
    const QByteArray& Signature() const { return signature_; }
    int Kilobytes() const { return counter_.kilobytes; }

    QPushButton& YesButton() { return *yes_; }
    QPushButton& NoButton() { return *no_; }
    QCheckBox& DoNotShowBox() { return *doNotShow_; }
    QLabel& MessageLabel() { return *label_; }
    QPlainTextEdit& DescriptionEdit() { return *description_; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void StartDownload();
    void ReadChunks(bool atEnd);
    void OnFileFinished();
    void StartSignature();
    void Fail(const QString& warning);
    void Warn(const QString& text);
    void DropReplies();

    VersionOffer offer_;
    UpdateEnvironment environment_;
    QNetworkAccessManager* network_ = nullptr;
    bool autoCheck_ = true;
    bool flagWritten_ = false;
    bool minimumSet_ = false;
    QString downloadPath_;
    QFile file_;
    qint64 fileBytes_ = 0;
    bool written_ = false;
    CDownloadCounter counter_;
    QByteArray signature_;
    QPointer<QNetworkReply> fileReply_;
    QPointer<QNetworkReply> signatureReply_;

    QLabel* label_ = nullptr;
    QPlainTextEdit* description_ = nullptr;
    QCheckBox* doNotShow_ = nullptr;
    QPushButton* yes_ = nullptr;
    QPushButton* no_ = nullptr;
};

}  // namespace kestrova
