/*
 * Lets tests drive modal account dialogs and play the online service inside one process. A global
 * environment redirects the XDG folders before it creates the application and undoes both in
 * reverse. The window watcher polls from a timer, which also fires in the nested loop of a modal
 * dialog, so a test can act on the dialog while its own call is still blocked. The HTTP service
 * answers on other threads and shares its answer, hold flag and request list with the test under
 * one mutex.
 */
#include "tests/gui/account/AccountTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "tests/support/ClosedPort.h"
#include "tests/support/QtTestApplication.h"

namespace kestrova::test {
namespace {

// Borrowed from CQtEnvironment, which owns the folder. Null before SetUp() and after TearDown(),
// when PrivateFolder() returns an empty string.
QTemporaryDir* gPrivate = nullptr;

// One QApplication for the whole program, on the offscreen platform, with XDG folders of its own
// so the password key and the runtime folder never touch the user's.
class CQtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(folder_->isValid());
        gPrivate = folder_.get();
        // The folder itself serves as XDG_RUNTIME_DIR, which must be accessible to its owner only.
        QFile::setPermissions(folder_->path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder_->filePath("data")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder_->path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder_->filePath("config")));
        // Cleared so a value set in the caller's shell cannot reach the tests.
        qunsetenv("KESTROVA_SERVICE_URL");
        // Comes after the variables, so the application sees the private folders from its start.
        app_.SetUp();
    }
    void TearDown() override {
        // The application goes first, while its folders still exist.
        app_.TearDown();
        gPrivate = nullptr;
        folder_.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> folder_;
    CQtApplicationEnvironment app_{"test_account"};
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership, so
// nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new CQtEnvironment);

template <typename T>
T* Child(CAccountDlg& dialog, const char* name) {
    T* child = dialog.findChild<T*>(QString::fromLatin1(name));
    // Names the control in the failure, since a null pointer alone would not tell which lookup
    // went wrong.
    EXPECT_NE(child, nullptr) << name;
    return child;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;  // wakes the loop so a condition set by another thread is seen
    tick.start(5);
    // The condition is asked before the deadline, so one that already holds returns true even with
    // a timeout of 0.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // Sleeps until an event comes; without the tick it could sleep past the deadline.
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // processEvents() leaves deleteLater() deletions pending, so they are carried out here. A
        // wait for objects to go, such as LiveCount() reaching 0, could otherwise time out.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

QString PrivateFolder() {
    return gPrivate ? gPrivate->path() : QString();
}

quint16 ClosedPort() {
    return HeldClosedPort();
}

CAccountControls::CAccountControls(CAccountDlg& dialog)
    : account(Child<QPushButton>(dialog, kAccountButtonName)),
      cancel(Child<QPushButton>(dialog, kCancelButtonName)),
      email(Child<QComboBox>(dialog, kEmailBoxName)),
      password(Child<QLineEdit>(dialog, kPasswordEditName)),
      confirm(Child<QLineEdit>(dialog, kConfirmEditName)),
      invitation(Child<QLabel>(dialog, kInvitationTextName)),
      dontConnect(Child<QCheckBox>(dialog, kDontConnectCheckName)),
      existing(Child<QPushButton>(dialog, kExistingAccountButtonName)),
      privacy(Child<QLabel>(dialog, kPrivacyPolicyLinkName)) {}

CUrlCatcher::CUrlCatcher(const QStringList& schemes) : schemes_(schemes) {
    // The slot is found by its name at run time, so renaming OpenUrl() means changing this string
    // too.
    for (const QString& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, this, "OpenUrl");
}

CUrlCatcher::~CUrlCatcher() {
    for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
}

CWindowWatcher::CWindowWatcher() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(5);
}

CWindowWatcher::~CWindowWatcher() {
    timer_.stop();
}

void CWindowWatcher::Poll() {
    std::erase_if(handled_, [](const QPointer<QWidget>& gone) { return gone.isNull(); });
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            boxes.push_back({box->text(), box->windowTitle(), box->icon(), box->textFormat()});
            box->done(QMessageBox::Ok);  // ends the box's own loop
            continue;
        }
        auto* dialog = dynamic_cast<CAccountDlg*>(window);
        if (!dialog || std::find(handled_.begin(), handled_.end(), window) != handled_.end()) {
            continue;
        }
        // Noted before the handler is queued: the timer keeps firing while the dialog is open and
        // would hand it over again.
        handled_.push_back(dialog);
        ++dialogsSeen;
        // The dialog is the timer's context object, so the queued call is dropped if the dialog is
        // destroyed first.
        if (onDialog) {
            // The handler may run nested loops of its own; not from inside this timer.
            QTimer::singleShot(0, dialog, [this, dialog] { onDialog(*dialog); });
        }
    }
}

CFakeAccountService::CFakeAccountService() {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
        Answer answer;
        {
            std::unique_lock lock(mutex_);
            // Recorded before the hold, so a test can see a request while its reply is still held
            // back.
            seen_.push_back({req.method, req.path, req.body, req.get_header_value("Content-Type")});
            ++waiting_;
            // Waiting lets go of the mutex, so SetAnswer() and Release() can get in. The answer is
            // copied afterwards, so one set during the hold applies to the held request.
            released_.wait(lock, [this] { return !hold_; });
            --waiting_;
            answer = answer_;
        }
        res.status = answer.status;
        res.set_content(answer.body, "text/plain");
    };
    server_.set_keep_alive_max_count(1);  // no idle connection holds up stop()
    server_.Get(".*", serve);
    server_.Post(".*", serve);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the accept loop runs would be lost, and the join would never return.
    while (!server_.is_running()) std::this_thread::yield();
}

CFakeAccountService::~CFakeAccountService() {
    // Held replies are let go first; a handler still waiting would keep the join from returning.
    Release();
    server_.stop();
    thread_.join();
}

QUrl CFakeAccountService::Url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_));
}

void CFakeAccountService::SetAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

void CFakeAccountService::Hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
}

void CFakeAccountService::Release() {
    {
        std::lock_guard lock(mutex_);
        hold_ = false;
    }
    // Wakes all waiting handlers, as several requests may be held at once.
    released_.notify_all();
}

std::vector<CFakeAccountService::Seen> CFakeAccountService::SeenRequests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

size_t CFakeAccountService::WaitingCount() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

}  // namespace kestrova::test
