// Notifications through the desktop's notification server; every action runs through the
// engine's tag commands.

#include "desktop/notify/Notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "desktop/dbus/BusService.h"
#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "tags/TagEngine.h"

namespace kestrova {

namespace {

// Turns engine events into calls to the desktop's notification server, and button presses into tag
// commands. Each message has a key, which is a tag's ID or a fixed key for the stick or the quiet
// summary. Notify queues by key, SendNext sends one message, and OnNotifyAnswered records the
// server's id and sends the next, so a newer message replaces the older one of its key. ids_ and
// keys_ are the two directions of one mapping and must change together. Missing, back-in-range and
// battery messages are collected while it is quiet and later sent as one summary; door and motion
// alerts are not held.
constexpr int kCallTimeoutMs = 5000;
constexpr int kMsPerMinute = 60 * 1000;

QString NameOf(const CTagInfo& record) {
    // Bounded: a name from an edited data file may be any length.
    return QString::fromStdString(record.Name).left(64);
}

// A tag that went missing twice during the quiet time is listed once. Two tags with the same name
// also merge into one entry.
QString JoinNames(const std::vector<QString>& names) {
    QStringList list(names.begin(), names.end());
    list.removeDuplicates();
    return list.join(", ");
}

}  // namespace

CDesktopNotifier::CDesktopNotifier(CTagEngine& engine, QObject* parent)
    : QObject(parent), engine_(engine) {
    quietEnd_.setSingleShot(true);
    connect(&quietEnd_, &QTimer::timeout, this, &CDesktopNotifier::CheckQuietEnd);
    engine_.events.Add(this);
}

CDesktopNotifier::~CDesktopNotifier() {
    engine_.events.Remove(this);
}

bool CDesktopNotifier::Start() {
    if (!SessionBusExists()) {
        DebugLog("Notify: no session bus, no desktop notifications\n");
        return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        DebugLog("Notify: session bus not reachable\n");
        return false;
    }
    // Naming the service makes the bus deliver only the signals of the name's owner: another
    // program cannot invoke an action by sending the signal itself.
    bus.connect(kNotificationsService, kNotificationsPath, kNotificationsInterface, "ActionInvoked",
                this, SLOT(OnActionInvoked(uint, QString)));
    bus.connect(kNotificationsService, kNotificationsPath, kNotificationsInterface,
                "NotificationClosed", this, SLOT(OnNotificationClosed(uint, uint)));
    // Set before the server has answered, so messages can go out from now on. Until the answer
    // comes, or if it is an error, actions_ and markup_ keep their initial values.
    started_ = true;
    QDBusMessage ask = QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath,
                                                      kNotificationsInterface, "GetCapabilities");
    // Asked without waiting, so a slow server does not hold up the caller. The watcher is a child
    // of this object and goes with it if the answer never arrives.
    auto* call = new QDBusPendingCallWatcher(bus.asyncCall(ask, kCallTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QStringList> reply = *w;
        if (reply.isError()) {
            DebugLog("Notify: no notification server: %s\n",
                     qPrintable(reply.error().message().left(200)));
        } else {
            const QStringList capabilities = reply.value();
            actions_ = capabilities.contains("actions");
            markup_ = capabilities.contains("body-markup");
        }
        ready_ = true;
        // The watcher is still emitting its signal here, so it must not be deleted on the spot.
        w->deleteLater();
    });
    return true;
}

// A server with markup would misread a name that holds & or an angle bracket; one without it would
// show the escapes as text. SendNext uses this for the body only, as the summary is plain text.
QString CDesktopNotifier::Text(const QString& plain) const {
    return markup_ ? plain.toHtmlEscaped() : plain;
}

void CDesktopNotifier::Notify(int key, Request request) {
    if (!started_) return;
    queued_[key].push_back(std::move(request));
    // One call per key at a time: the id to replace is known only once the server has answered.
    // Two calls sent together would both carry the old id and could end up as two notifications.
    if (!inFlight_.count(key)) SendNext(key);
}

