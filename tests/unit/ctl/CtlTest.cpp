// kestrova-ctl's command line, its tag lookup and what it prints.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QStringList>

#include "tools/kestrova-ctl/Ctl.h"

namespace kestrova::ctl {
namespace {

// A parse gives either a command or an error text. Rows with an empty verb expect the error and no
// command at all, so a mistyped line cannot half succeed.
TEST(CtlArguments, EachFormGivesItsActionAndTheRestAreUsageErrors) {
    struct Case {
        QStringList args;
        QString verb, tag, action;  // verb empty: a usage error
        bool json = false;
    };
    // A plain beep lasts 10 seconds; --seconds puts its number into the action, so 30 gives
    // beep30, but 7 is refused. "all" is recognised in any case and changes the action to arm_all,
    // while the tag field keeps what was typed. Options belong to particular verbs: stop takes no
    // --seconds and update no --json, and the two --until options exclude each other.
    const std::vector<Case> cases = {
        {{"list"}, "list", "", ""},
        {{"list", "--json"}, "list", "", "", true},
        {{"show", "keys", "--json"}, "show", "keys", "", true},
        {{"beep", "keys"}, "beep", "keys", "beep10"},
        {{"beep", "3", "--seconds", "30"}, "beep", "3", "beep30"},
        {{"beep", "3", "--until-stop"}, "beep", "3", "beep_until_stop"},
        {{"beep", "3", "--until-moved"}, "beep", "3", "beep_until_moved"},
        {{"stop", "3"}, "stop", "3", "stop"},
        {{"arm", "all"}, "arm", "all", "arm_all"},
        {{"arm", "ALL"}, "arm", "ALL", "arm_all"},
        {{"arm", "bike"}, "arm", "bike", "arm"},
        {{"disarm", "all"}, "disarm", "all", "disarm_all"},
        {{"reset", "door"}, "reset", "door", "reset"},
        {{"update"}, "update", "", "update"},
        {{"status", "--json"}, "status", "", "", true},
        {{"watch", "--json"}, "watch", "", "", true},
        {{"--help"}, "help", "", ""},
        {{"--version"}, "version", "", ""},
        {{}, "", "", ""},
        {{"frobnicate"}, "", "", ""},
        {{"beep"}, "", "", ""},
        {{"beep", "--seconds", "5"}, "", "", ""},
        {{"beep", "3", "--seconds", "7"}, "", "", ""},
        {{"beep", "3", "--seconds"}, "", "", ""},
        {{"beep", "3", "--until-stop", "--until-moved"}, "", "", ""},
        {{"stop", "3", "--seconds", "5"}, "", "", ""},
        {{"update", "--json"}, "", "", ""},
        {{"list", "extra"}, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Parsed parsed = ParseArguments(c.args);
        if (c.verb.isEmpty()) {
            EXPECT_FALSE(parsed.command);
            EXPECT_FALSE(parsed.error.isEmpty());
            continue;
        }
        // Fatal, because the lines below read through parsed.command.
        ASSERT_TRUE(parsed.command) << parsed.error.toStdString();
        EXPECT_EQ(parsed.command->verb, c.verb);
        EXPECT_EQ(parsed.command->tag, c.tag);
        EXPECT_EQ(parsed.command->action, c.action);
        EXPECT_EQ(parsed.command->json, c.json);
    }
}

// The ids have gaps, so an id cannot be mistaken for a position in the list. Three names begin
// with b, one name is the start of another, and tag 12 is named after its own id, so "12" means
// the same tag whether read as id or as name.
QList<QVariantMap> Fleet() {
    QList<QVariantMap> tags;
    const std::pair<int, const char*> named[] = {
        {0, "Keys"}, {2, "Backpack"}, {4, "Bike"}, {5, "bike lock"}, {12, "12"}};
    for (const auto& [id, name] : named) tags.append({{"id", id}, {"name", QString(name)}});
    return tags;
}

// An id or an exact name settles the query; otherwise a prefix must fit a single tag. Case does
// not matter, so "KE" finds Keys. An empty query is refused although it is a prefix of every name.
// The error text is filled exactly when no tag was found.
TEST(CtlResolve, IdsNamesAndUniquePrefixes) {
    struct Case {
        QString query;
        int id;  // -1: refused
    };
    const std::vector<Case> cases = {
        {"0", 0},      {"4", 4},       {"7", -1}, {"keys", 0},
        {"KE", 0},     {"bike", 4},  // an exact name wins over the longer one it begins
        {"bike l", 5}, {"b", -1},    // Backpack, Bike and bike lock
        {"ba", 2},     {"wallet", -1}, {"", -1},  {"12", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const Resolved r = ResolveTag(Fleet(), c.query);
        EXPECT_EQ(r.id, c.id);
        EXPECT_EQ(r.error.isEmpty(), c.id >= 0);
    }
    // An ambiguous query is worded differently from an unknown one, so the user knows to type more
    // of the name.
    EXPECT_TRUE(ResolveTag(Fleet(), "b").error.contains("several"));
}

// Names that differ only in case count as the same name: "keys" is refused even though tag 3 is
// spelled just so. Such a tag can still be reached by its id, as "3" shows. "door" is no clash,
// because Door matches exactly and Door 2 only begins with it.
TEST(CtlResolve, ANameTwoTagsBearIsRefused) {
    QList<QVariantMap> tags;
    const std::pair<int, const char*> named[] = {{1, "Keys"},   {3, "keys"},   {6, "Door"},
                                                 {7, "Door 2"}, {8, "Beeper"}, {9, "Beeper"}};
    for (const auto& [id, name] : named) tags.append({{"id", id}, {"name", QString(name)}});
    struct Case {
        QString query;
        int id;  // -1: refused
    };
    const std::vector<Case> cases = {
        {"keys", -1}, {"KEYS", -1},  {"Beeper", -1}, {"bee", -1},
        {"door", 6},  {"door 2", 7}, {"3", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const Resolved r = ResolveTag(tags, c.query);
        EXPECT_EQ(r.id, c.id);
        EXPECT_EQ(r.error.contains("several"), c.id < 0);
    }
}

// A living, idle tag with every field the formatters are given. The battery of 96 and the signal
// of -62 reappear in the expected texts below, so change them together. An empty seen stands for a
// tag not heard from yet.
QVariantMap Tag(int id, const QString& name, const QString& seen) {
    return {{"id", id},         {"name", name},      {"comment", "c"},    {"type", "beeper"},
            {"battery", 96},    {"signal_dbm", -62}, {"last_seen", seen}, {"alive", true},
            {"beeping", false}, {"armed", false},    {"fired", false},    {"pending", false}};
}

// Ids of one and three digits and names of different lengths make the columns line up only if each
// is padded to its widest cell.
TEST(CtlOutput, TheTableIsAlignedAndTheJsonHasItsKeys) {
    const QString table =
        FormatTable({Tag(0, "Keys", "2026-12-20T18:00:00Z"), Tag(114, "Garage Door", "")});
    const QStringList lines = table.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    // Every column starts at the same place on every line.
    for (const QString& header : {QString("NAME"), QString("TYPE"), QString("LAST SEEN")}) {
        // The header's own position is the measure: on both rows a cell must begin right there,
        // and on the first row a space must stand just before it.
        const int at = lines[0].indexOf(header);
        ASSERT_GE(at, 0);
        EXPECT_NE(lines[1][at], ' ') << header.toStdString();
        EXPECT_EQ(lines[1][at - 1], ' ');
        EXPECT_NE(lines[2][at], ' ') << header.toStdString();
    }
    EXPECT_TRUE(lines[2].contains("never"));

    const QJsonObject json = TagToJson(Tag(3, "Door", ""));
    // QJsonObject returns its keys sorted, hence the alphabetical list. "pending" is in the map
    // but is deliberately absent here: it is not part of the JSON.
    EXPECT_EQ(json.keys(), (QStringList{"alive", "armed", "battery", "beeping", "comment", "fired",
                                        "id", "last_seen", "name", "signal_dbm", "type"}));
    // A tag not yet seen gets null rather than an empty string, where the table says "never".
    EXPECT_TRUE(json["last_seen"].isNull());
    EXPECT_EQ(json["battery"].toInt(), 96);

    // An alert in JSON has to fit on one line, so that a reader of the stream can take each line
    // as a whole document.
    const QString line = FormatAlert(3, "door_open", "Door", true);
    EXPECT_FALSE(line.contains('\n'));
    EXPECT_EQ(QJsonDocument::fromJson(line.toUtf8())["kind"].toString(), "door_open");
}

// "ok" stands alone for an idle tag; otherwise the words are joined by commas in a fixed order.
// The space at the end of each expected text is part of the check: it shows that no further word
// follows.
TEST(CtlOutput, TheStateNamesWhatTheTagIsDoing) {
    QVariantMap quiet = Tag(1, "Keys", "");
    QVariantMap busy = Tag(2, "Door", "");
    busy["alive"] = false;
    busy["armed"] = true;
    busy["fired"] = true;
    busy["beeping"] = true;
    const QStringList lines = FormatTable({quiet, busy}).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    const int at = lines[0].indexOf("STATE");
    EXPECT_TRUE(lines[1].mid(at).startsWith("ok ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].mid(at).startsWith("missing,armed,fired,beeping "))
        << lines[2].toStdString();

    // The change line says "alive" where the table says "ok"; for a busy tag both use the same
    // list.
    EXPECT_EQ(FormatTagChanged(quiet, false), "tag 1 Keys: alive, battery 96%, signal -62 dBm");
    EXPECT_EQ(FormatTagChanged(busy, false),
              "tag 2 Door: missing,armed,fired,beeping, battery 96%, signal -62 dBm");
}

// Names and comments come from the tags' own reports and from remote users: a control character
// in one must not move the terminal's cursor, colour it, or start a line of its own in the
// table and the event stream that scripts read line by line.
TEST(CtlOutput, ControlCharactersInNamesAndCommentsAreShownAsReplacements) {
    // Printed raw, this name would break its row in two, and the second half would read exactly
    // like a real alert line for tag 5.
    const QString forged = QString("Keys\nalert 5 Door: door_open");
    struct Case {
        QString name;
        QString shown;
    };
    // Each control character becomes one U+FFFD and the printable rest stays, so an escape
    // sequence is left as harmless text such as "[31m". DEL and the C1 range count as control
    // characters too. The last name has accents and an emoji and must come through unchanged.
    const std::vector<Case> cases = {
        {forged, QString("Keys\uFFFDalert 5 Door: door_open")},
        {QString("\x1b[31mRed\x1b[0m"), QString("\uFFFD[31mRed\uFFFD[0m")},
        {QString("Carriage\rReturn\tTab\x7f"), QString("Carriage\uFFFDReturn\uFFFDTab\uFFFD")},
        {QString("C1 \u009b2J"), QString("C1 \uFFFD2J")},
        {QString("Caf\u00e9 \U0001F511 Schl\u00fcssel"),
         QString("Caf\u00e9 \U0001F511 Schl\u00fcssel")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QVariantMap tag = Tag(5, c.name, "");
        tag["comment"] = c.name;
        const QStringList lines = FormatTable({tag}).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[1].contains(c.shown)) << lines[1].toStdString();
        // Once for the name and once for the comment, which both hold the same text.
        EXPECT_EQ(lines[1].count(c.shown), 2);
        // The count of line ends is fixed, so a line break let through from the name or the
        // comment would raise it above 11.
        EXPECT_EQ(FormatTag(tag).count('\n'), 11);
        EXPECT_TRUE(FormatTag(tag).contains("name: " + c.shown + "\n"));
        EXPECT_EQ(FormatTagChanged(tag, false),
                  "tag 5 " + c.shown + ": alive, battery 96%, signal -62 dBm");
        EXPECT_EQ(FormatAlert(5, "motion", c.name, false), "alert 5 " + c.shown + ": motion");
        // JSON escapes them itself and keeps the name as it is.
        const QString json = FormatAlert(5, "motion", c.name, true);
        EXPECT_FALSE(json.contains('\n'));
        EXPECT_EQ(QJsonDocument::fromJson(json.toUtf8())["name"].toString(), c.name);
    }
    // Both names begin with "Keys", so the query is ambiguous, and the refusal must stay on one
    // line even if it quotes the names.
    QList<QVariantMap> twins = {Tag(1, forged, ""), Tag(2, forged, "")};
    const Resolved r = ResolveTag(twins, "Keys");
    EXPECT_FALSE(r.error.contains('\n')) << r.error.toStdString();
}

}  // namespace
}  // namespace kestrova::ctl
