#pragma once

// kestrova-ctl's own logic, apart from the bus: the command line, finding a tag by id or name,
// and what it prints.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace kestrova::ctl {

// Exit codes.
inline constexpr int kExitDone = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotRunning = 3;

struct Command {
    QString
        verb;  // list, show, beep, stop, arm, disarm, reset, update, status, watch, help, version
    QString tag;     // TAG, or "all" for arm / disarm
    QString action;  // the bus action: beep10, beep_until_moved, arm_all, ...
    bool json = false;
};

struct Parsed {
    std::optional<Command> command;
    QString error;  // usage error when there is no command
};

// `arguments` without the program name.
Parsed ParseArguments(const QStringList& arguments);
QString UsageText();

struct Resolved {
    int id = -1;
    QString error;  // when no single tag matches
};
// TAG is a slave id, or a name: exact (case-insensitive) first, else a unique prefix.
Resolved ResolveTag(const QList<QVariantMap>& tags, const QString& query);

QJsonObject TagToJson(const QVariantMap& tag);
// An aligned table with a header line, one tag a line.
QString FormatTable(const QList<QVariantMap>& tags);
// "key: value" lines of one tag.
QString FormatTag(const QVariantMap& tag);
// One line per event for watch.
QString FormatTagChanged(const QVariantMap& tag, bool json);
QString FormatAlert(int id, const QString& kind, const QString& name, bool json);
QString FormatLink(bool connected, bool json);

}  // namespace kestrova::ctl
