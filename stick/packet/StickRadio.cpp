#include "stick/packet/StickRadio.h"

#include <algorithm>

namespace kestrova {

void CStickRadio::SetReplyTimeout(int milliseconds) {
    if (!Send(BuildReplyTimeoutPacket(milliseconds))) return;
    replyTimeoutMs_ = milliseconds;
    longestReplyTimeoutMs_ = std::max(longestReplyTimeoutMs_, milliseconds);
}

void CStickRadio::SendListenRequest() {
    if (Send(BuildSingle(CMD_LISTEN_FOR_ONE_EVENT, 0)) && onListenSent) onListenSent();
}

// With no stick open the operations below leave the flags alone as well: a flag set while
// nothing was sent would make the first configuration or listen start after the open be skipped.

void CStickRadio::ConfigureRadio(bool useNewConfig) {
    if (!IsOpen() || radioConfigured) return;
    radioConfigured = true;
    radioOnNew_ = useNewConfig;
    Send(BuildConfigCommand(kConfigRadioFirst));
    Send(BuildRadioPacket(useNewConfig ? newConfig : oldConfig, masterId));
}

void CStickRadio::ReleaseRadio() {
    if (!IsOpen() || listening) return;
    radioConfigured = false;
    Send(BuildConfigCommand(kConfigReleaseFirst));
    Send(BuildConfigCommand(kConfigReleaseSecond));
}

void CStickRadio::ConfigureRadioFactory() {
    if (!IsOpen()) return;
    radioConfigured = true;
    radioOnNew_ = false;
    Send(BuildConfigCommand(kConfigRadioFirst));
    Send(FactoryRadioPacket());
}

void CStickRadio::StartListening() {
    if (!IsOpen()) return;
    SetReplyTimeout(kListeningReplyTimeoutMs);
    // Events come from tags on the new configuration. A radio still held on another one (an
    // unassociation of a migrating tag awaiting its answer) is let go first: kept, the loop
    // would listen where no tag speaks for as long as it runs.
    if (radioConfigured && !radioOnNew_) ReleaseRadio();
    ConfigureRadio(true);
    SendListenRequest();
    if (!listening) {
        listening = true;
        Send(BuildListenPacket());
    }
}

void CStickRadio::ContinueListening() {
    SetReplyTimeout(kListeningReplyTimeoutMs);
    SendListenRequest();
}

void CStickRadio::StopListening() {
    if (!IsOpen() || !listening) return;
    listening = false;
    Send(BuildConfigCommand(kConfigStopListening));
}

}  // namespace kestrova
