// The main window's flows through its dialogs, driven the way a user drives them: the add-tag
// wizard, both option dialogs from the tag menu, the migration, the About box, the close for an
// update and the account dialog, each against the real simulator.

#include <gtest/gtest.h>
#include <httplib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>
#include <QWizard>
#include <QtTest/QTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/CommandLine.h"
#include "app/Modes.h"
#include "app/Update.h"
#include "online/CloudService.h"
#include "platform/Files.h"
#include "platform/InstanceChannel.h"
#include "sim/SimProcess.h"
#include "stick/StickLinkController.h"
#include "stick/hid/HidDevice.h"
#include "store/TagStore.h"
#include "store/UserStore.h"
#include "tags/TagEngine.h"
#include "tests/support/MainTestSupport.h"
#include "tests/support/QtTestApplication.h"
#include "ui/about/AboutDlg.h"
#include "ui/account/AccountDlg.h"
#include "ui/grid/TagGrid.h"
#include "ui/main/MainDlg.h"
#include "ui/migrate/MigrateDlg.h"
#include "ui/options/BasicTagOptionsDlg.h"
#include "ui/options/MotionSensorOptionsDlg.h"
#include "ui/wizard/AddTagWizard.h"

namespace kestrova::test {
namespace {

// Runs the real main window against a simulator and a private data file, then compares three views
// of the outcome: the window's table, the simulator's tag state and the file on disk. A dialog
// opened by a click or a menu command holds the test code until it closes, so a test queues its
// steps on the driver first, triggers the window second and checks that the steps are used up
// third. In between, the driver's timer fires inside the dialog's own event loop and hands the top
// window to the current step. Tests that check what closing saves destroy the window before they
// read the file.
const auto* const kQtEnvironment = AddQtApplicationEnvironment("test_main_flows");

// Plays the user at whatever modal window or pop-up menu is on top, one scripted step at a
// time. A step returns true when it is done with its window; a window no step expects is
// recorded and cancelled, so a stray box fails the test instead of hanging it.
class CModalDriver {
public:
    using Step = std::function<bool(QWidget&)>;

    // The window passed as `keep` is left alone even when it is modal itself, as it is when a test
    // runs it with exec().
    explicit CModalDriver(const QWidget* keep) : keep_(keep) {
        // The connection needs no context object, because the timer is a member and takes the
        // connection with it when the driver goes.
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(10);
    }

    // Steps are consumed strictly in the order they were added. Add them before the click that
    // opens the window, since that click may not return until the window has closed.
    void Then(QString what, Step step) { steps_.push_back({std::move(what), std::move(step)}); }
    // True once each step has returned true. The last window may still be open at that point.
    bool Finished() const { return next_ == steps_.size(); }
    QString Waiting() const { return Finished() ? QString() : steps_[next_].what; }

    // One line for each cancelled window. TearDown fails the test if there are any.
    QStringList unexpected;

private:
    struct Entry {
        QString what;
        Step step;
    };

    // Handles at most one window per tick: the top one is ignored, left to close, given to the
    // current step or cancelled as a stray, in that order.
    void Poll() {
        // A pop-up is looked for first because a menu can be open above a modal dialog and would
        // then be the one taking the input.
        QWidget* top = QApplication::activePopupWidget();
        if (!top) top = QApplication::activeModalWidget();
        if (!top || top == keep_ || !top->isVisible()) return;
        // A window a step is done with may stay a while (a request under way), not for ever.
        for (const Done& done : done_) {
            // The guarded pointer turns null when its window is destroyed, so a later dialog that
            // happens to get the same address is not mistaken for a finished one.
            if (done.window != top) continue;
            // Until the time is up the window is left in peace, and the next step is not offered a
            // window that belongs to the one before.
            if (done.since.elapsed() > kWaitMs) Cancel(*top, "still open after its step: ");
            return;
        }
        if (next_ < steps_.size()) {
            // A step that returns false is called again about 10 ms later with whatever is on top
            // then, so it must cope with being run many times on the same window.
            if (steps_[next_].step(*top)) {
                ++next_;
                // Remembered as done even if the step has already closed it, since a window may
                // stay visible for some further ticks and must not reach the next step.
                done_.push_back({top, {}});
                done_.back().since.start();
            }
            return;
        }
        // The script is used up, so any window still coming up is a stray.
        Cancel(*top, "");
    }

public:
    // Records and cancels a window no step wants.
    void Cancel(QWidget& top, const QString& why) {
        // A message box is also a QDialog, so it has to be tested first, or its text would be lost
        // and just its title recorded.
        if (auto* box = qobject_cast<QMessageBox*>(&top)) {
            unexpected << why + "box: " + box->text();
            box->reject();
        } else if (auto* menu = qobject_cast<QMenu*>(&top)) {
            unexpected << why + "menu";
            menu->close();
        } else if (auto* dialog = qobject_cast<QDialog*>(&top)) {
            unexpected << why + "dialog: " + dialog->windowTitle();
            dialog->reject();
        } else {
            // Whatever is neither box, menu nor dialog has no reject(), so closing it is the
            // general way out.
            unexpected << why + "window: " + top.windowTitle();
            top.close();
        }
    }

private:
    struct Done {
        // Guarded, because the dialog belongs to the code that opened it and can be destroyed
        // while its entry stays in the list.
        QPointer<QWidget> window;
        // Started when the step returned true, so the limit covers the closing and not the time
        // the step itself needed.
        QElapsedTimer since;
    };

