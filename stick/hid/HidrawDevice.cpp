// Real sticks. udev lists the hidraw nodes with their HID parent's vendor and product and the USB
// device's release; the I/O then goes to the node itself, polled beside our wake-up descriptor
// and locked against other programs.

#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "platform/DebugLog.h"
#include "platform/linux/Udev.h"
#include "stick/hid/HidDevice.h"
#include "stick/hid/HidErrors.h"

namespace kestrova {
namespace {

// Whether the report descriptor declares report ids. Without them hidraw reads carry no id byte,
// while the link's IN report always starts with one.
bool UsesNumberedReports(int fd) {
    // Failure to get the descriptor counts as unnumbered.
    int size = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0) return false;
    hidraw_report_descriptor descriptor{};
    // The kernel reads size as the number of bytes to copy out, so it has to be set before the
    // second ioctl and must not exceed the value array.
    descriptor.size = static_cast<uint32_t>(size) > HID_MAX_DESCRIPTOR_SIZE
                          ? HID_MAX_DESCRIPTOR_SIZE
                          : static_cast<uint32_t>(size);
    if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return false;
    size_t i = 0;
    // Steps from item to item rather than searching the bytes, since a data byte can have the same
    // value as a Report ID prefix.
    while (i < descriptor.size) {
        uint8_t prefix = descriptor.value[i];
        if (prefix == 0xFE) {  // long item: size byte, tag byte, data
            if (i + 1 >= descriptor.size) break;
            // A long item with size byte 5 takes 8 bytes: three of header, five of data.
            i += 3 + descriptor.value[i + 1];
            continue;
        }
        static constexpr size_t kDataSize[4] = {0, 1, 2, 4};
        // The low two bits hold the data size and are masked off, so the usual one-byte form 0x85
        // matches.
        if ((prefix & 0xFC) == 0x84) return true;  // Report ID
        // Size code 3 stands for four bytes: prefix 0x27 moves on by 5.
        i += 1 + kDataSize[prefix & 0x03];
    }
    return false;
}

// 1 to 8 hex digits, nothing else.
std::optional<uint32_t> ParseHex(std::string_view text) {
    // Eight digits fill 32 bits exactly, so the value cannot overflow.
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 16);
    // from_chars stops quietly at the first character that is no digit; comparing stop with the
    // end refuses text such as "04D8x".
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

uint32_t HidrawError(int error) {
    // hidraw answers EIO to a read once its device has gone.
    return error == EIO ? kErrorDeviceNotConnected : ErrorFromErrno(error);
}

// Owns a descriptor that arrives already non-blocking and locked. It needs no buffer between
// calls, because one read of a hidraw node yields one report.
class CHidrawDevice final : public IHidDevice {
public:
    CHidrawDevice(int fd, bool numbered) : fd_(fd), numbered_(numbered) {}
    ~CHidrawDevice() override { ::close(fd_); }  // also drops the lock

