#pragma once

// A stand-in for the stick's radio that records every packet, and readable names for packets.

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "stick/packet/Packet.h"
#include "stick/packet/StickRadio.h"
#include "model/RadioConfig.h"

namespace kestrova::test {

// A stick that records every packet it is handed.
class CFakeStick final : public CStickRadio {
public:
    bool Send(const CommandPacket& packet) override {
        if (!open) return false;
        sent.push_back(packet);
        if (onSend) onSend(packet);
        return true;
    }
    bool IsOpen() const override { return open; }
    // What was sent since the last call.
    std::vector<CommandPacket> Take() { return std::exchange(sent, {}); }

    bool open = true;
    std::vector<CommandPacket> sent;
    std::function<void(const CommandPacket&)> onSend;  // after each packet that went out
};

// Packets that address tags (configuration packets left out).
inline std::vector<CommandPacket> TagPackets(const std::vector<CommandPacket>& packets) {
    std::vector<CommandPacket> out;
    for (const auto& p : packets) {
        if (p[0] != CMD_CONFIGURE_STICK) out.push_back(p);
    }
    return out;
}

// A readable name per packet: "timeout(4032)", "radio(new)", "cfg4", "0x44@7", ...
inline std::string Describe(const CommandPacket& p, const CStickRadio& stick) {
    char text[64];
    if (p[0] == CMD_CONFIGURE_STICK) {
        if (p[1] == kConfigReplyTimeout) {
            // Named by the timeouts the program uses; the packet only keeps 43.6 ms steps.
            int ms = -1;
            for (int known : {1000, 4500, 5000, 9000, ReplyTimeoutMs(stick.newConfig.AI),
                              ReplyTimeoutMs(stick.oldConfig.AI)}) {
                if (p == BuildReplyTimeoutPacket(known)) ms = known;
            }
            if (ms >= 0) {
                std::snprintf(text, sizeof text, "timeout(%d)", ms);
            } else {
                std::snprintf(text, sizeof text, "timeout(~%d)", ReplyTimeoutFromPacket(p));
            }
        } else if (p[1] == kConfigRadio) {
            const char* which = p == BuildRadioPacket(stick.newConfig, stick.masterId)   ? "new"
                                : p == BuildRadioPacket(stick.oldConfig, stick.masterId) ? "old"
                                : p == FactoryRadioPacket()                              ? "factory"
                                                                                         : "other";
            std::snprintf(text, sizeof text, "radio(%s)", which);
        } else {
            std::snprintf(text, sizeof text, "cfg%d", p[1]);
        }
    } else if (p[0] & MULTI_FLAG) {
        std::snprintf(text, sizeof text, "0x%02X[%d-%d]", p[0], p[1], p[2]);
    } else {
        std::snprintf(text, sizeof text, "0x%02X@%d", p[0], p[3]);
    }
    return text;
}

inline std::vector<std::string> DescribeAll(const std::vector<CommandPacket>& packets,
                                            const CStickRadio& stick) {
    std::vector<std::string> out;
    for (const auto& p : packets) out.push_back(Describe(p, stick));
    return out;
}

}  // namespace kestrova::test
