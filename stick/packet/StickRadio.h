#pragma once

#include "stick/packet/Packet.h"
#include "tags/model/RadioConfig.h"

namespace kestrova {

// The stick-side radio operations and their state: reply timeout, radio configuration and
// release, listening. The real stick (CUsbStick) and test fakes supply Send and IsOpen.
class CStickRadio {
public:
    virtual ~CStickRadio() = default;

    // Hands one packet to the stick; false, and nothing sent, while no stick is open.
    virtual bool Send(const CommandPacket& packet) = 0;
    virtual bool IsOpen() const = 0;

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
