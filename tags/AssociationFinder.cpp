/*
 * Runs the search for a new tag and its programming as a chain of requests and answers over the
 * stick. Activation sends a search, each empty answer sends the next one, and a tag that answers
 * ends the chain and turns Next on. Next sends the association block, whose answer moves the
 * wizard on or brings up a message box. Answers are matched to searches by count:
 * searchesInFlight_ rises with each search sent, and staleSearches_ marks those whose answers must
 * be dropped. Failed transfers and device changes have to correct both counts, or the chain would
 * stall or double.
 */
#include "tags/AssociationFinder.h"

#include <algorithm>
#include <cstdio>

#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "stick/hid/HidErrors.h"

namespace kestrova {

namespace {

constexpr const char* kSearchingText = "Finding new tags ..";
constexpr const char* kFoundText =
    "Found below new tag. Click Next to program association information onto this tag. The tag "
    "should beep upon successful programming.";
constexpr const char* kDisconnectedText = "USB has been disconnected";
constexpr const char* kNoResponseText =
    "Could not receive response from the tag; Press 'Yes' if the tag has beeped and the light is "
    "no longer flashing, Press 'No' if light is still flashing. ";

std::string Format(const char* format, int value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

FoundTagRow FoundTagRowFor(const CTagInfo& tag) {
    FoundTagRow row;
    row.name = tag.Name;
    const int dbm = SignalDbm(tag);
    // The text and the picture switch at the same point: -99 still shows "-99dBm" with image 6,
    // while -100 gives "No signal" and no image. Each limit belongs to the stronger step, so -95
    // gives 7 and -85 gives 8.
    row.signal = dbm >= -99 ? Format("%ddBm", dbm) : "No signal";
    if (dbm <= -100) {
        row.signalImage = -1;
    } else if (dbm < -95) {
        row.signalImage = 6;
    } else if (dbm < -85) {
        row.signalImage = 7;
    } else if (dbm < -75) {
        row.signalImage = 8;
    } else if (dbm < -65) {
        row.signalImage = 9;
    } else {
        row.signalImage = 10;
    }
    row.battery = Format("%d%% remaining", BatteryPercent(tag));
    return row;
}

CAssociationFinder::CAssociationFinder(CStickRadio& stick, IFindingPageView& view,
                                       const AssociationBlock& block)
    : stick_(stick), view_(view), block_(block) {}

// The text is kept as well as shown because OnTimer builds the next status from it.
void CAssociationFinder::SetStatus(std::string text) {
    status_ = std::move(text);
    view_.SetStatusText(status_);
}

void CAssociationFinder::SendSearch() {
    // Only a send that succeeded is counted, since no answer will come to lower the count for one
    // that failed.
    if (stick_.Send(BuildSingle(CMD_READ_SLAVE_TAG_INFO, kNoSlaveId))) ++searchesInFlight_;
}

void CAssociationFinder::StickClosed() {
    // A closed stick answers nothing that was sent before.
    searchesInFlight_ = 0;
    staleSearches_ = 0;
    programmingAwaited_ = false;
    view_.CloseStick();
}

// Listening is given up while the wizard has the stick. The flag makes OnDestroy restart it only
// if it was running before.
void CAssociationFinder::OnCreate() {
    if (stick_.listening) {
        stick_.StopListening();
        stick_.ReleaseRadio();
        stoppedListening_ = true;
    }
}

void CAssociationFinder::OnActivate() {
    shown_ = true;
    // searchesInFlight_ is deliberately not reset here, as answers to an earlier visit's searches
    // can still arrive. Coming back with one pending makes it 2: the first empty answer lowers it
    // to 1 and sends nothing, the second lowers it to 0 and sends the next search.
    staleSearches_ = 0;
    view_.SetButtons(true, false);
    foundTags_.clear();
    view_.ClearFoundList();
    frame_ = stick_.IsOpen() ? 0 : kFrameStickMissing;
    view_.ShowFrame(frame_);
    view_.StartTimer(kFinderTimerId, kFinderTimerMs);
    stick_.SetReplyTimeout(kSearchReplyTimeoutMs);
    stick_.ConfigureRadioFactory();
    SendSearch();
    SetStatus(kSearchingText);
}

void CAssociationFinder::OnTimer() {
    if (frame_ != kFrameStickMissing) {
        // Cycles through frames 0, 1, 2, 3 and back to 0; frame 4 stands for the missing stick and
        // is never reached by counting.
        frame_ = (frame_ + 1) % kFrameStickMissing;
        view_.ShowFrame(frame_);
    }
    // Adds a dot per tick until the text is 130 characters long. The search text starts at 19, so
    // it grows for 111 ticks of 300 ms, about 33 seconds.
    if (status_.size() < kMaxStatusLength) SetStatus(status_ + ".");
}

void CAssociationFinder::HandleInReport(std::span<const uint8_t> bytes) {
    const InReportView report(bytes);
    // Must come before the log call and the handlers, which read bytes at fixed positions.
    if (!report.IsComplete()) return;
    DebugLog(
        "USB Packet IN cmd = 0x%x, num_replies = %d, slave_id = %d, event_type = 0x%x, arssi = "
        "%d\n",
        report.Byte(1), report.Byte(2), report.Byte(5), report.Byte(6), report.Byte(8));
    if (report.Command() == CMD_READ_SLAVE_TAG_INFO) {
        HandleTagInfo(report);
    } else if (report.Command() == CMD_WRITE_ASSOCIATION) {
        HandleProgrammed(report);
    }
}

void CAssociationFinder::HandleTagInfo(const InReportView& report) {
    // Counted down before any of the early returns: an answer settles its search even when the
    // page is hidden or the answer is dropped.
    if (searchesInFlight_ > 0) --searchesInFlight_;
    // The page was left: the radio is released and the next activation searches afresh.
    if (!shown_) return;
    // Searches sent before a tag answered: the search they belong to is over.
    if (staleSearches_ > 0) {
        --staleSearches_;
        return;
    }
    if (report.NumReplies() == 0) {
        // One search at a time: the answer to an earlier one (Back and Next again, a device
        // change) must not start a second round that would repeat alongside.
        if (searchesInFlight_ > 0) return;
        DebugLog("Sending CMD_READ_SLAVE_TAG_INFO again\n");
        SendSearch();
        return;
    }
    if (report.Byte(6) != kStatusTagInfo) return;

    CTagInfo tag;
    tag.Alive = true;
    tag.Name = report.TagName();
    tag.batADCout = report.Byte(7);
    tag.arssiADCout = report.Byte(8);
    tag.ID = report.Byte(5);
    tag.tagType = report.TagType();
    tag.lastComm = Clock().FileTimeNow();
    foundTags_.push_back(tag);
    view_.AddFoundRow(FoundTagRowFor(tag));
    // Whatever is still in flight now belongs to the finished search. With two sent, the first
    // answer leaves 1 in flight and 1 stale; the second then takes both to 0 and neither adds a
    // row nor starts another search.
    staleSearches_ = searchesInFlight_;

    stick_.ReleaseRadio();
    view_.KillTimer(kFinderTimerId);
    SetStatus(kFoundText);
    view_.SetButtons(true, true);
}

void CAssociationFinder::HandleProgrammed(const InReportView& report) {
    // Only the answer to this page's own association may move the wizard on.
    if (!programmingAwaited_) {
        DebugLog("USB Packet IN CMD_WRITE_ASSOCIATION dropped: no association awaits it\n");
        return;
    }
    // Cleared before a box can open, so a repeated answer is dropped instead of being handled
    // twice.
    programmingAwaited_ = false;
    view_.SetWaitCursor(false);
    stick_.ReleaseRadio();
    if (report.NumReplies() != 0) {
        if (report.Byte(6) == kStatusDone) {
            view_.GoToPage(kNamingPageId);
        } else {
            view_.MessageBox("Tag is not programmable.", "Error", BoxIcon::Error, BoxButtons::Ok);
        }
        return;
    }
    // No reply does not prove failure: the tag may have taken the association while its answer was
    // lost. The user, who can hear the beep and see the light, decides, and Yes counts as success.
    if (view_.MessageBox(kNoResponseText, "Oops...", BoxIcon::Warning, BoxButtons::YesNo) ==
        BoxAnswer::Yes) {
        view_.GoToPage(kNamingPageId);
    } else {
        view_.MessageBox("Recommend changing to a new battery and try again. ", "Information",
                         BoxIcon::Information, BoxButtons::Ok);
    }
}

void CAssociationFinder::OnNext() {
    view_.SetWaitCursor(true);
    stick_.SetReplyTimeout(kProgramReplyTimeoutMs);
    stick_.ConfigureRadioFactory();
    CommandPacket packet = BuildSingle(CMD_WRITE_ASSOCIATION, kNoSlaveId);
    PutAssociationBlock(packet, block_);
    if (stick_.Send(packet)) {
        programmingAwaited_ = true;
        // Set once and never cleared in this class, unlike programmingAwaited_, which ends with
        // the answer or the link.
        associationSent_ = true;
    } else {
        // No answer can come from a closed stick to restore the cursor.
        view_.SetWaitCursor(false);
    }
    view_.SetButtons(true, false);
}

void CAssociationFinder::OnDeactivate() {
    shown_ = false;
    // With a tag found, HandleTagInfo has already released the radio and stopped the timer.
    if (foundTags_.empty()) {
        stick_.ReleaseRadio();
        view_.KillTimer(kFinderTimerId);
    }
}

void CAssociationFinder::OnReadFailed(uint32_t error) {
    if (error != kErrorDeviceNotConnected) {
        view_.MessageBox(
            "USB read failed with error " + std::to_string(error) + ": " + view_.ErrorText(error),
            "", BoxIcon::Error, BoxButtons::Ok);
    }
    // A failed read closes the stick whatever the error; a lost device merely skips the message
    // box. OnWriteFailed differs: it keeps the stick open for other errors.
    StickClosed();
    frame_ = kFrameStickMissing;
    view_.ShowFrame(frame_);
}

void CAssociationFinder::OnWriteFailed(uint32_t error) {
    if (error == kErrorDeviceNotConnected) {
        StickClosed();
        frame_ = kFrameStickMissing;
        view_.ShowFrame(frame_);
        return;
    }
    // A write that failed is never answered. Counting one search too few at worst lets a
    // second one go round; one too many would end the search.
    if (searchesInFlight_ > 0) --searchesInFlight_;
    // Stale searches are a part of those in flight and may not outnumber them. If 2 of 2 are stale
    // and one write fails, both become 1; a leftover 2 would swallow the answer to a later search.
    staleSearches_ = std::min(staleSearches_, searchesInFlight_);
    view_.MessageBox(
        "USB write failed with error " + std::to_string(error) + ": " + view_.ErrorText(error), "",
        BoxIcon::Error, BoxButtons::Ok);
}

// Reopening leaves the counts alone and adds a search, which the in-flight check in HandleTagInfo
// keeps from becoming a second chain. Without a stick, all that awaits an answer is dropped.
void CAssociationFinder::OnDeviceChange() {
    if (view_.OpenStick()) {
        frame_ = 0;
        view_.ShowFrame(frame_);
        SetStatus(kSearchingText);
        stick_.ConfigureRadioFactory();
        SendSearch();
    } else {
        searchesInFlight_ = 0;
        staleSearches_ = 0;
        programmingAwaited_ = false;
        frame_ = kFrameStickMissing;
        view_.ShowFrame(frame_);
        SetStatus(kDisconnectedText);
    }
}

void CAssociationFinder::OnDestroy() {
    stick_.ReleaseRadio();
    if (stoppedListening_) stick_.StartListening();
}

}  // namespace kestrova
