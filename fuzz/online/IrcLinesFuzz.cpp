// Any byte stream from the chat server, cut into receipts of at most 511 bytes as the channel
// reads them; the first byte picks the receipt size. Replies to talkers are mixed in.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "online/IrcProtocol.h"
#include "platform/DebugLog.h"

using namespace kestrova;

namespace {

class CCheckingHost final : public IIrcProtocolHost {
public:
    void SendToServer(std::string_view bytes) override {
        // Every line we send is one complete line.
        if (bytes.size() < 2 || bytes.substr(bytes.size() - 2) != "\r\n") std::abort();
    }
    void ShowStatus(const char* text) override {
        if (!text) std::abort();
    }
    void PostRemoteCommand(uint32_t key, int) override {
        if (key == 9) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        SetDebugLogSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    size_t chunk = 1 + data[0] % kIrcReceiveMax;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    CCheckingHost host;
    CIrcProtocol protocol(host);
    protocol.Senders().SetChatServer("127.0.0.1", {"127.0.0.1"}, true);
    protocol.Senders().SetAllowMasks({"*!*@*.example"});
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        protocol.HandleReceipt(bytes.substr(at, chunk));
        if (protocol.Talkers().size() > kMaxTalkers) std::abort();
        for (const auto& [key, talker] : protocol.Talkers()) {
            if (!IsUsableIrcNick(talker.nick)) std::abort();
            uint32_t answer = talker.answerKey;
            protocol.AnswerUpload(int(answer & 0xFFFF), int(answer >> 16), "SyncUpdate");
            break;
        }
        if (data[0] & 0x80) protocol.AnswerWholeTable(202, "SyncUpdateAll");
    }
    return 0;
}