void CDesktopNotifier::SendNext(int key) {
    auto queue = queued_.find(key);
    if (queue == queued_.end() || queue->second.empty()) return;
    const Request request = std::move(queue->second.front());
    queue->second.pop_front();

    QStringList actions;
    // The list holds pairs, an action key followed by its label. The keys are the ones that
    // OnActionInvoked compares.
    if (actions_) {
        if (request.tagActions)
            actions << "acknowledge"
                    << "Acknowledge"
                    << "stop_beep"
                    << "Stop Beep"
                    << "reset"
                    << "Reset";
        actions << "show"
                << "Show";
    }
    // The notification protocol wants the urgency as a byte, hence the cast to uchar; an int would
    // go out as a different D-Bus type.
    QVariantMap hints{{"urgency", QVariant::fromValue(static_cast<uchar>(request.urgency))},
                      {"desktop-entry", QString("kestrova")},
                      {"category", QString("device")}};
    const auto known = ids_.find(key);
    // 0 asks the server for a new notification, any other value for the replacement of that one.
    const uint replaces = known == ids_.end() ? 0u : known->second;
    // Alarms stay until dismissed; the rest go the server's usual way.
    const int expire = request.urgency == Urgency::Critical ? 0 : -1;
    QDBusMessage message = QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath,
                                                          kNotificationsInterface, "Notify");
    // The order and types of these operands make up the call's D-Bus signature, so `replaces` has
    // to stay unsigned and `expire` a signed int.
    message << QString("Kestrova") << replaces << QString("kestrova") << request.summary
            << Text(request.body) << actions << hints << expire;
    DebugLog("Notify: %s\n", qPrintable(request.summary));
    inFlight_.insert(key);
    auto* call = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(message, kCallTimeoutMs), this);
    // The key is captured by value because the answer comes after this function has returned.
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, key](QDBusPendingCallWatcher* w) { OnNotifyAnswered(key, w); });
}

void CDesktopNotifier::OnNotifyAnswered(int key, QDBusPendingCallWatcher* call) {
    QDBusPendingReply<uint> reply = *call;
    call->deleteLater();
    // Must come before SendNext, which marks the key again for its own call; clearing it
    // afterwards would wipe that mark.
    inFlight_.erase(key);
    if (reply.isError()) {
        DebugLog("Notify: not shown: %s\n", qPrintable(reply.error().message().left(200)));
    } else if (const uint id = reply.value(); id != 0) {
        const auto old = ids_.find(key);
        // The server may answer with a new id, for example 42 when key 7 had 41. The entry for 41
        // is then dropped, so a late action on it no longer reaches the tag.
        if (old != ids_.end() && old->second != id) keys_.erase(old->second);
        ids_[key] = id;
        keys_[id] = key;
    }
    // Runs after an error too, or the rest of this key's queue would wait for the next Notify.
    SendNext(key);
}

void CDesktopNotifier::OnActionInvoked(uint id, const QString& actionKey) {
    const auto found = keys_.find(id);
    // Another program's notification, or one long gone: nothing of ours was asked.
    if (found == keys_.end()) return;
    const int key = found->second;
    DebugLog("Notify: action %s on %d\n", qPrintable(actionKey.left(32)), key);
    // "default" is what a server sends when the notification itself is clicked and not one of its
    // buttons.
    if (actionKey == "show" || actionKey == "default") {
        emit ShowRequested();
    } else if (actionKey == "acknowledge") {
        // Takes no tag: the button acknowledges through the engine as a whole, whichever
        // notification it was on.
        engine_.AcknowledgeAlerts();
    } else if (key >= 0 && (actionKey == "stop_beep" || actionKey == "reset")) {
        // Only keys from 0 up get here, so a button on a message without a tag cannot run a tag
        // command.
        const FleetOutcome outcome =
            RunTagAction(engine_, key, actionKey == "reset" ? "reset" : "stop");
        if (outcome != FleetOutcome::Done)
            DebugLog("Notify: %s\n", OutcomeText(outcome, key).c_str());
    }
}

void CDesktopNotifier::OnNotificationClosed(uint id, uint /*reason*/) {
    const auto found = keys_.find(id);
    if (found == keys_.end()) return;
    // Reads the key through `found`, so this has to come before that entry is erased. The key's
    // next message then goes out with 0 and opens a new notification.
    ids_.erase(found->second);
    keys_.erase(found);
}

// True means the name was kept for the summary and the caller must not notify. Names are held, not
// indexes, so the summary still works after the table has changed.
bool CDesktopNotifier::HoldIfQuiet(std::vector<QString>& held, const QString& name) {
    if (!engine_.health.QuietNow()) return false;
    held.push_back(name);
    if (!quietEnd_.isActive()) ArmQuietEnd();
    return true;
}

void CDesktopNotifier::ArmQuietEnd() {
    // One shot at the end of the quiet time, only while something waits for it.
    const int now = LocalMinuteOfDay(Clock().FileTimeNow());
    // Adding a day before the remainder keeps the result from going negative past midnight. At
    // 23:00 with the end at 07:00, (420 - 1380 + 1440) % 1440 gives 480 minutes.
    const int minutes = (engine_.health.Quiet().toMinute - now + 24 * 60) % (24 * 60);
    // A result of 0 becomes one minute, so the timer cannot fire again and again at once. The
    // longest wait, 1439 minutes, is 86,340,000 ms and fits an int.
    quietEnd_.start((minutes == 0 ? 1 : minutes) * kMsPerMinute);
}

void CDesktopNotifier::SetPreferences(const Preferences& preferences) {
    preferences_ = preferences;
    // Quiet hours switched off or moved: what was held back goes now, or at the new end.
    quietEnd_.stop();
    CheckQuietEnd();
}

