/*
 * Controls a simulated stick by JSON lines: a request is one object with "cmd", and the answer is
 * one line with "ok" and, on failure, "error". HandleLine does the parsing and writing, Handle the
 * work. Handle tries the commands for the stick and its device first; the rest name a tag, which
 * is looked up once and shared by the branches that follow. There may be no device: "plug" and
 * "unplug" then fail, while the other commands still act on the stick.
 */
#include "sim/SimControl.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

#include "sim/SimScenario.h"
#include "sim/SimStick.h"

namespace kestrova {

namespace {

QJsonObject Ok() {
    return {{"ok", true}};
}

QJsonObject Error(const QString& message) {
    return {{"ok", false}, {"error", message}};
}

// The tag a request names: "tag" with its key, or "id" with its slave id (255: the first
// factory-fresh tag).
CSimTag* NamedTag(CSimStick& stick, const QJsonObject& request, QString* error) {
    QJsonValue key = request.value(QLatin1String("tag"));
    QJsonValue id = request.value(QLatin1String("id"));
    CSimTag* tag = nullptr;
    // The key wins when both fields are given. A "tag" that is not a string is passed over in
    // favour of "id".
    if (key.isString()) {
        tag = stick.FindTag(key.toString().toStdString());
    } else if (id.isDouble()) {
        double d = id.toDouble();
        // Checked before the cast, so 3.5 or 300 finds nothing and is answered with "no such tag".
        if (std::floor(d) == d && d >= 0 && d <= 255)
            tag = stick.FindTagBySlaveId(static_cast<int>(d));
    } else {
        *error = QStringLiteral("name the tag with \"tag\" (its key) or \"id\" (its slave id)");
        return nullptr;
    }
    if (!tag) *error = QStringLiteral("no such tag");
    return tag;
}

// An absent field is no error: the result is true and *out stays as it was, so callers see from
// the empty optional that nothing was asked. A field that is present must be a whole number in
// range; 200 passes, while 256, 3.5 and null are refused with the reason in *error.
bool ReadByteField(const QJsonObject& request, const char* key, std::optional<uint8_t>* out,
                   QString* error) {
    QJsonValue value = request.value(QLatin1String(key));
    if (value.isUndefined()) return true;
    double d = value.toDouble(-1);
    if (!value.isDouble() || std::floor(d) != d || d < 0 || d > 255) {
        *error =
            QStringLiteral("\"%1\" must be a whole number from 0 to 255").arg(QLatin1String(key));
        return false;
    }
    *out = static_cast<uint8_t>(d);
    return true;
}

}  // namespace

// Compact JSON escapes line breaks inside strings, so the newline added here can only mean the end
// of the answer.
QByteArray ControlError(const QString& message) {
    return QJsonDocument(Error(message)).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray CSimControl::HandleLine(const QByteArray& line) {
    QJsonParseError parseError;
    QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
    QJsonObject answer;
    // A null document means the text did not parse. An array parses but is no request, hence the
    // separate check.
    if (doc.isNull()) {
        answer = Error(QStringLiteral("not JSON: %1").arg(parseError.errorString()));
    } else if (!doc.isObject()) {
        answer = Error(QStringLiteral("a request is one JSON object"));
    } else {
        answer = Handle(doc.object());
    }
    return QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject CSimControl::Handle(const QJsonObject& request) {
    // A missing "cmd", or one that is not a string, becomes empty text, matches no branch and ends
    // as the "missing" error further down.
    QString cmd = request.value(QLatin1String("cmd")).toString();
    QString error;

    if (cmd == QLatin1String("state")) {
        QJsonObject state = stick_.State();
        if (device_) {
            state["plugged"] = device_->Plugged();
            state["client"] = device_->HasClient();
        }
        QJsonObject answer = Ok();
        answer["state"] = state;
        return answer;
    }
    if (cmd == QLatin1String("add")) {
        QJsonValue value = request.value(QLatin1String("tag"));
        CSimTag tag;
        // Here "tag" is an object describing the new tag, whereas the tag commands below expect
        // its key as a string.
        if (!value.isObject()) return Error(QStringLiteral("\"add\" needs a \"tag\" object"));
        if (!TagFromJson(value.toObject(), &tag, &error)) return Error(error);
        std::string addError;
        CSimTag* added = stick_.AddTag(std::move(tag), &addError);
        if (!added) return Error(QString::fromStdString(addError));
        QJsonObject answer = Ok();
        // Read from the stored tag, because the local one has been moved from.
        answer["key"] = QString::fromStdString(added->key);
        return answer;
    }
    if (cmd == QLatin1String("unplug")) {
        if (!device_) return Error(QStringLiteral("no device to unplug"));
        device_->Unplug();
        return Ok();
    }
    if (cmd == QLatin1String("plug")) {
        if (!device_) return Error(QStringLiteral("no device to plug"));
        if (!device_->Plug(&error)) return Error(error);
        return Ok();
    }
    if (cmd == QLatin1String("inject")) {
        // A report the stick sends on its own, as a faulty stick would: tests of what the program
        // makes of answers nobody asked for.
        const QJsonArray bytes = request.value(QLatin1String("report")).toArray();
        // A shorter report is filled up with zeros: [1, 2] sets the first two bytes and the rest
        // stay 0.
        if (bytes.isEmpty() || bytes.size() > static_cast<qsizetype>(kInReportSize)) {
            return Error(
                QStringLiteral("\"inject\" needs \"report\": 1 to %1 bytes").arg(kInReportSize));
        }
        InReport report{};
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const double d = bytes[i].toDouble(-1);
            if (!bytes[i].isDouble() || std::floor(d) != d || d < 0 || d > 255)
                return Error(QStringLiteral("\"report\" bytes must be whole numbers 0-255"));
            report[static_cast<size_t>(i)] = static_cast<uint8_t>(d);
        }
        // Only a device can tell whether a program is connected; without one the report goes to
        // the stick unchecked.
        if (device_ && !device_->HasClient()) return Error(QStringLiteral("no program connected"));
        stick_.Inject(report);
        return Ok();
    }
    if (cmd == QLatin1String("speed")) {
        // A missing or non-numeric speed reads as -1 and is refused, while 0 is allowed.
        double speed = request.value(QLatin1String("speed")).toDouble(-1);
        if (!std::isfinite(speed) || speed < 0 || speed > 1000) {
            return Error(QStringLiteral("\"speed\" must be a number from 0 to 1000"));
        }
        stick_.SetSpeed(speed);
        return Ok();
    }

    // Checked before the tag is looked up, so a mistyped command is reported as unknown and not as
    // a missing tag. A new tag command needs its name here and a branch below: whatever passes
    // this list without a branch is handled as "report".
    static const QLatin1String kTagCommands[] = {
        QLatin1String("remove"), QLatin1String("set"),       QLatin1String("move"),
        QLatin1String("tilt"),   QLatin1String("beepEnded"), QLatin1String("silence"),
        QLatin1String("report")};
    bool isTagCommand = false;
    for (const auto& name : kTagCommands) isTagCommand = isTagCommand || cmd == name;
    if (!isTagCommand) {
        // The echoed command is cut to 64 characters to keep the answer short.
        return Error(cmd.isEmpty() ? QStringLiteral("missing \"cmd\"")
                                   : QStringLiteral("unknown command \"%1\"").arg(cmd.left(64)));
    }
    CSimTag* tag = NamedTag(stick_, request, &error);
    if (!tag) return Error(error);

    if (cmd == QLatin1String("remove")) {
        stick_.RemoveTag(tag->key);
        return Ok();
    }
    if (cmd == QLatin1String("set")) {
        // All fields are checked before the first is stored, so a refused "set" leaves the tag as
        // it was. Empty optionals mark the fields that keep their value.
        std::optional<uint8_t> battery, signal;
        if (!ReadByteField(request, "battery", &battery, &error) ||
            !ReadByteField(request, "signal", &signal, &error)) {
            return Error(error);
        }
        QJsonValue inRange = request.value(QLatin1String("inRange"));
        if (!inRange.isUndefined() && !inRange.isBool()) {
            return Error(QStringLiteral("\"inRange\" must be true or false"));
        }
        if (!battery && !signal && inRange.isUndefined()) {
            return Error(QStringLiteral("\"set\" needs \"battery\", \"signal\" or \"inRange\""));
        }
        if (battery) tag->battery = *battery;
        if (signal) tag->signal = *signal;
        if (inRange.isBool()) tag->inRange = inRange.toBool();
        // Called once after all the fields are stored, so the stick sees the new values together.
        stick_.TagChanged(*tag);
        return Ok();
    }
    if (cmd == QLatin1String("move")) {
        stick_.MoveTag(*tag);
        return Ok();
    }
    if (cmd == QLatin1String("tilt")) {
        QJsonArray v = request.value(QLatin1String("orientation")).toArray();
        // A missing or non-array "orientation" reads as an empty array and fails here.
        bool ok = v.size() == 3;
        int16_t parts[3] = {};
        for (qsizetype i = 0; ok && i < 3; ++i) {
            // The fallback of 1e9 lies outside the range, so an entry that is not a number fails,
            // and the loop stops at the first bad one. The limits are those of int16_t, which
            // makes the cast exact.
            double d = v[i].toDouble(1e9);
            ok = v[i].isDouble() && std::floor(d) == d && d >= -32768 && d <= 32767;
            if (ok) parts[i] = static_cast<int16_t>(d);
        }
        if (!ok) {
            return Error(QStringLiteral(
                "\"tilt\" needs \"orientation\": three whole numbers from -32768 to 32767"));
        }
        // Optional: without "code" an empty value goes to TiltTag. ReadByteField admits 0-255, and
        // the next check narrows that to the two event codes.
        std::optional<uint8_t> code;
        if (!ReadByteField(request, "code", &code, &error)) return Error(error);
        if (code && *code != kEventMotion && *code != kEventOrientation) {
            return Error(QStringLiteral("\"code\" must be 74 (0x4A) or 75 (0x4B)"));
        }
        stick_.TiltTag(*tag, {parts[0], parts[1], parts[2]}, code);
        return Ok();
    }
    if (cmd == QLatin1String("beepEnded")) {
        if (!stick_.EndBeep(*tag)) return Error(QStringLiteral("the tag is not beeping"));
        return Ok();
    }
    if (cmd == QLatin1String("silence")) {
        double count = request.value(QLatin1String("count")).toDouble(-1);
        // A missing count reads as -1 and is refused. The upper limit also keeps the cast to int
        // in range.
        if (std::floor(count) != count || count < 0 || count > 1000000) {
            return Error(QStringLiteral("\"count\" must be a whole number from 0 to 1000000"));
        }
        // Replaces the earlier count and does not add to it: 5 followed by 2 leaves 2.
        tag->silentFor = static_cast<int>(count);
        return Ok();
    }
    // report
    stick_.ReportIn(*tag);
    return Ok();
}

}  // namespace kestrova