    const QWidget* keep_;
    QTimer timer_;
    std::vector<Entry> steps_;
    // Index of the step being waited for. It equals steps_.size() when the script is used up.
    size_t next_ = 0;
    std::vector<Done> done_;
};

// A step for a window of type T; any other window on top meanwhile is a stray one.
template <typename T>
CModalDriver::Step On(std::function<bool(T&)> act, CModalDriver* driver) {
    // The raw driver pointer is sound because the driver owns the step that holds it. After a
    // stray window the step returns false and so keeps waiting for its own.
    return [act = std::move(act), driver](QWidget& top) {
        if (auto* wanted = dynamic_cast<T*>(&top)) return act(*wanted);
        driver->Cancel(top, "instead of the next step: ");
        return false;
    };
}

// Picks the item with `text` in a pop-up menu.
bool Choose(QMenu& menu, const QString& text) {
    // The text must match exactly, with the ampersand of the shortcut letter and any trailing
    // dots, as in "&Unassociate".
    for (QAction* action : menu.actions()) {
        if (action->text() == text) {
            // Return triggers the active item, so the item has to be made active before the key is
            // sent.
            menu.setActiveAction(action);
            QTest::keyClick(&menu, Qt::Key_Return);
            return true;
        }
    }
    // The failure is recorded and the step still counts as done. Returning false would leave it
    // waiting for a menu that has just been closed.
    ADD_FAILURE() << "no menu item " << text.toStdString();
    menu.close();
    return true;
}

// Finds a child by object name and type. A miss fails the test but still returns null, so that the
// calling step can reject its dialog; otherwise the dialog would stay open and hold up the test.
template <typename T>
T* Control(QWidget& dialog, const char* name) {
    T* control = dialog.findChild<T*>(QLatin1String(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
}

// Slave ids of the demo's seven tags. They have no gap, so the next free id is 7, which the
// add-tag test relies on.
const std::vector<int> kDemoSlaveIds = {0, 1, 2, 3, 4, 5, 6};

// Sent for request paths that contain "Account". The null result is what the account dialog takes
// as success here.
constexpr const char* kAccountAnswer = "{\"d\":null}";
// Sent for the remaining requests. It names a loopback address, so a log-in in a test does not
// leave the machine.
constexpr const char* kLoginAnswer =
    "{\"d\":{\"__type\":\"Skyledger.IRCConnectInformation\",\"nick\":\"owner\",\"port\":9,"
    "\"server\":\"127.0.0.1\"}}";

// A stand-in for the online service on loopback: every request succeeds.
class CStandInService {
public:
    // The port is bound before the thread starts, so Url() is valid as soon as the constructor
    // returns.
    CStandInService() {
        // One request per connection: an idle connection kept alive would otherwise hold a worker
        // thread and delay the stop in the destructor.
        server_.set_keep_alive_max_count(1);
        // The handler runs on a thread of the server while the test reads on its own, which is why
        // the lists are locked.
        server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            {
                // Path and body are added under one lock, so that equal indexes in the two lists
                // belong to the same request.
                std::lock_guard<std::mutex> lock(mutex_);
                paths_.push_back(request.path);
                bodies_.push_back(request.body);
            }
            // A log-in learns of a chat server nobody listens on, so it ends quietly.
            const bool account = request.path.find("Account") != std::string::npos;
            response.set_content(account ? kAccountAnswer : kLoginAnswer,
                                 "application/json; charset=utf-8");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // stop() makes the listening call return and join() waits for it, so the thread is over before
    // the members it uses are destroyed.
    ~CStandInService() {
        server_.stop();
        thread_.join();
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    // Returns a copy, as requests may still come in. Two calls, one for paths and one for bodies,
    // are two separate snapshots.
    std::vector<std::string> Paths() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_;
    }
    std::vector<std::string> Bodies() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bodies_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Mutable because the const getters lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> paths_;
    std::vector<std::string> bodies_;
};

// Holds what a test shares: environment, simulator, window and driver. Nothing is started in SetUp
// beyond the environment, so a test can prepare the data file or the service address before it
// opens the window.
class MainFlowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, yet TearDown still runs.
        ASSERT_TRUE(env.IsValid());
        env.Apply();
        dataPath = env.FilePath("Kestrova.data");
    }
    void TearDown() override {
        // The window goes first while the driver is still polling, so a box raised on the way out
        // is cancelled and recorded rather than left waiting for a user.
        window.reset();
        // Null when the test stopped before OpenWindow().
        if (driver) {
            EXPECT_TRUE(driver->unexpected.isEmpty())
                << driver->unexpected.join('\n').toStdString();
        }
    }

    // Must come before OpenWindow() in the tests here, which then wait for the window to connect.
    void StartSim() {
        CSimProcess::Options options;
        options.scenarioJson = DemoScenario();
        // Shortens the simulated waits. A speed of 1 is real time, which one test below switches
        // to with the "speed" command.
        options.speed = 0.01;
        options.dir = env.SimDir();
        QString error;
        // A fatal assertion leaves just this helper, which is why it returns void; the caller
        // carries on with the failure recorded.
        ASSERT_TRUE(sim.Start(options, &error)) << error.toStdString();
    }
    // The driver is made after the window because it needs its address. A second call would
    // replace the driver and drop the steps already queued.
    void OpenWindow() {
        window = std::make_unique<CMainDlg>(QuietWindowOptions(dataPath, env));
        window->show();
        driver = std::make_unique<CModalDriver>(window.get());
    }
    // The demo's tags on the demo's data file, the stick open and listening.
    void OpenDemo() {
        ASSERT_TRUE(CopyDemoData(dataPath));
        StartSim();
        OpenWindow();
        // Title and status are the window's view and "listening" is the simulated stick's own.
        // Waiting for both sides keeps a test from sending to a stick that is not ready.
        ASSERT_TRUE(WaitFor([&] {
            return window->windowTitle() == kTitleConnected &&
                   window->StatusText() == kStatusReady &&
                   sim.State()["stick"].toObject()["listening"].toBool();
        })) << window->windowTitle().toStdString()
            << " / " << window->StatusText().toStdString();
        // Start-up commands must be answered first, so that a later pending count comes from the
        // test's own action.
        ASSERT_TRUE(WaitSettled()) << PendingRows().toStdString();
    }
    // Text for failure messages, such as "pending 1 (Front door), range commands 0". A row counts
    // as pending when its marker is not -1.
    QString PendingRows() {
        QStringList rows;
        for (size_t i = 0; i < window->Table().size(); ++i)
            if (window->Table()[i].pendingMarker != -1)
                rows << QString::fromStdString(window->Table()[i].Name);
        return QString("pending %1 (%2), range commands %3")
            .arg(window->Table().PendingCount())
            .arg(rows.join(", "))
            .arg(window->Engine().outstandingRangeCommands);
    }
    // Sends one control command and demands "ok", so that a mistyped command or tag name fails
    // here and not in some later wait.
    void Sim(const QJsonObject& request) {
        QJsonObject answer = sim.Control(request);
        ASSERT_TRUE(answer["ok"].toBool()) << QJsonDocument(answer).toJson().toStdString();
    }
    // Two counters have to reach zero, because outstanding range commands are counted in the
    // engine and not by the table's pending rows.
    bool WaitSettled() {
        return WaitFor([&] {
            return window->Table().PendingCount() == 0 &&
                   window->Engine().outstandingRangeCommands == 0;
        });
    }
    // The table index doubles as the grid row. It is -1 for an unknown id, so check it before
    // casting to size_t, where -1 would become a huge index.
    int RowOf(int slaveId) {
        auto found = window->Table().FindBySlaveId(slaveId);
        return found ? static_cast<int>(found->index) : -1;
    }
    // A right click on a tag's name, as the user opens its menu; returns once every window the
    // click led to has closed.
    void RightClickName(int row) {
        CTagGrid& grid = window->Grid();
        // The header may show columns in another order than they are numbered, so the logical
        // column is turned into its visual position first.
        std::optional<QRect> cell = grid.GetCellRect(row, grid.Header().visualIndex(kColumnName));
        ASSERT_TRUE(cell.has_value());
        // The cell rectangle is in the grid's coordinates but the click goes to the viewport. With
        // a viewport starting at y = 24, a cell centre at y = 40 becomes 16.
        QTest::mouseClick(grid.viewport(), Qt::RightButton, Qt::NoModifier,
                          cell->center() - grid.viewport()->geometry().topLeft());
    }
    // Called right after the triggering call returns. A step still queued then means that its
    // window never came up.
    void ExpectDriverFinished() {
        EXPECT_TRUE(driver->Finished()) << "still waiting for " << driver->Waiting().toStdString();
    }
    std::map<int, QJsonObject> SimTagsBySlaveId() {
        std::map<int, QJsonObject> tags;
        for (const QJsonValue& value : sim.State()["tags"].toArray()) {
            QJsonObject tag = value.toObject();
            // A tag without a flash block has no slave id and is left out. An unassociated tag
            // therefore shows up as a missing key.
            if (tag["flash"].isObject()) tags[tag["flash"].toObject()["slaveId"].toInt()] = tag;
        }
        return tags;
    }
    // The data file's tag records by slave id, as the next start would read them.
    std::map<int, CTagInfo> StoredTags() {
        // Reads the file afresh from disk, so it shows what was really written and not what the
        // window holds in memory.
        CIniFile ini = LoadIni(dataPath);
        std::map<int, CTagInfo> tags;
        // Sections are read as Tag0, Tag1 and so on up to the first missing number. A gap would
        // hide the records after it and show up in the size checks.
        for (int i = 0; ini.HasSection("Tag" + std::to_string(i)); ++i) {
            CTagInfo tag = CTagStore::ReadTag(ini, "Tag" + std::to_string(i));
            // Records sharing a slave id would collapse into one entry, which the size checks
            // would notice as well.
            tags[tag.ID] = tag;
        }
        return tags;
    }

    // Members are destroyed from the last to the first: driver, window, simulator, environment.
    // Each goes before the things it works with, so keep this order when adding one.
    CPrivateEnvironment env;
    QString dataPath;
    CSimProcess sim;
    std::unique_ptr<CMainDlg> window;
    std::unique_ptr<CModalDriver> driver;
};

// ---- Add New -----------------------------------------------------------------------------------

TEST_F(MainFlowsTest, AddNewAssociatesTheFreshTagUnderTheNextSlaveIdAndSavesIt) {
    OpenDemo();
    ASSERT_EQ(window->Table().size(), kDemoSlaveIds.size());
    // A copy taken before the wizard runs, to compare with what the tag is given.
    const CRadioConfig config = window->Stick().newConfig;

    QStringList pages;
    QString foundName;
    driver->Then("the add-tag wizard",
                 On<CAddTagWizard>(
                     [&](CAddTagWizard& wizard) {
                         const int page = wizard.currentId();
                         // The step runs again on each tick, so a page is noted just when it
                         // differs from the last one noted.
                         if (pages.isEmpty() || pages.back() != QString::number(page))
                             pages << QString::number(page);
                         QAbstractButton* next = wizard.button(QWizard::NextButton);
                         switch (page) {
                             case kWelcomePageId:
                                 next->click();
                                 // The wizard stays one window from page to page, so the step has
                                 // to stay current until the last page.
                                 return false;
                             case kFindingPageId:
                                 // Found and not yet programming: Next programs it.
                                 if (next->isEnabled() && !wizard.Finding().Programming()) {
                                     QTreeWidget& list = wizard.Finding().FoundList();
                                     if (list.topLevelItemCount() > 0)
                                         foundName = list.topLevelItem(0)->text(0);
                                     next->click();
                                 }
                                 return false;
                             case kNamingPageId:
                                 // The suggested name is built from the next free slave id, 7
                                 // after the demo's ids 0 to 6.
                                 EXPECT_EQ(wizard.Naming().NameEdit().text(), "Tag7");
                                 wizard.Naming().NameEdit().setText("Front door");
                                 wizard.Naming().CommentEdit().setText("By the coats");
                                 next->click();
                                 return false;
                             case kFinishPageId:
                                 wizard.button(QWizard::FinishButton)->click();
                                 return true;
                             default:
                                 return false;
                         }
                     },
                     driver.get()));
    // Does not return until the wizard has closed, so the checks below need no wait.
    QTest::mouseClick(&window->AddNewButton(), Qt::LeftButton);
    ExpectDriverFinished();
    // The ids are in the order visited, which is not numeric: 116 comes last. Literal numbers are
    // compared so that a changed page id is noticed too.
    EXPECT_EQ(pages, (QStringList{"115", "117", "118", "116"}));
    EXPECT_EQ(foundName, "New Tag");

    // A new row with what was typed and the next free slave id, selected.
    ASSERT_EQ(window->Table().size(), kDemoSlaveIds.size() + 1);
    const int row = RowOf(7);
    ASSERT_GE(row, 0);
    const CTagInfo& added = window->Table()[static_cast<size_t>(row)];
    EXPECT_EQ(added.Name, "Front door");
    EXPECT_EQ(added.Comment, "By the coats");
    EXPECT_EQ(added.tagType, kTagTypeBeeper);
    EXPECT_TRUE(added.Alive);
    EXPECT_EQ(added.batADCout, 174);
    EXPECT_EQ(window->Grid().Model().GetCellText(row, kColumnName), "Front door");
    // Exactly one row may be selected, so a selection left over from before would fail.
    EXPECT_EQ(window->Grid().SelectedRows(), std::vector<int>{row});
    EXPECT_EQ(window->Grid().FocusRow(), row);

    // Saved and flushed at once, not only at the end of the run.
    const std::map<int, CTagInfo> stored = StoredTags();
    ASSERT_EQ(stored.count(7), 1u);
    EXPECT_EQ(stored.at(7).Name, "Front door");
    EXPECT_EQ(stored.at(7).Comment, "By the coats");
    EXPECT_EQ(stored.at(7).tagType, kTagTypeBeeper);
    EXPECT_EQ(stored.size(), kDemoSlaveIds.size() + 1);

    // The tag took the block: the window's master id and configuration under slave id 7.
    const QJsonObject flash = sim.TagState("fresh")["flash"].toObject();
    EXPECT_EQ(flash["slaveId"].toInt(), 7);
    // The block carries the first two bytes of the master id.
    const QJsonArray master = flash["masterId"].toArray();
    ASSERT_GE(master.size(), 2);
    // 18 and 52 are 0x12 and 0x34.
    EXPECT_EQ(master[0].toInt(), 18);
    EXPECT_EQ(master[1].toInt(), 52);
    EXPECT_EQ(flash["DR"].toInt(), config.DR);
    EXPECT_EQ(flash["AI"].toInt(), config.AI);
    EXPECT_EQ(flash["Freq"].toInt(), config.Freq);

    // Listening, stopped for the wizard, resumes; and the new tag answers an update.
    EXPECT_TRUE(WaitFor([&] { return sim.State()["stick"].toObject()["listening"].toBool(); }));
    // The row already shows 174 from the adding, so a reading of 190 can only come from a fresh
    // answer by the tag.
    Sim({{"cmd", "set"}, {"tag", "fresh"}, {"battery", 190}});
    ASSERT_TRUE(WaitSettled()) << PendingRows().toStdString();
    window->Engine().UpdateAllTags();
    ASSERT_TRUE(WaitSettled());
    EXPECT_EQ(window->Table()[static_cast<size_t>(RowOf(7))].batADCout, 190);
}

// ---- Option dialogs from the tag menu ----------------------------------------------------------

// While the wizard is open its page takes the stick's reports, so an answer awaited from before
// never reaches the window: afterwards no row may stay "Finding..." for good.
// Enter presses the focused button, as on any dialog; Update only while no other button has it.
TEST_F(MainFlowsTest, EnterWithTheFocusOnAddNewOpensTheWizard) {
    OpenDemo();
    // Counts clicks on Update, to show that Enter pressed one button and not both.
    QSignalSpy updates(&window->UpdateButton(), &QPushButton::clicked);
    bool opened = false;
    driver->Then("the add-tag wizard", On<CAddTagWizard>(
                                           [&](CAddTagWizard& wizard) {
                                               opened = true;
                                               wizard.button(QWizard::CancelButton)->click();
                                               return true;
                                           },
                                           driver.get()));
    window->AddNewButton().setFocus();
    // Blocks like the mouse click does, until the step cancels the wizard.
    QTest::keyClick(&window->AddNewButton(), Qt::Key_Return);
    ExpectDriverFinished();
    EXPECT_TRUE(opened);
    EXPECT_EQ(updates.count(), 0);

    // Back on the list, Enter is Update's again.
    window->Grid().setFocus();
    // The key goes to the grid and not to the button, so the counted click comes from the way the
    // window passes Enter on.
    QTest::keyClick(&window->Grid(), Qt::Key_Return);
    EXPECT_EQ(updates.count(), 1);
}

// Sends a beep to a tag that cannot answer, then opens the wizard so that the late result arrives
// while its page has the stick. The row must be free again once the wizard has closed.
TEST_F(MainFlowsTest, AnAnswerTheWizardTookLeavesNoRowPending) {
    OpenDemo();
    // Real time from here, so the out-of-range tag's wait outlasts the opening of the wizard.
    Sim({{"cmd", "speed"}, {"speed", 1}});
    const int umbrella = RowOf(6);
    ASSERT_GE(umbrella, 0);
    window->Engine().RunTagCommand(kTagCmdBeep5, static_cast<size_t>(umbrella));
    // One pending row proves that the command is really under way before the wizard opens; without
    // it the final check would pass for nothing.
    ASSERT_EQ(window->Table().PendingCount(), 1);

    QElapsedTimer onFindingPage;
    driver->Then("the add-tag wizard",
                 On<CAddTagWizard>(
                     [&](CAddTagWizard& wizard) {
                         if (wizard.currentId() == kWelcomePageId) {
                             wizard.button(QWizard::NextButton)->click();
                             return false;
                         }
                         // Started on the first tick that finds the page open, since the welcome
                         // page should not count towards the limit.
                         if (!onFindingPage.isValid()) onFindingPage.start();
                         // The tag's reply timeout (about 4 s) runs out while the page
                         // listens. The stick answers in order, so once the fresh tag has
                         // answered the page's search, the beep's answer is in too.
                         if (wizard.Finding().FoundList().topLevelItemCount() == 0 &&
                             onFindingPage.elapsed() < kWaitMs)
                             return false;
                         // Also reached when the time runs out with nothing found, so the test
                         // ends in a failed check or a pass but does not hang.
                         wizard.reject();
                         return true;
                     },
                     driver.get()));
    QTest::mouseClick(&window->AddNewButton(), Qt::LeftButton);
    ExpectDriverFinished();
    // Checked at once and without a wait: the row has to be cleared by the time the wizard's call
    // returns.
    EXPECT_EQ(window->Table().PendingCount(), 0) << PendingRows().toStdString();
    EXPECT_EQ(window->Table()[static_cast<size_t>(umbrella)].pendingMarker, -1);
}

// Goes the whole way from slider to tag three times: the dialog stores the sensitivity, the
// simulated tag receives the threshold worked out from it, and the row changes to the armed type.
TEST_F(MainFlowsTest, MotionOptionsWithANewSensitivityArmTheSensorWithTheNewThreshold) {
    OpenDemo();
    const int bike = RowOf(4);
    ASSERT_GE(bike, 0);
    ASSERT_EQ(window->Table()[static_cast<size_t>(bike)].tagType, kTagTypeMotionDisarmed);
    // Not armed at first, so the armed state seen later comes from the dialog.
    ASSERT_TRUE(sim.TagState("bike")["armed"].isNull());

    struct Case {
        int sensitivity;
        int threshold;  // trunc(5 e^((100 - s) 0.0393))
    };
    // Both ends and a middle value. 100 gives 5 e^0 = 5; 0 gives 5 e^3.93, about 254.5, cut to
    // 254; 75 gives 5 e^0.9825, about 13.4, cut to 13. A higher sensitivity means a lower
    // threshold. 75 has to stay last, because the stored value is checked after the loop.
    for (const Case& c : {Case{100, 5}, Case{0, 254}, Case{75, 13}}) {
        SCOPED_TRACE(c.sensitivity);
        driver->Then(
            "the tag menu",
            On<QMenu>([](QMenu& menu) { return Choose(menu, "&Motion Sensor Tag Options ..."); },
                      driver.get()));
        // The menu choice opens this dialog, so both steps are queued before the one right click
        // that sets them off.
        driver->Then("the motion options", On<CMotionSensorOptionsDlg>(
                                               [&](CMotionSensorOptionsDlg& dialog) {
                                                   auto* slider = Control<QSlider>(dialog, "c1014");
                                                   auto* ok = Control<QPushButton>(dialog, "c1");
                                                   if (!slider || !ok) {
                                                       // The dialog must be closed on this path too, or the
                                                       // right click would not return until the driver gave
                                                       // up on it.
                                                       dialog.reject();
                                                   } else {
                                                       slider->setValue(c.sensitivity);
                                                       ok->click();
                                                   }
                                                   return true;
                                               },
                                               driver.get()));
        RightClickName(bike);
        ExpectDriverFinished();
        // The record changes when the dialog is accepted, so this needs no wait, unlike the tag's
        // own state below.
        EXPECT_EQ(window->Table()[static_cast<size_t>(bike)].motion.hmc_sensitivity, c.sensitivity);
        EXPECT_TRUE(WaitFor([&] {
            // While the tag is unarmed the null value turns into an empty object, so the
            // comparisons are simply false and the wait goes on.
            const QJsonObject armed = sim.TagState("bike")["armed"].toObject();
            return armed["mode"].toString() == "motion" && armed["interval"].toInt() == 2 &&
                   armed["threshold"].toInt() == c.threshold;
        })) << QJsonDocument(sim.TagState("bike")).toJson().toStdString();
        EXPECT_TRUE(WaitFor([&] {
            return window->Table()[static_cast<size_t>(bike)].tagType == kTagTypeMotionArmed;
        }));
        // Lets this round's commands finish, so the next one does not meet an answer that belongs
        // to this one.
        ASSERT_TRUE(WaitSettled());
    }
    // The door sensor kept its own options: no "Apply to All".
    EXPECT_EQ(sim.TagState("garage")["armed"].toObject()["threshold"].toInt(), 35);

    // Closing the window writes the data file, so it has to be gone before the records are read
    // back.
    window.reset();
    EXPECT_EQ(StoredTags().at(4).motion.hmc_sensitivity, 75);
    EXPECT_EQ(StoredTags().at(3).motion.hmc_sensitivity, 50);
}

// Edits one tag's options with "Apply to All" ticked, then looks for the values in each table row
// and, after closing, in each stored record.
TEST_F(MainFlowsTest, BasicOptionsAppliedToAllReachEveryRecordAndTheDataFile) {
    OpenDemo();
    const int wallet = RowOf(1);
    ASSERT_GE(wallet, 0);

    driver->Then("the tag menu",
                 On<QMenu>([](QMenu& menu) { return Choose(menu, "Basic Tag &Options ..."); },
                           driver.get()));
    driver->Then("the basic options",
                 On<CBasicTagOptionsDlg>(
                     [&](CBasicTagOptionsDlg& dialog) {
                         auto* all = Control<QCheckBox>(dialog, "c1024");
                         auto* send = Control<QCheckBox>(dialog, "c1015");
                         auto* email = Control<QComboBox>(dialog, "c1019");
                         auto* sound = Control<QCheckBox>(dialog, "c1017");
                         auto* volume = Control<QSlider>(dialog, "c1040");
                         auto* ok = Control<QPushButton>(dialog, "c1");
                         // Checked together before anything is used, since the lookup has already
                         // recorded which control is missing.
                         if (!all || !send || !email || !sound || !volume || !ok) {
                             dialog.reject();
                             return true;
                         }
                         std::vector<QUrl> opened;
                         // Replaces the opener so that the click on the privacy label is recorded
                         // instead of starting a browser. The list lives for this step only, so
                         // the label is clicked before the step ends.
                         dialog.SetUrlOpener([&](const QUrl& url) { opened.push_back(url); });
                         if (auto* privacy = Control<QLabel>(dialog, "c1109"))
                             QTest::mouseClick(privacy, Qt::LeftButton);
                         EXPECT_EQ(
                             opened,
                             (std::vector<QUrl>{PrivacyPolicyUrl(window->Cloud().ServiceUrl())}));
                         EXPECT_FALSE(all->isChecked());
                         // Uses click() and not setChecked(), because only a click emits
                         // clicked(), as a user's would.
                         all->click();
                         send->setChecked(true);
                         email->setEditText("owner@example.com");
                         sound->setChecked(true);
                         volume->setValue(90);
                         ok->click();
                         return true;
                     },
                     driver.get()));
    RightClickName(wallet);
    ExpectDriverFinished();

    const CTagTable& table = window->Table();
    // Fixes the number of rows first, as the loop would also pass on an empty table.
    ASSERT_EQ(table.size(), kDemoSlaveIds.size());
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].Name);
        EXPECT_TRUE(table[i].basic.send_email);
        EXPECT_EQ(table[i].basic.email, "owner@example.com");
        EXPECT_TRUE(table[i].basic.beep_pc);
        EXPECT_EQ(table[i].basic.beep_pc_vol, 90);
    }
    EXPECT_EQ(table.knownEmailAddresses().count("owner@example.com"), 1u);

