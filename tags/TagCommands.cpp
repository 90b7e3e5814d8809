// Tag commands from the context menu, the Beep button and remote users.

#include <bitset>
#include <vector>

#include "platform/Clock.h"
#include "tags/TagEngine.h"

namespace kestrova {

namespace {

// Shown by Unassociate before anything is sent; an answer other than OK ends the command there.
constexpr const char* kUnassociateConfirmText =
    "Click OK to program this tag to its factory original state so it can be associated with "
    "another Kestrova. ";

// Tries three forms in order: until moved, timed, until stop. From the button, an armed motion tag
// gets until-moved whatever the choice says; otherwise that form needs both the until-moved choice
// and a disarmed motion tag. The same choice (17) on a tag of another type is below 100, so it
// ends as until-stop.
CommandPacket BeepPacket(const CTagInfo& record, int choice, bool fromButton) {
    const bool untilMoved =
        (choice == kTagCmdBeepUntilMoved && record.tagType == kTagTypeMotionDisarmed) ||
        (fromButton && record.tagType == kTagTypeMotionArmed);
    if (untilMoved) {
        CommandPacket packet = BuildSingle(CMD_BEEP_UNTIL_MOVED, 0);
        PutArmParameters(packet, ArmParametersFor(record.motion));
        return packet;
    }
    // Timed choices are 100 plus the seconds: kTagCmdBeep15 is 115 and puts 15 in the packet. The
    // choices 12 and 17 stay below 100 and fall through to until-stop.
    if (choice >= 100) {
        CommandPacket packet = BuildSingle(CMD_BEEP_SECONDS, 0);
        PutBeepSeconds(packet, static_cast<uint8_t>(choice - 100));
        return packet;
    }
    return BuildSingle(CMD_BEEP_UNTIL_STOP, 0);
}

// The id set here is only a starting value, because SendToRecord overwrites byte 3 with the
// target's id. The parameters are this record's, even when RunMotionOptions sends the packet to a
// whole list.
CommandPacket ArmPacket(const CTagInfo& record) {
    CommandPacket packet = BuildSingle(CMD_ARM_MOTION, static_cast<uint8_t>(record.ID));
    PutArmParameters(packet, ArmParametersFor(record.motion));
    return packet;
}

}  // namespace

CommandPacket BuildButtonBeepPacket(const CTagInfo& record, int beepDuration) {
    return BeepPacket(record, record.BDD != 0 ? record.BDD : beepDuration, true);
}

// Works in two stages. Commands for the whole fleet are handled and return before index is looked
// at; the rest pass the range check and then act on one record. A new fleet command therefore
// belongs in the first switch, or a caller without a record could never reach it.
void CTagEngine::RunTagCommand(int id, size_t index) {
    // Commands for every tag need no record (remote users send them with slave id 255).
    switch (id) {
        case kTagCmdStopAllBeeps:
            SendMulti(BuildSingle(CMD_BEEP_STOP, 0));
            return;
        case kTagCmdArmAll: {
            CommandPacket packet = BuildSingle(CMD_ARM_MOTION, 0);
            // One packet serves the whole fleet, so its parameters come from the first motion
            // sensor in table order. The other sensors' own parameters are not sent by this
            // command.
            for (const auto& record : table_.records()) {
                if (record.IsMotionSensor()) {
                    PutArmParameters(packet, ArmParametersFor(record.motion));
                    break;
                }
            }
            // Armed afresh, every door takes the position it stands in now as closed; one the
            // command never reaches keeps its own, or its next opening would be taken as closed.
            if (stick_.IsOpen()) {
                // Filled only with the stick open: SendMulti sends nothing through a closed one,
                // and the ids would then wait for confirmations that cannot come.
                for (const auto& record : table_.records()) {
                    if (record.IsMotionSensor()) PutInSlaveSet(armAllAwaited_, record.ID);
                }
            }
            SendMulti(packet);
            return;
        }
        case kTagCmdDisarmAll:
            // The sound and the door delays are ended first and without regard to the stick, so
            // local alerts stop even when SendMulti returns without sending.
            StopAlertSound();
            for (const auto& record : table_.records()) CancelDoorDelay(record);
            SendMulti(BuildSingle(CMD_DISARM_MOTION, 0));
            return;
        default:
            break;
    }
    // HandleRemoteCommand passes table_.size() when it found no record, and that value ends here.
    if (index >= table_.size()) return;
    CTagInfo& record = table_[index];

    switch (id) {
        case kTagCmdBeep5:
        case kTagCmdBeep10:
        case kTagCmdBeep15:
        case kTagCmdBeep20:
        case kTagCmdBeep30: {
            // The choice is stored for this tag and also as the default for tags whose BDD is 0.
            // Both are written before the send and stay if it fails, so the next press of the Beep
            // button uses the new choice.
            record.BDD = id;
            beepDuration = id;
            CommandPacket packet = BuildSingle(CMD_BEEP_SECONDS, 0);
            PutBeepSeconds(packet, static_cast<uint8_t>(id - 100));
            SendToRecord(packet, index);
            break;
        }
        case kTagCmdBeepUntilStop:
            record.BDD = id;
            beepDuration = id;
            SendToRecord(BuildSingle(CMD_BEEP_UNTIL_STOP, 0), index);
            break;
        case kTagCmdBeepUntilMoved: {
            record.BDD = id;
            beepDuration = id;
            // Sent as chosen, without BeepPacket's check of tagType, which would turn it into
            // until-stop for a tag that is not a motion type.
            CommandPacket packet = BuildSingle(CMD_BEEP_UNTIL_MOVED, 0);
            PutArmParameters(packet, ArmParametersFor(record.motion));
            SendToRecord(packet, index);
            break;
        }
        case kTagCmdStopBeep:
            SendToRecord(BuildSingle(CMD_BEEP_STOP, 0), index);
            break;
        case kTagCmdArm:
            SendToRecord(ArmPacket(record), index);
            break;
        case kTagCmdDisarm:
            // The local alert ends before the packet goes out, so it stays ended even if the send
            // fails or the tag never answers.
            StopAlertSoundOf(record);
            CancelDoorDelay(record);
            SendToRecord(BuildSingle(CMD_DISARM_MOTION, 0), index);
            break;
        case kTagCmdChangeName:
            host_.EditCell(index, kColumnName);
            break;
        case kTagCmdEditComment:
            host_.EditCell(index, kColumnComment);
            break;
        case kTagCmdMotionOptions:
            RunMotionOptions(index);
            break;
        case kTagCmdBasicOptions: {
            // The id is copied out because the table may change while the dialog is open, leaving
            // both index and record stale. After the dialog only the record found by this id is
            // used, and nothing is copied if it is gone.
            const int slaveId = record.ID;
            BasicOptionsResult result = host_.RunBasicOptionsDialog(index);
            auto found = table_.FindBySlaveId(slaveId);
            if (!result.accepted || !result.applyToAll || !found) break;
            // The options are read from the record and not from result, so the dialog must have
            // stored them there by the time it returns.
            const CBasicTagOptions options = found->record->basic;
            for (auto& other : table_.records()) other.basic = options;
            break;
        }
        case kTagCmdReset:
            // SendToTag is called directly, not through SendToRecord, so this stop does not mark
            // the row as pending.
            if (record.motion.hmc_beep_tag) {
                SendToTag(BuildSingle(CMD_BEEP_STOP, static_cast<uint8_t>(record.ID)),
                          !record.Migrating);
            }
            // Cleared before the upload and the redraw, so that both are given the record in its
            // reset state.
            record.fired = false;
            CancelDoorDelay(record);
            StopAlertSoundOf(record);
            if (online_.InUse()) online_.UploadTag(record, kTagCmdReset);
            host_.RedrawRow(index);
            break;
        case kTagCmdToggleConfig:
            // Only the program's flag changes; nothing is sent to the tag. From here on
            // SendToRecord picks the other radio configuration, since it passes !Migrating as
            // useNewConfig.
            record.Migrating = !record.Migrating;
            host_.RedrawRow(index);
            break;
        case kTagCmdUnassociate:
            Unassociate(index);
            break;
        default:
            break;
    }
}

// Notes which sensors are doors, runs the dialog, spreads the options if asked, and then compares
// with the noted set to find new doors. The set must be taken before the dialog, which changes the
// records themselves. It is keyed by slave id, so it holds even if rows move meanwhile.
void CTagEngine::RunMotionOptions(size_t index) {
    const int slaveId = table_[index].ID;
    std::bitset<256> doorBefore;
    for (const auto& record : table_.records()) {
        if (record.motion.hmc_doormode) PutInSlaveSet(doorBefore, record.ID);
    }
    MotionOptionsResult result = host_.RunMotionOptionsDialog(index);
    if (!result.accepted) return;
    // The dialog ran its own event loop: find the record again.
    auto found = table_.FindBySlaveId(slaveId);
    if (!found) return;
    const CMotionSensorOptions options = found->record->motion;
    if (result.applyToAll) {
        for (auto& other : table_.records()) {
            if (!other.IsMotionSensor()) continue;
            // The closed position is each door's own measurement, not an option to copy.
            CMotionSensorOptions copy = options;
            copy.hmc_az_x = other.motion.hmc_az_x;
            copy.hmc_az_y = other.motion.hmc_az_y;
            copy.hmc_az_z = other.motion.hmc_az_z;
            other.motion = copy;
        }
    }
    // A sensor switched to door mode has no closed position yet, whatever it held before.
    for (auto& record : table_.records()) {
        // The whole table is checked because applying to all can turn many sensors into doors at
        // once. A sensor that was a door already keeps its closed position.
        if (record.motion.hmc_doormode && !InSlaveSet(doorBefore, record.ID))
            OweCalibration(record);
    }
    // A sensor may have become a door (or the other way): the watchers show the type now, not
    // at its next reading.
    if (result.applyToAll)
        host_.RedrawAll();
    else
        host_.RedrawRow(found->index);
    if (!result.sensorConfigChanged) return;

    // Built after the options were copied. With applyToAll the motion sensors now share them,
    // apart from the closed position, so the one packet fits every target.
    const CommandPacket packet = ArmPacket(*found->record);
    if (result.applyToAll) {
        std::vector<ListTarget> armed;
        for (size_t i = 0; i < table_.size(); ++i) {
            // The packet is an arm command, so a disarmed sensor in the list would become armed.
            // It is left out and gets the new parameters when it is next armed on its own.
            if (table_[i].tagType == kTagTypeMotionArmed)
                armed.push_back({i, static_cast<uint8_t>(table_[i].ID)});
        }
        SendList(packet, armed);
    } else {
        SendToRecord(packet, found->index);
    }
}

// When the packet goes out, the method returns with the wait cursor on and the radio still
// configured; both last until the answer is handled. Only a failed send undoes them here.
void CTagEngine::Unassociate(size_t index) {
    const int slaveId = table_[index].ID;
    BoxAnswer answer = host_.MessageBox(kUnassociateConfirmText, "Confirmation",
                                        BoxIcon::Information, BoxButtons::OkCancel);
    if (answer != BoxAnswer::Ok) return;
    auto found = table_.FindBySlaveId(slaveId);
    if (!found) return;
    const CTagInfo& record = *found->record;

    host_.SetWaitCursor(true);
    const AssociationBlock block = BuildFactoryAssociationBlock(Clock().FileTimeNow());
    // A fixed 9000 ms is used here in place of the timeout SendToTag derives from the
    // configuration's AI.
    stick_.SetReplyTimeout(kUnassociateReplyTimeoutMs);
    stick_.ConfigureRadio(!record.Migrating);
    CommandPacket packet = BuildSingle(CMD_WRITE_ASSOCIATION, static_cast<uint8_t>(record.ID));
    PutAssociationBlock(packet, block);
    if (stick_.Send(packet)) {
        table_.MarkPending(found->index);
        // A count rather than a flag, because the command can be sent again to the same id before
        // the first answer arrives.
        ++unassociationsAwaited_[static_cast<uint8_t>(record.ID)];
    } else {
        // No answer can come to restore the cursor or release the radio.
        host_.SetWaitCursor(false);
        stick_.ReleaseRadio();
    }
}

// What a press does depends on the tag's state: a migrating tag is sent the new configuration, a
// beeping one is told to stop, and others beep. A tag that has fired and is not a door gets no
// beep; the press only clears its alert.
void CTagEngine::PressTagButton(size_t index) {
    if (index >= table_.size()) return;
    CTagInfo& record = table_[index];
    // A marker other than -1 means a command is still unanswered, so further presses are ignored
    // until then.
    if (record.pendingMarker != -1) return;

    if (record.Migrating) {
        CommandPacket packet = BuildSingle(CMD_MIGRATE_CONFIG, static_cast<uint8_t>(record.ID));
        // The block carries the new configuration, but the packet below travels on the old one,
        // where the tag can still hear it.
        PutAssociationBlock(packet,
                            BuildAssociationBlock(static_cast<uint8_t>(record.ID), stick_.masterId,
                                                  stick_.newConfig, Clock().FileTimeNow()));
        // SendToTag leaves the radio alone while listening, so the packet would go out on whatever
        // configuration is in use. Listening is therefore stopped by hand, the radio switched, and
        // listening resumed only if it was on before.
        const bool wasListening = stick_.listening;
        if (wasListening) {
            stick_.StopListening();
            stick_.ReleaseRadio();
        }
        // A radio still held on the new configuration (an unassociation awaiting its answer)
        // would keep ConfigureRadio from switching, and the tag is still on the old one.
        if (stick_.radioConfigured) stick_.ReleaseRadio();
        stick_.SetReplyTimeout(ReplyTimeoutMs(stick_.oldConfig.AI));
        stick_.ConfigureRadio(false);
        const bool sent = stick_.Send(packet);
        stick_.ReleaseRadio();
        if (wasListening) stick_.StartListening();
        if (sent) table_.MarkPending(index);
    } else if (record.Beeping) {
        SendToRecord(BuildSingle(CMD_BEEP_STOP, 0), index);
    } else if (!record.fired || record.motion.hmc_doormode) {
        SendToRecord(BuildButtonBeepPacket(record, beepDuration), index);
    }

    // Runs after whichever branch was taken, so stopping a beep or migrating a tag also clears its
    // alert. Doors are left out and keep their fired state.
    if (record.fired && !record.motion.hmc_doormode) {
        record.fired = false;
        StopAlertSoundOf(record);
        host_.RedrawRow(index);
        if (online_.InUse()) online_.UploadTag(record, kUploadCodeLocalChange);
    }
}

// Translates a remote code into a tag command id and hands it to RunTagCommand, so remote and menu
// commands share one path. A reply is sent from here only when the command is refused.
void CTagEngine::HandleRemoteCommand(int code, int slaveId, int beepChoice) {
    // Held by the add-tag wizard, the stick is out of the remote user's reach as if unplugged.
    if (!stick_.IsOpen() || wizardHoldsStick_) {
        online_.ReplyToTalker(slaveId, code, "Not Attached");
        return;
    }
    // Stays empty for an unknown id. That is an error only for commands that need a record, so it
    // is judged after the switch.
    std::optional<size_t> index;
    if (slaveId != kNoSlaveId) {
        if (auto found = table_.FindBySlaveId(slaveId)) index = found->index;
    }

    int id = 0;
    bool needsRecord = true;
    switch (code) {
        case CMD_BEEP_SECONDS:
            // Only a beep choice: any other id would open dialogs or unassociate the tag.
            id = IsBeepChoice(beepChoice) ? beepChoice : 0;
            break;
        case CMD_BEEP_UNTIL_MOVED:
            // Passing through RunTagCommand, a remote beep also becomes the tag's BDD and the
            // global beepDuration, just like a choice from the menu.
            id = kTagCmdBeepUntilMoved;
            break;
        case CMD_BEEP_UNTIL_STOP:
            id = kTagCmdBeepUntilStop;
            break;
        case CMD_BEEP_STOP:
            id = kTagCmdStopBeep;
            break;
        case CMD_ARM_MOTION:
            id = kTagCmdArm;
            break;
        case CMD_DISARM_MOTION:
            id = kTagCmdDisarm;
            break;
        case kTagCmdReset:
            id = kTagCmdReset;
            break;
        // With MULTI_FLAG the same command code means the whole fleet. The slave id is then not
        // needed, and one that matches no record is accepted.
        case CMD_DISARM_MOTION | MULTI_FLAG:
            id = kTagCmdDisarmAll;
            needsRecord = false;
            break;
        case CMD_ARM_MOTION | MULTI_FLAG:
            id = kTagCmdArmAll;
            needsRecord = false;
            break;
        case CMD_BEEP_STOP | MULTI_FLAG:
            id = kTagCmdStopAllBeeps;
            needsRecord = false;
            break;
        // Polling has no tag command id, so it is started directly and leaves before the check for
        // id 0.
        case CMD_READ_STATUS | MULTI_FLAG:
            UpdateAllTags();
            return;
        default:
            break;
    }
    // An id of 0 means an unknown code, or a timed beep request whose choice was not a beep id.
    if (id == 0 || (needsRecord && !index)) {
        online_.ReplyToTalker(slaveId, code, "Err");
        return;
    }
    RunTagCommand(id, index.value_or(table_.size()));
}

}  // namespace kestrova
