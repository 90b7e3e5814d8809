/*
 * Merges two sources of device changes, udev's netlink monitor for hidraw nodes and an inotify
 * watch on one folder, into a single list of arrivals and removals. The constructor sets up each
 * source on its own; one that can't start leaves its member unset, and the other methods then skip
 * it. Drain empties both without blocking, udev first, and Wait alternates Drain with poll until
 * an event turns up or the time is over.
 */
#include "stick/hid/DeviceMonitor.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/DebugLog.h"
#include "platform/linux/Udev.h"

namespace kestrova {
namespace {

// The strict comparison wants at least one character before the suffix: "a.hid" (5 > 4) matches, a
// file named just ".hid" (4 > 4) doesn't.
bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

CDeviceMonitor::CDeviceMonitor(std::string simDir, bool useUdev) : simDir_(std::move(simDir)) {
    if (simDir_.empty()) {
        const char* env = std::getenv("KESTROVA_SIM_DIR");
        if (env) simDir_ = env;
    }
    if (useUdev) udevLib_ = LoadUdev();
    if (udevLib_) {
        const UdevLibrary& u = *udevLib_;
        udev_ = u.context_new();
        if (udev_) monitor_ = u.monitor_new_from_netlink(udev_, "udev");
        // A monitor that can't be filtered or enabled is dropped, so Handles never offers its
        // descriptor; the context stays until the destructor.
        if (monitor_ &&
            (u.monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
             u.monitor_enable_receiving(monitor_) < 0)) {
            u.monitor_unref(monitor_);
            monitor_ = nullptr;
        }
    } else if (useUdev) {
        static std::once_flag said;
        std::call_once(said,
                       [] { DebugLog("Without udev sticks coming and going are not seen\n"); });
    }
    if (!simDir_.empty()) {
        // IN_NONBLOCK is what ends the read loop in DrainSimDir: a blocking read would hang once
        // the queue is empty.
        inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotifyFd_ >= 0 &&
            inotify_add_watch(inotifyFd_, simDir_.c_str(),
                              IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE |
                                  IN_ONLYDIR) < 0) {
            DebugLog("Cannot watch %s: %s\n", simDir_.c_str(), std::strerror(errno));
            ::close(inotifyFd_);
            inotifyFd_ = -1;
        }
    }
}

CDeviceMonitor::~CDeviceMonitor() {
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
    if (monitor_) udevLib_->monitor_unref(monitor_);
    if (udev_) udevLib_->context_unref(udev_);
}

// The descriptors stay owned by this object; callers may poll them but must not close them.
std::vector<int> CDeviceMonitor::Handles() const {
    std::vector<int> handles;
    if (monitor_) handles.push_back(udevLib_->monitor_get_fd(monitor_));
    if (inotifyFd_ >= 0) handles.push_back(inotifyFd_);
    return handles;
}

std::vector<DeviceEvent> CDeviceMonitor::Drain() {
    std::vector<DeviceEvent> events;
    DrainUdev(events);
    DrainSimDir(events);
    return events;
}

// Drains before looking at the clock, so even a zero timeout collects what is already queued. A
// wake-up that yields no event, such as an unrelated file in the folder, goes round again with
// only the remaining time.
std::vector<DeviceEvent> CDeviceMonitor::Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::vector<DeviceEvent> events = Drain();
        if (!events.empty()) return events;
        // Rounded up, so 0.4 ms left polls for 1 ms instead of spinning on a timeout of 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0) return events;
        std::vector<pollfd> fds;
        for (int handle : Handles()) fds.push_back({handle, POLLIN, 0});
        if (fds.empty()) return events;
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR)
            return events;
    }
}

void CDeviceMonitor::DrainUdev(std::vector<DeviceEvent>& events) {
    if (!monitor_) return;
    const UdevLibrary& u = *udevLib_;
    while (udev_device* device = u.monitor_receive_device(monitor_)) {
        const char* action = u.device_get_action(device);
        const char* node = u.device_get_devnode(device);
        // Copied because the node string belongs to the device, which is released below.
        std::string path = node ? node : "";
        if (action && std::strcmp(action, "add") == 0)
            events.push_back({DeviceEvent::Kind::kArrival, path});
        else if (action && std::strcmp(action, "remove") == 0)
            events.push_back({DeviceEvent::Kind::kRemoval, path});
        u.device_unref(device);
    }
}

void CDeviceMonitor::DrainSimDir(std::vector<DeviceEvent>& events) {
    if (inotifyFd_ < 0) return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        size_t offset = 0;
        while (offset + sizeof(inotify_event) <= static_cast<size_t>(n)) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // len counts the padding after the name, so it gives the step to the next event, while
            // strnlen below finds the real end of the name.
            offset += sizeof(inotify_event) + event->len;
            // Must come before the len check, since an overflow event carries no name and would be
            // skipped there.
            if (event->mask & IN_Q_OVERFLOW) {
                // Lost events: a search settles whatever happened.
                events.push_back({DeviceEvent::Kind::kArrival, {}});
                continue;
            }
            if (event->len == 0) continue;
            std::string_view name(event->name, strnlen(event->name, event->len));
            std::string path = simDir_ + "/" + std::string(name);
            if (EndsWith(name, ".hid")) {
                if (event->mask & (IN_CREATE | IN_MOVED_TO))
                    events.push_back({DeviceEvent::Kind::kArrival, path});
                else if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                    events.push_back({DeviceEvent::Kind::kRemoval, path});
            } else if (EndsWith(name, ".hwid") && (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO))) {
                // A stick whose ids are written after its socket is bound only becomes
                // recognisable now.
                events.push_back({DeviceEvent::Kind::kArrival, path});
            }
        }
    }
}

}  // namespace kestrova
