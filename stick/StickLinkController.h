#pragma once

#include <cstdint>
#include <string>

#include "stick/UsbStick.h"

namespace kestrova {

// What the link needs from the main window. The window implements it; tests fake it.
class IStickLinkView {
public:
    virtual ~IStickLinkView() = default;
    virtual void SetTitle(const std::string& title) = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    // The status bar, Update (1005), Add New (1008), the tag list (1002) and the interval
    // combo box (1007) together; then the tag list is redrawn.
    virtual void EnableControls(bool enable) = 0;
    virtual void BringToFront() = 0;
    virtual void StartTimer(unsigned id, unsigned milliseconds) = 0;
    virtual void KillTimer(unsigned id) = 0;
    virtual void EndDialog(int code) = 0;
    // A message box with this text, an empty caption and an OK button.
    virtual void ShowMessage(const std::string& text) = 0;
    // Queues a WM_DEVICECHANGE with this event code to the window itself.
    virtual void PostDeviceChange(uint32_t event) = 0;
    // The "Open Automatically" option.
    virtual bool IsAutoOpen() const = 0;
};

inline constexpr const char* kTitleConnected = "USB Connected - Kestrova";
inline constexpr const char* kTitleNotConnected = "USB Not Connected - Kestrova";
inline constexpr const char* kStatusFindingUsb = "Finding USB...";
inline constexpr const char* kStatusReady = "Ready";
inline constexpr const char* kStatusStickInUse =
    "The Kestrova USB stick is currently in use. Please connect another Kestrova USB stick.";
inline constexpr const char* kStatusConnectStick = "Please connect a Kestrova USB stick";
inline constexpr unsigned kMissingTagTimerId = 1;
inline constexpr unsigned kMissingTagTimerMs = 10000;
inline constexpr unsigned kStickOpenedTimerId = 2;
inline constexpr unsigned kStickOpenedTimerMs = 3000;

// The main window's side of the stick link: device changes, and the I/O thread's failure
// messages. Runs on the window's thread.
class CStickLinkController {
public:
    CStickLinkController(CUsbStick& stick, IStickLinkView& view) : stick_(stick), view_(view) {}

    // WM_DEVICECHANGE: acts on kDeviceConfigChanged always, on an arrival while closed and on a
    // removal while open; returns whether it searched.
    bool OnDeviceChange(uint32_t event);
    void OnReadFailed(uint32_t error);
    void OnWriteFailed(uint32_t error);

    // "Failed to open Kestrova USB stick with error %d: %s" and its siblings.
    static std::string FailureText(const char* format, uint32_t error);

private:
    CUsbStick& stick_;
    IStickLinkView& view_;
    bool writeFailureShown_ = false;
};

}  // namespace kestrova
