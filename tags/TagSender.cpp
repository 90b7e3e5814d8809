// Command sending: single tags, fixed id windows (MULTI), explicit lists (LIST), single resends.

#include <algorithm>

#include "platform/DebugLog.h"
#include "tags/TagEngine.h"

namespace kestrova {

// health is given the parameter table because members are built in declaration order, and table_
// is declared after health and not bound yet. events is declared before health, so it already
// exists.
CTagEngine::CTagEngine(CTagTable& table, CStickRadio& stick, IEngineHost& host,
                       ITagPersistence& store, ISoundPlayer& sound, IOnlineService& online)
    : health(table, events),
      table_(table),
      stick_(stick),
      host_(host),
      store_(store),
      sound_(sound),
      online_(online) {
    // Whoever starts or continues listening (the wizard and the migration too), the watchdog
    // looks after the loop from then on.
    stick_.onListenSent = [this] { ArmListenWatchdog(); };
    health.onBatteryLow = [this](size_t index) { SendBatteryEmail(index); };
}

CTagEngine::~CTagEngine() {
    // The callback holds this, and the stick is only referenced, not owned. Left in place, it
    // would call into a destroyed engine.
    stick_.onListenSent = nullptr;
}

// While listening, the radio is already set up and must stay so; the packet then goes out on that
// configuration and useNewConfig decides only the timeout. Otherwise the radio is configured and
// released around this one send.
bool CTagEngine::SendToTag(const CommandPacket& packet, bool useNewConfig) {
    const CRadioConfig& config = useNewConfig ? stick_.newConfig : stick_.oldConfig;
    stick_.SetReplyTimeout(ReplyTimeoutMs(config.AI));
    if (!stick_.listening) stick_.ConfigureRadio(useNewConfig);
    bool sent = stick_.Send(packet);
    if (!stick_.listening) stick_.ReleaseRadio();
    return sent;
}

void CTagEngine::SendToRecord(CommandPacket packet, size_t index) {
    if (index >= table_.size()) return;
    const CTagInfo& record = table_[index];
    packet[3] = static_cast<uint8_t>(record.ID);
    // A command that never left cannot be answered; marking it would animate the row for ever.
    if (SendToTag(packet, !record.Migrating)) table_.MarkPending(index);
}

// Keeps a copy of each range packet, so that an answer can be matched to its packet and the
// command resent with ResendSingly to a tag that missed it.
void CTagEngine::CountRangePacket(const CommandPacket& packet) {
    ++outstandingRangeCommands;
    rangeCommands.push_back(packet);
}

// Covers the span from the lowest to the highest slave id in windows of at most ten. Ids 3 to 25
// go out as 3-12, 13-22 and 23-25.
void CTagEngine::SendMulti(CommandPacket packet) {
    if (table_.empty() || !stick_.IsOpen()) return;
    stick_.SetReplyTimeout(ReplyTimeoutMs(stick_.newConfig.AI));
    for (size_t i = 0; i < table_.size(); ++i) table_.MarkPending(i);
    if (!stick_.listening) stick_.ConfigureRadio(true);

    packet[0] |= MULTI_FLAG;
    // Ids from an edited data file can be anything; a packet carries one byte per id, so windows
    // outside 0-255 reach no tag and would only multiply the packets.
    const int lo = std::clamp(table_.MinSlaveId(), 0, 255);
    // Using lo as the lower bound keeps hi from falling below it, so the loop sends at least one
    // window.
    const int hi = std::clamp(table_.MaxSlaveId(), lo, 255);
    int begin = lo;
    for (;;) {
        const int end = std::min(begin + 9, hi);
        MakeMulti(packet, static_cast<uint8_t>(begin), static_cast<uint8_t>(end),
                  static_cast<uint8_t>(table_.CountInRange(begin, end)));
        DebugLog("USB Packet OUT MULTI cmd = 0x%x, id_begin=%d, id_end=%d\n", packet[0], begin,
                 end);
        CountRangePacket(packet);
        stick_.Send(packet);
        if (end >= hi) break;
        begin = end + 1;
    }

    if (!stick_.listening) stick_.ReleaseRadio();
}

void CTagEngine::SendList(CommandPacket packet, std::span<const ListTarget> list) {
    if (list.empty() || !stick_.IsOpen()) return;
    stick_.SetReplyTimeout(ReplyTimeoutMs(stick_.newConfig.AI));

    // Started at the opposite ends so that the first target sets both. The bounds cover the whole
    // list, and every batch carries them, even if its own ids span less.
    uint8_t smallest = 255;
    uint8_t largest = 0;
    for (const auto& target : list) {
        smallest = std::min(smallest, target.slaveId);
        largest = std::max(largest, target.slaveId);
    }
    if (!stick_.listening) stick_.ConfigureRadio(true);

    packet[0] |= MULTI_FLAG;
    std::array<uint8_t, kMaxIdsPerRangePacket> ids{};
    size_t placed = 0;
    auto sendBatch = [&] {
        MakeList(packet, smallest, largest, std::span<const uint8_t>(ids.data(), placed));
        DebugLog("USB Packet OUT LIST cmd = 0x%x, b=%d\n", packet[0], packet[6]);
        CountRangePacket(packet);
        stick_.Send(packet);
        placed = 0;
    };
    for (const auto& target : list) {
        // A full batch is sent only once another target follows. A list of exactly
        // kMaxIdsPerRangePacket ids thus makes one packet, and the last sendBatch never goes out
        // empty.
        if (placed == kMaxIdsPerRangePacket) sendBatch();
        table_.MarkPending(target.index);
        ids[placed++] = target.slaveId;
    }
    sendBatch();

    if (!stick_.listening) stick_.ReleaseRadio();
}

void CTagEngine::ResendSingly(const CommandPacket& copy, size_t index) {
    if (index >= table_.size()) return;
    const CTagInfo& record = table_[index];
    CommandPacket packet = copy;
    // Without the flag the command is for one tag again, and byte 3, which SendToTag does not fill
    // in, must name it.
    packet[0] &= static_cast<uint8_t>(~MULTI_FLAG);
    packet[3] = static_cast<uint8_t>(record.ID);
    DebugLog("Resending cmd id = %d to slave %d\n", packet[0], record.ID);
    if (SendToTag(packet, !record.Migrating)) {
        table_.MarkPending(index);
        // Set only when the packet left, since otherwise no answer would come to clear it. The
        // cast keeps the position within the 256 bits; beyond them set would throw.
        resendOutstanding_.set(static_cast<uint8_t>(record.ID));
    }
}

}  // namespace kestrova
