/*
 * Turns scenario JSON into simulator settings, and tag and radio state back into JSON.
 * LoadScenarioFile reads the text, ParseScenario checks it into a CSimScenario, and ApplyScenario
 * hands that to the stick. ReadInt, ReadByte, ReadBool and ReadVector share one contract: an
 * absent key succeeds and keeps the value already in place, so defaults come from the target
 * object, while a wrong type or range fills *error and returns false. ParseScenario and
 * TagFromJson build a local object and move it out at the end, so rejected input leaves the
 * caller's object unchanged.
 */
#include "sim/SimScenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>
#include <set>

#include "sim/SimStick.h"

namespace kestrova {

namespace {

QJsonArray VectorToJson(const Vector3& v) {
    return {v.x, v.y, v.z};
}

QJsonArray BytesToJson(std::span<const uint8_t> bytes) {
    QJsonArray array;
    for (uint8_t b : bytes) array.append(b);
    return array;
}

// Reads `object[key]` as a whole number within [lo, hi]; absent keeps *out.
bool ReadInt(const QJsonObject& object, const char* key, double lo, double hi, int* out,
             QString* error) {
    QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) return true;
    double d = value.toDouble(std::nan(""));
    // 2.0 passes as 2 while 2.5 fails the floor test, and "2" or null fails isDouble. The range is
    // tested before the cast, which would be undefined for a value that does not fit an int.
    if (!value.isDouble() || std::floor(d) != d || d < lo || d > hi) {
        *error = QStringLiteral("\"%1\" must be a whole number from %2 to %3")
                     .arg(QLatin1String(key))
                     .arg(lo)
                     .arg(hi);
        return false;
    }
    *out = static_cast<int>(d);
    return true;
}

bool ReadByte(const QJsonObject& object, const char* key, uint8_t* out, QString* error) {
    // Starting from *out keeps the old value when the key is absent, since ReadInt then leaves v
    // alone.
    int v = *out;
    if (!ReadInt(object, key, 0, 255, &v, error)) return false;
    *out = static_cast<uint8_t>(v);
    return true;
}

bool ReadBool(const QJsonObject& object, const char* key, bool* out, QString* error) {
    QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) return true;
    if (!value.isBool()) {
        *error = QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key));
        return false;
    }
    *out = value.toBool();
    return true;
}

bool ReadVector(const QJsonValue& value, const char* key, Vector3* out, QString* error) {
    if (value.isUndefined()) return true;
    QJsonArray array = value.toArray();
    bool ok = value.isArray() && array.size() == 3;
    // The parts are collected aside so that a bad third element cannot leave *out half changed.
    int16_t parts[3] = {};
    for (qsizetype i = 0; ok && i < 3; ++i) {
        double d = array[i].toDouble(std::nan(""));
        ok = array[i].isDouble() && std::floor(d) == d && d >= -32768 && d <= 32767;
        if (ok) parts[i] = static_cast<int16_t>(d);
    }
    if (!ok) {
        *error = QStringLiteral("\"%1\" must be three whole numbers from -32768 to 32767")
                     .arg(QLatin1String(key));
        return false;
    }
    *out = {parts[0], parts[1], parts[2]};
    return true;
}

// Unlike in the readers above, an absent value is an error here. Elements go straight into *out,
// so a failure can leave it partly written and callers pass a local object. With a minimum of 2, a
// two-byte list leaves the third byte as it was.
bool ReadMasterId(const QJsonValue& value, size_t minimum, std::array<uint8_t, 3>* out,
                  QString* error) {
    QJsonArray array = value.toArray();
    bool ok =
        value.isArray() && array.size() >= static_cast<qsizetype>(minimum) && array.size() <= 3;
    for (qsizetype i = 0; ok && i < array.size(); ++i) {
        double d = array[i].toDouble(std::nan(""));
        ok = array[i].isDouble() && std::floor(d) == d && d >= 0 && d <= 255;
        if (ok) (*out)[static_cast<size_t>(i)] = static_cast<uint8_t>(d);
    }
    if (!ok) {
        *error = QStringLiteral("\"masterId\" must be %1 to 3 bytes").arg(minimum);
        return false;
    }
    return true;
}

