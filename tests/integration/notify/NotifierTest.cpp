// The notifier against a stand-in notification server on the test's own session bus: which
// event gives which notification, replacing, actions and quiet hours.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QVariantMap>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/notify/Notifier.h"
#include "model/TagInfo.h"
#include "tests/support/EngineFakes.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PrivateEnvironment.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestFiles.h"

namespace kestrova::test {
namespace {

// Drives the desktop notifier from engine events and checks the Notify calls that reach a
// recording server on a private D-Bus daemon. A case starts the server if it wants one, adds its
// tags, starts the notifier and then raises events through CallsOf, which returns just the calls
// that event caused. The way back is the server emitting ActionInvoked or NotificationClosed,
// after which the test waits for the effect. Server and test share one thread, so what crosses the
// bus needs the event loop to run: tests wait with WaitFor instead of blocking.
[[maybe_unused]] const auto* const kQtEnvironment = AddQtApplicationEnvironment("test_notify");

struct NotifyCall {
    uint replaces = 0;
    QString summary, body;
    QStringList actions;
    int urgency = -1;
    int expire = 0;
    uint id = 0;
};

// Records every Notify and answers with fresh ids (or the replaced one), as a server does.
class CNotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList capabilities{"actions", "body"};
    std::vector<NotifyCall> calls;

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities; }
    // Qt derives the D-Bus signature from these parameter types, so they have to stay as the
    // standard interface has them or calls no longer find the slot. The unnamed strings,
    // application name and icon, are not recorded.
    uint Notify(const QString&, uint replaces, const QString&, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int expire) {
        // With replaces 0 the call takes a new id: 100, then 101. With replaces 100 the answer is
        // 100 again and next_ does not move.
        NotifyCall call{replaces,
                        summary,
                        body,
                        actions,
                        hints.value("urgency", -1).toInt(),
                        expire,
                        replaces ? replaces : next_++};
        calls.push_back(call);
        return call.id;
    }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    uint next_ = 100;
};

