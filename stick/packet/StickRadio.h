#pragma once

#include <functional>

#include "model/RadioConfig.h"
#include "stick/packet/Packet.h"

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
    // The stick has stayed silent so long that no request can still be under way: the count
    // above starts again from zero.
    virtual void ForgetListenRequests() {}

    void SetReplyTimeout(int milliseconds);
    void ConfigureRadio(bool useNewConfig);
    void ReleaseRadio();
    void ConfigureRadioFactory();
    void StartListening();
    void ContinueListening();
    void StopListening();

    // The longest reply timeout set since the last MarkReplyTimeoutWindow (at least the one in
    // force): how long the stick may stay silent while working through what it was sent.
    int LongestReplyTimeoutMs() const { return longestReplyTimeoutMs_; }
    void MarkReplyTimeoutWindow() { longestReplyTimeoutMs_ = replyTimeoutMs_; }

    // Called after every listen request that went out (the listening watchdog's start).
    std::function<void()> onListenSent;

    bool listening = false;
    CRadioConfig newConfig;
    CRadioConfig oldConfig;
    MasterId masterId = kInitialMasterId;
    bool radioConfigured = false;

    static constexpr int kListeningReplyTimeoutMs = 1000;
    static constexpr int kDefaultReplyTimeoutMs = 1000;  // the stick's own until one is set

private:
    void SendListenRequest();

    // The radio holds the new configuration (meaningful while radioConfigured).
    bool radioOnNew_ = false;
    int replyTimeoutMs_ = kDefaultReplyTimeoutMs;
    int longestReplyTimeoutMs_ = kDefaultReplyTimeoutMs;
};

}  // namespace kestrova
