// The main window against a scripted service on loopback: answers that arrive while the window
// closes, and what the user is shown of a service's error page.

#include <httplib.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QtTest/QTest>

#include "platform/DebugLog.h"
#include "stick/hid/HidDevice.h"
#include "stick/hid/fake/FakeSimStick.h"
#include "store/IniFile.h"
#include "store/TagStore.h"
#include "tests/support/ClosedPort.h"
#include "ui/grid/TagGrid.h"
#include "ui/main/MainDlg.h"

namespace kestrova::test {
namespace {

// One QApplication on the offscreen platform, with XDG folders of its own.
class CQtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        folder_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(folder_->isValid());
        QFile::setPermissions(folder_->path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QDir(folder_->path()).mkpath("sim"));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder_->path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder_->filePath("config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder_->filePath("data")));
        qputenv("KESTROVA_SIM_DIR", QFile::encodeName(folder_->filePath("sim")));
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override {
        app_.reset();
        folder_.reset();
    }
    static QString Path(const QString& name) { return folder_->filePath(name); }

private:
    int argc_ = 1;
    char name_[20] = "test_main_review";
    char* argv_[2] = {name_, nullptr};
    static inline std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<QApplication> app_;
};
[[maybe_unused]] const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new CQtEnvironment);

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;  // wakes the loop so a condition set by the server's thread is seen
    tick.start(5);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Answers every request; with holdUntilLogout, every answer but the logout's waits until the
// logout has arrived, and the logout's own answer waits until the test ends, so the others
// arrive while the closing window waits for it.
class CScriptedService {
public:
    struct Script {
        bool holdUntilLogout = false;
        int status = 500;
        std::string body;         // POST answers
        std::string versionBody;  // GET answers
    };

    explicit CScriptedService(Script script) : script_(std::move(script)) {
        server_.set_keep_alive_max_count(1);
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            bool logout = req.path.ends_with("ManagerLogout");
            {
                std::unique_lock lock(mutex_);
                paths_.push_back(req.path);
                if (logout) logoutSeen_ = true;
                changed_.notify_all();
                if (logout) {
                    changed_.wait(lock, [this] { return finished_; });
                } else if (script_.holdUntilLogout) {
                    changed_.wait(lock, [this] { return logoutSeen_ || finished_; });
                }
            }
            res.status = logout ? 200 : script_.status;
            res.set_content(logout ? std::string("{\"d\":null}") : script_.body, "text/html");
        });
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::unique_lock lock(mutex_);
                paths_.push_back(req.path);
                changed_.notify_all();
                if (script_.holdUntilLogout)
                    changed_.wait(lock, [this] { return logoutSeen_ || finished_; });
            }
            res.set_content(script_.versionBody, "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~CScriptedService() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
        server_.stop();
        thread_.join();
    }

    QByteArray Url() const { return QByteArray("http://127.0.0.1:") + QByteArray::number(port_); }
    bool Seen(const std::string& part) const {
        std::lock_guard lock(mutex_);
        for (const std::string& path : paths_) {
            if (path.find(part) != std::string::npos) return true;
        }
        return false;
    }

private:
    Script script_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> paths_;
    bool logoutSeen_ = false;
    bool finished_ = false;
};

// Records and cancels every dialog but the main window, whichever event loop is running.
class CDialogWatcher {
public:
    struct Seen {
        QString title;
        QString text;
        Qt::TextFormat format = Qt::AutoText;
    };
    explicit CDialogWatcher(const QWidget* keep) : keep_(keep) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(5);
    }
    std::vector<Seen> seen;

private:
    void Poll() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (!dialog || dialog == keep_ || !dialog->isVisible()) continue;
            Seen entry{dialog->windowTitle(), {}, Qt::AutoText};
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                entry.text = box->text();
                entry.format = box->textFormat();
            }
            seen.push_back(entry);
            dialog->reject();
        }
    }
    const QWidget* keep_;
    QTimer timer_;
};

struct WindowSetup {
    bool dontConnect = false;
    bool checkVersion = false;
};