class NotifierTest : public ::testing::Test {
protected:
    // Gives the case its own bus before anything can ask for the session bus: Qt connects to it on
    // first use and keeps that connection, so the address in the environment has to be right by
    // then.
    void SetUp() override {
        ASSERT_TRUE(env.IsValid());
        if (!CPrivateBus::Installed())
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(bus.Start(env.ChildEnvironment(), env.FilePath("bus")));
        // Each case runs in a process of its own: the program's session bus is this one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().toUtf8());
        // Quiet hours are local time. With UTC the hours given to SetTime are the hours the
        // notifier sees, whatever the machine's zone.
        setenv("TZ", "UTC", 1);
        tzset();
        serverBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus.Address(), "notification-server"));
        ASSERT_TRUE(serverBus->isConnected());
    }
    // Also runs after SetUp skipped or failed, when serverBus may still be null. The notifier goes
    // first, while the bus it talks to is still up.
    void TearDown() override {
        notifier.reset();
        if (serverBus) QDBusConnection::disconnectFromBus("notification-server");
    }
    // The object is registered before the name, so a client that sees the service appear can
    // already call it.
    void StartServer() {
        ASSERT_TRUE(serverBus->registerObject(
            kNotificationsPath, &server,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(serverBus->registerService(kNotificationsService));
    }
    void StartNotifier(const Preferences& preferences = {}) {
        notifier = std::make_unique<CDesktopNotifier>(r.engine);
        notifier->SetPreferences(preferences);
        ASSERT_TRUE(notifier->Start());
        ASSERT_TRUE(WaitFor([&] { return notifier->Ready(); }));
    }
    // Runs `event` and returns the Notify calls it gave, once each has its answer.
    std::vector<NotifyCall> CallsOf(const std::function<void()>& event) {
        // The calls before the event are counted and the rest copied out afterwards. Waiting for
        // Idle matters most where no call is expected: without it an empty result could just be an
        // early look.
        const size_t before = server.calls.size();
        event();
        EXPECT_TRUE(WaitFor([&] { return notifier->Idle(); }));
        return {server.calls.begin() + static_cast<std::ptrdiff_t>(before), server.calls.end()};
    }
    // A call through `connection` answered: the bus has passed on all it sent before.
    void RoundTrip(QDBusConnection connection) {
        // Asynchronous because the server answers from this same thread: a blocking call would
        // wait for a reply that cannot be made.
        QDBusPendingCall call = connection.asyncCall(QDBusMessage::createMethodCall(
            kNotificationsService, kNotificationsPath, kNotificationsInterface, "GetCapabilities"));
        EXPECT_TRUE(WaitFor([&] { return call.isFinished(); }));
    }
    void Invoke(uint id, const QString& key, QDBusConnection& from) {
        QDBusMessage signal = QDBusMessage::createSignal(kNotificationsPath,
                                                         kNotificationsInterface, "ActionInvoked");
        signal << id << key;
        ASSERT_TRUE(from.send(signal));
    }
    // A reading the list shows as `percent`, taken now.
    void Reading(size_t index, int percent) {
        r.clock.AdvanceSeconds(60);
        CTagInfo& record = r.table[index];
        // Tries raw counts from 255 down and stops at the first whose percentage reaches the
        // wanted one. The record is changed in place, as BatteryPercent reads it from there; if no
        // count reached the percentage it would stay at 1.
        for (int adc = 255; adc > 0; --adc) {
            record.batADCout = adc;
            if (BatteryPercent(record) >= percent) break;
        }
        record.lastComm = r.clock.now;
        r.engine.events.TagChanged(index);
    }
    // The constant is a midnight in UTC, in Unix seconds, so 7:00 adds 25200 to it before the
    // change to file time ticks. Every call lands on the same day: 6:59 set after 23:10 turns the
    // clock back.
    void SetTime(int hour, int minute) {
        r.clock.now = kFileTimeUnixEpoch +
                      (1699920000ULL + hour * 3600ULL + minute * 60ULL) * kFileTimeTicksPerSecond;
    }

    // Members go in reverse order: the notifier before the engine it was given, the server and its
    // connection before the bus, and the bus before the environment that has its directory.
    CPrivateEnvironment env;
    CPrivateBus bus;
    std::unique_ptr<QDBusConnection> serverBus;
    CNotificationServer server;
    CEngineRig r;
    std::unique_ptr<CDesktopNotifier> notifier;
};

const QStringList kAlarmActions = {"acknowledge", "Acknowledge", "stop_beep", "Stop Beep",
                                   "reset",       "Reset",       "show",      "Show"};
const QStringList kShowOnly = {"show", "Show"};

// The cases share one notifier and run in order. Back in range needs the missing alert before it,
// and plugged back needs the unplugged stick.
TEST_F(NotifierTest, EachEventGivesOneNotificationWithItsSummaryUrgencyAndActions) {
    StartServer();
    const size_t door = r.AddTag(5, kTagTypeMotionArmed);
    const size_t motion = r.AddTag(6, kTagTypeMotionArmed);
    const size_t beeper = r.AddTag(7);
    r.table[door].Name = "Garage";
    // Both sensors are armed for motion; this flag alone makes the first one speak of a door.
    r.table[door].motion.hmc_doormode = true;
    r.table[motion].Name = "Hall";
    r.table[beeper].Name = "Keys";
    StartNotifier();

    struct Case {
        const char* what;
        std::function<void()> event;
        QString summary;
        int urgency;
        QStringList actions;
    };
    const std::vector<Case> cases = {
        {"door opened",
         [&] {
             r.table[door].fired = true;
             r.engine.RaiseMotionAlert(door);
         },
         "Door opened: Garage", 2, kAlarmActions},
        {"door closed",
         [&] {
             r.table[door].fired = false;
             r.engine.RaiseMotionAlert(door);
         },
         "Door closed: Garage", 1, kAlarmActions},
        {"motion", [&] { r.engine.RaiseMotionAlert(motion); }, "Motion: Hall", 2, kAlarmActions},
        {"missing",
         [&] {
             r.table[beeper].Alive = false;
             r.engine.RaiseMissingAlert(beeper);
         },
         "Tag missing: Keys", 2, kShowOnly},
        {"back in range",
         [&] {
             r.table[beeper].Alive = true;
             // An index one past the last tag stands for the whole list, so the notifier has to
             // find the returned tag by itself.
             r.engine.events.TagChanged(r.table.size());
         },
         "Back in range: Keys", 1, kShowOnly},
        {"battery low",
         [&] {
             r.engine.events.TagChanged(beeper);
             Reading(beeper, 12);
         },
         "Battery low: Keys", 1, kShowOnly},
        {"stick unplugged",
         [&] {
             // Puts the link up first, so that losing it is a change. The stick's first appearance
             // must not be announced, as one call in total is expected.
             r.engine.events.LinkChanged(true);
             r.engine.events.LinkChanged(false);
         },
         "Stick unplugged", 2, kShowOnly},
        {"stick plugged back", [&] { r.engine.events.LinkChanged(true); }, "Stick plugged back in",
         1, kShowOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<NotifyCall> calls = CallsOf(c.event);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].summary, c.summary);
        EXPECT_EQ(calls[0].urgency, c.urgency);
        EXPECT_EQ(calls[0].actions, c.actions);
        // Alarms stay until dismissed.
        EXPECT_EQ(calls[0].expire, c.urgency == 2 ? 0 : -1);
    }
    // A redraw that changes nothing tells nothing.
    EXPECT_TRUE(CallsOf([&] { r.engine.events.TagChanged(r.table.size()); }).empty());
}

