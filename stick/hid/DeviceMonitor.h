#pragma once

#include <chrono>
#include <string>
#include <vector>

struct udev;
struct udev_monitor;

namespace kestrova {

struct UdevLibrary;

struct DeviceEvent {
    enum class Kind { kArrival, kRemoval };
    Kind kind = Kind::kArrival;
    std::string path;  // hidraw node or socket; empty when unknown (events were lost)
};

// Watches for sticks coming and going: hidraw nodes through the udev monitor (where udev runs;
// without it real hot-plug is simply absent) and .hid sockets appearing in or leaving the
// simulated-device folder. The owner polls Handles() for readability and calls Drain().
class CDeviceMonitor {
public:
    // simDir empty: $KESTROVA_SIM_DIR; useUdev false leaves real devices unwatched (tests).
    explicit CDeviceMonitor(std::string simDir = {}, bool useUdev = true);
    ~CDeviceMonitor();
    CDeviceMonitor(const CDeviceMonitor&) = delete;
    CDeviceMonitor& operator=(const CDeviceMonitor&) = delete;

    std::vector<int> Handles() const;
    // Every event that has arrived, without blocking.
    std::vector<DeviceEvent> Drain();
    // Waits up to timeout for a first event, then drains (for owners without an event loop).
    std::vector<DeviceEvent> Wait(std::chrono::milliseconds timeout);

    bool WatchesUdev() const { return monitor_ != nullptr; }
    bool WatchesSimDir() const { return inotifyFd_ >= 0; }

private:
    void DrainUdev(std::vector<DeviceEvent>& events);
    void DrainSimDir(std::vector<DeviceEvent>& events);

    const UdevLibrary* udevLib_ = nullptr;
    struct udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int inotifyFd_ = -1;
    std::string simDir_;
};

}  // namespace kestrova