std::unique_ptr<CMainDlg> OpenWindow(const QString& name, const WindowSetup& setup) {
    QString dataPath = CQtEnvironment::Path(name);
    QFile file(dataPath);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(setup.dontConnect
                   ? "[Account]\nDontConn=1\n"
                   : "[Account]\nEmail=owner@example.com\nPassword=secret\nDontConn=0\n");
    file.close();
    MainDlgOptions options;
    options.dataPath = dataPath.toStdString();
    options.devices =
        std::make_unique<CSystemHidSource>(CQtEnvironment::Path("sim").toStdString(), false);
    options.watchDevices = false;
    options.applyAutoOpen = [](CUserStore&, bool) {};
    options.checkVersionAtStart = setup.checkVersion;
    return std::make_unique<CMainDlg>(std::move(options));
}

// Answers the window was waiting for when it closed arrive during its logout wait: they must not
// open a box or the update offer on a window that is going away.
struct LateAnswerCase {
    const char* name;
    WindowSetup setup;
    const char* awaited;  // the request that must be under way when the window closes
};

class LateAnswerTest : public ::testing::TestWithParam<LateAnswerCase> {};

TEST_P(LateAnswerTest, OpensNothingWhileTheWindowCloses) {
    const LateAnswerCase& param = GetParam();
    CScriptedService::Script script;
    script.holdUntilLogout = true;
    script.body = "<html><body>Internal error</body></html>";
    script.versionBody = "10002 30004 A newer one#http://127.0.0.1:1/kestrova";
    CScriptedService service(script);
    qputenv("KESTROVA_SERVICE_URL", service.Url());

    std::unique_ptr<CMainDlg> window =
        OpenWindow(QString("late-%1.data").arg(param.name), param.setup);
    CDialogWatcher watcher(window.get());
    ASSERT_TRUE(WaitFor([&] { return service.Seen(param.awaited); }));

    window.reset();

    if (param.setup.dontConnect) {
        // This run never logged in: nothing to log out of.
        EXPECT_FALSE(service.Seen("ManagerLogout"));
    } else {
        // The window waits only a moment for the log-out; on a loaded machine its request may
        // reach the server's thread after that.
        EXPECT_TRUE(WaitFor([&] { return service.Seen("ManagerLogout"); }));
    }
    for (const CDialogWatcher::Seen& seen : watcher.seen)
        ADD_FAILURE() << "opened while closing: " << seen.title.toStdString() << " "
                      << seen.text.toStdString();
    qunsetenv("KESTROVA_SERVICE_URL");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateAnswerTest,
    ::testing::Values(LateAnswerCase{"login", {false, false}, "ManagerLogin"},
                      LateAnswerCase{"version", {true, true}, "checkupdate2.aspx"}),
    [](const ::testing::TestParamInfo<LateAnswerCase>& info) { return info.param.name; });

// The close waits for the logout only while it can still end: a service that cannot be reached
// ends it at once, one that takes the request and never answers is left after the wait.
TEST(CloseTest, LogoutWaitEndsWithTheRequest) {
    std::mutex mutex;
    std::string trace;
    SetDebugLogSink([&](std::string_view text) {
        std::lock_guard lock(mutex);
        trace += text;
    });
    auto traced = [&](const char* piece) {
        std::lock_guard lock(mutex);
        return trace.find(piece) != std::string::npos;
    };
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    struct Case {
        const char* name;
        quint16 port;
        bool waitsItOut;
    };
    for (const Case& c : {Case{"unreachable", HeldClosedPort(), false},
                          Case{"silent", silent.serverPort(), true}}) {
        {
            std::lock_guard lock(mutex);
            trace.clear();
        }
        qputenv("KESTROVA_SERVICE_URL", "http://127.0.0.1:" + QByteArray::number(c.port));
        std::unique_ptr<CMainDlg> window = OpenWindow(QString("close-%1.data").arg(c.name), {});
        window.reset();
        EXPECT_TRUE(traced("Logout not ended within") == c.waitsItOut) << c.name << "\n" << trace;
        if (!c.waitsItOut) {
            EXPECT_TRUE(traced("Logout to the service failed")) << trace;
        }
    }
    SetDebugLogSink({});
    qunsetenv("KESTROVA_SERVICE_URL");
}

