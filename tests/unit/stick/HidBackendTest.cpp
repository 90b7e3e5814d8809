/*
 * Tests the layer under the stick: parsing hardware ids and uevents, mapping errno values to error
 * codes, listing and opening simulated devices, moving reports over their sockets, and waiting for
 * I/O and for device changes. The simulated devices are sockets in a temporary folder, each served
 * by a fake stick that the test creates, so a device is present from the creation of its fake
 * until it is unplugged or destroyed. Parsers are checked with tables of inputs, while the socket
 * and monitor tests go through connect, traffic and loss in order.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "stick/hid/DeviceMonitor.h"
#include "stick/hid/HidDevice.h"
#include "stick/hid/HidErrors.h"
#include "stick/hid/fake/FakeSimStick.h"
#include "tests/unit/stick/StickTestSupport.h"

namespace kestrova {
namespace {

using namespace kestrova::sticktest;

TEST(HardwareIds, ParseOneStringPerLine) {
    struct Case {
        std::string text;
        std::vector<std::string> ids;
    };
    // Both line endings are accepted and the last line needs none. A leading empty line is kept as
    // an empty string, because dropping it would move the second id into first place, the one
    // place that is compared.
    const Case cases[] = {
        {"", {}},
        {"A", {"A"}},
        {"A\nB\n", {"A", "B"}},
        {"A\r\nB\r\n", {"A", "B"}},
        {"A\nB", {"A", "B"}},
        {"\nB\n", {"", "B"}},  // an empty first string matches nothing
    };
    for (const Case& c : cases) EXPECT_EQ(ParseHardwareIds(c.text), c.ids) << c.text;

    // A thousand strings go in and kMaxHardwareIds come out, so the length of the text does not
    // decide how long the list gets.
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "X\n";
    EXPECT_EQ(ParseHardwareIds(many).size(), kMaxHardwareIds);
}

// Each number is padded to four digits: 0xabc becomes 0ABC and 0 becomes 0000.
TEST(HardwareIds, RealDeviceIdIsUpperCaseHex) {
    EXPECT_EQ(HidrawHardwareId(0x04d8, 0x018d, 0x0001), "HID\\VID_04D8&PID_018D&REV_0001");
    EXPECT_EQ(HidrawHardwareId(0, 0xffff, 0xabc), "HID\\VID_0000&PID_FFFF&REV_0ABC");
}

// The uevent of a hidraw node's HID parent is outside input: only a complete, well-formed one
// on a bus sticks come on names a device.
TEST(HardwareIds, HidParentUeventGivesVendorAndProduct) {
    // Supplies the name and the unique id that a listed device needs, so the rows that use it
    // depend on their HID_ID alone. The unique id is empty here: the line has to be present, not
    // filled.
    const std::string tail =
        "\nHID_NAME=Radio Stick\nHID_PHYS=usb-0000:00:14.0-1/input0\nHID_UNIQ=\n";
    struct Case {
        std::string uevent;
        bool listed;
        uint32_t bus;
        uint16_t vendor;
        uint16_t product;
    };
    // HID_ID holds bus, vendor and product in hex, so 0003:000004D8:0000018D gives bus 3, vendor
    // 0x04d8 and product 0x018d. Digits may be in either case and the line may stand anywhere, but
    // a missing or empty field, a 0x prefix, a leading space or a fourth field rejects the whole
    // uevent.
    const Case cases[] = {
        {"DRIVER=hid-generic\nHID_ID=0003:000004D8:0000018D" + tail, true, 3, 0x04d8, 0x018d},
        {"HID_ID=0005:0000abcd:0000EF01" + tail, true, 5, 0xabcd, 0xef01},  // Bluetooth
        {"HID_ID=0018:00000001:00000002" + tail, true, 0x18, 1, 2},         // I2C
        {"HID_ID=001C:00000001:00000002" + tail, true, 0x1c, 1, 2},         // SPI
        {"HID_NAME=x\nHID_UNIQ=\nHID_ID=0003:000004D8:0000018D", true, 3, 0x04d8, 0x018d},
        {"HID_ID=0006:000004D8:0000018D" + tail, false, 0, 0, 0},         // virtual bus
        {"HID_ID=0003:000004D8:0000018D\nHID_UNIQ=\n", false, 0, 0, 0},   // no name
        {"HID_ID=0003:000004D8:0000018D\nHID_NAME=x\n", false, 0, 0, 0},  // no unique id
        {tail, false, 0, 0, 0},
        {"HID_ID=0003:000004D8" + tail, false, 0, 0, 0},
        {"HID_ID=0003:000004D8:" + tail, false, 0, 0, 0},
        {"HID_ID=0003:0x04D8:0000018D" + tail, false, 0, 0, 0},
        {"HID_ID=0003:000004D8:0000018D:0" + tail, false, 0, 0, 0},
        {"HID_ID=0003:0000000004D8:0000018D" + tail, false, 0, 0, 0},  // over 32 bits
        {"HID_ID= 0003:000004D8:0000018D" + tail, false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::optional<HidUeventIds> ids = ParseHidUevent(c.uevent);
        ASSERT_EQ(ids.has_value(), c.listed) << c.uevent;
        // A rejected uevent has no ids to compare; the zeros in its row are fillers.
        if (!ids) continue;
        EXPECT_EQ(ids->bus, c.bus) << c.uevent;
        EXPECT_EQ(ids->vendorId, c.vendor) << c.uevent;
        EXPECT_EQ(ids->productId, c.product) << c.uevent;
    }
}

// The wanted text may stand anywhere in the first id and in either case. A later id that would
// match does not count, and neither an empty first id nor an empty list matches.
TEST(HardwareIds, OnlyTheFirstStringIsCompared) {
    struct Case {
        std::vector<std::string> ids;
        bool matches;
    };
    const Case cases[] = {
        {{"HID\\VID_04D8&PID_018D&REV_0001"}, true},
        {{"hid\\vid_04d8&pid_018d&rev_0001"}, true},
        {{"USB\\Something&Vid_04D8&Pid_018D&Extra"}, true},
        {{"HID\\VID_04D8&PID_018E", "HID\\VID_04D8&PID_018D"}, false},
        {{"", "HID\\VID_04D8&PID_018D"}, false},
        {{"HID\\VID_04D8&PID_01"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        HidDeviceEntry entry;
        entry.hardwareIds = c.ids;
        EXPECT_EQ(FirstHardwareIdMatches(entry, "Vid_04D8&Pid_018D"), c.matches)
            << (c.ids.empty() ? "(none)" : c.ids.front());
    }
}

TEST(ErrorCodes, ErrnoMapping) {
    struct Case {
        int error;
        uint32_t code;
    };
    // Three errno values that mean the peer is gone share one code, so callers need a single test
    // for a lost stick. EACCES keeps its number, 13, while ENOMEM gets a code of its own.
    const Case cases[] = {
        {0, 0},
        {EPIPE, kErrorDeviceNotConnected},
        {ENODEV, kErrorDeviceNotConnected},
        {ECONNRESET, kErrorDeviceNotConnected},
        {EACCES, 13u},
        {ENOMEM, kErrorNoSystemResources},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorFromErrno(c.error), c.code) << c.error;
    EXPECT_EQ(ErrorText(13), std::strerror(EACCES));
    // These codes are not errno values, so strerror would describe some unrelated error that
    // happens to have the same number. ErrorText needs its own wording for them.
    for (uint32_t named : {kErrorSharingViolation, kErrorNoMoreItems, kErrorDeviceNotConnected,
                           kErrorNoSystemResources})
        EXPECT_NE(ErrorText(named), std::strerror(static_cast<int>(named))) << named;
}

TEST(SimulatedDevices, ListedInNameOrderWithTheirIds) {
    CTempDir dir;
    // Created as b, a, c, so a list in order of creation would fail the checks below.
    CFakeSimStick b(dir.Path(), "b", {"B1", "B2"});
    CFakeSimStick a(dir.Path(), "a", {"A1"});
    CFakeSimStick c(dir.Path(), "c", {});
    // Both are ordinary files, one with the ending of a simulated device and one without. Neither
    // may show up in the list.
    std::ofstream(dir.Path() + "/plain.hid") << "not a socket";
    std::ofstream(dir.Path() + "/other.sock") << "";

    std::vector<HidDeviceEntry> entries;
    EnumerateSimulatedDevices(dir.Path(), entries, 100);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path, a.SocketPath());
    EXPECT_EQ(entries[0].hardwareIds, std::vector<std::string>{"A1"});
    EXPECT_EQ(entries[1].path, b.SocketPath());
    EXPECT_EQ(entries[1].hardwareIds, (std::vector<std::string>{"B1", "B2"}));
    EXPECT_EQ(entries[2].path, c.SocketPath());
    EXPECT_TRUE(entries[2].hardwareIds.empty());
    for (const auto& entry : entries) EXPECT_EQ(entry.kind, HidDeviceEntry::Kind::kSimulated);

    entries.clear();
    // With a limit of 2 the list holds a and b, and c is left out.
    EnumerateSimulatedDevices(dir.Path(), entries, 2);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].path, b.SocketPath());

    entries.clear();
    // A folder that does not exist and an empty path both add nothing, and neither is an error for
    // the caller.
    EnumerateSimulatedDevices(dir.Path() + "/missing", entries, 100);
    EnumerateSimulatedDevices("", entries, 100);
    EXPECT_TRUE(entries.empty());
}

TEST(SimulatedDevices, OpenAnswersByGreeting) {
    CTempDir dir;
    struct Case {
        CFakeSimStick::Greeting greeting;
        uint32_t expected;
    };
    // The greeting decides the result: a good one gives a device, a busy one a sharing violation,
    // nonsense gives EPROTO, and silence gives ETIMEDOUT once the one second passed below is over.
    const Case cases[] = {
        {CFakeSimStick::Greeting::kOk, kErrorSuccess},
        {CFakeSimStick::Greeting::kBusy, kErrorSharingViolation},
        {CFakeSimStick::Greeting::kGarbage, static_cast<uint32_t>(EPROTO)},
        {CFakeSimStick::Greeting::kSilent, static_cast<uint32_t>(ETIMEDOUT)},
    };
    for (const Case& c : cases) {
        // The fake is destroyed at the end of each pass, which frees the name s for the next one.
        CFakeSimStick fake(dir.Path(), "s", kStickIds, c.greeting);
        std::unique_ptr<IHidDevice> device;
        EXPECT_EQ(OpenSimulatedDevice(fake.SocketPath(), device, 1s), c.expected)
            << static_cast<int>(c.greeting);
        // The device pointer is set on success and stays null after every failure, so a caller may
        // test either.
        EXPECT_EQ(device != nullptr, c.expected == kErrorSuccess);
    }
}

TEST(SimulatedDevices, OpenOfAMissingSocketFails) {
    CTempDir dir;
    std::unique_ptr<IHidDevice> device;
    EXPECT_EQ(OpenSimulatedDevice(dir.Path() + "/gone.hid", device), static_cast<uint32_t>(ENOENT));
    // A Unix socket address has room for about a hundred bytes of path, so this name cannot fit.
    // It has to be refused, since a path cut short would name a different socket.
    EXPECT_EQ(OpenSimulatedDevice(dir.Path() + "/" + std::string(200, 'x') + ".hid", device),
              static_cast<uint32_t>(ENAMETOOLONG));
    EXPECT_EQ(device, nullptr);
}

TEST(SimulatedDevices, ReportsCrossTheStreamInPieces) {
    CTempDir dir;
    CFakeSimStick fake(dir.Path(), "s", kStickIds);
    std::unique_ptr<IHidDevice> device;
    ASSERT_EQ(OpenSimulatedDevice(fake.SocketPath(), device), kErrorSuccess);
    CIoWaiter waiter;

    InReport sent{};
    // The bytes run from 1 to 61, all different, so a piece that is lost, repeated or misplaced
    // shows in the comparison.
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i + 1);
    InReport got{};
    // Nothing has been sent yet: the read returns at once instead of waiting.
    EXPECT_EQ(device->ReadReport(got).status, IoStatus::kWouldBlock);
    ASSERT_TRUE(fake.SendRaw(std::span(sent).first(20)));
    ASSERT_TRUE(waiter.Wait(device.get(), true, false, kWait).readable);
    EXPECT_EQ(device->ReadReport(got).status, IoStatus::kWouldBlock);  // 20 of 61 bytes
    // The other 41 bytes complete the report. The device must have kept the first 20 from the
    // earlier read, because the result has to equal the whole of what was sent.
    ASSERT_TRUE(fake.SendRaw(std::span(sent).subspan(20)));
    ASSERT_TRUE(waiter.Wait(device.get(), true, false, kWait).readable);
    ASSERT_EQ(device->ReadReport(got).status, IoStatus::kDone);
    EXPECT_EQ(got, sent);

    OutReport out{};
    out[5] = 0x55;
    IoResult written = device->WriteReport(out, 0);
    EXPECT_EQ(written.status, IoStatus::kDone);
    EXPECT_EQ(written.bytes, kOutReportSize);
    ASSERT_TRUE(fake.WaitForBytes(kOutReportSize, kWait));
    EXPECT_EQ(fake.ReceivedReports().at(0), out);

    fake.Disconnect();
    // The end of the connection makes the socket readable as well, so a thread waiting for reports
    // wakes up and learns of the loss from its next read.
    ASSERT_TRUE(waiter.Wait(device.get(), true, false, kWait).readable);
    IoResult end = device->ReadReport(got);
    EXPECT_EQ(end.status, IoStatus::kFailed);
    EXPECT_EQ(end.error, kErrorDeviceNotConnected);
    // Writing to the lost stick returns the same code as reading from it, so callers can treat the
    // loss alike in both directions.
    IoResult refused = device->WriteReport(out, 0);
    EXPECT_EQ(refused.status, IoStatus::kFailed);
    EXPECT_EQ(refused.error, kErrorDeviceNotConnected);
}

TEST(IoWaiter, WakeFromAnotherThreadAndTimeout) {
    CIoWaiter waiter;
    EXPECT_TRUE(waiter.Wait(nullptr, false, false, 10ms).timedOut);
    std::thread waker([&] { waiter.Wake(); });
    // The other thread may call Wake before or after this wait begins. Both must end it, so an
    // early wake-up has to be remembered.
    CIoWaiter::Result result = waiter.Wait(nullptr, false, false, kWait);
    waker.join();
    EXPECT_TRUE(result.woken);
    EXPECT_FALSE(result.timedOut);
    // The wake-up is consumed.
    EXPECT_TRUE(waiter.Wait(nullptr, false, false, 0ms).timedOut);
}

TEST(DeviceMonitor, SimulatedSocketsComeAndGo) {
    CTempDir dir;
    CDeviceMonitor monitor(dir.Path(), false);
    ASSERT_TRUE(monitor.WatchesSimDir());
    EXPECT_FALSE(monitor.WatchesUdev());
    // The one handle belongs to the folder watch, as udev is switched off here.
    EXPECT_EQ(monitor.Handles().size(), 1u);

    // Made before the stick, so a monitor that reported any file would report this one first.
    std::ofstream(dir.Path() + "/unrelated.txt") << "x";
    auto fake = std::make_unique<CFakeSimStick>(dir.Path(), "stick0", kStickIds);
    std::string path = fake->SocketPath();

    // The id file written before the socket is an arrival too; every event names a stick.
    std::vector<DeviceEvent> arrivals;
    // The events of one stick may be spread over several waits, so they are collected until one
    // carries the path of the socket. An empty result means that the wait timed out.
    while (std::none_of(arrivals.begin(), arrivals.end(),
                        [&](const DeviceEvent& e) { return e.path == path; })) {
        auto events = monitor.Wait(kWait);
        ASSERT_FALSE(events.empty());
        arrivals.insert(arrivals.end(), events.begin(), events.end());
    }
    for (const DeviceEvent& e : arrivals) {
        EXPECT_EQ(e.kind, DeviceEvent::Kind::kArrival);
        EXPECT_EQ(e.path.find("unrelated"), std::string::npos);
    }

    fake->Unplug();
    std::vector<DeviceEvent> removals = monitor.Wait(kWait);
    ASSERT_FALSE(removals.empty());
    EXPECT_TRUE(std::any_of(removals.begin(), removals.end(), [&](const DeviceEvent& e) {
        return e.kind == DeviceEvent::Kind::kRemoval && e.path == path;
    }));
    // The wait before this one has to take all that the unplug caused; nothing may be left to
    // report later.
    EXPECT_TRUE(monitor.Wait(0ms).empty());
}

TEST(DeviceMonitor, MissingFolderOrNoUdevIsSilent) {
    CTempDir dir;
    // With no folder there is no watch and no handle, and waiting returns an empty list rather
    // than an error.
    CDeviceMonitor missing(dir.Path() + "/not-there", false);
    EXPECT_FALSE(missing.WatchesSimDir());
    EXPECT_TRUE(missing.Handles().empty());
    EXPECT_TRUE(missing.Wait(0ms).empty());
    // Wherever udev is absent the monitor simply has nothing to watch.
    CDeviceMonitor system(dir.Path(), true);
    EXPECT_TRUE(system.Wait(0ms).empty());
}

}  // namespace
}  // namespace kestrova
