// The main window in-process against the real simulator: start-up, the stick link as the user
// sees it, Update and a tag's button, keys, menus, sizes and "Open Automatically".

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "online/CloudService.h"
#include "stick/StickLinkController.h"
#include "stick/hid/HidDevice.h"
#include "stick/hid/fake/FakeSimStick.h"
#include "store/UserStore.h"
#include "tests/support/MainTestSupport.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/SimStick.h"
#include "ui/grid/TagGrid.h"
#include "ui/main/MainDlg.h"
#include "ui/preferences/PreferencesDlg.h"

namespace kestrova::test {
namespace {

const MasterId kDemoMaster = {18, 52, 86};
const QString kNotYetAvailable = "This feature is not available in this version yet.";

[[maybe_unused]] const auto* const kQtEnvironment = AddQtApplicationEnvironment("test_main_dlg");

// A menu as {command, text} pairs; a separator is {0, ""}.
using MenuItems = std::vector<std::pair<int, QString>>;
MenuItems Describe(const QMenu* menu) {
    MenuItems items;
    for (QAction* action : menu->actions())
        items.emplace_back(action->isSeparator() ? 0 : action->data().toInt(),
                           action->isSeparator() ? QString() : action->text());
    return items;
}

class MainDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(env.IsValid());
        env.Apply();
        dataPath = env.FilePath("Kestrova.data");
        closer = std::make_unique<CModalCloser>(
            [this](const QWidget* dialog) { return dialog == window.get(); });
    }
    void TearDown() override {
        window.reset();
        if (closer) {
            EXPECT_TRUE(closer->messageBoxes.isEmpty())
                << closer->messageBoxes.join('\n').toStdString();
        }
    }

    void StartSim(const QByteArray& scenario = DemoScenario(), double speed = 0.01) {
        ASSERT_TRUE(test::StartSim(sim, scenario, speed, env.SimDir()));
    }
    void OpenWindow(bool watchDevices = false) {
        MainDlgOptions options = QuietWindowOptions(dataPath, env);
        auto player = std::make_unique<CCountingSound>();
        sound = player.get();
        options.sound = std::move(player);
        options.watchDevices = watchDevices;
        window = std::make_unique<CMainDlg>(std::move(options));
        window->show();
    }
    void Control(const QJsonObject& request) { ASSERT_TRUE(SimControl(sim, request)); }

    QString Title() const { return window->windowTitle(); }
    QString Status() const { return window->StatusText(); }
    bool WaitForTitle(const char* title) {
        return WaitFor([&] { return Title() == title; });
    }
    bool WaitConnected() { return WaitForTitle(kTitleConnected) && Status() == kStatusReady; }
    bool WaitSettled() {
        return WaitFor([&] {
            return window->Table().PendingCount() == 0 &&
                   window->Engine().outstandingRangeCommands == 0;
        });
    }
    // Three seconds after the stick opens, the start-up step sends the interval to every tag
    // (their rows read "Finding..." meanwhile), re-arms the armed garage door and listens. A test
    // that works a row waits for it, so the two do not cross on a slow machine.
    bool WaitStartUpStep() {
        return WaitFor([&] { return sim.State()["stick"].toObject()["listening"].toBool(); }) &&
               WaitSettled();
    }
    int RowOf(int slaveId) {
        CTagTable& table = window->Table();
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].ID == slaveId) return static_cast<int>(i);
        return -1;
    }
    QString CellText(int row, int subItem) {
        return window->Grid().Model().GetCellText(row, subItem);
    }
    // A real click in the middle of a cell of the list.
    void ClickCell(int row, int subItem) {
        CTagGrid& grid = window->Grid();
        std::optional<QRect> cell = grid.GetCellRect(row, grid.Header().visualIndex(subItem));
        ASSERT_TRUE(cell.has_value());
        QPoint at = cell->center() - grid.viewport()->geometry().topLeft();
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    std::map<int, QJsonObject> SimTagsBySlaveId() {
        std::map<int, QJsonObject> tags;
        for (const QJsonValue& value : sim.State()["tags"].toArray()) {
            QJsonObject tag = value.toObject();
            if (!tag["flash"].isNull()) tags[tag["slaveId"].toInt()] = tag;
        }
        return tags;
    }
    std::vector<bool> ControlsEnabled() {
        return {window->StatusBar().isEnabled(), window->UpdateButton().isEnabled(),
                window->AddNewButton().isEnabled(), window->Grid().isEnabled(),
                window->IntervalBox().isEnabled()};
    }

    CPrivateEnvironment env;
    QString dataPath;
    CSimProcess sim;
    CCountingSound* sound = nullptr;
    std::unique_ptr<CMainDlg> window;
    std::unique_ptr<CModalCloser> closer;
};