// Closing, the window waits for the logout with its stick already closed and its timers stopped:
// a device change meanwhile (a plug-in, the search a failed read posts) must not open it again.
TEST(CloseTest, NoDeviceChangeReopensTheStickDuringTheLogoutWait) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    qputenv("KESTROVA_SERVICE_URL", "http://127.0.0.1:" + QByteArray::number(silent.serverPort()));
    CFakeSimStick fake(CQtEnvironment::Path("sim").toStdString(), "stick0",
                       {"HID\\VID_04D8&PID_018D&REV_0100"});
    std::unique_ptr<CMainDlg> window = OpenWindow("reopen.data", {});
    window->show();
    ASSERT_TRUE(WaitFor([&] { return fake.Connections() == 1; }));

    CMainDlg* closing = window.get();
    QTimer::singleShot(100, closing, [closing] {
        QCoreApplication::postEvent(closing, new CDeviceChangeEvent(kDeviceConfigChanged));
    });
    QElapsedTimer waited;
    waited.start();
    window.reset();
    ASSERT_GE(waited.elapsed(), 100) << "the window did not wait for the logout";
    EXPECT_EQ(fake.Connections(), 1);
    qunsetenv("KESTROVA_SERVICE_URL");
}

// The login's error box shows the service's answer as the text it is, even an HTML page.
TEST(LoginErrorBoxTest, ShowsAnErrorPageAsPlainText) {
    CScriptedService::Script script;
    script.body = "<html><body><h1>Internal error</h1></body></html>";
    CScriptedService service(script);
    qputenv("KESTROVA_SERVICE_URL", service.Url());

    std::unique_ptr<CMainDlg> window = OpenWindow("errorpage.data", {});
    CDialogWatcher watcher(window.get());
    ASSERT_TRUE(WaitFor([&] { return !watcher.seen.empty(); }));

    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(watcher.seen[0].title, "Skyledger returned error");
    EXPECT_EQ(watcher.seen[0].text,
              "<html><body><h1>Internal error</h1></body></html>\n(Http Status 500)");
    EXPECT_EQ(watcher.seen[0].format, Qt::PlainText);
    window.reset();
    qunsetenv("KESTROVA_SERVICE_URL");
}

// While a tag's menu is open, an answer removes a row (an unassociated tag): the command chosen
// goes to the tag the menu was opened on, or to none when that tag is the one gone.
struct MenuRowCase {
    const char* name;
    size_t removedRow;
    std::vector<int> toggled;  // slave ids whose configuration was switched
};

class MenuRowTest : public ::testing::TestWithParam<MenuRowCase> {};

// A window on four motion sensors, slave ids 0 to 3 in rows 0 to 3, offline and without a stick.
std::unique_ptr<CMainDlg> OpenFourSensors(const char* name) {
    CIniFile ini;
    ini.SetInt("Account", "DontConn", 1);
    for (int id = 0; id < 4; ++id) {
        CTagInfo tag;
        tag.ID = id;
        tag.tagType = 12;
        tag.Name = "Sensor " + std::to_string(id);
        tag.Alive = true;
        CTagStore::WriteTag(ini, "Tag" + std::to_string(id), tag);
    }
    QString dataPath = CQtEnvironment::Path(QString("menu-%1.data").arg(name));
    QFile file(dataPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return nullptr;
    file.write(QByteArray::fromStdString(ini.Serialize()));
    file.close();
    MainDlgOptions options;
    options.dataPath = dataPath.toStdString();
    options.devices =
        std::make_unique<CSystemHidSource>(CQtEnvironment::Path("sim").toStdString(), false);
    options.watchDevices = false;
    options.applyAutoOpen = [](CUserStore&, bool) {};
    options.checkVersionAtStart = false;
    auto window = std::make_unique<CMainDlg>(std::move(options));
    window->show();
    return window;
}

std::vector<int> MigratingIds(const CTagTable& table) {
    std::vector<int> ids;
    for (const CTagInfo& record : table.records()) {
        if (record.Migrating) ids.push_back(record.ID);
    }
    return ids;
}

TEST_P(MenuRowTest, CommandGoesToTheTagTheMenuWasOpenedOn) {
    const MenuRowCase& param = GetParam();
    std::unique_ptr<CMainDlg> window = OpenFourSensors(param.name);
    ASSERT_TRUE(window);
    ASSERT_EQ(window->Table().size(), 4u);

    bool chosen = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || chosen) return;
        chosen = true;
        window->Table().RemoveAt(param.removedRow);
        for (QAction* action : menu->actions()) {
            if (action->text() == "Use Old &Wireless Configuration") menu->setActiveAction(action);
        }
        QTest::keyClick(menu, Qt::Key_Return);
    });
    driver.start(5);
    emit window->Grid().ItemRightClicked(2, kColumnName);
    ASSERT_TRUE(chosen);

    EXPECT_EQ(MigratingIds(window->Table()), param.toggled);
}

