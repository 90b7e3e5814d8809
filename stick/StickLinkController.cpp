#include "stick/StickLinkController.h"

#include <cstdio>

#include "platform/DebugLog.h"

namespace kestrova {

std::string CStickLinkController::FailureText(const char* format, uint32_t error) {
    char text[1024];
    std::snprintf(text, sizeof text, format, static_cast<int>(error), ErrorText(error).c_str());
    return text;
}

bool CStickLinkController::OnDeviceChange(uint32_t event) {
    bool act = event == kDeviceConfigChanged || (event == kDeviceArrival && !stick_.IsOpen()) ||
               (event == kDeviceRemoveComplete && stick_.IsOpen());
    if (!act) return false;

    bool wasOpen = stick_.IsOpen();
    uint32_t error = stick_.Open(kStickMatchText);
    // An open stick is not looked at again: its loss shows as a failing read.
    if (wasOpen) return true;

    if (stick_.IsOpen()) {
        view_.BringToFront();
        view_.SetTitle(kTitleConnected);
        view_.EnableControls(true);
        view_.SetStatusText(kStatusReady);
        view_.StartTimer(kMissingTagTimerId, kMissingTagTimerMs);
        view_.StartTimer(kStickOpenedTimerId, kStickOpenedTimerMs);
        return true;
    }

    view_.KillTimer(kMissingTagTimerId);
    if (view_.IsAutoOpen()) {
        view_.EndDialog(0);
        return true;
    }
    view_.SetTitle(kTitleNotConnected);
    view_.EnableControls(false);
    if (error == kErrorNoMoreItems)
        view_.SetStatusText(stick_.IsInUse() ? kStatusStickInUse : kStatusConnectStick);
    else
        view_.SetStatusText(
            FailureText("Failed to open Kestrova USB stick with error %d: %s", error));
    return true;
}

void CStickLinkController::OnReadFailed(uint32_t error) {
    // A removed stick is the usual cause and is no news to the user.
    if (error != kErrorDeviceNotConnected)
        view_.ShowMessage(FailureText("USB read failed with error %d: %s", error));
    stick_.Close();
    view_.PostDeviceChange(kDeviceConfigChanged);
}

void CStickLinkController::OnWriteFailed(uint32_t error) {
    if (error == kErrorDeviceNotConnected) return;
    // The box runs its own loop while every later write fails as well (the listening loop keeps
    // writing): one box at a time, not one inside the other.
    if (writeFailureShown_) {
        DebugLog("USB write failed with error %d while its box is open\n", static_cast<int>(error));
        return;
    }
    writeFailureShown_ = true;
    view_.ShowMessage(FailureText("USB write failed with error %d: %s", error));
    writeFailureShown_ = false;
}

}  // namespace kestrova