// The window is painted before the stick is opened, and the stick is opened all the same when
// the window is not shown or shown but never painted.
TEST_F(MainDlgTest, TheStickOpensAfterTheFirstPaintOrWithoutOne) {
    enum class Shown { Painted, NotShown, NeverPainted };
    // What the window went through, in order: "paint" and "connected".
    class CWatch final : public QObject {
    public:
        bool eventFilter(QObject* watched, QEvent* event) override {
            auto* window = static_cast<QWidget*>(watched);
            if (event->type() == QEvent::Paint && !seen.contains("paint")) seen << "paint";
            if (event->type() == QEvent::WindowTitleChange &&
                window->windowTitle() == kTitleConnected && !seen.contains("connected"))
                seen << "connected";
            return false;
        }
        QStringList seen;
    };
    StartSim();
    for (Shown shown : {Shown::Painted, Shown::NotShown, Shown::NeverPainted}) {
        SCOPED_TRACE(static_cast<int>(shown));
        MainDlgOptions options = QuietWindowOptions(dataPath, env);
        window = std::make_unique<CMainDlg>(std::move(options));
        CWatch watch;
        window->installEventFilter(&watch);
        if (shown == Shown::NeverPainted) window->setUpdatesEnabled(false);
        if (shown != Shown::NotShown) window->show();
        ASSERT_TRUE(WaitConnected());
        const QStringList expected =
            shown == Shown::Painted ? QStringList{"paint", "connected"} : QStringList{"connected"};
        EXPECT_EQ(watch.seen, expected);
        window.reset();
    }
}

// The entry point waits for the fonts through this hook: once, and not after the list, which
// chooses its fonts as it is made.
TEST_F(MainDlgTest, TheWaitBeforeTheFirstTextComesOnceBeforeTheListIsMade) {
    MainDlgOptions options = QuietWindowOptions(dataPath, env);
    int calls = 0;
    bool listMade = true;
    options.beforeFirstText = [&] {
        ++calls;
        const QWidgetList widgets = QApplication::allWidgets();
        listMade = std::any_of(widgets.begin(), widgets.end(),
                               [](QWidget* widget) { return qobject_cast<CTagGrid*>(widget); });
    };
    window = std::make_unique<CMainDlg>(std::move(options));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(listMade);
}

TEST_F(MainDlgTest, FreshDataFileGetsARandomMasterIdThatStaysAcrossRestarts) {
    StartSim();
    OpenWindow();
    // The first search is posted: start-up itself shows the search under way.
    EXPECT_EQ(Title(), "Kestrova");
    EXPECT_EQ(Status(), kStatusFindingUsb);
    ASSERT_TRUE(WaitConnected()) << Title().toStdString() << " / " << Status().toStdString();
    EXPECT_EQ(window->IntervalBox().currentText(), "Manual");
    EXPECT_EQ(window->IntervalBox().count(), 7);
    EXPECT_EQ(ControlsEnabled(), std::vector<bool>(5, true));
    EXPECT_TRUE(window->Stick().IsOpen());

    const MasterId first = window->Stick().masterId;
    const QString working = QString::fromStdString(window->Store().WorkingPath());
    EXPECT_TRUE(working.startsWith(env.RuntimeDir() + "/KestrovaDataCache_PID"))
        << working.toStdString();
    window.reset();
    EXPECT_FALSE(QFile::exists(working));

    CIniFile saved = LoadIni(dataPath);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(saved.GetInt("MasterID", "ID" + std::to_string(i), -1), first[i]) << i;
    EXPECT_EQ(saved.GetInt("Setting", "IntervalSel", -1), 6);
    EXPECT_EQ(saved.GetInt("Setting", "BeepDuration", -1), 115);

    OpenWindow();
    EXPECT_EQ(window->Stick().masterId, first);
    ASSERT_TRUE(WaitConnected());
    window.reset();
    saved = LoadIni(dataPath);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(saved.GetInt("MasterID", "ID" + std::to_string(i), -1), first[i]) << i;

    // Another fresh data file gets an id of its own.
    dataPath = env.FilePath("Other.data");
    OpenWindow();
    EXPECT_NE(window->Stick().masterId, first);
}

