#pragma once

// What the account dialog's tests share: the offscreen application with private XDG folders, an
// event-driven wait, a watcher that answers message boxes and drives dialogs as they open, and a
// stand-in HTTP service on loopback that the test scripts.

#include <httplib.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/account/AccountDlg.h"

namespace kestrova::test {

// Runs the event loop until done() holds; false after timeoutMs.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000);

// The folder the environment pointed XDG_DATA_HOME and XDG_RUNTIME_DIR at.
QString PrivateFolder();

// A loopback port nobody listens on.
quint16 ClosedPort();

// The dialog's controls, found by their object names.
struct CAccountControls {
    explicit CAccountControls(CAccountDlg& dialog);
    QPushButton* account;
    QPushButton* cancel;
    QComboBox* email;
    QLineEdit* password;
    QLineEdit* confirm;
    QLabel* invitation;
    QCheckBox* dontConnect;
    QPushButton* existing;
    QLabel* privacy;
};

// Watches for windows while it lives: every message box is recorded and closed with OK; the
// first account dialog that is not already handled goes to onDialog (then left to the test).
class CWindowWatcher {
public:
    struct Box {
        QString text;
        QString caption;
        QMessageBox::Icon icon;
        Qt::TextFormat format;
    };
    CWindowWatcher();
    ~CWindowWatcher();

    std::function<void(CAccountDlg&)> onDialog;
    std::vector<Box> boxes;
    int dialogsSeen = 0;

private:
    void Poll();
    QTimer timer_;
    std::vector<QPointer<QWidget>> handled_;  // a new dialog may reuse a gone one's address
};

// Takes the addresses QDesktopServices would open, for the schemes it is registered for.
class CUrlCatcher final : public QObject {
    Q_OBJECT
public:
    explicit CUrlCatcher(const QStringList& schemes);
    ~CUrlCatcher() override;
    std::vector<QUrl> urls;

public slots:
    void OpenUrl(const QUrl& url) { urls.push_back(url); }

private:
    QStringList schemes_;
};

// An HTTP service on a free loopback port whose answers the test chooses. With Hold(), replies
// wait until Release().
class CFakeAccountService {
public:
    struct Seen {
        std::string method, path, body, contentType;
    };
    struct Answer {
        int status = 200;
        std::string body = "{\"d\":null}";
    };

    CFakeAccountService();
    ~CFakeAccountService();

    QUrl Url() const;
    void SetAnswer(Answer answer);
    void Hold();
    void Release();
    std::vector<Seen> SeenRequests() const;
    size_t WaitingCount() const;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool hold_ = false;
    size_t waiting_ = 0;
    Answer answer_;
    std::vector<Seen> seen_;
};

}  // namespace kestrova::test
