// The stick's answers and the events it hears while listening.

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>

#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "tags/TagEngine.h"

namespace kestrova {

namespace {

constexpr const char* kNoResponseText =
    "Could not receive response from the tag; Press 'Yes' if the tag has beeped and the light "
    "started flashing, Press 'No' if nothing happened. ";
constexpr const char* kChangeBatteryText = "Recommend changing to a new battery and try again. ";
constexpr const char* kNotProgrammableText = "Tag is\tnot programmable.";

bool IsListForm(const CommandPacket& copy) {
    return copy[4] == 255;
}

// Whether a queued copy addressed the tag: its id window, or its explicit id list.
bool CopyAddresses(const CommandPacket& copy, uint8_t slaveId) {
    if (!IsListForm(copy)) return copy[1] <= slaveId && slaveId <= copy[2];
    const size_t count = std::min<size_t>(copy[6], kMaxIdsPerRangePacket);
    for (size_t i = 0; i < count; ++i) {
        if (copy[kListIdsOffset + i] == slaveId) return true;
    }
    return false;
}

}  // namespace

int DoorDelaySeconds(int hmc_doordelay) {
    const int last = static_cast<int>(kDoorDelaySeconds.size()) - 1;
    return kDoorDelaySeconds[static_cast<size_t>(std::clamp(hmc_doordelay, 0, last))];
}

double DoorAngleRadians(int hmc_doorangle) {
    const int last = static_cast<int>(kDoorAngleRadians.size()) - 1;
    return kDoorAngleRadians[static_cast<size_t>(std::clamp(hmc_doorangle, 0, last))];
}

void CTagEngine::HandleInReport(std::span<const uint8_t> bytes, ListenAnswer listenAnswer,
                                ReportAsked asked) {
    lastStickActivityMs_ = Clock().TickCountMs();
    if (stick_.listening) ArmListenWatchdog();

    const InReportView report(bytes);
    const bool answersListen =
        listenAnswer == ListenAnswer::kByCode
            ? report.IsComplete() && report.Command() == CMD_LISTEN_FOR_ONE_EVENT
            : listenAnswer == ListenAnswer::kYes;
    // Whatever answered the request (a damaged report too) decides first whether the loop goes
    // on; dropped unheard, it would end listening for good.
    if (answersListen) GoOnListening();

    if (!report.IsComplete()) {
        DebugLog("USB Packet IN dropped: %zu bytes\n", bytes.size());
        return;
    }
    // Only an answer to a command that went out may change a record.
    if (asked == ReportAsked::kNo) {
        DebugLog("USB Packet IN cmd = 0x%x dropped: no packet sent awaits it\n", report.Command());
        return;
    }
    switch (report.Command()) {
        case CMD_LISTEN_FOR_ONE_EVENT:
            HandleEvent(report);
            break;
        case CMD_DISARM_MOTION:
        case CMD_ARM_MOTION:
        case CMD_MIGRATE_CONFIG:
        case CMD_SET_UPDATE_INTERVAL:
        case CMD_READ_STATUS:
        case CMD_BEEP_SECONDS:
        case CMD_BEEP_UNTIL_MOVED:
        case CMD_BEEP_UNTIL_STOP:
        case CMD_BEEP_STOP:
            HandleSingleAnswer(report);
            break;
        case CMD_WRITE_ASSOCIATION:
            HandleUnassociationOutcome(report);
            break;
        case CMD_DISARM_MOTION | MULTI_FLAG:
        case CMD_ARM_MOTION | MULTI_FLAG:
        case CMD_SET_UPDATE_INTERVAL | MULTI_FLAG:
        case CMD_BEEP_STOP | MULTI_FLAG:
        case CMD_READ_STATUS | MULTI_FLAG:
            HandleRangeAnswer(report);
            break;
        default:
            break;
    }
}

void CTagEngine::GoOnListening() {
    // Listening was stopped by whoever needed the radio (the wizard, the migration): they look
    // after the radio, and a request sent now would be answered at once, and again, and again.
    if (!stick_.listening) return;
    if (table_.NeedsListening() || updateIntervalSeconds != -1) {
        // Another request still under way (listening was stopped and started again before this
        // answer came) keeps the loop going by itself; a second one would double the polling.
        if (stick_.ListenRequestsInFlight() <= 0) stick_.ContinueListening();
    } else {
        stick_.StopListening();
        stick_.ReleaseRadio();
    }
}

void CTagEngine::ArmListenWatchdog() {
    lastStickActivityMs_ = Clock().TickCountMs();
    if (listenWatchdogRunning_) return;
    listenWatchdogRunning_ = true;
    host_.StartTimer(kListenWatchdogTimerId,
                     stick_.LongestReplyTimeoutMs() + kListenWatchdogMarginMs);
}

void CTagEngine::HandleListenWatchdog() {
    if (!stick_.IsOpen() || !stick_.listening) {
        listenWatchdogRunning_ = false;
        host_.KillTimer(kListenWatchdogTimerId);
        return;
    }
    const int limit = stick_.LongestReplyTimeoutMs() + kListenWatchdogMarginMs;
    const uint32_t quiet = Clock().TickCountMs() - lastStickActivityMs_;
    if (quiet < static_cast<uint32_t>(limit)) {
        host_.StartTimer(kListenWatchdogTimerId, limit - static_cast<int>(quiet));
        return;
    }
    // The stick answers every request within its reply timeout: after the longest one set since
    // the watchdog last fired (not since the last report: packets queued earlier may still be
    // under way) no listen request is under way any more, whatever was counted.
    DebugLog("Listening restarted: nothing heard from the stick for %u ms\n", quiet);
    stick_.ForgetListenRequests();
    stick_.MarkReplyTimeoutWindow();
    stick_.ContinueListening();
    host_.StartTimer(kListenWatchdogTimerId,
                     stick_.LongestReplyTimeoutMs() + kListenWatchdogMarginMs);
}

void CTagEngine::Confirm(CTagInfo& record, const InReportView& report) {
    record.Alive = true;
    record.arssiADCout = report.Byte(8);
    record.batADCout = report.Byte(7);
    record.lastComm = Clock().FileTimeNow();
}

void CTagEngine::OnlineUpdate(const CTagInfo& record, int commandCode) {
    if (online_.InUse()) online_.UploadTag(record, commandCode);
}

void CTagEngine::HandleSingleAnswer(const InReportView& report) {
    auto found = table_.FindBySlaveId(report.Byte(5));
    if (!found) return;
    const size_t index = found->index;
    CTagInfo& record = *found->record;
    const uint8_t command = report.Command();
    const uint8_t status = report.Byte(6);
    resendOutstanding_.reset(report.Byte(5));

    switch (command) {
        case CMD_DISARM_MOTION:
            table_.ClearPending(index, true);
            // A beeper acknowledges a disarm as well; it must stay a beeper.
            if (record.IsMotionSensor()) {
                record.tagType = kTagTypeMotionDisarmed;
                OweCalibration(record);
                // An opening heard after the disarm went out must not alert either.
                CancelDoorDelay(record);
            }
            record.fired = false;
            if (status == kStatusDone) {
                Confirm(record, report);
                store_.SaveTag(index, record, false);
            }
            OnlineUpdate(record, command);
            host_.RedrawRow(index);
            store_.Flush();
            break;
        case CMD_ARM_MOTION:
            table_.ClearPending(index, true);
            if (status == kStatusDone) Confirm(record, report);
            // The resend of an Arm All: armed afresh only when the tag heard it.
            if (armAllAwaited_.test(report.Byte(5))) {
                armAllAwaited_.reset(report.Byte(5));
                if (status == kStatusDone && record.IsMotionSensor()) OweCalibration(record);
            }
            if (record.IsMotionSensor()) {
                // Re-armed, an armed door keeps its closed position unless a new one is owed.
                if (record.tagType == kTagTypeMotionArmed) {
                    record.wasArmed = !calibrationOwed_.test(static_cast<uint8_t>(record.ID));
                } else {
                    OweCalibration(record);
                }
                record.tagType = kTagTypeMotionArmed;
                if (!stick_.listening) stick_.StartListening();
            }
            store_.SaveTag(index, record, false);
            OnlineUpdate(record, command);
            host_.RedrawRow(index);
            store_.Flush();
            break;
        case CMD_MIGRATE_CONFIG:
            table_.ClearPending(index, true);
            record.migrationAwaited = false;
            if (status == kStatusDone) {
                Confirm(record, report);
                record.Migrating = false;
            } else {
                record.Migrating = true;
            }
            store_.SaveTag(index, record, false);
            OnlineUpdate(record, command);
            host_.RedrawRow(index);
            store_.Flush();
            break;
        case CMD_SET_UPDATE_INTERVAL:
        case CMD_READ_STATUS:
            DebugLog("USB Packet IN cmd id = %d, slave_id = %d\n", command, record.ID);
            table_.ClearPending(index, true);
            if (status != kStatusNoAnswer) {
                Confirm(record, report);
                store_.SaveTag(index, record, false);
                OnlineUpdate(record, command);
            } else {
                // The resend went unanswered too: say so in the row, Manual mode or not.
                health.NoAnswer(index);
            }
            host_.RedrawRow(index);
            break;
        case CMD_BEEP_SECONDS:
        case CMD_BEEP_UNTIL_MOVED:
        case CMD_BEEP_UNTIL_STOP:
            table_.ClearPending(index, true);
            if (!stick_.listening) stick_.StartListening();
            if (status == kStatusDone) Confirm(record, report);
            record.Beeping = true;
            store_.SaveTag(index, record, false);
            OnlineUpdate(record, command);
            host_.RedrawRow(index);
            break;
        case CMD_BEEP_STOP:
            DebugLog("USB Packet IN CMD_BEEP_STOP, slave_id = %d\n", record.ID);
            table_.ClearPending(index, true);
            if (status == kStatusDone) Confirm(record, report);
            record.Beeping = false;
            store_.SaveTag(index, record, false);
            OnlineUpdate(record, command);
            host_.RedrawRow(index);
            break;
        default:
            break;
    }
}

void CTagEngine::HandleUnassociationOutcome(const InReportView& report) {
    const uint8_t slaveId = report.Byte(5);
    // Only the answer to an unassociation of this very tag may remove it.
    if (unassociationsAwaited_[slaveId] == 0) {
        DebugLog(
            "USB Packet IN CMD_WRITE_ASSOCIATION dropped: no unassociation of slave %d "
            "awaits it\n",
            slaveId);
        return;
    }
    --unassociationsAwaited_[slaveId];
    if (outcomeBoxOpen_) {
        // The box of another outcome is open and runs the event loop: one box at a time.
        InReport copy{};
        for (size_t i = 0; i < copy.size(); ++i) copy[i] = report.Byte(i);
        deferredOutcomes_.push_back(copy);
        return;
    }
    RunUnassociationOutcome(report);
    while (!deferredOutcomes_.empty()) {
        const InReport next = deferredOutcomes_.front();
        deferredOutcomes_.pop_front();
        RunUnassociationOutcome(InReportView(next));
    }
}

void CTagEngine::RunUnassociationOutcome(const InReportView& report) {
    const uint8_t slaveId = report.Byte(5);
    host_.SetWaitCursor(false);
    if (auto found = table_.FindBySlaveId(slaveId)) table_.ClearPending(found->index, true);
    stick_.ReleaseRadio();

    auto box = [&](const char* text, const char* caption, BoxIcon icon, BoxButtons buttons) {
        outcomeBoxOpen_ = true;
        const BoxAnswer answer = host_.MessageBox(text, caption, icon, buttons);
        outcomeBoxOpen_ = false;
        return answer;
    };
    if (report.NumReplies() == 0) {
        if (box(kNoResponseText, "Oops...", BoxIcon::Warning, BoxButtons::YesNo) !=
            BoxAnswer::Yes) {
            box(kChangeBatteryText, "Kestrova", BoxIcon::Information, BoxButtons::Ok);
            return;
        }
    } else if (report.Byte(6) != kStatusDone) {
        box(kNotProgrammableText, "Error", BoxIcon::Error, BoxButtons::Ok);
        return;
    }

    // The box ran its own event loop: the table may have changed meanwhile.
    if (auto found = table_.FindBySlaveId(slaveId)) {
        resendOutstanding_.reset(slaveId);
        calibrationOwed_.reset(slaveId);
        armAllAwaited_.reset(slaveId);
        CancelDoorDelay(*found->record);
        if (alertSoundOwner_ == slaveId) StopAlertSound();
        store_.SaveTag(found->index, *found->record, true);
        table_.RemoveAt(found->index);
        // Whatever watches the fleet (health, the tray, the broker) learns that the tag is gone.
        host_.RedrawAll();
        store_.Flush();
    }
}

CommandPacket CTagEngine::TakeMatchingCopy(const InReportView& report, size_t slots, bool& found) {
    found = false;
    const uint8_t command = report.Command();
    auto addressesAllSlots = [&](const CommandPacket& copy) {
        if (slots == 0) return copy[6] == 0;  // an empty id window
        for (size_t i = 0; i < slots; ++i) {
            if (!CopyAddresses(copy, report.Byte(kFirstSlotOffset + i * kSlotSize))) return false;
        }
        return true;
    };

    // Newest first: same command and every answered id addressed by it; then same command. The
    // stick repeats the command as sent, so an answer of another command answers nothing sent.
    auto pick = rangeCommands.end();
    for (auto it = rangeCommands.rbegin(); it != rangeCommands.rend(); ++it) {
        if ((*it)[0] == command && addressesAllSlots(*it)) {
            pick = std::prev(it.base());
            break;
        }
    }
    if (pick == rangeCommands.end()) {
        for (auto it = rangeCommands.rbegin(); it != rangeCommands.rend(); ++it) {
            if ((*it)[0] == command) {
                pick = std::prev(it.base());
                break;
            }
        }
    }
    if (pick == rangeCommands.end()) return {};

    CommandPacket copy = *pick;
    rangeCommands.erase(pick);
    found = true;
    return copy;
}

void CTagEngine::HandleRangeAnswer(const InReportView& report) {
    size_t slots = report.SlotCountField();
    const bool malformed = slots > kMaxSlotsPerReport;
    if (malformed) slots = 0;
    const uint8_t command = report.Command();
    const uint8_t lastId =
        slots > 0 ? report.Byte(kFirstSlotOffset + (slots - 1) * kSlotSize) : report.Byte(5);
    DebugLog(
        "USB Packet IN MULTI cmd = 0x%x, num_replies = %d, expected = %d, id_begin=%d, "
        "id_end=%d\n",
        command, report.NumReplies(), report.SlotCountField(), report.Byte(5), lastId);

    bool haveCopy = false;
    CommandPacket copy = TakeMatchingCopy(report, slots, haveCopy);
    if (!haveCopy) {
        // Nothing of this command is awaited: acting on it would change tags nobody asked, and
        // counting it would complete another command before its answers are in.
        DebugLog("USB Packet IN MULTI cmd = 0x%x answers nothing sent: dropped\n", command);
        return;
    }
    if (malformed) {
        // Which tags it reports cannot be told, but it is the answer to one packet sent: counted,
        // or the command would never complete.
        DebugLog("USB Packet IN MULTI dropped: %d slots do not fit\n", report.SlotCountField());
    }
    copy[0] &= static_cast<uint8_t>(~MULTI_FLAG);

    // One pass over the table instead of a search per slot; the first record with an id wins,
    // as FindBySlaveId has it. Nothing below adds or removes records.
    std::array<int16_t, 256> indexOf;
    indexOf.fill(-1);
    for (size_t i = table_.size(); i-- > 0;) {
        const int id = table_[i].ID;
        if (id >= 0 && id < 256) indexOf[static_cast<size_t>(id)] = static_cast<int16_t>(i);
    }

    const uint64_t now = Clock().FileTimeNow();
    std::bitset<256> resent;
    std::bitset<256> heard;  // by row: at most ten of the 255, told one by one
    for (size_t i = 0; i < slots; ++i) {
        const auto slot = report.Slot(i);
        if (!slot) break;
        // A slot for a tag the packet did not address answers nothing asked of that tag.
        if (!CopyAddresses(copy, slot->slaveId)) continue;
        const int16_t index = indexOf[slot->slaveId];
        if (index < 0) continue;
        CTagInfo& record = table_[static_cast<size_t>(index)];
        if (slot->status == kStatusNoAnswer) {
            // At most one resend per tag and packet, even if the stick repeats a slot.
            if (!resent.test(slot->slaveId)) {
                resent.set(slot->slaveId);
                ResendSingly(copy, static_cast<size_t>(index));
            }
            continue;
        }
        record.Alive = true;
        record.arssiADCout = slot->signal;
        record.batADCout = slot->battery;
        if (command == (CMD_ARM_MOTION | MULTI_FLAG) && record.tagType == kTagTypeMotionDisarmed) {
            if (!stick_.listening) stick_.StartListening();
            record.tagType = kTagTypeMotionArmed;
            OweCalibration(record);
        }
        if (command == (CMD_ARM_MOTION | MULTI_FLAG) && armAllAwaited_.test(slot->slaveId)) {
            armAllAwaited_.reset(slot->slaveId);
            if (record.IsMotionSensor()) OweCalibration(record);
        }
        if (command == (CMD_DISARM_MOTION | MULTI_FLAG) && record.tagType == kTagTypeMotionArmed) {
            record.tagType = kTagTypeMotionDisarmed;
            OweCalibration(record);
        }
        record.lastComm = now;
        heard.set(static_cast<size_t>(index));
    }
    // The list redraws itself from the table; those watching the fleet are told here.
    for (size_t i = 0; i < table_.size() && heard.any(); ++i) {
        if (!heard.test(i)) continue;
        heard.reset(i);
        events.TagChanged(i);
    }

    // An answer beyond those sent (never counted) must not push the count below zero, which
    // would keep every later completion from arriving.
    if (outstandingRangeCommands > 0 && --outstandingRangeCommands == 0) {
        table_.ClearAllPending();
        // A resend goes out after every range packet, so its answer comes after the completion:
        // those tags stay pending, counted once each, until it is in.
        // An Arm All answer lost on its way arms nobody afresh; a resend still to come may.
        armAllAwaited_ &= resendOutstanding_;
        if (resendOutstanding_.any()) {
            for (size_t i = 0; i < table_.size(); ++i) {
                const int id = table_[i].ID;
                if (id >= 0 && id < 256 && resendOutstanding_.test(static_cast<size_t>(id)))
                    table_.MarkPending(i);
            }
            // Once: a resend whose answer is lost must not keep its row pending through every
            // later completion.
            resendOutstanding_.reset();
        }
        if (online_.InUse()) online_.SyncAll(table_, command);
    }
}

void CTagEngine::HandleEvent(const InReportView& report) {
    if (report.NumReplies() == 0) return;

    DebugLog(
        "USB Packet IN CMD_LISTEN_FOR_ONE_EVENT, num_replies = %d, slave_id = %d, event_type = "
        "%d, arssi = %d\n",
        report.NumReplies(), report.Byte(5), report.Byte(6), report.Byte(8));
    auto found = table_.FindBySlaveId(report.Byte(5));
    if (!found) return;
    const size_t index = found->index;
    CTagInfo& record = *found->record;

    record.Alive = true;
    record.lastComm = Clock().FileTimeNow();
    record.arssiADCout = report.Byte(8);
    record.batADCout = report.Byte(7);

    const uint8_t event = report.Byte(6);
    const bool sensorEvent = event == kEventOrientation || event == kEventMotion;
    bool redrawn = false;
    if (sensorEvent && !record.IsMotionSensor()) {
        // A beeper has no sensor: such a report is corrupt and must neither retype nor alert.
        DebugLog("USB Packet IN event 0x%x ignored: slave %d is no motion sensor\n", event,
                 record.ID);
    } else if (event == kEventOrientation && !record.wasArmed) {
        const Vector3 v = report.Orientation();
        record.tagType = kTagTypeMotionArmed;
        record.motion.hmc_az_x = v.x;
        record.motion.hmc_az_y = v.y;
        record.motion.hmc_az_z = v.z;
        record.motion.hmc_doormode = true;
        // Calibrated: later orientation reports are compared with this one.
        record.wasArmed = true;
        PutInSlaveSet(calibrationOwed_, record.ID, false);
        // Every later report is judged against it: a run that ended before the next save would
        // come back judging by the old position, or by none.
        store_.SaveTag(index, record, false);
        store_.Flush();
    } else if (event == kEventBeepEnded) {
        record.Beeping = false;
    } else if (event == kEventMotion || event == kEventOrientation) {
        redrawn = EvaluateSensorState(index, report.Orientation());
    }
    // Heard at all, the tag is alive again: a missing one is back for the row and the watchers
    // even when the event changed nothing else.
    if (!redrawn && index < table_.size()) host_.RedrawRow(index);

    if (index < table_.size()) OnlineUpdate(table_[index], kUploadCodeLocalChange);
}

bool CTagEngine::EvaluateSensorState(size_t index, const Vector3& v) {
    CTagInfo& record = table_[index];
    bool changed;
    if (record.motion.hmc_doormode) {
        const double rx = record.motion.hmc_az_x;
        const double ry = record.motion.hmc_az_y;
        const double rz = record.motion.hmc_az_z;
        const double dot = v.x * rx + v.y * ry + v.z * rz;
        const double lengths =
            std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z) *
            std::sqrt(rx * rx + ry * ry + rz * rz);
        // A zero vector has no angle and reads as closed; rounding past +-1 must not.
        const double angle =
            lengths > 0 ? std::acos(std::clamp(dot / lengths, -1.0, 1.0)) : std::nan("");
        if (angle > DoorAngleRadians(record.motion.hmc_doorangle)) {
            changed = !record.fired;
            record.fired = true;
        } else {
            changed = record.fired;
            record.fired = false;
        }
    } else {
        changed = !record.fired;
        record.fired = true;
    }
    if (!changed) return false;
    host_.RedrawRow(index);