// Rejects keys outside the list, so a misspelt key such as "batery" gives an error instead of
// quietly leaving the default. The text in what goes into the message as it is, so it brings its
// own quotes where they are wanted.
bool CheckKeys(const QJsonObject& object, std::initializer_list<const char*> allowed,
               const char* what, QString* error) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        for (const char* key : allowed) known = known || it.key() == QLatin1String(key);
        if (!known) {
            *error = QStringLiteral("unknown key \"%1\" in %2").arg(it.key(), QLatin1String(what));
            return false;
        }
    }
    return true;
}

bool ReadConfig(const QJsonObject& object, CRadioConfig* config, QString* error) {
    // Freq is 16 bits wide and ReadInt needs an int, so it goes through a copy. The comma
    // expression stores it after the three reads have succeeded and makes the chain true.
    int freq = config->Freq;
    return ReadByte(object, "DR", &config->DR, error) &&
           ReadByte(object, "AI", &config->AI, error) &&
           ReadInt(object, "Freq", 0, 65535, &freq, error) &&
           ((config->Freq = static_cast<uint16_t>(freq)), true);
}

bool ReadFlash(const QJsonObject& object, CSimTagFlash* flash, QString* error) {
    if (!CheckKeys(object, {"slaveId", "masterId", "DR", "AI", "Freq"}, "\"flash\"", error)) {
        return false;
    }
    // -1 lies outside the allowed range and marks an absent slaveId, as 0 is a valid one.
    int slaveId = -1;
    if (!ReadInt(object, "slaveId", 0, 254, &slaveId, error)) return false;
    if (slaveId < 0 || !object.contains(QLatin1String("masterId"))) {
        *error = QStringLiteral("\"flash\" needs \"slaveId\" and \"masterId\"");
        return false;
    }
    std::array<uint8_t, 3> master{};
    if (!ReadMasterId(object.value(QLatin1String("masterId")), 2, &master, error)) return false;
    flash->slaveId = static_cast<uint8_t>(slaveId);
    // The first two bytes are kept and a third is accepted but dropped, so [1, 2] and [1, 2, 3]
    // give the same result.
    flash->masterId = {master[0], master[1]};
    return ReadConfig(object, &flash->config, error);
}

bool ReadArm(const QJsonObject& object, CSimTag* tag, QString* error) {
    if (!CheckKeys(object, {"mode", "interval", "threshold", "calibration"}, "\"armed\"", error)) {
        return false;
    }
    QString mode = object.value(QLatin1String("mode")).toString();
    if (mode == QLatin1String("door")) {
        tag->arm = EArmMode::Door;
        tag->armParameters.mode = 4;
    } else if (mode == QLatin1String("motion")) {
        tag->arm = EArmMode::Motion;
        tag->armParameters.mode = 0;
    } else {
        *error = QStringLiteral("\"armed\" needs \"mode\": \"motion\" or \"door\"");
        return false;
    }
    // These are the defaults for what the object leaves out. {"mode":"door","threshold":50} gives
    // interval 2, threshold 50 and the tag's current orientation as calibration, so the
    // orientation must be set before this call.
    tag->armParameters.interval = 2;
    tag->armParameters.threshold = 35;
    tag->calibration = tag->orientation;
    return ReadByte(object, "interval", &tag->armParameters.interval, error) &&
           ReadByte(object, "threshold", &tag->armParameters.threshold, error) &&
           ReadVector(object.value(QLatin1String("calibration")), "calibration", &tag->calibration,
                      error);
}

}  // namespace

// Writes the keys that a scenario's "radio" object accepts, so the result can be used there again.
// AI is not among them.
QJsonObject RadioSettingToJson(const RadioSetting& setting) {
    QJsonObject object;
    object["DR"] = setting.config.DR;
    object["Freq"] = setting.config.Freq;
    object["masterId"] = BytesToJson(setting.masterId);
    return object;
}

