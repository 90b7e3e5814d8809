#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>

#include "model/TagTable.h"
#include "platform/Sound.h"
#include "stick/packet/Packet.h"
#include "stick/packet/StickRadio.h"
#include "tags/EngineInterfaces.h"
#include "tags/Fleet.h"
#include "tags/Health.h"

namespace kestrova {

// The engine's sets of slave ids: an id outside them (a record not yet given one) is never in.
inline bool InSlaveSet(const std::bitset<256>& set, int id) {
    return id >= 0 && id < 256 && set.test(static_cast<size_t>(id));
}
inline void PutInSlaveSet(std::bitset<256>& set, int id, bool in = true) {
    if (id >= 0 && id < 256) set.set(static_cast<size_t>(id), in);
}

// Tag command ids: the context menu's items, remote commands and the beep choices (the beep ids
// are also the values of BDD and BeepDuration).
enum TagCommandId : int {
    kTagCmdUnassociate = 1,
    kTagCmdChangeName = 2,
    kTagCmdEditComment = 3,
    kTagCmdArm = 4,
    kTagCmdDisarm = 5,
    kTagCmdMotionOptions = 6,
    kTagCmdReset = 7,
    kTagCmdBasicOptions = 8,
    kTagCmdBeepUntilStop = 12,
    kTagCmdStopBeep = 13,
    kTagCmdArmAll = 14,
    kTagCmdDisarmAll = 15,
    kTagCmdStopAllBeeps = 16,
    kTagCmdBeepUntilMoved = 17,
    kTagCmdBeep5 = 105,
    kTagCmdBeep10 = 110,
    kTagCmdBeep15 = 115,
    kTagCmdBeep20 = 120,
    kTagCmdBeep30 = 130,
    kTagCmdToggleConfig = 201,
};

inline constexpr bool IsBeepChoice(int id) {
    return id == kTagCmdBeepUntilStop || id == kTagCmdBeepUntilMoved || id == kTagCmdBeep5 ||
           id == kTagCmdBeep10 || id == kTagCmdBeep15 || id == kTagCmdBeep20 || id == kTagCmdBeep30;
}

// Main window timers.
inline constexpr int kMissingCheckTimerId = 1;
inline constexpr int kMissingCheckPeriodMs = 10000;
inline constexpr int kStartupTimerId = 2;
inline constexpr int kStartupTimerMs = 3000;
inline constexpr int kListenWatchdogTimerId = 3;
inline constexpr int kDoorDelayTimerBase = 100;  // + slave id

// How much longer than the longest reply timeout in force the stick may stay silent while
// listening before the listen request counts as lost.
inline constexpr int kListenWatchdogMarginMs = 1000;

inline constexpr int kMissingGraceSeconds = 180;
inline constexpr int kAlertBeepSeconds = 30;
inline constexpr int kUnassociateReplyTimeoutMs = 9000;
inline constexpr int kUploadCodeLocalChange = 9;  // uploads after an event or a local change

struct IntervalChoice {
    const char* text;
    int minutes;  // byte 8 of the set-interval packet
    int seconds;  // updateIntervalSeconds; -1 for Manual
};
inline constexpr std::array<IntervalChoice, 7> kIntervalChoices = {{{"1 Minute", 1, 60},
                                                                    {"2 Minute", 2, 120},
                                                                    {"5 Minute", 5, 300},
                                                                    {"10 Minute", 10, 600},
                                                                    {"30 Minute", 30, 1800},
                                                                    {"1 Hour", 60, 3600},
                                                                    {"Manual", 0, -1}}};
inline constexpr int kIntervalManual = 6;

// An index from the data file can be anything; out-of-range ones take the nearest entry.
int DoorDelaySeconds(int hmc_doordelay);
double DoorAngleRadians(int hmc_doorangle);

// The beep packet the Beep button sends for a record: the record's BDD, or beepDuration when
// BDD is 0; an armed motion tag always beeps until moved. Byte 3 is left 0.
CommandPacket BuildButtonBeepPacket(const CTagInfo& record, int beepDuration);

// Whether a report answers a listen request. The stick link knows (it sees every answer in the
// order the packets went out); without it, the command code decides.
enum class ListenAnswer { kByCode, kYes, kNo };
// Whether a packet with the report's command code was sent and awaits its answer; the stick link
// knows, without it every report is taken as asked for.
enum class ReportAsked { kYes, kNo };

// One entry of the explicit list SendList sends to.
struct ListTarget {
    size_t index;
    uint8_t slaveId;
};

// The tag engine: sends commands, processes the stick's answers and events, runs the tag
// commands, polling and alerts. All of it runs on the GUI thread.
class CTagEngine {
public:
    CTagEngine(CTagTable& table, CStickRadio& stick, IEngineHost& host, ITagPersistence& store,
               ISoundPlayer& sound, IOnlineService& online);
    ~CTagEngine();
    CTagEngine(const CTagEngine&) = delete;
    CTagEngine& operator=(const CTagEngine&) = delete;

    // ---- Sending ----
    // False when the stick is closed and nothing went out.
    bool SendToTag(const CommandPacket& packet, bool useNewConfig);
    void SendMulti(CommandPacket packet);
    void SendList(CommandPacket packet, std::span<const ListTarget> list);
    void ResendSingly(const CommandPacket& copy, size_t index);

    // ---- Replies and events ----
    void HandleInReport(std::span<const uint8_t> report,
                        ListenAnswer listenAnswer = ListenAnswer::kByCode,
                        ReportAsked asked = ReportAsked::kYes);
    // Any main window timer: 1 missing check, 2 start-up, 3 listening watchdog, 100 + slave id
    // door delay.
    void HandleTimer(int timerId);
    void CheckMissingTags();
    void HandleDoorDelayTimer(int timerId);