// With no account stored, start-up asks for one; Cancel keeps the service off for the run,
// and the choice is in the data file at once (the dialog's answer is flushed).
TEST_F(MainDlgTest, FreshDataFileAsksForTheAccountAndCancelKeepsTheServiceOff) {
    OpenWindow();
    ASSERT_EQ(closer->cancelled.size(), 1) << closer->cancelled.join(", ").toStdString();
    EXPECT_FALSE(window->Cloud().InUse());
    CIniFile flushed = LoadIni(dataPath);
    EXPECT_TRUE(flushed.Find("Account", "DontConn").has_value());
    EXPECT_EQ(flushed.GetString("Account", "Email", "none", 254), "none");

    // A stored "don't connect" asks nothing the next time.
    window.reset();
    closer->cancelled.clear();
    CIniFile ini = LoadIni(dataPath);
    ini.SetInt("Account", "DontConn", 1);
    ASSERT_TRUE(WriteFile(dataPath, QByteArray::fromStdString(ini.Serialize())));
    OpenWindow();
    EXPECT_TRUE(closer->cancelled.isEmpty());
    EXPECT_FALSE(window->Cloud().InUse());
}

// The reading kept in the data file never warns; the first one of this run does.
TEST_F(MainDlgTest, TheFirstReadingsOfThisRunWarnOfLowBatteries) {
    class CBatteryWatcher final : public IFleetObserver {
    public:
        explicit CBatteryWatcher(CTagTable& table) : table_(table) {}
        void OnTagChanged(size_t) override {}
        void OnAlertRaised(size_t, AlertKind) override {}
        void OnLinkChanged(bool) override {}
        void OnBatteryLow(size_t index) override { warned.push_back(table_[index].ID); }
        std::vector<int> warned;

    private:
        CTagTable& table_;
    };
    ASSERT_TRUE(CopyDemoData(dataPath));
    StartSim();
    Control({{"cmd", "set"}, {"tag", "keys"}, {"battery", 255}});
    OpenWindow();
    CBatteryWatcher watcher(window->Table());
    window->Engine().events.Add(&watcher);
    ASSERT_TRUE(WaitConnected());
    // The start-up step's interval command brings the first readings: the keys' and the
    // remote's (212) are low.
    ASSERT_TRUE(WaitStartUpStep());
    EXPECT_EQ(watcher.warned, (std::vector<int>{0, 5}));
    window->Engine().events.Remove(&watcher);
}

TEST_F(MainDlgTest, UpdateRefreshesEveryRowFromTheTags) {
    ASSERT_TRUE(CopyDemoData(dataPath));
    StartSim();
    // Values the data file does not have, so a refreshed row can be told from a loaded one.
    const std::pair<const char*, std::pair<int, int>> changes[] = {
        {"keys", {160, 101}}, {"wallet", {190, 77}}, {"garage", {171, 133}}, {"remote", {205, 60}}};
    for (const auto& [key, values] : changes)
        Control(
            {{"cmd", "set"}, {"tag", key}, {"battery", values.first}, {"signal", values.second}});
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    ASSERT_EQ(window->Table().size(), 7u);
    EXPECT_EQ(window->Stick().masterId, kDemoMaster);

    std::vector<uint64_t> loaded;
    for (size_t row = 0; row < 7; ++row) loaded.push_back(window->Table()[row].lastComm);
    QTest::mouseClick(&window->UpdateButton(), Qt::LeftButton);
    EXPECT_GT(window->Engine().outstandingRangeCommands, 0);
    for (int row = 0; row < 7; ++row) EXPECT_EQ(CellText(row, kColumnBeep), "Finding...") << row;
    ASSERT_TRUE(WaitSettled());

    std::map<int, QJsonObject> simTags = SimTagsBySlaveId();
    for (int row = 0; row < 7; ++row) {
        const CTagInfo& tag = window->Table()[static_cast<size_t>(row)];
        SCOPED_TRACE(tag.Name);
        ASSERT_TRUE(simTags.count(tag.ID));
        const QJsonObject& simTag = simTags[tag.ID];
        if (simTag["inRange"].toBool()) {
            EXPECT_TRUE(tag.Alive);
            EXPECT_EQ(tag.batADCout, simTag["battery"].toInt());
            EXPECT_EQ(tag.arssiADCout, simTag["signal"].toInt());
            EXPECT_GT(tag.lastComm, loaded[static_cast<size_t>(row)]);
            EXPECT_TRUE(CellText(row, kColumnLastComm).endsWith("second ago"))
                << CellText(row, kColumnLastComm).toStdString();
            EXPECT_TRUE(CellText(row, kColumnSignal).endsWith("dBm"));
        } else {
            // Not heard: the row keeps what it had; only the missing-tag check clears Alive.
            EXPECT_EQ(tag.lastComm, loaded[static_cast<size_t>(row)]);
        }
    }
}