    window.reset();
    const std::map<int, CTagInfo> stored = StoredTags();
    // Guards the loop in the same way: an unreadable file would give no records and so no
    // failures.
    ASSERT_EQ(stored.size(), kDemoSlaveIds.size());
    for (const auto& [id, tag] : stored) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(tag.basic.send_email);
        EXPECT_EQ(tag.basic.email, "owner@example.com");
        EXPECT_EQ(tag.basic.beep_pc_vol, 90);
    }
}

// ---- Unassociate -------------------------------------------------------------------------------

// Told of every row at once, it notes whether the tag with slave id 1 was still in the table.
class CWholeTableWatch final : public IFleetObserver {
public:
    explicit CWholeTableWatch(const CTagTable& table) : table_(table) {}
    void OnTagChanged(size_t index) override {
        // An index inside the table is a change of one row and is skipped. With seven rows, 3 is
        // ignored and any index from 7 up means the whole table.
        if (index < table_.size()) return;
        const auto& records = table_.records();
        // Looks at the table at the moment of the notice, which shows whether the removal came
        // before or after it.
        walletPresent.push_back(std::any_of(records.begin(), records.end(),
                                            [](const CTagInfo& r) { return r.ID == 1; }));
    }
    void OnAlertRaised(size_t, AlertKind) override {}
    void OnLinkChanged(bool) override {}
    // One entry for each whole-table notice, oldest first.
    std::vector<bool> walletPresent;

private:
    // A reference and not a copy, so each notice sees the live table. The table must outlive the
    // watch.
    const CTagTable& table_;
};

