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
        // Only reports nobody asked for can flood: answers are bounded by the packets written,
        // and each one matters (a lost one would leave rows pending, a lost listen answer would
        // end listening, a lost failure would leave a dead stick open).
        const bool unasked =
            message.message == WM_PACKET_IN && !message.asked && !message.answersListen;
        if (unasked && messages_.size() >= capacity_) {
            ++dropped_;
            ++droppedInRun_;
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
    if (wakePending_ || messages_.empty()) return false;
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

size_t CStickInbox::size() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

uint64_t CStickInbox::Dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace kestrova
