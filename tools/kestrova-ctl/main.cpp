// kestrova-ctl: the running Kestrova's tags from a terminal or a script, over the session bus.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>

#include "desktop/dbus/BusNames.h"
#include "kestrova/Version.h"
#include "tools/kestrova-ctl/Ctl.h"
#include "tools/kestrova-ctl/Watcher.h"

namespace {

using namespace kestrova;
using namespace kestrova::ctl;

// The longest wait for one reply, in milliseconds.
constexpr int kCallTimeoutMs = 10000;

void Print(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    // Into a pipe, stdout would hold lines back until its buffer fills; flushing lets a script see
    // each watch event at once.
    std::fflush(stdout);
}

// Returns the code it was given, so a caller can report and leave in one statement.
int Fail(int code, const QString& reason) {
    std::fprintf(stderr, "kestrova-ctl: %s\n", reason.toLocal8Bit().constData());
    return code;
}

struct Call {
    QDBusMessage reply;
    int exitCode = kExitDone;
    QString error;
    bool ok() const { return exitCode == kExitDone; }
};

// Sends one call and blocks until the reply, an error or the timeout. It prints nothing: the
// caller checks ok() and passes exitCode and error to Fail.
Call CallBus(const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(kBusServiceName, kBusObjectPath, kBusInterface, method);
    message.setArguments(arguments);
    Call call;
    call.reply = QDBusConnection::sessionBus().call(message, QDBus::Block, kCallTimeoutMs);
    if (call.reply.type() == QDBusMessage::ErrorMessage) {
        const QString name = call.reply.errorName();
        call.error = call.reply.errorMessage();
        // Our own refusals name the reason; anything else means nobody answered.
        call.exitCode =
            name.startsWith(QString(kBusInterface) + ".Error.") ? kExitRefused : kExitNotRunning;
        // The bus's own wording is replaced here, but its error name is kept in brackets. A
        // refusal keeps the message that Kestrova sent.
        if (call.exitCode == kExitNotRunning) call.error = "Kestrova is not running (" + name + ")";
    }
    return call;
}

QList<QVariantMap> TagsOf(const QDBusMessage& reply) {
    // A reply without arguments reads as an empty list, as first() must not be called on one.
    if (reply.arguments().isEmpty()) return {};
    return qdbus_cast<QList<QVariantMap>>(reply.arguments().first());
}

QVariantMap MapOf(const QDBusMessage& reply) {
    if (reply.arguments().isEmpty()) return {};
    return qdbus_cast<QVariantMap>(reply.arguments().first());
}

int ListTags(const Command& command) {
    const Call call = CallBus("ListTags");
    if (!call.ok()) return Fail(call.exitCode, call.error);
    const QList<QVariantMap> tags = TagsOf(call.reply);
    if (command.json) {
        QJsonArray array;
        for (const QVariantMap& tag : tags) array.append(TagToJson(tag));
        Print(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)));
    } else {
        // With no tags this still prints the header line, and the JSON form an empty array; both
        // count as done.
        Print(FormatTable(tags));
    }
    return kExitDone;
}

// The tag TAG names, as the list gave it, or an exit code.
int Resolve(const Command& command, QVariantMap& tag) {
    const Call call = CallBus("ListTags");
    if (!call.ok()) return Fail(call.exitCode, call.error);
    const QList<QVariantMap> tags = TagsOf(call.reply);
    const Resolved resolved = ResolveTag(tags, command.tag);
    // Covers both no match and several matches; the text from ResolveTag says which.
    if (resolved.id < 0) return Fail(kExitRefused, resolved.error);
    // The search cannot come up empty, because ResolveTag took the id from this same list and read
    // it the same way. Searching another list here would break that.
    tag = *std::find_if(tags.begin(), tags.end(),
                        [&](const QVariantMap& t) { return t["id"].toInt() == resolved.id; });
    return kExitDone;
}

int Show(const Command& command) {
    // The list that named the tag already holds all of it.
    QVariantMap tag;
    if (int code = Resolve(command, tag); code != kExitDone) return code;
    Print(command.json ? QString::fromUtf8(QJsonDocument(TagToJson(tag)).toJson())
                       : FormatTag(tag));
    return kExitDone;
}