TEST_F(MainDlgTest, TheBeepButtonBeepsTheTagAndThenStopsIt) {
    ASSERT_TRUE(CopyDemoData(dataPath));
    StartSim();
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(WaitStartUpStep());
    // Real time from here: the 15-second beep must outlast the look at the row and the sim.
    Control({{"cmd", "speed"}, {"speed", 1}});
    const int row = RowOf(0);
    ASSERT_GE(row, 0);
    ASSERT_EQ(CellText(row, kColumnBeep), "Beep It!");

    ClickCell(row, kColumnBeep);
    ASSERT_TRUE(WaitFor([&] {
        return CellText(row, kColumnBeep) == "Stop Beep" &&
               sim.TagState("keys")["beep"].toString() != "none";
    })) << CellText(row, kColumnBeep).toStdString()
        << " " << sim.TagState("keys")["beep"].toString().toStdString();
    EXPECT_EQ(sim.TagState("keys")["beepCount"].toInt(), 1);

    ClickCell(row, kColumnBeep);
    EXPECT_TRUE(WaitFor([&] {
        return CellText(row, kColumnBeep) == "Beep It!" &&
               sim.TagState("keys")["beep"].toString() == "none";
    }));
    // The other tags were left alone.
    EXPECT_EQ(sim.TagState("wallet")["beepCount"].toInt(), 0);
}

TEST_F(MainDlgTest, TheTagMenuFromARightClickOrSpaceRunsTheChosenCommand) {
    ASSERT_TRUE(CopyDemoData(dataPath));
    StartSim();
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    // The start-up step would re-arm the bike between its disarm and the answer.
    ASSERT_TRUE(WaitStartUpStep());
    const int bike = RowOf(4);
    ASSERT_GE(bike, 0);
    ASSERT_EQ(window->Table()[static_cast<size_t>(bike)].tagType, kTagTypeMotionDisarmed);

    // Picks `command` in the next pop-up menu that opens.
    bool menuOpened = false;
    QTimer picker;
    picker.setInterval(10);
    int wanted = 0;
    QObject::connect(&picker, &QTimer::timeout, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!popup) return;
        picker.stop();
        menuOpened = true;
        for (QAction* action : popup->actions())
            if (action->data().toInt() == wanted) popup->setActiveAction(action);
        QTest::keyClick(popup, Qt::Key_Return);
    });
    auto choose = [&](int command) {
        menuOpened = false;
        wanted = command;
        picker.start();
    };

    CTagGrid& grid = window->Grid();
    std::optional<QRect> name = grid.GetCellRect(bike, grid.Header().visualIndex(kColumnName));
    ASSERT_TRUE(name.has_value());
    choose(kTagCmdArm);
    QTest::mouseClick(grid.viewport(), Qt::RightButton, Qt::NoModifier,
                      name->center() - grid.viewport()->geometry().topLeft());
    EXPECT_TRUE(menuOpened);
    EXPECT_TRUE(WaitFor([&] {
        return sim.TagState("bike")["armed"].toObject()["mode"].toString() == "motion" &&
               window->Table()[static_cast<size_t>(bike)].tagType == kTagTypeMotionArmed;
    }));

    // Space on a selected row opens the same menu at the remembered cell.
    grid.SelectOnly(bike);
    grid.setFocus();
    choose(kTagCmdDisarm);
    QTest::keyClick(&grid, Qt::Key_Space);
    EXPECT_TRUE(menuOpened);
    EXPECT_TRUE(WaitFor([&] {
        return sim.TagState("bike")["armed"].isNull() &&
               window->Table()[static_cast<size_t>(bike)].tagType == kTagTypeMotionDisarmed;
    })) << QJsonDocument(sim.TagState("bike")).toJson().toStdString()
        << " type " << window->Table()[static_cast<size_t>(bike)].tagType << " stick "
        << QJsonDocument(sim.State()["stick"].toObject()).toJson().toStdString();
}

