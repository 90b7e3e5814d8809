// The D-Bus face of the running program; every action goes through the engine's tag commands.

#include "desktop/dbus/BusService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QFileInfo>

#include "kestrova/Version.h"
#include "platform/DebugLog.h"
#include "tags/TagEngine.h"
#include "tags_adaptor.h"

namespace kestrova {

namespace {

// Answers session bus calls from the engine's tag table and passes engine events on as bus
// signals. Register claims the object path and the name and notes how each tag looks; until it
// succeeds, the event handlers send nothing. After that, a tag event leads to a signal only if the
// tag's map differs from the one in told_. Actions run through RunTagAction or RunFleetAction, and
// Refuse answers any outcome but Done with a D-Bus error named here, where outcomes without a case
// of their own count as an unknown action.
QString ErrorName(FleetOutcome outcome) {
    switch (outcome) {
        case FleetOutcome::NotConnected:
            return "org.kestrova.Kestrova1.Error.NotConnected";
        case FleetOutcome::NoSuchTag:
            return "org.kestrova.Kestrova1.Error.NoSuchTag";
        case FleetOutcome::NotAMotionSensor:
            return "org.kestrova.Kestrova1.Error.NotAMotionSensor";
        case FleetOutcome::Pairing:
            return "org.kestrova.Kestrova1.Error.Pairing";
        default:
            return "org.kestrova.Kestrova1.Error.UnknownAction";
    }
}

}  // namespace

// TellIfChanged compares these maps, so each field added here is also one more reason to send
// TagChanged.
QVariantMap TagToVariantMap(const TagSnapshot& tag) {
    return {
        {"id", tag.id},
        {"name", QString::fromStdString(tag.name)},
        {"comment", QString::fromStdString(tag.comment)},
        {"type", QString::fromStdString(tag.type)},
        {"battery", tag.battery},
        {"signal_dbm", tag.signalDbm},
        {"last_seen", QString::fromStdString(IsoUtc(tag.lastSeenUnix))},
        {"alive", tag.alive},
        {"beeping", tag.beeping},
        {"armed", tag.armed},
        {"fired", tag.fired},
        {"pending", tag.pending},
    };
}

CBusService::CBusService(CTagEngine& engine, QObject* parent) : QObject(parent), engine_(engine) {
    // Qt can only send a list of maps over D-Bus once the type is registered, and ListTags returns
    // one.
    qDBusRegisterMetaType<QList<QVariantMap>>();
    // The adaptor becomes a child of this object, which deletes it; no pointer needs to be kept.
    new KestrovaAdaptor(this);
    engine_.events.Add(this);
}

CBusService::~CBusService() {
    // Goes first, so that no event reaches an object that is being taken apart.
    engine_.events.Remove(this);
    // Only a successful Register leaves a path and a name to give back.
    if (registered_) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(kBusObjectPath);
        bus.unregisterService(kBusServiceName);
    }
}

bool CBusService::Register() {
    if (!SessionBusExists()) {
        DebugLog("Bus: no session bus, the command line cannot reach this copy\n");
        return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        DebugLog("Bus: session bus not reachable: %s\n", qPrintable(bus.lastError().message()));
        return false;
    }
    // The object goes up before the name: a caller can reach it as soon as the name appears, and
    // must then find something there.
    if (!bus.registerObject(kBusObjectPath, this)) {
        DebugLog("Bus: object path taken\n");
        return false;
    }
    // Another running copy keeps the name: the command line talks to the first one.
    if (!bus.registerService(kBusServiceName)) {
        DebugLog("Bus: %s is held by another copy\n", kBusServiceName);
        // Undoes the step above, so a failed Register leaves nothing on the bus.
        bus.unregisterObject(kBusObjectPath);
        return false;
    }
    registered_ = true;
    // Seeds told_ with the present state. Without this, the first event for each tag would look
    // like a change.
    for (size_t i = 0; i < engine_.table().size(); ++i)
        told_[engine_.table()[i].ID] = TagToVariantMap(SnapshotOf(engine_.table()[i]));
    return true;
}