// Holds more than TagFromJson accepts: CheckKeys there refuses reportedKind, slaveId, outbox and
// others, so this is a report of the state and not a scenario entry. flash, storedBlock and armed
// are null when not set, so a reader finds the keys in any case.
QJsonObject TagToJson(const CSimTag& tag) {
    QJsonObject object;
    object["key"] = QString::fromStdString(tag.key);
    object["name"] = QString::fromStdString(tag.name);
    object["kind"] = tag.kind;
    object["reportedKind"] = tag.ReportedKind();
    object["battery"] = tag.battery;
    object["signal"] = tag.signal;
    object["inRange"] = tag.inRange;
    object["silentFor"] = tag.silentFor;
    object["factoryFresh"] = tag.IsFactoryFresh();
    object["slaveId"] = tag.SlaveId();
    if (tag.flash) {
        QJsonObject flash;
        flash["slaveId"] = tag.flash->slaveId;
        flash["masterId"] = BytesToJson(tag.flash->masterId);
        flash["DR"] = tag.flash->config.DR;
        flash["AI"] = tag.flash->config.AI;
        flash["Freq"] = tag.flash->config.Freq;
        object["flash"] = flash;
    } else {
        object["flash"] = QJsonValue();
    }
    object["storedBlock"] = tag.storedBlock ? BytesToJson(*tag.storedBlock) : QJsonValue();
    object["orientation"] = VectorToJson(tag.orientation);
    object["beep"] = QLatin1String(BeepModeName(tag.beep));
    object["beepSeconds"] = tag.beepSeconds;
    object["beepCount"] = tag.beepCount;
    if (tag.arm != EArmMode::Disarmed) {
        QJsonObject armed;
        armed["mode"] = QLatin1String(ArmModeName(tag.arm));
        armed["interval"] = tag.armParameters.interval;
        armed["threshold"] = tag.armParameters.threshold;
        armed["calibration"] = VectorToJson(tag.calibration);
        object["armed"] = armed;
    } else {
        object["armed"] = QJsonValue();
    }
    object["updateInterval"] = tag.updateIntervalMinutes;
    object["updateIntervalCount"] = tag.updateIntervalCount;
    QJsonArray outbox;
    for (const CSimEvent& event : tag.outbox) {
        QJsonObject e;
        e["code"] = event.code;
        // Unlike the null values above, the key is left out when the event has no orientation.
        if (event.orientation) e["orientation"] = VectorToJson(*event.orientation);
        outbox.append(e);
    }
    object["outbox"] = outbox;
    return object;
}