TEST_F(NotifierTest, ATagsNextStateReplacesItsNotificationAndOtherTagsGetTheirOwn) {
    StartServer();
    const size_t a = r.AddTag(5, kTagTypeMotionArmed);
    const size_t b = r.AddTag(6, kTagTypeMotionArmed);
    r.table[a].motion.hmc_doormode = true;
    StartNotifier();

    r.table[a].fired = true;
    const auto opened = CallsOf([&] { r.engine.RaiseMotionAlert(a); });
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].replaces, 0u);
    const auto other = CallsOf([&] { r.engine.RaiseMotionAlert(b); });
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].replaces, 0u);
    EXPECT_NE(other[0].id, opened[0].id);

    // Two changes in a row: each goes out, the second replacing the first.
    r.table[a].fired = false;
    // The alerts are raised back to back, with no wait for the first answer between them. Each
    // must still go out, and the server answers a replacement with the same id, so both name the
    // first notification.
    const auto closed = CallsOf([&] {
        r.engine.RaiseMotionAlert(a);
        r.table[a].fired = true;
        r.engine.RaiseMotionAlert(a);
    });
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0].replaces, opened[0].id);
    EXPECT_EQ(closed[1].replaces, opened[0].id);

    // Closed by the user: the next one is new.
    emit server.NotificationClosed(opened[0].id, 2);
    // The signal went out before the server answered the round trip; it is in by the next one.
    RoundTrip(QDBusConnection::sessionBus());
    QCoreApplication::processEvents();
    const auto again = CallsOf([&] { r.engine.RaiseMotionAlert(a); });
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].replaces, 0u);
}

TEST_F(NotifierTest, ActionsRunOnTheTagOfTheirNotificationAndOnlyFromTheServer) {
    StartServer();
    const size_t a = r.AddTag(5, kTagTypeMotionArmed);
    const size_t b = r.AddTag(6, kTagTypeMotionArmed);
    r.table[a].motion.hmc_beep_pc = true;
    StartNotifier();
    const auto first = CallsOf([&] { r.engine.RaiseMotionAlert(a); });
    const auto second = CallsOf([&] { r.engine.RaiseMotionAlert(b); });
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    r.stick.Take();

    // Another program on the bus cannot act as the server: its signal, routed before the
    // server's own, runs nothing.
    QDBusConnection intruder = QDBusConnection::connectToBus(bus.Address(), "intruder");
    Invoke(first[0].id, "reset", intruder);
    RoundTrip(intruder);
    // Ids the notifier never got are somebody else's.
    emit server.ActionInvoked(4242, "reset");
    // Sent on the same connection after the unknown id, so once its command shows up the earlier
    // signal has been dealt with. SentTags writes command and slave id: 0x49 to tag 6, the tag of
    // the second notification.
    emit server.ActionInvoked(second[0].id, "stop_beep");
    ASSERT_TRUE(WaitFor([&] { return !r.stick.sent.empty(); }));
    EXPECT_EQ(r.SentTags(), (std::vector<std::string>{"0x49@6"}));
    QDBusConnection::disconnectFromBus("intruder");

    // Reset ends the fired state of that sensor only.
    r.table[a].fired = true;
    r.table[b].fired = true;
    emit server.ActionInvoked(first[0].id, "reset");
    ASSERT_TRUE(WaitFor([&] { return !r.table[a].fired; }));
    EXPECT_TRUE(r.table[b].fired);

    const int stops = r.sound.stops;
    emit server.ActionInvoked(first[0].id, "acknowledge");
    ASSERT_TRUE(WaitFor([&] { return r.sound.stops > stops; }));
    EXPECT_EQ(r.table[a].tagType, kTagTypeMotionArmed);

    QSignalSpy shown(notifier.get(), &CDesktopNotifier::ShowRequested);
    emit server.ActionInvoked(first[0].id, "show");
    ASSERT_TRUE(WaitFor([&] { return shown.count() == 1; }));
}

