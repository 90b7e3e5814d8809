// Refreshing the tags on demand and at an interval, and the start-up timer.

#include "tags/TagEngine.h"

namespace kestrova {

void CTagEngine::UpdateAllTags() {
    SendMulti(BuildSingle(CMD_READ_STATUS, 0));
}

void CTagEngine::ApplyUpdateInterval() {
    int selection = host_.IntervalSelection();
    // A selection from an edited data file that names no entry counts as Manual.
    if (selection < 0 || selection >= static_cast<int>(kIntervalChoices.size()))
        selection = kIntervalManual;
    const IntervalChoice& choice = kIntervalChoices[static_cast<size_t>(selection)];

    CommandPacket packet = BuildSingle(CMD_SET_UPDATE_INTERVAL, 0);
    PutUpdateInterval(packet, choice.minutes, stick_.newConfig.AI);
    SendMulti(packet);
    const int previousSeconds = updateIntervalSeconds;
    updateIntervalSeconds = choice.seconds;
    // Silence before the tags were told to report in this often proves nothing: under Manual
    // they did not report, under a longer interval they did not have to yet.
    if (stick_.IsOpen() && (!hearing_ || previousSeconds == -1 ||
                            (choice.seconds != -1 && choice.seconds < previousSeconds)))
        ResumeHearing();

    if (stick_.IsOpen() && updateIntervalSeconds != -1 && !stick_.listening)
        stick_.StartListening();
    store_.SaveSettings();
}

void CTagEngine::HandleStartupTimer() {
    host_.KillTimer(kStartupTimerId);
    // The wizard holds the stick on the factory radio and takes its reports: the step would
    // go out on the wrong radio, unanswered, and start the silence count meanwhile.
    if (wizardHoldsStick_) {
        startUpOwed_ = true;
        return;
    }
    if (!stick_.IsOpen()) return;
    ApplyUpdateInterval();
    for (size_t i = 0; i < table_.size(); ++i) {
        const CTagInfo& record = table_[i];
        if (record.tagType != kTagTypeMotionArmed) continue;
        CommandPacket packet = BuildSingle(CMD_ARM_MOTION, 0);
        PutArmParameters(packet, ArmParametersFor(record.motion));
        SendToRecord(packet, i);
    }
    // Listening may already run from the interval; a second loop would double the polling.
    if ((table_.NeedsListening() || updateIntervalSeconds != -1) && !stick_.listening)
        stick_.StartListening();
}

void CTagEngine::OnStickOpened() {
    host_.StartTimer(kMissingCheckTimerId, kMissingCheckPeriodMs);
    host_.StartTimer(kStartupTimerId, kStartupTimerMs);
}

void CTagEngine::OnStickClosed() {
    host_.KillTimer(kMissingCheckTimerId);
    PauseHearing();
    // A migration the stick did not answer before it went most likely never left it: the tag is
    // still on the old configuration, where only the retry set reaches it.
    bool migrationCutOff = false;
    for (size_t i = 0; i < table_.size(); ++i) {
        CTagInfo& record = table_[i];
        if (!record.migrationAwaited) continue;
        record.Migrating = true;
        store_.SaveTag(i, record, false);
        host_.RedrawRow(i);
        migrationCutOff = true;
    }
    if (migrationCutOff) store_.Flush();
    // The I/O thread is gone with the stick: the answers still awaited can never come.
    ForgetAwaitedAnswers();
}

void CTagEngine::ForgetAwaitedAnswers() {
    // Counting answers that cannot come would keep every later multi-tag command from completing
    // and leave their rows "Finding..." for good.
    outstandingRangeCommands = 0;
    rangeCommands.clear();
    resendOutstanding_.reset();
    armAllAwaited_.reset();
    for (CTagInfo& record : table_.records()) record.migrationAwaited = false;
    if (table_.PendingCount() > 0) table_.ClearAllPending();
    RestoreUnassociationCursors();
}

void CTagEngine::RestoreUnassociationCursors() {
    // The answer that would restore the cursor is one of those that cannot come; an
    // unassociation whose answer went elsewhere removes nothing, and a stray answer later would.
    for (uint32_t& awaited : unassociationsAwaited_) {
        for (; awaited > 0; --awaited) host_.SetWaitCursor(false);
    }
}

}  // namespace kestrova
