#pragma once

// What the fleet's rows do not show by themselves: a tag that did not answer, a battery that
// crossed the warning threshold, and which alerts the user has seen. Fed by the engine's
// events; tells its own (OnNoAnswer, OnBatteryLow) through the same events.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "model/TagTable.h"
#include "store/Preferences.h"
#include "tags/Fleet.h"

namespace kestrova {

class CTagHealth final : private IFleetObserver {
public:
    // A reading must climb this far above the threshold before a new crossing can be told, so a
    // battery that reads 19, 20, 19 warns once.
    static constexpr int kBatteryHysteresis = 3;

    CTagHealth(const CTagTable& table, CFleetEvents& events);
    ~CTagHealth() override;
    CTagHealth(const CTagHealth&) = delete;
    CTagHealth& operator=(const CTagHealth&) = delete;

    void SetBatteryThreshold(int percent);  // 0: off
    int BatteryThreshold() const { return batteryThreshold_; }
    void SetQuietHours(const QuietHours& quiet) { quiet_ = quiet; }
    const QuietHours& Quiet() const { return quiet_; }
    // By the process clock (platform/Clock.h).
    bool QuietNow() const;

    // The tag did not answer a command, nor its resend; it stays so until it is heard again.
    void NoAnswer(size_t index);
    // Unix seconds, 0 when it answers (or was heard since) / is not low.
    uint64_t NoAnswerSince(const CTagInfo& record) const;
    uint64_t BatteryLowSince(int slaveId) const;
    // The row's tooltip lines ("No answer at 14:02"), "" when all is well.
    std::string Note(const CTagInfo& record) const;

    // Besides the event, after it: the engine's e-mail.
    std::function<void(size_t index)> onBatteryLow;

    // Every alert raised so far counts as seen; a new one is not.
    void MarkAlertsSeen();
    // A sensor fired, or a tag went missing, and the user has not seen it yet.
    bool AlertUnseen() const;

private:
    struct State {
        uint64_t lastComm = 0;  // as last looked at
        bool looked = false;
        uint64_t noAnswerSince = 0;
        uint64_t noAnswerLastComm = 0;
        uint64_t batteryLowSince = 0;
        bool missingUnseen = false;
        bool firedSeen = false;
    };
    void OnTagChanged(size_t index) override;
    void OnAlertRaised(size_t index, AlertKind kind) override;
    void OnLinkChanged(bool) override {}
    void Look(size_t index);
    const State* Find(int slaveId) const;

    const CTagTable& table_;
    CFleetEvents& events_;
    int batteryThreshold_ = Preferences{}.batteryThreshold;
    QuietHours quiet_;
    std::map<int, State> states_;  // by slave id
};

// "14:02", local time of unix seconds.
std::string LocalClockText(uint64_t unixSeconds);

}  // namespace kestrova