// Fills a fresh CSimTag step by step, and the order counts: "armed" needs the kind for its check
// and the orientation as its default calibration, so both are read before it. "comment" is allowed
// and ignored.
bool TagFromJson(const QJsonObject& object, CSimTag* tag, QString* error) {
    if (!CheckKeys(object,
                   {"key", "comment", "name", "kind", "battery", "signal", "inRange", "silentFor",
                    "flash", "orientation", "armed", "updateInterval", "beep"},
                   "a tag", error)) {
        return false;
    }
    CSimTag t;
    QJsonValue key = object.value(QLatin1String("key"));
    // A tag without a key passes here; ParseScenario gives it one.
    if (!key.isUndefined()) {
        if (!key.isString() || key.toString().isEmpty() || key.toString().size() > 64) {
            *error = QStringLiteral("\"key\" must be a text of 1 to 64 characters");
            return false;
        }
        t.key = key.toString().toStdString();
    }
    QJsonValue name = object.value(QLatin1String("name"));
    if (!name.isUndefined()) {
        // The limit counts UTF-8 bytes, not letters: 14 times "é" fills 28 bytes and a 15th is
        // refused. A value of another type becomes an empty text here and then fails isString.
        QByteArray bytes = name.toString().toUtf8();
        if (!name.isString() || bytes.size() > static_cast<qsizetype>(kTagNameLength)) {
            *error = QStringLiteral("\"name\" must be a text of at most 28 bytes");
            return false;
        }
        t.name = bytes.toStdString();
    }
    int kind = t.kind;
    if (!ReadInt(object, "kind", 0, 255, &kind, error)) return false;
    if (kind != kTagTypeBeeper && !IsMotionSensorType(kind)) {
        *error = QStringLiteral("\"kind\" must be 2 (beeper) or 12 / 13 (motion sensor)");
        return false;
    }
    // Both motion kinds are stored as the disarmed one; whether the tag is armed comes from the
    // "armed" key.
    t.kind = static_cast<uint8_t>(kind == kTagTypeMotionArmed ? kTagTypeMotionDisarmed : kind);
    if (!ReadByte(object, "battery", &t.battery, error) ||
        !ReadByte(object, "signal", &t.signal, error) ||
        !ReadBool(object, "inRange", &t.inRange, error) ||
        !ReadInt(object, "silentFor", 0, 1000000, &t.silentFor, error) ||
        !ReadInt(object, "updateInterval", 0, 255, &t.updateIntervalMinutes, error) ||
        !ReadVector(object.value(QLatin1String("orientation")), "orientation", &t.orientation,
                    error)) {
        return false;
    }
    // Absent and null both leave the default in place.
    QJsonValue flash = object.value(QLatin1String("flash"));
    if (flash.isObject()) {
        CSimTagFlash f;
        if (!ReadFlash(flash.toObject(), &f, error)) return false;
        t.flash = f;
    } else if (!flash.isUndefined() && !flash.isNull()) {
        *error = QStringLiteral("\"flash\" must be an object, or null for a factory-fresh tag");
        return false;
    }
    QJsonValue armed = object.value(QLatin1String("armed"));
    if (armed.isObject()) {
        if (!t.IsMotionSensor()) {
            *error = QStringLiteral("only a motion sensor can be \"armed\"");
            return false;
        }
        if (!ReadArm(armed.toObject(), &t, error)) return false;
    } else if (!armed.isUndefined() && !armed.isNull()) {
        *error = QStringLiteral("\"armed\" must be an object or null");
        return false;
    }
    // Unlike for "flash" and "armed", null is refused here: it reads as an empty text, which
    // matches no mode.
    QJsonValue beep = object.value(QLatin1String("beep"));
    if (!beep.isUndefined()) {
        QString mode = beep.toString();
        if (mode == QLatin1String("none")) {
            t.beep = EBeepMode::None;
        } else if (mode == QLatin1String("untilStop")) {
            t.beep = EBeepMode::UntilStop;
        } else if (mode == QLatin1String("untilMoved")) {
            t.beep = EBeepMode::UntilMoved;
        } else {
            *error = QStringLiteral("\"beep\" must be \"none\", \"untilStop\" or \"untilMoved\"");
            return false;
        }
    }
    *tag = std::move(t);
    return true;
}