    const int timerId = kDoorDelayTimerBase + record.ID;
    if (!record.fired) {
        if (record.motion.hmc_beep_tag_autostop || record.motion.hmc_doordelay > 0) {
            host_.KillTimer(timerId);
            if (record.motion.hmc_beep_tag) SendToRecord(BuildSingle(CMD_BEEP_STOP, 0), index);
        }
        StopAlertSoundOf(record);
        // Whoever was told the door opened hears that it closed; nothing else alerts.
        if (InSlaveSet(doorOpenTold_, record.ID)) {
            PutInSlaveSet(doorOpenTold_, record.ID, false);
            events.AlertRaised(index, AlertKind::DoorClosed);
        }
        return true;
    }
    if (record.motion.hmc_doormode && record.motion.hmc_doordelay != 0) {
        host_.StartTimer(timerId, DoorDelaySeconds(record.motion.hmc_doordelay) * 1000);
    } else {
        RaiseMotionAlert(index);
    }
    return true;
}

void CTagEngine::HandleTimer(int timerId) {
    if (timerId == kMissingCheckTimerId) {
        CheckMissingTags();
    } else if (timerId == kStartupTimerId) {
        HandleStartupTimer();
    } else if (timerId == kListenWatchdogTimerId) {
        HandleListenWatchdog();
    } else if (timerId >= kDoorDelayTimerBase && timerId < kDoorDelayTimerBase + kNoSlaveId) {
        HandleDoorDelayTimer(timerId);
    }
}