TEST_F(NotifierTest, AServerWithoutActionsGetsNoneAndNoServerIsNoFailure) {
    server.capabilities = {"body"};
    StartServer();
    const size_t a = r.AddTag(5, kTagTypeMotionArmed);
    StartNotifier();
    const auto calls = CallsOf([&] { r.engine.RaiseMotionAlert(a); });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].actions.isEmpty());

    serverBus->unregisterService(kNotificationsService);
    CDesktopNotifier alone(r.engine);
    ASSERT_TRUE(alone.Start());
    ASSERT_TRUE(WaitFor([&] { return alone.Ready(); }));
    r.engine.RaiseMotionAlert(a);
    // Gives an error reply time to come in. Nothing is checked afterwards: the case passes if the
    // unanswered alert does no harm.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST_F(NotifierTest, QuietHoursHoldBackMissingAndBatteryAndSumThemUpAfterwards) {
    StartServer();
    const size_t door = r.AddTag(5, kTagTypeMotionArmed);
    const size_t keys = r.AddTag(7);
    const size_t bag = r.AddTag(8);
    r.table[door].motion.hmc_doormode = true;
    r.table[keys].Name = "Keys";
    r.table[bag].Name = "Bag";
    Preferences preferences;
    // Minutes after midnight: from 1320 to 420, so the period runs over midnight and 23:10 (1390)
    // and 6:59 (419) both lie in it.
    preferences.quiet = {true, 22 * 60, 7 * 60};
    r.engine.health.SetQuietHours(preferences.quiet);
    StartNotifier(preferences);
    r.engine.events.TagChanged(r.table.size());

    SetTime(23, 10);
    const auto held = CallsOf([&] {
        r.table[keys].Alive = false;
        r.engine.RaiseMissingAlert(keys);
        Reading(bag, 10);
    });
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(notifier->HeldBack(), 2u);

    // Doors always come through.
    r.table[door].fired = true;
    const auto alarm = CallsOf([&] { r.engine.RaiseMotionAlert(door); });
    ASSERT_EQ(alarm.size(), 1u);
    EXPECT_EQ(alarm[0].summary.toStdString(), "Door opened: Tag5");

    // Still quiet: nothing yet.
    SetTime(6, 59);
    EXPECT_TRUE(CallsOf([&] { notifier->CheckQuietEnd(); }).empty());

    SetTime(7, 0);
    // 7:00 is minute 420, the end itself, and no longer quiet. The held alerts come as one
    // notification with a line for each, in the order they were raised.
    const auto summary = CallsOf([&] { notifier->CheckQuietEnd(); });
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].summary, "While it was quiet");
    EXPECT_EQ(summary[0].body, "Missing: Keys\nBattery low: Bag");
    EXPECT_EQ(notifier->HeldBack(), 0u);
    EXPECT_TRUE(CallsOf([&] { notifier->CheckQuietEnd(); }).empty());

    // Held back again, then quiet hours switched off: the summary goes at once, not at the next
    // alert.
    SetTime(23, 30);
    CallsOf([&] { r.engine.RaiseMissingAlert(keys); });
    ASSERT_EQ(notifier->HeldBack(), 1u);
    // The clock stays at 23:30 here, so it is the changed setting that releases the summary and
    // not the time.
    preferences.quiet.enabled = false;
    r.engine.health.SetQuietHours(preferences.quiet);
    const auto released = CallsOf([&] { notifier->SetPreferences(preferences); });
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].body, "Missing: Keys");
}

