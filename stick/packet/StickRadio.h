#pragma once

#include "stick/packet/Packet.h"
#include "model/RadioConfig.h"

namespace kestrova {

// The stick-side radio operations and their state: reply timeout, radio configuration and
// release, listening. The real stick (CUsbStick) and test fakes supply Send and IsOpen.
class CStickRadio {
public:
    virtual ~CStickRadio() = default;

    // Hands one packet to the stick; false, and nothing sent, while no stick is open.
    virtual bool Send(const CommandPacket& packet) = 0;
    virtual bool IsOpen() const = 0;
    // Listen requests sent and not yet answered, as far as the stick link can tell (-1: it
    // cannot). Listening that is stopped and started again while a request is under way would
    // otherwise leave two requests circling, and each answer sends the next one.
    virtual int ListenRequestsInFlight() const { return -1; }

    void SetReplyTimeout(int milliseconds);
    void ConfigureRadio(bool useNewConfig);
    void ReleaseRadio();
    void ConfigureRadioFactory();
    void StartListening();
    void ContinueListening();
    void StopListening();

    bool listening = false;
    CRadioConfig newConfig;
    CRadioConfig oldConfig;
    MasterId masterId = kInitialMasterId;
    bool radioConfigured = false;

    static constexpr int kListeningReplyTimeoutMs = 1000;
};

}  // namespace kestrova