TEST_F(MainDlgTest, UnplugAndPlugShowTheLinkState) {
    ASSERT_TRUE(CopyDemoData(dataPath));
    StartSim();
    OpenWindow(/*watchDevices=*/true);
    ASSERT_TRUE(WaitConnected());

    Control({{"cmd", "unplug"}});
    ASSERT_TRUE(WaitFor([&] {
        return Title() == kTitleNotConnected && Status() == kStatusConnectStick;
    })) << Title().toStdString()
        << " / " << Status().toStdString();
    EXPECT_FALSE(window->Stick().IsOpen());
    EXPECT_EQ(ControlsEnabled(), std::vector<bool>(5, false));

    Control({{"cmd", "plug"}});
    ASSERT_TRUE(WaitConnected()) << Title().toStdString() << " / " << Status().toStdString();
    EXPECT_EQ(ControlsEnabled(), std::vector<bool>(5, true));

    // The stick forgot its configuration while unplugged; an update still reaches the tags.
    window->Engine().UpdateAllTags();
    ASSERT_TRUE(WaitSettled());
    EXPECT_TRUE(window->Table()[static_cast<size_t>(RowOf(0))].Alive);
}

TEST_F(MainDlgTest, AStickHeldByAnotherProgramIsReportedInUse) {
    ASSERT_TRUE(WriteOfflineDataFile(dataPath));
    StartSim();
    std::unique_ptr<CSimHidClient> holder = sim.Open();
    ASSERT_NE(holder, nullptr);
    OpenWindow();
    ASSERT_TRUE(WaitFor([&] { return Status() == kStatusStickInUse; })) << Status().toStdString();
    EXPECT_EQ(Title(), kTitleNotConnected);
    EXPECT_TRUE(window->Stick().IsInUse());
    EXPECT_FALSE(window->UpdateButton().isEnabled());
}

TEST_F(MainDlgTest, EnterRunsUpdateAndEscapeEndsWithZero) {
    ASSERT_TRUE(CopyDemoData(dataPath));
    StartSim();
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    EXPECT_TRUE(window->UpdateButton().isDefault());

    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        ASSERT_TRUE(WaitSettled());
        QSignalSpy clicked(&window->UpdateButton(), &QPushButton::clicked);
        window->Grid().setFocus();
        // Enter on the keypad carries the keypad modifier.
        QTest::keyClick(&window->Grid(), key,
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(clicked.count(), 1) << key;
        EXPECT_GT(window->Engine().outstandingRangeCommands, 0) << key;
    }
    ASSERT_TRUE(WaitSettled());

    QSignalSpy finished(window.get(), &QDialog::finished);
    QTimer::singleShot(0, window.get(), [this] {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window.get(), Qt::Key_Escape);
    });
    // A guard: a window that ignores Escape ends with a code no path uses.
    QTimer::singleShot(kWaitMs, window.get(), [this] { window->done(77); });
    EXPECT_EQ(window->exec(), 0);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(window->isVisible());

    // The window's close button ends it the same way.
    window->show();
    window->close();
    ASSERT_EQ(finished.count(), 2);
    EXPECT_EQ(finished[1][0].toInt(), 0);
}

TEST_F(MainDlgTest, TheIntervalChoiceReachesTheTagsAndIsKept) {
    ASSERT_TRUE(CopyDemoData(dataPath));
    StartSim();
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    ASSERT_EQ(window->IntervalBox().currentText(), "Manual");

    window->IntervalBox().setFocus();
    QTest::keyClick(&window->IntervalBox(), Qt::Key_Up);
    EXPECT_EQ(window->IntervalBox().currentText(), "1 Hour");
    EXPECT_EQ(window->Engine().updateIntervalSeconds, 3600);
    EXPECT_TRUE(WaitFor([&] { return sim.TagState("keys")["updateInterval"].toInt() == 60; }));
    EXPECT_TRUE(WaitFor([&] { return sim.State()["stick"].toObject()["listening"].toBool(); }));

    window.reset();
    EXPECT_EQ(LoadIni(dataPath).GetInt("Setting", "IntervalSel", -1), 5);
    OpenWindow();
    EXPECT_EQ(window->IntervalBox().currentText(), "1 Hour");
}

