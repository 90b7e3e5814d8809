// The window with the tray: closing hides it while the engine and the stick go on, Quit asks
// while a sensor is armed, and without a tray the window ends as it always did. Also the tray's
// summary and state, the rows' notes, Acknowledge and the Preferences dialog.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QSpinBox>
#include <QTimer>
#include <QtTest/QTest>
#include <memory>
#include <vector>

#include "desktop/tray/Tray.h"
#include "stick/StickLinkController.h"
#include "store/Preferences.h"
#include "store/UserStore.h"
#include "tests/support/EngineFakes.h"
#include "tests/support/MainTestSupport.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/SimStick.h"
#include "ui/grid/TagGrid.h"
#include "ui/grid/TagGridModel.h"
#include "ui/main/MainDlg.h"
#include "ui/preferences/PreferencesDlg.h"

namespace kestrova::test {
namespace {

// Initialising this at namespace scope registers the Qt application without a call from any test;
// the pointer itself is not used.
[[maybe_unused]] const auto* const kQtEnvironment = AddQtApplicationEnvironment("test_tray");

// Matches the full text exactly and looks at the menu's own entries, not inside submenus. Returns
// null when nothing matches.
QAction* MenuAction(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Runs a real main window and tray icon against a simulated stick. Open wires the two together,
// and Run plays a list of steps inside the window's event loop.
class TrayWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(env.IsValid());
        // The private environment is applied before the data file is copied and the simulator
        // started. A failed assertion here makes googletest skip the test body.
        env.Apply();
        ASSERT_TRUE(CopyDemoData(env.FilePath("Kestrova.data")));
        ASSERT_TRUE(StartSim(sim, DemoScenario(), 0.01, env.SimDir()));
    }
    void TearDown() override {
        // The tray was built on the window's engine and its hooks use the window, so it has to go
        // first.
        tray.reset();
        window.reset();
    }
    void Open(bool trayThere) {
        MainDlgOptions options = QuietWindowOptions(env.FilePath("Kestrova.data"), env);
        auto player = std::make_unique<CCountingSound>();
        // The window takes ownership of the player with the options, so the plain pointer is taken
        // before the move. It is valid just as long as the window.
        sound = player.get();
        options.sound = std::move(player);
        window = std::make_unique<CMainDlg>(std::move(options));
        TrayHooks hooks;
        hooks.showWindow = [this] { window->ShowFromTray(); };
        hooks.quit = [this] { window->QuitFromTray(); };
        // Stands in for the question box: the text is kept for checking and the prepared answer is
        // returned at once, so nothing blocks.
        hooks.confirm = [this](const QString& question) {
            questions << question;
            return answer;
        };
        // The test decides whether there is a tray, so the result does not depend on the desktop
        // it runs on.
        hooks.trayAvailable = [trayThere] { return trayThere; };
        tray = std::make_unique<CTrayIcon>(window->Engine(), std::move(hooks));
        // The window asks the tray again at the time of closing, so a later SetKeepWatching still
        // takes effect.
        window->SetHideOnClose([this] { return tray->KeepsWatching(); });
        window->SetTrayAvailable([this] { return tray->Available(); });
        window->show();
        ASSERT_TRUE(WaitFor([&] { return window->windowTitle() == kTitleConnected; }));
        // The start-up step (interval, re-arming) is through before a test works the rows.
        ASSERT_TRUE(WaitFor([&] {
            return sim.State()["stick"].toObject()["listening"].toBool() &&
                   window->Table().PendingCount() == 0 &&
                   window->Engine().outstandingRangeCommands == 0;
        }));
    }
    // Runs the window's loop with each step in a turn of its own; returns exec's code.
    int Run(std::vector<std::function<void()>> steps) {
        steps_ = std::move(steps);
        next_ = 0;
        QTimer::singleShot(0, window.get(), [this] { NextStep(); });
        // A guard: a window that never ends gives a code no path uses.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, window.get(), [this] { window->done(77); });
        // Longer than several single waits, so a step that uses up its WaitFor limit fails by
        // itself before the guard ends the loop.
        guard.start(3 * kWaitMs);
        return window->exec();
    }
    // The next step is queued after the current one has returned, so a step that waits in a nested
    // loop is not overtaken by its successor. The bounds check makes the extra turn after the last
    // step harmless.
    void NextStep() {
        if (next_ >= steps_.size()) return;
        steps_[next_++]();
        QTimer::singleShot(0, window.get(), [this] { NextStep(); });
    }
    int ArmedCount() {
        int armed = 0;
        // The comparison adds 1 for an armed record and 0 for another.
        for (const CTagInfo& record : window->Table().records())
            armed += record.tagType == kTagTypeMotionArmed;
        return armed;
    }

