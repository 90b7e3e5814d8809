// Real sticks. hidapi lists them (vendor, product, release, node); the I/O then goes to the
// hidraw node itself, because hidapi's device handle offers no descriptor to poll beside our
// wake-up descriptor and no way to take the node's lock.

#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/DebugLog.h"
#include "stick/hid/HidDevice.h"
#include "stick/hid/HidErrors.h"

namespace kestrova {
namespace {

// Whether the report descriptor declares report ids. Without them hidraw reads carry no id byte,
// while the link's IN report always starts with one.
bool UsesNumberedReports(int fd) {
    int size = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0) return false;
    hidraw_report_descriptor descriptor{};
    descriptor.size = static_cast<uint32_t>(size) > HID_MAX_DESCRIPTOR_SIZE
                          ? HID_MAX_DESCRIPTOR_SIZE
                          : static_cast<uint32_t>(size);
    if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return false;
    size_t i = 0;
    while (i < descriptor.size) {
        uint8_t prefix = descriptor.value[i];
        if (prefix == 0xFE) {  // long item: size byte, tag byte, data
            if (i + 1 >= descriptor.size) break;
            i += 3 + descriptor.value[i + 1];
            continue;
        }
        static constexpr size_t kDataSize[4] = {0, 1, 2, 4};
        if ((prefix & 0xFC) == 0x84) return true;  // Report ID
        i += 1 + kDataSize[prefix & 0x03];
    }
    return false;
}

uint32_t HidrawError(int error) {
    // hidraw answers EIO to a read once its device has gone.
    return error == EIO ? kErrorDeviceNotConnected : ErrorFromErrno(error);
}

class CHidrawDevice final : public IHidDevice {
public:
    CHidrawDevice(int fd, bool numbered) : fd_(fd), numbered_(numbered) {}
    ~CHidrawDevice() override { ::close(fd_); }  // also drops the lock

    IoResult ReadReport(InReport& report) override {
        report.fill(0);
        uint8_t* target = numbered_ ? report.data() : report.data() + 1;
        size_t capacity = numbered_ ? report.size() : report.size() - 1;
        for (;;) {
            ssize_t n = ::read(fd_, target, capacity);
            if (n >= 0) {
                if (n == 0) return {IoStatus::kFailed, kErrorDeviceNotConnected, 0};
                return {IoStatus::kDone, 0, static_cast<size_t>(n)};
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::kWouldBlock, 0, 0};
            return {IoStatus::kFailed, HidrawError(errno), 0};
        }
    }

    IoResult WriteReport(const OutReport& report, size_t offset) override {
        // hidraw takes a report in one write or not at all.
        if (offset != 0) return {IoStatus::kDone, 0, 0};
        for (;;) {
            ssize_t n = ::write(fd_, report.data(), report.size());
            if (n >= 0) return {IoStatus::kDone, 0, report.size()};
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::kWouldBlock, 0, 0};
            return {IoStatus::kFailed, HidrawError(errno), 0};
        }
    }

    int PollHandle() const override { return fd_; }

private:
    int fd_;
    bool numbered_;
};

}  // namespace

std::string HidrawHardwareId(uint16_t vendorId, uint16_t productId, uint16_t release) {
    char text[64];
    std::snprintf(text, sizeof text, "HID\\VID_%04X&PID_%04X&REV_%04X", vendorId, productId,
                  release);
    return text;
}

void EnumerateHidrawDevices(std::vector<HidDeviceEntry>& entries, size_t limit) {
    static std::once_flag initOnce;
    static bool initialised = false;
    std::call_once(initOnce, [] {
        initialised = hid_init() == 0;
        if (!initialised) DebugLog("hid_init failed; real sticks are not searched\n");
    });
    if (!initialised) return;
    hid_device_info* list = hid_enumerate(0, 0);
    // hidapi lists a node once per top-level usage; the search wants each device once.
    std::set<std::string> seen;
    for (hid_device_info* info = list; info && entries.size() < limit; info = info->next) {
        if (!info->path || !seen.insert(info->path).second) continue;
        HidDeviceEntry entry;
        entry.kind = HidDeviceEntry::Kind::kHidraw;
        entry.path = info->path;
        entry.hardwareIds.push_back(
            HidrawHardwareId(info->vendor_id, info->product_id, info->release_number));
        entries.push_back(std::move(entry));
    }
    hid_free_enumeration(list);
}

uint32_t OpenHidrawDevice(const std::string& path, std::unique_ptr<IHidDevice>& device) {
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ErrorFromErrno(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) < 0) {
        int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? kErrorSharingViolation : ErrorFromErrno(error);
    }
    try {
        device = std::make_unique<CHidrawDevice>(fd, UsesNumberedReports(fd));
    } catch (...) {
        ::close(fd);
        throw;
    }
    return kErrorSuccess;
}

}  // namespace kestrova
