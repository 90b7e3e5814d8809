#pragma once

// What the tag engine needs from the rest of the program. The main window, the data-file store
// and the online service implement these; tests use small fakes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stick/packet/Packet.h"
#include "model/TagInfo.h"
#include "model/TagTable.h"

namespace kestrova {

enum class BoxIcon { Information, Warning, Error };
enum class BoxButtons { Ok, OkCancel, YesNo };
enum class BoxAnswer { Ok, Cancel, Yes, No };

struct MotionOptionsResult {
    bool accepted = false;  // ended with OK
    bool applyToAll = false;
    bool sensorConfigChanged = false;  // door mode, sensitivity or responsiveness changed
};

struct BasicOptionsResult {
    bool accepted = false;
    bool applyToAll = false;
};

// What the add-tag wizard hands back when it closes.
struct AddTagWizardResult {
    bool finished = false;            // ended with Finish
    std::vector<CTagInfo> foundTags;  // from the finding page; the first one is associated
    std::string name;                 // typed on the naming page
    std::string comment;
    // An association went out to a tag: whatever its outcome, that tag may now hold the slave id.
    bool associationSent = false;
};

// Column sub-items of the tag list.
enum TagColumn : int {
    kColumnName = 0,
    kColumnBeep = 1,
    kColumnSignal = 2,
    kColumnBattery = 3,
    kColumnLastComm = 4,
    kColumnComment = 5,
};

// The main window and its tag list, as the engine sees them.
class IEngineHost {
public:
    virtual ~IEngineHost() = default;

    virtual void RedrawRow(size_t index) = 0;
    virtual void RedrawAll() = 0;
    // Starts (or restarts) a window timer; the window calls CTagEngine::HandleTimer on its ticks.
    virtual void StartTimer(int timerId, int periodMs) = 0;
    virtual void KillTimer(int timerId) = 0;

    virtual BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                                 BoxButtons buttons) = 0;
    virtual void SetWaitCursor(bool on) = 0;
    virtual void BringToFront() = 0;
    // Makes the row the only selected one and the focus row (the list reports SelectionChanged).
    virtual void SelectOnlyRow(size_t index) = 0;
    virtual void EditCell(size_t index, int column) = 0;
    virtual void AutoSizeColumns() = 0;

    // The option dialogs edit the record at index in place.
    virtual MotionOptionsResult RunMotionOptionsDialog(size_t index) = 0;
    virtual BasicOptionsResult RunBasicOptionsDialog(size_t index) = 0;
    // Runs the add-tag wizard modally; while it runs its finding page gets the stick's reports.
    virtual AddTagWizardResult RunAddTagWizard(int slaveId, const AssociationBlock& block) = 0;

    // Selection of the "Auto Update &Interval:" box, 0-6 ("Manual" is 6).
    virtual int IntervalSelection() = 0;
    // The "&Open Automatically" option (the launcher).
    virtual bool AutoOpen() = 0;
    virtual void SetAutoOpen(bool on) = 0;
};

// The working copy of the data file.
class ITagPersistence {
public:
    virtual ~ITagPersistence() = default;
    // backup: the section becomes a backup section instead of "Tag" + index.
    virtual void SaveTag(size_t index, const CTagInfo& record, bool backup) = 0;
    virtual void SaveAllTags(const CTagTable& table) = 0;
    // Master id, interval selection, beep duration, e-mail switch, both radio configurations.
    virtual void SaveSettings() = 0;
    virtual void Flush() = 0;
};

// The online service and its remote command channel.
class IOnlineService {
public:
    virtual ~IOnlineService() = default;
    // False when the user chose not to connect in this run.
    virtual bool InUse() = 0;
    virtual void UploadTag(const CTagInfo& record, int commandCode) = 0;
    // Without login.
    virtual void SyncAll(const CTagTable& table, int commandCode) = 0;
    virtual void SendAlertEmail(const std::string& to, const std::string& tagName, int flag) = 0;
    // Whether a talker was answered.
    virtual bool ReplyToTalker(int slaveId, int commandCode, const std::string& text) = 0;
};

}  // namespace kestrova
