#include "stick/packet/StickRadio.h"

namespace kestrova {

void CStickRadio::SetReplyTimeout(int milliseconds) {
    Send(BuildReplyTimeoutPacket(milliseconds));
}

// With no stick open the operations below leave the flags alone as well: a flag set while
// nothing was sent would make the first configuration or listen start after the open be skipped.

void CStickRadio::ConfigureRadio(bool useNewConfig) {
    if (!IsOpen() || radioConfigured) return;
    radioConfigured = true;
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
    Send(BuildConfigCommand(kConfigRadioFirst));
    Send(FactoryRadioPacket());
}

void CStickRadio::StartListening() {
    if (!IsOpen()) return;
    SetReplyTimeout(kListeningReplyTimeoutMs);
    ConfigureRadio(true);
    Send(BuildSingle(CMD_LISTEN_FOR_ONE_EVENT, 0));
    if (!listening) {
        listening = true;
        Send(BuildListenPacket());
    }
}

void CStickRadio::ContinueListening() {
    SetReplyTimeout(kListeningReplyTimeoutMs);
    Send(BuildSingle(CMD_LISTEN_FOR_ONE_EVENT, 0));
}

void CStickRadio::StopListening() {
    if (!IsOpen() || !listening) return;
    listening = false;
    Send(BuildConfigCommand(kConfigStopListening));
}

}  // namespace kestrova
