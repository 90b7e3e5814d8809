#pragma once

// The real stick link on kestrova-sim for integration tests: starting the simulator, opening the
// link on its folder, and the I/O thread's messages handed to the test's thread.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "sim/SimProcess.h"
#include "stick/UsbStick.h"
#include "stick/hid/HidDevice.h"

namespace kestrova::test {

// A simulated tag on the demo's master id and the default configuration. Battery and signal
// are the simulator's own unless given.
inline QString SimTagJson(const QString& key, int slaveId, int kind,
                          std::optional<int> battery = std::nullopt,
                          std::optional<int> signal = std::nullopt) {
    QString levels;
    if (battery) levels += QStringLiteral(R"("battery":%1,)").arg(*battery);
    if (signal) levels += QStringLiteral(R"("signal":%1,)").arg(*signal);
    return QStringLiteral(
               R"({"key":"%1","name":"%1","kind":%3,%4)"
               R"("flash":{"slaveId":%2,"masterId":[18,52,86],"DR":16,"AI":96,"Freq":2401}})")
        .arg(key)
        .arg(slaveId)
        .arg(kind)
        .arg(levels);
}

inline QByteArray SimScenario(const QStringList& tags) {
    return (QStringLiteral(R"({"tags":[)") + tags.join(',') + QStringLiteral("]}")).toUtf8();
}

// Starts the simulator on `scenario` (in `dir`, else a folder of its own).
inline ::testing::AssertionResult StartSim(CSimProcess& sim, const QByteArray& scenario,
                                           double speed, const QString& dir = {}) {
    CSimProcess::Options options;
    options.scenarioJson = scenario;
    options.speed = speed;
    options.dir = dir;
    QString error;
    if (sim.Start(options, &error)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << error.toStdString();
}

// One request on the simulator's control socket that must succeed.
inline ::testing::AssertionResult SimControl(CSimProcess& sim, const QJsonObject& request) {
    const QJsonObject answer = sim.Control(request);
    if (answer["ok"].toBool()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << QJsonDocument(answer).toJson().toStdString();
}

// The real stick link on the simulator's folder, not yet open; its messages go to `sink`.
inline std::unique_ptr<CUsbStick> MakeSimStick(const CSimProcess& sim, const MasterId& masterId,
                                               IStickMessageSink& sink) {
    auto stick = std::make_unique<CUsbStick>(
        std::make_unique<CSystemHidSource>(sim.Dir().toStdString(), false));
    stick->masterId = masterId;
    stick->RegisterNotifications(&sink);
    return stick;
}

inline void CloseSimStick(const std::unique_ptr<CUsbStick>& stick) {
    if (!stick) return;
    stick->Close();
    stick->UnregisterNotifications();
}

// The I/O thread's messages, handed to the test's thread.
class CStickMessageQueue final : public IStickMessageSink {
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
    std::optional<StickMessage> Next(std::chrono::milliseconds timeout) {
        return Next(std::chrono::steady_clock::now() + timeout);
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }
    // Hands the reports to `onReport` until `done` holds; false when `wait` ran out first.
    bool PumpUntil(const std::function<bool()>& done,
                   const std::function<void(const InReport&)>& onReport,
                   std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!done()) {
            auto message = Next(deadline);
            if (!message) return done();
            if (message->message == WM_PACKET_IN) onReport(message->report);
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<StickMessage> messages_;
};

}  // namespace kestrova::test
