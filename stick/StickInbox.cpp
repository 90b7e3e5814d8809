#include "stick/StickInbox.h"

#include <utility>

#include "platform/DebugLog.h"

namespace kestrova {

CStickInbox::CStickInbox(std::function<void()> wake, size_t capacity)
    : wake_(std::move(wake)), capacity_(capacity) {}

void CStickInbox::PostStickMessage(const StickMessage& message) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        // Failures are rare and each one matters (a lost read failure would leave a dead stick
        // open); they get room of their own beyond the reports'.
        const size_t limit = message.message == WM_PACKET_IN ? capacity_ : 2 * capacity_;
        if (messages_.size() >= limit) {
            ++dropped_;
            ++droppedInRun_;
            if (message.answersListen) lostListenAnswer_ = true;
            if (!dropping_) {
                dropping_ = true;
                DebugLog("Stick reports arrive faster than they are handled: dropping beyond %zu\n",
                         capacity_);
            }
        } else {
            if (dropping_) {
                dropping_ = false;
                DebugLog("Stick reports dropped: %llu\n",
                         static_cast<unsigned long long>(droppedInRun_));
                droppedInRun_ = 0;
            }
            messages_.push_back(message);
        }
        wake = ClaimWakeLocked();
    }
    if (wake && wake_) wake_();
}

bool CStickInbox::ClaimWakeLocked() {
    if (wakePending_ || (messages_.empty() && !lostListenAnswer_)) return false;
    wakePending_ = true;
    return true;
}

void CStickInbox::Woken() {
    std::lock_guard lock(mutex_);
    wakePending_ = false;
}

std::optional<StickMessage> CStickInbox::Take() {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) return std::nullopt;
    StickMessage message = messages_.front();
    messages_.pop_front();
    return message;
}

void CStickInbox::WakeAgainIfAny() {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        wake = ClaimWakeLocked();
    }
    if (wake && wake_) wake_();
}

bool CStickInbox::TakeLostListenAnswer() {
    std::lock_guard lock(mutex_);
    return std::exchange(lostListenAnswer_, false);
}

size_t CStickInbox::size() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

uint64_t CStickInbox::Dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace kestrova
