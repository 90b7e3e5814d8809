// PC alerts: sounds, the tag's own beep, the window and the e-mail request.

#include "tags/TagEngine.h"

namespace kestrova {

namespace {

// E-mail alert flags, as the service's mailer page knows them.
constexpr int kFlagMissing = 1;
constexpr int kFlagMotion = 2;
constexpr int kFlagDoorClosed = 3;
constexpr int kFlagBatteryLow = 4;
constexpr int kFlagDoorOpenBase = 100;  // + delay seconds

}  // namespace

void CTagEngine::RaiseMotionAlert(size_t index) {
    if (index >= table_.size()) return;
    CTagInfo& record = table_[index];
    const CMotionSensorOptions& options = record.motion;
    if (options.hmc_doormode && record.fired) PutInSlaveSet(doorOpenTold_, record.ID);
    events.AlertRaised(index, !options.hmc_doormode ? AlertKind::Motion
                              : record.fired        ? AlertKind::DoorOpen
                                                    : AlertKind::DoorClosed);

    if (options.hmc_beep_tag && record.fired) {
        CommandPacket packet = BuildSingle(CMD_BEEP_SECONDS, static_cast<uint8_t>(record.ID));
        PutBeepSeconds(packet, kAlertBeepSeconds);
        if (SendToTag(packet, !record.Migrating)) {
            record.Beeping = true;
            table_.MarkPending(index);
        }
    }
    if (options.hmc_beep_pc) {
        sound_.Play(kSoundAsterisk, options.hmc_beep_pc_vol, options.hmc_beep_pc_loop);
        alertSoundOwner_ = record.ID;
        host_.BringToFront();
    }
    if (options.hmc_send_email) {
        int flag = kFlagMotion;
        if (options.hmc_doormode) {
            flag = record.fired ? kFlagDoorOpenBase + DoorDelaySeconds(options.hmc_doordelay)
                                : kFlagDoorClosed;
        }
        online_.SendAlertEmail(options.hmc_email, record.Name, flag);
    }
}

void CTagEngine::RaiseMissingAlert(size_t index) {
    if (index >= table_.size()) return;
    const CTagInfo& record = table_[index];
    events.AlertRaised(index, AlertKind::Missing);
    // Quiet hours hold back the missing tag's sound; the notifier sums it up afterwards.
    if (record.basic.beep_pc && !health.QuietNow()) {
        sound_.Play(kSoundHand, record.basic.beep_pc_vol, false);
        alertSoundOwner_ = record.ID;
        host_.SelectOnlyRow(index);
    }
    if (record.basic.send_email)
        online_.SendAlertEmail(record.basic.email, record.Name, kFlagMissing);
}

void CTagEngine::StopAlertSound() {
    sound_.Stop();
    alertSoundOwner_ = -1;
}

void CTagEngine::StopAlertSoundOf(const CTagInfo& record) {
    // Another tag's alarm keeps sounding until that tag is reset, disarmed or closed.
    if (alertSoundOwner_ == -1 || alertSoundOwner_ == record.ID) StopAlertSound();
}

void CTagEngine::AcknowledgeAlerts() {
    StopAlertSound();
    for (size_t i = 0; i < table_.size(); ++i) {
        const CTagInfo& record = table_[i];
        // Only the beep the alarm started: a sensor that fired and beeps. Not while Add New holds
        // the stick: it would go out on the factory radio.
        if (record.fired && record.Beeping && stick_.IsOpen() && !wizardHoldsStick_)
            RunTagCommand(kTagCmdStopBeep, i);
    }
    health.MarkAlertsSeen();
    host_.RedrawAll();
}

void CTagEngine::SendBatteryEmail(size_t index) {
    if (!batteryEmail || index >= table_.size()) return;
    const CTagInfo& record = table_[index];
    if (record.basic.send_email && !record.basic.email.empty())
        online_.SendAlertEmail(record.basic.email, record.Name, kFlagBatteryLow);
}

void CTagEngine::TestAlertSound(const std::string& sound, int volume) {
    sound_.Play(sound, volume, false);
    alertSoundOwner_ = -1;
}

}  // namespace kestrova