// Checks run from the outside in: size, JSON syntax, object, known keys, then the sections. The
// size is tested before parsing, so an oversized text costs no parse.
bool ParseScenario(const QByteArray& json, CSimScenario* scenario, QString* error) {
    if (json.size() > kMaxScenarioBytes) {
        *error = QStringLiteral("scenario larger than %1 bytes").arg(kMaxScenarioBytes);
        return false;
    }
    QJsonParseError parseError;
    QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (doc.isNull()) {
        *error = QStringLiteral("not JSON: %1 at offset %2")
                     .arg(parseError.errorString())
                     .arg(parseError.offset);
        return false;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("a scenario is one JSON object");
        return false;
    }
    QJsonObject root = doc.object();
    if (!CheckKeys(root, {"comment", "hardwareIds", "stick", "tags"}, "the scenario", error)) {
        return false;
    }
    CSimScenario s;
    QJsonValue ids = root.value(QLatin1String("hardwareIds"));
    if (!ids.isUndefined()) {
        QJsonArray array = ids.toArray();
        if (!ids.isArray() || array.isEmpty() || array.size() > 16) {
            *error = QStringLiteral("\"hardwareIds\" must list 1 to 16 texts");
            return false;
        }
        // A given list replaces the default one instead of adding to it.
        s.hardwareIds.clear();
        for (const QJsonValue& v : array) {
            QString id = v.toString();
            if (!v.isString() || id.isEmpty() || id.size() > 256 ||
                id.contains(QLatin1Char('\n')) || id.contains(QLatin1Char('\r'))) {
                *error = QStringLiteral("each hardware id is one line of text");
                return false;
            }
            s.hardwareIds.append(id);
        }
    }
    QJsonValue stickValue = root.value(QLatin1String("stick"));
    if (!stickValue.isUndefined()) {
        QJsonObject stick = stickValue.toObject();
        if (!stickValue.isObject() ||
            !CheckKeys(stick, {"replyTimeoutMs", "radio", "listening"}, "\"stick\"", error)) {
            // For a value that is no object CheckKeys has not run, so *error is still empty,
            // provided the caller passed it empty. After an unknown key it already holds the more
            // exact message, which is kept.
            if (error->isEmpty()) *error = QStringLiteral("\"stick\" must be an object");
            return false;
        }
        // -1 marks an absent key: 0 is a valid timeout and must reach replyTimeoutMs, while an
        // absent one leaves the default.
        int timeout = -1;
        if (!ReadInt(stick, "replyTimeoutMs", 0, 60000, &timeout, error)) return false;
        if (timeout >= 0) s.replyTimeoutMs = timeout;
        QJsonValue radio = stick.value(QLatin1String("radio"));
        if (radio.isObject()) {
            QJsonObject r = radio.toObject();
            if (!CheckKeys(r, {"masterId", "DR", "Freq"}, "\"radio\"", error)) return false;
            RadioSetting setting;
            // A radio object must bring all three masterId bytes; DR and Freq may be absent.
            if (!ReadConfig(r, &setting.config, error) ||
                !ReadMasterId(r.value(QLatin1String("masterId")), 3, &setting.masterId, error)) {
                return false;
            }
            s.radio = setting;
        } else if (!radio.isUndefined() && !radio.isNull()) {
            *error = QStringLiteral("\"radio\" must be an object or null");
            return false;
        }
        if (!ReadBool(stick, "listening", &s.listening, error)) return false;
    }
    QJsonValue tagsValue = root.value(QLatin1String("tags"));
    if (!tagsValue.isUndefined()) {
        QJsonArray tags = tagsValue.toArray();
        if (!tagsValue.isArray() || static_cast<size_t>(tags.size()) > kMaxScenarioTags) {
            *error =
                QStringLiteral("\"tags\" must be a list of at most %1 tags").arg(kMaxScenarioTags);
            return false;
        }
        std::set<std::string> keys;
        for (qsizetype i = 0; i < tags.size(); ++i) {
            CSimTag tag;
            // A separate text tells the two failures apart: it stays empty when the element is not
            // an object, and otherwise holds the reason from TagFromJson.
            QString tagError;
            if (!tags[i].isObject() || !TagFromJson(tags[i].toObject(), &tag, &tagError)) {
                *error = QStringLiteral("tag %1: %2")
                             .arg(i)
                             .arg(tagError.isEmpty() ? QStringLiteral("not an object") : tagError);
                return false;
            }
            // Indexes count from 0. A generated key can meet a given one: if tag 0 has the key
            // "tag1" and tag 1 has none, tag 1 becomes "tag1" too and the scenario is refused.
            if (tag.key.empty()) tag.key = "tag" + std::to_string(i);
            if (!keys.insert(tag.key).second) {
                *error = QStringLiteral("tag %1: key \"%2\" used twice")
                             .arg(i)
                             .arg(QString::fromStdString(tag.key));
                return false;
            }
            s.tags.push_back(std::move(tag));
        }
    }
    *scenario = std::move(s);
    return true;
}

bool LoadScenarioFile(const QString& path, CSimScenario* scenario, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    // One byte over the limit is enough for ParseScenario to see that the file is too large,
    // without reading the rest of it.
    QByteArray json = file.read(kMaxScenarioBytes + 1);
    QString parseError;
    if (!ParseScenario(json, scenario, &parseError)) {
        *error = QStringLiteral("%1: %2").arg(path, parseError);
        return false;
    }
    return true;
}

// Not all or nothing: if AddTag refuses a tag, the timeout, the radio setting and the tags added
// before it stay on the stick. hardwareIds are not used here and are left to the caller.
bool ApplyScenario(const CSimScenario& scenario, CSimStick& stick, QString* error) {
    if (scenario.replyTimeoutMs) stick.SetReplyTimeoutMs(*scenario.replyTimeoutMs);
    // Called even when the scenario sets no radio, so that the listening flag is handed over as
    // well.
    stick.SetRadio(scenario.radio, scenario.listening);
    for (const CSimTag& tag : scenario.tags) {
        std::string addError;
        if (!stick.AddTag(tag, &addError)) {
            *error = QString::fromStdString(addError);
            return false;
        }
    }
    return true;
}

}  // namespace kestrova