// A missing tag that is unassociated takes its missing state along: the next tag given its
// slave id is a new tag, not one back in range.
TEST_F(NotifierTest, ATagRemovedWhileMissingLeavesNothingForTheNextTagWithItsId) {
    StartServer();
    const size_t keys = r.AddTag(0);
    r.table[keys].Name = "Keys";
    // Links the host's redraw to the engine event, the way the notifier learns that a row is gone.
    r.host.onRedrawAll = [&] { r.engine.events.TagChanged(r.table.size()); };
    StartNotifier();
    r.table[keys].Alive = false;
    ASSERT_EQ(CallsOf([&] { r.engine.RaiseMissingAlert(keys); }).size(), 1u);

    EXPECT_TRUE(CallsOf([&] {
                    r.table.RemoveAt(keys);
                    r.host.RedrawAll();
                }).empty());

    r.host.wizardResult.finished = true;
    // One found tag goes into an empty table and gets slave id 0 again, which the assertion on ID
    // below makes sure of; without the same id the case would show nothing.
    r.host.wizardResult.foundTags = {CTagInfo{}};
    r.host.wizardResult.name = "Wallet";
    const auto added = CallsOf([&] { r.engine.AddNewTag(); });
    ASSERT_EQ(r.table.size(), 1u);
    ASSERT_EQ(r.table[0].ID, 0);
    for (const NotifyCall& call : added) ADD_FAILURE() << call.summary.toStdString();
}

TEST_F(NotifierTest, KindsTurnedOffTellNothing) {
    StartServer();
    const size_t door = r.AddTag(5, kTagTypeMotionArmed);
    const size_t motion = r.AddTag(6, kTagTypeMotionArmed);
    r.table[door].motion.hmc_doormode = true;
    Preferences preferences;
    preferences.notifyDoor = false;
    StartNotifier(preferences);
    EXPECT_TRUE(CallsOf([&] { r.engine.RaiseMotionAlert(door); }).empty());
    EXPECT_EQ(CallsOf([&] { r.engine.RaiseMotionAlert(motion); }).size(), 1u);
}

// Covers alarm, missing state and buttons at once: the garage tag leaves all three behind when it
// goes and the shed tag takes over its slave id 5.
TEST_F(NotifierTest, ATagGivenTheSlaveIdOfARemovedOneInheritsNothingOfIt) {
    StartServer();
    const size_t garage = r.AddTag(5, kTagTypeMotionArmed);
    const size_t keys = r.AddTag(6);
    r.table[garage].Name = "Garage";
    r.table[garage].motion.hmc_doormode = true;
    StartNotifier();

    r.table[garage].fired = true;
    const auto alarm = CallsOf([&] { r.engine.RaiseMotionAlert(garage); });
    ASSERT_EQ(alarm.size(), 1u);
    r.table[garage].Alive = false;
    ASSERT_EQ(CallsOf([&] { r.engine.RaiseMissingAlert(garage); }).size(), 1u);
    const auto keysAlarm = CallsOf([&] { r.engine.RaiseMotionAlert(keys); });
    ASSERT_EQ(keysAlarm.size(), 1u);

    // Unassociated while missing, as the hosts tell it: the whole list redrawn.
    r.table.RemoveAt(garage);
    r.engine.events.TagChanged(r.table.size());
    const size_t shed = r.AddTag(5, kTagTypeMotionArmed);
    r.table[shed].Name = "Shed";
    // Fired, so that a reset meant for the removed tag would show if it reached this one.
    r.table[shed].fired = true;

    // Heard from the start: it was never missing, so it is not back in range either.
    EXPECT_TRUE(CallsOf([&] { r.engine.events.TagChanged(r.table.size()); }).empty());

    // The removed tag's alarm still on the screen: its buttons no longer reach anything.
    r.stick.Take();
    r.table[keys].Beeping = true;
    emit server.ActionInvoked(alarm[0].id, "reset");
    // Serves as a marker behind the stale reset: once 0x49 for tag 6 is sent, the reset before it
    // has been handled, and the shed must still be fired.
    emit server.ActionInvoked(keysAlarm[0].id, "stop_beep");
    ASSERT_TRUE(WaitFor([&] { return !r.stick.sent.empty(); }));
    EXPECT_EQ(r.SentTags(), (std::vector<std::string>{"0x49@6"}));
    EXPECT_TRUE(r.table[shed].fired);

    // The new tag's own alarm is a notification of its own.
    const auto own = CallsOf([&] { r.engine.RaiseMotionAlert(shed); });
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].replaces, 0u);
}

}  // namespace
}  // namespace kestrova::test

#include "NotifierTest.moc"
