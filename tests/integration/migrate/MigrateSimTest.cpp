// The Migrate Wireless Configuration dialog over the real stick link against kestrova-sim
// (--speed 0): the simulated tags' flash follows the migration.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include "tests/support/EngineSimFixture.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/SimStick.h"
#include "ui/migrate/MigrateDlg.h"

namespace kestrova::test {
namespace {

const CRadioConfig kDefault{16, 96, 2401};
const CRadioConfig kTarget{35, 142, 3001};
using Strings = std::vector<std::string>;

// The dialog needs widgets; the harness would otherwise make a core application.
[[maybe_unused]] const auto* const kQtEnvironment = AddQtApplicationEnvironment("test_migrate_sim");

QString TagJson(const QString& key, int id) {
    return SimTagJson(key, id, 2);
}

CRadioConfig FlashConfig(const QJsonObject& tag) {
    const QJsonObject flash = tag["flash"].toObject();
    return {static_cast<uint8_t>(flash["DR"].toInt()), static_cast<uint8_t>(flash["AI"].toInt()),
            static_cast<uint16_t>(flash["Freq"].toInt())};
}

class MigrateSimTest : public CEngineSimFixture {
protected:
    void Start(const QStringList& tags) {
        StartEngine(tags, [](CUsbStick& stick) {
            stick.newConfig = kDefault;
            stick.oldConfig = kDefault;
        });
    }
    size_t AddTag(int id, const std::string& name) {
        CTagInfo tag;
        tag.ID = id;
        tag.Name = name;
        return table.Append(tag);
    }

    // Opens the dialog, lets `act` make its choices, presses its first button.
    int RunDialog(const std::function<void(CMigrateDlg&)>& act) {
        CMigrateDlg dialog(*stick, table, store);
        QTimer::singleShot(0, &dialog, [&] {
            if (act) act(dialog);
            dialog.MigrateButton().click();
        });
        return dialog.MigrateAll();
    }

    // Hands the stick's reports to the engine until nothing is pending.
    bool Settled() {
        return PumpUntil(
            [&] { return table.PendingCount() == 0 && engine->outstandingRangeCommands == 0; });
    }
};

void Choose(QComboBox& list, int value) {
    list.setCurrentIndex(list.findData(value));
}

TEST_F(MigrateSimTest, EveryTagMovesToTheChosenConfigurationAndAnswersOnIt) {
    Start({TagJson("a", 3), TagJson("b", 17), TagJson("c", 40)});
    AddTag(3, "a");
    AddTag(17, "b");
    AddTag(40, "c");

    ASSERT_EQ(RunDialog([](CMigrateDlg& d) {
                  Choose(d.NewFrequency(), kTarget.Freq);
                  Choose(d.NewDataRate(), kTarget.DR);
                  Choose(d.NewResponse(), kTarget.AI);
              }),
              1);
    EXPECT_EQ(stick->newConfig, kTarget);
    EXPECT_EQ(stick->oldConfig, kDefault);
    ASSERT_TRUE(Settled());

    const int ids[] = {3, 17, 40};
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].Name);
        EXPECT_FALSE(table[i].Migrating);
        EXPECT_TRUE(table[i].Alive);
        const QJsonObject tag = sim.TagState(QString::fromStdString(table[i].Name));
        EXPECT_EQ(FlashConfig(tag), kTarget);
        EXPECT_EQ(tag["flash"].toObject()["slaveId"].toInt(), ids[i]);
        EXPECT_EQ(tag["flash"].toObject()["masterId"].toArray()[0].toInt(), kMaster[0]);
    }
    EXPECT_EQ(store.ops, (Strings{"settings", "flush", "tag(0)", "flush", "tag(1)", "flush",
                                  "tag(2)", "flush"}));

    // An update goes out on the new configuration only: every tag is on it.
    for (size_t i = 0; i < table.size(); ++i) table[i].Alive = false;
    engine->UpdateAllTags();
    ASSERT_TRUE(Settled());
    for (size_t i = 0; i < table.size(); ++i) EXPECT_TRUE(table[i].Alive) << table[i].Name;
}

TEST_F(MigrateSimTest, ATagOutOfRangeStaysMigratingUntilARetryReachesIt) {
    Start({TagJson("near", 1), TagJson("far", 2)});
    const size_t near = AddTag(1, "near");
    const size_t far = AddTag(2, "far");
    Control({{"cmd", "set"}, {"tag", "far"}, {"inRange", false}});

    ASSERT_EQ(RunDialog([](CMigrateDlg& d) {
                  Choose(d.NewDataRate(), kTarget.DR);
                  Choose(d.NewFrequency(), kTarget.Freq);
              }),
              1);
    const CRadioConfig target{kTarget.DR, kDefault.AI, kTarget.Freq};
    ASSERT_TRUE(Settled());
    EXPECT_FALSE(table[near].Migrating);
    EXPECT_TRUE(table[far].Migrating);
    EXPECT_EQ(FlashConfig(sim.TagState("near")), target);
    EXPECT_EQ(FlashConfig(sim.TagState("far")), kDefault);

    // Back in range: the retry goes out on the old configuration, to the far tag only.
    Control({{"cmd", "set"}, {"tag", "far"}, {"inRange", true}});
    store.ops.clear();
    QString explanation, button;
    ASSERT_EQ(RunDialog([&](CMigrateDlg& d) {
                  explanation = d.Explanation().toPlainText();
                  button = d.MigrateButton().text();
              }),
              1);
    EXPECT_TRUE(explanation.endsWith(QStringLiteral(":\nfar")));
    EXPECT_EQ(button, QStringLiteral("Retry Program These Tags"));
    EXPECT_EQ(table[near].pendingMarker, -1);
    ASSERT_TRUE(Settled());
    EXPECT_FALSE(table[far].Migrating);
    EXPECT_EQ(FlashConfig(sim.TagState("far")), target);
    EXPECT_EQ(stick->newConfig, target);
    EXPECT_EQ(stick->oldConfig, kDefault);
    // Only the answer's own save and flush; the retry itself stores nothing.
    EXPECT_EQ(store.ops, (Strings{"tag(1)", "flush"}));
}

}  // namespace
}  // namespace kestrova::test
