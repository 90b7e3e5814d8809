/*
 * Joins the two backends into one device source and gives the I/O thread its blocking wait.
 * Enumerate collects the findings of both in one list, and Open goes by the kind stored in an
 * entry to reach the backend that listed it. The waiter keeps one eventfd for its lifetime: Wake
 * adds to its counter from any thread, while Wait polls it beside the device and resets it.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "stick/hid/HidDevice.h"
#include "stick/hid/HidErrors.h"

namespace kestrova {

uint32_t CSystemHidSource::Enumerate(std::vector<HidDeviceEntry>& entries, size_t limit) {
    entries.clear();
    if (includeHidraw_) EnumerateHidrawDevices(entries, limit);
    std::string simDir = simDir_;
    if (!fixed_) {
        const char* env = std::getenv("KESTROVA_SIM_DIR");
        simDir = env ? env : "";
    }
    // The limit covers the whole list: with a limit of 4 and three hidraw entries, one socket
    // still fits.
    EnumerateSimulatedDevices(simDir, entries, limit);
    return kErrorSuccess;
}

uint32_t CSystemHidSource::Open(const HidDeviceEntry& entry, std::unique_ptr<IHidDevice>& device) {
    return entry.kind == HidDeviceEntry::Kind::kSimulated ? OpenSimulatedDevice(entry.path, device)
                                                          : OpenHidrawDevice(entry.path, device);
}

bool FirstHardwareIdMatches(const HidDeviceEntry& entry, const std::string& matchText) {
    if (entry.hardwareIds.empty()) return false;
    const std::string& id = entry.hardwareIds.front();
    // ASCII only, so the result does not depend on the locale: 'A' is 65 and becomes 97, 'a'.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    auto it = std::search(id.begin(), id.end(), matchText.begin(), matchText.end(),
                          [&](char a, char b) { return lower(a) == lower(b); });
    // An empty matchText matches even an empty id, where begin and end are the same and search
    // alone could not tell.
    return it != id.end() || matchText.empty();
}

CIoWaiter::CIoWaiter() {
    // Wakes that come before a Wait add up in the counter, and one read clears them all, so they
    // end a single Wait.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

CIoWaiter::~CIoWaiter() {
    ::close(wakeFd_);
}

void CIoWaiter::Wake() {
    uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd_, &one, sizeof one);  // only fails when already signalled
    (void)ignored;
}

CIoWaiter::Result CIoWaiter::Wait(const IHidDevice* device, bool wantRead, bool wantWrite,
                                  std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    // A hung-up descriptor polls ready whatever is asked, so it is left out unless a read or a
    // write wants to learn its state.
    if (device && (wantRead || wantWrite)) {
        fds[1].fd = device->PollHandle();
        fds[1].events = static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
        count = 2;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    Result result;
    for (;;) {
        int waitMs = -1;
        if (timeout.count() >= 0) {
            // Rounded up, so that a remaining 0.4 ms waits 1 ms and a timeout is not reported
            // early.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // poll takes a negative value as no limit, so a deadline that passed during an
            // interrupted poll must become 0.
            waitMs = static_cast<int>(std::max<int64_t>(0, left.count()));
        }
        int r = ::poll(fds, count, waitMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            // Only a broken descriptor set gets here; report the device ready so that its next
            // read or write returns the error instead of spinning.
            result.readable = wantRead;
            result.writable = wantWrite;
            return result;
        }
        if (r == 0) {
            result.timedOut = true;
            return result;
        }
        break;
    }
    if (fds[0].revents & POLLIN) {
        uint64_t value = 0;
        ssize_t ignored = ::read(wakeFd_, &value, sizeof value);
        (void)ignored;
        result.woken = true;
    }
    if (count == 2) {
        short ev = fds[1].revents;
        // poll sets these bits without being asked; the want flags below keep them from reporting
        // a direction the caller did not request.
        short bad = POLLHUP | POLLERR | POLLNVAL;
        result.readable = wantRead && (ev & (POLLIN | bad));
        result.writable = wantWrite && (ev & (POLLOUT | bad));
    }
    return result;
}

}  // namespace kestrova