// Preferences the per-user store cannot take are told, not dropped unseen: they hold for this
// run only.
TEST_F(MainDlgTest, PreferencesThatCannotBeStoredAreTold) {
    ASSERT_TRUE(CopyDemoData(dataPath));
    StartSim();
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    const QString folder = QString::fromStdString(CUserStore().Folder());
    QFile::remove(folder + "/.values");
    ASSERT_TRUE(QDir().mkpath(folder + "/.values"));  // no file can be written there

    QTimer::singleShot(0, window.get(), [] {
        auto* dialog = qobject_cast<CPreferencesDlg*>(QApplication::activeModalWidget());
        if (!dialog) return;
        dialog->ThresholdBox().setValue(35);
        dialog->accept();
    });
    window->RunMenuCommand(kCmdPreferences);
    EXPECT_EQ(window->CurrentPreferences().batteryThreshold, 35);
    EXPECT_TRUE(Status().startsWith("Preferences not saved to " + folder + ": "))
        << Status().toStdString();
}

TEST_F(MainDlgTest, TheMenuButtonAndTheBackgroundPopupRunTheSameCommands) {
    ASSERT_TRUE(WriteOfflineDataFile(dataPath));
    // The commands' own windows are looked at and closed below.
    closer.reset();
    OpenWindow();
    ASSERT_TRUE(WaitForTitle(kTitleNotConnected));
    auto* button = window->findChild<QToolButton*>();
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->menu(), nullptr);
    const MenuItems expected = {{0xE100, "Create Skyledger &Account"},
                                {0xE101, "Update Skyledger &Account"},
                                {0, ""},
                                {0xE140, "&Version Info"},
                                {0xE10A, "Check &Update"},
                                {0, ""},
                                {0xE103, "Migrate &Wireless Configuration"},
                                {0, ""},
                                {0xE104, QString::fromUtf8("&Preferences\u2026")}};
    EXPECT_EQ(Describe(button->menu()), expected);

    // What a command did: the status text and the title of any window it opened (closed again).
    auto effectOf = [this](const std::function<void()>& run) {
        window->StatusBar().showMessage("before");
        QString opened;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal != window.get()) {
                opened = modal->windowTitle();
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
                else
                    modal->close();
            }
        });
        closer.start(20);
        run();
        return Status() + " | " + opened;
    };

    // A right click on the background, outside the list.
    const QPoint background(window->Grid().geometry().center().x(),
                            window->Grid().geometry().top() - 2);
    ASSERT_FALSE(window->Grid().geometry().contains(background));
    for (const auto& [command, text] : expected) {
        if (command == 0) continue;
        SCOPED_TRACE(text.toStdString());
        QAction* action = nullptr;
        for (QAction* a : button->menu()->actions())
            if (a->data().toInt() == command) action = a;
        ASSERT_NE(action, nullptr);
        const QString fromButton = effectOf([&] { action->trigger(); });
        // The version check only asks the service; its answer comes later, if at all.
        if (command != 0xE10A) {
            EXPECT_NE(fromButton, "before | ");
        }

        MenuItems popupItems;
        const QString fromPopup = effectOf([&] {
            QTimer::singleShot(0, window.get(), [&, command = command] {
                auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!popup) return;
                popupItems = Describe(popup);
                for (QAction* a : popup->actions())
                    if (a->data().toInt() == command) popup->setActiveAction(a);
                QTest::keyClick(popup, Qt::Key_Return);
            });
            QContextMenuEvent event(QContextMenuEvent::Mouse, background,
                                    window->mapToGlobal(background));
            QApplication::sendEvent(window.get(), &event);
        });
        EXPECT_EQ(popupItems, expected);
        EXPECT_EQ(fromPopup, fromButton);
    }

    // Inside the list the list has its own menus: the window's pop-up does not open.
    window->StatusBar().showMessage("before");
    QContextMenuEvent inList(QContextMenuEvent::Mouse, window->Grid().geometry().center(),
                             window->mapToGlobal(window->Grid().geometry().center()));
    QApplication::sendEvent(window.get(), &inList);
    EXPECT_EQ(Status(), "before");
}

