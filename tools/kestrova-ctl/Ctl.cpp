/*
 * Turns the command line into a command, finds the tag a user means, and formats tags and events
 * as text or JSON. Nothing here touches the bus or prints: arguments go in as a string list, tags
 * as variant maps, and results or error texts come back as values. ParseArguments settles the bus
 * action, ResolveTag later turns the tag text into an id, and the Format functions build the
 * output. The functions keep no state between calls, so their order matters only to the caller.
 */
#include "tools/kestrova-ctl/Ctl.h"

#include <QJsonDocument>
#include <array>

namespace kestrova::ctl {

namespace {

// The keys of a tag, in the order `list --json` and `show` give them.
constexpr std::array<const char*, 11> kTagKeys = {"id",      "name",       "comment",   "type",
                                                  "battery", "signal_dbm", "last_seen", "alive",
                                                  "beeping", "armed",      "fired"};

// These verbs take a tag as their first argument; ParseArguments refuses them without one.
bool IsTagVerb(const QString& verb) {
    return verb == "show" || verb == "beep" || verb == "stop" || verb == "arm" ||
           verb == "disarm" || verb == "reset";
}

// What a tag is doing besides being heard or not: armed, fired, beeping.
QStringList Conditions(const QVariantMap& tag) {
    // The order is fixed, so the joined text is the same for the same state, for example
    // "armed,beeping".
    QStringList conditions;
    if (tag["armed"].toBool()) conditions << "armed";
    if (tag["fired"].toBool()) conditions << "fired";
    if (tag["beeping"].toBool()) conditions << "beeping";
    return conditions;
}

// Names and comments are outside text (a tag's report, a remote user): shown to a terminal, a
// control character among them would move its cursor, colour it or begin a line of its own.
QString Shown(QString text) {
    // Each control character is swapped for exactly one other character, so the length stays the
    // same and the column widths in FormatTable hold.
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control) c = QChar::ReplacementCharacter;
    return text;
}

QString Line(const QJsonObject& object) {
    // Compact JSON contains no line break, and control characters inside strings are escaped, so
    // an event stays on one line. The caller adds the newline.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}  // namespace

// The commands and beep lengths here repeat the lists in ParseArguments; a change to one needs the
// same change in the other.
QString UsageText() {
    return QStringLiteral(
        "Usage: kestrova-ctl COMMAND [ARGUMENTS]\n"
        "Talks to the running Kestrova over the session bus.\n"
        "\n"
        "Commands:\n"
        "  list [--json]                 every tag\n"
        "  show TAG [--json]             one tag\n"
        "  beep TAG [--seconds 5|10|15|20|30 | --until-stop | --until-moved]\n"
        "                                make a tag beep (10 seconds unless told)\n"
        "  stop TAG                      stop a tag's beep\n"
        "  arm TAG|all                   arm a motion sensor, or all of them\n"
        "  disarm TAG|all                disarm a motion sensor, or all of them\n"
        "  reset TAG                     reset a fired sensor\n"
        "  update                        ask every tag for its state now\n"
        "  status [--json]               the stick and the fleet\n"
        "  watch [--json]                print events as they come\n"
        "  --help, --version\n"
        "\n"
        "TAG is a slave id or a tag name (any case; a unique beginning is enough).\n"
        "Exit codes: 0 done, 1 refused, 2 usage, 3 Kestrova is not running.\n");
}

// Returns either a command or an error text, never both. It checks the verb, takes the tag if the
// verb needs one, reads the options, and last derives the bus action from them.
Parsed ParseArguments(const QStringList& arguments) {
    Parsed parsed;
    if (arguments.isEmpty()) {
        parsed.error = "no command given";
        return parsed;
    }
    Command command;
    command.verb = arguments.first();
    // Anything after a help or version word is ignored, so these work with whatever else was
    // typed.
    if (command.verb == "--help" || command.verb == "-h" || command.verb == "help") {
        command.verb = "help";
        parsed.command = command;
        return parsed;
    }
    if (command.verb == "--version") {
        command.verb = "version";
        parsed.command = command;
        return parsed;
    }
    static const QStringList verbs = {"list",   "show",  "beep",   "stop",   "arm",
                                      "disarm", "reset", "update", "status", "watch"};
    if (!verbs.contains(command.verb)) {
        parsed.error = "unknown command '" + command.verb + "'";
        return parsed;
    }

    QStringList rest = arguments.mid(1);
    if (IsTagVerb(command.verb)) {
        // A word starting with "--" is taken as an option, so a tag whose name starts that way has
        // to be given by its id.
        if (rest.isEmpty() || rest.first().startsWith("--")) {
            parsed.error = command.verb + " needs a TAG";
            return parsed;
        }
        command.tag = rest.takeFirst();
    }
    const bool takesJson = command.verb == "list" || command.verb == "show" ||
                           command.verb == "status" || command.verb == "watch";
    QString beep;
    for (int i = 0; i < rest.size(); ++i) {
        const QString& a = rest[i];
        // A verb that does not take --json lets it fall through to the unexpected argument error
        // below.
        if (a == "--json" && takesJson) {
            command.json = true;
        } else if (command.verb == "beep" && beep.isEmpty() && a == "--seconds" &&
                   i + 1 < rest.size()) {
            const QString seconds = rest[++i];
            static const QStringList allowed = {"5", "10", "15", "20", "30"};
            // Compared as text, so "05" is refused although it is the number 5.
            if (!allowed.contains(seconds)) {
                parsed.error = "--seconds takes 5, 10, 15, 20 or 30";
                return parsed;
            }
            beep = "beep" + seconds;
        } else if (command.verb == "beep" && beep.isEmpty() && a == "--until-stop") {
            beep = "beep_until_stop";
        } else if (command.verb == "beep" && beep.isEmpty() && a == "--until-moved") {
            beep = "beep_until_moved";
        } else {
            parsed.error = "unexpected argument '" + a + "'";
            return parsed;
        }
    }

    // Only arm and disarm use this. "stop all" looks for a tag named all, while a tag of that name
    // can be armed alone only by its id.
    const bool all = command.tag.compare("all", Qt::CaseInsensitive) == 0;
    // Without an option the beep lasts 10 seconds. The verbs that only read, such as list and
    // watch, leave the action empty.
    if (command.verb == "beep") command.action = beep.isEmpty() ? "beep10" : beep;
    if (command.verb == "stop") command.action = "stop";
    if (command.verb == "reset") command.action = "reset";
    if (command.verb == "arm") command.action = all ? "arm_all" : "arm";
    if (command.verb == "disarm") command.action = all ? "disarm_all" : "disarm";
    if (command.verb == "update") command.action = "update";
    parsed.command = command;
    return parsed;
}

// Tries the text as an id first, then as a name. On failure the id stays -1 and the error says
// why, which is what callers test for.
Resolved ResolveTag(const QList<QVariantMap>& tags, const QString& query) {
    Resolved resolved;
    bool numeric = false;
    const int id = query.toInt(&numeric);
    // A number is only ever an id. If no tag has it the search ends here, so a tag named "12"
    // cannot be found by that name.
    if (numeric) {
        for (const QVariantMap& tag : tags)
            if (tag["id"].toInt() == id) {
                resolved.id = id;
                return resolved;
            }
        resolved.error = QStringLiteral("no tag has the id %1").arg(query);
        return resolved;
    }
    // With the tags Key and Keyring, "key" picks Key because an exact match goes first, "keyr"
    // picks Keyring, and "ke" is refused as matching both.
    QList<QVariantMap> exact, prefixed;
    for (const QVariantMap& tag : tags) {
        const QString name = tag["name"].toString();
        if (name.compare(query, Qt::CaseInsensitive) == 0) exact.append(tag);
        // Every name starts with the empty text, so without the first test an empty query would
        // pick the only tag in a list of one.
        if (!query.isEmpty() && name.startsWith(query, Qt::CaseInsensitive)) prefixed.append(tag);
    }
    // Two tags of one name: the name alone cannot say which of them is meant.
    if (!exact.isEmpty()) prefixed = exact;
    if (prefixed.size() == 1) {
        resolved.id = prefixed.first()["id"].toInt();
    } else if (prefixed.isEmpty()) {
        resolved.error = "no tag is named '" + query + "'";
    } else {
        // The ids are listed beside the names so that the user can repeat the command with one of
        // them.
        QStringList names;
        for (const QVariantMap& tag : prefixed)
            names << QStringLiteral("%1 (%2)")
                         .arg(Shown(tag["name"].toString()))
                         .arg(tag["id"].toInt());
        resolved.error = "'" + query + "' matches several tags: " + names.join(", ");
    }
    return resolved;
}

// Copies only the keys in kTagKeys, so further entries in the map do not reach the output. A key
// the map lacks becomes null.
QJsonObject TagToJson(const QVariantMap& tag) {
    QJsonObject object;
    for (const char* key : kTagKeys) object.insert(key, QJsonValue::fromVariant(tag.value(key)));
    // A tag that was never heard has an empty time; null lets a script tell that apart from a
    // time, and FormatTag turns it into "never".
    if (tag.value("last_seen").toString().isEmpty()) object.insert("last_seen", QJsonValue());
    return object;
}

// Builds all cells as text first, since a column's width is known only after every row has been
// seen.
QString FormatTable(const QList<QVariantMap>& tags) {
    const QStringList header = {"ID",     "NAME",      "TYPE",  "BATTERY",
                                "SIGNAL", "LAST SEEN", "STATE", "COMMENT"};
    QList<QStringList> rows = {header};
    for (const QVariantMap& tag : tags) {
        // A missing tag that is armed shows "missing,armed"; "ok" appears only when the tag is
        // alive and has no condition.
        QStringList state;
        if (!tag["alive"].toBool()) state << "missing";
        state << Conditions(tag);
        const QString seen = tag["last_seen"].toString();
        rows.append({QString::number(tag["id"].toInt()), Shown(tag["name"].toString()),
                     tag["type"].toString(), QString::number(tag["battery"].toInt()) + "%",
                     QString::number(tag["signal_dbm"].toInt()) + " dBm",
                     seen.isEmpty() ? "never" : seen, state.isEmpty() ? "ok" : state.join(","),
                     Shown(tag["comment"].toString())});
    }
    // The header is one of the rows, so a column is at least as wide as its title, even with no
    // tags.
    QList<int> widths(header.size(), 0);
    for (const QStringList& row : rows)
        for (int c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], int(row[c].size()));
    QString out;
    for (const QStringList& row : rows) {
        QString line;
        // Each column but the last is padded to its width plus two: if the longest name has 6
        // letters, "Keys" is followed by 4 spaces.
        for (int c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(widths[c] + 2) : row[c];
        // Trimming removes the padding left at the end of the line when the comment is empty.
        out += line.trimmed() + '\n';
    }
    return out;
}

QString FormatTag(const QVariantMap& tag) {
    QString out;
    const QJsonObject object = TagToJson(tag);
    for (const char* key : kTagKeys) {
        const QJsonValue v = object.value(key);
        // The text follows the JSON type of the value, so this function needs no knowledge of the
        // single keys. Strings go through Shown because they may come from outside.
        const QString text = v.isBool()     ? (v.toBool() ? "yes" : "no")
                             : v.isDouble() ? QString::number(v.toInt())
                             : v.isNull()   ? "never"
                                            : Shown(v.toString());
        out += QString(key) + ": " + text + '\n';
    }
    return out;
}

// The text form reads, for example, "tag 7 Keys: alive,armed, battery 80%, signal -60 dBm". Unlike
// the table, it says "alive" outright, since the event may be about just that.
QString FormatTagChanged(const QVariantMap& tag, bool json) {
    if (json) return Line({{"event", "tag"}, {"tag", TagToJson(tag)}});
    QStringList state{tag["alive"].toBool() ? "alive" : "missing"};
    state << Conditions(tag);
    return QStringLiteral("tag %1 %2: %3, battery %4%, signal %5 dBm")
        .arg(tag["id"].toInt())
        .arg(Shown(tag["name"].toString()), state.join(","))
        .arg(tag["battery"].toInt())
        .arg(tag["signal_dbm"].toInt());
}

QString FormatAlert(int id, const QString& kind, const QString& name, bool json) {
    if (json) return Line({{"event", "alert"}, {"id", id}, {"kind", kind}, {"name", name}});
    // Name and kind are filled in by one call, so a "%3" inside a name is not taken for the place
    // of the kind.
    return QStringLiteral("alert %1 %2: %3").arg(id).arg(Shown(name), Shown(kind));
}

QString FormatLink(bool connected, bool json) {
    if (json) return Line({{"event", "link"}, {"connected", connected}});
    return connected ? "stick connected" : "stick not connected";
}

}  // namespace kestrova::ctl
