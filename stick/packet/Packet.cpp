/*
 * Converts between typed values and the fixed-size byte arrays exchanged with the stick. A command
 * starts zero-filled from BuildSingle or BuildConfigCommand, gets its parameters from byte 8 on,
 * may be turned into a range or list form, and is cut to report size by FrameOutReport. The Get,
 * Decode and Unframe functions read the same offsets back, so a layout change has to be made on
 * both sides. Answers are built as zeroed IN reports and read through InReportView, which checks
 * bounds on each byte. No state is kept between calls.
 */
#include "stick/packet/Packet.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

namespace {

// A double stored into a byte the way the tags' firmware tools always did it: truncated to a
// 32-bit integer, low byte kept; a value beyond 32 bits (or not a number) gives 0.
uint8_t TruncToByte(double value) {
    double t = std::trunc(value);
    // Written as a negated range test so that NaN, which fails both comparisons, also returns 0;
    // converting such values to int32_t would be undefined. In range, 300.7 becomes 300 and is
    // stored as 44.
    if (!(t > -2147483649.0 && t < 2147483648.0)) return 0;
    return static_cast<uint8_t>(static_cast<int32_t>(t));
}

// floor(x + 0.5) limited to lo..hi, maximum first.
uint8_t RoundedTiming(double x, double lo, double hi) {
    double v = std::floor(x + 0.5);
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    return static_cast<uint8_t>(v);
}

uint16_t FreqFromWord(uint8_t high, uint8_t low) {
    // Clears bits 7 and 5 of the high byte, which the builders set with 0xA0: 0xA3 and 0x10 give
    // 0x0310. A frequency that used those two bits itself would not survive the round trip.
    return static_cast<uint16_t>(((high & ~0xA0) << 8) | low);
}

void PutFileTime(AssociationBlock& block, uint64_t fileTime) {
    // Low byte first into bytes 23 to 30. Byte 31 is not touched and stays zero in a fresh block,
    // which the factory check relies on.
    for (size_t i = 0; i < 8; ++i) block[23 + i] = static_cast<uint8_t>(fileTime >> (8 * i));
}

uint64_t GetFileTime(const AssociationBlock& block) {
    uint64_t t = 0;
    for (size_t i = 0; i < 8; ++i) t |= static_cast<uint64_t>(block[23 + i]) << (8 * i);
    return t;
}

// Covers bytes 0 to 22, ending right where the file time begins. It serves both to build the
// factory block and to recognise it, so the two cannot disagree.
constexpr std::array<uint8_t, 23> kFactoryBlockHead = {255, 178, 177, 32, 213, 218, 169, 247,
                                                       64,  16,  16,  32, 152, 64,  148, 128,
                                                       16,  6,   128, 8,  16,  167, 44};

constexpr CommandPacket kFactoryRadioPacket = {
    0x7F, 0x02, 0xDA, 0xB1, 0xB2, 0xB3, 0xB1, 0xB2, 0xB3, 0xD5, 0x40, 0x0D, 0xF7, 0xA9,
    0x80, 0x94, 0x40, 0x98, 0x10, 0xC6, 0,    0,    0,    0,    0,    0,    0xA7, 0xC4};

constexpr double kReplyTimeoutStepsPerMs = 0.02293577981651376;  // one step is 43.6 ms

int ReplyTimeoutSteps(int milliseconds) {
    // Rounds down to whole steps: 1000 ms is 22.9 steps and gives 22, and anything under one step
    // gives 0. The clamp keeps the count within a byte and turns negative times into 0.
    double n = std::trunc(milliseconds * kReplyTimeoutStepsPerMs);
    return static_cast<int>(std::clamp(n, 0.0, 255.0));
}

void PutSlot(InReport& report, size_t offset, const ReplySlot& slot) {
    report[offset] = slot.slaveId;
    report[offset + 1] = slot.status;
    report[offset + 2] = slot.battery;
    report[offset + 3] = slot.signal;
}

void PutBigEndian16(InReport& report, size_t offset, int16_t value) {
    // Going through the unsigned type splits the two's complement pattern, so -2 is written as
    // 0xFF, 0xFE.
    auto u = static_cast<uint16_t>(value);
    report[offset] = static_cast<uint8_t>(u >> 8);
    report[offset + 1] = static_cast<uint8_t>(u);
}

}  // namespace