// Sends the action to the whole fleet or to one tag. Success prints nothing, so a script goes by
// the exit code.
int Act(const Command& command) {
    Call call;
    // "arm all" has become arm_all by now and needs no tag, so the lookup is skipped.
    if (command.action == "update" || command.action.endsWith("_all")) {
        call = CallBus("FleetAction", {command.action});
    } else {
        QVariantMap tag;
        if (int code = Resolve(command, tag); code != kExitDone) return code;
        // The id goes out, not the typed text, so an unclear name is refused before anything is
        // sent.
        call = CallBus("TagAction", {tag["id"].toInt(), command.action});
    }
    if (!call.ok()) return Fail(call.exitCode, call.error);
    return kExitDone;
}

int Status(const Command& command) {
    const Call call = CallBus("GetStatus");
    if (!call.ok()) return Fail(call.exitCode, call.error);
    const QVariantMap status = MapOf(call.reply);
    // JSON passes on the whole map as it came, while the text below picks out five entries.
    // Compact output has no newline at its end, so one is added.
    if (command.json) {
        Print(
            QString::fromUtf8(
                QJsonDocument(QJsonObject::fromVariantMap(status)).toJson(QJsonDocument::Compact)) +
            '\n');
        return kExitDone;
    }
    Print(QStringLiteral("Kestrova %1\nstick: %2\ntags: %3, %4 armed, %5 fired\n")
              .arg(status["version"].toString(),
                   status["connected"].toBool() ? "connected" : "not connected")
              .arg(status["tags"].toInt())
              .arg(status["armed"].toInt())
              .arg(status["fired"].toInt()));
    return kExitDone;
}

int Watch(const Command& command, QCoreApplication& app) {
    // The first call proves the program runs before anything is printed.
    const Call call = CallBus("GetStatus");
    if (!call.ok()) return Fail(call.exitCode, call.error);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The watcher lives in this function's frame, which lasts as long as app.exec() below delivers
    // signals to it.
    CWatcher watcher(command.json, Print);
    // Stops at the first connection that fails; watching with only some of the signals is not
    // accepted.
    const bool subscribed =
        bus.connect(kBusServiceName, kBusObjectPath, kBusInterface, "TagChanged", &watcher,
                    SLOT(OnTagChanged(QVariantMap))) &&
        bus.connect(kBusServiceName, kBusObjectPath, kBusInterface, "AlertRaised", &watcher,
                    SLOT(OnAlertRaised(int, QString, QString))) &&
        bus.connect(kBusServiceName, kBusObjectPath, kBusInterface, "LinkChanged", &watcher,
                    SLOT(OnLinkChanged(bool)));
    if (!subscribed) return Fail(kExitNotRunning, "cannot watch the session bus");
    // Without this, watch would wait on in silence after Kestrova has left the bus.
    QDBusServiceWatcher gone(kBusServiceName, bus, QDBusServiceWatcher::WatchForUnregistration);
    int exitCode = kExitDone;
    // The reference to exitCode holds because the handler runs inside app.exec(), before this
    // function returns.
    QObject::connect(&gone, &QDBusServiceWatcher::serviceUnregistered, &app, [&] {
        exitCode = Fail(kExitNotRunning, "Kestrova stopped");
        app.quit();
    });
    // Gives the reader the link's state to start from, in the same form as the later LinkChanged
    // events.
    Print(FormatLink(MapOf(call.reply)["connected"].toBool(), command.json) + '\n');
    app.exec();
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<QList<QVariantMap>>();
    const Parsed parsed = ParseArguments(app.arguments().mid(1));
    // The reason and the usage go to stderr, so a script reading stdout does not take them for
    // data.
    if (!parsed.command) {
        std::fprintf(stderr, "kestrova-ctl: %s\n\n%s", parsed.error.toLocal8Bit().constData(),
                     UsageText().toLocal8Bit().constData());
        return kExitUsage;
    }
    const Command& command = *parsed.command;
    // Help and version are answered before the bus is touched, so they work when Kestrova is not
    // running.
    if (command.verb == "help") {
        Print(UsageText());
        return kExitDone;
    }
    if (command.verb == "version") {
        Print(QStringLiteral("kestrova-ctl %1\n").arg(kVersionText));
        return kExitDone;
    }
    // The order matters: sessionBus() is only called, and so a connection only tried, once a
    // session bus is known to exist.
    if (!SessionBusExists() || !QDBusConnection::sessionBus().isConnected())
        return Fail(kExitNotRunning, "Kestrova is not running (no session bus)");
    if (command.verb == "list") return ListTags(command);
    if (command.verb == "show") return Show(command);
    if (command.verb == "status") return Status(command);
    if (command.verb == "watch") return Watch(command, app);
    // What remains is beep, stop, arm, disarm, reset and update, the verbs for which
    // ParseArguments has set an action. A new verb without one needs its own line above.
    return Act(command);
}