    // ---- Tag commands ----
    void RunTagCommand(int id, size_t index);
    void PressTagButton(size_t index);
    // The remote channel's WM_REMOTE_COMMAND.
    void HandleRemoteCommand(int code, int slaveId, int beepChoice);

    // ---- Polling ----
    void UpdateAllTags();
    void ApplyUpdateInterval();
    void HandleStartupTimer();
    // The stick was opened: the missing check and the start-up timer begin.
    void OnStickOpened();
    // The stick was closed: answers still outstanding can never arrive.
    void OnStickClosed();
    // Answers still awaited went elsewhere (the add-tag wizard takes the stick's reports while it
    // is open) or can never come: drop their bookkeeping and pending marks.
    void ForgetAwaitedAnswers();

    // ---- Alerts ----
    void RaiseMotionAlert(size_t index);
    void RaiseMissingAlert(size_t index);
    void StopAlertSound();
    // What ends one tag's alert: its own sound stops, or one that is no tag's alarm.
    void StopAlertSoundOf(const CTagInfo& record);
    // The user saw the alerts: the alert sound and the alert beeps stop, nothing is disarmed.
    void AcknowledgeAlerts();
    // A battery fell below the warning threshold: the tag's alert address hears of it when
    // batteryEmail is on and the tag sends e-mails.
    void SendBatteryEmail(size_t index);
    void TestAlertSound(const std::string& sound, int volume);

    // ---- Association ----
    void AddNewTag();

    // ---- Bookkeeping ----
    int beepDuration = kTagCmdBeep15;  // global BeepDuration, until the settings are read
    int updateIntervalSeconds = -1;    // -1: Manual
    int outstandingRangeCommands = 0;
    bool batteryEmail = false;
    std::deque<CommandPacket> rangeCommands;
    // Programs outside the window watch the fleet through these.
    CFleetEvents events;
    // Non-answers, battery warnings, seen alerts and quiet hours.
    CTagHealth health;

    CTagTable& table() { return table_; }
    CStickRadio& stick() { return stick_; }
    // The add-tag wizard runs and holds the stick on the factory radio: no command from outside
    // it may go out meanwhile.
    bool PairingHoldsStick() const { return wizardHoldsStick_; }

private:
    // The listening loop's step after each answer to a listen request: the next request, or
    // the end of listening.
    void GoOnListening();
    void ArmListenWatchdog();
    void HandleListenWatchdog();
    void RestoreUnassociationCursors();
    void HandleSingleAnswer(const InReportView& report);
    void HandleUnassociationOutcome(const InReportView& report);
    void RunUnassociationOutcome(const InReportView& report);
    void HandleRangeAnswer(const InReportView& report);
    void HandleEvent(const InReportView& report);
    // True when the row changed (and was redrawn).
    bool EvaluateSensorState(size_t index, const Vector3& v);
    CommandPacket TakeMatchingCopy(const InReportView& report, size_t slots, bool& found);

    void Confirm(CTagInfo& record, const InReportView& report);
    void OnlineUpdate(const CTagInfo& record, int commandCode);
    // Byte 3 = slave id, SendToTag on the record's configuration, MarkPending when it went out.
    void SendToRecord(CommandPacket packet, size_t index);
    void CountRangePacket(const CommandPacket& packet);
    void RunMotionOptions(size_t index);
    void Unassociate(size_t index);
    // The tag's next 0x4B is a calibration, even if an arm answer for an armed tag comes first.
    void OweCalibration(CTagInfo& record);
    // Nothing pending for the tag may raise an alert once it is disarmed, reset or removed.
    void CancelDoorDelay(const CTagInfo& record);
    // Missing-tag silence counts only while the program can hear the tags.
    void PauseHearing();
    void ResumeHearing();

    // Tags whose single resend is still unanswered, by slave id: they stay pending when the
    // multi-tag command they missed completes.
    std::bitset<256> resendOutstanding_;
    // When the stick was last heard, or last sent a listen request (Clock().TickCountMs()).
    uint32_t lastStickActivityMs_ = 0;
    bool listenWatchdogRunning_ = false;
    // Unassociations sent and not answered yet, by slave id: only their answers remove a tag.
    std::array<uint32_t, 256> unassociationsAwaited_{};
    // Outcomes that arrived while the box of another one was open, shown after it.
    std::deque<InReport> deferredOutcomes_;
    bool outcomeBoxOpen_ = false;
    // Door sensors owed a fresh closed position, by slave id.
    std::bitset<256> calibrationOwed_;
    // Motion sensors an Arm All went to and that have not confirmed it yet, by slave id: only
    // a tag armed afresh takes a new closed position.
    std::bitset<256> armAllAwaited_;
    // Slave ids sent to a tag in an association that did not end in a record: never again.
    std::bitset<256> spentSlaveIds_;
    // Slave ids of doors whose opening was announced and whose closing is still to be.
    std::bitset<256> doorOpenTold_;
    bool hearing_ = true;
    // While the add-tag wizard runs; the start-up step that came due meanwhile runs after it.
    bool wizardHoldsStick_ = false;
    bool startUpOwed_ = false;
    uint64_t hearingSince_ = 0;  // file time
    int alertSoundOwner_ = -1;   // slave id whose alert sound may be playing

    CTagTable& table_;
    CStickRadio& stick_;
    IEngineHost& host_;
    ITagPersistence& store_;
    ISoundPlayer& sound_;
    IOnlineService& online_;
};

}  // namespace kestrova
