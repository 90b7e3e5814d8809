#pragma once

// The tag engine over the real stick link on a kestrova-sim at --speed 0, with fakes for the
// window, the data file, the sound and the online service: what the engine's and the migration's
// simulator tests share.

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "tags/TagEngine.h"
#include "tests/support/EngineFakes.h"
#include "tests/support/SimStick.h"

namespace kestrova::test {

class CEngineSimFixture : public ::testing::Test {
protected:
    static constexpr auto kWait = std::chrono::seconds(20);  // only failures take this long
    static constexpr MasterId kMaster = {18, 52, 86};

    void SetUp() override {
        EnsureQtApplication();
        SetClock(&clock);
    }
    void TearDown() override {
        CloseSimStick(stick);
        SetClock(nullptr);
    }

    // The simulator with these tags, the stick opened on it (after `prepare` saw it), the engine.
    void StartEngine(const QStringList& tags, const std::function<void(CUsbStick&)>& prepare = {}) {
        ASSERT_TRUE(StartSim(sim, SimScenario(tags), 0));
        stick = MakeSimStick(sim, kMaster, queue);
        if (prepare) prepare(*stick);
        ASSERT_EQ(stick->Open(), 0u);
        engine = std::make_unique<CTagEngine>(table, *stick, host, store, sound, online);
    }
    // Hands the stick's reports to `handle` (the engine when empty) until `done` holds.
    bool PumpUntil(const std::function<bool()>& done,
                   const std::function<void(const InReport&)>& handle = {}) {
        return queue.PumpUntil(
            done,
            [&](const InReport& report) {
                if (handle)
                    handle(report);
                else
                    engine->HandleInReport(report);
            },
            kWait);
    }
    void Control(const QJsonObject& request) { ASSERT_TRUE(SimControl(sim, request)); }

    CFakeClock clock;
    CTagTable table;
    CSimProcess sim;
    CStickMessageQueue queue;
    std::unique_ptr<CUsbStick> stick;
    CFakeHost host;
    CFakeStore store;
    CFakeSound sound;
    CFakeOnline online;
    std::unique_ptr<CTagEngine> engine;
};

}  // namespace kestrova::test
