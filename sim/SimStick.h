#pragma once

// The simulated radio stick and the tags around it. Packets are handled strictly in the order
// they arrive: while the stick waits for a tag (or, listening, for an event) later packets queue
// behind it. Every simulated delay is scaled by the speed factor; at speed 0 nothing waits and
// every answer is given before Submit returns.

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim/SimTag.h"
#include "stick/packet/Packet.h"

class QJsonObject;

namespace kestrova {

// Until the program sets one with sub-command 1.
inline constexpr int kDefaultReplyTimeoutMs = 1000;
// A program that writes faster than the stick answers is held back (the socket stops being
// read) once this many packets wait.
inline constexpr size_t kMaxQueuedPackets = 1024;

struct CSimStickStats {
    uint64_t packetsIn = 0;
    uint64_t reportsOut = 0;
    uint64_t configPackets = 0;
    uint64_t unknownCommands = 0;
    uint64_t eventsDropped = 0;  // outbox overflow
};

class CSimStick final : public QObject {
    Q_OBJECT

public:
    using ReportSink = std::function<void(const InReport&)>;
    using TraceSink = std::function<void(const std::string&)>;

    explicit CSimStick(QObject* parent = nullptr);
    ~CSimStick() override;

    void SetReportSink(ReportSink sink) { reportSink_ = std::move(sink); }
    void SetTraceSink(TraceSink sink) { traceSink_ = std::move(sink); }
    void SetSpeed(double speed);
    double Speed() const { return speed_; }
    void SetSeed(uint32_t seed) { rng_.seed(seed); }
    void SetReplyTimeoutMs(int ms) { replyTimeoutMs_ = ms; }
    // Starts the stick already configured (scenario); normally the program does this.
    void SetRadio(const std::optional<RadioSetting>& radio, bool listening);

    // One packet from the program, in order.
    void Submit(const CommandPacket& packet);
    bool CanAcceptPackets() const { return queue_.size() < kMaxQueuedPackets; }
    // The program closed the device: queued packets are dropped; a tag already asked still
    // carries out the command, but nobody gets the answer.
    void DropPending();
    // Unplugged: the stick forgets its radio configuration, listening and timeout as well.
    void PowerCycle();

    // Tags. Keys are unique; AddTag refuses a duplicate (nullptr) and names a tag without one.
    CSimTag* AddTag(CSimTag tag, std::string* error);
    bool RemoveTag(const std::string& key);
    CSimTag* FindTag(const std::string& key);
    // First tag with that slave id in flash (255: the first factory-fresh tag).
    CSimTag* FindTagBySlaveId(int slaveId);
    size_t TagCount() const { return tags_.size(); }

    // What the world does to a tag. Each may raise an event and answer a waiting listen.
    void MoveTag(CSimTag& tag);
    void TiltTag(CSimTag& tag, const Vector3& orientation, std::optional<uint8_t> code);
    bool EndBeep(CSimTag& tag);  // false when the tag was not beeping
    void ReportIn(CSimTag& tag);
    // After battery, signal or range changed: an event that waited may now be heard.
    void TagChanged(CSimTag& tag);

    // Sends a report of the caller's making now, outside the order of answers.
    void Inject(const InReport& report);

    // A line for the packet trace, from the stick or from what carries its packets.
    void TraceLine(const std::string& line) const { Trace(line); }

    const CSimStickStats& Stats() const { return stats_; }
    bool Listening() const { return listening_; }
    const std::optional<RadioSetting>& Radio() const { return radio_; }
    int ReplyTimeoutMs() const { return replyTimeoutMs_; }
    bool Busy() const { return current_.has_value(); }
    size_t QueuedPackets() const { return queue_.size(); }
    QJsonObject State() const;

signals:
    // The queue has room again after CanAcceptPackets() was false.
    void ReadyForPackets();

private:
    struct TagSlot;
    struct Asked {
        uint64_t uid = 0;
        bool answers = false;  // within the reply timeout
        int delayMs = 0;       // unscaled
    };
    enum class EWait { Single, Range, Listen };
    struct Waiting {
        CommandPacket packet{};
        EWait kind = EWait::Single;
        std::vector<uint8_t> ids;               // addressed slave ids (one for a single packet)
        std::vector<std::vector<Asked>> asked;  // per id: every tag that heard it
    };

    void Pump();
    void Start(const CommandPacket& packet);
    void ApplyConfig(const CommandPacket& packet);
    void StartTagCommand(const CommandPacket& packet, std::vector<uint8_t> ids, EWait kind,
                         size_t expected);
    void StartListen(const CommandPacket& packet);
    void Complete(bool deliver);
    void CompleteListen();
    void OnWaitTimeout();
    uint8_t Execute(TagSlot& slot, const CommandPacket& packet);
    void RaiseEvent(TagSlot& slot, uint8_t code, std::optional<Vector3> orientation);
    bool Audible(const CSimTag& tag) const;
    std::optional<std::pair<TagSlot*, size_t>> NextAudibleEvent();
    void Emit(const InReport& report);
    void Trace(const std::string& line) const;
    void StartBeepTimer(TagSlot& slot);
    void StartReportTimer(TagSlot& slot);
    void ResetToFactory(TagSlot& slot);
    void ScheduleWait(int unscaledMs);
    int Scaled(double unscaledMs) const;
    TagSlot* SlotOf(const CSimTag& tag);
    TagSlot* SlotByUid(uint64_t uid);

    ReportSink reportSink_;
    TraceSink traceSink_;
    double speed_ = 1.0;
    std::mt19937 rng_{1};

    std::vector<std::unique_ptr<TagSlot>> tags_;
    uint64_t nextUid_ = 1;
    uint64_t nextEventSequence_ = 1;

    int replyTimeoutMs_ = kDefaultReplyTimeoutMs;
    bool configuring_ = false;  // sub-command 4 seen, 2 expected
    bool releasing_ = false;    // sub-command 5 seen, 3 expected
    std::optional<RadioSetting> radio_;
    bool listening_ = false;

    std::deque<CommandPacket> queue_;
    std::optional<Waiting> current_;
    QTimer waitTimer_;
    bool pumping_ = false;
    bool heldBack_ = false;
    CSimStickStats stats_;
};

// One line of hex for traces: the bytes up to the last non-zero one.
std::string HexBytes(std::span<const uint8_t> bytes);

}  // namespace kestrova
