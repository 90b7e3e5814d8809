// Arbitrary bytes of any length through every reader of what the stick or a tag sends back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "stick/packet/Packet.h"

using namespace kestrova;

// Reads the input first as a report, through every accessor whatever its length, then as a command
// packet through the decoders. It aborts where slot counts, name length or the reply timeout break
// their limits; the other results are only summed up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const InReportView view(bytes);
    // Volatile keeps the compiler from dropping reads whose results nothing else uses.
    volatile size_t sink = 0;
    sink = sink + view.IsComplete() + view.Command() + view.NumReplies() + view.SlotCountField();
    const size_t usable = view.UsableSlotCount();
    if (usable > kMaxSlotsPerReport || usable > view.SlotCountField()) std::abort();
    // Goes one index past the end: with 3 usable slots, 0 to 2 must give a value and 3 must not.
    for (size_t i = 0; i <= usable; ++i) {
        const auto slot = view.Slot(i);
        if (slot.has_value() != (i < usable)) std::abort();
        if (slot) sink = sink + slot->slaveId + slot->status + slot->battery + slot->signal;
    }
    const ReplySlot first = view.FirstSlot();
    const Vector3 v = view.Orientation();
    const std::string name = view.TagName();
    if (name.size() > kTagNameLength) std::abort();
    sink =
        sink + first.status + static_cast<uint16_t>(v.x + v.y + v.z) + view.TagType() + name.size();

    // The same bytes as the packets the stick and tags read.
    CommandPacket packet{};
    // Longer input is cut to the packet's size; shorter input leaves the zeros from the
    // initialiser behind it.
    std::copy_n(data, std::min(size, packet.size()), packet.begin());
    const RadioSetting radio = DecodeRadioPacket(packet);
    const AssociationInfo info = DecodeAssociationBlock(GetAssociationBlock(packet));
    const int timeout = ReplyTimeoutFromPacket(packet);
    // Encoding the decoded timeout again must give back the same byte 20.
    if (timeout < 0 || BuildReplyTimeoutPacket(timeout)[20] != packet[20]) std::abort();
    sink = sink + radio.config.Freq + info.config.Freq + info.isFactory;
    return 0;
}
