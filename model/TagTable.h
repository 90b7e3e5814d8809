#pragma once

#include <bitset>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/TagInfo.h"

namespace kestrova {

// The tag list implements this to run its 500 ms pending animation (timer 1100) while any
// command is outstanding, and to redraw rows.
class IPendingView {
public:
    virtual ~IPendingView() = default;
    virtual void StartPendingTimer() = 0;
    virtual void StopPendingTimer() = 0;
    virtual void RedrawRow(size_t index) = 0;
    virtual void RedrawAll() = 0;
    // Called before a record leaves the table, so the view can move its row state (selection,
    // focus, an open editor) with the records.
    virtual void RowAboutToBeRemoved(size_t index) { (void)index; }
};

inline constexpr int kPendingTimerId = 1100;
inline constexpr int kPendingTimerMs = 500;
inline constexpr size_t kMaxTags = 255;

class CTagTable {
public:
    struct Found {
        size_t index;
        CTagInfo* record;
    };

    void SetView(IPendingView* view) { view_ = view; }

    size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    CTagInfo& operator[](size_t i) { return records_[i]; }
    const CTagInfo& operator[](size_t i) const { return records_[i]; }
    std::vector<CTagInfo>& records() { return records_; }
    const std::vector<CTagInfo>& records() const { return records_; }

    std::optional<Found> FindBySlaveId(int slaveId);
    int MinSlaveId() const;  // 256 when empty
    int MaxSlaveId() const;  // 0 when empty
    int CountInRange(int a, int b) const;
    bool NeedsListening() const;
    // Smallest id neither held by a record nor reserved; 255: none left.
    int AllocateSlaveId(const std::bitset<256>& reserved = {}) const;

    size_t Append(CTagInfo record);
    void RemoveAt(size_t index);
    void Clear();

    void MarkPending(size_t index);
    void ClearPending(size_t index, bool redraw);
    void ClearAllPending();
    // Timer 1100: advance the animation of every pending row.
    void AdvancePendingAnimation();
    int PendingCount() const { return pendingCount_; }

    std::set<std::string>& knownEmailAddresses() { return knownEmailAddresses_; }
    const std::set<std::string>& knownEmailAddresses() const { return knownEmailAddresses_; }

private:
    void DropPendingCalls(CTagInfo& record);

    std::vector<CTagInfo> records_;
    std::set<std::string> knownEmailAddresses_;
    int pendingCount_ = 0;
    IPendingView* view_ = nullptr;
};

}  // namespace kestrova
