// Scenario files: every shipped one loads, the demo has what the demo data file relies on, and
// a broken one is refused with a message that says where.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>

#include "sim/SimProcess.h"
#include "sim/SimScenario.h"
#include "sim/SimStick.h"

namespace kestrova {
namespace {

// Feeds scenario JSON to the loader from three sides: the files in the source tree, literals in
// the tests, and a simulator process started with a scenario of its own. Loading fills a
// CSimScenario or leaves a message in a QString, and the tests check one or the other. The folder
// comes from KESTROVA_SOURCE_DIR if that is set and not empty, otherwise from the path built into
// the test.
QString ScenarioDir() {
    QByteArray source = qgetenv("KESTROVA_SOURCE_DIR");
    if (source.isEmpty()) source = KESTROVA_SOURCE_DIR_PATH;
    return QDir(QString::fromLocal8Bit(source)).filePath(QStringLiteral("sim/scenarios"));
}

TEST(SimScenario, EveryShippedScenarioLoads) {
    QStringList files = QDir(ScenarioDir()).entryList({QStringLiteral("*.json")}, QDir::Files);
    // Without this check a wrong folder would pass, because the loop below would run zero times.
    ASSERT_FALSE(files.isEmpty()) << ScenarioDir().toStdString();
    for (const QString& name : files) {
        CSimScenario scenario;
        QString error;
        EXPECT_TRUE(LoadScenarioFile(QDir(ScenarioDir()).filePath(name), &scenario, &error))
            << error.toStdString();
    }
}

TEST(SimScenario, DemoHasTheTagsTheDemoDataFileLists) {
    CSimScenario scenario;
    QString error;
    ASSERT_TRUE(LoadScenarioFile(ScenarioDir() + QStringLiteral("/demo.json"), &scenario, &error))
        << error.toStdString();
    int beepers = 0, motion = 0, door = 0, weak = 0, away = 0, fresh = 0;
    for (const CSimTag& tag : scenario.tags) {
        // A tag without flash data counts as fresh and is left here, since the checks below read
        // through tag.flash. The other counters therefore cover just the tags that have flash
        // data.
        if (!tag.flash) {
            ++fresh;
            continue;
        }
        EXPECT_EQ(tag.flash->masterId, (TagMasterId{18, 52})) << tag.key;
        EXPECT_EQ(tag.flash->config, (CRadioConfig{16, 96, 2401})) << tag.key;
        // BatteryPercent takes a tag record, so the raw battery reading travels in an otherwise
        // default one.
        CTagInfo record;
        record.batADCout = tag.battery;
        if (BatteryPercent(record) < 30) ++weak;
        if (!tag.inRange) ++away;
        if (tag.IsMotionSensor()) {
            ++motion;
            if (tag.arm == EArmMode::Door) ++door;
        } else {
            ++beepers;
        }
    }
    // Beepers, weak and away have lower bounds and may grow; motion, door and fresh are exact, so
    // a second fresh tag in demo.json fails here.
    EXPECT_GE(beepers, 3);
    EXPECT_EQ(motion, 2);
    EXPECT_EQ(door, 1);
    EXPECT_GE(weak, 1);
    EXPECT_GE(away, 1);
    EXPECT_EQ(fresh, 1);
}

TEST(SimScenario, BrokenScenariosAreRefusedWithAReason) {
    struct Case {
        const char* json;
        const char* says;
    } cases[] = {
        {"", "not JSON"},
        {"[]", "one JSON object"},
        {R"({"tags": 5})", "\"tags\""},
        {R"({"tagz": []})", "unknown key \"tagz\""},
        {R"({"tags": [{"kind": 7}]})", "tag 0: \"kind\""},
        {R"({"tags": [{"battery": 256}]})", "\"battery\""},
        {R"({"tags": [{"name": "12345678901234567890123456789"}]})", "28 bytes"},
        {R"({"tags": [{"flash": {"slaveId": 255, "masterId": [1, 2]}}]})", "\"slaveId\""},
        {R"({"tags": [{"flash": {"slaveId": 1}}]})", "\"masterId\""},
        {R"({"tags": [{"flash": {"slaveId": 1, "masterId": [1]}}]})", "\"masterId\""},
        {R"({"tags": [{"kind": 2, "armed": {"mode": "door"}}]})", "motion sensor"},
        {R"({"tags": [{"kind": 12, "armed": {"mode": "sideways"}}]})", "\"mode\""},
        {R"({"tags": [{"orientation": [1, 2]}]})", "\"orientation\""},
        {R"({"tags": [{"key": "x"}, {"key": "x"}]})", "used twice"},
        {R"({"hardwareIds": ["a\nb"]})", "one line"},
        {R"({"stick": {"radio": {"DR": 16}}})", "\"masterId\""},
    };
    for (const Case& c : cases) {
        // A new message for each case, so text left by an earlier one cannot satisfy the check.
        CSimScenario scenario;
        QString error;
        EXPECT_FALSE(ParseScenario(c.json, &scenario, &error)) << c.json;
        // The expected text is matched as part of the message. Kind 7 in the first tag must give a
        // message holding tag 0: "kind", so tags are counted from zero. The 29-byte name is one
        // byte over the 28 that its message mentions.
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.says)))
            << c.json << " -> " << error.toStdString();
    }
}

TEST(SimScenario, TagStateRoundTripsThroughTheScenarioForm) {
    CSimScenario scenario;
    QString error;
    ASSERT_TRUE(ParseScenario(R"({"tags": [
        {"key": "d", "name": "Door", "kind": 13, "battery": 180, "signal": 99,
         "inRange": false, "silentFor": 2, "orientation": [1, -2, 3], "updateInterval": 5,
         "armed": {"mode": "door", "interval": 3, "threshold": 20, "calibration": [4, 5, 6]},
         "flash": {"slaveId": 9, "masterId": [1, 2, 3], "DR": 35, "AI": 57, "Freq": 105}}]})",
                              &scenario, &error))
        << error.toStdString();
    QJsonObject json = TagToJson(scenario.tags.at(0));
    // The state adds fields of its own; the scenario keys read back the same tag.
    for (const char* extra : {"reportedKind", "factoryFresh", "slaveId", "storedBlock",
                              "beepSeconds", "beepCount", "updateIntervalCount", "outbox"}) {
        json.remove(QLatin1String(extra));
    }
    QJsonObject flash = json["flash"].toObject();
    CSimTag again;
    ASSERT_TRUE(TagFromJson(json, &again, &error)) << error.toStdString();
    // The extra fields were removed from the copy in json alone, so this comparison covers them as
    // well.
    EXPECT_EQ(TagToJson(again), TagToJson(scenario.tags.at(0)));
    EXPECT_EQ(again.flash->masterId, (TagMasterId{1, 2})) << "a tag keeps ID0 and ID1";
}

TEST(SimScenario, TheProgramRefusesABrokenScenario) {
    CSimProcess sim;
    CSimProcess::Options options;
    options.scenarioJson = R"({"tags": [{"kind": 7}]})";
    QString error;
    EXPECT_FALSE(sim.Start(options, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("kind"))) << error.toStdString();
    // A refused scenario must also leave no stick file behind for a link to find.
    EXPECT_FALSE(QFile::exists(sim.HidPath()));
}

}  // namespace
}  // namespace kestrova