// ---- Command packets -------------------------------------------------------------------------

CommandPacket BuildSingle(uint8_t command, uint8_t slaveId) {
    CommandPacket packet{};
    packet[0] = command;
    packet[3] = slaveId;
    return packet;
}

ArmParameters ArmParametersFor(const CMotionSensorOptions& options) {
    ArmParameters params;
    params.interval = static_cast<uint8_t>(options.hmc_interval);
    // The threshold falls as sensitivity rises: 100 gives 5, 50 gives 35 and 0 gives 254, so the
    // whole 0 to 100 range fits in the byte without wrapping.
    params.threshold = TruncToByte(5 * std::exp((100.0 - options.hmc_sensitivity) * 0.0393));
    params.mode = options.hmc_doormode ? 4 : 0;
    return params;
}

void PutArmParameters(CommandPacket& packet, const ArmParameters& params) {
    packet[8] = params.interval;
    packet[9] = params.threshold;
    packet[10] = params.mode;
}

ArmParameters GetArmParameters(const CommandPacket& packet) {
    return {packet[8], packet[9], packet[10]};
}

void PutBeepSeconds(CommandPacket& packet, uint8_t seconds) {
    packet[8] = seconds;
}

// An AI of 23 gives floor(74.5) + 1 = 75. From AI 7 (245) upwards the count fits in a byte; below
// that only the low byte is kept, so AI 6 gives 286, stored as 30.
uint8_t UpdateIntervalCount(uint8_t AI) {
    // AI 0 (only from an edited data file) divides to infinity, which stores as 0.
    return TruncToByte(std::floor(1714.2857142857142 / AI) + 1);
}

void PutUpdateInterval(CommandPacket& packet, int minutes, uint8_t AI) {
    if (minutes == 0) {
        packet[8] = 0;
        packet[9] = 0;
        return;
    }
    packet[8] = static_cast<uint8_t>(minutes);
    packet[9] = UpdateIntervalCount(AI);
}

void MakeMulti(CommandPacket& packet, uint8_t begin, uint8_t end, uint8_t count) {
    // Sets the flag without losing the command code. Bytes from 7 on are left alone, so parameters
    // may be put in before or after this call.
    packet[0] |= MULTI_FLAG;
    packet[1] = begin;
    packet[2] = end;
    packet[4] = begin;
    packet[5] = end;
    packet[6] = count;
}

void MakeList(CommandPacket& packet, uint8_t smallest, uint8_t largest,
              std::span<const uint8_t> ids) {
    // Ids past the tenth are dropped and byte 6 reports only those placed, so the caller has to
    // split a longer list into batches. The ids occupy bytes 26 to 35, which an association block
    // would also use.
    size_t placed = std::min(ids.size(), kMaxIdsPerRangePacket);
    packet[0] |= MULTI_FLAG;
    packet[1] = smallest;
    packet[2] = largest;
    packet[4] = 255;
    packet[6] = static_cast<uint8_t>(placed);
    // Writes all ten positions, so a packet reused for a shorter batch keeps no ids from the one
    // before.
    for (size_t i = 0; i < kMaxIdsPerRangePacket; ++i)
        packet[kListIdsOffset + i] = i < placed ? ids[i] : 0;
}