TEST_F(MainDlgTest, TinyWindowSizesNeverFailAndTheListFillsTheMiddle) {
    ASSERT_TRUE(CopyDemoData(dataPath));
    OpenWindow();
    ASSERT_TRUE(WaitForTitle(kTitleNotConnected));
    const QSize sizes[] = {{0, 0}, {1, 1}, {14, 75}, {13, 74}, {300, 20}, {20, 300}, {60, 90}};
    for (QSize size : sizes) {
        window->resize(size);
        QApplication::processEvents();
        EXPECT_FALSE(window->grab().isNull()) << size.width() << "x" << size.height();
        EXPECT_GE(window->Grid().width(), 0);
        EXPECT_GE(window->Grid().height(), 0);
    }
    // The list itself at nothing.
    window->Grid().resize(0, 0);
    window->Grid().repaint();
    window->Grid().AdaptToSize();

    window->resize(760, 420);
    QApplication::processEvents();
    const QRect list = window->Grid().geometry();
    const QRect update = window->UpdateButton().geometry();
    const QRect status = window->StatusBar().geometry();
    EXPECT_EQ(list.left(), 7);
    EXPECT_EQ(list.width(), window->width() - 14);
    EXPECT_GT(list.top(), update.bottom());
    EXPECT_LE(list.top() - update.bottom(), 16);
    EXPECT_LT(list.bottom(), status.top());
    EXPECT_LE(status.top() - list.bottom(), 16);
    EXPECT_EQ(status.bottom(), window->height() - 1);
}

TEST_F(MainDlgTest, OpenAutomaticallyWithNoStickEndsTheWindowAfterTheSearch) {
    CUserStore store;
    ASSERT_EQ(store.Create(), 0);
    ASSERT_EQ(store.SetDword("autoOpen", 1), 0);
    ASSERT_TRUE(WriteOfflineDataFile(dataPath));
    OpenWindow();
    EXPECT_TRUE(window->AutoOpenBox().isChecked());
    QTimer::singleShot(kWaitMs, window.get(), [this] { window->done(77); });
    EXPECT_EQ(window->exec(), 0);
    // It ended without telling the user anything.
    EXPECT_EQ(Status(), kStatusFindingUsb);
}

TEST_F(MainDlgTest, OpenAutomaticallyWithAStickKeepsTheWindow) {
    CUserStore store;
    ASSERT_EQ(store.Create(), 0);
    ASSERT_EQ(store.SetDword("autoOpen", 1), 0);
    ASSERT_TRUE(WriteOfflineDataFile(dataPath));
    StartSim();
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainDlgTest, TickingOpenAutomaticallyClosesOnlyAtTheNextFailedSearch) {
    ASSERT_TRUE(WriteOfflineDataFile(dataPath));
    OpenWindow(/*watchDevices=*/true);
    EXPECT_FALSE(window->AutoOpenBox().isChecked());
    ASSERT_TRUE(WaitFor([&] { return Status() == kStatusConnectStick; }));

    QTest::mouseClick(&window->AutoOpenBox(), Qt::LeftButton);
    EXPECT_TRUE(window->AutoOpenBox().isChecked());
    uint32_t stored = 0;
    EXPECT_EQ(CUserStore().GetDword("autoOpen", &stored), CUserReadResult::Ok);
    EXPECT_EQ(stored, 1u);
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());

    // Something arrives that is no stick: the search fails and the window ends itself.
    QSignalSpy finished(window.get(), &QDialog::finished);
    ASSERT_TRUE(WriteFile(env.SimDir() + "/other.hid", "not a socket"));
    ASSERT_TRUE(WaitFor([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished[0][0].toInt(), 0);

    // Unticking is stored too.
    window.reset();
    OpenWindow();
    EXPECT_TRUE(window->AutoOpenBox().isChecked());
    QTest::mouseClick(&window->AutoOpenBox(), Qt::LeftButton);
    EXPECT_EQ(CUserStore().GetDword("autoOpen", &stored), CUserReadResult::Ok);
    EXPECT_EQ(stored, 0u);
}

TEST_F(MainDlgTest, TheOpenedStickStartsListeningForTheArmedSensor) {
    ASSERT_TRUE(CopyDemoData(dataPath));
    StartSim();
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    // Timer 2, three seconds after the stick opened, re-arms the armed garage door and listens.
    EXPECT_TRUE(WaitFor([&] { return sim.State()["stick"].toObject()["listening"].toBool(); }));
    EXPECT_EQ(sim.TagState("garage")["armed"].toObject()["mode"].toString(), "door");
}

}  // namespace
}  // namespace kestrova::test

