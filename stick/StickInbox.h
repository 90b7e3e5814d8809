#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "stick/StickMessages.h"

namespace kestrova {

// The I/O thread's messages on their way to the window's thread. Bounded: a stick that sends
// reports nobody asked for faster than the window can handle loses those beyond the limit
// (counted and traced) instead of growing a backlog without end; answers and failures always
// get through. The window is woken once per batch, not per report.
class CStickInbox final : public IStickMessageSink {
public:
    // About four seconds of the stick's top rate of 1,000 reports a second.
    static constexpr size_t kDefaultCapacity = 4096;

    // `wake` runs on the posting thread when the window has messages to take and was not yet
    // told; the window then calls Woken and takes them.
    explicit CStickInbox(std::function<void()> wake, size_t capacity = kDefaultCapacity);

    // I/O thread.
    void PostStickMessage(const StickMessage& message) override;

    // Window thread: before taking, so messages posted from now on wake it again.
    void Woken();
    std::optional<StickMessage> Take();
    // Messages left after the window took its share: it is woken again for them.
    void WakeAgainIfAny();

    size_t size() const;
    uint64_t Dropped() const;
    size_t capacity() const { return capacity_; }

private:
    // Whether the window must be woken now (it was not yet told of what waits).
    bool ClaimWakeLocked();

    std::function<void()> wake_;
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<StickMessage> messages_;
    bool wakePending_ = false;
    bool dropping_ = false;  // between the first loss and the next report that fits
    uint64_t dropped_ = 0;
    uint64_t droppedInRun_ = 0;
};

}  // namespace kestrova
