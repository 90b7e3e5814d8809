#include "stick/packet/StickRadio.h"

namespace kestrova {

void CStickRadio::SetReplyTimeout(int milliseconds) { Send(BuildReplyTimeoutPacket(milliseconds)); }

void CStickRadio::ConfigureRadio(bool useNewConfig) {
    if (radioConfigured) return;
    radioConfigured = true;
    Send(BuildConfigCommand(kConfigRadioFirst));
    Send(BuildRadioPacket(useNewConfig ? newConfig : oldConfig, masterId));
}

void CStickRadio::ReleaseRadio() {
    if (listening) return;
    radioConfigured = false;
    Send(BuildConfigCommand(kConfigReleaseFirst));
    Send(BuildConfigCommand(kConfigReleaseSecond));
}

void CStickRadio::ConfigureRadioFactory() {
    radioConfigured = true;
    Send(BuildConfigCommand(kConfigRadioFirst));
    Send(FactoryRadioPacket());
}

void CStickRadio::StartListening() {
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
    if (!listening) return;
    listening = false;
    Send(BuildConfigCommand(kConfigStopListening));
}

}  // namespace kestrova