    // Members are destroyed in reverse order, so the environment outlives the simulator, the
    // window and the tray that run in it.
    CPrivateEnvironment env;
    CSimProcess sim;
    CCountingSound* sound = nullptr;
    std::unique_ptr<CMainDlg> window;
    std::unique_ptr<CTrayIcon> tray;
    QStringList questions;
    bool answer = false;
    std::vector<std::function<void()>> steps_;
    size_t next_ = 0;
};

TEST_F(TrayWindowTest, WithATrayClosingAndEscapeHideTheWindowWhileTheStickWatchesOn) {
    Open(/*trayThere=*/true);
    ASSERT_GT(ArmedCount(), 0) << "the demo fleet has an armed sensor";
    // The steps hide the window by closing, bring it back, hide it with Escape, refuse one Quit
    // and confirm the second. The hidden state carries over from one step to the next, so their
    // order matters.
    const int code = Run({
        [this] {
            window->close();
            EXPECT_FALSE(window->isVisible());
            EXPECT_TRUE(window->IsHiddenToTray());
            EXPECT_TRUE(window->Stick().IsOpen());
            // The engine answers the tray's commands while hidden.
            QAction* update = MenuAction(tray->Menu(), "Update");
            ASSERT_NE(update, nullptr);
            update->trigger();
            // The count rises as soon as the command is triggered and falls back to 0 when the
            // answers are in, which shows that the engine and stick really work while hidden.
            EXPECT_GT(window->Engine().outstandingRangeCommands, 0);
            EXPECT_TRUE(WaitFor([&] { return window->Engine().outstandingRangeCommands == 0; }));
            MenuAction(tray->Menu(), "Show Kestrova")->trigger();
        },
        [this] {
            EXPECT_TRUE(WaitFor([&] { return window->isVisible(); }));
            EXPECT_FALSE(window->IsHiddenToTray());
            QTest::keyClick(window.get(), Qt::Key_Escape);
            EXPECT_FALSE(window->isVisible());
            EXPECT_TRUE(window->IsHiddenToTray());
        },
        [this] {
            // Quit asks while a sensor is armed; No keeps watching.
            answer = false;
            MenuAction(tray->Menu(), "Quit")->trigger();
            EXPECT_EQ(questions.size(), 1);
            EXPECT_TRUE(window->IsHiddenToTray());
            EXPECT_TRUE(window->Stick().IsOpen());
        },
        [this] {
            answer = true;
            tray->Quit();
        },
    });
    // 0 is the code of a regular end. If the confirmed Quit had not ended the loop, the guard
    // would have returned 77.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(questions.size(), 2);
    EXPECT_TRUE(questions.value(0).contains("armed")) << questions.value(0).toStdString();
    // Quitting also clears the hidden state, although the window was in the tray when Quit was
    // confirmed.
    EXPECT_FALSE(window->IsHiddenToTray());
}

TEST_F(TrayWindowTest, WithoutATrayOrWithTheOptionOffClosingEndsTheWindowAsBefore) {
    // Each pass leaves out one of the two conditions: the first has the option on but no tray, the
    // second a tray but the option off.
    for (bool trayThere : {false, true}) {
        SCOPED_TRACE(trayThere);
        questions.clear();
        Open(trayThere);
        tray->SetKeepWatching(!trayThere);  // no tray: the option alone does nothing
        EXPECT_FALSE(tray->KeepsWatching());
        // A window that merely hid would keep its loop running until the guard returned 77, so the
        // 0 shows that closing ended it.
        EXPECT_EQ(Run({[this] { window->close(); }}), 0);
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(window->IsHiddenToTray());
        // The next Open replaces the window first, and the old tray would then still refer to the
        // destroyed one.
        tray.reset();
        window.reset();
    }
}

TEST_F(TrayWindowTest, NotAnsweringRowsAcknowledgeAndPreferences) {
    Open(/*trayThere=*/false);
    CTagGridModel& model = window->Grid().Model();
    const QString before = model.GetCellText(0, kColLastComm);
    window->Engine().health.NoAnswer(0);
    EXPECT_TRUE(model.GetCellToolTip(0, kColName).startsWith("No answer at "))
        << model.GetCellToolTip(0, kColName).toStdString();
    EXPECT_TRUE(model.GetCellText(0, kColLastComm).endsWith(" (no answer)"));
    // Heard again (an update reaches every demo tag): the mark goes.
    window->Engine().UpdateAllTags();
    ASSERT_TRUE(WaitFor([&] { return !model.GetCellText(0, kColLastComm).contains("no answer"); }));

    // Ctrl+K acknowledges. The sound has to be stopped exactly once more, and the sensors checked
    // below stay armed: acknowledging silences an alert and does not disarm.
    const int stops = sound->stops;
    QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(sound->stops, stops + 1);
    EXPECT_GT(ArmedCount(), 0);

    // The dialog's choices are stored and take effect; the tray option cannot change here.
    std::vector<Preferences> told;
    window->SetPreferencesListener([&](const Preferences& p) { told.push_back(p); });
    // Queued before the menu command, which opens a modal dialog and does not return until it is
    // closed.
    QTimer::singleShot(0, window.get(), [] {
        auto* dialog = qobject_cast<CPreferencesDlg*>(QApplication::activeModalWidget());
        if (!dialog) return;
        EXPECT_FALSE(dialog->KeepWatchingBox().isEnabled());
        dialog->ThresholdBox().setValue(35);
        dialog->QuietBox().setChecked(true);
        dialog->accept();
    });
    window->RunMenuCommand(kCmdPreferences);
    // Accepting the dialog reports the new preferences once, as one complete set, not once per
    // changed field.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].batteryThreshold, 35);
    EXPECT_TRUE(told[0].quiet.enabled);
    // The box was disabled, so its stored value has to come through unchanged and not turn into
    // false because there is no tray.
    EXPECT_TRUE(told[0].keepWatchingInTray);
    EXPECT_EQ(window->Engine().health.BatteryThreshold(), 35);
    // Reads the preferences back through a new store object, so the values must really have been
    // saved and not just passed to the listener.
    EXPECT_EQ(LoadPreferences(CUserStore()), told[0]);
}

TEST(TrayStateTest, ATrayThatComesUpAfterTheStartNeverHidesTheWindow) {
    CEngineRig rig;
    bool trayThere = false;
    TrayHooks hooks;
    hooks.trayAvailable = [&] { return trayThere; };
    CTrayIcon tray(rig.engine, std::move(hooks));
    // With the option on, just the missing tray can make KeepsWatching false.
    tray.SetKeepWatching(true);
    // The availability changes after the icon was constructed; the answer from the start has to go
    // on counting.
    trayThere = true;
    // There is no icon to bring a hidden window back: closing must end it as without a tray.
    EXPECT_FALSE(tray.KeepsWatching());
}

// The state drives the icon and the summary the text, and they can differ: acknowledging an open
// door brings the icon back to all well while the text still counts the door. A missing tag stays
// visible in both.
TEST(TrayStateTest, TheIconAndTheSummaryFollowTheFleet) {
    struct Case {
        const char* what;
        std::function<void(CEngineRig&)> change;
        TrayState state;
        QString summary;
    };
    const std::vector<Case> cases = {
        {"all well", [](CEngineRig&) {}, TrayState::AllWell, "3 tags, stick connected"},
        {"no stick", [](CEngineRig& r) { r.stick.open = false; }, TrayState::NotConnected,
         "3 tags, stick not connected"},
        {"door open",
         [](CEngineRig& r) {
             // Tag() takes the tag's id, while the alert takes its position in the table: the tag
             // with id 2 is at position 1.
             r.Tag(2).fired = true;
             r.engine.RaiseMotionAlert(1);
         },
         TrayState::Alert, "3 tags, 1 door open, stick connected"},
        {"door open, acknowledged",
         [](CEngineRig& r) {
             r.Tag(2).fired = true;
             r.engine.RaiseMotionAlert(1);
             r.engine.AcknowledgeAlerts();
         },
         TrayState::AllWell, "3 tags, 1 door open, stick connected"},
        {"missing, acknowledged",
         [](CEngineRig& r) {
             r.Tag(3).Alive = false;
             r.engine.RaiseMissingAlert(2);
             r.engine.AcknowledgeAlerts();
         },
         TrayState::TagMissing, "3 tags, 1 missing, stick connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each row, so alerts and acknowledgements do not carry over.
        CEngineRig r;
        r.stick.open = true;
        r.AddTag(1);
        r.AddTag(2, kTagTypeMotionArmed);
        r.AddTag(3);
        // The middle sensor watches a door, which the rows with an open door rely on.
        r.Tag(2).motion.hmc_doormode = true;
        c.change(r);
        EXPECT_EQ(TrayStateOf(r.engine), c.state);
        EXPECT_EQ(TraySummary(r.engine).toStdString(), c.summary.toStdString());
    }
    CEngineRig r;
    r.AddTag(1);
    // An empty question means there is nothing to ask before quitting. With two armed sensors
    // among three tags, the text counts 2.
    EXPECT_TRUE(ArmedQuitQuestion(r.engine).isEmpty());
    r.AddTag(2, kTagTypeMotionArmed);
    r.AddTag(3, kTagTypeMotionArmed);
    EXPECT_TRUE(ArmedQuitQuestion(r.engine).startsWith("2 sensors are armed."));
}

}  // namespace
}  // namespace kestrova::test