AssociationBlock BuildAssociationBlock(uint8_t slaveId, const MasterId& masterId,
                                       const CRadioConfig& config, uint64_t fileTime) {
    // The tag's copy of the timing works from the rate in single precision.
    float rate = static_cast<float>(DataRateKbps(config.DR));
    float inverse = 1.0f / rate;
    RadioBand band = BandOfRate(rate);

    AssociationBlock block{};
    block[0] = slaveId;
    // The two master id bytes go in swapped, unlike in the radio packet, and
    // DecodeAssociationBlock swaps them back.
    block[1] = masterId[1];
    block[2] = masterId[0];
    block[3] = 16;
    block[4] = 0xD5;
    block[5] = 0xD3;
    block[6] = static_cast<uint8_t>((config.Freq >> 8) | 0xA0);
    block[7] = static_cast<uint8_t>(config.Freq);
    // At 10 kbps this is 64; above 40 kbps the quotient drops under 16 and the lower limit
    // applies.
    block[8] = RoundedTiming(static_cast<double>(inverse) * 640, 16, 255);
    block[9] = rate < 10 ? 10 : 16;
    block[10] = config.DR;
    block[11] = config.AI;
    block[12] = 0x98;
    block[13] = band.transmitter;
    block[14] = 0x94;
    block[15] = band.receiver;
    block[16] = RoundedTiming(static_cast<double>(inverse) * 320, 10, 128);
    block[17] = rate < 10 ? 10 : 6;
    block[18] = 0x60;
    block[19] = 8;
    block[20] = 16;
    block[21] = 0xA7;
    block[22] = 0x2C;
    PutFileTime(block, fileTime);
    return block;
}

AssociationBlock BuildFactoryAssociationBlock(uint64_t fileTime) {
    AssociationBlock block{};
    std::copy(kFactoryBlockHead.begin(), kFactoryBlockHead.end(), block.begin());
    PutFileTime(block, fileTime);
    return block;
}

void PutAssociationBlock(CommandPacket& packet, const AssociationBlock& block) {
    // The 32 bytes fill packet bytes 8 to 39 exactly. Framing drops byte 39, which is block byte
    // 31; both block builders leave it zero, so nothing is lost on the way.
    std::copy(block.begin(), block.end(), packet.begin() + 8);
}

AssociationBlock GetAssociationBlock(const CommandPacket& packet) {
    AssociationBlock block{};
    std::copy(packet.begin() + 8, packet.end(), block.begin());
    return block;
}

AssociationInfo DecodeAssociationBlock(const AssociationBlock& block) {
    AssociationInfo info;
    info.slaveId = block[0];
    info.masterId = {block[2], block[1], 0};
    info.config.Freq = FreqFromWord(block[6], block[7]);
    info.config.DR = block[10];
    info.config.AI = block[11];
    info.fileTime = GetFileTime(block);
    // The file time is left out of the comparison, so a factory block is recognised whatever time
    // it carries.
    info.isFactory =
        std::equal(kFactoryBlockHead.begin(), kFactoryBlockHead.end(), block.begin()) &&
        block[31] == 0;
    return info;
}

// ---- Configuration packets -------------------------------------------------------------------

CommandPacket BuildConfigCommand(uint8_t subCommand) {
    CommandPacket packet{};
    packet[0] = CMD_CONFIGURE_STICK;
    packet[1] = subCommand;
    return packet;
}

CommandPacket BuildReplyTimeoutPacket(int milliseconds) {
    CommandPacket packet = BuildConfigCommand(kConfigReplyTimeout);
    // The stick gets the step count as its complement to 256: 1000 ms is 22 steps and is sent as
    // 234. The modulo turns 256, the result for zero steps, into 0.
    packet[20] = static_cast<uint8_t>((256 - ReplyTimeoutSteps(milliseconds)) % 256);
    return packet;
}

CommandPacket BuildListenPacket() {
    CommandPacket packet = BuildConfigCommand(kConfigStartListening);
    packet[21] = 250;
    packet[22] = 0;
    packet[23] = 0;
    packet[24] = 200;
    return packet;
}