// The tag that confirms its factory block leaves the list, and whatever watches the fleet (the
// health watch, the tray, the broker, the bus) hears of it, not only the list.
TEST_F(MainFlowsTest, AnUnassociatedTagLeavesTheListAndTheFleetsWatchers) {
    OpenDemo();
    const int wallet = RowOf(1);
    ASSERT_GE(wallet, 0);
    // Added after start-up has settled, so the notices it collects belong to the unassociating.
    CWholeTableWatch watch(window->Table());
    window->Engine().events.Add(&watch);

    driver->Then("the tag menu",
                 On<QMenu>([](QMenu& menu) { return Choose(menu, "&Unassociate"); },
                           driver.get()));
    driver->Then("the confirmation", On<QMessageBox>(
                                         [](QMessageBox& box) {
                                             EXPECT_EQ(box.windowTitle(), "Confirmation");
                                             // The box comes from the menu command, and its Ok is
                                             // what lets the command go out.
                                             box.button(QMessageBox::Ok)->click();
                                             return true;
                                         },
                                         driver.get()));
    RightClickName(wallet);
    ExpectDriverFinished();
    // The row goes when the tag confirms and not when the box closes, hence the wait.
    ASSERT_TRUE(WaitFor([&] { return RowOf(1) < 0; })) << PendingRows().toStdString();

    EXPECT_EQ(window->Table().size(), kDemoSlaveIds.size() - 1);
    // The grid's model is checked apart from the table, since a missed notice would leave the old
    // row on display.
    EXPECT_EQ(window->Grid().Model().rowCount({}), static_cast<int>(kDemoSlaveIds.size() - 1));
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(watch.walletPresent.empty()) << "no watcher heard that a tag left";
    // Earlier notices may still have seen the tag. The last one has to come after its removal.
    EXPECT_FALSE(watch.walletPresent.back());
    EXPECT_EQ(SimTagsBySlaveId().count(1), 0u) << "the tag keeps its block";
    window->Engine().events.Remove(&watch);
}