QList<QVariantMap> CBusService::ListTags() {
    QList<QVariantMap> tags;
    for (const CTagInfo& record : engine_.table().records())
        tags.append(TagToVariantMap(SnapshotOf(record)));
    return tags;
}

QVariantMap CBusService::GetTag(int id) {
    // The range is tested before the lookup, so an id from the bus that cannot be a slave id is
    // never searched for.
    const auto found =
        id >= 0 && id < kNoSlaveId ? engine_.table().FindBySlaveId(id) : std::nullopt;
    if (!found) {
        // On a bus call the error takes the place of the reply, and the empty map below is not
        // sent.
        Refuse(FleetOutcome::NoSuchTag, id);
        return {};
    }
    return TagToVariantMap(SnapshotOf(engine_.table()[found->index]));
}

void CBusService::TagAction(int id, const QString& action) {
    const FleetOutcome outcome = RunTagAction(engine_, id, action.toStdString());
    // Only the log text is cut to 32 characters, because the caller chooses its length; the action
    // ran with the full string.
    DebugLog("Bus: %s on tag %d: %s\n", qPrintable(action.left(32)), id,
             outcome == FleetOutcome::Done ? "done" : OutcomeText(outcome, id).c_str());
    Refuse(outcome, id);
}

void CBusService::FleetAction(const QString& action) {
    const FleetOutcome outcome = RunFleetAction(engine_, action.toStdString());
    DebugLog("Bus: %s: %s\n", qPrintable(action.left(32)),
             outcome == FleetOutcome::Done ? "done" : OutcomeText(outcome, 0).c_str());
    // A fleet action concerns no single tag, so 0 only fills the id parameter.
    Refuse(outcome, 0);
}

QVariantMap CBusService::GetStatus() {
    int armed = 0, fired = 0;
    for (const CTagInfo& record : engine_.table().records()) {
        // Each comparison adds 0 or 1. Armed is read from the record's type, not from a flag.
        armed += record.tagType == kTagTypeMotionArmed;
        fired += record.fired;
    }
    return {{"connected", engine_.stick().IsOpen()},
            {"tags", static_cast<int>(engine_.table().size())},
            {"armed", armed},
            {"fired", fired},
            {"version", QString(kVersionText)}};
}

void CBusService::Refuse(FleetOutcome outcome, int id) {
    // sendErrorReply needs a bus call to answer, and a direct call from C++ has none.
    if (outcome == FleetOutcome::Done || !calledFromDBus()) return;
    sendErrorReply(ErrorName(outcome), QString::fromStdString(OutcomeText(outcome, id)));
}

void CBusService::TellIfChanged(size_t index) {
    const CTagInfo& record = engine_.table()[index];
    QVariantMap now = TagToVariantMap(SnapshotOf(record));
    // For a tag not told before, operator[] creates an empty map, which differs from any real one,
    // so a new tag is announced.
    QVariantMap& before = told_[record.ID];
    if (now == before) return;
    // Stored before the signal goes out, so an event set off by a receiver already compares with
    // the new state.
    before = now;
    emit TagChanged(now);
}

void CBusService::OnTagChanged(size_t index) {
    if (!registered_) return;
    // An index past the table means that no single tag is named; the whole table is then compared.
    if (index < engine_.table().size()) {
        TellIfChanged(index);
        return;
    }
    for (size_t i = 0; i < engine_.table().size(); ++i) TellIfChanged(i);
}

void CBusService::OnAlertRaised(size_t index, AlertKind kind) {
    // Alerts are not compared with earlier ones: each raised alert with a valid index becomes a
    // signal.
    if (!registered_ || index >= engine_.table().size()) return;
    const CTagInfo& record = engine_.table()[index];
    emit AlertRaised(record.ID, AlertKindName(kind), QString::fromStdString(record.Name));
}

void CBusService::OnLinkChanged(bool connected) {
    if (registered_) emit LinkChanged(connected);
}

}  // namespace kestrova