CommandPacket BuildRadioPacket(const CRadioConfig& config, const MasterId& masterId) {
    double inverse = InverseRate(config.DR);
    RadioBand band = BandOfRate(DataRateKbps(config.DR));

    CommandPacket packet = BuildConfigCommand(kConfigRadio);
    packet[2] = 0xD3;
    // The master id is written twice, to bytes 3-5 and 6-8; DecodeRadioPacket reads only the first
    // copy.
    for (size_t i = 0; i < 3; ++i) {
        packet[3 + i] = masterId[i];
        packet[6 + i] = masterId[i];
    }
    packet[9] = 0xD5;
    packet[10] = RoundedTiming(inverse * 640, 16, 255);
    packet[11] = RoundedTiming(inverse * 260, 10, 128);
    // Low byte first here, whereas the association block has the high byte first.
    packet[12] = static_cast<uint8_t>(config.Freq);
    packet[13] = static_cast<uint8_t>((config.Freq >> 8) | 0xA0);
    packet[14] = band.receiver;
    packet[15] = 0x94;
    packet[16] = band.transmitter;
    packet[17] = 0x98;
    packet[18] = config.DR;
    packet[19] = 0xC6;
    packet[26] = 0xA7;
    packet[27] = 0xC4;
    return packet;
}

const CommandPacket& FactoryRadioPacket() {
    return kFactoryRadioPacket;
}

int ReplyTimeoutFromPacket(const CommandPacket& packet) {
    // Undoes the complement, then searches upwards from just below the estimate, so floating-point
    // rounding cannot skip the shortest match. For 234 the steps are 22, the search starts at 959
    // ms (21 steps) and stops at 960. It ends because steps never exceeds 255, the encoder's own
    // limit.
    int steps = (256 - packet[20]) % 256;
    // The shortest whole-millisecond timeout that encodes to the same number of steps, so
    // that reading a packet and building it again gives the same packet.
    int ms = std::max(0, static_cast<int>(std::ceil(steps * 43.6)) - 1);
    while (ReplyTimeoutSteps(ms) < steps) ++ms;
    return ms;
}

RadioSetting DecodeRadioPacket(const CommandPacket& packet) {
    RadioSetting setting;
    setting.masterId = {packet[3], packet[4], packet[5]};
    setting.config.Freq = FreqFromWord(packet[13], packet[12]);
    setting.config.DR = packet[18];
    return setting;
}

// ---- Report framing --------------------------------------------------------------------------

OutReport FrameOutReport(const CommandPacket& packet) {
    OutReport report{};
    std::copy(packet.begin(), packet.begin() + (kOutReportSize - 2), report.begin() + 2);
    return report;
}

CommandPacket UnframeOutReport(std::span<const uint8_t, kOutReportSize> report) {
    // Packet byte 39 did not travel and comes back as zero.
    CommandPacket packet{};
    std::copy(report.begin() + 2, report.end(), packet.begin());
    return packet;
}

// ---- IN reports ------------------------------------------------------------------------------

size_t InReportView::UsableSlotCount() const {
    size_t size = std::min(bytes_.size(), kInReportSize);
    // The size test keeps the unsigned subtraction from wrapping on a very short buffer. A full
    // report holds (61 - 5) / 4 = 14 slots, so a count field of 200 is cut to 14, and a 12-byte
    // buffer yields at most 1.
    size_t fit = size > kFirstSlotOffset ? (size - kFirstSlotOffset) / kSlotSize : 0;
    return std::min<size_t>(SlotCountField(), fit);
}

std::optional<ReplySlot> InReportView::Slot(size_t i) const {
    if (i >= UsableSlotCount()) return std::nullopt;
    size_t at = kFirstSlotOffset + i * kSlotSize;
    return ReplySlot{Byte(at), Byte(at + 1), Byte(at + 2), Byte(at + 3)};
}