void CTagEngine::HandleDoorDelayTimer(int timerId) {
    // Only a door still armed and open: a disarm or reset that raced the timer wins.
    auto found = table_.FindBySlaveId(timerId - kDoorDelayTimerBase);
    if (found && found->record->fired && found->record->tagType == kTagTypeMotionArmed)
        RaiseMotionAlert(found->index);
    host_.KillTimer(timerId);
}

void CTagEngine::CancelDoorDelay(const CTagInfo& record) {
    if (record.ID >= 0 && record.ID < kNoSlaveId) host_.KillTimer(kDoorDelayTimerBase + record.ID);
    // The alert is over: the door's closing, if it comes, is no news to anybody.
    PutInSlaveSet(doorOpenTold_, record.ID, false);
}

void CTagEngine::OweCalibration(CTagInfo& record) {
    record.wasArmed = false;
    PutInSlaveSet(calibrationOwed_, record.ID);
}

void CTagEngine::PauseHearing() {
    hearing_ = false;
}

void CTagEngine::ResumeHearing() {
    hearing_ = true;
    hearingSince_ = Clock().FileTimeNow();
}

void CTagEngine::CheckMissingTags() {
    if (updateIntervalSeconds == -1) return;
    // Silence the program could not have heard (no stick, the wizard holding it, the tags not yet
    // told their interval) proves nothing about a tag.
    if (!stick_.IsOpen()) PauseHearing();
    if (!hearing_) return;
    const uint32_t limit = static_cast<uint32_t>(updateIntervalSeconds + kMissingGraceSeconds);
    const uint64_t now = Clock().FileTimeNow();
    // A time ahead of the clock means the clock was set back: the silence counts from now on
    // instead of wrapping round into hours, and the list shows no contact yet to come.
    hearingSince_ = std::min(hearingSince_, now);
    for (size_t i = 0; i < table_.size(); ++i) {
        CTagInfo& record = table_[i];
        if (record.lastComm > now) {
            record.lastComm = now;
            host_.RedrawRow(i);
        }
        const uint64_t heardFrom = std::max(record.lastComm, hearingSince_);
        if (SecondsBetween(heardFrom, now) > limit && record.Alive) {
            record.Alive = false;
            RaiseMissingAlert(i);
            host_.RedrawRow(i);
        }
    }
}

}  // namespace kestrova