// ---- Window menu -------------------------------------------------------------------------------

TEST_F(MainFlowsTest, MigrateMovesEveryTagToTheNewConfigurationAndStoresBoth) {
    OpenDemo();
    // Every tag within reach, so every one can confirm.
    Sim({{"cmd", "set"}, {"tag", "umbrella"}, {"inRange", true}});
    // Copied now, because the window's configuration changes with the migration and the old one is
    // needed for the OldConfig checks.
    const CRadioConfig before = window->Stick().newConfig;
    const CRadioConfig target{8, 57, 2001};
    // If the two were equal, the checks below would pass without any migration.
    ASSERT_NE(before, target);

    driver->Then("the migration", On<CMigrateDlg>(
                                      [&](CMigrateDlg& dialog) {
                                          // The dialog must open for a new migration and not to
                                          // retry an unfinished one.
                                          EXPECT_FALSE(dialog.RetryMode());
                                          const std::pair<const char*, int> choices[] = {
                                              {"newFrequency", target.Freq},
                                              {"newDataRate", target.DR},
                                              {"newResponse", target.AI}};
                                          for (const auto& [name, value] : choices) {
                                              auto* list = Control<QComboBox>(dialog, name);
                                              if (!list) continue;
                                              // Entries are looked up by their data value and not
                                              // by their text. findData gives -1 for a value that
                                              // is not offered.
                                              EXPECT_GE(list->findData(value), 0) << name;
                                              list->setCurrentIndex(list->findData(value));
                                          }
                                          EXPECT_EQ(dialog.Selection(), target);
                                          dialog.MigrateButton().click();
                                          return true;
                                      },
                                      driver.get()));
    window->RunMenuCommand(kCmdMigrate);
    ExpectDriverFinished();

    // Stored and flushed when the migration went out.
    CIniFile ini = LoadIni(dataPath);
    // The default of -1 makes a missing key differ from the expected value, so it fails instead of
    // passing as zero.
    EXPECT_EQ(ini.GetInt("NewConfig", "DR", -1), target.DR);
    EXPECT_EQ(ini.GetInt("NewConfig", "AI", -1), target.AI);
    EXPECT_EQ(ini.GetInt("NewConfig", "Freq", -1), target.Freq);
    EXPECT_EQ(ini.GetInt("OldConfig", "DR", -1), before.DR);
    EXPECT_EQ(ini.GetInt("OldConfig", "AI", -1), before.AI);
    EXPECT_EQ(ini.GetInt("OldConfig", "Freq", -1), before.Freq);

    // The tags confirm one by one after the dialog has closed, so their state is read when nothing
    // is pending any more.
    ASSERT_TRUE(WaitSettled());
    std::map<int, QJsonObject> tags = SimTagsBySlaveId();
    for (int id : kDemoSlaveIds) {
        SCOPED_TRACE(id);
        // Fatal, because the subscript below would otherwise insert an empty object and report
        // misleading zeros.
        ASSERT_EQ(tags.count(id), 1u);
        const QJsonObject flash = tags[id]["flash"].toObject();
        EXPECT_EQ(flash["DR"].toInt(), target.DR);
        EXPECT_EQ(flash["AI"].toInt(), target.AI);
        EXPECT_EQ(flash["Freq"].toInt(), target.Freq);
        const int row = RowOf(id);
        ASSERT_GE(row, 0);
        // A flag still set would mean that the window missed this tag's confirmation although the
        // tag has moved.
        EXPECT_FALSE(window->Table()[static_cast<size_t>(row)].Migrating);
    }

    // The window talks to them on the new configuration from now on.
    Sim({{"cmd", "set"}, {"tag", "wallet"}, {"battery", 150}});
    window->Engine().UpdateAllTags();
    ASSERT_TRUE(WaitSettled());
    EXPECT_EQ(window->Table()[static_cast<size_t>(RowOf(1))].batADCout, 150);
    EXPECT_TRUE(window->Table()[static_cast<size_t>(RowOf(1))].Alive);
}

