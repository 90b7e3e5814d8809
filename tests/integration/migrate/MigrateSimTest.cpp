// The Migrate Wireless Configuration dialog over the real stick link against kestrova-sim
// (--speed 0): the simulated tags' flash follows the migration.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "sim/SimProcess.h"
#include "stick/UsbStick.h"
#include "stick/hid/HidDevice.h"
#include "tests/unit/engine/EngineFakes.h"
#include "ui/migrate/MigrateDlg.h"

namespace kestrova::test {
namespace {

constexpr auto kWait = std::chrono::seconds(20);  // only failures take this long
const MasterId kMaster = {18, 52, 86};
const CRadioConfig kDefault{16, 96, 2401};
const CRadioConfig kTarget{35, 142, 3001};
using Strings = std::vector<std::string>;

// The dialog needs widgets; the harness would otherwise make a core application.
class CQtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[20] = "test_migrate_sim";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new CQtEnvironment);

// The I/O thread's messages, handed to the test's thread.
class CMessageQueue final : public IStickMessageSink {
public:
    void PostStickMessage(const StickMessage& message) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
        changed_.notify_all();
    }
    std::optional<StickMessage> Next(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_until(lock, deadline, [this] { return !messages_.empty(); }))
            return std::nullopt;
        StickMessage m = messages_.front();
        messages_.pop_front();
        return m;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<StickMessage> messages_;
};

QString TagJson(const QString& key, int id) {
    return QStringLiteral(
               R"({"key":"%1","name":"%1","kind":2,)"
               R"("flash":{"slaveId":%2,"masterId":[18,52,86],"DR":16,"AI":96,"Freq":2401}})")
        .arg(key)
        .arg(id);
}

CRadioConfig FlashConfig(const QJsonObject& tag) {
    const QJsonObject flash = tag["flash"].toObject();
    return {static_cast<uint8_t>(flash["DR"].toInt()), static_cast<uint8_t>(flash["AI"].toInt()),
            static_cast<uint16_t>(flash["Freq"].toInt())};
}

class MigrateSimTest : public ::testing::Test {
protected:
    void SetUp() override { SetClock(&clock); }
    void TearDown() override {
        if (stick) {
            stick->Close();
            stick->UnregisterNotifications();
        }
        SetClock(nullptr);
    }

    void Start(const QStringList& tags) {
        CSimProcess::Options options;
        options.scenarioJson =
            (QStringLiteral(R"({"tags":[)") + tags.join(',') + QStringLiteral("]}")).toUtf8();
        options.speed = 0;
        QString error;
        ASSERT_TRUE(sim.Start(options, &error)) << error.toStdString();
        stick = std::make_unique<CUsbStick>(
            std::make_unique<CSystemHidSource>(sim.Dir().toStdString(), false));
        stick->masterId = kMaster;
        stick->newConfig = kDefault;
        stick->oldConfig = kDefault;
        stick->RegisterNotifications(&queue);
        ASSERT_EQ(stick->Open(), 0u);
        engine = std::make_unique<CTagEngine>(table, *stick, host, store, sound, online);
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
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (table.PendingCount() != 0 || engine->outstandingRangeCommands != 0) {
            auto message = queue.Next(deadline);
            if (!message) return false;
            if (message->message == WM_PACKET_IN) engine->HandleInReport(message->report);
        }
        return true;
    }
    void Control(const QJsonObject& request) {
        QJsonObject answer = sim.Control(request);
        ASSERT_TRUE(answer["ok"].toBool()) << QJsonDocument(answer).toJson().toStdString();
    }

    CFakeClock clock;
    CTagTable table;
    CSimProcess sim;
    CMessageQueue queue;
    std::unique_ptr<CUsbStick> stick;
    CFakeHost host;
    CFakeStore store;
    CFakeSound sound;
    CFakeOnline online;
    std::unique_ptr<CTagEngine> engine;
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
