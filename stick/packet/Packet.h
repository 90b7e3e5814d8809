#pragma once

// The stick's wire formats in both directions: command packets and configuration packets the
// program writes, IN reports the stick answers with. The simulator uses the same code, so the
// two sides cannot drift apart.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/RadioConfig.h"
#include "model/TagInfo.h"

namespace kestrova {

inline constexpr size_t kPacketSize = 40;     // command packet as built
inline constexpr size_t kOutReportSize = 41;  // report id 0, pad 0, packet bytes 0-38
inline constexpr size_t kInReportSize = 61;   // report id, then the stick's answer

using CommandPacket = std::array<uint8_t, kPacketSize>;
using OutReport = std::array<uint8_t, kOutReportSize>;
using InReport = std::array<uint8_t, kInReportSize>;
using AssociationBlock = std::array<uint8_t, 32>;

enum : uint8_t {
    CMD_LISTEN_FOR_ONE_EVENT = 0x09,
    CMD_DISARM_MOTION = 0x21,
    CMD_WRITE_ASSOCIATION = 0x25,
    CMD_READ_SLAVE_TAG_INFO = 0x29,
    CMD_ARM_MOTION = 0x2A,
    CMD_MIGRATE_CONFIG = 0x2D,
    CMD_SET_UPDATE_INTERVAL = 0x42,
    CMD_BEEP_SECONDS = 0x44,
    CMD_BEEP_UNTIL_MOVED = 0x45,
    CMD_BEEP_UNTIL_STOP = 0x46,
    CMD_BEEP_STOP = 0x49,
    CMD_READ_STATUS = 0x4A,
    CMD_CONFIGURE_STICK = 0x7F,
};
inline constexpr uint8_t MULTI_FLAG = 0x80;

// Status (single answers, byte 6) and event codes (slot byte 1).
enum : uint8_t {
    kStatusNoAnswer = 0x00,
    kStatusDone = 0x46,        // 'F'
    kStatusTagInfo = 0x26,     // '&'
    kEventOrientation = 0x4B,  // 'K'
    kEventMotion = 0x4A,       // 'J'
    kEventReportIn = 0x45,     // 'E'
    kEventBeepEnded = 0x25,    // '%'
};

// Configuration sub-commands (byte 1 of a 0x7F packet).
enum : uint8_t {
    kConfigReplyTimeout = 1,
    kConfigRadio = 2,
    kConfigReleaseSecond = 3,
    kConfigRadioFirst = 4,
    kConfigReleaseFirst = 5,
    kConfigStartListening = 6,
    kConfigStopListening = 7,
};

// ---- Command packets -------------------------------------------------------------------------

// Zero-filled single-tag packet: byte 0 the code, byte 3 the slave id.
CommandPacket BuildSingle(uint8_t command, uint8_t slaveId);

struct ArmParameters {
    uint8_t interval = 0;   // byte 8: low byte of hmc_interval
    uint8_t threshold = 0;  // byte 9: from the sensitivity
    uint8_t mode = 0;       // byte 10: 4 in door mode
    bool operator==(const ArmParameters&) const = default;
};
ArmParameters ArmParametersFor(const CMotionSensorOptions& options);
void PutArmParameters(CommandPacket& packet, const ArmParameters& params);
ArmParameters GetArmParameters(const CommandPacket& packet);

void PutBeepSeconds(CommandPacket& packet, uint8_t seconds);
// byte 8 = minutes, byte 9 = floor(1714.2857142857142 / AI) + 1; minutes 0 (Manual) clears both.
void PutUpdateInterval(CommandPacket& packet, int minutes, uint8_t AI);
uint8_t UpdateIntervalCount(uint8_t AI);

// MULTI form: bit 7 of byte 0, range in bytes 1/4 and 2/5, count in byte 6.
void MakeMulti(CommandPacket& packet, uint8_t begin, uint8_t end, uint8_t count);
// LIST form of one batch: bit 7, byte 1 the smallest and byte 2 the largest id of the whole list,
// byte 4 = 255, byte 6 = ids.size() (1-10), ids at 26.. and zeros after them.
void MakeList(CommandPacket& packet, uint8_t smallest, uint8_t largest,
              std::span<const uint8_t> ids);
inline constexpr size_t kListIdsOffset = 26;
inline constexpr size_t kMaxIdsPerRangePacket = 10;

// Association block for a new tag or a migration: slave id, master id, configuration, time.
AssociationBlock BuildAssociationBlock(uint8_t slaveId, const MasterId& masterId,
                                       const CRadioConfig& config, uint64_t fileTime);
// Returns a tag to its factory state; fixed but for the time.
AssociationBlock BuildFactoryAssociationBlock(uint64_t fileTime);
void PutAssociationBlock(CommandPacket& packet, const AssociationBlock& block);
AssociationBlock GetAssociationBlock(const CommandPacket& packet);

// What a tag learns from an association block (the reverse of BuildAssociationBlock).
struct AssociationInfo {
    uint8_t slaveId = 0;
    MasterId masterId{};
    CRadioConfig config;
    uint64_t fileTime = 0;
    bool isFactory = false;  // the factory block: the tag becomes factory-fresh
};
// The block carries only master id bytes 0 and 1; masterId[2] comes back as 0.
AssociationInfo DecodeAssociationBlock(const AssociationBlock& block);

// ---- Configuration packets -------------------------------------------------------------------

CommandPacket BuildConfigCommand(uint8_t subCommand);     // sub-commands 3, 4, 5, 7
CommandPacket BuildReplyTimeoutPacket(int milliseconds);  // sub-command 1
CommandPacket BuildListenPacket();                        // sub-command 6
CommandPacket BuildRadioPacket(const CRadioConfig& config, const MasterId& masterId);  // 2
const CommandPacket& FactoryRadioPacket();  // fixed sub-command 2

// The stick's reading of the packets above.
// The timeout of a sub-command 1 packet: whole 43.6 ms steps, given as the shortest whole number
// of milliseconds that builds the same packet again.
int ReplyTimeoutFromPacket(const CommandPacket& packet);
struct RadioSetting {
    CRadioConfig config;
    MasterId masterId{};
    bool operator==(const RadioSetting&) const = default;
};
// Decodes Freq, DR and the master id of a sub-command 2 packet (the response code does not
// travel to the stick; AI is left at its default).
RadioSetting DecodeRadioPacket(const CommandPacket& packet);

// ---- Report framing --------------------------------------------------------------------------

// Byte 39 of the command packet is never sent.
OutReport FrameOutReport(const CommandPacket& packet);
CommandPacket UnframeOutReport(std::span<const uint8_t, kOutReportSize> report);

// ---- IN reports ------------------------------------------------------------------------------

struct ReplySlot {
    uint8_t slaveId = 0;
    uint8_t status = 0;   // status or event code; 0 = no answer
    uint8_t battery = 0;  // raw batADCout
    uint8_t signal = 0;   // raw arssiADCout
    bool operator==(const ReplySlot&) const = default;
};

struct Vector3 {
    int16_t x = 0, y = 0, z = 0;
    bool operator==(const Vector3&) const = default;
};

inline constexpr size_t kFirstSlotOffset = 5;
inline constexpr size_t kSlotSize = 4;
inline constexpr size_t kOrientationOffset = 9;
inline constexpr size_t kTagTypeOffset = 9;
inline constexpr size_t kTagNameOffset = 13;
inline constexpr size_t kTagNameLength = 28;
// Slots that fit in the 61 bytes of a report (a MULTI or LIST packet asks for at most 10).
inline constexpr size_t kMaxSlotsPerReport = (kInReportSize - kFirstSlotOffset) / kSlotSize;

// Bounded reader over a received report: a shorter buffer or counts that point past the end
// never lead to a read outside it.
class InReportView {
public:
    explicit InReportView(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    bool IsComplete() const { return bytes_.size() >= kInReportSize; }
    uint8_t Byte(size_t offset) const { return offset < bytes_.size() ? bytes_[offset] : 0; }

    uint8_t Command() const { return Byte(1); }
    uint8_t NumReplies() const { return Byte(2); }
    uint8_t SlotCountField() const { return Byte(3); }
    // Slots that actually fit in the report (at most the count in byte 3).
    size_t UsableSlotCount() const;
    std::optional<ReplySlot> Slot(size_t i) const;
    ReplySlot FirstSlot() const;  // bytes 5-8 (single answers and events)
    Vector3 Orientation() const;  // bytes 9-14, big-endian
    uint8_t TagType() const { return Byte(kTagTypeOffset); }
    std::string TagName() const;  // bytes 13-40, up to the first zero byte

private:
    std::span<const uint8_t> bytes_;
};

// Builders the stick (simulator) answers with.
InReport BuildSingleAnswer(uint8_t command, bool answered, const ReplySlot& slot);
// Slots past kMaxSlotsPerReport are left out.
InReport BuildRangeAnswer(uint8_t command, std::span<const ReplySlot> slots);
InReport BuildEvent(const ReplySlot& slot, const std::optional<Vector3>& orientation);
InReport BuildNoEvent();
// The slot's status is always kStatusTagInfo; the name is cut to kTagNameLength bytes.
InReport BuildTagInfoAnswer(const ReplySlot& slot, uint8_t tagType, const std::string& name);
InReport BuildNoAnswer(uint8_t command);

}  // namespace kestrova