TEST_F(MainFlowsTest, VersionInfoOpensTheAboutBoxAndItsOkClosesIt) {
    OpenDemo();
    QString version;
    driver->Then("the About box", On<CAboutDlg>(
                                      [&](CAboutDlg& about) {
                                          // Copied out, as the dialog is gone when the text is
                                          // checked.
                                          version = about.VersionLabel().text();
                                          auto* ok = Control<QPushButton>(about, "okButton");
                                          if (ok)
                                              ok->click();
                                          else
                                              about.reject();
                                          return true;
                                      },
                                      driver.get()));
    window->RunMenuCommand(kCmdVersionInfo);
    ExpectDriverFinished();
    EXPECT_TRUE(version.startsWith("Version: ")) << version.toStdString();
    // Proves that the box is really closed and not just done with by the step.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(window->isVisible());
}

// ---- Close for an update -----------------------------------------------------------------------

// As the program's start does: the copy records itself before answering, and the normal mode
// records a window that ended with 1108 (once).
TEST_F(MainFlowsTest, CloseAllInstancesEndsTheWindowWith1108AndItRecordsItself) {
    const std::string argumentText = "/Data " + dataPath.toStdString();
    // Captures the text by value, since the recorder is kept outside this test's scope until it is
    // replaced below.
    SetCloseForUpdateRecorder([argumentText] { RecordInstanceForUpdateOnce(argumentText); });

    ASSERT_TRUE(CopyDemoData(dataPath));
    StartSim();
    CloseInstancesResult closed;
    bool aboutSeen = false;
    bool aboutEnded = false;
    ModeHooks hooks;
    // Stands in for the normal mode's window, so RunMode does its own work around a window the
    // test controls.
    hooks.runNormal = [&](const std::string& path) {
        EXPECT_EQ(path, dataPath.toStdString());
        OpenWindow();
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(WaitFor([&] { return window->windowTitle() == kTitleConnected; }));
        // The About box is open when the update's installer tells every copy to close.
        driver->Then("the About box", On<CAboutDlg>(
                                          [&](CAboutDlg&) {
                                              aboutSeen = true;
                                              // Deferred to the event loop, so that this step has
                                              // returned and counts as done before the closing
                                              // begins.
                                              QTimer::singleShot(
                                                  0, [&] { closed = CloseAllInstances(kWaitMs); });
                                              return true;
                                          },
                                          driver.get()));
        // Runs once exec() below starts its loop. The menu command returns only after the About
        // box has closed, so the flag shows that the box ended properly before the window did.
        QTimer::singleShot(0, window.get(), [&] {
            window->RunMenuCommand(kCmdVersionInfo);
            aboutEnded = true;
        });
        // A guard: a window that ignores the command ends with a code no path uses.
        QTimer::singleShot(kWaitMs * 2, window.get(), [&] { window->done(77); });
        // Gives back the code the window ended with, which RunMode passes on to the check below.
        return window->exec();
    };
    const int code = RunMode(ParseCommandLine(argumentText), argumentText, hooks);
    // Cleared so that a later test in the same process does not record this one's arguments.
    SetCloseForUpdateRecorder({});

    EXPECT_EQ(code, ID_CLOSE_FOR_UPDATE);
    EXPECT_TRUE(aboutSeen);
    EXPECT_TRUE(aboutEnded);
    ExpectDriverFinished();
    // One copy was told and one answered: this process's own window.
    EXPECT_EQ(closed.sent, 1);
    EXPECT_EQ(closed.answered, 1);

    char name[32];
    // The value name is the process id in hexadecimal, so process 4660 is "PID1234". Both stores
    // use the same name, which ties a program path to its arguments.
    std::snprintf(name, sizeof name, "PID%x", ProcessId());
    std::string program;
    std::string arguments;
    EXPECT_EQ(CUserStore("Instances").GetString(name, &program), CUserReadResult::Ok);
    EXPECT_EQ(program, ProgramPath());
    EXPECT_EQ(CUserStore("CmdLines").GetString(name, &arguments), CUserReadResult::Ok);
    EXPECT_EQ(arguments, argumentText);
    // The recorder and the normal mode can both record this copy, and still just one entry may
    // exist in each store.
    EXPECT_EQ(CUserStore("Instances").ListValues().size(), 1u);
    EXPECT_EQ(CUserStore("CmdLines").ListValues().size(), 1u);
    // The store lives in this run's private config folder.
    EXPECT_TRUE(
        QString::fromStdString(CUserStore("Instances").Folder()).startsWith(env.ConfigDir()));

    // Closed the normal way: the data file was written on the way out.
    window.reset();
    EXPECT_EQ(StoredTags().size(), kDemoSlaveIds.size());
}

