#include "model/TagTable.h"

#include <algorithm>
#include <array>

namespace kestrova {

std::optional<CTagTable::Found> CTagTable::FindBySlaveId(int slaveId) {
    for (size_t i = 0; i < records_.size(); ++i) {
        if (records_[i].ID == slaveId) return Found{i, &records_[i]};
    }
    return std::nullopt;
}

int CTagTable::MinSlaveId() const {
    int lowest = 256;
    for (const auto& r : records_) lowest = std::min(lowest, r.ID);
    return lowest;
}

int CTagTable::MaxSlaveId() const {
    int highest = 0;
    for (const auto& r : records_) highest = std::max(highest, r.ID);
    return highest;
}

int CTagTable::CountInRange(int a, int b) const {
    return static_cast<int>(std::count_if(records_.begin(), records_.end(), [&](const CTagInfo& r) {
        return a <= r.ID && r.ID <= b;
    }));
}

bool CTagTable::NeedsListening() const {
    return std::any_of(records_.begin(), records_.end(), [](const CTagInfo& r) {
        return r.Alive && (r.tagType == kTagTypeMotionArmed || r.Beeping);
    });
}

int CTagTable::AllocateSlaveId(const std::bitset<256>& reserved) const {
    // An edited data file can hold repeated or out-of-range ids, and up to 256 records. The first
    // gap in the sorted ids would then be an id a tag already answers to, or a record beyond what
    // the next load reads: hand out a free id in 0-254, and only while fewer than 255 are held.
    if (records_.size() >= kMaxTags) return kNoSlaveId;
    std::array<bool, kMaxTags> used{};
    for (const auto& r : records_) {
        if (r.ID >= 0 && r.ID < kNoSlaveId) used[static_cast<size_t>(r.ID)] = true;
    }
    for (size_t id = 0; id < used.size(); ++id) {
        if (!used[id] && !reserved.test(id)) return static_cast<int>(id);
    }
    return kNoSlaveId;
}

size_t CTagTable::Append(CTagInfo record) {
    records_.push_back(std::move(record));
    return records_.size() - 1;
}

void CTagTable::RemoveAt(size_t index) {
    if (index >= records_.size()) return;
    // A removed row that still counted as pending would keep the animation timer alive forever.
    DropPendingCalls(records_[index]);
    records_[index].pendingMarker = -1;
    if (view_) view_->RowAboutToBeRemoved(index);
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(index));
    if (view_) view_->RedrawAll();
}

void CTagTable::Clear() {
    records_.clear();
    knownEmailAddresses_.clear();
    if (pendingCount_ > 0 && view_) view_->StopPendingTimer();
    pendingCount_ = 0;
}

void CTagTable::MarkPending(size_t index) {
    if (index >= records_.size()) return;
    if (pendingCount_ == 0 && view_) view_->StartPendingTimer();
    ++pendingCount_;
    ++records_[index].pendingCalls;
    records_[index].pendingMarker = 0;
}

void CTagTable::ClearPending(size_t index, bool redraw) {
    if (index >= records_.size()) return;
    CTagInfo& record = records_[index];
    // The counter counts calls per record: an answer for a record nobody marked must not take
    // away a count that another row's mark holds, or that row would stop animating.
    if (record.pendingCalls > 0) {
        --record.pendingCalls;
        if (pendingCount_ > 0 && --pendingCount_ == 0 && view_) view_->StopPendingTimer();
    }
    record.pendingMarker = -1;
    if (redraw && view_) view_->RedrawRow(index);
}

void CTagTable::ClearAllPending() {
    // Every mark goes, however many calls set it: overlapping whole-table commands mark each
    // record more than once, and counts left behind would run the animation timer for good.
    for (CTagInfo& record : records_) {
        record.pendingCalls = 0;
        record.pendingMarker = -1;
    }
    if (pendingCount_ > 0 && view_) view_->StopPendingTimer();
    pendingCount_ = 0;
    if (view_) view_->RedrawAll();
}

void CTagTable::DropPendingCalls(CTagInfo& record) {
    if (record.pendingCalls <= 0) return;
    pendingCount_ = std::max(0, pendingCount_ - record.pendingCalls);
    record.pendingCalls = 0;
    if (pendingCount_ == 0 && view_) view_->StopPendingTimer();
}

void CTagTable::AdvancePendingAnimation() {
    for (size_t i = 0; i < records_.size(); ++i) {
        auto& r = records_[i];
        if (r.pendingMarker == -1) continue;
        r.pendingMarker = (r.pendingMarker + 1) % 2;
        if (view_) view_->RedrawRow(i);
    }
}

}  // namespace kestrova