INSTANTIATE_TEST_SUITE_P(Cases, MenuRowTest,
                         ::testing::Values(MenuRowCase{"rowAbove", 0, {2}},
                                           MenuRowCase{"itsOwnRow", 2, {}}),
                         [](const ::testing::TestParamInfo<MenuRowCase>& info) {
                             return info.param.name;
                         });

// An answer already waiting when the tag's menu is asked for removes a row before the menu is
// built: the menu and its command are for the tag that was clicked, and none opens when that
// tag is the one gone.
class WaitingRemovalMenuTest : public ::testing::TestWithParam<MenuRowCase> {};

TEST_P(WaitingRemovalMenuTest, MenuIsForTheTagClickedOn) {
    const MenuRowCase& param = GetParam();
    std::unique_ptr<CMainDlg> window = OpenFourSensors(param.name);
    ASSERT_TRUE(window);
    ASSERT_EQ(window->Table().size(), 4u);

    int menusShown = 0;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        ++menusShown;
        for (QAction* action : menu->actions()) {
            if (action->text() == "Use Old &Wireless Configuration") menu->setActiveAction(action);
        }
        QTest::keyClick(menu, Qt::Key_Return);
    });
    driver.start(5);
    // Stands in for a stick answer posted to the window that unassociates a tag.
    QMetaObject::invokeMethod(
        window.get(), [&] { window->Table().RemoveAt(param.removedRow); }, Qt::QueuedConnection);
    emit window->Grid().ItemRightClicked(2, kColumnName);

    EXPECT_EQ(window->Table().size(), 3u);
    EXPECT_EQ(menusShown, param.toggled.empty() ? 0 : 1);
    EXPECT_EQ(MigratingIds(window->Table()), param.toggled);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitingRemovalMenuTest,
                         ::testing::Values(MenuRowCase{"waitingRowAbove", 0, {2}},
                                           MenuRowCase{"waitingItsOwnRow", 2, {}}),
                         [](const ::testing::TestParamInfo<MenuRowCase>& info) {
                             return info.param.name;
                         });

// A name or comment typed into the list changes the tag as the bus and the broker show it: they
// hear of it like of any other change of the record, not only at the tag's next reading.
TEST(ListEditTest, TheFleetsWatchersHearOfAnEditedNameOrComment) {
    class CSeenWatch final : public IFleetObserver {
    public:
        explicit CSeenWatch(const CTagTable& table) : table_(table) {}
        void OnTagChanged(size_t index) override {
            for (size_t i = 0; i < table_.size(); ++i) {
                if (index == i || index == table_.size())
                    seen.push_back(table_[i].Name + "/" + table_[i].Comment);
            }
        }
        void OnAlertRaised(size_t, AlertKind) override {}
        void OnLinkChanged(bool) override {}
        std::vector<std::string> seen;

    private:
        const CTagTable& table_;
    };
    std::unique_ptr<CMainDlg> window = OpenFourSensors("edited");
    ASSERT_TRUE(window);
    CTagGrid& grid = window->Grid();
    window->activateWindow();
    grid.setFocus();
    ASSERT_TRUE(WaitFor([&] { return grid.hasFocus(); }));
    CSeenWatch watch(window->Table());
    window->Engine().events.Add(&watch);

    for (int column : {kColumnName, kColumnComment}) {
        grid.EditCell(1, grid.Header().visualIndex(column));
        ASSERT_TRUE(grid.IsEditing()) << column;
        QTest::keyClicks(grid.Editor(), column == kColumnName ? "Garage" : "side door");
        QTest::keyClick(grid.Editor(), Qt::Key_Return);
    }
    window->Engine().events.Remove(&watch);
    const std::vector<std::string> expected = {"Garage/", "Garage/side door"};
    EXPECT_EQ(watch.seen, expected);
}

}  // namespace
}  // namespace kestrova::test
