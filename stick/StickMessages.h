#pragma once

#include <cstdint>

#include "stick/packet/Packet.h"

namespace kestrova {

// Message numbers of the stick link, kept from the original window messages.
inline constexpr uint32_t WM_USER = 1024;
inline constexpr uint32_t WM_PACKET_IN = WM_USER + 1;     // one IN report
inline constexpr uint32_t WM_READ_FAILED = WM_USER + 2;   // a read could not be started
inline constexpr uint32_t WM_WRITE_FAILED = WM_USER + 3;  // a write was refused
inline constexpr uint32_t WM_CLOSE_STICK = WM_USER + 4;   // to the I/O thread
inline constexpr uint32_t WM_WRITE_ASYNC = WM_USER + 5;   // to the I/O thread
inline constexpr uint32_t WM_DEVICECHANGE = 0x0219;

// Device-change event codes.
inline constexpr uint32_t kDeviceConfigChanged = 24;  // also posted to force a search
inline constexpr uint32_t kDeviceArrival = 0x8000;
inline constexpr uint32_t kDeviceRemoveComplete = 0x8004;

// What the I/O thread posts to the window. The report travels by value: the receiver owns it.
struct StickMessage {
    uint32_t message = 0;  // WM_PACKET_IN, WM_READ_FAILED or WM_WRITE_FAILED
    uint32_t error = 0;    // system error code of the failures
    InReport report{};     // WM_PACKET_IN
    // WM_PACKET_IN: the report answers a listen request (whatever its command code says), so the
    // listening loop decides whether to go on.
    bool answersListen = false;
    // WM_PACKET_IN: its command code is that of a packet written and not yet answered. A report
    // nobody asked for (or a damaged one) must not change a record.
    bool asked = false;
};

// A window that receives the I/O thread's messages. Called on the I/O thread: the window
// queues the message for its own thread (for Qt, QCoreApplication::postEvent) and returns.
class IStickMessageSink {
public:
    virtual ~IStickMessageSink() = default;
    virtual void PostStickMessage(const StickMessage& message) = 0;
};

}  // namespace kestrova
