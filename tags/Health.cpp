// Non-answers, battery crossings and seen alerts, per tag.

#include "tags/Health.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <set>

#include "platform/Clock.h"
#include "platform/DebugLog.h"

namespace kestrova {

namespace {

// Never 0, which stands for "not so".
uint64_t UnixNow() {
    return std::max<uint64_t>(1, UnixSecondsOf(Clock().FileTimeNow()));
}

}  // namespace

// Gives hours and minutes without the date. Zero is not treated specially here, so callers test
// for it first.
std::string LocalClockText(uint64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    std::array<char, 16> text{};
    std::strftime(text.data(), text.size(), "%H:%M", &tm);
    return text.data();
}

CTagHealth::CTagHealth(const CTagTable& table, CFleetEvents& events)
    : table_(table), events_(events) {
    // The event list now holds this object's address until the destructor takes it out, so the
    // events must outlive it.
    events_.Add(this);
}

CTagHealth::~CTagHealth() {
    events_.Remove(this);
}

void CTagHealth::SetBatteryThreshold(int percent) {
    // Values below 0 become 0, which turns the warning off.
    batteryThreshold_ = std::clamp(percent, 0, kMaxBatteryThreshold);
}

bool CTagHealth::QuietNow() const {
    return quiet_.enabled && quiet_.Contains(LocalMinuteOfDay(Clock().FileTimeNow()));
}

void CTagHealth::NoAnswer(size_t index) {
    if (index >= table_.size()) return;
    const CTagInfo& record = table_[index];
    State& state = states_[record.ID];
    // Keeps the time of the first silence through repeated ones, while the contact time below is
    // refreshed on each. State is kept by slave id, not by row, so it stays with the tag when rows
    // move.
    if (state.noAnswerSince == 0) state.noAnswerSince = UnixNow();
    state.noAnswerLastComm = record.lastComm;
    // This object is an observer of the same events but does not override OnNoAnswer, so the call
    // does not come back here.
    events_.NoAnswer(index);
}

const CTagHealth::State* CTagHealth::Find(int slaveId) const {
    const auto it = states_.find(slaveId);
    return it == states_.end() ? nullptr : &it->second;
}

uint64_t CTagHealth::NoAnswerSince(const CTagInfo& record) const {
    const State* state = Find(record.ID);
    // Heard since, though nobody told yet: it answers.
    if (!state || record.lastComm != state->noAnswerLastComm) return 0;
    return state->noAnswerSince;
}

uint64_t CTagHealth::BatteryLowSince(int slaveId) const {
    const State* state = Find(slaveId);
    return state ? state->batteryLowSince : 0;
}

std::string CTagHealth::Note(const CTagInfo& record) const {
    const State* state = Find(record.ID);
    if (!state) return {};
    std::string note;
    if (const uint64_t since = NoAnswerSince(record))
        note = "No answer at " + LocalClockText(since);
    if (state->batteryLowSince) {
        if (!note.empty()) note += '\n';
        // Names the threshold set now, which may differ from the one in force when the battery was
        // found low.
        note += "Battery below " + std::to_string(batteryThreshold_) + " % since " +
                LocalClockText(state->batteryLowSince);
    }
    return note;
}

void CTagHealth::MarkAlertsSeen() {
    for (const CTagInfo& record : table_.records()) {
        State& state = states_[record.ID];
        state.missingUnseen = false;
        // Copies the current state instead of setting true, so a tag that has not fired yet still
        // counts as unseen when it does.
        state.firedSeen = record.fired;
    }
}

bool CTagHealth::AlertUnseen() const {
    for (const CTagInfo& record : table_.records()) {
        const State* state = Find(record.ID);
        // A fired tag without any state counts as unseen.
        if (record.fired && !(state && state->firedSeen)) return true;
        if (state && state->missingUnseen) return true;
    }
    return false;
}

void CTagHealth::OnTagChanged(size_t index) {
    if (index < table_.size()) {
        Look(index);
        return;
    }
    // A tag that left the table takes its state along: a tag later given its slave id starts
    // afresh instead of inheriting a low battery, which would hold back its own warning.
    std::set<int> present;
    for (const CTagInfo& record : table_.records()) present.insert(record.ID);
    std::erase_if(states_, [&](const auto& entry) { return !present.contains(entry.first); });
    for (size_t i = 0; i < table_.size(); ++i) Look(i);
}

void CTagHealth::OnAlertRaised(size_t index, AlertKind kind) {
    if (index >= table_.size()) return;
    State& state = states_[table_[index].ID];
    if (kind == AlertKind::Missing)
        state.missingUnseen = true;
    else
        state.firedSeen = false;
}

// Compares the record with what was seen last and updates the marks; a changed contact time is
// what makes a reading fresh. The looked flag is needed because NoAnswer or MarkAlertsSeen may
// have created the entry before the first look.
void CTagHealth::Look(size_t index) {
    const CTagInfo& record = table_[index];
    State& state = states_[record.ID];
    const bool fresh = !state.looked || record.lastComm != state.lastComm;
    const bool firstLook = !state.looked;
    state.looked = true;
    state.lastComm = record.lastComm;
    if (!record.fired) state.firedSeen = false;
    // Being alive is not enough: the missing alert goes away by itself only when the tag has been
    // heard again since the last look.
    if (record.Alive && state.missingUnseen && fresh && !firstLook) state.missingUnseen = false;
    if (state.noAnswerSince && record.lastComm != state.noAnswerLastComm) state.noAnswerSince = 0;
    // Only readings taken while the program runs count: the one kept in the data file was
    // warned about, if at all, when it was taken.
    if (firstLook || !fresh || record.lastComm == 0) return;
    const int percent = BatteryPercent(record);
    // With a threshold of 20, a reading of 19 warns and 20 does not. Once low, 22 changes nothing
    // and 23 ends it, after which the next 19 warns again.
    if (state.batteryLowSince == 0) {
        if (batteryThreshold_ > 0 && percent < batteryThreshold_) {
            // Set before anyone is told, so a look at the same tag from inside a callback does not
            // warn a second time.
            state.batteryLowSince = UnixNow();
            DebugLog("Tag %d battery at %d %%, below %d %%\n", record.ID, percent,
                     batteryThreshold_);
            events_.BatteryLow(index);
            if (onBatteryLow) onBatteryLow(index);
        }
    } else if (batteryThreshold_ == 0 || percent >= batteryThreshold_ + kBatteryHysteresis) {
        state.batteryLowSince = 0;
    }
}

}  // namespace kestrova
