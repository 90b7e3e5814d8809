// The main window's side of adding a tag: before and after the wizard.

#include "platform/Clock.h"
#include "tags/TagEngine.h"

namespace kestrova {

void CTagEngine::AddNewTag() {
    // An id that went out to a tag which was never added may be held by it now.
    const int slaveId = table_.AllocateSlaveId(spentSlaveIds_);
    if (slaveId >= kNoSlaveId) {
        host_.MessageBox("One Kestrova USB Stick can only handle up to 255 tags.", "Error",
                         BoxIcon::Warning, BoxButtons::Ok);
        return;
    }
    const AssociationBlock block = BuildAssociationBlock(
        static_cast<uint8_t>(slaveId), stick_.masterId, stick_.newConfig, Clock().FileTimeNow());

    const bool autoOpenWasOn = host_.AutoOpen();
    if (autoOpenWasOn) host_.SetAutoOpen(false);
    const bool wasListening = stick_.listening;
    if (wasListening) {
        stick_.StopListening();
        stick_.ReleaseRadio();
    }

    // The wizard takes the stick's reports: nobody hears the tags meanwhile.
    const bool wasHearing = hearing_;
    PauseHearing();
    wizardHoldsStick_ = true;
    AddTagWizardResult result = host_.RunAddTagWizard(slaveId, block);
    wizardHoldsStick_ = false;
    if (wasHearing && stick_.IsOpen()) ResumeHearing();

    const bool added = result.finished && !result.foundTags.empty();
    if (result.associationSent && !added) spentSlaveIds_.set(static_cast<size_t>(slaveId));
    if (added) {
        const CTagInfo& found = result.foundTags.front();
        const size_t index = table_.Append(MakeNewTagRecord(
            slaveId, found.tagType, found.batADCout, found.arssiADCout, std::move(result.name),
            std::move(result.comment), Clock().FileTimeNow()));
        host_.SelectOnlyRow(index);
        if (updateIntervalSeconds != -1) {
            CommandPacket packet =
                BuildSingle(CMD_SET_UPDATE_INTERVAL, static_cast<uint8_t>(slaveId));
            PutUpdateInterval(packet, updateIntervalSeconds / 60, stick_.newConfig.AI);
            SendToTag(packet, true);
        }
        host_.AutoSizeColumns();
        host_.RedrawAll();
        store_.SaveSettings();
        store_.SaveAllTags(table_);
        store_.Flush();
        if (online_.InUse()) online_.UploadTag(table_[index], kUploadCodeLocalChange);
    }

    if (autoOpenWasOn) host_.SetAutoOpen(true);
    if (wasListening) stick_.StartListening();
    if (startUpOwed_) {
        startUpOwed_ = false;
        HandleStartupTimer();
    }
}

}  // namespace kestrova
