#pragma once

// The device backends behind one interface: real sticks on hidraw nodes (found through udev)
// and simulated sticks (Unix stream sockets in $KESTROVA_SIM_DIR). Everything here is
// non-blocking once a device is open, so one thread can serve reads, writes and its own
// wake-ups with a single poll().

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stick/packet/Packet.h"

namespace kestrova {

// One present HID device as the search sees it.
struct HidDeviceEntry {
    enum class Kind { kHidraw, kSimulated };
    Kind kind = Kind::kHidraw;
    std::string path;                      // hidraw node or socket
    std::vector<std::string> hardwareIds;  // the first one is the one compared
};

enum class IoStatus {
    kDone,        // the whole report moved
    kWouldBlock,  // nothing more can move now; poll and try again
    kFailed,      // error holds the code; the device is of no further use in that direction
};

struct IoResult {
    IoStatus status = IoStatus::kDone;
    uint32_t error = 0;
    size_t bytes = 0;  // bytes moved by this call (writes)
};

// An open device. Used by one thread at a time.
class IHidDevice {
public:
    virtual ~IHidDevice() = default;

    // Takes one whole IN report if one is there; a partial report stays buffered inside.
    virtual IoResult ReadReport(InReport& report) = 0;
    // Writes report bytes from offset on; kDone once the last byte is out. A refused write
    // (nothing accepted) is kFailed.
    virtual IoResult WriteReport(const OutReport& report, size_t offset) = 0;
    // Descriptor that polls readable/writable; only the poller uses it.
    virtual int PollHandle() const = 0;
};

// Lists and opens devices. The search goes through it so tests can stand in for the system.
class IHidDeviceSource {
public:
    virtual ~IHidDeviceSource() = default;

    // Fills entries with at most limit devices: real ones first, then simulated ones in name
    // order. Returns 0, or the code of a listing that could not be made.
    virtual uint32_t Enumerate(std::vector<HidDeviceEntry>& entries, size_t limit) = 0;
    // Opens the device for exclusive use. kErrorSharingViolation when another program holds it.
    virtual uint32_t Open(const HidDeviceEntry& entry, std::unique_ptr<IHidDevice>& device) = 0;
};

// The system's devices: hidraw nodes, then the sockets of $KESTROVA_SIM_DIR (read at each
// Enumerate; unset or empty means no simulated devices).
class CSystemHidSource final : public IHidDeviceSource {
public:
    CSystemHidSource() = default;
    // Only the given folder, and real devices only when asked (tests keep off real sticks).
    CSystemHidSource(std::string simDir, bool includeHidraw)
        : simDir_(std::move(simDir)), fixed_(true), includeHidraw_(includeHidraw) {}

    uint32_t Enumerate(std::vector<HidDeviceEntry>& entries, size_t limit) override;
    uint32_t Open(const HidDeviceEntry& entry, std::unique_ptr<IHidDevice>& device) override;

private:
    std::string simDir_;
    bool fixed_ = false;
    bool includeHidraw_ = true;
};

// Backend functions, also used directly by tests.
void EnumerateHidrawDevices(std::vector<HidDeviceEntry>& entries, size_t limit);
void EnumerateSimulatedDevices(const std::string& simDir, std::vector<HidDeviceEntry>& entries,
                               size_t limit);
uint32_t OpenHidrawDevice(const std::string& path, std::unique_ptr<IHidDevice>& device);
inline constexpr std::chrono::milliseconds kSimGreetingTimeout{2000};
// Connects and reads the greeting line ("OK" or "BUSY"), waiting at most greetingTimeout.
uint32_t OpenSimulatedDevice(const std::string& path, std::unique_ptr<IHidDevice>& device,
                             std::chrono::milliseconds greetingTimeout = kSimGreetingTimeout);

// The ids in the uevent of a hidraw node's HID parent (HID_ID=0003:000004D8:0000F745). None
// unless HID_ID, HID_NAME and HID_UNIQ are all there and the bus is USB, Bluetooth, I2C or SPI.
struct HidUeventIds {
    uint32_t bus;
    uint16_t vendorId;
    uint16_t productId;
};
std::optional<HidUeventIds> ParseHidUevent(std::string_view uevent);

// "HID\VID_04D8&PID_018D&REV_0001": the hardware id a real device is compared by.
std::string HidrawHardwareId(uint16_t vendorId, uint16_t productId, uint16_t release);

// Case-insensitive search of matchText anywhere in the first hardware id; false without ids.
bool FirstHardwareIdMatches(const HidDeviceEntry& entry, const std::string& matchText);

// Splits a .hwid file into its strings (one a line, CR LF tolerated, at most kMaxHardwareIds).
std::vector<std::string> ParseHardwareIds(const std::string& text);
inline constexpr size_t kMaxHardwareIds = 64;
inline constexpr size_t kMaxHwidFileSize = 64 * 1024;

// The wait of the I/O thread: one device descriptor and a wake-up descriptor other threads
// signal. No timer runs unless a timeout is asked for.
class CIoWaiter {
public:
    CIoWaiter();  // throws std::system_error if no wake-up descriptor can be made
    ~CIoWaiter();
    CIoWaiter(const CIoWaiter&) = delete;
    CIoWaiter& operator=(const CIoWaiter&) = delete;

    void Wake();  // thread-safe, async-signal-safe

    struct Result {
        bool woken = false;     // Wake was called (and is now consumed)
        bool readable = false;  // or hung up / in error: the next read tells
        bool writable = false;  // or hung up / in error: the next write tells
        bool timedOut = false;
    };
    // timeout < 0: no limit. device may be null (only the wake-up is waited for).
    Result Wait(const IHidDevice* device, bool wantRead, bool wantWrite,
                std::chrono::milliseconds timeout);

private:
    int wakeFd_ = -1;
};

}  // namespace kestrova