namespace kestrova::test {
namespace {

// A termination request while a box is open ends the box and then the window, which then
// shuts down as on any close.
TEST_F(MainDlgTest, TerminationEndsAnOpenBoxAndThenTheWindow) {
    ASSERT_TRUE(CopyDemoData(dataPath));
    StartSim();
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    closer.reset();  // this test's box must stay until the termination ends it

    bool boxEnded = false;
    QTimer::singleShot(0, window.get(), [&] {
        QTimer::singleShot(50, window.get(), [&] { window->Terminate(); });
        QMessageBox box(QMessageBox::Warning, "Oops...", "a question",
                        QMessageBox::Yes | QMessageBox::No, window.get());
        box.exec();
        boxEnded = true;
    });
    QTimer::singleShot(kWaitMs, window.get(), [this] { window->done(77); });
    EXPECT_EQ(window->exec(), 0);
    EXPECT_TRUE(boxEnded);
    EXPECT_TRUE(window->IsTerminating());
}

// A termination while a tag's menu is open (the menu runs a loop of its own) closes the menu and
// then the window, and the close saves what was changed since the last flush.
TEST_F(MainDlgTest, TerminationClosesAnOpenMenuAndThenSavesTheWindow) {
    ASSERT_TRUE(CopyDemoData(dataPath));
    StartSim();
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(WaitStartUpStep());
    closer.reset();
    // As an edit in the list leaves it: in the record only, until a save.
    ASSERT_TRUE(window->Grid().Model().SetCellText(0, kColName, "Renamed before the end"));

    QTimer whenOpen;
    QObject::connect(&whenOpen, &QTimer::timeout, window.get(), [&] {
        if (!QApplication::activePopupWidget()) return;
        whenOpen.stop();
        window->Terminate();
    });
    whenOpen.start(10);
    QTimer::singleShot(0, window.get(), [&] { ClickCell(0, kColSignal); });
    bool guardClosedIt = false;
    QTimer::singleShot(kWaitMs, window.get(), [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            guardClosedIt = true;
            popup->close();
        }
    });
    EXPECT_EQ(window->exec(), 0);
    EXPECT_FALSE(guardClosedIt);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    window.reset();
    EXPECT_TRUE(ReadFile(dataPath).contains("Name=Renamed before the end\r\n"));
}

// A stick that reports far faster than the window takes them while its thread is busy: what waits
// is bounded, the rest is dropped and counted, and the window catches up once it runs again.
TEST_F(MainDlgTest, AFloodingStickWaitsBoundedAndTheWindowCatchesUp) {
    WriteFile(dataPath, QByteArray::fromStdString(DataFileWithTags(1, kTagTypeBeeper)));
    CFakeSimStick fake(env.SimDir().toStdString(), "stick0", {"HID\\VID_04D8&PID_018D&REV_0100"});
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    const CStickInbox& inbox = window->StickInbox();
    const size_t limit = inbox.capacity();
    const uint64_t handledBefore = window->StickMessagesHandled();
    const uint64_t droppedBefore = inbox.Dropped();

    const size_t flood = 3 * limit;
    const InReport report = BuildEvent({0, kEventReportIn, 170, 140}, std::nullopt);
    for (size_t i = 0; i < flood; ++i) ASSERT_TRUE(fake.SendReport(report));
    // This thread runs no events meanwhile; wait for the I/O thread to have read them all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (inbox.size() + (inbox.Dropped() - droppedBefore) < flood &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(inbox.size(), limit);
    EXPECT_EQ(inbox.Dropped() - droppedBefore, flood - limit);

    const CTagInfo before = window->Table()[0];
    ASSERT_TRUE(WaitFor([&] {
        return inbox.size() == 0 && window->StickMessagesHandled() >= handledBefore + limit;
    }));
    // Nothing was listening: these events answered no request, so they change no record.
    EXPECT_EQ(window->Table()[0], before);
}

}  // namespace
}  // namespace kestrova::test
