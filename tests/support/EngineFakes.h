/*
 * Lets the tag engine run without a window, disk, sound device, network or real clock. The engine
 * calls the fakes through their interfaces; they write each call into public fields and answer
 * from other public fields or hooks that a test sets beforehand. CEngineRig joins them to one
 * engine and installs the fake clock globally for its own lifetime. The functions at the end build
 * the reports that a stick would deliver.
 */
#pragma once

// Small stand-ins for everything the tag engine talks to, recording what it was asked to do.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/Sound.h"
#include "tags/EngineInterfaces.h"
#include "tags/TagEngine.h"
#include "tests/support/FakeStick.h"

namespace kestrova::test {

// Time stands still until a test moves it. The three readings are independent: AdvanceSeconds
// changes the file time, but neither the tick count nor the date.
class CFakeClock final : public IClock {
public:
    uint64_t FileTimeNow() override { return now; }
    uint32_t TickCountMs() override { return tick; }
    LocalDate Today() override { return {2024, 5, 6}; }
    void AdvanceSeconds(uint64_t s) { now += s * kFileTimeTicksPerSecond; }

    // Unix time 1700000000 expressed in file-time ticks: the seconds are scaled to ticks and added
    // to the Unix epoch's file time.
    uint64_t now = kFileTimeUnixEpoch + 1700000000ULL * kFileTimeTicksPerSecond;
    uint32_t tick = 1000;
};

// Calls are recorded before a hook runs, so a hook already sees its own call in the lists.
class CFakeHost final : public IEngineHost {
public:
    void RedrawRow(size_t index) override {
        redrawnRows.push_back(index);
        if (onRedrawRow) onRedrawRow(index);
    }
    void RedrawAll() override {
        ++redrawAllCount;
        if (onRedrawAll) onRedrawAll();
    }
    // Starting a timer that already runs replaces its period, so the map holds one entry per id.
    // Nothing fires by itself.
    void StartTimer(int timerId, int periodMs) override { timers[timerId] = periodMs; }
    void KillTimer(int timerId) override {
        timers.erase(timerId);
        // Kept even when no such timer was running, so a test sees each call and not just those
        // with an effect.
        killedTimers.push_back(timerId);
    }
    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) override {
        boxes.push_back({text, caption, icon, buttons});
        // Runs before the answer is chosen, so the hook can still add the answer to this very box,
        // or change state as if time passed while it was open.
        if (onBox) onBox();
        // With no answers left, a yes/no question gets No and any other box gets Ok.
        if (answers.empty()) return buttons == BoxButtons::YesNo ? BoxAnswer::No : BoxAnswer::Ok;
        BoxAnswer a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    void SetWaitCursor(bool on) override { waitCursor.push_back(on); }
    void BringToFront() override { ++broughtToFront; }
    void SelectOnlyRow(size_t index) override { selectedRows.push_back(index); }
    void EditCell(size_t index, int column) override { editedCells.push_back({index, column}); }
    void AutoSizeColumns() override { ++autoSized; }
    // The hook plays the user editing the tag while the dialog is open; the result is read
    // afterwards, so the hook can set that too.
    MotionOptionsResult RunMotionOptionsDialog(size_t index) override {
        if (editMotion) editMotion(index);
        return motionResult;
    }
    BasicOptionsResult RunBasicOptionsDialog(size_t index) override {
        if (editBasic) editBasic(index);
        return basicResult;
    }
    AddTagWizardResult RunAddTagWizard(int slaveId, const AssociationBlock& block) override {
        wizardSlaveId = slaveId;
        wizardBlock = block;
        // A hook takes the place of the fixed wizardResult, for results that depend on the slave
        // id or block.
        if (runWizard) return runWizard(slaveId, block);
        return wizardResult;
    }
    int IntervalSelection() override { return intervalSelection; }
    // The door-delay timers among those running (the listening watchdog runs beside them).
    std::map<int, int> DoorTimers() const {
        // The map is sorted by id, so this copies every timer from kDoorDelayTimerBase upwards and
        // leaves out those below it.
        return {timers.lower_bound(kDoorDelayTimerBase), timers.end()};
    }
    bool AutoOpen() override { return autoOpen; }
    void SetAutoOpen(bool on) override {
        autoOpen = on;
        autoOpenChanges.push_back(on);
    }

    struct Box {
        std::string text, caption;
        BoxIcon icon;
        BoxButtons buttons;
    };
    std::vector<size_t> redrawnRows;
    int redrawAllCount = 0;
    // What a window does besides redrawing (telling the fleet's observers, say).
    std::function<void(size_t)> onRedrawRow;
    std::function<void()> onRedrawAll;
    std::map<int, int> timers;
    std::vector<int> killedTimers;
    std::vector<Box> boxes;
    std::vector<BoxAnswer> answers;
    std::function<void()> onBox;
    std::vector<bool> waitCursor;
    int broughtToFront = 0;
    std::vector<size_t> selectedRows;
    std::vector<std::pair<size_t, int>> editedCells;
    int autoSized = 0;
    MotionOptionsResult motionResult;
    BasicOptionsResult basicResult;
    std::function<void(size_t)> editMotion, editBasic;
    AddTagWizardResult wizardResult;
    std::function<AddTagWizardResult(int, const AssociationBlock&)> runWizard;
    // Stays -1 until the engine runs the wizard.
    int wizardSlaveId = -1;
    AssociationBlock wizardBlock{};
    int intervalSelection = kIntervalManual;
    bool autoOpen = false;
    std::vector<bool> autoOpenChanges;
};

// Records the store's operations in order: "tag(1)", "backup(1)", "all", "settings", "flush".
class CFakeStore final : public ITagPersistence {
public:
    void SaveTag(size_t index, const CTagInfo& record, bool backup) override {
        ops.push_back((backup ? "backup(" : "tag(") + std::to_string(index) + ")");
        // A copy of the record as it was at this call; later changes to the tag do not show. Only
        // SaveTag adds here, so the positions do not match those in ops once other operations are
        // recorded.
        saved.push_back(record);
    }
    void SaveAllTags(const CTagTable& table) override {
        ops.push_back("all");
        allSize = table.size();
    }
    void SaveSettings() override { ops.push_back("settings"); }
    void Flush() override { ops.push_back("flush"); }