// ---- Account -----------------------------------------------------------------------------------

TEST_F(MainFlowsTest, UpdateAccountOpensTheDialogOnTheStoredAccountAndStoresTheChange) {
    // Declared first so that it outlives the window, which is destroyed before the end of this
    // test.
    CStandInService service;
    qputenv("KESTROVA_SERVICE_URL", service.Url().toUtf8());
    ASSERT_TRUE(CopyDemoData(dataPath));
    {
        // As the program stores an account: the password protected.
        CTagStore store(dataPath.toStdString());
        store.WriteAccount("owner@example.com", "old-secret", false);
        ASSERT_EQ(store.Flush(), 0);
    }
    StartSim();
    OpenWindow();
    ASSERT_TRUE(WaitFor([&] { return window->windowTitle() == kTitleConnected; }));

    bool updateMode = false;
    QString shownEmail;
    QString buttonText;
    driver->Then("the account dialog",
                 On<CAccountDlg>(
                     [&](CAccountDlg& dialog) {
                         updateMode = dialog.UpdateMode();
                         auto* email = Control<QComboBox>(dialog, kEmailBoxName);
                         auto* password = Control<QLineEdit>(dialog, kPasswordEditName);
                         auto* confirm = Control<QLineEdit>(dialog, kConfirmEditName);
                         auto* button = Control<QPushButton>(dialog, kAccountButtonName);
                         if (!email || !password || !confirm || !button) {
                             dialog.reject();
                             return true;
                         }
                         shownEmail = email->currentText();
                         buttonText = button->text();
                         password->setText("new-secret");
                         confirm->setText("new-secret");
                         // Starts the request and returns at once as far as the step is concerned.
                         // The dialog may stay up until the answer arrives, which the driver
                         // allows for a limited time.
                         button->click();
                         return true;
                     },
                     driver.get()));
    window->RunMenuCommand(kCmdUpdateAccount);
    ExpectDriverFinished();
    EXPECT_TRUE(updateMode);
    EXPECT_EQ(shownEmail, "owner@example.com");
    EXPECT_EQ(buttonText, kTextUpdateAccount);

    // Paths are fetched before bodies on purpose: a request arriving in between can only make the
    // bodies the longer list, so indexing them by the paths stays in range.
    const std::vector<std::string> paths = service.Paths();
    const std::vector<std::string> bodies = service.Bodies();
    bool updated = false;
    for (size_t i = 0; i < paths.size(); ++i) {
        // Log-in requests are in the list as well and are passed over.
        if (paths[i].find("/UpdateAccount") == std::string::npos) continue;
        updated = true;
        // The old password was not typed in the dialog, so finding it here shows that the
        // protected one in the file was read back correctly.
        EXPECT_NE(bodies[i].find("email:'owner@example.com',password:'old-secret'"),
                  std::string::npos)
            << bodies[i];
        EXPECT_NE(bodies[i].find("newPassword:'new-secret'"), std::string::npos) << bodies[i];
    }
    EXPECT_TRUE(updated);
    // Then the window logs in with the changed account.
    EXPECT_TRUE(WaitFor([&] {
        // Requires more requests than in the snapshot, so the update itself, which also contains
        // the new password, does not pass for the log-in.
        const std::vector<std::string> seen = service.Bodies();
        return seen.size() > paths.size() && seen.back().find("new-secret") != std::string::npos;
    })) << service.Paths().back()
        << " " << service.Bodies().back();

    // Written and flushed at once.
    EXPECT_NE(LoadIni(dataPath).GetString("Account", "Password", ""), "") << "no password stored";
    window.reset();
    // Read through the store, which undoes the protection, so that the plain text can be compared.
    const CAccountData stored = CTagStore(dataPath.toStdString()).LoadSettings({}).account;
    EXPECT_EQ(stored.Email, "owner@example.com");
    EXPECT_EQ(stored.Password, "new-secret");
    EXPECT_FALSE(stored.DontConn);
}

}  // namespace
}  // namespace kestrova::test