ReplySlot InReportView::FirstSlot() const {
    // Does not go through Slot(0): single answers and events leave the count in byte 3 at zero, so
    // Slot(0) would return nothing for them. Bytes missing from a short buffer read as 0.
    return {Byte(kFirstSlotOffset), Byte(kFirstSlotOffset + 1), Byte(kFirstSlotOffset + 2),
            Byte(kFirstSlotOffset + 3)};
}

Vector3 InReportView::Orientation() const {
    auto at = [this](size_t offset) {
        // The cast to a signed 16-bit type restores negative values: 0xFF, 0xFE gives -2.
        return static_cast<int16_t>(static_cast<uint16_t>((Byte(offset) << 8) | Byte(offset + 1)));
    };
    return {at(kOrientationOffset), at(kOrientationOffset + 2), at(kOrientationOffset + 4)};
}

std::string InReportView::TagName() const {
    std::string name;
    // A name that fills all 28 bytes has no terminator, so the length limit ends it; in a short
    // buffer the zero from Byte does.
    for (size_t i = 0; i < kTagNameLength; ++i) {
        uint8_t c = Byte(kTagNameOffset + i);
        if (c == 0) break;
        name.push_back(static_cast<char>(c));
    }
    return name;
}

InReport BuildSingleAnswer(uint8_t command, bool answered, const ReplySlot& slot) {
    InReport report{};
    report[1] = command;
    report[2] = answered ? 1 : 0;
    PutSlot(report, kFirstSlotOffset, slot);
    return report;
}

InReport BuildRangeAnswer(uint8_t command, std::span<const ReplySlot> slots) {
    InReport report{};
    size_t count = std::min(slots.size(), kMaxSlotsPerReport);
    size_t answered = 0;
    for (size_t i = 0; i < count; ++i) {
        PutSlot(report, kFirstSlotOffset + i * kSlotSize, slots[i]);
        // An unanswered tag still takes up its slot but is not counted: three slots with one
        // silent give 2 in byte 2 and 3 in byte 3.
        if (slots[i].status != kStatusNoAnswer) ++answered;
    }
    report[1] = command;
    report[2] = static_cast<uint8_t>(answered);
    report[3] = static_cast<uint8_t>(count);
    return report;
}

InReport BuildEvent(const ReplySlot& slot, const std::optional<Vector3>& orientation) {
    InReport report{};
    report[1] = CMD_LISTEN_FOR_ONE_EVENT;
    report[2] = 1;
    PutSlot(report, kFirstSlotOffset, slot);
    // Without an orientation bytes 9 to 14 stay zero, which reads the same as a zero vector; the
    // bytes alone do not tell the two apart.
    if (orientation) {
        PutBigEndian16(report, kOrientationOffset, orientation->x);
        PutBigEndian16(report, kOrientationOffset + 2, orientation->y);
        PutBigEndian16(report, kOrientationOffset + 4, orientation->z);
    }
    return report;
}

InReport BuildNoEvent() {
    return BuildNoAnswer(CMD_LISTEN_FOR_ONE_EVENT);
}

InReport BuildTagInfoAnswer(const ReplySlot& slot, uint8_t tagType, const std::string& name) {
    // Works on a copy so that the status can be replaced while the caller's slot stays as it was.
    ReplySlot infoSlot = slot;
    infoSlot.status = kStatusTagInfo;
    InReport report = BuildSingleAnswer(CMD_READ_SLAVE_TAG_INFO, true, infoSlot);
    report[kTagTypeOffset] = tagType;
    size_t length = std::min(name.size(), kTagNameLength);
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length),
              report.begin() + kTagNameOffset);
    return report;
}

InReport BuildNoAnswer(uint8_t command) {
    // Byte 2 stays zero, so NumReplies reads 0; this is what marks the report as unanswered.
    InReport report{};
    report[1] = command;
    return report;
}

}  // namespace kestrova