    IoResult ReadReport(InReport& report) override {
        // Clearing first gives an unnumbered report its id byte of 0 and leaves zeros after a
        // report shorter than the buffer.
        report.fill(0);
        // Without an id from the device, its first byte goes to index 1, so the space offered to
        // read is one byte smaller.
        uint8_t* target = numbered_ ? report.data() : report.data() + 1;
        size_t capacity = numbered_ ? report.size() : report.size() - 1;
        for (;;) {
            ssize_t n = ::read(fd_, target, capacity);
            if (n >= 0) {
                if (n == 0) return {IoStatus::kFailed, kErrorDeviceNotConnected, 0};
                // The count is what read returned, so it leaves out the id byte put in front of an
                // unnumbered report.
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
            // Reports the full size whatever count the kernel gave, so that a caller adding up
            // bytes reaches the end of the report.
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

// The lines may come in any order. For HID_NAME and HID_UNIQ only the key counts, so "HID_UNIQ="
// with nothing after it is enough.
std::optional<HidUeventIds> ParseHidUevent(std::string_view uevent) {
    std::optional<HidUeventIds> ids;
    bool named = false;
    bool unique = false;
    while (!uevent.empty()) {
        const size_t end = uevent.find('\n');
        const std::string_view line = uevent.substr(0, end);
        // A last line without a newline is still parsed: end is npos, the line takes the rest and
        // the loop ends after it.
        uevent = end == std::string_view::npos ? std::string_view() : uevent.substr(end + 1);
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "HID_NAME") {
            named = true;
        } else if (key == "HID_UNIQ") {
            unique = true;
        } else if (key == "HID_ID") {
            // "0003:000004D8:0000F745": bus, vendor, product
            const size_t first = value.find(':');
            const size_t second =
                first == std::string_view::npos ? first : value.find(':', first + 1);
            // Fewer than two colons: the line is passed over, and without another usable HID_ID
            // the result is none.
            if (second == std::string_view::npos) continue;
            const auto bus = ParseHex(value.substr(0, first));
            // In "0003:000004D8:0000F745" the colons are at 4 and 13, so the vendor is the 8
            // characters from index 5.
            const auto vendor = ParseHex(value.substr(first + 1, second - first - 1));
            const auto product = ParseHex(value.substr(second + 1));
            if (!bus || !vendor || !product) continue;
            // The casts keep the low 16 bits: 000004D8 becomes 0x04D8.
            ids =
                HidUeventIds{*bus, static_cast<uint16_t>(*vendor), static_cast<uint16_t>(*product)};
        }
    }
    if (!ids || !named || !unique) return std::nullopt;
    // The buses hidraw sticks come on; others (virtual devices and the like) are not searched.
    switch (ids->bus) {
        case BUS_USB:
        case BUS_BLUETOOTH:
        case BUS_I2C:
        case BUS_SPI:
            return ids;
        default:
            return std::nullopt;
    }
}

// Appends to entries in the order udev lists the nodes. A failure before the loop leaves the list
// as it was, and a node that lacks a path or usable ids is passed over without ending the search.
void EnumerateHidrawDevices(std::vector<HidDeviceEntry>& entries, size_t limit) {
    const UdevLibrary* u = LoadUdev();
    if (!u) {
        // Searches can repeat, so the message is limited to one per process.
        static std::once_flag said;
        std::call_once(said, [] { DebugLog("Without udev real sticks are not searched\n"); });
        return;
    }
    // Declared before the search and the nodes, so it is released after them. The deleters come
    // from the loaded library's table, and unique_ptr does not call them on null.
    const std::unique_ptr<udev, decltype(&udev_unref)> context(u->context_new(), u->context_unref);
    if (!context) {
        DebugLog("udev is not available; real sticks are not searched\n");
        return;
    }
    const std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)> search(
        u->enumerate_new(context.get()), u->enumerate_unref);
    if (!search || u->enumerate_add_match_subsystem(search.get(), "hidraw") < 0 ||
        u->enumerate_scan_devices(search.get()) < 0)
        return;
    for (udev_list_entry* item = u->enumerate_get_list_entry(search.get()); item;
         item = u->list_entry_get_next(item)) {
        // Entries already in the list when the function was called count towards the limit.
        if (entries.size() >= limit) break;
        const std::unique_ptr<udev_device, decltype(&udev_device_unref)> node(
            u->device_new_from_syspath(context.get(), u->list_entry_get_name(item)),
            u->device_unref);
        if (!node) continue;
        // Parents belong to the node and go with it.
        udev_device* hid = u->device_get_parent_with_subsystem_devtype(node.get(), "hid", nullptr);
        const char* path = u->device_get_devnode(node.get());
        const char* uevent = hid ? u->device_get_sysattr_value(hid, "uevent") : nullptr;
        const std::optional<HidUeventIds> ids = uevent ? ParseHidUevent(uevent) : std::nullopt;
        if (!path || !ids) continue;
        uint16_t release = 0;
        // A virtual USB device (uhid) has no USB parent and so no release.
        if (ids->bus == BUS_USB) {
            udev_device* usb =
                u->device_get_parent_with_subsystem_devtype(node.get(), "usb", "usb_device");
            const char* text = usb ? u->device_get_sysattr_value(usb, "bcdDevice") : nullptr;
            // Only the first four characters are parsed, because ParseHex would refuse whatever
            // follows them, such as a newline. "0100" gives 0x0100 and ends up as REV_0100.
            const std::optional<uint32_t> value =
                text ? ParseHex(std::string_view(text).substr(0, 4)) : std::nullopt;
            // Otherwise the release stays 0 and the id ends in REV_0000.
            if (value) release = static_cast<uint16_t>(*value);
        }
        HidDeviceEntry entry;
        entry.kind = HidDeviceEntry::Kind::kHidraw;
        // Copies the text, which belongs to node and goes when node is released at the end of this
        // turn.
        entry.path = path;
        entry.hardwareIds.push_back(HidrawHardwareId(ids->vendorId, ids->productId, release));
        entries.push_back(std::move(entry));
    }
}

uint32_t OpenHidrawDevice(const std::string& path, std::unique_ptr<IHidDevice>& device) {
    // O_NONBLOCK is what makes an idle read return EAGAIN, which the device reports as
    // kWouldBlock.
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ErrorFromErrno(errno);
    // The lock is advisory: it keeps out programs that also call flock on the node. LOCK_NB makes
    // a held lock fail at once instead of waiting for its holder.
    if (::flock(fd, LOCK_EX | LOCK_NB) < 0) {
        // Saved first, since close may change errno.
        int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? kErrorSharingViolation : ErrorFromErrno(error);
    }
    // Until the device object exists nothing else owns fd, so a failed allocation has to close it
    // here.
    try {
        device = std::make_unique<CHidrawDevice>(fd, UsesNumberedReports(fd));
    } catch (...) {
        ::close(fd);
        throw;
    }
    return kErrorSuccess;
}

}  // namespace kestrova