    std::vector<std::string> ops;
    std::vector<CTagInfo> saved;
    size_t allSize = 0;
};

class CFakeSound final : public ISoundPlayer {
public:
    // The defaulted comparison lets a test check a whole list of plays at once.
    struct Played {
        std::string sound;
        int volume;
        bool loop;
        bool operator==(const Played&) const = default;
    };
    void Play(const std::string& sound, int volume, bool loop) override {
        plays.push_back({sound, volume, loop});
    }
    void Stop() override { ++stops; }
    std::vector<Played> plays;
    int stops = 0;
};

class CFakeOnline final : public IOnlineService {
public:
    struct Email {
        std::string to, name;
        int flag;
        bool operator==(const Email&) const = default;
    };
    struct Reply {
        int slaveId, code;
        std::string text;
        bool operator==(const Reply&) const = default;
    };
    bool InUse() override { return inUse; }
    void UploadTag(const CTagInfo& record, int commandCode) override {
        uploads.push_back({record.ID, commandCode});
    }
    // Only the command code is kept; the table's content is not recorded.
    void SyncAll(const CTagTable&, int commandCode) override { syncs.push_back(commandCode); }
    void SendAlertEmail(const std::string& to, const std::string& tagName, int flag) override {
        emails.push_back({to, tagName, flag});
    }
    bool ReplyToTalker(int slaveId, int commandCode, const std::string& text) override {
        replies.push_back({slaveId, commandCode, text});
        // The reply is always reported as accepted, even when inUse is false.
        return true;
    }

    bool inUse = true;
    std::vector<std::pair<int, int>> uploads;  // slave id, command code
    std::vector<int> syncs;
    std::vector<Email> emails;
    std::vector<Reply> replies;
};

// A table, a stick, the fakes and an engine wired together.
struct CEngineRig {
    CEngineRig() {
        SetClock(&clock);
        // The two configurations differ in every value, so a packet built with the wrong one can
        // be told apart.
        stick.newConfig = {16, 96, 2401};
        stick.oldConfig = {35, 142, 3001};
        stick.masterId = {0x10, 0x20, 0x30};
    }
    // The global clock points into this object, so it must be taken back before the member goes.
    // Two rigs alive at once would share the clock of the later one.
    ~CEngineRig() { SetClock(nullptr); }
    CEngineRig(const CEngineRig&) = delete;
    CEngineRig& operator=(const CEngineRig&) = delete;

    // Appends a tag with the given slave id (alive, plain beeper unless a type is given).
    size_t AddTag(int id, int tagType = kTagTypeBeeper) {
        CTagInfo tag;
        tag.ID = id;
        tag.tagType = tagType;
        tag.Alive = true;
        tag.Name = "Tag" + std::to_string(id);
        // Counts as heard from just now, so its silence is measured from the moment it was added.
        tag.lastComm = clock.now;
        return table.Append(tag);
    }
    // The tag must be in the table; the lookup result is used without a check.
    CTagInfo& Tag(int id) { return *table.FindBySlaveId(id)->record; }
    std::vector<std::string> Sent() { return DescribeAll(stick.Take(), stick); }
    std::vector<std::string> SentTags() { return DescribeAll(TagPackets(stick.Take()), stick); }

    CFakeClock clock;
    CTagTable table;
    CFakeStick stick;
    CFakeHost host;
    CFakeStore store;
    CFakeSound sound;
    CFakeOnline online;
    // Declared last because it is given all the members above: it is built after them and
    // destroyed before them.
    CTagEngine engine{table, stick, host, store, sound, online};
};

// Reports the stick answers with.
inline InReport SingleAnswer(uint8_t command, uint8_t slaveId, bool answered,
                             uint8_t status = kStatusDone, uint8_t battery = 175,
                             uint8_t signal = 150) {
    // Without an answer the status is forced to 0, whatever was passed, while battery and signal
    // keep their values: SingleAnswer(c, 3, false) carries 3, 0, 175, 150.
    return BuildSingleAnswer(command, answered,
                             {slaveId, answered ? status : uint8_t{0}, battery, signal});
}

// An event without a vector passes nullopt on, which differs from a vector of zeros.
inline InReport Event(uint8_t slaveId, uint8_t code, std::optional<Vector3> v = std::nullopt,
                      uint8_t battery = 170, uint8_t signal = 140) {
    return BuildEvent({slaveId, code, battery, signal}, v);
}

}  // namespace kestrova::test