void CDesktopNotifier::CheckQuietEnd() {
    if (HeldBack() == 0) return;
    if (engine_.health.QuietNow()) {
        // Woken early, or the clock went back: wait for the end again.
        if (!quietEnd_.isActive()) ArmQuietEnd();
        return;
    }
    quietEnd_.stop();
    QStringList lines;
    if (!heldMissing_.empty()) lines << "Missing: " + JoinNames(heldMissing_);
    if (!heldBack_.empty()) lines << "Back in range: " + JoinNames(heldBack_);
    if (!heldBattery_.empty()) lines << "Battery low: " + JoinNames(heldBattery_);
    // Cleared after the lines are built, so each held name is reported in one summary only.
    heldMissing_.clear();
    heldBack_.clear();
    heldBattery_.clear();
    Notify(kQuietKey, {"While it was quiet", lines.join('\n'), Urgency::Normal, false});
}

void CDesktopNotifier::OnAlertRaised(size_t index, AlertKind kind) {
    // If the quiet time ended before the timer fired, the held summary goes out ahead of this
    // alert.
    CheckQuietEnd();
    if (index >= engine_.table().size()) return;
    const CTagInfo& record = engine_.table()[index];
    const QString name = NameOf(record);
    switch (kind) {
        case AlertKind::DoorOpen:
            if (preferences_.notifyDoor)
                Notify(record.ID,
                       {"Door opened: " + name, name + " was opened.", Urgency::Critical, true});
            break;
        case AlertKind::DoorClosed:
            if (preferences_.notifyDoor)
                Notify(record.ID,
                       {"Door closed: " + name, name + " was closed.", Urgency::Normal, true});
            break;
        case AlertKind::Motion:
            if (preferences_.notifyMotion)
                Notify(record.ID, {"Motion: " + name, name + " moved.", Urgency::Critical, true});
            break;
        case AlertKind::Missing:
            // Recorded before the preference and the quiet time are looked at, so the return is
            // noticed even when no message about the loss was shown.
            missing_.insert(record.ID);
            // The preference is tested first, so with these messages switched off no name is held
            // for the summary either.
            if (!preferences_.notifyMissing || HoldIfQuiet(heldMissing_, name)) break;
            Notify(record.ID,
                   {"Tag missing: " + name, name + " is out of range.", Urgency::Critical, false});
            break;
    }
}

void CDesktopNotifier::CheckBack(size_t index) {
    const CTagInfo& record = engine_.table()[index];
    // A tag that is not alive keeps its mark. For a live one, erase returns 0 if it was not
    // missing, so each absence is reported as ended once.
    if (!record.Alive || !missing_.erase(record.ID)) return;
    const QString name = NameOf(record);
    if (!preferences_.notifyMissing || HoldIfQuiet(heldBack_, name)) return;
    Notify(record.ID,
           {"Back in range: " + name, name + " is back in range.", Urgency::Normal, false});
}

void CDesktopNotifier::OnTagChanged(size_t index) {
    // With nothing missing there is nobody to welcome back, and the common tag event ends here.
    if (missing_.empty()) return;
    if (index < engine_.table().size()) {
        CheckBack(index);
        return;
    }
    // A tag that left the table is no longer missing: a tag later given its slave id is new,
    // not back in range.
    std::erase_if(missing_, [&](int id) { return !engine_.table().FindBySlaveId(id); });
    // An index past the table stands for a change to the whole table, so every remaining tag is
    // looked at.
    for (size_t i = 0; i < engine_.table().size(); ++i) CheckBack(i);
}

void CDesktopNotifier::OnBatteryLow(size_t index) {
    CheckQuietEnd();
    if (index >= engine_.table().size() || !preferences_.notifyBattery) return;
    const CTagInfo& record = engine_.table()[index];
    const QString name = NameOf(record);
    // The tag is only named in the summary; the percentage is left out there.
    if (HoldIfQuiet(heldBattery_, name)) return;
    Notify(record.ID, {"Battery low: " + name,
                       QString("%1 is at %2 %; the battery should be changed soon.")
                           .arg(name)
                           .arg(BatteryPercent(record)),
                       Urgency::Normal, false});
}

void CDesktopNotifier::OnLinkChanged(bool connected) {
    if (connected) {
        // Remembers that a stick was there at least once, so starting without one is not reported
        // as unplugging.
        linkSeen_ = true;
        if (!unplugTold_) return;
        // Both flags follow the link even when notifyStick is off, so switching it on later starts
        // from the right state.
        unplugTold_ = false;
        if (preferences_.notifyStick)
            Notify(kStickKey, {"Stick plugged back in", "Kestrova watches the tags again.",
                               Urgency::Normal, false});
        return;
    }
    // Repeated reports of a lost link give one message; the next comes only after the stick has
    // been back.
    if (!linkSeen_ || unplugTold_) return;
    unplugTold_ = true;
    if (preferences_.notifyStick)
        Notify(kStickKey, {"Stick unplugged", "Kestrova cannot hear the tags until it is back.",
                           Urgency::Critical, false});
}

}  // namespace kestrova
